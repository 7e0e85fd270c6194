// For tests: a Python script that serves on a free port of 127.0.0.1 and says which as its first
// line, exactly "listening on 127.0.0.1:PORT", started with python3 and stopped again (SIGTERM,
// then waited for) when the object goes. The recording proxy, the TLS relay and the sample
// server are such scripts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace testkit {

class PythonServer {
public:
    // Runs `python3 script arguments...` and waits for its first line; throws, naming `what`,
    // when the script cannot be started, ends before it says where it listens, or has not said
    // it within kFirstLineSeconds (a generous bound, for a loaded machine).
    PythonServer(const std::string& what, const std::string& script, const std::vector<std::string>& arguments = {}) {
        // Everything the child needs is made before the fork: the test process has threads,
        // and the child may only exec.
        std::vector<const char*> argv = {"python3", script.c_str()};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for " + what);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            execvp("python3", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        const std::string line = FirstLine(out[0]);
        close(out[0]);
        const std::string prefix = "listening on 127.0.0.1:";
        if (pid_ > 0 && line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
        if (port_ <= 0) {
            Stop();
            throw std::runtime_error(what + " did not start");
        }
    }
    ~PythonServer() { Stop(); }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    int Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    static constexpr int kFirstLineSeconds = 60;

    // The first line `fd` gives (at most 512 bytes), or what came of it by the time bound.
    static std::string FirstLine(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFirstLineSeconds);
        while (line.size() < 512) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char ch;
            if (read(fd, &ch, 1) != 1 || ch == '\n') break;
            line += ch;
        }
        return line;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testkit
