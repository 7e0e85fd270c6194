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
#include "commands.h"

// Two halves of one file format meet here: cmd_sfx writes a program made of the stub's ELF image,
// a marker and the archive's bytes, and run_self_extractor reads that layout back from its own
// file at run time. Both find the marker through elf_end, so it has to follow the ELF image
// directly. Its magic takes 8 bytes and the byte after them holds the flags: bit 0 for quiet, bit
// 1 for auto-run. The extractor unpacks first, and only when that succeeded and bit 1 is set does
// it read the "$" entry, pick a file name out of it and start that file.
extern char** environ;

namespace lzh {
namespace {

// The file named by the control text: `$Command="name"` (a doubled quote stands for one), or
// the name unquoted up to the end of the line. Empty when there is none.
std::string command_of(const std::string& text) {
    const std::string key = "$Command=";
    std::size_t at = std::string::npos;
    // The key counts only at the start of a line. A CR LF pair yields an empty line between the
    // two characters, which matches nothing, and the first line that matches ends the search.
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
                // A doubled quote is kept as one and the loop steps over its twin: "a""b" gives
                // a"b. A single quote ends the name, as does a line break where the closing quote
                // is absent.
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

// Returns the extraction's status or an error code of its own, or, once an auto-run file was
// started, that file's exit status.
int run_self_extractor(const std::string& self) {
    FileImage m;
    std::string err;
    if (!m.open(self, err)) {
        std::fprintf(stderr, "Error: cannot read %s: %s\n", self.c_str(), err.c_str());
        return kErrOpen;
    }
    const std::uint64_t at = elf_end(m.data(), m.size());
    // The size is tested before the compare, so that the magic and the flags byte are read only
    // when a whole marker fits in the file.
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
    MemoryBytes bytes(m.data(), m.size());
    extract_members(bytes, L, "", eo, r);
    std::fputs(r.text.c_str(), stdout);
    // Flushed before any program is started, so that the report comes out ahead of that program's
    // output.
    std::fflush(stdout);
    if (r.status != kOk || !(flags & 2)) return r.status;

    const Entry* control = nullptr;
    // The loop doesn't stop at a match, so with several "$" files the last one counts.
    for (const Entry& e : L.entries)
        if (!e.is_dir() && e.safe_path() == "$") control = &e;
    if (!control) return kOk;
    if (control->original_size > 4096) {
        std::fprintf(stderr, "Error: the control entry \"$\" is too large\n");
        return kErrRun;
    }
    std::string text;
    // Appends rather than assigns, so the text comes out whole even when it is delivered in
    // several pieces.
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
    // realpath resolves links and ".." first, so the folder test below compares the place the name
    // really leads to.
    if (!getcwd(cwd, sizeof cwd) || name[0] == '/' || !realpath(name.c_str(), real)) {
        std::fprintf(stderr, "Error: auto-run file %s not found in the extraction folder\n", name.c_str());
        return kErrRun;
    }
    std::string root = cwd;
    // The closing slash keeps a sibling with the same beginning out: for /tmp/out, the file
    // /tmp/out2/run would otherwise match. A root of "/" already has it.
    if (root.back() != '/') root.push_back('/');
    struct stat st {};
    if (std::strncmp(real, root.c_str(), root.size()) != 0 || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Error: auto-run file %s is not a file inside the extraction folder\n", name.c_str());
        return kErrRun;
    }
    std::string path = real;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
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
    // A program ended by a signal gives 128 plus its number, as shells report it: signal 9 becomes
    // 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The s command: the stub with the archive appended.
int cmd_sfx(const Options& o, Report& r) {
    if (o.args.size() != 1) {
        r.fail(kErrCommand, "Error: s takes one archive");
        return r.status;
    }
    const std::string archive = o.args[0];
    FileImage m;
    Listing L;
    if (!open_archive(archive, m, L, r)) return r.status;
    if (!L.ok) {
        r.fail(kErrDamaged, "Error: " + archive + ": " + L.error);
        return r.status;
    }
    std::string name = name_part(o.sfx_name);
    if (name.empty()) {
        std::string n = name_part(archive);
        std::size_t dot = n.rfind('.');
        // Only the last extension is replaced: a.b.lzh becomes a.b.EXE.
        name = (dot == std::string::npos ? n : n.substr(0, dot)) + ".EXE";
    }
    const std::string out = folder_part(archive) + name;
    const std::string stub_path = own_folder() + "lzhsfx";
    FileImage stub;
    std::string err;
    if (!stub.open(stub_path, err)) {
        r.fail(kErrStub, "Error: self-extractor stub " + stub_path + " not found: " + err);
        return r.status;
    }
    // Just the ELF image is copied from the stub, so the marker lands at the offset where
    // run_self_extractor will look for it.
    const std::uint64_t stub_len = elf_end(stub.data(), stub.size());
    if (stub_len == 0) {
        r.fail(kErrStub, "Error: " + stub_path + " is not a usable self-extractor stub");
        return r.status;
    }
    struct stat same {
    }, arc{};
    // Comparing device and inode also catches an output name that is a link to the archive. When
    // no such output exists yet, stat fails and the test is passed over.
    if (stat(out.c_str(), &same) == 0 && stat(archive.c_str(), &arc) == 0 && same.st_ino == arc.st_ino &&
        same.st_dev == arc.st_dev) {
        r.fail(kErrCommand, "Error: the program would replace the archive " + archive);
        return r.status;
    }
    std::uint8_t marker[kSfxMarkerSize] = {};
    std::memcpy(marker, kSfxMagic, 8);
    // Quiet and auto-run together give 3.
    marker[8] = static_cast<std::uint8_t>((o.sfx_quiet ? 1 : 0) | (o.sfx_autorun ? 2 : 0));
    // An executable program: all permission bits less the umask, applied by the kernel.
    std::string tmp;
    // The temporary file is made in the output's own folder, so that the rename below stays within
    // one directory and replaces the output in a single step.
    int fd = create_temp(folder_part(archive), name, 0777, tmp);
    if (fd < 0) {
        r.fail(kErrWrite, "Error: cannot create " + out + ": " + std::strerror(errno));
        return r.status;
    }
    // Only the archive's own span is taken: offsets 100 to 1100 give 1000 bytes, and whatever lies
    // before or after it in the file is left out.
    const std::uint64_t arc_len = L.end_offset - L.archive_offset;
    bool ok = write_all(fd, stub.data(), static_cast<std::size_t>(stub_len)) && write_all(fd, marker, sizeof marker) &&
              write_all(fd, m.data() + L.archive_offset, static_cast<std::size_t>(arc_len));
    // An archive that stopped at the end of the file without its end marker gets one.
    if (ok && !L.end_marker) {
        const std::uint8_t z = 0;
        ok = write_all(fd, &z, 1);
    }
    // The data is forced to disk before the rename, so that the final name isn't given to contents
    // that are not yet stored.
    ok = ok && fsync(fd) == 0;
    ::close(fd);
    if (!ok || rename(tmp.c_str(), out.c_str()) != 0) {
        r.fail(kErrWrite, "Error: cannot write " + out + ": " + std::strerror(errno));
        unlink(tmp.c_str());
        return r.status;
    }
    r.line("Self-extracting program " + out + " made (" + std::to_string(L.entries.size()) + " members, " +
           std::to_string(stub_len + sizeof marker + arc_len) + " bytes)");
    return r.status;
}

}  // namespace lzh
