#include "curlwait/BoundedTransfer.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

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
}

size_t TBoundedTransfer::OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->delivered_ += size * n;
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
    self->connected_at_ = self->last_activity_ = Clock::now();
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
    return CURL_PREREQFUNC_OK;
}

// Every socket that curl opens goes through here, so that the one a request runs on is known.
curl_socket_t TBoundedTransfer::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) self->sockets_.push_back(s);
    return s;
}

int TBoundedTransfer::OnCloseSocket(void* user, curl_socket_t s) {
    auto* self = static_cast<TBoundedTransfer*>(user);
    self->sockets_.erase(std::remove(self->sockets_.begin(), self->sockets_.end(), s), self->sockets_.end());
    if (self->socket_ == s) self->socket_ = CURL_SOCKET_BAD;
    return ::close(s);
}

// Takes note of what has arrived since the last look.
void TBoundedTransfer::NoteArrivals(Clock::time_point now, std::chrono::milliseconds slice) {
    std::uint64_t fresh_total = delivered_ - delivered_baseline_;
    if (const auto received = SocketBytesReceived(socket_); received && *received >= socket_baseline_)
        fresh_total = std::max(fresh_total, *received - socket_baseline_);
    const std::uint64_t total = arrived_before_ + fresh_total;
    if (total <= arrived_) return;
    const std::uint64_t fresh = total - arrived_;
    arrived_ = total;
    last_activity_ = now;
    if (!recent_.empty() && now - recent_.back().first < slice) recent_.back().second += fresh;
    else recent_.emplace_back(now, fresh);
    recent_sum_ += fresh;
}

// True when, over the whole last `period_ms` of the request, fewer than `limit` bytes a second
// arrived.
bool TBoundedTransfer::TooSlow(Clock::time_point now, int period_ms, int limit) {
    const std::chrono::milliseconds period(period_ms);
    if (now - connected_at_ < period) return false;
    while (!recent_.empty() && recent_.front().first <= now - period) {
        recent_sum_ -= recent_.front().second;
        recent_.pop_front();
    }
    return recent_sum_ * 1000 < static_cast<std::uint64_t>(limit) * static_cast<std::uint64_t>(period_ms);
}

// Connecting is bounded by curl's own connect time-out. The other bounds are checked here, after
// each round of curl's work: curl's low-speed check is not used for them, since it averages over
// several seconds, so after a burst of bytes it lets a dead connection hang on for seconds past
// the bound.
TOutcome TBoundedTransfer::Perform(CURLM* multi, const TBounds& bounds) {
    // The window's thread waits for the transfer, but its windows keep answering.
    TOutcome outcome;
    rtl::RunBlockingCall([&] { outcome = PerformHere(multi, bounds); });
    return outcome;
}

TOutcome TBoundedTransfer::PerformHere(CURLM* multi, const TBounds& bounds) {
    TOutcome outcome;
    connected_ = false;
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
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        const Clock::time_point now = Clock::now();
        if (connected_) NoteArrivals(now, slice);
        bool done = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl_) {
                outcome.result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        int wait_ms = 1000;
        if (idle_ms > 0 && connected_) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity_).count();
            if (idle >= idle_ms) {
                outcome.stop = TStop::Idle;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, idle_ms - idle));
        }
        if (slow_bound && connected_) {
            if (TooSlow(now, bounds.low_speed_ms, bounds.low_speed_limit)) {
                outcome.stop = TStop::LowSpeed;
                break;
            }
            wait_ms = std::min(wait_ms, static_cast<int>(slice.count()));
        }
        if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, curl_);
    return outcome;
}

}  // namespace curlwait
