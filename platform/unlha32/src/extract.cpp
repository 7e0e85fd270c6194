// Decoding members and writing them safely below a destination folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>
#include <cstdio>

#include "charset.h"
#include "codec.h"
#include "ops.h"

namespace lzh {

namespace {

// Checks length and CRC over the member's data as stored, and passes it on. A file from a
// Macintosh archiver (OS id 'm') may begin with a 128-byte MacBinary header in front of its data
// fork: when the first 128 bytes are such a header and its fork lengths agree with the member's
// length, only the data fork is passed on.
struct CrcSink final : Sink {
    void (*out)(void*, const std::uint8_t*, std::size_t) = nullptr;
    void* ctx = nullptr;
    std::uint16_t crc = 0;
    std::uint64_t length = 0;
    std::uint64_t declared = 0;
    bool probing = false;  // still collecting the first 128 bytes
    std::uint8_t head[128] = {};
    std::size_t head_n = 0;
    bool strip = false;
    std::uint64_t keep_end = 0;  // with strip: pass on bytes [128, keep_end)

    void write(const std::uint8_t* p, std::size_t n) override {
        crc = crc16(crc, p, n);
        length += n;
        if (!out) return;
        if (probing) {
            std::size_t take = std::min<std::size_t>(n, sizeof head - head_n);
            std::memcpy(head + head_n, p, take);
            head_n += take;
            p += take;
            n -= take;
            if (head_n < sizeof head) return;
            probing = false;
            decide();
            if (!strip) out(ctx, head, head_n);
        }
        if (!strip) {
            if (n) out(ctx, p, n);
            return;
        }
        // p[0..n) holds the bytes at [length - n, length) of the member.
        const std::uint64_t first = length - n;
        const std::uint64_t from = std::max<std::uint64_t>(first, 128), to = std::min<std::uint64_t>(length, keep_end);
        if (from < to) out(ctx, p + (from - first), static_cast<std::size_t>(to - from));
    }
    void decide() {
        auto be32 = [&](int i) {
            return (std::uint32_t(head[i]) << 24) | (std::uint32_t(head[i + 1]) << 16) |
                   (std::uint32_t(head[i + 2]) << 8) | head[i + 3];
        };
        const std::uint64_t dlen = be32(83), rlen = be32(87);
        auto pad = [](std::uint64_t v) { return (v + 127) / 128 * 128; };
        strip = head[0] == 0 && head[1] >= 1 && head[1] <= 63 && head[74] == 0 && head[82] == 0 &&
                128 + dlen + rlen <= declared && declared <= 128 + pad(dlen) + pad(rlen);
        keep_end = 128 + dlen;
    }
    // The member ended before 128 bytes were collected: pass them on unchanged.
    void finish() {
        if (probing && out && head_n) out(ctx, head, head_n);
        probing = false;
    }
};

bool is_stored(const char* m) { return std::memcmp(m, "-lh0-", 5) == 0 || std::memcmp(m, "-lz4-", 5) == 0; }

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

}  // namespace

namespace {

// A member's packed bytes read from the archive in pieces, as the decoder asks for them.
struct ArchiveInput final : Input {
    ArchiveBytes& bytes;
    std::uint64_t at, left;
    ArchiveInput(ArchiveBytes& b, std::uint64_t offset, std::uint64_t size) : bytes(b), at(offset), left(size) {}
    std::size_t read(std::uint8_t* out, std::size_t max) override {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, left));
        bytes.read(at, out, n);
        at += n;
        left -= n;
        return n;
    }
};

