#include "urlmon/UrlMon.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "curlwait/BoundedTransfer.h"
#include "curlwait/Hosts.h"
#include "rtl/BlockingCall.h"
#include "rtl/ReplacingFile.h"
#include "rtl/SysUtils.h"

namespace {

std::mutex g_settings_mu;
std::string g_extra_ca_file;  // guarded by g_settings_mu
std::atomic<int> g_connect_ms{0};
std::atomic<int> g_idle_ms{0};
std::atomic<int> g_low_speed_ms{0};
std::atomic<int> g_low_speed_limit{0};
std::atomic<int> g_total_ms{0};
std::atomic<std::uint64_t> g_max_size{0};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One download's curl handles; the waits are bounded by `waits`, which outlives the handles.
struct TTransfer {
    curlwait::TBoundedTransfer waits;
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    rtl::TReplacingFile* file = nullptr;
    long status = -1;  // of the answer being received
    bool write_failed = false;
    std::uint64_t max_body = urlmon::kMaxDownloadSize;
    // The body bytes handed on to OnBody (the final answer's, and those of redirects curl does
    // not follow); what curl reads of the redirects it follows is bounded by the transfer itself
    // (SetBodyBound), one receive later, so this bound, at the byte, is what keeps the file there.
    std::uint64_t body_bytes = 0;
    bool too_large = false;

    TTransfer() : multi(curl_multi_init()), curl(curl_easy_init()) {
        if (curl) waits.Attach(curl, &TTransfer::OnHeader, &TTransfer::OnBody, this);
    }
    ~TTransfer() {
        if (curl) curl_easy_cleanup(curl);
        if (multi) curl_multi_cleanup(multi);
    }
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<TTransfer*>(user);
        const size_t len = size * n;
        // Each answer (an interim one, a redirect, the final one) starts with its status line.
        const std::string_view line(data, len);
        if (line.size() > 12 && line.substr(0, 5) == "HTTP/") {
            const std::size_t sp = line.find(' ');
            long code = -1;
            if (sp != std::string_view::npos && sp + 3 < line.size()) {
                code = 0;
                for (std::size_t i = sp + 1; i < sp + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') {
                        code = -1;
                        break;
                    }
                    code = code * 10 + (line[i] - '0');
                }
            }
            self->status = code;
        }
        return len;
    }

    // Only the body of a 2xx answer is stored; any other answer's body is dropped. Past the bound
    // on what a download may bring, nothing more is taken.
    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<TTransfer*>(user);
        const size_t len = size * n;
        if (len > self->max_body - self->body_bytes) {
            self->too_large = true;
            return 0;
        }
        self->body_bytes += len;
        if (self->status >= 200 && self->status <= 299 && self->file->Write(data, len) != 0) {
            self->write_failed = true;
            return 0;
        }
        return len;
    }
};

// `status`: that of the last answer received, -1 when none had a status line.
HRESULT FromCurlCode(CURLcode rc, long redirects, long status) {
    const bool redirecting = status >= 300 && status <= 399;
    switch (rc) {
        // The first address was checked: a redirect led to the other scheme. Without one, the
        // server's answer was no HTTP.
        case CURLE_UNSUPPORTED_PROTOCOL: return redirecting ? INET_E_REDIRECT_FAILED : INET_E_DATA_NOT_AVAILABLE;
        case CURLE_TOO_MANY_REDIRECTS: return INET_E_REDIRECT_FAILED;
        case CURLE_URL_MALFORMAT: return redirects > 0 ? INET_E_REDIRECT_FAILED : INET_E_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return INET_E_RESOURCE_NOT_FOUND;
        case CURLE_COULDNT_CONNECT: return INET_E_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return INET_E_CONNECTION_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION: return INET_E_INVALID_CERTIFICATE;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return INET_E_SECURITY_PROBLEM;
        case CURLE_WRITE_ERROR: return INET_E_CANNOT_LOAD_DATA;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY: return INET_E_DATA_NOT_AVAILABLE;
        default: return INET_E_DOWNLOAD_FAILURE;
    }
}

HRESULT FromStatus(long status) {
    if (status >= 200 && status <= 299) return S_OK;
    if (status == 401 || status == 407) return INET_E_AUTHENTICATION_REQUIRED;
    if (status == 404 || status == 410) return INET_E_OBJECT_NOT_FOUND;
    return INET_E_DOWNLOAD_FAILURE;
}

// Checks the address before anything is opened: it parses, is http or https and names a host.
HRESULT CheckAddress(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return INET_E_DOWNLOAD_FAILURE;
    HRESULT hr = S_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        hr = INET_E_INVALID_URL;
    } else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
               (Lower(scheme) != "http" && Lower(scheme) != "https")) {
        hr = INET_E_UNKNOWN_PROTOCOL;
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !*host) {
        hr = INET_E_INVALID_URL;
    } else {
        std::string bare = host;
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
        if (curlwait::IsReservedInvalidName(bare)) hr = INET_E_RESOURCE_NOT_FOUND;
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return hr;
}

}  // namespace

