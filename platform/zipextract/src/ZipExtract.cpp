#include "zipextract/ZipExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/BlockingCall.h"
#include "rtl/Fd.h"
#include "rtl/ReplacingFile.h"
#include "rtl/SysUtils.h"

namespace zipextract {

namespace {

std::atomic<std::uint64_t> g_limit{0};

std::uint64_t OutputLimit() {
    const std::uint64_t l = g_limit.load();
    return l ? l : kOutputLimit;
}

TZipResult Fail(TZipCause cause, const std::string& text) { return {cause, rtl::FromUtf8(text)}; }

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

// Little-endian numbers of the archive's records.
std::uint64_t Le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool ReadAt(int fd, unsigned char* into, std::size_t count, std::uint64_t offset) {
    while (count > 0) {
        const ssize_t n = pread(fd, into, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// What the end records of an archive say of its central directory.
struct TDirectoryClaim {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// The most entries, and the most bytes, that the end of the archive `fd` (of `size` bytes) says
// its central directory holds, read before libzip loads any of it: every end-of-central-directory
// record in the last 64 KiB (a comment may hold more than one signature, and libzip settles on
// one only as it loads a directory), and for one that a zip64 locator precedes, the zip64 record
// it points to. The file's last 65,557 bytes are read, and 76 more for each record found;
// nullopt when a read fails or a zip64 record is not where its locator says. Zeros when there is
// no end record at all.
std::optional<TDirectoryClaim> ClaimedDirectory(int fd, std::uint64_t size) {
    constexpr std::size_t kEndRecord = 22, kLocator = 20, kZip64Record = 56;
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecord + 0xFFFF));
    std::vector<unsigned char> bytes(tail);
    const std::uint64_t start = size - tail;
    if (!ReadAt(fd, bytes.data(), tail, start)) return std::nullopt;
    TDirectoryClaim most;
    for (std::size_t at = tail >= kEndRecord ? tail - kEndRecord + 1 : 0; at-- > 0;) {
        const unsigned char* r = bytes.data() + at;
        if (std::memcmp(r, "PK\5\6", 4) != 0) continue;
        // 0xFFFF (0xFFFFFFFF for the size) stands for a value in the zip64 record, where there
        // is one.
        const std::uint64_t on_disk = Le(r + 8, 2), total = Le(r + 10, 2), directory = Le(r + 12, 4);
        const std::uint64_t record = start + at;
        unsigned char locator[kLocator];
        if (record < kLocator || !ReadAt(fd, locator, kLocator, record - kLocator) ||
            std::memcmp(locator, "PK\6\7", 4) != 0) {
            most.entries = std::max({most.entries, on_disk, total});
            most.bytes = std::max(most.bytes, directory);
            continue;
        }
        unsigned char zip64[kZip64Record];
        const std::uint64_t where = Le(locator + 8, 8);
        if (size < kZip64Record || where > size - kZip64Record || !ReadAt(fd, zip64, kZip64Record, where) ||
            std::memcmp(zip64, "PK\6\6", 4) != 0)
            return std::nullopt;
        for (const std::uint64_t count : {on_disk, total})
            if (count != 0xFFFF) most.entries = std::max(most.entries, count);
        if (directory != 0xFFFFFFFF) most.bytes = std::max(most.bytes, directory);
        most.entries = std::max({most.entries, Le(zip64 + 24, 8), Le(zip64 + 32, 8)});
        most.bytes = std::max(most.bytes, Le(zip64 + 40, 8));
    }
    return most;
}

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

namespace {

// The extraction itself, on whichever thread runs the blocking call.
TZipResult ExtractMemberHere(const String& ArchivePath, const String& MemberName, const String& DestDir) {
    const std::string name = rtl::ToUtf8(MemberName);
    const std::string archive_path = rtl::NativePath(ArchivePath);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return Fail(TZipCause::BadName, "not a member name of its own: \"" + name + "\"");

    // O_NONBLOCK: a FIFO put in the archive's place does not hang the open.
    rtl::TFd archive_fd(open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!archive_fd.Valid() || fstat(archive_fd.Get(), &st) != 0)
        return Fail(TZipCause::CannotOpen, archive_path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(TZipCause::CannotOpen, archive_path + ": not a file");

    // libzip loads the whole central directory as it opens an archive: one that lists more
    // entries, or takes more bytes, than the bounds is refused before that.
    const std::optional<TDirectoryClaim> claimed =
        ClaimedDirectory(archive_fd.Get(), static_cast<std::uint64_t>(st.st_size));
    if (!claimed) return Fail(TZipCause::Damaged, archive_path + ": the end of the central directory cannot be read");
    if (claimed->entries > kEntryLimit)
        return Fail(TZipCause::Damaged, archive_path + ": the central directory lists " +
                                            std::to_string(claimed->entries) + " entries, more than " +
                                            std::to_string(kEntryLimit));
    if (claimed->bytes > kDirectoryLimit)
        return Fail(TZipCause::Damaged, archive_path + ": the central directory takes " +
                                            std::to_string(claimed->bytes) + " bytes, more than " +
                                            std::to_string(kDirectoryLimit));

    int zip_error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_fdopen(archive_fd.Get(), ZIP_RDONLY, &zip_error));
    if (!za) {
        const TZipCause cause = zip_error == ZIP_ER_NOZIP ? TZipCause::NotAnArchive : TZipCause::Damaged;
        return Fail(cause, archive_path + ": " + ZipErrorText(zip_error));
    }
    archive_fd.Release();  // the archive owns it now

    // The one member of the name; the others are looked at by name only.
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    zip_int64_t found = -1;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!entry || !SameText(std::string_view(entry), name)) continue;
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
    const std::string target = dest_dir + (dest_dir.back() == '/' ? "" : "/") + name;
    rtl::TReplacingFile out;
    if (const int error = out.Open(target, {.TakeEarlierMode = false}); error != 0)
        return Fail(TZipCause::WriteFailed, dest_dir + ": " + std::strerror(error));

    std::unique_ptr<zip_file_t, FileCloser> zf(zip_fopen_index(za.get(), index, 0));
    if (!zf) {
        const int code = zip_error_code_zip(zip_get_error(za.get()));
        const TZipCause cause = code == ZIP_ER_NOPASSWD || code == ZIP_ER_ENCRNOTSUPP ? TZipCause::Encrypted
                                : code == ZIP_ER_COMPNOTSUPP                          ? TZipCause::UnsupportedMethod
                                                                                      : TZipCause::Damaged;
        return Fail(cause, member + ": " + zip_strerror(za.get()));
    }

    // libzip checks the CRC-32 and the size against the central directory when the data ends;
    // the bound is ours, on the bytes as they come out of the inflater.
    const std::uint64_t limit = OutputLimit();
    std::uint64_t written = 0;
    std::vector<char> buffer(1 << 18);
    for (;;) {
        if (rtl::BlockingCallsAbandoned()) return Fail(TZipCause::Abandoned, member + ": given up");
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
        if (const int error = out.Write(buffer.data(), static_cast<size_t>(n)); error != 0)
            return Fail(TZipCause::WriteFailed, target + ": " + std::strerror(error));
        written += static_cast<std::uint64_t>(n);
    }
    if (written != zs.size)
        return Fail(TZipCause::Damaged, member + ": " + std::to_string(written) + " bytes where the archive says " +
                                            std::to_string(zs.size));
    // The list's date is the one the archive gives it, as for the LZH archives: it is the day
    // the status bar shows.
    if (zs.valid & ZIP_STAT_MTIME) {
        const timespec times[2] = {{0, UTIME_OMIT}, {zs.mtime, 0}};
        futimens(out.Handle(), times);  // a list whose date cannot be set is still the whole list
    }
    if (const int error = out.Commit(); error != 0)
        return Fail(TZipCause::WriteFailed, target + ": " + std::strerror(error));
    return {};
}

}  // namespace

TZipResult ExtractMember(const String& ArchivePath, const String& MemberName, const String& DestDir) {
    TZipResult result;
    // The window's thread waits for the extraction, but its windows keep answering.
    if (!rtl::RunBlockingCall([&] { result = ExtractMemberHere(ArchivePath, MemberName, DestDir); }))
        return Fail(TZipCause::Abandoned, rtl::ToUtf8(ArchivePath) + ": given up before it began");
    return result;
}

}  // namespace zipextract
