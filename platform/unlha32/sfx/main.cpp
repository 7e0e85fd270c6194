// The self-extractor stub: a program with an LZH archive appended to it.
#include <unistd.h>

#include <clocale>
#include <string>

#include "ops.h"

int main() {
    std::setlocale(LC_ALL, "");
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
    return lzh::run_self_extractor(self);
}
