// For tests: recording_proxy.py started on a free port of 127.0.0.1, with routes from the hosts
// a download names (which need not resolve) to loopback servers, and the request lines it
// received. The target that uses it defines RECORDING_PROXY as the script's path.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PythonServer.h"

#ifndef RECORDING_PROXY
#error "RECORDING_PROXY must name recording_proxy.py"
#endif

namespace testkit::proxy {

class RecordingProxy {
public:
    // `routes`: "HOST:PORT=LOOPBACK_PORT" each.
    explicit RecordingProxy(const std::vector<std::string>& routes = {})
        : server_("the recording proxy", RECORDING_PROXY, Arguments(log_.path, routes)) {}

    int Port() const { return server_.Port(); }
    std::string Url() const { return "http://" + server_.HostPort(); }

    // The request lines received so far, in order.
    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        std::ifstream in(log_.path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    // The file the proxy writes its request lines into, removed after the proxy has stopped.
    struct Log {
        std::string path;
        Log() {
            char tmpl[] = "/tmp/recording_proxy_XXXXXX";
            const int fd = mkstemp(tmpl);
            if (fd < 0) throw std::runtime_error("no log file for the proxy");
            close(fd);
            path = tmpl;
        }
        ~Log() { unlink(path.c_str()); }
        Log(const Log&) = delete;
        Log& operator=(const Log&) = delete;
    };
    static std::vector<std::string> Arguments(const std::string& log, const std::vector<std::string>& routes) {
        std::vector<std::string> arguments = {log};
        arguments.insert(arguments.end(), routes.begin(), routes.end());
        return arguments;
    }

    Log log_;
    testkit::PythonServer server_;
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

}  // namespace testkit::proxy