std::string check_data(ArchiveBytes& bytes, const Entry& e, void (*write)(void*, const std::uint8_t*, std::size_t),
                       void* ctx, int* code) {
    CrcSink sink;
    sink.out = write;
    sink.ctx = ctx;
    sink.declared = e.original_size;
    sink.probing = e.os_id == 'm' && e.original_size >= 128;
    if (code) *code = kErrData;
    if (e.cut_short) {
        if (code) *code = kErrDamaged;
        return "archive cut short in the data (" + std::to_string(e.packed_size) + " bytes left)";
    }
    // Held in memory: decoded in place. Else read in pieces.
    const std::uint8_t* in = bytes.memory() ? bytes.memory() + e.data_offset : nullptr;
    ArchiveInput input(bytes, e.data_offset, e.packed_size);
    const std::uint64_t in_size = e.packed_size;
    try {
        if (is_stored(e.method)) {
            const std::uint64_t n = in_size < e.original_size ? in_size : e.original_size;
            constexpr std::size_t kPiece = std::size_t{1} << 16;
            std::vector<std::uint8_t> piece(in ? 0 : std::min<std::uint64_t>(n, kPiece));
            for (std::uint64_t done = 0; done < n;) {
                const std::size_t len =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n - done, in ? 1 << 20 : kPiece));
                if (in) {
                    sink.write(in + done, len);
                } else {
                    bytes.read(e.data_offset + done, piece.data(), len);
                    sink.write(piece.data(), len);
                }
                done += len;
            }
            if (e.packed_size != e.original_size)
                return "stored data of " + std::to_string(e.packed_size) + " bytes for " +
                       std::to_string(e.original_size) + " bytes";
        } else {
            // LHARK writes its own algorithm under the name -lh7- (level 1, OS id ' ').
            char method[6];
            std::memcpy(method, e.method, 6);
            if (std::memcmp(method, "-lh7-", 5) == 0 && e.level == 1 && e.os_id == ' ') std::memcpy(method, "-lk7-", 5);
            if (!can_decode(method)) {
                if (code) *code = kErrMethod;
                return std::string("method ") + method + " not supported";
            }
            try {
                if (in) decode(method, in, static_cast<std::size_t>(in_size), e.original_size, sink);
                else decode(method, input, in_size, e.original_size, sink);
            } catch (const CodecError& x) {
                return std::string("data damaged (") + x.what() + ")";
            } catch (const std::bad_alloc&) {
                if (code) *code = kErrInternal;
                return "out of memory";
            }
        }
    } catch (const OutputFailed& x) {
        if (code) *code = kErrWrite;
        return std::string("cannot write: ") + std::strerror(x.error_number);
    }
    sink.finish();
    if (sink.length != e.original_size)
        return "length wrong (" + std::to_string(sink.length) + " bytes for " + std::to_string(e.original_size) + ")";
    if (e.has_crc && sink.crc != e.crc) return "CRC wrong (" + hex4(sink.crc) + " for " + hex4(e.crc) + ")";
    if (code) *code = kOk;
    return {};
}

}  // namespace

std::string check_member(ArchiveBytes& bytes, const Entry& e, void (*write)(void*, const std::uint8_t*, std::size_t),
                         void* ctx, int* code) {
    std::string bad;
    try {
        bad = check_data(bytes, e, write, ctx, code);
    } catch (const ReadFailed& x) {
        if (code) *code = kErrOpen;
        return x.what();
    }
    // Whatever the data gave, a file that changed meanwhile is what went wrong.
    if (std::string err; !bytes.unchanged(err)) {
        if (code) *code = kErrOpen;
        return err;
    }
    return bad;
}

std::string check_member(const std::uint8_t* data, const Entry& e,
                         void (*write)(void*, const std::uint8_t*, std::size_t), void* ctx, int* code) {
    // Only the member's bytes are looked at.
    MemoryBytes bytes(data, static_cast<std::size_t>(e.data_offset + e.packed_size));
    return check_member(bytes, e, write, ctx, code);
}

