// For tests: recording_proxy.py started on a free port of 127.0.0.1, with routes from the hosts
// a download names (which need not resolve) to loopback servers, and the request lines it
// received. The target that uses it defines RECORDING_PROXY as the script's path.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef RECORDING_PROXY
#error "RECORDING_PROXY must name recording_proxy.py"
#endif

namespace test_proxy {

class RecordingProxy {
public:
    // `routes`: "HOST:PORT=LOOPBACK_PORT" each.
    explicit RecordingProxy(const std::vector<std::string>& routes = {}) {
        char tmpl[] = "/tmp/recording_proxy_XXXXXX";
        const int log_fd = mkstemp(tmpl);
        if (log_fd < 0) throw std::runtime_error("no log file for the proxy");
        close(log_fd);
        log_ = tmpl;
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<const char*> argv = {"python3", RECORDING_PROXY, log_.c_str()};
            for (const std::string& r : routes) argv.push_back(r.c_str());
            argv.push_back(nullptr);
            execvp("python3", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[128] = {};
        const bool started = f && std::fgets(line, sizeof line, f);
        if (f) std::fclose(f);
        if (!started) {
            Stop();
            throw std::runtime_error("the recording proxy did not start");
        }
        const std::string s(line);
        port_ = std::stoi(s.substr(s.rfind(':') + 1));
    }
    ~RecordingProxy() { Stop(); }
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The request lines received so far, in order.
    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!log_.empty()) unlink(log_.c_str());
        log_.clear();
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string log_;
};

// Sets the proxy variables for the life of the object, as a user's shell would have them, and
// puts back what was there before. An empty value unsets the variable.
class ProxyEnvironment {
public:
    ProxyEnvironment(std::vector<std::pair<std::string, std::string>> values) {
        for (const char* name : kNames) {
            const char* v = getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            if (!value.empty()) setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// True when the test runs in a network of its own (own_network.sh), where no name resolves and
// nothing but loopback is reached; tests whose host names must never reach a resolver skip
// otherwise.
inline bool InOwnNetwork() {
    const char* v = getenv("TEST_OWN_NETWORK");
    return v && std::string(v) == "1";
}

}  // namespace test_proxy
