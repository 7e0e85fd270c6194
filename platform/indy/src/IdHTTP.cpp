/*
 * Performs a blocking HTTP GET on libcurl handles that live as long as the component. Get calls
 * GetOnce for each hop; GetOnce checks the URL, builds the headers, resets the per-request state
 * in Impl and runs the transfer. Meanwhile the callbacks feed Header, which fills the response and
 * the cookie jar, and OnBody, which picks the stream or a bounded error text by the status Header
 * has read. An exception in a callback is parked in callback_error and rethrown by GetOnce ahead
 * of any other result. Impl holds the state of one request, so Get calls on one component must not
 * overlap.
 */
#include "indy/IdHTTP.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "IdCookies.h"
#include "curlwait/BoundedTransfer.h"
#include "curlwait/Hosts.h"

EIdSocketError::EIdSocketError(int last_error, const String& message)
    : EIdException(message), last_error_(last_error) {}

EIdHTTPProtocolException::EIdHTTPProtocolException(int error_code, const String& message, const String& error_message)
    : EIdException(message), error_code_(error_code), error_message_(error_message) {}

namespace {

// Cap on what OnBody keeps of a non-2xx body for the exception's ErrorMessage.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 127 can be.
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

// Returns a view into the caller's buffer, so it must not outlive that buffer. Line ends are cut
// only at the back; a bare "\r\n" becomes empty, which Header takes as the end of the header.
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
        // Without a comma, substr(0, npos) takes all that is left, so a single length needs no
        // separate path.
        const std::string_view member = TrimLine(v.substr(0, comma));
        // An empty value and a stray comma, as in "5,", are both refused here.
        if (member.empty()) return std::nullopt;
        std::int64_t n = 0;
        for (char c : member) {
            if (c < '0' || c > '9') return std::nullopt;
            // Tests before multiplying, since signed overflow is undefined. With n at
            // 922337203685477580, a next digit of 7 gives exactly INT64_MAX and passes; an 8
            // lowers the quotient to 922337203685477579 and is refused.
            if (n > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        // "5, 5" yields 5, while "5, 6" yields nullopt.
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
    // Not copyable, because two owners would clean up the same handle.
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;

    // Copies the part into a string and frees libcurl's own copy. A part that the URL lacks comes
    // back as nullopt, which callers tell apart from an empty text.
    std::optional<std::string> Part(CURLUPart part, unsigned flags = 0) const {
        char* p = nullptr;
        if (curl_url_get(h, part, &p, flags) != CURLUE_OK || p == nullptr) return std::nullopt;
        std::string r(p);
        curl_free(p);
        return r;
    }
};

}  // namespace

struct TIdHTTP::Impl {
    // Bounds the waits and counts what arrives; it outlives the handles, whose connections are
    // closed through it.
    curlwait::TBoundedTransfer waits;
    // The multi handle keeps the connection cache, so a connection the server leaves open is
    // found again by the next request of this component.
    CURLM* multi = nullptr;
    // Reused for every request, so options stay set between requests; GetOnce sets again those
    // that can change.
    CURL* curl = nullptr;
    indy_detail::CookieJar jar;
    std::string connect_to;  // the test route, "" for none

    // State of the request in progress.
    TIdHTTP* owner = nullptr;
    // Belongs to the caller of Get; null outside a transfer.
    TStream* target = nullptr;
    indy_detail::CookieUrl cookie_url;
    // True from a status line to the empty line that ends its header.
    bool in_headers = false;
    bool body_started = false;
    std::int64_t body_bytes = 0;  // of the answer being read
    // The framing headers of the answer being read.
    std::vector<std::string> content_lengths;
    bool transfer_coded = false;
    std::string error_body;
    std::string location;
    // The first exception caught or made in a callback. It must not unwind through libcurl's C
    // frames, so it waits here for GetOnce.
    std::exception_ptr callback_error;
    char error_buffer[CURL_ERROR_SIZE] = {};

    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t len = size * n;
        try {
            self->Header(std::string_view(data, len));
        } catch (...) {
            self->callback_error = std::current_exception();
            // A count other than len tells libcurl to stop the transfer.
            return 0;
        }
        return len;
    }

