#include "indy/IdHTTP.h"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "IdCookies.h"

EIdSocketError::EIdSocketError(int last_error, const String& message)
    : EIdException(message), last_error_(last_error) {}

EIdHTTPProtocolException::EIdHTTPProtocolException(int error_code, const String& message,
                                                   const String& error_message)
    : EIdException(message), error_code_(error_code), error_message_(error_message) {}

namespace {

constexpr std::size_t kErrorBodyLimit = 64 * 1024;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The value of a Content-Length header: one length, or a list of lengths that all agree;
// nullopt when it holds anything else or a length past what 64 bits hold.
std::optional<std::int64_t> ParseContentLength(std::string_view v) {
    std::optional<std::int64_t> length;
    for (;;) {
        const std::size_t comma = v.find(',');
        const std::string_view member = TrimLine(v.substr(0, comma));
        if (member.empty()) return std::nullopt;
        std::int64_t n = 0;
        for (char c : member) {
            if (c < '0' || c > '9') return std::nullopt;
            if (n > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (length && *length != n) return std::nullopt;
        length = n;
        if (comma == std::string_view::npos) return length;
        v.remove_prefix(comma + 1);
    }
}

// Owns a parsed URL.
struct Url {
    CURLU* h = curl_url();
    ~Url() { curl_url_cleanup(h); }
    Url() = default;
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;

    std::optional<std::string> Part(CURLUPart part, unsigned flags = 0) const {
        char* p = nullptr;
        if (curl_url_get(h, part, &p, flags) != CURLUE_OK || p == nullptr) return std::nullopt;
        std::string r(p);
        curl_free(p);
        return r;
    }
};

// A host under the reserved "invalid" domain never resolves; it is answered here, without asking
// the resolver (and so without touching the network).
bool IsReservedInvalidName(std::string host) {
    host = Lower(std::move(host));
    if (!host.empty() && host.back() == '.') host.pop_back();
    return host == "invalid" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
}

}  // namespace

struct TIdHTTP::Impl {
    using Clock = std::chrono::steady_clock;

    // The multi handle keeps the connection cache, so a connection the server leaves open is
    // found again by the next request of this component.
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    indy_detail::CookieJar jar;
    std::string connect_to;  // the test route, "" for none

    // State of the request in progress.
    TIdHTTP* owner = nullptr;
    TStream* target = nullptr;
    indy_detail::CookieUrl cookie_url;
    bool connected = false;
    Clock::time_point connected_at;
    Clock::time_point last_activity;
    bool in_headers = false;
    bool body_started = false;
    // The framing headers of the answer being read.
    std::vector<std::string> content_lengths;
    bool transfer_coded = false;

    // What has arrived of the answer: the bytes the connection received since the request went
    // out (partial header lines included), where the system tells them, else the bytes handed
    // over so far. Arrivals of the last low-speed period, in slices of 1/60 of it.
    std::vector<curl_socket_t> sockets;  // open, in use or kept for reuse
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::uint64_t socket_baseline = 0;
    std::uint64_t delivered = 0;
    std::uint64_t arrived = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> recent;
    std::uint64_t recent_sum = 0;
    std::string error_body;
    std::string location;
    std::exception_ptr callback_error;
    char error_buffer[CURL_ERROR_SIZE] = {};

    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t len = size * n;
        self->delivered += len;
        try {
            self->Header(std::string_view(data, len));
        } catch (...) {
            self->callback_error = std::current_exception();
            return 0;
        }
        return len;
    }

    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t len = size * n;
        self->delivered += len;
        self->body_started = true;
        const int status = self->owner->response_.response_code_;
        if (status >= 200 && status <= 299) {
            try {
                self->target->WriteBuffer(data, static_cast<std::int64_t>(len));
            } catch (...) {
                self->callback_error = std::current_exception();
                return 0;
            }
        } else if (self->error_body.size() < kErrorBodyLimit) {
            self->error_body.append(data, std::min(len, kErrorBodyLimit - self->error_body.size()));
        }
        return len;
    }

    // Called once the connection stands (new or reused), right before the request goes out.
    static int OnPrereq(void* user, char*, char*, int, int local_port) {
        auto* self = static_cast<Impl*>(user);
        self->connected = true;
        self->connected_at = self->last_activity = Clock::now();
        // The connection is the one of our sockets with that local port.
        self->socket = CURL_SOCKET_BAD;
        for (const curl_socket_t s : self->sockets) {
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
            const int port =
                a.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                          : -1;
            if (port == local_port) self->socket = s;
        }
        self->socket_baseline = SocketBytesReceived(self->socket).value_or(0);
        return CURL_PREREQFUNC_OK;
    }

