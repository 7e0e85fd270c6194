// An open file descriptor that is closed with its holder, on every path.
#pragma once

#include <unistd.h>

#include <utility>

namespace rtl {

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(FFd, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }

private:
    int FFd;
};

}  // namespace rtl
