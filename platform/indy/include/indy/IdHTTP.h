// HTTP client component: GET of a URL into a stream over plain HTTP.
//
// One component keeps one connection handle for its life, so a connection that the server keeps
// open is used again by the next request, and the cookies that the site sets (Set-Cookie and
// Set-Cookie2) stay in memory until the component is freed. A request carries exactly the request
// line and the headers that the properties imply, in this order: Host, Accept, Accept-Encoding,
// User-Agent, and Cookie when stored cookies match. Redirects are not followed unless
// HandleRedirects is set. The body goes into the stream only for a 2xx answer; every other outcome
// raises one of the exceptions below, and so does an answer whose length cannot be trusted (a
// Content-Length that is no length, or past 64 bits, or two that disagree), whose header is
// larger than libcurl takes, or whose body is (or is announced to be) larger than
// DefaultMaxBodySize, 2 GiB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "curlwait/Bounds.h"
#include "rtl/Classes.h"

// The root of the component's errors.
class EIdException : public Exception {
    using Exception::Exception;
};

// A failure on the socket: a name that cannot be resolved, a refused connection, a connection
// reset or broken while sending or receiving. LastError is the system's error number where there
// is one, else 0.
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int last_error, const String& message);
    int LastError() const { return last_error_; }

private:
    int last_error_;
};

// No connection within ConnectTimeout.
class EIdConnectTimeout : public EIdException {
    using EIdException::EIdException;
};

// Connected, but nothing arrived for ReadTimeout, the answer came too slowly (fewer than
// LowSpeedLimit bytes a second over LowSpeedTime), or it was not complete within TotalTimeout.
class EIdReadTimeout : public EIdException {
    using EIdException::EIdException;
};

// The server closed the connection before the answer was complete: inside its header (before
// the empty line that ends it) or inside its body.
class EIdConnClosedGracefully : public EIdException {
    using EIdException::EIdException;
};

// The URL names a scheme other than http.
class EIdUnknownProtocol : public EIdException {
    using EIdException::EIdException;
};

// The server answered with a status outside 2xx (redirects included while they are not
// followed). ErrorMessage is the answer's body, at most the first 64 KiB, as UTF-8 text.
class EIdHTTPProtocolException : public EIdException {
public:
    EIdHTTPProtocolException(int error_code, const String& message, const String& error_message);
    int ErrorCode() const { return error_code_; }
    const String& ErrorMessage() const { return error_message_; }

private:
    int error_code_;
    String error_message_;
};

enum class TIdHTTPProtocolVersion { pv1_0, pv1_1 };

// What a request says about itself. An empty text leaves its header out.
class TIdHTTPRequest {
public:
    String Accept = u"text/html, */*";
    String AcceptEncoding = u"identity";  // no decompressor: the body is stored as sent
    String UserAgent = u"Mozilla/3.0 (compatible; Indy Library)";
};

// The final answer of the last request.
class TIdHTTPResponse {
public:
    int ResponseCode() const { return response_code_; }
    const String& ResponseText() const { return response_text_; }  // the status line
    // The header lines as received, without their line ends.
    const std::vector<String>& RawHeaders() const { return raw_headers_; }

private:
    friend class TIdHTTP;
    int response_code_ = -1;
    String response_text_;
    std::vector<String> raw_headers_;
};

class TIdHTTP : public TComponent {
public:
    explicit TIdHTTP(TComponent* AOwner);
    ~TIdHTTP() override;

    // Sends a GET for the URL and writes the body of a 2xx answer into the stream from its
    // current position. Raises for every other outcome; a body that breaks off keeps the part
    // received so far in the stream.
    void Get(const String& AURL, TStream& AResponseContent);

    TIdHTTPRequest& Request() { return request_; }
    const TIdHTTPResponse& Response() const { return response_; }

    TIdHTTPProtocolVersion ProtocolVersion() const { return protocol_version_; }
    void SetProtocolVersion(TIdHTTPProtocolVersion v) { protocol_version_ = v; }

    bool AllowCookies() const { return allow_cookies_; }
    void SetAllowCookies(bool v) { allow_cookies_ = v; }

