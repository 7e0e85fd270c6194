#include "ListUnpacking.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "rtl/BlockingCall.h"
#include "rtl/Fd.h"
#include "rtl/LeftFiles.h"
#include "rtl/ReplacingFile.h"
#include "rtl/SysUtils.h"

namespace PostDeltaUnit {

namespace {

using rtl::NamesIn;
using rtl::TFd;

// The name of the list at the top of the open folder `fd`: an exact match first, else the
// first (in byte order) that differs only in ASCII letter case; a regular file, never a link.
// Empty when there is none.
std::string FindList(int fd, const std::string& list) {
    std::string found;
    for (const std::string& name : NamesIn(fd)) {
        if (!SameText(name, list)) continue;
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (name == list) return name;
        if (found.empty() || name < found) found = name;
    }
    return found;
}

// Writes the list `name` of the open folder `from` to `target` as a file the program makes: the
// list's bytes and its date, with the mode a new file gets, whatever the archive stored for it.
bool CopyOut(int from, const std::string& name, const std::string& target) {
    struct stat st;
    if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    // The archive may have stored a mode that keeps even its owner from reading it.
    if ((st.st_mode & S_IRUSR) == 0 && fchmodat(from, name.c_str(), S_IRUSR | S_IWUSR, 0) != 0) return false;
    const TFd source(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!source.Valid() || fstat(source.Get(), &opened) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev)
        return false;
    rtl::TReplacingFile out;
    if (out.Open(target, {.TakeEarlierMode = false}) != 0) return false;
    if (out.WriteFrom(source.Get()) != 0) return false;
    // The list's date is the day the status bar shows.
    const timespec times[2] = {{0, UTIME_OMIT}, opened.st_mtim};
    futimens(out.Handle(), times);
    return out.Commit() == 0;
}

constexpr char kPrivatePrefix[] = ".unpack-";

// Inside a private folder: the mark that the program made it, and the folder the archive is
// unpacked into. Every member lands below the latter, so no archive reaches the mark.
constexpr char kMarkName[] = "mark";
constexpr char kUnpackedName[] = "unpacked";

// A private folder's name: the prefix and six letters or digits, as mkdtemp makes it.
bool IsPrivateFolderName(std::string_view name) {
    const std::size_t prefix = sizeof kPrivatePrefix - 1;
    if (name.size() != prefix + 6 || name.compare(0, prefix, kPrivatePrefix) != 0) return false;
    for (std::size_t i = prefix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// What the mark of the folder `st` says: the folder's own identity, so that a copy of the folder
// or a file of the mark's name elsewhere is no mark.
std::string MarkText(const struct stat& st) {
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

// Marks the new private folder `fd`, made a moment ago and not yet given to the archive.
bool Mark(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const TFd mark(openat(fd, kMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    const std::string text = MarkText(st);
    return mark.Valid() && write(mark.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// True when the open folder `fd` is a private folder as UnpackOnlyList makes it: mode 0700
// exactly, holding the mark of this very folder as a regular file of this user with one link.
bool CarriesTheMark(int fd) {
    struct stat st, mark_st;
    if (fstat(fd, &st) != 0 || (st.st_mode & 07777) != S_IRWXU) return false;
    const TFd mark(openat(fd, kMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!mark.Valid() || fstat(mark.Get(), &mark_st) != 0 || !S_ISREG(mark_st.st_mode) || mark_st.st_uid != geteuid() ||
        mark_st.st_nlink != 1)
        return false;
    const std::string expected = MarkText(st);
    char text[64];
    const ssize_t n = pread(mark.Get(), text, sizeof text, 0);
    return n == static_cast<ssize_t>(expected.size()) && std::memcmp(text, expected.data(), expected.size()) == 0;
}

}  // namespace

bool UnpackOnlyList(const String& Folder, const String& ListName,
                    const std::function<void(const String& PrivateFolder)>& Unpack) {
    // The program is closing (rtl/BlockingCall.h): nothing is made in its folder any more.
    if (rtl::BlockingCallsAbandoned()) return false;
    const std::string folder = rtl::NativePath(Folder);
    const TFd folder_fd(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.Valid()) return false;

    rtl::RemoveLeftEntries(folder_fd.Get(),
                           {.Kind = rtl::TLeftKind::Folder, .Named = IsPrivateFolderName, .Marked = CarriesTheMark});

    const std::string prefix = folder.empty() ? "./" : folder.back() != '/' ? folder + "/" : folder;
    std::string made = prefix + kPrivatePrefix + "XXXXXX";
    if (!mkdtemp(made.data())) return false;
    const std::string private_name = made.substr(prefix.size());
    // Removed again however the unpacking ends.
    struct TRemoval {
        int parent;
        const std::string& name;
        ~TRemoval() { rtl::RemoveTree(parent, name); }
    } removal{folder_fd.Get(), private_name};

    bool moved = false;
    {
        const TFd private_fd(
            openat(folder_fd.Get(), private_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Its mode exactly, whatever the umask took away; held locked while it is in use, and
        // marked before anything else is in it.
        if (!private_fd.Valid() || fchmod(private_fd.Get(), S_IRWXU) != 0 ||
            flock(private_fd.Get(), LOCK_EX | LOCK_NB) != 0 || !Mark(private_fd.Get()) ||
            mkdirat(private_fd.Get(), kUnpackedName, S_IRWXU) != 0)
            return false;
        const TFd unpacked_fd(openat(private_fd.Get(), kUnpackedName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!unpacked_fd.Valid() || fchmod(unpacked_fd.Get(), S_IRWXU) != 0) return false;

        Unpack(rtl::FromUtf8(made + "/" + kUnpackedName));
        // Asked to close while the library unpacked: what it made goes with the private folder.
        if (rtl::BlockingCallsAbandoned()) return false;

        const std::string list = rtl::NativePath(ListName);
        const std::string found = FindList(unpacked_fd.Get(), list);
        moved = !found.empty() && CopyOut(unpacked_fd.Get(), found, prefix + list);
    }
    return moved;
}

}  // namespace PostDeltaUnit
