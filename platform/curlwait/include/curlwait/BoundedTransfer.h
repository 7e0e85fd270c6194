// One libcurl transfer run with bounded waits (curlwait/Bounds.h): connect, idle, low speed and
// total, each kept by the wall clock here. What has arrived is counted in one way for every
// bound: the bytes the connection received since the request went out (partial header lines
// included), where the system tells them, else the header and body bytes handed over so far;
// before the connection stands, the bytes the transfer's own new sockets received (a proxy's
// answer to the tunnel request).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "curlwait/Bounds.h"

namespace curlwait {

// Why a transfer was given up by a bound of its own. curl's connect time-out, kept as well for
// the connections a followed redirect makes later, ends it with CURLE_OPERATION_TIMEDOUT instead.
// BodyBound: the bodies read went past SetBodyBound's bound. Abandoned: the wait for it was
// abandoned (a close asked meanwhile, rtl/BlockingCall.h).
enum class TStop { None, Connect, Idle, LowSpeed, Total, BodyBound, Abandoned };

struct TOutcome {
    CURLcode result = CURLE_OK;  // curl's result when it finished the transfer itself
    TStop stop = TStop::None;
    // The last answer's header reached its empty line. curl takes an answer that ends inside its
    // header for a complete one without a body: without this, such a transfer is no download.
    bool header_complete = false;
};

class TBoundedTransfer {
public:
    // curl's header and body callback.
    using TReceiver = size_t (*)(char* data, size_t size, size_t n, void* user);

    TBoundedTransfer() = default;
    TBoundedTransfer(const TBoundedTransfer&) = delete;
    TBoundedTransfer& operator=(const TBoundedTransfer&) = delete;

    // Takes over the handle's header, body, progress, socket and prerequest callbacks; header
    // lines and body data go on to `on_header` and `on_body` with `user`. The object must outlive
    // the handle and every connection it leaves cached, since their sockets are closed through
    // it. The handle is given libcurl's largest receive buffer.
    void Attach(CURL* curl, TReceiver on_header, TReceiver on_body, void* user);

    // Runs the attached handle's transfer on `multi` within `bounds` and returns once it is
    // done or given up. Taking the handle out mid-transfer closes its connection; a finished
    // one stays in the multi handle's cache for the next transfer. Run as a blocking call
    // (rtl/BlockingCall.h): on the window's thread, the callbacks run on a thread of their own.
    TOutcome Perform(CURLM* multi, const TBounds& bounds);

    // Bounds what the transfers read of bodies in all, those of redirects curl follows included,
    // which it reads without handing them on; 0 (the default) sets no bound.
    void SetBodyBound(std::uint64_t bytes) { body_bound_ = bytes; }

    // Whether the transfer last performed got a connection (new or reused) and sent a request.
    bool Connected() const { return connected_; }

private:
    using Clock = std::chrono::steady_clock;

    TOutcome PerformHere(CURLM* multi, const TBounds& bounds);
    static size_t OnHeader(char* data, size_t size, size_t n, void* user);
    static size_t OnBody(char* data, size_t size, size_t n, void* user);
    static int OnPrereq(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int OnCloseSocket(void* user, curl_socket_t s);

    TStop Expired(Clock::time_point now, int* wait_ms) const;
    std::uint64_t ReceivedBeforeConnecting() const;
    void NoteArrivals(Clock::time_point now, std::chrono::milliseconds slice);
    bool TooSlow(Clock::time_point now, int period_ms, int limit);

    CURL* curl_ = nullptr;
    TReceiver on_header_ = nullptr;
    TReceiver on_body_ = nullptr;
    void* user_ = nullptr;
    std::uint64_t body_bound_ = 0;

    std::vector<curl_socket_t> sockets_;  // open, in use or kept for reuse

    // State of the transfer in progress. A transfer may send more than one request (a
    // redirect followed, a request retried on a fresh connection); each starts the idle and
    // low-speed bounds anew, and what arrived before it stays counted.
    TBounds bounds_;
    Clock::time_point started_;
    TStop stopped_in_curl_ = TStop::None;  // a bound that ran out inside curl's work
    bool connected_ = false;
    bool header_ended_ = false;  // of the answer whose status line came last
    // The idle and low-speed bounds apply from the first request, or from the first byte that
    // arrived before it (a proxy answering the tunnel request); `watch_from_` is when they
    // last started.
    bool watching_ = false;
    Clock::time_point watch_from_;
    Clock::time_point last_activity_;
    // The sockets this transfer opened, and what those of them already closed received, for
    // what arrives before the connection stands.
    std::vector<curl_socket_t> opened_;
    std::uint64_t received_by_closed_ = 0;
    // Body bytes curl read for the requests before the one in progress, and for that one.
    std::uint64_t body_read_before_ = 0;
    std::uint64_t body_read_ = 0;
    curl_socket_t socket_ = CURL_SOCKET_BAD;  // that of the request in progress
    std::uint64_t socket_baseline_ = 0;       // its received bytes when the request went out
    std::uint64_t delivered_ = 0;             // header and body bytes handed over in all
    std::uint64_t delivered_baseline_ = 0;    // of them, those handed over before the request
    std::uint64_t arrived_before_ = 0;        // arrivals counted before the request
    std::uint64_t arrived_ = 0;
    // Arrivals of the last low-speed period, in slices of 1/60 of it.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> recent_;
    std::uint64_t recent_sum_ = 0;
};

}  // namespace curlwait
