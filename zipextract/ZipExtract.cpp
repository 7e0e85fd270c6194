#include "ZipExtract.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace zipextract {

namespace {

std::atomic<std::uint64_t> g_limit{0};

std::uint64_t OutputLimit() {
    const std::uint64_t l = g_limit.load();
    return l ? l : kOutputLimit;
}

TZipResult Fail(TZipCause cause, const std::string& text) { return {cause, rtl::FromUtf8(text)}; }

bool SameAsciiText(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return !a[i] && i == b.size();
}

std::string ZipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// A file descriptor closed on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The hidden temporary file beside the target, removed unless it was renamed into place.
class TempFile {
public:
    TempFile(int dir, const std::string& target) : dir_(dir) {
        // ".NAME.XXXXXX" must stay within the longest name a folder entry may have.
        std::string base = target.substr(0, std::min<size_t>(target.size(), NAME_MAX - 8));
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            unsigned char r[6];
            if (getrandom(r, sizeof r, 0) != sizeof r) break;
            std::string name = "." + base + ".";
            for (unsigned char c : r) name += kChars[c % (sizeof kChars - 1)];
            fd_ = openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd_ >= 0) name_ = name;
            else if (errno != EEXIST) break;
        }
        error_ = fd_ < 0 ? errno : 0;
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!name_.empty()) unlinkat(dir_, name_.c_str(), 0);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Open() const { return fd_ >= 0; }
    int Error() const { return error_; }

    bool Write(const char* data, size_t len) {
        while (len > 0) {
            const ssize_t n = write(fd_, data, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    // Gives the file the time of its last change; the access time stays.
    void SetModified(time_t when) {
        const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
        futimens(fd_, times);  // a list whose date cannot be set is still the whole list
    }

    // Closes the file and renames it to `target`; the temporary name is gone either way.
    bool Commit(const std::string& target) {
        const int rc = close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error_ = errno;
            return false;
        }
        if (renameat(dir_, name_.c_str(), dir_, target.c_str()) != 0) {
            error_ = errno;
            return false;
        }
        name_.clear();
        return true;
    }

private:
    int dir_;
    int fd_ = -1;
    int error_ = 0;
    std::string name_;
};

// A member stored with a Unix mode says what it is; one from other systems marks a folder with
// the MS-DOS directory attribute.
bool IsRegularFile(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
    if (opsys == ZIP_OPSYS_UNIX) {
        const mode_t mode = attributes >> 16;
        return (mode & S_IFMT) == 0 || S_ISREG(mode);
    }
    return (attributes & 0x10) == 0;
}

}  // namespace

void SetOutputLimitForTesting(std::uint64_t bytes) { g_limit = bytes; }

TZipResult ExtractMember(const String& ArchivePath, const String& MemberName, const String& DestDir) {
    const std::string name = rtl::ToUtf8(MemberName);
    const std::string archive_path = rtl::NativePath(ArchivePath);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return Fail(TZipCause::BadName, "not a member name of its own: \"" + name + "\"");

    // O_NONBLOCK: a FIFO put in the archive's place does not hang the open.
    Fd archive_fd(open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (archive_fd.fd < 0 || fstat(archive_fd.fd, &st) != 0)
        return Fail(TZipCause::CannotOpen, archive_path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(TZipCause::CannotOpen, archive_path + ": not a file");

    int zip_error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_fdopen(archive_fd.fd, ZIP_RDONLY, &zip_error));
    if (!za) {
        const TZipCause cause = zip_error == ZIP_ER_NOZIP ? TZipCause::NotAnArchive : TZipCause::Damaged;
        return Fail(cause, archive_path + ": " + ZipErrorText(zip_error));
    }
    archive_fd.fd = -1;  // the archive owns it now

    // The one member of the name; the others are looked at by name only.
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    zip_int64_t found = -1;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!entry || !SameAsciiText(entry, name)) continue;
        if (found >= 0) return Fail(TZipCause::AmbiguousMember, archive_path + ": more than one member named " + name);
        found = i;
    }
    if (found < 0) return Fail(TZipCause::NoSuchMember, archive_path + ": no member named " + name);
    const auto index = static_cast<zip_uint64_t>(found);
    const std::string member = archive_path + ": " + zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);

    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &zs) != 0)
        return Fail(TZipCause::Damaged, member + ": " + zip_strerror(za.get()));
    if (!IsRegularFile(za.get(), index))
        return Fail(TZipCause::NotARegularFile, member + ": a folder, link or device, not a file");
    if ((zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE)
        return Fail(TZipCause::Encrypted, member + ": encrypted");
    if (!(zs.valid & ZIP_STAT_COMP_METHOD) || (zs.comp_method != ZIP_CM_STORE && zs.comp_method != ZIP_CM_DEFLATE))
        return Fail(TZipCause::UnsupportedMethod, member + ": compression method " + std::to_string(zs.comp_method) +
                                                      " (only stored and deflated are read)");
    if (!(zs.valid & ZIP_STAT_SIZE) || !(zs.valid & ZIP_STAT_CRC))
        return Fail(TZipCause::Damaged, member + ": no size or CRC-32 recorded");

    const std::string dest_dir = rtl::NativePath(DestDir.empty() ? String(u".") : DestDir);
    Fd dir(open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return Fail(TZipCause::WriteFailed, dest_dir + ": " + std::strerror(errno));

    std::unique_ptr<zip_file_t, FileCloser> zf(zip_fopen_index(za.get(), index, 0));
    if (!zf) {
        const int code = zip_error_code_zip(zip_get_error(za.get()));
        const TZipCause cause = code == ZIP_ER_NOPASSWD || code == ZIP_ER_ENCRNOTSUPP ? TZipCause::Encrypted
                                : code == ZIP_ER_COMPNOTSUPP                          ? TZipCause::UnsupportedMethod
                                                                                      : TZipCause::Damaged;
        return Fail(cause, member + ": " + zip_strerror(za.get()));
    }

    TempFile out(dir.fd, name);
    if (!out.Open()) return Fail(TZipCause::WriteFailed, dest_dir + ": " + std::strerror(out.Error()));

    // libzip checks the CRC-32 and the size against the central directory when the data ends;
    // the bound is ours, on the bytes as they come out of the inflater.
    const std::uint64_t limit = OutputLimit();
    std::uint64_t written = 0;
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const zip_int64_t n = zip_fread(zf.get(), buffer.data(), buffer.size());
        if (n < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(zf.get()));
            const TZipCause cause = code == ZIP_ER_CRC ? TZipCause::CrcMismatch : TZipCause::Damaged;
            return Fail(cause, member + ": " + zip_file_strerror(zf.get()));
        }
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > limit - written)
            return Fail(TZipCause::TooLarge, member + ": inflates to more than " + std::to_string(limit) +
                                                 " bytes (the archive says " + std::to_string(zs.size) + ")");
        if (!out.Write(buffer.data(), static_cast<size_t>(n)))
            return Fail(TZipCause::WriteFailed, dest_dir + "/" + name + ": " + std::strerror(out.Error()));
        written += static_cast<std::uint64_t>(n);
    }
    if (written != zs.size)
        return Fail(TZipCause::Damaged, member + ": " + std::to_string(written) + " bytes where the archive says " +
                                            std::to_string(zs.size));
    // The list's date is the one the archive gives it, as for the LZH archives: it is the day
    // the status bar shows.
    if (zs.valid & ZIP_STAT_MTIME) out.SetModified(zs.mtime);
    if (!out.Commit(name))
        return Fail(TZipCause::WriteFailed, dest_dir + "/" + name + ": " + std::strerror(out.Error()));
    return {};
}

}  // namespace zipextract
