#include "curlwait/BoundedTransfer.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "rtl/BlockingCall.h"

namespace curlwait {

namespace {

// The bytes a TCP connection has received in all, where the system tells them.
std::optional<std::uint64_t> SocketBytesReceived(curl_socket_t s) {
    if (s == CURL_SOCKET_BAD) return std::nullopt;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

int Port(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
    return -1;
}

}  // namespace

void TBoundedTransfer::Attach(CURL* curl, TReceiver on_header, TReceiver on_body, void* user) {
    curl_ = curl;
    on_header_ = on_header;
    on_body_ = on_body;
    user_ = user;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TBoundedTransfer::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TBoundedTransfer::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // The largest receive buffer libcurl takes: a fast body then arrives in receive calls of
    // hundreds of kilobytes instead of 16 KB ones.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE));
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &TBoundedTransfer::OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &TBoundedTransfer::OnCloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &TBoundedTransfer::OnPrereq);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TBoundedTransfer::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

size_t TBoundedTransfer::OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->delivered_ += size * n;
    // curl hands on whole lines: a status line begins an answer's header, an empty line ends it.
    const std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") self->header_ended_ = false;
    else if (line == "\r\n" || line == "\n") self->header_ended_ = true;
    return self->on_header_(data, size, n, self->user_);
}

size_t TBoundedTransfer::OnBody(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->delivered_ += size * n;
    return self->on_body_(data, size, n, self->user_);
}

// Called once a connection stands (new or reused), right before each request goes out.
int TBoundedTransfer::OnPrereq(void* user, char*, char*, int remote_port, int local_port) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->connected_ = true;
    self->watching_ = true;
    self->watch_from_ = self->last_activity_ = Clock::now();
    // The connection is the one of our sockets with those ports (curl does not tell the socket
    // itself at this point).
    self->socket_ = CURL_SOCKET_BAD;
    for (const curl_socket_t s : self->sockets_) {
        sockaddr_storage local{}, remote{};
        socklen_t local_len = sizeof local, remote_len = sizeof remote;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0)
            continue;
        if (Port(local) == local_port && Port(remote) == remote_port) self->socket_ = s;
    }
    self->socket_baseline_ = SocketBytesReceived(self->socket_).value_or(0);
    self->delivered_baseline_ = self->delivered_;
    self->arrived_before_ = self->arrived_;
    self->body_read_before_ += self->body_read_;
    self->body_read_ = 0;
    return CURL_PREREQFUNC_OK;
}

// curl calls this often within its work, also where it does not return to the loop below for as
// long as bytes keep coming (it reads a proxy's answer to the tunnel request a byte at a time
// until none is waiting): the bounds that the clock alone decides end the transfer from here.
// What it reports as read (for the request in progress, from 0 at its start) counts the body
// of a redirect it follows as well, which it reads without handing it on.
int TBoundedTransfer::OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->body_read_ =
        std::max<std::uint64_t>(self->body_read_, static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)));
    if (self->body_bound_ > 0 && self->body_read_before_ + self->body_read_ > self->body_bound_) {
        self->stopped_in_curl_ = TStop::BodyBound;
        return 1;
    }
    // curl may read on for long without coming back to the loop (a proxy's endless answer to the
    // tunnel request): a close asked meanwhile ends the transfer from here.
    if (rtl::BlockingCallsAbandoned()) {
        self->stopped_in_curl_ = TStop::Abandoned;
        return 1;
    }
    self->stopped_in_curl_ = self->Expired(Clock::now(), nullptr);
    return self->stopped_in_curl_ == TStop::None ? 0 : 1;
}

// Every socket that curl opens goes through here, so that the one a request runs on is known.
curl_socket_t TBoundedTransfer::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) {
        self->sockets_.push_back(s);
        self->opened_.push_back(s);
    }
    return s;
}

int TBoundedTransfer::OnCloseSocket(void* user, curl_socket_t s) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->sockets_.erase(std::remove(self->sockets_.begin(), self->sockets_.end(), s), self->sockets_.end());
    if (self->socket_ == s) self->socket_ = CURL_SOCKET_BAD;
    if (const auto at = std::find(self->opened_.begin(), self->opened_.end(), s); at != self->opened_.end()) {
        if (!self->connected_) self->received_by_closed_ += SocketBytesReceived(s).value_or(0);
        self->opened_.erase(at);
    }
    return ::close(s);
}

// The bound of the total time or of connecting that has run out by `now`, if any; otherwise
// `wait_ms`, where given, is cut to the time left until the nearer of them.
TStop TBoundedTransfer::Expired(Clock::time_point now, int* wait_ms) const {
    const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
    const auto wait_at_most = [&](int bound_ms) {
        if (wait_ms) *wait_ms = static_cast<int>(std::min<long long>(*wait_ms, bound_ms - elapsed));
    };
    if (bounds_.total_ms > 0) {
        if (elapsed >= bounds_.total_ms) return TStop::Total;
        wait_at_most(bounds_.total_ms);
    }
    if (bounds_.connect_ms > 0 && !connected_) {
        if (elapsed >= bounds_.connect_ms) return TStop::Connect;
        wait_at_most(bounds_.connect_ms);
    }
    return TStop::None;
}

