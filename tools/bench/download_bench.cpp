// One download through one of the two HTTP layers, for tools/bench/download.sh:
//
//   download_bench urlmon|indy URL FILE [MAX_BYTES]
//
// urlmon: URLDownloadToFileW(URL, FILE), as PostDelta fetches a change archive; MAX_BYTES sets
//         its bound on a download's size through the test setting (for a file past 256 MiB).
// indy:   TIdHTTP::Get(URL) into a TFileStream on FILE, as HttpGrab saves a page.
// Exits 0 when the download succeeded, 1 with the error on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "indy/IdHTTP.h"
#include "rtl/Classes.h"
#include "rtl/System.h"
#include "urlmon/UrlMon.h"

int main(int argc, char** argv) {
    if ((argc != 4 && argc != 5) || (std::strcmp(argv[1], "urlmon") != 0 && std::strcmp(argv[1], "indy") != 0)) {
        std::fprintf(stderr, "usage: download_bench urlmon|indy URL FILE [MAX_BYTES]\n");
        return 2;
    }
    const String url = rtl::FromUtf8(argv[2]);
    const String file = rtl::FromUtf8(argv[3]);
    if (std::strcmp(argv[1], "urlmon") == 0) {
        if (argc == 5) urlmon::SetMaxDownloadSizeForTesting(std::strtoull(argv[4], nullptr, 10));
        const HRESULT hr = URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 0, nullptr);
        if (hr != S_OK) {
            std::fprintf(stderr, "URLDownloadToFileW: 0x%08X\n", static_cast<unsigned>(hr));
            return 1;
        }
        return 0;
    }
    try {
        TIdHTTP http(nullptr);
        TFileStream out(file, fmCreate | fmShareExclusive);
        http.Get(url, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TIdHTTP::Get: %s\n", e.what());
        return 1;
    }
    return 0;
}
