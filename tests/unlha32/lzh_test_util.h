// Small helpers shared by the archive tests: temporary folders, files, CRC-32, running tools.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "unlha32/unlha32.h"

namespace lzhtest {

namespace fs = std::filesystem;

inline std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    static std::uint32_t table[256] = {};
    if (table[1] == 0)
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

struct TempDir : testkit::TempDir {
    TempDir() : testkit::TempDir("lzhtest") {}
};

inline std::string read_file(const fs::path& p) { return testkit::ReadFile(p); }
inline void write_file(const fs::path& p, const std::string& data) { testkit::WriteFile(p, data); }

// Text-like data that compresses, never all zeros: words drawn by a fixed generator.
inline std::string sample_text(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"postal", "code", "Tokyo", "Osaka",   "district",   "1234567", "\n",  "ward",
                                  ",",      "town", "block", "village", "\"quoted\"", "KEN_ALL", "new", "abolished"};
    std::string s;
    std::uint32_t x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += words[x % 16];
        s += (x >> 8) % 7 ? ' ' : ';';
    }
    s.resize(size);
    return s;
}

// Bytes that do not compress.
inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed | 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// One call of the library's Unlha: its result, and the report read up to its NUL from a zeroed
// buffer of `size` bytes.
struct Call {
    int status = -1;
    std::string text;
};

inline Call call_unlha(UnlhaProc unlha, void* owner, const std::string& command, std::size_t size) {
    Call c;
    std::vector<char> buf(size, '\0');
    c.status = unlha(owner, command.c_str(), buf.data(), static_cast<std::uint32_t>(buf.size()));
    c.text.assign(buf.data(), strnlen(buf.data(), buf.size()));
    return c;
}

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line built by the test itself (fixed tool names, quoted temp paths).
inline RunResult run(const std::string& cmd) {
    RunResult r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

inline bool have_tool(const std::string& name) { return run("command -v " + name + " >/dev/null").status == 0; }

// Every regular file below `root`, relative path -> content.
inline std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back({fs::relative(e.path(), root).string(), read_file(e.path())});
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lzhtest
