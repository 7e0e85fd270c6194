// Files for the tests: a fresh folder of a test's own, and whole files read and written.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names of the entries of a folder, sorted; a folder that cannot be read throws.
inline std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the file anew with exactly these bytes, making the folders above it first.
inline void WriteFile(const fs::path& p, std::string_view bytes) {
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under /tmp for one test, removed with everything in it when the test ends, also
// what the test left without write or search permission.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& prefix = "test") {
        std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder under /tmp");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string str() const { return path.string(); }
};

// At most `count` open files for the process while it lives (the soft limit lowered, never
// raised), as a user's session usually allows; the earlier limit back at the end.
struct OpenFileLimit {
    rlimit earlier{};
    explicit OpenFileLimit(rlim_t count) {
        getrlimit(RLIMIT_NOFILE, &earlier);
        rlimit lowered = earlier;
        if (lowered.rlim_cur > count) lowered.rlim_cur = count;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &earlier); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
};

}  // namespace testkit