namespace {

// Opens (creating when asked) each folder of `rel` below `root` without following links.
// Returns a descriptor of the last folder or -1.
int open_dirs(int root, const std::vector<std::string>& parts, std::size_t count, bool create, std::string& error) {
    int fd = dup(root);
    for (std::size_t i = 0; i < count && fd >= 0; ++i) {
        const std::string& p = parts[i];
        if (create && mkdirat(fd, p.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot create folder " + p + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        int next = openat(fd, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            error = errno == ELOOP || errno == ENOTDIR ? "folder " + p + " is a link or not a folder"
                                                       : "cannot open folder " + p + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Writes decoded data to a file, telling the report how far it got; the first failed write
// stops the decoding.
struct FdWriter {
    int fd;
    Report& report;
    const std::string& name;
    std::uint64_t total, written = 0;
    static void put(void* self, const std::uint8_t* p, std::size_t n) {
        auto* w = static_cast<FdWriter*>(self);
        w->written += n;
        w->report.progress(w->name, w->written, w->total);
        while (n > 0) {
            ssize_t r = ::write(w->fd, p, n);
            if (r < 0) {
                if (errno == EINTR) continue;
                throw OutputFailed(errno);
            }
            p += r;
            n -= static_cast<std::size_t>(r);
        }
    }
};

// The permission bits the process umask leaves, read without changing the umask (which other
// threads rely on). Where /proc is not there, group and others get nothing.
mode_t umask_now() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 077;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
        return static_cast<mode_t>(mask & 0777);
    }
    return 077;
}

// Whether `path` (no trailing '/') is a folder that some member of the sorted list lies in.
bool is_folder_of(const std::vector<std::string>& sorted, const std::string& path) {
    const std::string prefix = path + "/";
    auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
    return it != sorted.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// A path the file system can hold: not longer than kMaxPath, no part longer than kMaxName.
bool fits_file_system(const std::vector<std::string>& parts, const std::string& path) {
    if (path.size() > kMaxPath) return false;
    for (const auto& p : parts)
        if (p.size() > kMaxName) return false;
    return true;
}

void set_times(int fd, std::int64_t mtime) {
    if (mtime <= 0) return;
    struct timespec ts[2];
    ts[0].tv_sec = mtime;
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    futimens(fd, ts);
}

}  // namespace

void extract_members(ArchiveBytes& bytes, const Listing& listing, const std::string& dest, const ExtractOptions& opt,
                     Report& report) {
    int root = ::open(dest.empty() ? "." : dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        report.fail(kErrWrite, "Error: cannot open destination folder " + dest + ": " + std::strerror(errno));
        return;
    }
    // Each member taken ends as extracted, skipped or failed; `kept` are the skipped ones that
    // an existing file not older than the member stopped.
    std::size_t extracted = 0, skipped = 0, failed = 0, kept = 0, total = 0;
    bool cut_reported = false;  // the member the archive ends in was reported as cut short
    auto skip = [&](const std::string& line) {
        report.fail(kErrUnsafe, line);
        ++skipped;
    };
    auto fault = [&](int code, const std::string& line) {
        report.fail(code, line);
        ++failed;
    };
    struct DirTime {
        std::vector<std::string> parts;
        std::int64_t mtime;
        std::uint32_t mode;
        bool has_mode;
    };
    std::vector<DirTime> dir_times;
    // Folders that members are stored in. A file member of the same name as one of them (an
    // OS/2 archiver keeps a folder's extended attributes that way) would stop those members
    // from being written, so it is left out.
    // Kept as the sorted list of whole member paths (a folder is any prefix ending before a '/'),
    // so that memory grows with the names' length, not with its square.
    std::vector<std::string> paths;
    if (opt.keep_dirs) {
        paths.reserve(listing.entries.size());
        for (const Entry& e : listing.entries) paths.push_back(e.safe_path());
        std::sort(paths.begin(), paths.end());
    }
    Selection selection(opt.patterns);
    const mode_t umask_bits = umask_now();
    for (const Entry& e : listing.entries) {
        const std::string shown = e.display_path();
        std::string path = e.safe_path();
        if (!selection.take(e)) continue;
        if (opt.skip_control && path == "$") continue;
        // Without the stored folders, a folder member is not among the members to extract.
        if (!opt.keep_dirs && e.is_dir()) continue;
        ++total;
        if (!e.damage.empty()) {
            fault(kErrDamaged, "Error     " + shown + ": " + e.damage + " (skipped)");
            continue;
        }
        if (path.empty()) {
            skip("Skipped   " + shown + " (no usable name)");
            continue;
        }
        if (!e.is_dir() && !e.is_symlink() && opt.keep_dirs && is_folder_of(paths, path)) {
            skip("Skipped   " + shown + " (a file of the same name as a folder in the archive)");
            continue;
        }
        if (e.is_symlink()) {
            skip("Skipped   " + shown + " (symbolic link to " + e.link_target + " not created)");
            continue;
        }
        std::string dir_part = e.dir, stripped = path;
        bool renamed = false;
        {
            std::string d = shown;
            // A name that had to change (absolute, "..", empty parts) is reported.
            std::string norm;
            for (const auto& p : split(d)) norm += (norm.empty() ? "" : "/") + p;
            if (e.is_dir()) norm += "/";
            renamed = norm != path || (!d.empty() && d[0] == '/');
        }
        std::vector<std::string> parts = split(path);
        if (!opt.keep_dirs) parts = {parts.back()};
        if (!fits_file_system(parts, opt.keep_dirs ? path : parts.back())) {
            const std::size_t cut = whole_characters(shown, 200, "UTF-8");
            skip("Skipped   " + shown.substr(0, cut) + (cut < shown.size() ? "..." : "") +
                 " (name too long for the file system)");
            continue;
        }
        if (renamed) report.fail(kErrUnsafe, "Renamed   " + shown + " to " + path + " (unsafe name)");
        std::string err;
        if (e.is_dir()) {
            int fd = open_dirs(root, parts, parts.size(), true, err);
            if (fd < 0) {
                fault(kErrWrite, "Error     " + path + ": " + err);
                continue;
            }
            ::close(fd);
            dir_times.push_back({parts, e.mtime, e.mode, e.has_mode && opt.keep_mode});
            ++extracted;
            if (!opt.quiet) report.line("Extracted " + path);
            continue;
        }
        int dirfd = open_dirs(root, parts, parts.size() - 1, true, err);
        if (dirfd < 0) {
            fault(kErrWrite, "Error     " + path + ": " + err);
            continue;
        }
        const std::string& leaf = parts.back();
        struct stat old {};
        const bool exists = fstatat(dirfd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISDIR(old.st_mode)) {
            fault(kErrWrite, "Error     " + path + ": a folder of that name exists");
            ::close(dirfd);
            continue;
        }
        if (exists && !opt.overwrite && e.mtime > 0 && old.st_mtime >= e.mtime) {
            if (!opt.quiet) report.line("Skipped   " + path + " (the existing file is not older)");
            ++skipped;
            ++kept;
            ::close(dirfd);
            continue;
        }
        // Write beside the target under a temporary name; rename only when CRC and length match.
        // The kernel applies the umask to the mode given at creation: the stored permission bits
        // with -a1 (never set-id bits), else read and write for all. The file is written through
        // the descriptor whatever the mode.
        const bool stored_mode = opt.keep_mode && e.has_mode;
        const mode_t create_mode = stored_mode ? static_cast<mode_t>(e.mode & (0777 | 01000)) : 0666;
        std::string tmp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            tmp = ".lzh" + std::to_string(getpid()) + "_" + std::to_string(attempt) + ".tmp";
            fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            fault(kErrWrite, "Error     " + path + ": cannot create a file: " + std::strerror(errno));
            ::close(dirfd);
            continue;
        }
        FdWriter w{fd, report, path, e.original_size};
        int code = kOk;
        std::string bad = check_member(bytes, e, &FdWriter::put, &w, &code);
        if (bad.empty()) set_times(fd, e.mtime);
        if (::close(fd) != 0 && bad.empty()) {
            bad = std::string("cannot write: ") + std::strerror(errno);
            code = kErrWrite;
        }
        if (bad.empty() && renameat(dirfd, tmp.c_str(), dirfd, leaf.c_str()) != 0) {
            bad = std::string("cannot rename into place: ") + std::strerror(errno);
            code = kErrWrite;
        }
        if (!bad.empty()) {
            unlinkat(dirfd, tmp.c_str(), 0);
            fault(code, "Error     " + path + ": " + bad + (exists ? "; the existing file was kept" : ""));
            cut_reported = cut_reported || e.cut_short;
            if (code == kErrOpen) {  // the archive changed: nothing more of it can be trusted
                ::close(dirfd);
                break;
            }
        } else {
            ++extracted;
            if (!opt.quiet) report.line("Extracted " + path);
        }
        ::close(dirfd);
    }
    // Folder times last, deepest first, since creating files inside changes them.
    for (auto it = dir_times.rbegin(); it != dir_times.rend(); ++it) {
        std::string err;
        int fd = open_dirs(root, it->parts, it->parts.size(), false, err);
        if (fd < 0) continue;
        if (it->has_mode) fchmod(fd, ((it->mode & 0777) | 0700) & ~umask_bits);
        set_times(fd, it->mtime);
        ::close(fd);
    }
    ::close(root);
    // A cut in the data of the last member is one fault: its Error line, when it was taken,
    // already says so.
    if (!listing.ok && !cut_reported)
        report.fail(listing.found ? kErrDamaged : kErrNotArchive, "Error: " + listing.error);
    std::string summary = std::to_string(extracted) + " of " + std::to_string(total) + " members extracted to " +
                          (dest.empty() ? std::string("./") : dest);
    if (skipped == total && total > 0) {
        summary += ": all " + std::to_string(total) + " skipped";
        if (kept == total) summary += ", the existing files are not older (-c1 replaces them)";
    } else if (skipped || failed) {
        summary += " (";
        if (skipped) summary += std::to_string(skipped) + " skipped" + (failed ? ", " : "");
        if (failed) summary += std::to_string(failed) + " failed";
        summary += ")";
    }
    report.line(summary);
    selection.report_unmatched(report);
}

std::string own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || !info.dli_fname) return "./";
    std::string p = info.dli_fname;
    if (p.find('/') == std::string::npos) {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) p.assign(buf, static_cast<std::size_t>(n));
    }
    std::size_t s = p.rfind('/');
    return s == std::string::npos ? "./" : p.substr(0, s + 1);
}

}  // namespace lzh
