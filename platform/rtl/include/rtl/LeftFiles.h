// What runs that ended without tidying up (killed programs) left in a folder, and its removal:
// the temporary files a file's replacement writes beside it (ReplacingFile.h) and the private
// folders an unpacking works in. A run holds each such entry locked (flock) for as long as it
// uses it; one that no run holds, that belongs to this user and that has not changed for
// kLeftTemporaryFileAge seconds was left by a run that ended without removing it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

constexpr long long kLeftTemporaryFileAge = 600;

enum class TLeftKind {
    File,    // a regular file
    Folder,  // a folder, removed with everything below it
};

// The entries one kind of run leaves.
struct TLeftEntries {
    TLeftKind Kind = TLeftKind::File;
    // The names the run gives them.
    std::function<bool(std::string_view name)> Named;
    // A further check on an entry found, given open (read only) and locked: that it carries the
    // mark its run made, say. Empty: none.
    std::function<bool(int fd)> Marked;
};

// Removes from the open folder `folder_fd` (O_PATH will do) what killed runs left: the entries
// that `which` names, of its kind (never a link), of this user, unchanged for
// kLeftTemporaryFileAge seconds, held locked by no run and passing `which.Marked`. Each is
// opened without following links and locked while it is looked at and removed, and removed only
// while its name still is that very entry. Everything else stays. Failures are ignored.
void RemoveLeftEntries(int folder_fd, const TLeftEntries& which);

// The names in the open folder `fd` (O_PATH will do), "." and ".." left out; empty when it
// cannot be read.
std::vector<std::string> NamesIn(int fd);

// Removes the entry `name` of the open folder `parent_fd`: a file or a link as itself (a link is
// never followed), a folder with everything below it, however deep, with a few descriptors open
// at any time. A folder inside that its owner has no access to is given it first. A folder moved
// away during the walk is left where it went. True when the name is gone.
bool RemoveTree(int parent_fd, const std::string& name);

}  // namespace rtl
