// Files and names for the commands, as two headers declare them:
// - ops.h: the guarded readers of a file (FileReader, ArchiveFile in bounded pieces, FileImage
//   whole), a report line made printable (printable) and the member selection by patterns
//   (Selection);
// - commands.h: what the commands share of paths and files (name_part, folder_part, write_all,
//   open_archive over either reader, create_temp).
// One file for both, since open_archive reports a file that changed while it was read as the
// readers do.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

#include "charset.h"
#include "commands.h"

namespace lzh {

namespace {

// Size and both times are compared, the times down to the nanosecond. Any write moves ctime on, so
// a rewrite of equal length still shows after a program has set mtime back.
bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

const char kChanged[] = "file changed while it was read";

// Opens `path` for reading when it is a regular file, with its state in `st`; -1 and the reason
// otherwise. O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused here.
int open_regular(const std::string& path, struct stat& st, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
        ::close(fd);
        return -1;
    }
    // From here the caller owns the descriptor and must close it.
    return fd;
}

}  // namespace

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileReader::open(const std::string& path, std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    // Reset before the attempt, so a failed open leaves fd_ at -1 and a size of 0, and a later
    // read of one byte or more is refused by its length check.
    size_ = pos_ = 0;
    fd_ = open_regular(path, before_, error);
    if (fd_ < 0) return false;
    size_ = static_cast<std::uint64_t>(before_.st_size);
    return true;
}

bool FileReader::read(std::uint8_t* out, std::size_t n, std::string& error) {
    // Written as a subtraction because pos_ + n could overflow, while pos_ stays within size_.
    // With size_ 10 and pos_ 8, a request for 3 bytes fails since only 2 are left.
    if (n > size_ - pos_) {
        error = kChanged;
        return false;
    }
    // One call may deliver fewer bytes than asked. With n at 0 nothing is read and `out` is not
    // touched, so FileImage::open may pass a null buffer for an empty file.
    while (n > 0) {
        ssize_t got = ::read(fd_, out, n);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {  // shorter than it was a moment ago
            error = kChanged;
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
        pos_ += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Only the position goes back. before_ keeps the state from open(), so unchanged() after a second
// pass covers both passes.
bool FileReader::rewind(std::string& error) {
    if (lseek(fd_, 0, SEEK_SET) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    pos_ = 0;
    return true;
}

// To be called after the last byte was read: a file read only in part fails on pos_ != size_.
bool FileReader::unchanged(std::string& error) {
    std::uint8_t extra;
    ssize_t n;
    // Tries one byte past the expected end. Only end of file gives 0; a file that grew gives 1,
    // and a read error -1, which also counts as changed.
    do n = ::read(fd_, &extra, 1);
    while (n < 0 && errno == EINTR);
    struct stat after {};
    if (pos_ != size_ || n != 0 || fstat(fd_, &after) != 0 || !same_file_state(before_, after)) {
        error = kChanged;
        return false;
    }
    return true;
}

ArchiveFile::~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ArchiveFile::open(const std::string& path, std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    size_ = 0;
    // Windows filled from the former file must go, or view() would hand out its bytes for the new
    // one.
    for (Window& w : windows_) w.bytes.clear();
    fd_ = open_regular(path, before_, error);
    if (fd_ < 0) return false;
    size_ = static_cast<std::uint64_t>(before_.st_size);
    return true;
}

// Fills `out` completely or throws ReadFailed. pread takes its own offset, so reads for different
// windows share no file position and may come in any order.
void ArchiveFile::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (offset > size_ || n > size_ - offset) throw ReadFailed(kChanged);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw ReadFailed(std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) throw ReadFailed(kChanged);  // shorter than it was at open
        out += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

// Returns a pointer into the window of `slot`, valid until that slot is refilled or another file
// is opened. `got` may exceed `want`, and falls below it only when the file ends first.
const std::uint8_t* ArchiveFile::view(int slot, std::uint64_t offset, std::size_t want, std::size_t& got) {
    // Read ahead in pieces of kPiece, so that walking small headers one after another reads the
    // file in large pieces.
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    Window& w = windows_[slot];
    const std::uint64_t left = size_ - offset;
    const std::size_t need = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    // Refills when the request starts before the window, starts past its end, or finds too few
    // bytes left in it. The second test keeps the subtraction in the third from wrapping. With a
    // window of 65536 bytes at 1000, a request for 1000 bytes at 66000 finds 536 and reads anew
    // from 66000.
    if (offset < w.offset || offset - w.offset > w.bytes.size() || w.bytes.size() - (offset - w.offset) < need) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(want, kPiece), left));
        w.bytes.clear();
        w.offset = offset;
        w.bytes.resize(n);
        read(offset, w.bytes.data(), n);
    }
    const std::size_t at = static_cast<std::size_t>(offset - w.offset);
    got = w.bytes.size() - at;
    return w.bytes.data() + at;
}

// Unlike FileReader, this does not ask that the whole file was read, since an archive is viewed in
// parts.
bool ArchiveFile::unchanged(std::string& error) {
    std::uint8_t extra;
    ssize_t n;
    do n = ::pread(fd_, &extra, 1, static_cast<off_t>(size_));
    while (n < 0 && errno == EINTR);
    struct stat after {};
    if (n != 0 || fstat(fd_, &after) != 0 || !same_file_state(before_, after)) {
        error = kChanged;
        return false;
    }
    return true;
}

FileImage::~FileImage() {
    if (data_) munmap(data_, size_);
}

bool FileImage::open(const std::string& path, std::string& error) {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    FileReader file;
    if (!file.open(path, error)) return false;
    const std::size_t size = static_cast<std::size_t>(file.size());
    // Stays null for an empty file, because mmap refuses a length of 0; the open still succeeds,
    // with size 0.
    std::uint8_t* buf = nullptr;
    if (size > 0) {
        // Anonymous memory, released in one piece and accounted for in full when it is asked for:
        // a file larger than the system can hold fails here with an error, instead of waking the
        // out-of-memory killer in the middle of the read (which reserving nothing would risk).
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        buf = static_cast<std::uint8_t*>(p);
    }
    // unchanged() must come after the full read. data_ and size_ are set only once both succeed,
    // so a failure leaves the image empty.
    if (!file.read(buf, size, error) || !file.unchanged(error)) {
        if (buf) munmap(buf, size);
        return false;
    }
    if (buf) mprotect(buf, size, PROT_READ);
    data_ = buf;
    size_ = size;
    return true;
}

std::string printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = control_length(s, i);
        // A control of several bytes becomes a single '?', so the result is never longer than the
        // input.
        out.push_back(n ? '?' : s[i]);
        i += n ? n : 1;
    }
    return out;
}

