// The command line and the commands a (pack), e/x (extract), t (test), l (list), p (print)
// and s (make a self-extracting program).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "charset.h"
#include "codec.h"
#include "ops.h"

namespace lzh {
namespace {

// An argument with its quotes already taken out. is_switch is kept apart from the text because
// tokenize sets it for an unquoted leading dash alone, so a quoted "-name" still reaches run as a
// plain name.
struct Arg {
    std::string text;
    bool is_switch = false;
};

// Splits a command line: blanks separate arguments; double quotes group, and a doubled
// quote inside them stands for one quote; a switch's value may follow it in quotes.
std::vector<Arg> tokenize(const std::string& s) {
    std::vector<Arg> out;
    std::size_t i = 0, n = s.size();
    while (true) {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i >= n) break;
        Arg a;
        bool first = true;
        // A word ends at a blank outside quotes. A quoted stretch does not end it, so -gr"My
        // File.exe" stays one argument, and a quote left open takes the rest of the line.
        while (i < n && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
            if (s[i] == '"') {
                ++i;
                while (i < n) {
                    if (s[i] == '"') {
                        // This test must come before the closing one: inside quotes, a""b gives
                        // a"b, while a lone quote falls through and ends the quoted stretch.
                        if (i + 1 < n && s[i + 1] == '"') {
                            a.text.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    a.text.push_back(s[i++]);
                }
            } else {
                // first is still true only at the very start of the word. Once a character or a
                // quoted stretch has been taken, a dash is ordinary text, as in my-file.
                if (first && s[i] == '-') a.is_switch = true;
                a.text.push_back(s[i++]);
            }
            first = false;
        }
        // Stored even when the text is empty, so "" on the command line counts as an argument.
        // cmd_pack relies on this when it accepts an empty base folder.
        out.push_back(std::move(a));
    }
    return out;
}

// Everything run collects before it calls a command. The initial values are what a command sees
// when a switch is absent, and a later switch overwrites an earlier one of the same kind.
struct Options {
    char command = 0;
    int attributes = 0;      // -a
    int recurse = 0;         // -r
    // Three states, since the default differs by command: cmd_extract turns -1 into on for x and
    // off for e, while cmd_pack keeps folders for 1 alone.
    int keep_dirs = -1;      // -x (-1: the command's default)
    int follow_links = 0;    // -l
    int full_paths = 0;      // -jp
    bool overwrite = false;  // -c
    Method method = Method::lh5;
    bool store = false;      // -z / -lh0
    int sfx_kind = 4;        // -gw
    bool sfx_quiet = true, sfx_autorun = true;  // -gx
    std::string sfx_name;    // -gr
    std::vector<std::string> args;
};

// Reads the value of a switch that takes one digit from 0 to max. With no digit the switch counts
// as turned on: -a gives 1, and -r, whose max is 2, gives 2. Anything longer than one character,
// or above max, is refused and leaves out untouched.
bool digit_switch(const std::string& v, int max, int& out) {
    if (v.empty()) {
        out = max > 1 ? (max == 2 ? 2 : 1) : 1;
        return true;
    }
    if (v.size() != 1 || v[0] < '0' || v[0] - '0' > max) return false;
    out = v[0] - '0';
    return true;
}

// Parses one switch; returns false with a message when it is unknown or malformed.
bool parse_switch(const std::string& sw, Options& o, std::string& error) {
    // Matching is done on a lower-case copy, so switches work in either case. The original is kept
    // for the messages and for the file name after -gr, whose case matters on disk.
    std::string low = sw;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto bad = [&]() {
        error = "unknown switch " + sw;
        return false;
    };
    if (low.size() < 2) return bad();
    const std::string body = low.substr(1);
    int v = 0;
    // The longer switches are tested before the single letters; otherwise lh5 would reach case 'l'
    // with the value h5 and be refused. Storing leaves method alone, and naming a method clears
    // store, so the last of these switches decides.
    if (body == "lh0" || body == "z") { o.store = true; return true; }
    if (body == "lh5") { o.method = Method::lh5; o.store = false; return true; }
    if (body == "lh6") { o.method = Method::lh6; o.store = false; return true; }
    if (body == "lh7") { o.method = Method::lh7; o.store = false; return true; }
    if (body.rfind("gr", 0) == 0) {
        // Taken from sw and not from body, which is in lower case; 3 skips the dash and the two
        // letters.
        o.sfx_name = sw.substr(3);
        if (o.sfx_name.empty()) { error = "switch -gr needs a file name"; return false; }
        return true;
    }
    if (body.rfind("gx", 0) == 0) {
        // Two flags in one value, quiet first and autorun second: -gx10 is quiet without autorun,
        // and a bare -gx means the same as -gx11.
        std::string d = body.substr(2);
        if (d.empty()) d = "11";
        if (d.size() != 2 || (d[0] != '0' && d[0] != '1') || (d[1] != '0' && d[1] != '1')) return bad();
        o.sfx_quiet = d[0] == '1';
        o.sfx_autorun = d[1] == '1';
        return true;
    }
    if (body.rfind("gw", 0) == 0) {
        if (body != "gw4" && body != "gw") {
            error = "switch " + sw + ": only -gw4 (a self-extracting program for this system) is available";
            return false;
        }
        o.sfx_kind = 4;
        return true;
    }
    if (body.rfind("jp", 0) == 0) {
        if (!digit_switch(body.substr(2), 1, v)) return bad();
        o.full_paths = v;
        return true;
    }
    // What is left is one letter with an optional digit, and digit_switch checks the digit. The
    // switches n and m have their value checked as well, but nothing is stored for them.
    const char letter = body[0];
    const std::string rest = body.substr(1);
    switch (letter) {
        case 'a': if (!digit_switch(rest, 1, v)) return bad(); o.attributes = v; return true;
        case 'r': if (!digit_switch(rest, 2, v)) return bad(); o.recurse = v; return true;
        case 'x': if (!digit_switch(rest, 1, v)) return bad(); o.keep_dirs = v; return true;
        case 'l': if (!digit_switch(rest, 1, v)) return bad(); o.follow_links = v; return true;
        case 'c': if (!digit_switch(rest, 1, v)) return bad(); o.overwrite = v == 1; return true;
        case 'n': if (!digit_switch(rest, 1, v)) return bad(); return true;   // never a progress display
        case 'm': if (!digit_switch(rest, 1, v)) return bad(); return true;   // never a question
        default: return bad();
    }
}

// Resolves a path by its text alone, without looking at the disk. Empty parts and "." vanish and
// ".." removes the part before it, so "a/./b/../c" gives "a/c" and a leading slash disappears. The
// result is empty for "." or "a/..", which callers must expect.
std::string normalize_rel(const std::string& p, bool& escapes) {
    escapes = false;
    std::vector<std::string> parts;
    std::string cur;
    auto push = [&]() {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            // Nothing is left to remove, so the path climbs above its starting point. The flag
            // stays set even if later parts go down again: "a/../../b" returns "b" with escapes
            // true, and the caller has to refuse it.
            if (parts.empty()) escapes = true;
            else parts.pop_back();
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char c : p) {
        if (c == '/') push();
        else cur.push_back(c);
    }
    // The last part has no slash after it, so it is still waiting in cur.
    push();
    std::string out;
    for (auto& s : parts) out += (out.empty() ? "" : "/") + s;
    return out;
}

// Last part of a path, with trailing slashes ignored: "dir/sub/" gives "sub". For "/" the result
// is empty, because the loop keeps one slash and nothing follows it.
std::string name_part(const std::string& p) {
    std::string q = p;
    while (q.size() > 1 && q.back() == '/') q.pop_back();
    std::size_t s = q.rfind('/');
    return s == std::string::npos ? q : q.substr(s + 1);
}

// Everything up to and including the last slash, so that a name can be appended directly: "a/b"
// gives "a/" and "b" gives an empty string, which stands for the current folder.
std::string folder_part(const std::string& p) {
    std::size_t s = p.rfind('/');
    return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}

std::string fmt_time(std::int64_t t) {
    // Zero is also what write_member stores for a time before 1970, so it is shown as unknown.
    // Blanks are returned instead of nothing to hold the column in cmd_list.
    if (t <= 0) return "                   ";
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

// Opens and parses in one step and reports its own failures, so callers just return r.status. True
// means an archive was found, not that it is whole: L.ok may still be false, and each command
// decides what that means for it. The caller keeps m alive, because the entries are offsets into
// its data.
bool open_archive(const std::string& path, MappedFile& m, Listing& L, Report& r) {
    std::string err;
    if (!m.open(path, err)) {
        r.fail(kErrOpen, "Error: cannot open archive " + path + ": " + err);
        return false;
    }
    L = parse_archive(m.data(), m.size());
    if (!L.found) {
        r.fail(kErrNotArchive, "Error: " + path + " is not an LZH archive");
        return false;
    }
    return true;
}

// ---- pack ---------------------------------------------------------------------------------

struct Item {
    std::string disk;    // path on disk
    std::string stored;  // name in the archive; folders end with '/'
    bool is_dir = false;
    struct stat st{};
};

// Turns the names on the command line into a flat list of items, walking folders depth first.
// Options and report are held by reference and must outlive it. Problems with single files are
// reported and passed over, so one unreadable file does not end the walk.
struct Collector {
    const Options& o;
    Report& r;
    bool keep_dirs;
    std::vector<Item> items;
    // Held as device and inode, so the archive is recognised under whatever path or hard link the
    // walk reaches it by.
    std::set<std::pair<dev_t, ino_t>> skip;  // the archive itself

    // With children_only the folder itself gets no entry and its contents are taken even without
    // -r, but one level deep. cmd_pack uses this where a folder has no name to store, such as ".".
    void add_tree(const std::string& disk, const std::string& stored, const struct stat& st,
                  std::set<std::pair<dev_t, ino_t>>& ancestors, bool children_only) {
        if (S_ISDIR(st.st_mode)) {
            // The folder goes in ahead of its contents, so it also comes before them in the list
            // of items. Its trailing slash is what marks a stored name as a folder.
            if (!children_only && keep_dirs && !stored.empty()) items.push_back({disk, stored + "/", true, st});
            // A named folder without -r ends here: it contributes at most its own entry.
            if (!children_only && o.recurse == 0) return;
            // ancestors holds just the folders between the starting point and here, not all those
            // visited. A folder met again on its own path is a loop made by links, while one
            // reached by two separate branches is walked twice.
            if (!ancestors.insert({st.st_dev, st.st_ino}).second) {
                r.fail(kErrRead, "Skipped   " + disk + " (a link loop)");
                return;
            }
            DIR* d = opendir(disk.c_str());
            if (!d) {
                r.fail(kErrRead, "Error     " + disk + ": " + std::strerror(errno));
                ancestors.erase({st.st_dev, st.st_ino});
                return;
            }
            // All names are read and the handle is closed before going deeper, so deep trees do
            // not hold one open folder per level. Sorting makes the order independent of the file
            // system.
            std::vector<std::string> names;
            while (dirent* de = readdir(d)) {
                if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.push_back(de->d_name);
            }
            closedir(d);
            std::sort(names.begin(), names.end());
            const std::string base = disk.empty() || disk.back() == '/' ? disk : disk + "/";
            for (const auto& n : names) {
                const std::string child = base + n;
                // Without keep_dirs the bare name is stored, so a/x.txt and b/x.txt both become
                // x.txt; cmd_pack then keeps the later one.
                const std::string cstored = keep_dirs ? (stored.empty() ? n : stored + "/" + n) : n;
                struct stat cs{};
                // lstat shows the link itself, where stat would already have followed it. If links
                // are followed, cs is filled again from the target below, so add_tree always
                // receives the type of a real object.
                if (lstat(child.c_str(), &cs) != 0) {
                    r.fail(kErrRead, "Error     " + child + ": " + std::strerror(errno));
                    continue;
                }
                if (S_ISLNK(cs.st_mode)) {
                    if (!o.follow_links) {
                        r.line("Skipped   " + child + " (symbolic link)");
                        continue;
                    }
                    if (stat(child.c_str(), &cs) != 0) {
                        r.fail(kErrRead, "Skipped   " + child + " (broken symbolic link)");
                        continue;
                    }
                }
                if (S_ISDIR(cs.st_mode) && children_only && o.recurse == 0) {
                    if (keep_dirs) items.push_back({child, cstored + "/", true, cs});
                    continue;
                }
                add_tree(child, cstored, cs, ancestors, false);
            }
            // Must undo the insertion above on the way out, or a second branch leading to this
            // folder would be reported as a loop.
            ancestors.erase({st.st_dev, st.st_ino});
        } else if (S_ISREG(st.st_mode)) {
            if (skip.count({st.st_dev, st.st_ino})) return;
            items.push_back({disk, stored, false, st});
        } else {
            r.line("Skipped   " + disk + " (not a regular file)");
        }
    }
};

// Collects the encoder's output in a 64 KiB buffer before writing it to fd, which it does not own.
// Write errors are not thrown but kept in failed and err. There is no flush on destruction, so the
// user has to call flush and then look at failed.
struct FdSink final : Sink {
    int fd;
    std::uint64_t written = 0;
    bool failed = false;
    int err = 0;
    std::vector<std::uint8_t> buf;
    explicit FdSink(int f) : fd(f) { buf.reserve(1 << 16); }
    void flush() {
        const std::uint8_t* p = buf.data();
        std::size_t n = buf.size();
        // write may take fewer bytes than asked, so the loop goes on with the rest; a call
        // interrupted by a signal is simply repeated.
        while (n > 0 && !failed) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                failed = true;
                err = errno;
                break;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        // Emptied after a failure too. The encoder goes on delivering data, and keeping it would
        // make the buffer grow without use.
        buf.clear();
    }
    void write(const std::uint8_t* p, std::size_t n) override {
        written += n;
        // Flushing before adding keeps the bytes in order and the buffer within its reserved size.
        // It also guarantees that the assign below overwrites nothing: with a single byte waiting,
        // a block of 65536 makes 65537, which is over the limit and has been flushed.
        if (buf.size() + n > (1 << 16)) flush();
        if (n >= (1 << 16)) {
            buf.assign(p, p + n);
            flush();
        } else {
            buf.insert(buf.end(), p, p + n);
        }
    }
};

// Writes all n bytes or returns false with errno set by the failing write; part of the data may be
// in the file by then. n of 0 succeeds without touching p.
bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Five characters plus the closing zero, which is why the callers copy 6 bytes into the header.
const char* method_name(Method m) {
    return m == Method::lh5 ? "-lh5-" : m == Method::lh6 ? "-lh6-" : "-lh7-";
}

// Writes one new member at the end of `fd`. Returns false with a message on failure.
bool write_member(int fd, const Item& it, const Options& o, std::string& line, std::string& error, int& code) {
    NewHeader h;
    // The header holds the time in 32 bits, so later times are cut to the largest value and times
    // before 1970 become 0.
    h.mtime = it.st.st_mtime > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(it.st.st_mtime, 0xFFFFFFFFll)) : 0;
    if (o.attributes) {
        h.mode = it.st.st_mode;
        h.uid = it.st.st_uid;
        h.gid = it.st.st_gid;
    } else {
        // Without -a only the execute permission survives, in a neutral form: a file with mode
        // 0750 is stored as 0755 and one with 0640 as 0644. The leading octal digits are the file
        // type, and owner and group keep the header's defaults.
        h.mode = it.is_dir ? 040755 : ((it.st.st_mode & 0111) ? 0100755 : 0100644);
    }
    if (it.is_dir) {
        std::memcpy(h.method, "-lhd-", 6);
        // The whole stored path, which ends with a slash, goes into the folder field, and the name
        // stays unset. No data follows, so the member is complete once its header is written.
        h.dir = it.stored;
        std::vector<std::uint8_t> hdr = build_header(h);
        if (hdr.empty()) {
            error = "name too long";
            code = kErrWrite;
            return false;
        }
        if (!write_all(fd, hdr.data(), hdr.size())) {
            error = std::strerror(errno);
            code = kErrWrite;
            return false;
        }
        line = "Folder    " + (o.full_paths ? it.disk : it.stored);
        return true;
    }
    h.dir = folder_part(it.stored);
    h.name = name_part(it.stored);
    // Map the file; declared sizes come from fstat of the open file.
    int in = ::open(it.disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        code = kErrRead;
        return false;
    }
    // Asked again from the open file, because the size seen while collecting may be out of date by
    // now.
    struct stat st{};
    fstat(in, &st);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const std::uint8_t* data = nullptr;
    void* map = nullptr;
    // mmap refuses a length of 0, so an empty file is not mapped and data stays null; the code
    // below tests size before using it.
    if (size > 0) {
        map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
        if (map == MAP_FAILED) {
            error = std::string("cannot read: ") + std::strerror(errno);
            code = kErrRead;
            ::close(in);
            return false;
        }
        data = static_cast<const std::uint8_t*>(map);
    }
    ::close(in);
    // The mapping stays valid after the descriptor is closed, and this releases it on every later
    // return, including the error paths.
    struct Unmap {
        void* p;
        std::size_t n;
        ~Unmap() {
            if (p && p != MAP_FAILED) munmap(p, n);
        }
    } unmap{map, size};
    h.original_size = size;
    // The checksum covers the original bytes, so it holds whether the data ends up compressed or
    // stored.
    h.crc = size ? crc16(0, data, size) : 0;
    // Reserve the header, write the data, then write the header with the final sizes.
    const off_t start = lseek(fd, 0, SEEK_END);
    h.packed_size = size;  // same header length whatever the method: 0x42 depends on the sizes
    std::vector<std::uint8_t> hdr = build_header(h);
    if (hdr.empty()) {
        error = "name too long";
        code = kErrWrite;
        return false;
    }
    if (!write_all(fd, hdr.data(), hdr.size())) {
        error = std::strerror(errno);
        code = kErrWrite;
        return false;
    }
    const off_t data_start = start + static_cast<off_t>(hdr.size());
    bool stored = o.store || size == 0;
    std::uint64_t packed = size;
    if (!stored) {
        FdSink sink(fd);
        try {
            EncodeStats s = encode(data, size, o.method, sink, size);
            // Up to 64 KiB may still be waiting in the buffer. Without this they would be missing
            // from the member, and a write error among them would not show in failed.
            sink.flush();
            packed = s.packed_size;
        } catch (const std::exception& x) {
            error = std::string("cannot compress: ") + x.what();
            code = kErrInternal;
            return false;
        }
        if (sink.failed) {
            error = std::string("cannot write: ") + std::strerror(sink.err);
            code = kErrWrite;
            return false;
        }
        // No gain, so the file is stored as it is. The compressed bytes are cut off, and the
        // position has to be set back separately, since ftruncate does not move it. With a header
        // of 40 bytes at offset 0 and 103 bytes written for a file of 100, the position goes from
        // 143 back to 40; otherwise the stored data would follow a gap of zeros.
        if (packed >= size) {
            stored = true;
            if (ftruncate(fd, data_start) != 0 || lseek(fd, data_start, SEEK_SET) < 0) {
                error = std::strerror(errno);
                code = kErrWrite;
                return false;
            }
        }
    }
    if (stored) {
        packed = size;
        if (size && !write_all(fd, data, size)) {
            error = std::string("cannot write: ") + std::strerror(errno);
            code = kErrWrite;
            return false;
        }
        std::memcpy(h.method, "-lh0-", 6);
    } else {
        std::memcpy(h.method, method_name(o.method), 6);
    }
    h.packed_size = packed;
    std::vector<std::uint8_t> final_hdr = build_header(h);
    // The data already starts right behind the first header. A longer one would overwrite its
    // beginning and a shorter one would leave stray bytes in between, so a difference in length
    // has to be an error.
    if (final_hdr.size() != hdr.size()) {
        // Only the 64-bit size extension can change the length; rewrite the member.
        error = "header size changed";
        code = kErrInternal;
        return false;
    }
    // pwrite puts the final header over the reserved one without moving the file position.
    if (pwrite(fd, final_hdr.data(), final_hdr.size(), start) != static_cast<ssize_t>(final_hdr.size())) {
        error = std::strerror(errno);
        code = kErrWrite;
        return false;
    }
    lseek(fd, 0, SEEK_END);
    line = "Packed    " + (o.full_paths ? it.disk : it.stored) + " (" + h.method + ", " + std::to_string(size) +
           " -> " + std::to_string(packed) + " bytes)";
    return true;
}

// Collects the items, then builds the complete new archive in a temporary file and renames it over
// the old one as the last step. Until that rename the existing archive is not touched, so an error
// on the way leaves it as it was.
int cmd_pack(const Options& o, Report& r) {
    if (o.args.empty()) {
        r.fail(kErrCommand, "Error: no archive name given");
        return r.status;
    }
    const std::string archive = o.args[0];
    std::vector<std::string> names(o.args.begin() + 1, o.args.end());
    std::string base;
    bool have_base = false;
    // A first name that is empty or ends with a slash is the base folder, not something to pack.
    // It is put in front of the other names to find them on disk but does not become part of the
    // stored name: "src/" followed by "a.c" reads src/a.c and stores a.c.
    if (!names.empty() && (names[0].empty() || names[0].back() == '/')) {
        base = names[0];
        have_base = true;
        names.erase(names.begin());
    }
    if (names.empty()) {
        r.fail(kErrNothing, "Error: no files to pack; " + archive + " not written");
        return r.status;
    }
    const bool keep_dirs = o.keep_dirs == 1;
    Collector col{o, r, keep_dirs, {}, {}};
    struct stat ast{};
    const bool archive_exists = stat(archive.c_str(), &ast) == 0;
    if (archive_exists) col.skip.insert({ast.st_dev, ast.st_ino});
    for (const auto& n : names) {
        // A fresh set for each name, since loops are looked for along a single path.
        std::set<std::pair<dev_t, ino_t>> anc;
        if (n == "*") {
            const std::string dir = base.empty() ? "." : base;
            struct stat st{};
            if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                r.fail(kErrRead, "Error     " + dir + ": no such folder");
                continue;
            }
            col.add_tree(base.empty() ? "" : base, "", st, anc, true);
            continue;
        }
        const std::string disk = base + n;
        std::string stored;
        if (keep_dirs) {
            bool escapes = false;
            std::string rel = n;
            if (!have_base) while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
            // The stored name is the cleaned path, so "src/../doc/a.txt" is stored as "doc/a.txt",
            // and "../x" is refused because it would point outside the folder it is extracted to.
            stored = normalize_rel(rel, escapes);
            if (escapes) {
                r.fail(kErrRead, "Error     " + n + ": the name leads out of the base folder");
                continue;
            }
        } else {
            stored = name_part(n);
            // These are not names that can be stored. Cleared, they make add_tree take the
            // folder's contents instead.
            if (stored == "." || stored == "..") stored.clear();
        }
        struct stat st{};
        // stat follows links, so a link named directly is packed as its target whatever -l says;
        // -l governs the links found inside folders.
        if (stat(disk.c_str(), &st) != 0) {
            r.fail(kErrRead, "Error     " + disk + ": " + std::strerror(errno));
            continue;
        }
        if (stored.empty() && !S_ISDIR(st.st_mode)) {
            r.fail(kErrRead, "Error     " + disk + ": no name to store");
            continue;
        }
        col.add_tree(disk, stored, st, anc, stored.empty());
    }
    // Later names replace earlier ones of the same stored name.
    std::map<std::string, std::size_t> last;
    // Each assignment replaces the one before, so the map ends with the last index for a name. For
    // the names a, b, a it holds 2 for a and 1 for b, and the list that remains is b, a.
    for (std::size_t i = 0; i < col.items.size(); ++i) last[col.items[i].stored] = i;
    std::vector<Item> items;
    for (std::size_t i = 0; i < col.items.size(); ++i)
        if (last[col.items[i].stored] == i) items.push_back(col.items[i]);
    if (items.empty()) {
        r.fail(kErrNothing, "Error: no files to pack; " + archive + " not written");
        return r.status;
    }

    // The existing archive's members are kept byte for byte unless replaced.
    MappedFile old;
    Listing oldL;
    if (archive_exists) {
        // A file that exists but cannot be read as an archive stops the command here, before the
        // temporary file is made, so some other file given by mistake as the archive is not
        // overwritten.
        if (!open_archive(archive, old, oldL, r)) return r.status;
        if (!oldL.ok) {
            r.fail(kErrDamaged, "Error: " + archive + ": " + oldL.error + "; archive left unchanged");
            return r.status;
        }
    }
    // Names are compared without the trailing slash, so a new file x replaces an old folder entry
    // x/ and the reverse.
    auto key = [](std::string s) {
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    };
    std::map<std::string, std::size_t> new_index;
    for (std::size_t i = 0; i < items.size(); ++i) new_index[key(items[i].stored)] = i;

    const std::string folder = folder_part(archive);
    // The temporary file lies in the archive's own folder because rename works only within one
    // file system. mkstemp replaces the X characters in place, hence the writable, zero-terminated
    // copy.
    std::string tmpl = folder + "." + name_part(archive) + ".XXXXXX";
    std::vector<char> tbuf(tmpl.begin(), tmpl.end());
    tbuf.push_back('\0');
    int fd = mkstemp(tbuf.data());
    if (fd < 0) {
        r.fail(kErrWrite, "Error: cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " +
                              std::strerror(errno));
        return r.status;
    }
    const std::string tmp = tbuf.data();
    std::vector<bool> written(items.size(), false);
    std::size_t packed = 0, kept = 0;
    bool failed = false;
    // Packs one new item and marks it as dealt with, whether or not it worked, so the final pass
    // does not try it again. A read error costs just this item, while a write or internal error
    // ends the whole run.
    auto put_new = [&](std::size_t i) {
        std::string line, err;
        int code = kOk;
        // Remembered so that a half-written member can be cut off again and the next one starts
        // where it began.
        const off_t pos = lseek(fd, 0, SEEK_END);
        if (write_member(fd, items[i], o, line, err, code)) {
            r.line(line);
            ++packed;
        } else {
            r.fail(code, "Error     " + items[i].disk + ": " + err);
            // A member that could not be read is left out; the rest of the archive is kept.
            if (code == kErrWrite || code == kErrInternal || pos < 0 || ftruncate(fd, pos) != 0) failed = true;
            lseek(fd, 0, SEEK_END);
        }
        written[i] = true;
    };
    // Goes through the old members in their order. A replaced one gives its place to the new
    // version, and further old members with the same key are dropped, because written is already
    // set.
    for (const Entry& e : oldL.entries) {
        if (failed) break;
        auto it = new_index.find(key(e.safe_path()));
        if (it != new_index.end()) {
            if (!written[it->second]) put_new(it->second);
            continue;
        }
        // Header and data are copied as one stretch, without unpacking. With the header at 100,
        // the data at 140 and a packed size of 60, that is 140 + 60 - 100 = 100 bytes.
        const std::uint64_t from = e.header_offset, len = e.data_offset + e.packed_size - e.header_offset;
        if (!write_all(fd, old.data() + from, static_cast<std::size_t>(len))) {
            r.fail(kErrWrite, std::string("Error: cannot write: ") + std::strerror(errno));
            failed = true;
            break;
        }
        ++kept;
    }
    // Items without a counterpart in the old archive follow after the old members.
    for (std::size_t i = 0; i < items.size() && !failed; ++i)
        if (!written[i]) put_new(i);
    // A zero where the next header would start ends an LZH archive. The loop above copies members
    // alone, not the old end mark, so it is written here in every case.
    const std::uint8_t endmark = 0;
    if (!failed && !write_all(fd, &endmark, 1)) {
        r.fail(kErrWrite, std::string("Error: cannot write: ") + std::strerror(errno));
        failed = true;
    }
    // The data has to reach the disk before the rename; otherwise a crash could leave the
    // archive's name on an incomplete file.
    if (!failed && fsync(fd) != 0) {
        r.fail(kErrWrite, std::string("Error: cannot write: ") + std::strerror(errno));
        failed = true;
    }
    // The mask can be read only by setting it, so it is put back at once. mkstemp creates files
    // with mode 0600, so the mode is set by hand: an existing archive keeps its permissions, and a
    // new one gets 0666 less the mask, which is 0644 for a mask of 022.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, archive_exists ? (ast.st_mode & 07777) : (0666 & ~mask));
    ::close(fd);
    // With no new member packed the copy would bring nothing new, so it is thrown away and the
    // command ends with an error status even if nothing failed while writing.
    if (failed || packed == 0) {
        unlink(tmp.c_str());
        if (!failed) r.fail(kErrNothing, "Error: nothing could be packed; " + archive + " not written");
        else r.line(archive + " left unchanged");
        return r.status;
    }
    // The name changes over in one step, so others see either the old archive or the complete new
    // one. The mapping in old stays valid, because the replaced file lives on until it is
    // unmapped.
    if (rename(tmp.c_str(), archive.c_str()) != 0) {
        r.fail(kErrWrite, "Error: cannot write " + archive + ": " + std::strerror(errno));
        unlink(tmp.c_str());
        return r.status;
    }
    r.line(std::to_string(packed) + " members packed into " + archive +
           (kept ? " (" + std::to_string(kept) + " kept from the archive)" : ""));
    return r.status;
}

// ---- extract, test, list, print -------------------------------------------------------------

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
            // EEXIST says that something has this name, not that it is a folder. stat settles it
            // and accepts a link that leads to a folder.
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

int cmd_extract(const Options& o, Report& r) {
    if (o.args.empty()) {
        r.fail(kErrCommand, "Error: no archive name given");
        return r.status;
    }
    std::string dest;
    ExtractOptions eo;
    for (std::size_t i = 1; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        // The first argument ending with a slash is the destination, wherever it stands among the
        // patterns; a second one is taken as a pattern.
        if (dest.empty() && !a.empty() && a.back() == '/') dest = a;
        else eo.patterns.push_back(a);
    }
    // Without -x, the command x restores the stored folders and e does not; -x0 or -x1 overrides
    // either.
    eo.keep_dirs = o.keep_dirs == -1 ? o.command == 'x' : o.keep_dirs == 1;
    eo.overwrite = o.overwrite;
    eo.keep_mode = o.attributes == 1;
    MappedFile m;
    Listing L;
    if (!open_archive(o.args[0], m, L, r)) return r.status;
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

// A pattern has to equal the whole name; there are no wildcards. It may be the safe path, given
// without a trailing slash, or the name exactly as the list shows it. Without patterns every
// member matches.
bool pattern_match(const std::vector<std::string>& pats, const Entry& e) {
    if (pats.empty()) return true;
    std::string p = e.safe_path();
    if (!p.empty() && p.back() == '/') p.pop_back();
    for (const auto& q : pats)
        if (q == p || q == e.display_path()) return true;
    return false;
}

// The commands that read an archive and take patterns after it (t, l, p): opens the archive
// named first and gives the rest of the arguments as the patterns.
bool open_named_archive(const Options& o, MappedFile& m, Listing& L, std::vector<std::string>& pats,
                        Report& r) {
    if (o.args.empty()) {
        r.fail(kErrCommand, "Error: no archive name given");
        return false;
    }
    if (!open_archive(o.args[0], m, L, r)) return false;
    pats.assign(o.args.begin() + 1, o.args.end());
    return true;
}

int cmd_test(const Options& o, Report& r) {
    MappedFile m;
    Listing L;
    std::vector<std::string> pats;
    if (!open_named_archive(o, m, L, pats, r)) return r.status;
    std::size_t good = 0, total = 0;
    for (const Entry& e : L.entries) {
        if (!pattern_match(pats, e)) continue;
        ++total;
        // Folders and links are counted as good without a check of their data.
        if (e.is_dir() || e.is_symlink()) {
            ++good;
            r.line("OK        " + e.display_path());
            continue;
        }
        int code = kOk;
        // No output function is passed, as the result is all that matters here; cmd_print makes
        // the same call with one. An empty string means the member is in order, otherwise code
        // holds the status to report.
        std::string bad = check_member(m.data(), e, nullptr, nullptr, &code);
        if (bad.empty()) {
            ++good;
            r.line("OK        " + e.display_path());
        } else {
            r.fail(code, "Error     " + e.display_path() + ": " + bad);
        }
    }
    // Damage in the archive's structure is reported after the members that could still be found,
    // so those are tested first.
    if (!L.ok) r.fail(kErrDamaged, "Error: " + L.error);
    r.line(std::to_string(good) + " of " + std::to_string(total) + " members OK in " + o.args[0]);
    // Without patterns a total of 0 just means an empty archive, which is no error.
    if (total == 0 && !pats.empty()) r.fail(kErrNothing, "Error: no member matches");
    return r.status;
}

int cmd_list(const Options& o, Report& r) {
    MappedFile m;
    Listing L;
    std::vector<std::string> pats;
    if (!open_named_archive(o, m, L, pats, r)) return r.status;
    r.line("Method    Original     Packed Ratio  Modified             CRC  Lv OS Name");
    std::uint64_t orig = 0, pack = 0;
    std::size_t n = 0;
    for (const Entry& e : L.entries) {
        if (!pattern_match(pats, e)) continue;
        // Holds the columns of limited width only. The name can be of any length and is appended
        // to the string below.
        char b[160];
        // Packed size as a share of the original, so 50 of 200 bytes shows as 25%. Empty members
        // and folders would divide by zero and show 0 instead.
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
    if (!L.ok) r.fail(kErrDamaged, "Error: " + L.error);
    r.line(std::to_string(n) + " members, " + std::to_string(orig) + " bytes, packed " + std::to_string(pack) + " bytes");
    return r.status;
}

int cmd_print(const Options& o, Report& r) {
    MappedFile m;
    Listing L;
    std::vector<std::string> pats;
    if (!open_named_archive(o, m, L, pats, r)) return r.status;
    // Gathers unpacked data for standard output. put is static because check_member takes a plain
    // function and a pointer, through which it gets back to the object.
    struct Out {
        std::vector<std::uint8_t> buf;
        bool failed = false;
        static void put(void* self, const std::uint8_t* p, std::size_t n) {
            auto* s = static_cast<Out*>(self);
            s->buf.insert(s->buf.end(), p, p + n);
            if (s->buf.size() >= (1 << 18)) s->flush();
        }
        void flush() {
            // After the first failed write nothing more is written, but the buffer is still
            // emptied, so unpacking and checking the remaining members goes on without using up
            // memory.
            if (!failed && !buf.empty() && !write_all(1, buf.data(), buf.size())) failed = true;
            buf.clear();
        }
    } out;
    std::size_t total = 0;
    for (const Entry& e : L.entries) {
        if (e.is_dir() || e.is_symlink() || !pattern_match(pats, e)) continue;
        ++total;
        int code = kOk;
        std::string bad = check_member(m.data(), e, &Out::put, &out, &code);
        // Done for each member before its result is looked at, so data already unpacked is written
        // even if the member turns out to be bad.
        out.flush();
        if (!bad.empty()) r.fail(code, "Error     " + e.display_path() + ": " + bad);
    }
    if (out.failed) r.fail(kErrWrite, "Error: cannot write to standard output");
    if (!L.ok) r.fail(kErrDamaged, "Error: " + L.error);
    r.line(std::to_string(total) + " members printed");
    return r.status;
}

// ---- self-extracting programs ---------------------------------------------------------------

int cmd_sfx(const Options& o, Report& r) {
    if (o.args.size() != 1) {
        r.fail(kErrCommand, o.args.empty() ? "Error: no archive name given" : "Error: s takes one archive");
        return r.status;
    }
    const std::string archive = o.args[0];
    MappedFile m;
    Listing L;
    if (!open_archive(archive, m, L, r)) return r.status;
    if (!L.ok) {
        r.fail(kErrDamaged, "Error: " + archive + ": " + L.error);
        return r.status;
    }
    // A folder given with -gr is dropped, so the program is made next to the archive. Without a
    // name, the archive's last extension is replaced: "a.b.lzh" gives "a.b.EXE".
    std::string name = name_part(o.sfx_name);
    if (name.empty()) {
        std::string n = name_part(archive);
        std::size_t dot = n.rfind('.');
        name = (dot == std::string::npos ? n : n.substr(0, dot)) + ".EXE";
    }
    const std::string out = folder_part(archive) + name;
    const std::string stub_path = own_folder() + "lzhsfx";
    MappedFile stub;
    std::string err;
    if (!stub.open(stub_path, err)) {
        r.fail(kErrStub, "Error: self-extractor stub " + stub_path + " not found: " + err);
        return r.status;
    }
    // Only the stub's ELF part, up to this length, is copied; anything behind it is left out, so
    // the marker follows it directly.
    const std::uint64_t stub_len = elf_end(stub.data(), stub.size());
    if (stub_len == 0) {
        r.fail(kErrStub, "Error: " + stub_path + " is not a usable self-extractor stub");
        return r.status;
    }
    // Compared by device and inode, so the clash is found even when the two names differ but lead
    // to the same file. If the program does not exist yet, the first stat fails and there is
    // nothing to replace.
    struct stat same{}, arc{};
    if (stat(out.c_str(), &same) == 0 && stat(archive.c_str(), &arc) == 0 && same.st_ino == arc.st_ino &&
        same.st_dev == arc.st_dev) {
        r.fail(kErrCommand, "Error: the program would replace the archive " + archive);
        return r.status;
    }
    std::uint8_t marker[kSfxMarkerSize] = {};
    std::memcpy(marker, kSfxMagic, 8);
    // Bit 0 is quiet and bit 1 is autorun, so the defaults give 3. The bytes of the marker not set
    // here stay zero.
    marker[8] = static_cast<std::uint8_t>((o.sfx_quiet ? 1 : 0) | (o.sfx_autorun ? 2 : 0));
    std::string tmpl = folder_part(archive) + "." + name + ".XXXXXX";
    std::vector<char> tbuf(tmpl.begin(), tmpl.end());
    tbuf.push_back('\0');
    int fd = mkstemp(tbuf.data());
    if (fd < 0) {
        r.fail(kErrWrite, "Error: cannot create " + out + ": " + std::strerror(errno));
        return r.status;
    }
    // Covers the archive proper, without bytes in front of it or behind it in the file: from
    // offset 200 to 1000, that is 800 bytes.
    const std::uint64_t arc_len = L.end_offset - L.archive_offset;
    bool ok = write_all(fd, stub.data(), static_cast<std::size_t>(stub_len)) && write_all(fd, marker, sizeof marker) &&
              write_all(fd, m.data() + L.archive_offset, static_cast<std::size_t>(arc_len));
    // An archive that stopped at the end of the file without its end marker gets one.
    if (ok && !L.end_marker) {
        const std::uint8_t z = 0;
        ok = write_all(fd, &z, 1);
    }
    // The file was created with mode 0600, and a program has to be executable. As in cmd_pack, the
    // data is forced to disk before the rename.
    ok = ok && fchmod(fd, 0755) == 0 && fsync(fd) == 0;
    ::close(fd);
    if (!ok || rename(tbuf.data(), out.c_str()) != 0) {
        r.fail(kErrWrite, "Error: cannot write " + out + ": " + std::strerror(errno));
        unlink(tbuf.data());
        return r.status;
    }
    r.line("Self-extracting program " + out + " made (" + std::to_string(L.entries.size()) + " members, " +
           std::to_string(stub_len + sizeof marker + arc_len) + " bytes)");
    return r.status;
}

// Sorts the arguments and then starts the command. Because nothing runs until all of them are
// read, switches may stand before or after the command and its names. The first argument that is
// not a switch is the command, and the rest go to it in order.
int run(const std::vector<Arg>& args, Report& r) {
    Options o;
    bool switches_done = false;
    for (const Arg& a : args) {
        if (a.is_switch && !switches_done) {
            // Ends the switches, so that names beginning with a dash can follow; the mark itself
            // is not passed on.
            if (a.text == "--") {
                switches_done = true;
                continue;
            }
            std::string err;
            if (!parse_switch(a.text, o, err)) {
                r.fail(kErrCommand, "Error: " + err);
                return r.status;
            }
            continue;
        }
        if (o.command == 0) {
            if (a.text.size() != 1) {
                r.fail(kErrCommand, "Error: unknown command " + a.text);
                return r.status;
            }
            o.command = static_cast<char>(std::tolower(static_cast<unsigned char>(a.text[0])));
            continue;
        }
        o.args.push_back(a.text);
    }
    switch (o.command) {
        case 'a': return cmd_pack(o, r);
        case 'e':
        case 'x': return cmd_extract(o, r);
        case 't': return cmd_test(o, r);
        case 'l':
        case 'v': return cmd_list(o, r);
        case 'p': return cmd_print(o, r);
        case 's': return cmd_sfx(o, r);
        case 0: r.fail(kErrCommand, "Error: no command given"); return r.status;
        default: r.fail(kErrCommand, std::string("Error: unknown command ") + o.command); return r.status;
    }
}

}  // namespace

// Entry for a command line in one string. Exceptions end here and become a report with an error
// status, so the caller deals with the status alone.
int run_command_line(const std::string& command_line, Report& report) {
    try {
        return run(tokenize(command_line), report);
    } catch (const std::bad_alloc&) {
        report.fail(kErrInternal, "Error: out of memory");
    } catch (const std::exception& x) {
        report.fail(kErrInternal, std::string("Error: ") + x.what());
    }
    return report.status;
}

// Entry for arguments that are already separate. Quotes are ordinary characters here, and since
// quoting cannot be seen, a leading dash always marks a switch; a name that starts with one needs
// "--" before it.
int run_arguments(const std::vector<std::string>& args, Report& report) {
    std::vector<Arg> a;
    for (const auto& s : args) a.push_back({s, !s.empty() && s[0] == '-'});
    try {
        return run(a, report);
    } catch (const std::bad_alloc&) {
        report.fail(kErrInternal, "Error: out of memory");
    } catch (const std::exception& x) {
        report.fail(kErrInternal, std::string("Error: ") + x.what());
    }
    return report.status;
}

}  // namespace lzh