    // Every socket that curl opens goes through here, so that the one a request runs on is known.
    static curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<Impl*>(user);
        const curl_socket_t s =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (s != CURL_SOCKET_BAD) self->sockets.push_back(s);
        return s;
    }

    static int OnCloseSocket(void* user, curl_socket_t s) {
        auto* self = static_cast<Impl*>(user);
        self->sockets.erase(std::remove(self->sockets.begin(), self->sockets.end(), s),
                            self->sockets.end());
        if (self->socket == s) self->socket = CURL_SOCKET_BAD;
        return ::close(s);
    }

    // The bytes a TCP connection has received in all, where the system tells them.
    static std::optional<std::uint64_t> SocketBytesReceived(curl_socket_t s) {
        if (s == CURL_SOCKET_BAD) return std::nullopt;
        tcp_info info{};
        socklen_t len = sizeof info;
        if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return std::nullopt;
        return info.tcpi_bytes_received;
    }

    // Takes note of what has arrived since the last look.
    void NoteArrivals(Clock::time_point now, std::chrono::milliseconds slice) {
        std::uint64_t total = delivered;
        if (const auto received = SocketBytesReceived(socket);
            received && *received >= socket_baseline)
            total = std::max(total, *received - socket_baseline);
        if (total <= arrived) return;
        const std::uint64_t fresh = total - arrived;
        arrived = total;
        last_activity = now;
        if (!recent.empty() && now - recent.back().first < slice)
            recent.back().second += fresh;
        else
            recent.emplace_back(now, fresh);
        recent_sum += fresh;
    }

    // True when, over the whole last `period_ms`, fewer than `limit` bytes a second arrived.
    bool TooSlow(Clock::time_point now, int period_ms, int limit) {
        const std::chrono::milliseconds period(period_ms);
        if (now - connected_at < period) return false;
        while (!recent.empty() && recent.front().first <= now - period) {
            recent_sum -= recent.front().second;
            recent.pop_front();
        }
        return recent_sum * 1000 <
               static_cast<std::uint64_t>(limit) * static_cast<std::uint64_t>(period_ms);
    }

    enum class Stall { None, Idle, Slow };

    // Runs the transfer. Connecting is bounded by curl's own connect time-out; once connected,
    // the transfer is given up when nothing arrives for `stall_ms` (0: no bound), and when over
    // `slow_ms` fewer than `slow_limit` bytes a second arrive (either 0: no bound). Header and
    // body bytes count alike. curl's low-speed check is not used for this: it averages over
    // several seconds, so after a burst of bytes it lets a dead connection hang on for seconds
    // past the bound.
    CURLcode Perform(int stall_ms, int slow_ms, int slow_limit, Stall& stall) {
        stall = Stall::None;
        if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
        CURLcode result = CURLE_RECV_ERROR;
        const bool slow_bound = slow_ms > 0 && slow_limit > 0;
        const std::chrono::milliseconds slice(std::max(slow_ms / 60, 1));
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            const Clock::time_point now = Clock::now();
            if (connected) NoteArrivals(now, slice);
            bool done = false;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            int wait_ms = 1000;
            if (stall_ms > 0 && connected) {
                const auto idle =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity)
                        .count();
                if (idle >= stall_ms) {
                    stall = Stall::Idle;
                    break;
                }
                wait_ms = static_cast<int>(std::min<long long>(wait_ms, stall_ms - idle));
            }
            if (slow_bound && connected) {
                if (TooSlow(now, slow_ms, slow_limit)) {
                    stall = Stall::Slow;
                    break;
                }
                wait_ms = std::min(wait_ms, static_cast<int>(slice.count()));
            }
            if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
        }
        // Taking the handle out mid-transfer closes its connection; a finished one stays cached.
        curl_multi_remove_handle(multi, curl);
        return result;
    }

    void Header(std::string_view line) {
        TIdHTTPResponse& r = owner->response_;
        if (StartsWithNoCase(line, "HTTP/")) {
            // The status line of an answer; an interim 1xx answer is followed by the final one.
            r.raw_headers_.clear();
            r.response_text_ = rtl::FromUtf8(TrimLine(line));
            r.response_code_ = -1;
            location.clear();
            content_lengths.clear();
            transfer_coded = false;
            const std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                int code = 0, digits = 0;
                for (std::size_t i = sp + 1; i < line.size() && digits < 3; ++i, ++digits) {
                    if (line[i] < '0' || line[i] > '9') break;
                    code = code * 10 + (line[i] - '0');
                }
                if (digits == 3) r.response_code_ = code;
            }
            in_headers = true;
            return;
        }
        const std::string_view h = TrimLine(line);
        if (h.empty()) {
            in_headers = false;
            CheckFraming();
            return;
        }
        if (!in_headers) return;
        r.raw_headers_.push_back(rtl::FromUtf8(h));
        const std::size_t colon = h.find(':');
        if (colon == std::string_view::npos) return;
        const std::string name = Lower(std::string(TrimLine(h.substr(0, colon))));
        const std::string_view value = TrimLine(h.substr(colon + 1));
        if (name == "location") {
            location = std::string(value);
        } else if (name == "content-length") {
            content_lengths.emplace_back(value);
        } else if (name == "transfer-encoding") {
            transfer_coded = true;
        } else if (owner->allow_cookies_ && name == "set-cookie") {
            jar.SetCookie(value, cookie_url, std::time(nullptr));
        } else if (owner->allow_cookies_ && name == "set-cookie2") {
            jar.SetCookie2(value, cookie_url, std::time(nullptr));
        }
    }

    // At the end of an answer's header: a body whose length is announced more than once with
    // different values, or with a value that is no length, has no length one could trust. (With
    // a transfer coding the coding frames the body and the length does not count.)
    void CheckFraming() const {
        if (transfer_coded || content_lengths.empty()) return;
        std::optional<std::int64_t> length;
        for (const std::string& v : content_lengths) {
            const std::optional<std::int64_t> n = ParseContentLength(v);
            if (!n || (length && *length != *n))
                throw EIdException(u"応答の Content-Length が正しくありません: " +
                                   rtl::FromUtf8(v));
            length = n;
        }
    }
};

