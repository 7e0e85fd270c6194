#include "rtl/ReplacingFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "rtl/LeftFiles.h"

namespace rtl {

namespace {

// The temporary file's name: ".NAME.XXXXXX".
constexpr std::size_t kTailLength = 6;
constexpr char kTailCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool IsTailCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsTemporaryNameOf(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + 2 + kTailLength || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.')
        return false;
    for (const char c : entry.substr(name.size() + 2))
        if (!IsTailCharacter(c)) return false;
    return true;
}

// The NAME of the temporary files of the target `name`: the name itself, cut (at a character
// boundary) where it leaves no room for the two dots and the tail.
std::string TemporaryStem(std::string name) {
    constexpr std::size_t kLongest = NAME_MAX - 2 - kTailLength;
    if (name.size() > kLongest) {
        std::size_t cut = kLongest;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// Where the target is: its folder and its name there; the name is empty for a path that ends
// in "/". With `follow_link`, the file a link names.
struct TPlace {
    std::string folder;
    std::string name;
};

TPlace Locate(const std::string& target, bool follow_link) {
    std::string path = target;
    if (follow_link) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder, opened only to work in it: reading it needs no permission, searching it does.
int OpenFolder(const std::string& folder) { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Failures to make the temporary file that writing in place would meet as well.
bool IsShortage(int error_number) {
    return error_number == ENOSPC || error_number == EDQUOT || error_number == EMFILE || error_number == ENFILE ||
           error_number == ENOMEM;
}

int LockError() { return errno == EWOULDBLOCK ? EBUSY : errno; }

// The mode new content takes over from the earlier file: all of it but the set-user-ID and
// set-group-ID bits, so that content written here never runs with its owner's or group's rights.
mode_t TakenMode(mode_t earlier) { return earlier & 07777 & ~mode_t{S_ISUID | S_ISGID}; }

// Removes the temporary files of the target `stem` that killed runs left in the open folder
// `folder_fd`: regular files of this user, never a link, held by no run (LeftFiles.h).
void RemoveLeftTemporaryFiles(int folder_fd, const std::string& stem) {
    if (stem.empty()) return;
    RemoveLeftEntries(folder_fd, {.Kind = TLeftKind::File,
                                  .Named = [&stem](std::string_view entry) { return IsTemporaryNameOf(entry, stem); },
                                  .Marked = {}});
}

}  // namespace

void RemoveLeftTemporaryFilesOf(const std::string& target, const TReplaceOptions& options) {
    const TPlace place = Locate(target, options.FollowLink);
    if (place.name.empty()) return;
    const int folder = OpenFolder(place.folder);
    if (folder < 0) return;
    RemoveLeftTemporaryFiles(folder, TemporaryStem(place.name));
    close(folder);
}

int TReplacingFile::Open(const std::string& target, const TReplaceOptions& options) {
    Discard();
    if (options.WriteInPlaceWhereNeeded && !options.HoldEarlierFile) return EINVAL;
    FOptions = options;
    const TPlace place = Locate(target, options.FollowLink);
    if (place.name.empty()) {
        // "folder/": a folder, or nothing that can be written.
        const int fd = OpenFolder(target);
        if (fd < 0) return errno;
        close(fd);
        return EISDIR;
    }
    const auto fail = [this](int error_number) {
        Discard();
        return error_number;
    };
    FFolder = OpenFolder(place.folder);
    if (FFolder < 0) return fail(errno);
    FName = place.name;

    struct stat earlier {};
    bool have_earlier = false;
    if (options.HoldEarlierFile) {
        FEarlier = openat(FFolder, FName.c_str(), O_RDWR | O_CLOEXEC);
        if (FEarlier < 0 || fstat(FEarlier, &earlier) != 0) return fail(errno);
        if (S_ISDIR(earlier.st_mode)) return fail(EISDIR);
        if (flock(FEarlier, LOCK_EX | LOCK_NB) != 0) return fail(LockError());
        have_earlier = S_ISREG(earlier.st_mode);
    } else if (fstatat(FFolder, FName.c_str(), &earlier, 0) == 0) {
        if (S_ISDIR(earlier.st_mode)) return fail(EISDIR);
        have_earlier = S_ISREG(earlier.st_mode);
    }

    const std::string stem = TemporaryStem(FName);
    RemoveLeftTemporaryFiles(FFolder, stem);
    if (options.WriteInPlaceWhereNeeded && earlier.st_nlink > 1) return WriteInPlace();

    // Private while it is written when it is to take an earlier file's mode (Commit gives it
    // that mode); else with the mode a new file gets.
    const bool private_first = have_earlier && options.TakeEarlierMode;
    std::random_device random;
    int error_number = EEXIST;
    for (int attempt = 0; attempt < 100 && error_number == EEXIST; ++attempt) {
        std::string tail(kTailLength, 'x');
        for (char& c : tail) c = kTailCharacters[random() % (sizeof kTailCharacters - 1)];
        const std::string name = "." + stem + "." + tail;
        FHandle = openat(FFolder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, private_first ? 0600 : 0666);
        if (FHandle >= 0) {
            FTempName = name;
            break;
        }
        error_number = errno;
    }
    if (FHandle < 0) {
        if (options.WriteInPlaceWhereNeeded && !IsShortage(error_number)) return WriteInPlace();
        return fail(error_number);
    }
    if (flock(FHandle, LOCK_EX | LOCK_NB) != 0) return fail(LockError());
    return 0;
}

int TReplacingFile::WriteInPlace() {
    if (ftruncate(FEarlier, 0) != 0) {
        const int error_number = errno;
        Discard();
        return error_number;
    }
    // Where this process may not change the mode (the file is another's), the kernel drops the
    // bits itself at the first write.
    struct stat st;
    if (fstat(FEarlier, &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID)) != 0)
        (void)fchmod(FEarlier, TakenMode(st.st_mode));
    FHandle = FEarlier;
    FEarlier = -1;
    FInPlace = true;
    return 0;
}

int TReplacingFile::Write(const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(FHandle, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

int TReplacingFile::WriteFrom(int fd, bool* read_failed) {
    if (read_failed) *read_failed = false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (read_failed) *read_failed = true;
            return errno;
        }
        if (n == 0) return 0;
        if (const int error_number = Write(buffer.data(), static_cast<std::size_t>(n)); error_number != 0)
            return error_number;
    }
}

int TReplacingFile::Commit() {
    if (FInPlace) return 0;
    if (FHandle < 0 || FTempName.empty()) return EBADF;
    struct stat st;
    if (FOptions.TakeEarlierMode && fstatat(FFolder, FName.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
        fchmod(FHandle, TakenMode(st.st_mode)) != 0)
        return errno;
    if ((FOptions.Flush == TReplaceFlush::All ? fsync(FHandle) : fdatasync(FHandle)) != 0) return errno;
    const int fd = FHandle;
    FHandle = -1;
    if (close(fd) != 0) return errno;
    if (renameat(FFolder, FTempName.c_str(), FFolder, FName.c_str()) != 0) return errno;
    FTempName.clear();
    return 0;
}

void TReplacingFile::Discard() {
    if (FHandle >= 0) close(FHandle);
    if (!FTempName.empty()) unlinkat(FFolder, FTempName.c_str(), 0);
    if (FEarlier >= 0) close(FEarlier);
    if (FFolder >= 0) close(FFolder);
    FHandle = FEarlier = FFolder = -1;
    FTempName.clear();
    FName.clear();
    FInPlace = false;
}

}  // namespace rtl