// What the sockets this transfer opened have received in all (nothing has been handed over
// before the first request: a proxy's answer to the tunnel request stays inside curl).
std::uint64_t TBoundedTransfer::ReceivedBeforeConnecting() const {
    std::uint64_t received = received_by_closed_;
    for (const curl_socket_t s : opened_) received += SocketBytesReceived(s).value_or(0);
    return received;
}

// Takes note of what has arrived since the last look.
void TBoundedTransfer::NoteArrivals(Clock::time_point now, std::chrono::milliseconds slice) {
    std::uint64_t fresh_total = 0;
    if (connected_) {
        fresh_total = delivered_ - delivered_baseline_;
        if (const auto received = SocketBytesReceived(socket_); received && *received >= socket_baseline_)
            fresh_total = std::max(fresh_total, *received - socket_baseline_);
    } else {
        fresh_total = ReceivedBeforeConnecting();
    }
    const std::uint64_t total = arrived_before_ + fresh_total;
    if (total <= arrived_) return;
    const std::uint64_t fresh = total - arrived_;
    arrived_ = total;
    last_activity_ = now;
    if (!watching_) {
        watching_ = true;
        watch_from_ = now;
    }
    if (!recent_.empty() && now - recent_.back().first < slice) recent_.back().second += fresh;
    else recent_.emplace_back(now, fresh);
    recent_sum_ += fresh;
}

// True when, over the whole last `period_ms` of the request, fewer than `limit` bytes a second
// arrived.
bool TBoundedTransfer::TooSlow(Clock::time_point now, int period_ms, int limit) {
    const std::chrono::milliseconds period(period_ms);
    if (now - watch_from_ < period) return false;
    while (!recent_.empty() && recent_.front().first <= now - period) {
        recent_sum_ -= recent_.front().second;
        recent_.pop_front();
    }
    return recent_sum_ * 1000 < static_cast<std::uint64_t>(limit) * static_cast<std::uint64_t>(period_ms);
}

// Every bound is checked here, by the wall clock, after each round of curl's work (and those of
// the clock alone from inside it as well, OnProgress). curl's
// connect time-out does not hold while it reads a proxy's answer to the tunnel request (an
// answer without end keeps it reading for ever), so it is only the bound of the connections a
// followed redirect makes later; curl's low-speed check is not used, since it averages over
// several seconds, so after a burst of bytes it lets a dead connection hang on for seconds past
// the bound.
TOutcome TBoundedTransfer::Perform(CURLM* multi, const TBounds& bounds) {
    // The window's thread waits for the transfer, but its windows keep answering.
    TOutcome outcome;
    if (!rtl::RunBlockingCall([&] { outcome = PerformHere(multi, bounds); })) outcome.stop = TStop::Abandoned;
    return outcome;
}

TOutcome TBoundedTransfer::PerformHere(CURLM* multi, const TBounds& bounds) {
    TOutcome outcome;
    bounds_ = bounds;
    started_ = Clock::now();
    stopped_in_curl_ = TStop::None;
    body_read_before_ = body_read_ = 0;
    connected_ = false;
    header_ended_ = false;
    watching_ = false;
    opened_.clear();
    received_by_closed_ = 0;
    socket_ = CURL_SOCKET_BAD;
    socket_baseline_ = 0;
    delivered_ = delivered_baseline_ = 0;
    arrived_before_ = arrived_ = 0;
    recent_.clear();
    recent_sum_ = 0;

    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(bounds.connect_ms, 0)));
    if (curl_multi_add_handle(multi, curl_) != CURLM_OK) {
        outcome.result = CURLE_FAILED_INIT;
        return outcome;
    }
    outcome.result = CURLE_RECV_ERROR;
    const int idle_ms = std::max(bounds.idle_ms, 0);
    const bool slow_bound = bounds.low_speed_ms > 0 && bounds.low_speed_limit > 0;
    const std::chrono::milliseconds slice(std::max(bounds.low_speed_ms / 60, 1));
    // An abandoned wait ends curl_multi_poll's at once.
    const rtl::TAbandonWaker waker([multi] { curl_multi_wakeup(multi); });
    for (;;) {
        if (rtl::BlockingCallsAbandoned()) {
            outcome.stop = TStop::Abandoned;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        const Clock::time_point now = Clock::now();
        NoteArrivals(now, slice);
        bool done = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl_) {
                outcome.result = msg->data.result;
                done = true;
            }
        }
        if (done && outcome.result == CURLE_ABORTED_BY_CALLBACK) outcome.stop = stopped_in_curl_;
        if (done || running == 0) break;
        int wait_ms = 1000;
        outcome.stop = Expired(now, &wait_ms);
        if (outcome.stop != TStop::None) break;
        if (idle_ms > 0 && watching_) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity_).count();
            if (idle >= idle_ms) {
                outcome.stop = TStop::Idle;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, idle_ms - idle));
        }
        if (slow_bound && watching_) {
            if (TooSlow(now, bounds.low_speed_ms, bounds.low_speed_limit)) {
                outcome.stop = TStop::LowSpeed;
                break;
            }
            wait_ms = std::min(wait_ms, static_cast<int>(slice.count()));
        }
        if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, curl_);
    outcome.header_complete = header_ended_;
    return outcome;
}

}  // namespace curlwait