    bool HandleRedirects() const { return handle_redirects_; }
    void SetHandleRedirects(bool v) { handle_redirects_ = v; }
    int RedirectMaximum() const { return redirect_maximum_; }
    void SetRedirectMaximum(int v) { redirect_maximum_ = v; }

    // Bounded waits, in milliseconds. ConnectTimeout bounds making the connection (name
    // resolution included), from the start of the request, and raises EIdConnectTimeout; 0
    // leaves it to libcurl's own limit of five minutes. ReadTimeout is the idle bound once
    // connected: when nothing arrives for that long the request raises EIdReadTimeout; 0 lets it
    // wait without end. The low-speed bound gives up an answer that trickles in: when, once
    // connected, fewer than LowSpeedLimit bytes a second arrive over the last LowSpeedTime
    // milliseconds, the request raises EIdReadTimeout; either 0 turns it off. Header and body
    // bytes count alike for both bounds. TotalTimeout bounds the whole request, from its start
    // to the answer's last byte (30 minutes), and raises EIdReadTimeout; 0 turns it off. The
    // other defaults are the transfer layer's, shared with URL download.
    // A request whose wait is abandoned (the program asked to close meanwhile,
    // rtl/BlockingCall.h) raises EIdException at once.
    static constexpr int DefaultConnectTimeout = curlwait::kDefaultConnectMs;
    static constexpr int DefaultReadTimeout = curlwait::kDefaultIdleMs;
    static constexpr int DefaultLowSpeedTime = curlwait::kDefaultLowSpeedMs;
    static constexpr int DefaultLowSpeedLimit = curlwait::kDefaultLowSpeedLimit;
    static constexpr int DefaultTotalTimeout = 30 * 60 * 1000;
    int ConnectTimeout() const { return connect_timeout_; }
    void SetConnectTimeout(int ms) { connect_timeout_ = ms; }
    int ReadTimeout() const { return read_timeout_; }
    void SetReadTimeout(int ms) { read_timeout_ = ms; }
    int LowSpeedTime() const { return low_speed_time_; }
    void SetLowSpeedTime(int ms) { low_speed_time_ = ms; }
    int LowSpeedLimit() const { return low_speed_limit_; }
    void SetLowSpeedLimit(int bytes_per_second) { low_speed_limit_ = bytes_per_second; }
    int TotalTimeout() const { return total_timeout_; }
    void SetTotalTimeout(int ms) { total_timeout_ = ms; }

    // The most body bytes one answer may bring; past them (or with a Content-Length past them)
    // the request raises EIdException naming the bound, the part received so far kept in the
    // stream. SetMaxBodySizeForTesting sets a smaller bound for a test; 0 goes back to the default.
    static constexpr std::int64_t DefaultMaxBodySize = std::int64_t{2} << 30;
    std::int64_t MaxBodySize() const { return max_body_size_; }
    void SetMaxBodySizeForTesting(std::int64_t bytes) { max_body_size_ = bytes > 0 ? bytes : DefaultMaxBodySize; }

    // Sends every connection for one host and port to another address, in the form
    // "HOST:PORT:TO-HOST:TO-PORT"; the request itself (Host header included) is unchanged. For
    // tests, so that a URL on port 80 can be served by a loopback server on any port. "" ends it.
    void SetConnectToForTesting(const String& ARoute);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TIdHTTPRequest request_;
    TIdHTTPResponse response_;
    TIdHTTPProtocolVersion protocol_version_ = TIdHTTPProtocolVersion::pv1_1;
    bool allow_cookies_ = true;
    bool handle_redirects_ = false;
    int redirect_maximum_ = 15;
    int connect_timeout_ = DefaultConnectTimeout;
    int read_timeout_ = DefaultReadTimeout;
    int low_speed_time_ = DefaultLowSpeedTime;
    int low_speed_limit_ = DefaultLowSpeedLimit;
    int total_timeout_ = DefaultTotalTimeout;
    std::int64_t max_body_size_ = DefaultMaxBodySize;

    void GetOnce(const std::string& url, TStream& AResponseContent, std::string* location);
};