HRESULT URLDownloadToFileW(IUnknown*, const char16_t* szURL, const char16_t* szFileName, DWORD dwReserved,
                           IBindStatusCallback* lpfnCB) {
    if (szURL == nullptr || szFileName == nullptr || !*szURL || !*szFileName || dwReserved != 0) return E_INVALIDARG;
    if (lpfnCB != nullptr) return E_NOTIMPL;
    static const bool global_init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)global_init;

    const std::string url = rtl::ToUtf8(szURL);
    if (const HRESULT hr = CheckAddress(url); hr != S_OK) return hr;

    // Closing, the program makes no file: asked meanwhile, the download fails before it begins.
    if (rtl::BlockingCallsAbandoned()) return E_ABORT;
    // A target that cannot be written fails before the server is asked.
    const std::string target = rtl::NativePath(szFileName);
    rtl::TReplacingFile file;
    if (file.Open(target) != 0) return INET_E_CANNOT_LOAD_DATA;

    TTransfer t;
    if (!t.multi || !t.curl) return INET_E_DOWNLOAD_FAILURE;
    CURL* c = t.curl;
    t.file = &file;
    if (g_max_size.load() > 0) t.max_body = g_max_size.load();
    t.waits.SetBodyBound(t.max_body);

    std::string extra_ca;
    {
        std::lock_guard<std::mutex> lock(g_settings_mu);
        extra_ca = g_extra_ca_file;
    }
    std::string ca_bundle;
    if (!extra_ca.empty()) {
        // The system's store and the test's authorities together.
        char* system_ca = nullptr;
        curl_easy_getinfo(c, CURLINFO_CAINFO, &system_ca);
        if (system_ca) ca_bundle = ReadWholeFile(system_ca).value_or("");
        ca_bundle += "\n" + ReadWholeFile(extra_ca).value_or("");
        curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }

    // The defaults, or the shorter waits a test set.
    curlwait::TBounds bounds = curlwait::TBounds::Defaults();
    auto set = [](const std::atomic<int>& test_ms, int& bound) {
        if (test_ms.load() > 0) bound = test_ms.load();
    };
    set(g_connect_ms, bounds.connect_ms);
    set(g_idle_ms, bounds.idle_ms);
    set(g_low_speed_ms, bounds.low_speed_ms);
    set(g_low_speed_limit, bounds.low_speed_limit);
    set(g_total_ms, bounds.total_ms);

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64)");
    // No CURLOPT_PROXY: libcurl follows the proxy variables of the environment (http_proxy,
    // https_proxy, ALL_PROXY, no_proxy). https goes through a tunnel, and the proxy's answer to
    // the tunnel request is kept from the status seen by OnHeader.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

    const curlwait::TOutcome outcome = t.waits.Perform(t.multi, bounds);
    const CURLcode rc = outcome.result;
    // The program is closing: what came is dropped like any failed download's.
    if (outcome.stop == curlwait::TStop::Abandoned) return E_ABORT;
    if (t.too_large || outcome.stop == curlwait::TStop::BodyBound) return INET_E_DOWNLOAD_FAILURE;
    if (t.write_failed) return INET_E_CANNOT_LOAD_DATA;
    // Silence and a trickle alike count as the connection timing out.
    if (outcome.stop != curlwait::TStop::None) return INET_E_CONNECTION_TIMEOUT;
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    if (rc != CURLE_OK) return FromCurlCode(rc, redirects, t.status);
    if (!outcome.header_complete) return INET_E_DATA_NOT_AVAILABLE;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (const HRESULT hr = FromStatus(status); hr != S_OK) return hr;
    return file.Commit() == 0 ? S_OK : INET_E_CANNOT_LOAD_DATA;
}

namespace urlmon {

void AddCertificateAuthorityForTesting(const String& pem_file) {
    std::lock_guard<std::mutex> lock(g_settings_mu);
    g_extra_ca_file = rtl::NativePath(pem_file);
}

void SetMaxDownloadSizeForTesting(std::uint64_t bytes) { g_max_size = bytes; }

void SetWaitsForTesting(int connect_ms, int idle_ms, int low_speed_ms, int low_speed_limit, int total_ms) {
    g_connect_ms = std::max(connect_ms, 0);
    g_idle_ms = std::max(idle_ms, 0);
    g_low_speed_ms = std::max(low_speed_ms, 0);
    g_low_speed_limit = std::max(low_speed_limit, 0);
    g_total_ms = std::max(total_ms, 0);
}

}  // namespace urlmon