Selection::Selection(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), hit_(patterns_.size(), false) {
    // take() compares paths without a final slash, so "dir/" has to become "dir" to match.
    for (auto& q : patterns_)
        while (!q.empty() && q.back() == '/') q.pop_back();
}

bool Selection::take(const Entry& e) {
    if (patterns_.empty()) return true;
    std::string p = e.safe_path();
    if (!p.empty() && p.back() == '/') p.pop_back();
    bool any = false;
    // Does not stop at the first match: each matching pattern has to be marked, or
    // report_unmatched() would name it wrongly.
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        const std::string& q = patterns_[i];
        // A pattern matches the path itself, a folder above it, or as a wildcard. "a/b" takes
        // "a/b/c" but not "a/bc", because a slash must follow. With flags 0, '*' also crosses
        // slashes, so "*.txt" takes "a/b.txt".
        if (q == p || (p.size() > q.size() && p.compare(0, q.size(), q) == 0 && p[q.size()] == '/') ||
            fnmatch(q.c_str(), p.c_str(), 0) == 0) {
            hit_[i] = true;
            any = true;
        }
    }
    return any;
}

// Meaningful only after take() has seen all members, as it reads the marks left there.
void Selection::report_unmatched(Report& r) const {
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (!hit_[i]) r.fail(kErrNothing, "Error: no member matches " + patterns_[i]);
}

// Final slashes are dropped first: "a/b/" gives "b", while "/" gives an empty string.
std::string name_part(const std::string& p) {
    std::string q = p;
    while (q.size() > 1 && q.back() == '/') q.pop_back();
    std::size_t s = q.rfind('/');
    return s == std::string::npos ? q : q.substr(s + 1);
}

// Keeps the slash, so a name can be appended directly, as create_temp does; without a slash the
// result is empty.
std::string folder_part(const std::string& p) {
    std::size_t s = p.rfind('/');
    return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}

// Continues after short writes. On false, errno holds the reason and some of the bytes may already
// be written.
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

namespace {

// What both ways of opening an archive report: a file that cannot be opened or read, and one
// that holds no archive.
bool cannot_open(const std::string& path, const std::string& err, Report& r) {
    r.fail(kErrOpen, "Error: cannot open archive " + path + ": " + err);
    return false;
}

bool found_archive(const std::string& path, const Listing& L, Report& r) {
    if (L.found) return true;
    r.fail(kErrNotArchive, "Error: " + path + " is not an LZH archive");
    return false;
}

}  // namespace

bool open_archive(const std::string& path, ArchiveFile& m, Listing& L, Report& r, const char* name_charset) {
    std::string err;
    if (!m.open(path, err)) return cannot_open(path, err, r);
    try {
        L = parse_archive(m, name_charset);
    } catch (const ReadFailed& x) { err = x.what(); }
    // Checked only when parsing read everything it needed, so an earlier read error keeps its own
    // message. A listing made from a file that changed meanwhile is refused.
    if (err.empty() && !m.unchanged(err)) err = kChanged;
    if (!err.empty()) return cannot_open(path, err, r);
    return found_archive(path, L, r);
}

// Needs no check after parsing: FileImage::open has already made it, and the parser works on the
// copy in memory.
bool open_archive(const std::string& path, FileImage& m, Listing& L, Report& r, const char* name_charset) {
    std::string err;
    if (!m.open(path, err)) return cannot_open(path, err, r);
    L = parse_archive(m.data(), m.size(), name_charset);
    return found_archive(path, L, r);
}

// `folder` must be empty or end in a slash: "out/" with stem "x" gives "out/.x." and six
// characters. The caller owns the descriptor; `path` is set only on success, and on -1 errno tells
// why.
int create_temp(const std::string& folder, const std::string& stem, mode_t mode, std::string& path) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "." + stem + ".";
        for (int i = 0; i < 6; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            name.push_back(letters[x % 62]);
        }
        // O_EXCL makes the test for an existing name and the creation one step, so a file or link
        // already there is never opened.
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        // Only a name already taken is worth another try; x runs on, so the next attempt draws new
        // letters.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace lzh
