// The commands that read an archive: e and x (extract), t (test), l (list) and p (print).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
            struct stat st{};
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
    FileImage m;
    Listing L;
    if (!open_archive(o.args[0], m, L, r, o.charset())) return r.status;
    // The tool's rule: a last argument that names an existing folder, and no member, is where
    // the members go, with or without its trailing '/'.
    if (o.folder_destination && dest.empty() && !eo.patterns.empty()) {
        const std::string& last = eo.patterns.back();
        struct stat st{};
        if (stat(last.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Selection member({last});
            bool names_member = false;
            for (const Entry& e : L.entries) names_member = names_member || member.take(e);
            if (!names_member) {
                dest = last + "/";
                eo.patterns.pop_back();
            }
        }
    }
    if (!dest.empty()) {
        std::string err;
        if (!make_dirs(dest, err)) {
            r.fail(kErrWrite, "Error: cannot create destination folder " + err);
            return r.status;
        }
    }
    extract_members(m.data(), L, dest, eo, r);
    return r.status;
}

namespace {

// What t, l and p share: the archive named first, read whole, and the members chosen by the
// patterns after it, as extraction chooses them.
struct NamedArchive {
    FileImage image;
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

// Writes the members' data to standard output in pieces, always holding back the last kTail
// bytes given (or everything, with `hold`) until flush(); stops decoding at a write error.
struct StdoutWriter {
    static constexpr std::size_t kTail = std::size_t{1} << 18;
    std::vector<std::uint8_t> buf;
    bool hold = false;
    static void put(void* self, const std::uint8_t* p, std::size_t n) {
        auto* s = static_cast<StdoutWriter*>(self);
        s->buf.insert(s->buf.end(), p, p + n);
        if (!s->hold && s->buf.size() >= 2 * kTail) s->write_out(s->buf.size() - kTail);
    }
    void write_out(std::size_t n) {
        if (n && !write_all(1, buf.data(), n)) {
            const int err = errno;
            buf.clear();
            throw OutputFailed(err);
        }
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void flush() { write_out(buf.size()); }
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
        if (e.is_dir() || e.is_symlink()) {
            ++good;
            r.line("OK        " + e.display_path());
            continue;
        }
        int code = kOk;
        const std::string shown = e.display_path();
        ProgressCounter counter{r, shown, e.original_size};
        std::string bad = r.listener ? check_member(a.image.data(), e, &ProgressCounter::put, &counter, &code)
                                     : check_member(a.image.data(), e, nullptr, nullptr, &code);
        if (bad.empty()) {
            ++good;
            r.line("OK        " + shown);
        } else {
            r.fail(code, "Error     " + shown + ": " + bad);
            cut_reported = cut_reported || e.cut_short;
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
        const double ratio = e.original_size ? 100.0 * static_cast<double>(e.packed_size) / static_cast<double>(e.original_size) : 0.0;
        char os = e.os_id >= 0x20 && e.os_id < 0x7F ? static_cast<char>(e.os_id) : '-';
        std::snprintf(b, sizeof b, "%-5s %12llu %10llu %4.0f%%  %s %04X  %d  %c ", e.method,
                      static_cast<unsigned long long>(e.original_size), static_cast<unsigned long long>(e.packed_size),
                      ratio, fmt_time(e.mtime).c_str(), e.crc, e.level, os);
        std::string line = b + e.display_path();
        if (e.is_symlink()) line += " -> " + e.link_target;
        r.line(line);
        orig += e.original_size;
        pack += e.packed_size;
        ++n;
    }
    return a.finish(std::to_string(n) + " members, " + std::to_string(orig) + " bytes, packed " + std::to_string(pack) +
                        " bytes",
                    r);
}

// The largest member that p holds in memory until its data is known to be right.
constexpr std::uint64_t kHeld = std::uint64_t{32} << 20;

int cmd_print(const Options& o, Report& r) {
    NamedArchive a(o);
    if (!a.open(o, r)) return r.status;
    StdoutWriter out;
    std::size_t printed = 0, failed = 0;
    bool cut_reported = false;
    for (const Entry& e : a.listing.entries) {
        if (!a.selection.take(e) || e.is_dir() || e.is_symlink()) continue;
        int code = kOk;
        // A member of up to kHeld bytes is held until its check is done, so that nothing of it is
        // printed when its data is wrong. A larger one goes out in pieces as it is decoded (a
        // write error stops it at once); when it turns out wrong, its last bytes, still held,
        // are dropped, never printed in front of the next member.
        out.hold = e.original_size <= kHeld;
        std::string bad = check_member(a.image.data(), e, &StdoutWriter::put, &out, &code);
        if (bad.empty()) {
            try {
                out.flush();
            } catch (const OutputFailed& x) {
                bad = std::string("cannot write to standard output: ") + std::strerror(x.error_number);
                code = kErrWrite;
            }
        }
        out.buf.clear();
        if (!bad.empty()) {
            r.fail(code, "Error     " + e.display_path() + ": " + bad);
            cut_reported = cut_reported || e.cut_short;
            ++failed;
        } else {
            ++printed;
        }
        if (code == kErrWrite) break;  // nothing more can reach the output
    }
    return a.finish(std::to_string(printed) + " members printed" +
                        (failed ? " (" + std::to_string(failed) + " failed)" : std::string()),
                    r, cut_reported);
}

}  // namespace lzh
