// What the self-extractor stub does when it runs: extract its archive into the current folder,
// then run the auto-run command of the "$" control entry.
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "charset.h"
#include "ops.h"

extern char** environ;

namespace lzh {
namespace {

// The file named by the control text: `$Command="name"` (a doubled quote stands for one), or
// the name unquoted up to the end of the line. Empty when there is none.
std::string command_of(const std::string& text) {
    const std::string key = "$Command=";
    std::size_t at = std::string::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string::npos) eol = text.size();
        if (text.compare(pos, key.size(), key) == 0) {
            at = pos + key.size();
            break;
        }
        pos = eol + 1;
    }
    if (at == std::string::npos) return {};
    std::string out;
    if (at < text.size() && text[at] == '"') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    out.push_back('"');
                    ++i;
                    continue;
                }
                break;
            }
            if (text[i] == '\r' || text[i] == '\n') break;
            out.push_back(text[i]);
        }
    } else {
        std::size_t eol = text.find_first_of("\r\n", at);
        out = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    }
    return out;
}

}  // namespace

int run_self_extractor(const std::string& self) {
    MappedFile m;
    std::string err;
    if (!m.open(self, err)) {
        std::fprintf(stderr, "Error: cannot read %s: %s\n", self.c_str(), err.c_str());
        return kErrOpen;
    }
    const std::uint64_t at = elf_end(m.data(), m.size());
    if (at == 0 || at + kSfxMarkerSize > m.size() || std::memcmp(m.data() + at, kSfxMagic, 8) != 0) {
        std::fprintf(stderr, "Error: no archive is attached to %s\n", self.c_str());
        return kErrNotArchive;
    }
    const std::uint8_t flags = m.data()[at + 8];
    Listing L = parse_archive(m.data(), m.size());
    Report r;
    ExtractOptions eo;
    eo.keep_dirs = true;
    eo.overwrite = true;
    eo.keep_mode = true;
    eo.quiet = (flags & 1) != 0;
    eo.skip_control = true;
    extract_members(m.data(), L, "", eo, r);
    std::fputs(r.text.c_str(), stdout);
    std::fflush(stdout);
    if (r.status != kOk || !(flags & 2)) return r.status;

    const Entry* control = nullptr;
    for (const Entry& e : L.entries)
        if (!e.is_dir() && e.safe_path() == "$") control = &e;
    if (!control) return kOk;
    if (control->original_size > 4096) {
        std::fprintf(stderr, "Error: the control entry \"$\" is too large\n");
        return kErrRun;
    }
    std::string text;
    auto put = [](void* ctx, const std::uint8_t* p, std::size_t n) {
        static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(p), n);
    };
    if (std::string bad = check_member(m.data(), *control, put, &text); !bad.empty()) {
        std::fprintf(stderr, "Error: control entry \"$\": %s\n", bad.c_str());
        return kErrData;
    }
    const std::string name = command_of(ansi_to_utf8(text));
    if (name.empty()) return kOk;
    // Only a file inside the extraction folder is run, directly (no shell).
    char cwd[PATH_MAX], real[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || name[0] == '/' || !realpath(name.c_str(), real)) {
        std::fprintf(stderr, "Error: auto-run file %s not found in the extraction folder\n", name.c_str());
        return kErrRun;
    }
    std::string root = cwd;
    if (root.back() != '/') root.push_back('/');
    struct stat st{};
    if (std::strncmp(real, root.c_str(), root.size()) != 0 || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Error: auto-run file %s is not a file inside the extraction folder\n", name.c_str());
        return kErrRun;
    }
    std::string path = real;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, real, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        std::fprintf(stderr, "Error: cannot run %s: %s\n", name.c_str(), std::strerror(rc));
        return kErrRun;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kErrRun;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace lzh