    // Takes one chunk of the body, for any status. The size bound covers error bodies too, so an
    // oversized 404 page raises the size error and not the protocol exception.
    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t len = size * n;
        self->body_started = true;
        const std::int64_t max = self->owner->MaxBodySize();
        // Comparing with the room left avoids overflow in a sum. With a bound of 100 and 90 bytes
        // counted, a chunk of 10 passes; one of 11 is refused whole, and nothing of it is written.
        // The difference is not negative, because body_bytes grows only after this test.
        if (static_cast<std::uint64_t>(len) > static_cast<std::uint64_t>(max - self->body_bytes)) {
            self->callback_error = std::make_exception_ptr(TooLarge(max));
            return 0;
        }
        self->body_bytes += static_cast<std::int64_t>(len);
        const int status = self->owner->response_.response_code_;
        if (status >= 200 && status <= 299) {
            try {
                self->target->WriteBuffer(data, static_cast<std::int64_t>(len));
            } catch (...) {
                self->callback_error = std::current_exception();
                return 0;
            }
        } else if (self->error_body.size() < kErrorBodyLimit) {
            // Keeps only what still fits: with 60 KiB held, a 16 KiB chunk adds 4 KiB. The rest is
            // dropped but still reported as taken, so the transfer runs to its end.
            self->error_body.append(data, std::min(len, kErrorBodyLimit - self->error_body.size()));
        }
        return len;
    }

    // Handles one header line. A status line starts the answer afresh, so nothing from an interim
    // answer, such as its lengths or Location, leaks into the final one.
    void Header(std::string_view line) {
        TIdHTTPResponse& r = owner->response_;
        if (StartsWithNoCase(line, "HTTP/")) {
            // The status line of an answer; an interim 1xx answer is followed by the final one.
            r.raw_headers_.clear();
            r.response_text_ = rtl::FromUtf8(TrimLine(line));
            // Stays -1 unless three digits follow the first space, so OnBody does not treat a
            // malformed status line as success.
            r.response_code_ = -1;
            location.clear();
            content_lengths.clear();
            body_bytes = 0;
            transfer_coded = false;
            const std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                int code = 0, digits = 0;
                // For "HTTP/1.1 200 OK" the space is at index 8 and indexes 9 to 11 build 2, 20,
                // 200. The loop ends after three digits, and earlier at anything else.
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
            // May throw; OnHeader catches it and stops the transfer before the body is read.
            CheckFraming();
            return;
        }
        // Trailer lines after a chunked body also come through the header callback; they must not
        // alter the response or the cookies.
        if (!in_headers) return;
        r.raw_headers_.push_back(rtl::FromUtf8(h));
        const std::size_t colon = h.find(':');
        // A line without a colon stays in the raw headers but is not interpreted.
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
            // Runs for answers of any status, so cookies set by a redirect or an error page are
            // kept, even if the request fails later. cookie_url must already describe this
            // request; GetOnce fills it before the transfer.
            jar.SetCookie(value, cookie_url, std::time(nullptr));
        } else if (owner->allow_cookies_ && name == "set-cookie2") {
            jar.SetCookie2(value, cookie_url, std::time(nullptr));
        }
    }

    static EIdException TooLarge(std::int64_t max) {
        return EIdException(u"応答の本体が上限の " + IntToStr(max) + u" バイトを超えています。");
    }

    // At the end of an answer's header: a body whose length is announced more than once with
    // different values, or with a value that is no length, has no length one could trust. (With
    // a transfer coding the coding frames the body and the length does not count.) One announced
    // past the bound on a body is refused before it comes.
    void CheckFraming() const {
        if (transfer_coded || content_lengths.empty()) return;
        std::optional<std::int64_t> length;
        for (const std::string& v : content_lengths) {
            const std::optional<std::int64_t> n = ParseContentLength(v);
            // Each header is parsed separately and compared with the one before, so repeated
            // headers must agree just as the members of one list must.
            if (!n || (length && *length != *n))
                throw EIdException(u"応答の Content-Length が正しくありません: " + rtl::FromUtf8(v));
            length = n;
        }
        // length is set here: the list was not empty and each entry parsed. A length equal to the
        // bound is accepted.
        if (*length > owner->MaxBodySize()) throw TooLarge(owner->MaxBodySize());
    }
};

TIdHTTP::TIdHTTP(TComponent* AOwner) : TComponent(AOwner), impl_(std::make_unique<Impl>()) {
    // A function-local static runs once per process, on the first construction, and ahead of the
    // handles created below.
    static const bool global_init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)global_init;
    impl_->owner = this;
    impl_->multi = curl_multi_init();
    impl_->curl = curl_easy_init();
    if (impl_->multi == nullptr || impl_->curl == nullptr) {
        // The destructor does not run when a constructor throws, so whichever handle was created
        // is released here.
        if (impl_->curl) curl_easy_cleanup(impl_->curl);
        if (impl_->multi) curl_multi_cleanup(impl_->multi);
        throw EIdException(u"HTTP クライアントを初期化できません。");
    }
    // The callbacks get the heap address of Impl, which stays the same for the component's life.
    impl_->waits.Attach(impl_->curl, &Impl::OnHeader, &Impl::OnBody, impl_.get());
}

