// The commands that read an archive: e and x (extract), t (test), l (list) and p (print).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <algorithm>
#include <ctime>

#include "commands.h"

namespace lzh {
namespace {

std::string fmt_time(std::int64_t t) {
    if (t <= 0) return "                   ";
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

bool make_dirs(const std::string& path, std::string& error) {
    std::string cur;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        cur = "/";
        i = 1;
    }
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty()) {
            cur += part;
            if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
                error = cur + ": " + std::strerror(errno);
                return false;
            }
            struct stat st {};
            if (stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                error = cur + ": not a folder";
                return false;
            }
            cur += "/";
        }
        i = j + 1;
    }
    return true;
}

}  // namespace

int cmd_extract(const Options& o, Report& r) {
    std::string dest;
    ExtractOptions eo;
    for (std::size_t i = 1; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        if (dest.empty() && !a.empty() && a.back() == '/') dest = a;
        else eo.patterns.push_back(a);
    }
    eo.keep_dirs = o.keep_dirs == -1 ? o.command == 'x' : o.keep_dirs == 1;
    eo.overwrite = o.overwrite;
    eo.keep_mode = o.attributes == 1;
    ArchiveFile m;
    Listing L;
    if (!open_archive(o.args[0], m, L, r, o.charset())) return r.status;
    // The tool's rule: the first argument after the archive, or else the last one, that names
    // an existing folder and no member is where the members go, with or without its trailing '/'.
    auto folder_not_member = [&](const std::string& a) {
        struct stat st {};
        if (stat(a.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        Selection member({a});
        for (const Entry& e : L.entries)
            if (member.take(e)) return false;
        return true;
    };
    if (o.folder_destination && dest.empty() && !eo.patterns.empty()) {
        if (folder_not_member(eo.patterns.front())) {
            dest = eo.patterns.front() + "/";
            eo.patterns.erase(eo.patterns.begin());
        } else if (eo.patterns.size() > 1 && folder_not_member(eo.patterns.back())) {
            dest = eo.patterns.back() + "/";
            eo.patterns.pop_back();
        }
    }
    if (!dest.empty()) {
        std::string err;
        if (!make_dirs(dest, err)) {
            r.fail(kErrWrite, "Error: cannot create destination folder " + err);
            return r.status;
        }
    }
    extract_members(m, L, dest, eo, r);
    return r.status;
}

namespace {

// What t, l and p share: the archive named first, read in pieces as the command goes on, and the
// members chosen by the patterns after it, as extraction chooses them.
struct NamedArchive {
    ArchiveFile image;
    Listing listing;
    Selection selection;

    explicit NamedArchive(const Options& o)
        : selection(o.args.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>(o.args.begin() + 1, o.args.end())) {}
    bool open(const Options& o, Report& r) { return open_archive(o.args[0], image, listing, r, o.charset()); }
    // The end of each report: the damage found in the archive (unless the member it cuts short
    // was reported already: one fault, one line), the summary line, and an error 10 for each
    // pattern that chose nothing.
    int finish(const std::string& summary, Report& r, bool cut_reported = false) const {
        if (!listing.ok && !cut_reported) r.fail(kErrDamaged, "Error: " + listing.error);
        r.line(summary);
        selection.report_unmatched(r);
        return r.status;
    }
};

// Writes the members' data to standard output as it is decoded, always holding back the last
// kHalf to 2 * kHalf bytes given until flush(): a member of up to 2 * kHalf bytes goes out only
// once its data is known to be right, and of a longer one never its last kHalf bytes before
// that. The bytes wait in one buffer of two halves: when both are full, the older half goes out
// and takes the next bytes. Stops decoding at a write error.
struct StdoutWriter {
    static constexpr std::size_t kHalf = std::size_t{1} << 20;

    static void put(void* self, const std::uint8_t* p, std::size_t n) {
        auto* s = static_cast<StdoutWriter*>(self);
        if (!s->buffer_) s->buffer_.reset(new std::uint8_t[2 * kHalf]);
        while (n > 0) {
            if (s->n_ == 2 * kHalf) {
                s->write_out(s->older_, kHalf);
                s->older_ ^= 1;
                s->n_ = kHalf;
            }
            // Bytes held: the older half first, then the newer one.
            const std::size_t half = s->n_ < kHalf ? s->older_ : s->older_ ^ 1, at = s->n_ % kHalf;
            const std::size_t take = std::min(n, kHalf - at);
            std::memcpy(s->buffer_.get() + half * kHalf + at, p, take);
            s->n_ += take;
            p += take;
            n -= take;
        }
    }
    // Writes out everything held, in order.
    void flush() {
        const std::size_t first = std::min(n_, kHalf);
        if (first) write_out(older_, first);
        if (n_ > kHalf) write_out(older_ ^ 1, n_ - kHalf);
        clear();
    }
    // Drops what is held.
    void clear() {
        n_ = 0;
        older_ = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;  // 2 * kHalf bytes, once a member has data
    std::size_t n_ = 0;                       // bytes held
    std::size_t older_ = 0;                   // the half holding the oldest of them

    void write_out(std::size_t half, std::size_t n) {
        if (!write_all(1, buffer_.get() + half * kHalf, n)) {
            const int err = errno;
            clear();
            throw OutputFailed(err);
        }
    }
};

}  // namespace

// Tells the report how far the decoding of one member has got.
struct ProgressCounter {
    Report& report;
    const std::string& name;
    std::uint64_t total, done = 0;
    static void put(void* self, const std::uint8_t*, std::size_t n) {
        auto* c = static_cast<ProgressCounter*>(self);
        c->done += n;
        c->report.progress(c->name, c->done, c->total);
    }
};

int cmd_test(const Options& o, Report& r) {
    NamedArchive a(o);
    if (!a.open(o, r)) return r.status;
    std::size_t good = 0, total = 0;
    bool cut_reported = false;
    for (const Entry& e : a.listing.entries) {
        if (!a.selection.take(e)) continue;
        ++total;
        if (!e.damage.empty()) {
            r.fail(kErrDamaged, "Error     " + e.display_path() + ": " + e.damage);
            continue;
        }
        if (e.is_dir() || e.is_symlink()) {
            ++good;
            r.line("OK        " + e.display_path());
            continue;
        }
        int code = kOk;
        const std::string shown = e.display_path();
        ProgressCounter counter{r, shown, e.original_size};
        std::string bad = r.listener ? check_member(a.image, e, &ProgressCounter::put, &counter, &code)
                                     : check_member(a.image, e, nullptr, nullptr, &code);
        if (bad.empty()) {
            ++good;
            r.line("OK        " + shown);
        } else {
            r.fail(code, "Error     " + shown + ": " + bad);
            cut_reported = cut_reported || e.cut_short;
            if (code == kErrOpen) break;  // the archive changed: nothing more of it can be trusted
        }
    }
    return a.finish(std::to_string(good) + " of " + std::to_string(total) + " members OK in " + o.args[0], r,
                    cut_reported);
}

int cmd_list(const Options& o, Report& r) {
    NamedArchive a(o);
    if (!a.open(o, r)) return r.status;
    r.line("Method    Original     Packed Ratio  Modified             CRC  Lv OS Name");
    std::uint64_t orig = 0, pack = 0;
    std::size_t n = 0;
    for (const Entry& e : a.listing.entries) {
        if (!a.selection.take(e)) continue;
        char b[160];
        const double ratio =
            e.original_size ? 100.0 * static_cast<double>(e.packed_size) / static_cast<double>(e.original_size) : 0.0;
        char os = e.os_id >= 0x20 && e.os_id < 0x7F ? static_cast<char>(e.os_id) : '-';
        char crc[8] = "----";  // a member without a CRC
        if (e.has_crc) std::snprintf(crc, sizeof crc, "%04X", e.crc);
        std::snprintf(b, sizeof b, "%-5s %12llu %10llu %4.0f%%  %s %s  %d  %c ", e.method,
                      static_cast<unsigned long long>(e.original_size), static_cast<unsigned long long>(e.packed_size),
                      ratio, fmt_time(e.mtime).c_str(), crc, e.level, os);
        std::string line = b + e.display_path();
        if (!e.damage.empty()) line += " [damaged: " + e.damage + "]";
        else if (e.is_symlink()) line += " -> " + e.link_target;
        r.line(line);
        orig += e.original_size;
        pack += e.packed_size;
        ++n;
    }
    return a.finish(
        std::to_string(n) + " members, " + std::to_string(orig) + " bytes, packed " + std::to_string(pack) + " bytes",
        r);
}

int cmd_print(const Options& o, Report& r) {
    NamedArchive a(o);
    if (!a.open(o, r)) return r.status;
    StdoutWriter out;
    std::size_t printed = 0, failed = 0;
    bool cut_reported = false;
    for (const Entry& e : a.listing.entries) {
        if (!a.selection.take(e) || e.is_dir() || e.is_symlink()) continue;
        int code = kOk;
        // The member goes out as it is decoded (a write error stops it at once); when it turns
        // out wrong, its last bytes, still held, are dropped, never printed in front of the next
        // member, and a short one prints nothing.
        std::string bad = check_member(a.image, e, &StdoutWriter::put, &out, &code);
        if (bad.empty()) {
            try {
                out.flush();
            } catch (const OutputFailed& x) {
                bad = std::string("cannot write to standard output: ") + std::strerror(x.error_number);
                code = kErrWrite;
            }
        }
        out.clear();
        if (!bad.empty()) {
            r.fail(code, "Error     " + e.display_path() + ": " + bad);
            cut_reported = cut_reported || e.cut_short;
            ++failed;
        } else {
            ++printed;
        }
        // Nothing more can reach the output, or the archive changed and nothing more of it can
        // be trusted.
        if (code == kErrWrite || code == kErrOpen) break;
    }
    return a.finish(std::to_string(printed) + " members printed" +
                        (failed ? " (" + std::to_string(failed) + " failed)" : std::string()),
                    r, cut_reported);
}

}  // namespace lzh
