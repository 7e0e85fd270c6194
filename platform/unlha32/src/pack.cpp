// Packing (the a command): collecting the files named, encoding each into a level-2 member, and
// rewriting the archive through a temporary file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "commands.h"

namespace lzh {
namespace {

std::string normalize_rel(const std::string& p, bool& escapes) {
    escapes = false;
    std::vector<std::string> parts;
    std::string cur;
    auto push = [&]() {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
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
    push();
    std::string out;
    for (auto& s : parts) out += (out.empty() ? "" : "/") + s;
    return out;
}

struct Item {
    std::string disk;    // path on disk
    std::string stored;  // name in the archive; folders end with '/'
    bool is_dir = false;
    struct stat st {};
};

struct Collector {
    const Options& o;
    Report& r;
    bool keep_dirs;
    std::vector<Item> items;
    std::set<std::pair<dev_t, ino_t>> skip;  // the archive itself

    void add_tree(const std::string& disk, const std::string& stored, const struct stat& st,
                  std::set<std::pair<dev_t, ino_t>>& ancestors, bool children_only) {
        if (S_ISDIR(st.st_mode)) {
            // A folder reached again through a link is skipped whole: no member for it either.
            if (ancestors.count({st.st_dev, st.st_ino})) {
                r.fail(kErrRead, "Skipped   " + disk + " (a link loop)");
                return;
            }
            if (!children_only && keep_dirs && !stored.empty()) items.push_back({disk, stored + "/", true, st});
            if (!children_only && o.recurse == 0) return;
            ancestors.insert({st.st_dev, st.st_ino});
            DIR* d = opendir(disk.c_str());
            if (!d) {
                r.fail(kErrRead, "Error     " + disk + ": " + std::strerror(errno));
                ancestors.erase({st.st_dev, st.st_ino});
                return;
            }
            std::vector<std::string> names;
            while (dirent* de = readdir(d)) {
                if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.push_back(de->d_name);
            }
            closedir(d);
            std::sort(names.begin(), names.end());
            const std::string base = disk.empty() || disk.back() == '/' ? disk : disk + "/";
            for (const auto& n : names) {
                const std::string child = base + n;
                const std::string cstored = keep_dirs ? (stored.empty() ? n : stored + "/" + n) : n;
                struct stat cs {};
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
            ancestors.erase({st.st_dev, st.st_ino});
        } else if (S_ISREG(st.st_mode)) {
            if (skip.count({st.st_dev, st.st_ino})) return;
            items.push_back({disk, stored, false, st});
        } else {
            r.line("Skipped   " + disk + " (not a regular file)");
        }
    }
};

// The encoder's output, written to `fd` in pieces; the first write error is kept, and nothing
// more is written after it.
struct FdSink final : Sink {
    int fd;
    bool failed = false;
    int err = 0;
    std::vector<std::uint8_t> buf;
    explicit FdSink(int f) : fd(f) { buf.reserve(1 << 16); }
    void flush() {
        if (!failed && !write_all(fd, buf.data(), buf.size())) {
            failed = true;
            err = errno;
        }
        buf.clear();
    }
    void write(const std::uint8_t* p, std::size_t n) override {
        if (buf.size() + n > (1 << 16)) flush();
        if (n >= (1 << 16)) {
            buf.assign(p, p + n);
            flush();
        } else {
            buf.insert(buf.end(), p, p + n);
        }
    }
};

const char* method_name(Method m) { return m == Method::lh5 ? "-lh5-" : m == Method::lh6 ? "-lh6-" : "-lh7-"; }

// Writes a member header at the current position of `fd`; false with a message on failure.
bool put_header(int fd, const NewHeader& h, std::size_t& length, std::string& error, int& code) {
    const std::vector<std::uint8_t> hdr = build_header(h);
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
    length = hdr.size();
    return true;
}

// Thrown from the encoder's input when the file cannot be read to its end.
struct ReadFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the packing of one file has got, for the report's progress.
struct FileProgress {
    Report& report;
    const std::string& name;
    std::uint64_t total;
    void at(std::uint64_t done) const { report.progress(name, done, total); }
};

// The encoder's input: the file's bytes in order, with their CRC.
struct FileSource final : Source {
    FileReader& file;
    const FileProgress& progress;
    std::uint16_t crc = 0;
    std::uint64_t taken = 0;
    FileSource(FileReader& f, const FileProgress& p) : file(f), progress(p) {}
    void read(std::uint8_t* out, std::size_t n) override {
        std::string why;
        if (!file.read(out, n, why)) throw ReadFailed(why);
        crc = crc16(crc, out, n);
        taken += n;
        progress.at(taken);
    }
};

// Copies the file from its first byte to the end of `fd`, taking the CRC of what is written.
bool store_file(int fd, FileReader& file, const FileProgress& progress, std::uint16_t& crc, std::string& error,
                int& code) {
    std::vector<std::uint8_t> buf(std::size_t{1} << 20);
    crc = 0;
    if (!file.rewind(error)) {
        code = kErrRead;
        return false;
    }
    for (std::uint64_t left = file.size(); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        if (!file.read(buf.data(), n, error)) {
            code = kErrRead;
            return false;
        }
        crc = crc16(crc, buf.data(), n);
        if (!write_all(fd, buf.data(), n)) {
            error = std::string("cannot write: ") + std::strerror(errno);
            code = kErrWrite;
            return false;
        }
        left -= n;
        progress.at(file.size() - left);
    }
    return true;
}

// Writes one new member at the end of `fd`. Returns false with a message on failure.
bool write_member(int fd, const Item& it, const Options& o, Report& r, std::string& line, std::string& error,
                  int& code) {
    NewHeader h;
    h.utf16_names = o.utf16_names;
    h.mtime = it.st.st_mtime > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(it.st.st_mtime, 0xFFFFFFFFll)) : 0;
    if (o.attributes) {
        h.mode = it.st.st_mode;
        h.uid = it.st.st_uid;
        h.gid = it.st.st_gid;
    } else {
        h.mode = it.is_dir ? 040755 : ((it.st.st_mode & 0111) ? 0100755 : 0100644);
    }
    std::size_t hdr_size = 0;
    if (it.is_dir) {
        std::memcpy(h.method, "-lhd-", 6);
        h.dir = it.stored;
        if (!put_header(fd, h, hdr_size, error, code)) return false;
        line = "Folder    " + (o.full_paths ? it.disk : it.stored);
        return true;
    }
    h.dir = folder_part(it.stored);
    h.name = name_part(it.stored);
    // The file is read in pieces as the encoder needs them, each byte once: the CRC is taken
    // over exactly the bytes encoded. A file that changes meanwhile is refused at the end
    // instead of packed wrong.
    FileReader file;
    if (!file.open(it.disk, error)) {
        code = kErrRead;
        return false;
    }
    const std::uint64_t size = file.size();
    h.original_size = size;
    const std::string shown = o.full_paths ? it.disk : it.stored;
    const FileProgress progress{r, shown, size};
    // Reserve the header, write the data, then write the header with the final sizes and CRC.
    const off_t start = lseek(fd, 0, SEEK_END);
    h.packed_size = size;  // same header length whatever the method: 0x42 depends on the sizes
    if (!put_header(fd, h, hdr_size, error, code)) return false;
    const off_t data_start = start + static_cast<off_t>(hdr_size);
    bool stored = o.store || size == 0;
    std::uint64_t packed = size;
    std::uint16_t crc = 0;
    bool read_whole = false;  // the encoder took every byte: `crc` covers the whole file
    if (!stored) {
        FdSink sink(fd);
        FileSource source(file, progress);
        try {
            EncodeStats s = encode(source, size, o.method, sink, size);
            sink.flush();
            packed = s.packed_size;
        } catch (const ReadFailed& x) {
            error = x.what();
            code = kErrRead;
            return false;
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
        crc = source.crc;
        if (packed >= size) {
            // Read again to be stored as it is; the encoder may have stopped part way.
            read_whole = source.taken == size;
            stored = true;
            if (ftruncate(fd, data_start) != 0 || lseek(fd, data_start, SEEK_SET) < 0) {
                error = std::strerror(errno);
                code = kErrWrite;
                return false;
            }
        }
    }
    if (stored) {
        const std::uint16_t first = crc;
        packed = size;
        if (size && !store_file(fd, file, progress, crc, error, code)) return false;
        if (read_whole && crc != first) {
            error = "file changed while it was read";
            code = kErrRead;
            return false;
        }
        std::memcpy(h.method, "-lh0-", 6);
    } else {
        std::memcpy(h.method, method_name(o.method), 6);
    }
    if (!file.unchanged(error)) {
        code = kErrRead;
        return false;
    }
    h.crc = crc;
    h.packed_size = packed;
    std::vector<std::uint8_t> final_hdr = build_header(h);
    if (final_hdr.size() != hdr_size) {
        // Only the 64-bit size extension can change the length; rewrite the member.
        error = "header size changed";
        code = kErrInternal;
        return false;
    }
    if (pwrite(fd, final_hdr.data(), final_hdr.size(), start) != static_cast<ssize_t>(final_hdr.size())) {
        error = std::strerror(errno);
        code = kErrWrite;
        return false;
    }
    lseek(fd, 0, SEEK_END);
    line = "Packed    " + shown + " (" + h.method + ", " + std::to_string(size) + " -> " + std::to_string(packed) +
           " bytes)";
    return true;
}

}  // namespace

int cmd_pack(const Options& o, Report& r) {
    const std::string archive = o.args[0];
    std::vector<std::string> names(o.args.begin() + 1, o.args.end());
    std::string base;
    bool have_base = false;
    if (!names.empty() && (names[0].empty() || names[0].back() == '/')) {
        base = names[0];
        have_base = true;
        names.erase(names.begin());
    }
    // The tool's rule: a base folder with nothing named after it is the folder to pack.
    if (o.whole_folders && have_base && names.empty() && !base.empty()) {
        names.push_back(base);
        base.clear();
        have_base = false;
    }
    if (names.empty()) {
        r.fail(kErrNothing, "Error: no files to pack; " + archive + " not written");
        return r.status;
    }
    const bool keep_dirs = o.keep_dirs == 1;
    // The tool's rule without -x: a folder named keeps its path and the folders below it.
    const bool folder_paths = o.whole_folders && o.keep_dirs == -1;
    Collector col{o, r, keep_dirs, {}, {}};
    struct stat ast {};
    const bool archive_exists = stat(archive.c_str(), &ast) == 0;
    if (archive_exists && !S_ISREG(ast.st_mode)) {
        r.fail(kErrOpen, "Error: cannot open archive " + archive + ": " +
                             (S_ISDIR(ast.st_mode) ? "is a folder" : "not a regular file"));
        return r.status;
    }
    if (archive_exists) col.skip.insert({ast.st_dev, ast.st_ino});
    for (const auto& n : names) {
        std::set<std::pair<dev_t, ino_t>> anc;
        if (n == "*") {
            const std::string dir = base.empty() ? "." : base;
            struct stat st {};
            if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                r.fail(kErrRead, "Error     " + dir + ": no such folder");
                continue;
            }
            col.add_tree(base.empty() ? "" : base, "", st, anc, true);
            continue;
        }
        const std::string disk = base + n;
        struct stat st {};
        const bool found = stat(disk.c_str(), &st) == 0;
        const int stat_error = errno;
        const bool folder_path = folder_paths && found && S_ISDIR(st.st_mode);
        col.keep_dirs = keep_dirs || folder_path;
        std::string stored;
        if (col.keep_dirs) {
            bool escapes = false;
            std::string rel = n;
            if (!have_base)
                while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
            // Without its leading "..", which normalize_rel drops, for a folder the tool named.
            stored = normalize_rel(rel, escapes);
            if (escapes && !folder_path) {
                r.fail(kErrRead, "Error     " + n + ": the name leads out of the base folder");
                continue;
            }
        } else {
            stored = name_part(n);
            if (stored == "." || stored == "..") stored.clear();
        }
        if (!found) {
            r.fail(kErrRead, "Error     " + disk + ": " + std::strerror(stat_error));
            continue;
        }
        if (stored.empty() && !S_ISDIR(st.st_mode)) {
            r.fail(kErrRead, "Error     " + disk + ": no name to store");
            continue;
        }
        col.add_tree(disk, stored, st, anc, stored.empty());
    }
    auto key = [](std::string s) {
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    };
    // One command stores each name once. The same file or folder reached twice (named and found
    // again below a named folder, or through a link) is packed once, at its last place. Two
    // different files, or a file and a folder, for one stored name would make the member hold
    // only one of them: the command is refused and the archive is left as it was.
    std::map<std::string, std::size_t> last;
    bool conflict = false;
    for (std::size_t i = 0; i < col.items.size(); ++i) {
        const Item& it = col.items[i];
        auto [at, fresh] = last.emplace(key(it.stored), i);
        if (fresh) continue;
        const Item& before = col.items[at->second];
        const bool same =
            (before.is_dir && it.is_dir) ||
            (!before.is_dir && !it.is_dir && before.st.st_dev == it.st.st_dev && before.st.st_ino == it.st.st_ino);
        if (!same) {
            r.fail(kErrCommand, "Error: " + before.disk + " and " + it.disk + " would both be stored as " +
                                    key(it.stored) + (keep_dirs ? "" : " (-x1 keeps their folders in the names)"));
            conflict = true;
        }
        at->second = i;
    }
    if (conflict) {
        r.line("Nothing packed; " + archive + (archive_exists ? " left as it was" : " not written"));
        return r.status;
    }
    std::vector<Item> items;
    for (std::size_t i = 0; i < col.items.size(); ++i)
        if (last[key(col.items[i].stored)] == i) items.push_back(col.items[i]);
    if (items.empty()) {
        r.fail(kErrNothing, "Error: no files to pack; " + archive + " not written");
        return r.status;
    }

    // The existing archive's members are kept byte for byte unless replaced.
    FileImage old;
    Listing oldL;
    if (archive_exists) {
        if (!open_archive(archive, old, oldL, r, o.charset())) return r.status;
        if (!oldL.ok) {
            r.fail(kErrDamaged, "Error: " + archive + ": " + oldL.error + "; archive left unchanged");
            return r.status;
        }
    }
    std::map<std::string, std::size_t> new_index;
    for (std::size_t i = 0; i < items.size(); ++i) new_index[key(items[i].stored)] = i;

    const std::string folder = folder_part(archive);
    // A new archive gets read and write for all less the umask, applied by the kernel.
    std::string tmp;
    int fd = create_temp(folder, name_part(archive), 0666, tmp);
    if (fd < 0) {
        r.fail(kErrWrite, "Error: cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " +
                              std::strerror(errno));
        return r.status;
    }
    // Whatever ends this function early (an exception included), the temporary file goes.
    struct TempFile {
        int& fd;
        const std::string& path;
        bool keep = false;
        ~TempFile() {
            if (fd >= 0) ::close(fd);
            if (!keep) unlink(path.c_str());
        }
    } guard{fd, tmp};
    std::vector<bool> written(items.size(), false);
    std::vector<bool> unread(items.size(), false);  // could not be read: what it replaces stays
    std::size_t packed = 0, kept = 0, unpacked = 0;
    bool failed = false;
    auto put_new = [&](std::size_t i) {
        std::string line, err;
        int code = kOk;
        const off_t pos = lseek(fd, 0, SEEK_END);
        if (write_member(fd, items[i], o, r, line, err, code)) {
            r.line(line);
            ++packed;
        } else {
            r.fail(code, "Error     " + items[i].disk + ": " + err);
            // A file that could not be read is left out: the archive's member of that name, if
            // any, is kept as it was, and so is the rest of the archive.
            if (code == kErrWrite || code == kErrInternal || pos < 0 || ftruncate(fd, pos) != 0) failed = true;
            else unread[i] = true;
            ++unpacked;
            lseek(fd, 0, SEEK_END);
        }
        written[i] = true;
    };
    for (const Entry& e : oldL.entries) {
        if (failed) break;
        auto it = new_index.find(key(e.safe_path()));
        if (it != new_index.end()) {
            if (!written[it->second]) put_new(it->second);
            if (failed || !unread[it->second]) continue;
        }
        const std::uint64_t from = e.header_offset, len = e.data_offset + e.packed_size - e.header_offset;
        if (!write_all(fd, old.data() + from, static_cast<std::size_t>(len))) {
            r.fail(kErrWrite, std::string("Error: cannot write: ") + std::strerror(errno));
            failed = true;
            break;
        }
        ++kept;
    }
    for (std::size_t i = 0; i < items.size() && !failed; ++i)
        if (!written[i]) put_new(i);
    const std::uint8_t endmark = 0;
    if (!failed && !write_all(fd, &endmark, 1)) {
        r.fail(kErrWrite, std::string("Error: cannot write: ") + std::strerror(errno));
        failed = true;
    }
    if (!failed && fsync(fd) != 0) {
        r.fail(kErrWrite, std::string("Error: cannot write: ") + std::strerror(errno));
        failed = true;
    }
    if (archive_exists) fchmod(fd, ast.st_mode & 07777);
    ::close(fd);
    fd = -1;
    if (failed || packed == 0) {
        if (!failed) r.fail(kErrNothing, "Error: nothing could be packed; " + archive + " not written");
        else r.line(archive + " left unchanged");
        return r.status;
    }
    if (rename(tmp.c_str(), archive.c_str()) != 0) {
        r.fail(kErrWrite, "Error: cannot write " + archive + ": " + std::strerror(errno));
        return r.status;
    }
    guard.keep = true;
    std::string details;
    if (kept) details = std::to_string(kept) + " kept from the archive";
    if (unpacked) details += (details.empty() ? "" : ", ") + std::to_string(unpacked) + " failed";
    r.line(std::to_string(packed) + " members packed into " + archive + (details.empty() ? "" : " (" + details + ")"));
    return r.status;
}

}  // namespace lzh
