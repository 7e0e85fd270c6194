#include "ListUnpacking.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace PostDeltaUnit {

namespace {

class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsciiText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// The names in the open folder `fd`, "." and ".." left out.
std::vector<std::string> NamesIn(int fd) {
    std::vector<std::string> names;
    const int copy = dup(fd);
    if (copy < 0) return names;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return names;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Removes the folder `name` in the open folder `parent` with everything below it. Links are
// removed as links, never followed; a folder the archive gave no access to is given it first.
void RemoveTree(int parent, const std::string& name) {
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(parent, name.c_str(), 0);
        return;
    }
    if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(parent, name.c_str(), S_IRWXU, 0);
    {
        const TFd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) return;
        for (const std::string& entry : NamesIn(dir.get())) RemoveTree(dir.get(), entry);
    }
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The name of the list at the top of the open folder `fd`: an exact match first, else the
// first (in byte order) that differs only in ASCII letter case; a regular file, never a link.
// Empty when there is none.
std::string FindList(int fd, const std::string& list) {
    std::string found;
    for (const std::string& name : NamesIn(fd)) {
        if (!SameAsciiText(name, list)) continue;
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (name == list) return name;
        if (found.empty() || name < found) found = name;
    }
    return found;
}

constexpr char kPrivatePrefix[] = ".unpack-";

// A private folder's name: the prefix and six letters or digits, as mkdtemp makes it.
bool IsPrivateFolderName(const std::string& name) {
    const std::size_t prefix = sizeof kPrivatePrefix - 1;
    if (name.size() != prefix + 6 || name.compare(0, prefix, kPrivatePrefix) != 0) return false;
    for (std::size_t i = prefix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Removes the private folders that unpackings of killed runs left in the open folder `fd`:
// folders of this user that no unpacking holds locked (each holds its own) and that have not
// changed for rtl::kLeftTemporaryFileAge seconds.
void RemoveLeftPrivateFolders(int fd) {
    const time_t now = std::time(nullptr);
    for (const std::string& name : NamesIn(fd)) {
        if (!IsPrivateFolderName(name)) continue;
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid() || now - st.st_mtime <= rtl::kLeftTemporaryFileAge)
            continue;
        const TFd held(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (held.get() >= 0 && flock(held.get(), LOCK_EX | LOCK_NB) == 0) RemoveTree(fd, name);
    }
}

}  // namespace

bool UnpackOnlyList(const String& Folder, const String& ListName,
                    const std::function<void(const String& PrivateFolder)>& Unpack) {
    const std::string folder = rtl::NativePath(Folder);
    const TFd folder_fd(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) return false;

    RemoveLeftPrivateFolders(folder_fd.get());

    const std::string prefix = folder.empty() ? "./" : folder.back() != '/' ? folder + "/" : folder;
    std::string made = prefix + kPrivatePrefix + "XXXXXX";
    if (!mkdtemp(made.data())) return false;
    const std::string private_name = made.substr(prefix.size());
    // Removed again however the unpacking ends.
    struct TRemoval {
        int parent;
        const std::string& name;
        ~TRemoval() { RemoveTree(parent, name); }
    } removal{folder_fd.get(), private_name};

    bool moved = false;
    {
        const TFd private_fd(
            openat(folder_fd.get(), private_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Its mode exactly, whatever the umask took away; held locked while it is in use.
        if (private_fd.get() < 0 || fchmod(private_fd.get(), S_IRWXU) != 0 ||
            flock(private_fd.get(), LOCK_EX | LOCK_NB) != 0)
            return false;

        Unpack(rtl::FromUtf8(made));

        const std::string list = rtl::NativePath(ListName);
        const std::string found = FindList(private_fd.get(), list);
        moved = !found.empty() && renameat(private_fd.get(), found.c_str(), folder_fd.get(), list.c_str()) == 0;
    }
    return moved;
}

}  // namespace PostDeltaUnit
