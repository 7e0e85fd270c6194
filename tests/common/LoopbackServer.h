// A small HTTP server for tests: listens on 127.0.0.1 (a port the system picks), records the
// exact bytes of every request head it receives, and answers each request with the next canned
// reply of its queue.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testkit::http {

struct Reply {
    enum class After {
        Keep,     // keep the connection and wait for the next request on it
        Close,    // close the connection once the bytes are sent
        Hang,     // send the bytes, then stay silent until the client closes, Release() is called or
                  // the server stops; the connection is then closed
        Endless,  // send the bytes, then 'x' as fast as the client takes it, until the client
                  // closes or the server stops (an answer without end)
    };
    std::string bytes;
    After after = After::Keep;
    // Above zero: the bytes from `drip_from` on are sent one at a time, this many milliseconds
    // apart (a server that trickles its answer).
    int drip_ms = 0;
    std::size_t drip_from = 0;
};

class LoopbackServer {
public:
    // `backlog_only`: listen without ever accepting, with the queue filled up by connections of
    // the server's own, so that a further connection's handshake goes unanswered.
    explicit LoopbackServer(bool backlog_only = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    void Push(Reply r);
    void Push(std::string bytes, Reply::After after = Reply::After::Keep) { Push(Reply{std::move(bytes), after}); }

    // Ends every Hang, now and later: the connection is closed.
    void Release();

    // Runs `f` on the server's thread with each request head, after it has been recorded and
    // before its reply goes out: while the client waits for the answer.
    void OnRequest(std::function<void(const std::string& head)> f);

    std::vector<std::string> Requests();  // request heads, each up to and including its blank line
    int Connections();                    // connections accepted so far
    long long EndlessBytes();             // the 'x' bytes of every Endless reply sent so far
    // When a dripping reply could not go on because the client had gone; nullopt while none has.
    std::optional<std::chrono::steady_clock::time_point> DripBrokenAt();

private:
    void Run();
    void Serve(int fd);
    bool WaitReadable(int fd, bool or_release = false);  // false when the server is stopping (or released)
    bool Pause(int ms);                                  // false when the server is stopping

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    int port_ = 0;
    std::vector<int> fillers_;  // the connections that fill the queue of a backlog-only server
    std::mutex mu_;
    std::deque<Reply> replies_;
    std::vector<std::string> requests_;
    std::function<void(const std::string&)> on_request_;
    int connections_ = 0;
    long long endless_bytes_ = 0;
    std::optional<std::chrono::steady_clock::time_point> drip_broken_at_;
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens (a connection there is refused).
int ClosedPort();

}  // namespace testkit::http