TIdHTTP::~TIdHTTP() {
    // impl_ is destroyed only after this body, so waits still exists while the handles close their
    // connections.
    curl_easy_cleanup(impl_->curl);
    curl_multi_cleanup(impl_->multi);
}

void TIdHTTP::SetConnectToForTesting(const String& ARoute) { impl_->connect_to = rtl::ToUtf8(ARoute); }

void TIdHTTP::Get(const String& AURL, TStream& AResponseContent) {
    std::string url = rtl::ToUtf8(AURL);
    int redirects = 0;
    for (;;) {
        std::string location;
        // A null pointer makes GetOnce raise on a redirect. With a maximum of 2, the calls at
        // counts 0 and 1 may return a location; a third redirect, at count 2, raises
        // EIdHTTPProtocolException.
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

// Runs one request without following anything. A non-null location receives the target of a
// redirect, which then counts as a normal return; with null a redirect raises like any other
// status outside 2xx.
void TIdHTTP::GetOnce(const std::string& given_url, TStream& AResponseContent, std::string* location) {
    Impl& m = *impl_;
    CURL* c = m.curl;

    Url u;
    // The flag lets URLs with schemes unknown to libcurl parse, so that they reach the scheme test
    // below and raise EIdUnknownProtocol and not this general error.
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
    if (scheme != "http") throw EIdUnknownProtocol(u"このプロトコルは使えません: " + rtl::FromUtf8(scheme));
    const std::string host = u.Part(CURLUPART_HOST).value_or("");
    const std::optional<std::string> port = u.Part(CURLUPART_PORT);  // only when the URL names one
    const std::string path = u.Part(CURLUPART_PATH).value_or("/");

    std::string bare_host = Lower(host);
    // "[::1]" becomes "::1" for cookie matching; the Host header below still uses the bracketed
    // form.
    if (bare_host.size() >= 2 && bare_host.front() == '[' && bare_host.back() == ']')
        bare_host = bare_host.substr(1, bare_host.size() - 2);
    if (curlwait::IsReservedInvalidName(bare_host))
        throw EIdSocketError(0, u"ホスト名を解決できません: " + rtl::FromUtf8(host));

    m.cookie_url.host = bare_host;
    m.cookie_url.port = port ? std::atoi(port->c_str()) : 80;
    m.cookie_url.path = path.empty() ? "/" : path;
    m.cookie_url.secure = false;

    // Exactly these headers, in this order. A header of our own stands in for each one that
    // libcurl would otherwise add itself (Host, Accept); Expect is never to be sent.
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so passing temporaries is fine.
    auto add = [&headers](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
    // The default port is never added to Host, even where the URL names it.
    add("Host: " + host + (port && std::atoi(port->c_str()) != 80 ? ":" + *port : std::string()));
    // To libcurl, a name with a colon and no value means that its own header of that name is left
    // out. An empty Accept needs this, as does Expect below.
    add(request_.Accept.empty() ? std::string("Accept:") : "Accept: " + rtl::ToUtf8(request_.Accept));
    if (!request_.AcceptEncoding.empty()) add("Accept-Encoding: " + rtl::ToUtf8(request_.AcceptEncoding));
    if (!request_.UserAgent.empty()) add("User-Agent: " + rtl::ToUtf8(request_.UserAgent));
    if (allow_cookies_) {
        const std::string cookies = m.jar.CookieHeader(m.cookie_url, std::time(nullptr));
        if (!cookies.empty()) add("Cookie: " + cookies);
    }
    add("Expect:");
    // libcurl keeps only the pointer to the list, so the list must live until the transfer is over
    // and the option is cleared.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

    // From here on a failed request shows code -1 and no headers. The URL errors raised above
    // leave the previous response in place.
    response_ = TIdHTTPResponse();
    m.target = &AResponseContent;
    m.in_headers = false;
    m.body_started = false;
    m.content_lengths.clear();
    m.transfer_coded = false;
    // Header does not clear this at a status line, so without the reset the text of an earlier
    // failure would be joined to this one.
    m.error_body.clear();
    m.body_bytes = 0;
    m.location.clear();
    m.callback_error = nullptr;
    m.error_buffer[0] = 0;

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION,
                     protocol_version_ == TIdHTTPProtocolVersion::pv1_0 ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                                                        : static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from folding "/../" and "/./" in the URL set above.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // Redirects go through Get, so each hop has its scheme checked and its Host and Cookie headers
    // built anew.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // straight to the host, whatever the environment says
    // The body reaches OnBody as sent, even when it carries a Content-Encoding.
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Chunk framing is removed before OnBody, so body_bytes counts only content.
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> route(
        m.connect_to.empty() ? nullptr : curl_slist_append(nullptr, m.connect_to.c_str()), &curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, route.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m.error_buffer);

    curlwait::TBounds bounds;
    bounds.connect_ms = connect_timeout_;
    bounds.idle_ms = read_timeout_;
    bounds.low_speed_ms = low_speed_time_;
    bounds.low_speed_limit = low_speed_limit_;
    bounds.total_ms = total_timeout_;
    // Blocks until the transfer ends or a bound stops it; OnHeader and OnBody run inside this
    // call.
    const curlwait::TOutcome outcome = m.waits.Perform(m.multi, bounds);
    const CURLcode rc = outcome.result;
    // The easy handle outlives this call while both lists are freed on return, so it must not keep
    // pointing at them. The error text itself stays readable in m.error_buffer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    m.target = nullptr;

    // Comes first, since a callback that stops the transfer also makes libcurl report an error,
    // which would hide the real cause. The stop reasons follow, ahead of the plain result code,
    // for their more exact exceptions.
    if (m.callback_error) std::rethrow_exception(m.callback_error);
    if (outcome.stop == curlwait::TStop::Abandoned) throw EIdException(u"プログラムを閉じるため、転送を中止しました。");
    if (outcome.stop == curlwait::TStop::Connect)
        throw EIdConnectTimeout(u"接続が " + IntToStr(connect_timeout_) + u" ミリ秒のうちにできませんでした。");
    if (outcome.stop == curlwait::TStop::Total)
        throw EIdReadTimeout(u"応答が " + IntToStr(total_timeout_) + u" ミリ秒のうちに終わりませんでした。");
    if (outcome.stop == curlwait::TStop::Idle)
        throw EIdReadTimeout(u"応答が " + IntToStr(read_timeout_) + u" ミリ秒途絶えました。");
    if (outcome.stop == curlwait::TStop::LowSpeed)
        throw EIdReadTimeout(u"応答が " + IntToStr(low_speed_time_) + u" ミリ秒の間、毎秒 " +
                             IntToStr(low_speed_limit_) + u" バイトに届きませんでした。");
    if (rc != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
        // libcurl does not fill the buffer for every error; the general text for the code stands
        // in then.
        const String detail = rtl::FromUtf8(m.error_buffer[0] ? m.error_buffer : curl_easy_strerror(rc));
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
                throw EIdSocketError(static_cast<int>(os_errno), u"ホスト名を解決できません: " + detail);
            case CURLE_COULDNT_CONNECT: throw EIdSocketError(static_cast<int>(os_errno), u"接続できません: " + detail);
            case CURLE_OPERATION_TIMEDOUT:
                // The same code covers both phases, so whether a connection was made decides the
                // exception type.
                if (!m.waits.Connected()) throw EIdConnectTimeout(u"接続がタイムアウトしました: " + detail);
                throw EIdReadTimeout(u"応答が途絶えました: " + detail);
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE: throw EIdConnClosedGracefully(u"応答の途中で接続が閉じられました: " + detail);
            case CURLE_OUT_OF_MEMORY:
                // curl's bound on one header line (and its buffer for the header) is reached.
                if (!m.body_started) throw EIdException(u"応答のヘッダーが大きすぎます: " + detail);
                throw EIdException(u"HTTP エラー: " + detail);
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR: throw EIdSocketError(static_cast<int>(os_errno), u"通信エラー: " + detail);
            default: throw EIdException(u"HTTP エラー: " + detail);
        }
    }

    // A result of CURLE_OK alone does not prove that the header's closing empty line arrived.
    if (!outcome.header_complete) throw EIdConnClosedGracefully(u"応答のヘッダーの途中で接続が閉じられました。");

    const int status = response_.response_code_;
    if (status >= 200 && status <= 299) return;
    // 304 is no redirect, so it raises even with a Location, and so does a 3xx answer without one.
    if (location != nullptr && status >= 300 && status <= 399 && status != 304 && !m.location.empty()) {
        *location = m.location;
        return;
    }
    // Also reached with -1, when the status line held no three-digit code.
    throw EIdHTTPProtocolException(status, response_.response_text_, rtl::FromUtf8(m.error_body));
}
