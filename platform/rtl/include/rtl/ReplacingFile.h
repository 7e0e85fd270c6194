// A file's new content written beside it and put in its place only once it is whole, so that a
// write that fails or is given up leaves the earlier file byte for byte as it was.
//
// The new content goes into a temporary file ".NAME.XXXXXX" (XXXXXX: six random ASCII letters or
// digits) in the target's folder, created exclusively and held locked (flock) while it is
// written; Commit renames it onto the target. A NAME too long to carry the two dots and the tail
// within the longest name a folder takes is cut, at a UTF-8 character boundary. The folder is
// opened once, by Open, and the temporary file is made, renamed and removed relative to it, so a
// folder renamed or swapped for another meanwhile gets nothing (and keeps nothing) of it. Open
// first removes the temporary files of the same target that killed runs left there
// (RemoveLeftEntries in LeftFiles.h: unlocked, unchanged for kLeftTemporaryFileAge seconds).
//
// Modes: a new target gets the mode a new file gets (0666 less the umask); a replaced one keeps
// the earlier file's mode, as that file has it at Commit, less the set-user-ID and set-group-ID
// bits (also dropped from a file written in place): new content never runs with the rights of
// the file's owner or group. Until then the temporary file is open to its owner only. With
// TakeEarlierMode off, a replaced target gets the mode of a new file as well.
//
// Results are 0 or an errno value. No Qt, no exceptions: callers give the results their meaning.
#pragma once

#include <cstddef>
#include <string>

namespace rtl {

enum class TReplaceFlush {
    Data,  // the content and what reading it back needs (fdatasync)
    All,   // the content and all of the file's metadata (fsync)
};

struct TReplaceOptions {
    // A symbolic link at the target's name: false replaces the link itself by the new file (the
    // file it named stays as it was); true replaces the file it names, in that file's folder.
    bool FollowLink = false;
    // The earlier file must be there: Open opens it for writing (failing as that open fails) and
    // holds it locked (flock, exclusive; EBUSY when another holds it) until the file is closed.
    bool HoldEarlierFile = false;
    // With HoldEarlierFile only: where a new file would do harm, the new content is written into
    // the earlier file itself, cut to zero length first (its earlier content is then lost when
    // the write fails): when the file has other hard links, which a rename would part from it,
    // and when its folder takes no new file (for want of permission, say). A shortage of space,
    // of handles or of memory still fails Open, since it would stop the write in place as well.
    bool WriteInPlaceWhereNeeded = false;
    TReplaceFlush Flush = TReplaceFlush::Data;
    // A replaced target keeps the earlier file's mode (see above); false gives it the mode a new
    // file gets, whatever the earlier file's was. A file written in place keeps its mode.
    bool TakeEarlierMode = true;
};

class TReplacingFile {
public:
    TReplacingFile() = default;
    ~TReplacingFile() { Discard(); }
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // Makes ready to write the new content of `target` (a path in the file system's form). A
    // target that is a folder (or a link to one) gives EISDIR; EINVAL for WriteInPlaceWhereNeeded
    // without HoldEarlierFile. On a failure nothing stays open and no file is made.
    int Open(const std::string& target, const TReplaceOptions& options = {});

    // The open file the new content goes into (the temporary file, or the earlier file when it is
    // written in place); -1 when none is open. Owned by this object.
    int Handle() const { return FHandle; }
    // True when the new content goes into the earlier file itself.
    bool InPlace() const { return FInPlace; }
    // Writes all of `data`.
    int Write(const void* data, std::size_t count);
    // Writes what the open file `fd` holds from its offset to its end. `read_failed`, where
    // given, tells whether a failure was the read's rather than the write's.
    int WriteFrom(int fd, bool* read_failed = nullptr);

    // Gives the new file the earlier one's mode, flushes it, closes it and renames it onto the
    // target; nothing to do for a file written in place. On a failure the earlier file stays as
    // it was, and the temporary file goes with Discard.
    int Commit();
    // Closes everything and removes the temporary file unless Commit put it in place.
    void Discard();

private:
    int WriteInPlace();

    TReplaceOptions FOptions;
    int FFolder = -1;       // the target's folder, as Open found it
    std::string FName;      // the target's name in that folder
    std::string FTempName;  // the temporary file's, while it is not in place
    int FHandle = -1;
    int FEarlier = -1;  // the earlier file, held
    bool FInPlace = false;
};

// Removes the temporary files that killed runs left for `target` (see above),
// in the folder where TReplacingFile::Open with these options makes its own. Failures are ignored.
void RemoveLeftTemporaryFilesOf(const std::string& target, const TReplaceOptions& options = {});

}  // namespace rtl
