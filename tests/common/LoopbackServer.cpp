#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace testkit::http {
namespace {

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back into port
// in host byte order. The socket is not listening yet, and the caller owns the descriptor.
int BindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into a false return instead of a SIGPIPE that would kill the test process.
bool SendAll(int fd, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackServer::LoopbackServer(bool backlog_only) {
    listen_fd_ = BindLoopback(port_);
    if (::listen(listen_fd_, backlog_only ? 0 : 16) != 0) throw std::runtime_error("listen");
    if (::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (!backlog_only) {
        // Started last, since Run uses the listening socket and both pipes at once.
        thread_ = std::thread([this] { Run(); });
        return;
    }
    // With no thread accepting, these non-blocking connects occupy the minimal accept queue, so a
    // later client's connect is left waiting. They stay open until the destructor.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(fd);
    }
}

LoopbackServer::~LoopbackServer() {
    const char x = 0;
    (void)!::write(wake_[1], &x, 1);
    // The wake byte is never read back, so the pipe stays readable and every later poll on it also
    // reports the stop. Joining comes before the closes because the thread still uses these
    // descriptors.
    if (thread_.joinable()) thread_.join();
    for (const int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(release_[0]);
    ::close(release_[1]);
}

// Ends a reply in the Hang state. The byte stays in the pipe, so later Hang replies end at once
// too.
void LoopbackServer::Release() {
    const char x = 0;
    (void)!::write(release_[1], &x, 1);
}

void LoopbackServer::Push(Reply r) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back(std::move(r));
}

void LoopbackServer::OnRequest(std::function<void(const std::string& head)> f) {
    std::lock_guard<std::mutex> lock(mu_);
    on_request_ = std::move(f);
}

std::vector<std::string> LoopbackServer::Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

int LoopbackServer::Connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

long long LoopbackServer::EndlessBytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return endless_bytes_;
}

std::optional<std::chrono::steady_clock::time_point> LoopbackServer::DripBrokenAt() {
    std::lock_guard<std::mutex> lock(mu_);
    return drip_broken_at_;
}

// Returns false on stop, even if fd is readable as well. A hangup on fd returns true, leaving the
// following recv or accept to report it. The release pipe is polled only when or_release is set.
bool LoopbackServer::WaitReadable(int fd, bool or_release) {
    pollfd p[3] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {release_[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, or_release ? 3 : 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN) || (or_release && (p[2].revents & POLLIN))) return false;
        return true;
    }
}

// True means the full time passed; a wake byte cuts the wait short and gives false.
bool LoopbackServer::Pause(int ms) {
    pollfd p{wake_[0], POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

void LoopbackServer::Run() {
    while (WaitReadable(listen_fd_)) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++connections_;
        }
        // Connections are served one at a time; the next client waits in the backlog until Serve
        // returns.
        Serve(fd);
        ::close(fd);
    }
}

void LoopbackServer::Serve(int fd) {
    std::string pending;
    for (;;) {
        // Read one request head.
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!WaitReadable(fd)) return;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;  // the client closed the connection
            pending.append(buf, static_cast<std::size_t>(n));
        }
        // Sent when the queue is empty, so an unexpected request gets a visible 500 rather than a
        // stall.
        Reply reply{"HTTP/1.1 500 No canned reply\r\nContent-Length: 0\r\n\r\n", Reply::After::Close};
        const std::string head = pending.substr(0, end + 4);
        std::function<void(const std::string&)> on_request;
        {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(head);
            // Copied out so the callback runs without mu_ and may itself call Push or Requests.
            // This request's reply is already chosen by then, so a Push from the callback serves a
            // later request.
            on_request = on_request_;
            if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
            }
        }
        if (on_request) on_request(head);
        // Bytes past the blank line stay in pending, so a second request that arrived in the same
        // read is handled without another recv.
        pending.erase(0, end + 4);
        if (reply.drip_ms > 0) {
            const std::string_view all(reply.bytes);
            const std::size_t from = std::min(reply.drip_from, all.size());
            if (!SendAll(fd, all.substr(0, from))) return;
            // With 13 bytes, drip_from 10 and drip_ms 50, ten bytes go out at once and the last
            // three follow singly, 50 ms apart. A drip_from beyond the end sends everything at
            // once.
            for (std::size_t i = from; i < all.size(); ++i) {
                if (!Pause(reply.drip_ms)) return;
                if (!SendAll(fd, all.substr(i, 1))) {
                    std::lock_guard<std::mutex> lock(mu_);
                    if (!drip_broken_at_) drip_broken_at_ = std::chrono::steady_clock::now();
                    return;
                }
            }
        } else if (!SendAll(fd, reply.bytes)) {
            return;
        }
        switch (reply.after) {
            case Reply::After::Keep: break;
            case Reply::After::Close: ::shutdown(fd, SHUT_RDWR); return;
            case Reply::After::Endless: {
                const std::string filler(64 * 1024, 'x');
                for (;;) {
                    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
                    const int n = ::poll(p, 2, -1);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 || (p[1].revents & POLLIN) || (p[0].revents & (POLLERR | POLLHUP))) return;
                    // POLLOUT promises some room, not 64 KiB of it. MSG_DONTWAIT keeps a partly
                    // full buffer from blocking here, where the wake pipe would go unnoticed.
                    const ssize_t sent = ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    if (sent <= 0) return;  // the client closed the connection
                    std::lock_guard<std::mutex> lock(mu_);
                    // Counts what the kernel accepted, which can exceed what the client has read.
                    endless_bytes_ += sent;
                }
            }
            case Reply::After::Hang: {
                // Silent until the client gives up or the server stops; what the client sends
                // meanwhile is read and dropped.
                char buf[4096];
                while (WaitReadable(fd, true) && ::recv(fd, buf, sizeof buf, 0) > 0) {}
                return;
            }
        }
    }
}

// The port was just free and nothing listens on it after the close, so a connect is refused unless
// another socket takes it meanwhile.
int ClosedPort() {
    int port = 0;
    const int fd = BindLoopback(port);
    ::close(fd);
    return port;
}

}  // namespace testkit::http
