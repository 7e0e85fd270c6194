// For tests: the request heads the two download layers send for a GET, byte for byte as a
// LoopbackServer records them, and the paths a list of heads asks for.
#pragma once

#include <string>
#include <vector>

namespace testkit::http {

// What the URL download sends for `path` on `host` (the Host header as the URL names it).
inline std::string UrlDownloadRequest(const std::string& path, const std::string& host) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
           "Accept: */*\r\n\r\n";
}

// What the HTTP client component sends for `path` on `host`, with the cookies it carries ("" for
// none).
inline std::string HttpClientRequest(const std::string& path, const std::string& host, const std::string& cookie = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "Accept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// The path of each request head: "/a/b" of "GET /a/b HTTP/1.1\r\n...".
inline std::vector<std::string> RequestPaths(const std::vector<std::string>& heads) {
    std::vector<std::string> paths;
    for (const std::string& h : heads) {
        const std::size_t start = h.find(' ') + 1;
        paths.push_back(h.substr(start, h.find(' ', start) - start));
    }
    return paths;
}

}  // namespace testkit::http
