// Synchronous download of one address into one file, over http and https.
//
// URLDownloadToFileW fetches the address with GET and returns only when it is done. https checks
// the server's certificate and name against the system's certificate store; there is no way to
// switch that off. Redirects are followed, at most 10 of them, and only to http or https
// addresses. Success needs a final answer of 2xx whose whole body arrived (as its Content-Length
// or its chunked coding says).
//
// The body is written into a temporary file, created exclusively in the target's folder, that
// replaces the target by rename only on success (rtl::TReplacingFile, its default options: a link
// at the target's name is replaced itself). On every failure the temporary file is removed and
// the target is left exactly as it was. The folder is opened once, when the download begins, and
// the temporary file is made, renamed and removed relative to it. Temporary files of the same
// target that a killed run left there are removed first.
//
// A download brings at most kMaxDownloadSize bytes of body (256 MiB; what curl reads of the
// bodies of redirects on the way counts too): one that goes past it is given up.
//
// Proxies: the system's proxy settings are followed, which on Linux are the environment's
// variables as libcurl reads them: http_proxy for http addresses, https_proxy (or HTTPS_PROXY)
// for https ones, ALL_PROXY (or all_proxy) for either where that one is not set, and no_proxy
// (or NO_PROXY), a comma-separated list of hosts reached directly (a name covers its subdomains;
// "*" covers every host). HTTP_PROXY in capitals is not read. An https address goes through the
// proxy as a tunnel (CONNECT), and the server's certificate is checked as without a proxy. The
// waits below bound the proxy's part as they bound the server's.
//
// Bounded waits: making the connection (name resolution, the proxy's tunnel and the TLS
// handshake included) may take at most 15 s from the start of the download, whatever the proxy
// sends meanwhile; once connected (or once the proxy has begun to answer the tunnel request),
// the download is given up when nothing arrives for 30 s, and when it trickles in at less than 1
// byte a second on average over 60 s; and the whole download, from the request to the last
// byte, redirects included, may take at most 10 minutes. Header and body bytes count alike.
//
// An answer is complete only when its header ended (the empty line after the header lines) and
// its whole body arrived; one that ends inside its header is no answer.
//
// Results:
//
// | result                          | value      | cause                                              |
// |---------------------------------|------------|----------------------------------------------------|
// | S_OK                            | 0          | a 2xx answer, the whole body stored in the target  |
// | E_INVALIDARG                    | 0x80070057 | no address or no file name, dwReserved not 0       |
// | E_NOTIMPL                       | 0x80004001 | a status callback (none are supported)             |
// | INET_E_INVALID_URL              | 0x800C0002 | the address does not parse or names no host        |
// | INET_E_UNKNOWN_PROTOCOL         | 0x800C000D | the address is neither http nor https              |
// | INET_E_RESOURCE_NOT_FOUND       | 0x800C0005 | the host name (or the proxy's) does not resolve    |
// | INET_E_CANNOT_CONNECT           | 0x800C0004 | the connection is refused or the host unreachable  |
// |                                 |            | (the proxy, when one is used)                      |
// | INET_E_CONNECTION_TIMEOUT       | 0x800C000B | no connection within 15 s, 30 s idle, under 1 byte |
// |                                 |            | a second over 60 s, or not done within 10 minutes  |
// | INET_E_INVALID_CERTIFICATE      | 0x800C0019 | the server's certificate does not verify           |
// | INET_E_SECURITY_PROBLEM         | 0x800C000E | any other failure of the TLS handshake             |
// | INET_E_REDIRECT_FAILED          | 0x800C0014 | more than 10 redirects, or one to another scheme   |
// | INET_E_AUTHENTICATION_REQUIRED  | 0x800C0009 | a final 401 or 407                                 |
// | INET_E_OBJECT_NOT_FOUND         | 0x800C0006 | a final 404 or 410                                 |
// | INET_E_DOWNLOAD_FAILURE         | 0x800C0008 | any other final status outside 2xx, or a body      |
// |                                 |            | past kMaxDownloadSize                              |
// | INET_E_DATA_NOT_AVAILABLE       | 0x800C0007 | no answer, the header or the body cut short        |
// | INET_E_CANNOT_LOAD_DATA         | 0x800C000F | the target cannot be written: its folder missing   |
// |                                 |            | or not writable, the target a folder, a failed     |
// |                                 |            | write or rename                                    |
// | E_ABORT                         | 0x80004004 | the program was asked to close while it waited     |
// |                                 |            | (rtl/BlockingCall.h: the wait abandoned)           |
#pragma once

#include <cstdint>

#include "rtl/System.h"

using DWORD = std::uint32_t;
struct IUnknown;
struct IBindStatusCallback;

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002u);
constexpr HRESULT INET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004u);
constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005u);
constexpr HRESULT INET_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x800C0006u);
constexpr HRESULT INET_E_DATA_NOT_AVAILABLE = static_cast<HRESULT>(0x800C0007u);
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008u);
constexpr HRESULT INET_E_AUTHENTICATION_REQUIRED = static_cast<HRESULT>(0x800C0009u);
constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);
constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = static_cast<HRESULT>(0x800C000Du);
constexpr HRESULT INET_E_SECURITY_PROBLEM = static_cast<HRESULT>(0x800C000Eu);
constexpr HRESULT INET_E_CANNOT_LOAD_DATA = static_cast<HRESULT>(0x800C000Fu);
constexpr HRESULT INET_E_REDIRECT_FAILED = static_cast<HRESULT>(0x800C0014u);
constexpr HRESULT INET_E_INVALID_CERTIFICATE = static_cast<HRESULT>(0x800C0019u);

// Fetches szURL into the file szFileName, creating or replacing it; see the table above.
// pCaller is not used; dwReserved must be 0 and lpfnCB null.
HRESULT URLDownloadToFileW(IUnknown* pCaller, const char16_t* szURL, const char16_t* szFileName, DWORD dwReserved,
                           IBindStatusCallback* lpfnCB);

namespace urlmon {

// The most body bytes one download takes.
constexpr std::uint64_t kMaxDownloadSize = 256ull * 1024 * 1024;

// The bounded waits (connect, idle, low speed) are the transfer layer's defaults,
// curlwait/Bounds.h, shared with the HTTP client.

// For tests only; the programs never call these.
// Trusts the certificate authorities of a PEM file as well as the system's ("" ends it), so that
// a loopback https server with a certificate of its own can be verified.
void AddCertificateAuthorityForTesting(const String& pem_file);
// A smaller bound on what a download takes, so that a test sees it reached; 0 goes back to
// kMaxDownloadSize.
void SetMaxDownloadSizeForTesting(std::uint64_t bytes);
// Shorter waits, so that a dead, trickling or dripping server is given up on within a test; 0
// goes back to the default bound.
void SetWaitsForTesting(int connect_ms, int idle_ms, int low_speed_ms = 0, int low_speed_limit = 0, int total_ms = 0);

}  // namespace urlmon
