/*
 * Deletes stale temporary files named ".NAME.XXXXXX" from an open folder. Matching names are
 * collected first, then each file is opened, checked and unlinked while its lock is held. A file
 * that fails a check stays where it is, and the caller is told nothing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace rtl {

namespace {

bool IsTailCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ".NAME.XXXXXX" for `name`.
bool IsTemporaryNameOf(std::string_view entry, std::string_view name) {
    constexpr std::size_t kTail = 6;
    // The length is compared first, which keeps the indexing below in range: "a.txt" has 5
    // characters, so ".a.txt.Ab12Z9" must have 5 + 2 + 6 = 13.
    if (entry.size() != name.size() + 2 + kTail || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.')
        return false;
    for (const char c : entry.substr(name.size() + 2))
        if (!IsTailCharacter(c)) return false;
    return true;
}

}  // namespace

void RemoveLeftTemporaryFiles(int folder_fd, std::string_view name) {
    // An empty name would match entries such as "..abcdef".
    if (name.empty()) return;
    std::vector<std::string> candidates;
    {
        const int copy = dup(folder_fd);
        if (copy < 0) return;
        DIR* dir = fdopendir(copy);
        if (!dir) {
            close(copy);
            return;
        }
        while (const dirent* e = readdir(dir))
            if (IsTemporaryNameOf(e->d_name, name)) candidates.emplace_back(e->d_name);
        closedir(dir);
    }
    const time_t now = std::time(nullptr);
    for (const std::string& entry : candidates) {
        // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO from stalling
        // the open.
        const int fd = openat(folder_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st, again;
        // Locked while it is held, so that no download takes it meanwhile; the name must still be
        // this very file when it goes.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime > kLeftTemporaryFileAge && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(folder_fd, entry.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
            again.st_ino == st.st_ino)
            unlinkat(folder_fd, entry.c_str(), 0);
        // Closing also releases the lock, so it must come after the unlink.
        close(fd);
    }
}

}  // namespace rtl
