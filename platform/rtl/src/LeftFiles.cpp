#include "rtl/LeftFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Fd.h"

namespace rtl {

std::vector<std::string> NamesIn(int fd) {
    std::vector<std::string> names;
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return names;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

namespace {

// The folder `name` of the open folder `parent`, opened to be emptied: never through a link,
// given its owner's access first where it lacks it.
int OpenToEmpty(int parent, const std::string& name) {
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
    if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(parent, name.c_str(), S_IRWXU, 0);
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One folder on the way down from the one being emptied.
struct TLevel {
    std::string name;  // in the folder above; empty for the top
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> folders;  // still to be emptied and removed
    std::vector<std::string> others;   // files, links and the rest: removed after the folders
};

bool ReadLevel(int fd, TLevel& level) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    for (std::string& name : NamesIn(fd)) {
        struct stat entry;
        const bool folder = fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
        (folder ? level.folders : level.others).push_back(std::move(name));
    }
    return true;
}

// Removes everything below the open folder `top`. The walk keeps one folder open, going down by
// name and back up through "..", which must then be the folder it came from; the names still to
// be removed are kept for each folder on the way. A folder's files go after its folders, so the
// top's own files (a mark, say) are the last to go.
void EmptyFolder(int top) {
    std::vector<TLevel> path(1);
    TFd current(fcntl(top, F_DUPFD_CLOEXEC, 0));
    if (!current.Valid() || !ReadLevel(current.Get(), path[0])) return;
    while (!path.empty()) {
        if (!path.back().folders.empty()) {
            TLevel below;
            below.name = std::move(path.back().folders.back());
            path.back().folders.pop_back();
            TFd child(OpenToEmpty(current.Get(), below.name));
            if (!child.Valid() || !ReadLevel(child.Get(), below)) continue;  // it stays, and so does its parent
            path.push_back(std::move(below));
            current = std::move(child);
            continue;
        }
        for (const std::string& name : path.back().others) unlinkat(current.Get(), name.c_str(), 0);
        if (path.size() == 1) return;
        TFd up(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const TLevel& above = path[path.size() - 2];
        struct stat st;
        if (!up.Valid() || fstat(up.Get(), &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino)
            return;  // moved meanwhile: what is left stays where it went
        const std::string name = std::move(path.back().name);
        path.pop_back();
        current = std::move(up);
        unlinkat(current.Get(), name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

bool RemoveTree(int parent_fd, const std::string& name) {
    struct stat st;
    if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parent_fd, name.c_str(), 0) == 0;
    {
        const TFd folder(OpenToEmpty(parent_fd, name));
        if (folder.Valid()) EmptyFolder(folder.Get());
    }
    return unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

void RemoveLeftEntries(int folder_fd, const TLeftEntries& which) {
    std::vector<std::string> candidates;
    for (std::string& name : NamesIn(folder_fd))
        if (which.Named && which.Named(name)) candidates.push_back(std::move(name));
    const bool folders = which.Kind == TLeftKind::Folder;
    const int flags =
        folders ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const time_t now = std::time(nullptr);
    for (const std::string& entry : candidates) {
        const TFd held(openat(folder_fd, entry.c_str(), flags));
        struct stat st, again;
        // Locked while it is looked at, so that no run takes it meanwhile; the name must still be
        // this very entry when it goes.
        if (!held.Valid() || fstat(held.Get(), &st) != 0 || (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) ||
            st.st_uid != geteuid() || now - st.st_mtime <= kLeftTemporaryFileAge ||
            flock(held.Get(), LOCK_EX | LOCK_NB) != 0 || (which.Marked && !which.Marked(held.Get())) ||
            fstatat(folder_fd, entry.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != st.st_dev ||
            again.st_ino != st.st_ino)
            continue;
        if (folders) {
            EmptyFolder(held.Get());
            unlinkat(folder_fd, entry.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(folder_fd, entry.c_str(), 0);
        }
    }
}

}  // namespace rtl