TIdHTTP::TIdHTTP(TComponent* AOwner) : TComponent(AOwner), impl_(std::make_unique<Impl>()) {
    static const bool global_init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)global_init;
    impl_->owner = this;
    impl_->multi = curl_multi_init();
    impl_->curl = curl_easy_init();
    if (impl_->multi == nullptr || impl_->curl == nullptr) {
        if (impl_->curl) curl_easy_cleanup(impl_->curl);
        if (impl_->multi) curl_multi_cleanup(impl_->multi);
        throw EIdException(u"HTTP クライアントを初期化できません。");
    }
}

TIdHTTP::~TIdHTTP() {
    curl_easy_cleanup(impl_->curl);
    curl_multi_cleanup(impl_->multi);
}

void TIdHTTP::SetConnectToForTesting(const String& ARoute) { impl_->connect_to = rtl::ToUtf8(ARoute); }

void TIdHTTP::Get(const String& AURL, TStream& AResponseContent) {
    std::string url = rtl::ToUtf8(AURL);
    int redirects = 0;
    for (;;) {
        std::string location;
        GetOnce(url, AResponseContent, handle_redirects_ && redirects < redirect_maximum_ ? &location : nullptr);
        if (location.empty()) return;
        // Resolve the new location against the URL it came from.
        Url next;
        curl_url_set(next.h, CURLUPART_URL, url.c_str(), 0);
        if (curl_url_set(next.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
            throw EIdException(u"リダイレクト先の URL が正しくありません: " + rtl::FromUtf8(location));
        url = next.Part(CURLUPART_URL).value_or(location);
        ++redirects;
    }
}

void TIdHTTP::GetOnce(const std::string& given_url, TStream& AResponseContent, std::string* location) {
    Impl& m = *impl_;
    CURL* c = m.curl;

    Url u;
    if (curl_url_set(u.h, CURLUPART_URL, given_url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw EIdException(u"URL が正しくありません: " + rtl::FromUtf8(given_url));
    // No credentials are configured, so a user name or password in the URL is not sent either
    // (libcurl would turn it into an Authorization header).
    std::string url = given_url;
    if (u.Part(CURLUPART_USER) || u.Part(CURLUPART_PASSWORD) || u.Part(CURLUPART_OPTIONS)) {
        curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
        curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
        url = u.Part(CURLUPART_URL).value_or(given_url);
    }
    const std::string scheme = Lower(u.Part(CURLUPART_SCHEME).value_or(""));
    if (scheme != "http")
        throw EIdUnknownProtocol(u"このプロトコルは使えません: " + rtl::FromUtf8(scheme));
    const std::string host = u.Part(CURLUPART_HOST).value_or("");
    const std::optional<std::string> port = u.Part(CURLUPART_PORT);  // only when the URL names one
    const std::string path = u.Part(CURLUPART_PATH).value_or("/");

    std::string bare_host = Lower(host);
    if (bare_host.size() >= 2 && bare_host.front() == '[' && bare_host.back() == ']')
        bare_host = bare_host.substr(1, bare_host.size() - 2);
    if (IsReservedInvalidName(bare_host))
        throw EIdSocketError(0, u"ホスト名を解決できません: " + rtl::FromUtf8(host));

    m.cookie_url.host = bare_host;
    m.cookie_url.port = port ? std::atoi(port->c_str()) : 80;
    m.cookie_url.path = path.empty() ? "/" : path;
    m.cookie_url.secure = false;

    // Exactly these headers, in this order. A header of our own stands in for each one that
    // libcurl would otherwise add itself (Host, Accept); Expect is never to be sent.
    curl_slist* headers = nullptr;
    auto add = [&headers](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
    // The default port is never added to Host, even where the URL names it.
    add("Host: " + host + (port && std::atoi(port->c_str()) != 80 ? ":" + *port : std::string()));
    add(request_.Accept.empty() ? std::string("Accept:") : "Accept: " + rtl::ToUtf8(request_.Accept));
    if (!request_.AcceptEncoding.empty()) add("Accept-Encoding: " + rtl::ToUtf8(request_.AcceptEncoding));
    if (!request_.UserAgent.empty()) add("User-Agent: " + rtl::ToUtf8(request_.UserAgent));
    if (allow_cookies_) {
        const std::string cookies = m.jar.CookieHeader(m.cookie_url, std::time(nullptr));
        if (!cookies.empty()) add("Cookie: " + cookies);
    }
    add("Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

    response_ = TIdHTTPResponse();
    m.target = &AResponseContent;
    m.connected = false;
    m.in_headers = false;
    m.body_started = false;
    m.content_lengths.clear();
    m.transfer_coded = false;
    m.socket = CURL_SOCKET_BAD;
    m.socket_baseline = 0;
    m.delivered = 0;
    m.arrived = 0;
    m.recent.clear();
    m.recent_sum = 0;
    m.error_body.clear();
    m.location.clear();
    m.callback_error = nullptr;
    m.error_buffer[0] = 0;

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, protocol_version_ == TIdHTTPProtocolVersion::pv1_0
                                                  ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                                  : static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // straight to the host, whatever the environment says
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(connect_timeout_, 0)));
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> route(
        m.connect_to.empty() ? nullptr : curl_slist_append(nullptr, m.connect_to.c_str()), &curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, route.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &m);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &m);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &m);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &m);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &m);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m.error_buffer);

    Impl::Stall stall = Impl::Stall::None;
    const CURLcode rc = m.Perform(std::max(read_timeout_, 0), std::max(low_speed_time_, 0),
                                  std::max(low_speed_limit_, 0), stall);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    m.target = nullptr;

    if (m.callback_error) std::rethrow_exception(m.callback_error);
    if (stall == Impl::Stall::Idle)
        throw EIdReadTimeout(u"応答が " + IntToStr(read_timeout_) + u" ミリ秒途絶えました。");
    if (stall == Impl::Stall::Slow)
        throw EIdReadTimeout(u"応答が " + IntToStr(low_speed_time_) + u" ミリ秒の間、毎秒 " +
                             IntToStr(low_speed_limit_) + u" バイトに届きませんでした。");
    if (rc != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
        const String detail = rtl::FromUtf8(m.error_buffer[0] ? m.error_buffer : curl_easy_strerror(rc));
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
                throw EIdSocketError(static_cast<int>(os_errno), u"ホスト名を解決できません: " + detail);
            case CURLE_COULDNT_CONNECT:
                throw EIdSocketError(static_cast<int>(os_errno), u"接続できません: " + detail);
            case CURLE_OPERATION_TIMEDOUT:
                if (!m.connected) throw EIdConnectTimeout(u"接続がタイムアウトしました: " + detail);
                throw EIdReadTimeout(u"応答が途絶えました: " + detail);
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                throw EIdConnClosedGracefully(u"応答の途中で接続が閉じられました: " + detail);
            case CURLE_OUT_OF_MEMORY:
                // curl's bound on one header line (and its buffer for the header) is reached.
                if (!m.body_started) throw EIdException(u"応答のヘッダーが大きすぎます: " + detail);
                throw EIdException(u"HTTP エラー: " + detail);
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
                throw EIdSocketError(static_cast<int>(os_errno), u"通信エラー: " + detail);
            default:
                throw EIdException(u"HTTP エラー: " + detail);
        }
    }

    const int status = response_.response_code_;
    if (status >= 200 && status <= 299) return;
    if (location != nullptr && status >= 300 && status <= 399 && status != 304 && !m.location.empty()) {
        *location = m.location;
        return;
    }
    throw EIdHTTPProtocolException(status, response_.response_text_, rtl::FromUtf8(m.error_body));
}
