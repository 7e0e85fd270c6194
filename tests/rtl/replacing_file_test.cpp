// The replace-a-file helper on real folders: what becomes of the earlier file for each kind of
// target and each option, the modes, long names, the files killed runs left, a folder swapped
// while the file is open, and a commit that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rtl/ReplacingFile.h"
#include "rtl/LeftFiles.h"
#include "rtl/SysUtils.h"

#include "test_files.h"

namespace fs = std::filesystem;
using testkit::NamesIn;
using testkit::ReadFile;
using testkit::WriteFile;

namespace {

// The length 11 is given because the text holds a NUL: without it the string would end after
// "earlier", 7 bytes. The NUL, the CR LF and the byte FF (not valid UTF-8) make a comparison
// notice a copy that was cut short or translated as text.
const std::string kEarlier("earlier\0\r\n\xff", 11);
// Written by the tests in one piece or split; it shares no beginning with kEarlier, so one
// comparison tells which of the two a file holds.
const std::string kNew = "new content";

// What each caller asks for: the name replaced itself (URL download), and the earlier file held
// and the file a link names replaced, in place where a new file would do harm (HttpGrab).
const rtl::TReplaceOptions kPlain{};
// The three options go together here: WriteInPlaceWhereNeeded without HoldEarlierFile makes Open
// answer EINVAL, as the case InPlaceOnlyWithHeld shows.
const rtl::TReplaceOptions kHeld{.FollowLink = true, .HoldEarlierFile = true, .WriteInPlaceWhereNeeded = true};

// Every name below `dir`, in its folders too, relative and sorted; links are not followed.
std::vector<std::string> NamesBelow(const fs::path& dir) {
    // A link is listed under its own name but not entered, so a link "t" to "sub/real" gives
    // "sub", "sub/real" and "t".
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    // A folder is iterated in no fixed order; the expected lists are written in byte order, so the
    // names must be sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary file in `dir` while one is open: the one name of the form ".NAME.XXXXXX".
std::optional<std::string> TemporaryName(const fs::path& dir, const std::string& stem) {
    // Needs read permission on `dir`, so it cannot be used while a folder is closed to listing.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        // The 8 extra bytes are the leading dot, the dot after the stem and the six characters of
        // the tail: for the stem "t", ".t.Ab3xyZ" has 1 + 8 = 9 bytes. rfind from position 0 can
        // match only at the start, so it is a prefix test. The exact size keeps a longer or
        // shorter stem from matching.
        if (n.size() == stem.size() + 8 && n.rfind("." + stem + ".", 0) == 0) return n;
    }
    // Also the answer when the temporary file exists under another stem; the test of long names
    // relies on that to notice a name cut at the wrong byte.
    return std::nullopt;
}

// Tells whether a name still leads to the same file, whatever the content. Links are followed, so
// for a link this is the inode of the file it names.
ino_t Inode(const fs::path& p) {
    struct stat st {};
    // 0 stands for a name that leads nowhere; a file made later then counts as a different one,
    // which is what the case NewFile expects.
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The permission bits of the file `p` leads to, through links, or 0 if there is none.
mode_t Mode(const fs::path& p) {
    struct stat st {};
    // The mask 07777 drops the file type but keeps the set-user-ID, set-group-ID and sticky bits
    // beside the nine permission bits; with 0777 the test of the set-ID bits could not see them.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// True when another open of `p` may not take its lock.
bool IsLocked(const fs::path& p) {
    // A flock lock belongs to one open of the file, not to the process, so a second open here
    // meets the lock that a TReplacingFile of this same process holds.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    // A shared lock is refused only while another open holds an exclusive one, so a file locked
    // just as shared counts as not locked. LOCK_NB makes the call fail with EWOULDBLOCK where it
    // would otherwise wait forever for a lock held by this very thread. A file that cannot be
    // opened gives false.
    const bool locked = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Closing also gives back the shared lock if it was granted; kept, it would stand in the way
    // of an exclusive lock taken later.
    if (fd >= 0) ::close(fd);
    return locked;
}

// For its life `folder` has the permissions `mode` for everyone, and a superuser (whom they do
// not bind) takes the effective ids 65534 meanwhile, the earlier file being made theirs. `taken`
// is false when those ids cannot be taken.
struct TFolderPermissions {
    // Kept for the destructor, which has to open the folder up again.
    fs::path folder;
    // Read before the constructor's body lowers the ids. The destructor must use this stored
    // value, since geteuid() gives 65534 by then.
    bool as_root = ::geteuid() == 0;
    // Stays true for an ordinary user, who has no ids to change; the test must look at it before
    // it relies on the permissions.
    bool taken = true;
    TFolderPermissions(const fs::path& f, mode_t mode, const fs::path& earlier) : folder(f) {
        // Done while the process still owns the folder; after the change of ids a chmod of it
        // would be refused.
        fs::permissions(folder, static_cast<fs::perms>(mode));
        // An ordinary user is bound by the mode as the folder's owner, so nothing more is needed.
        if (!as_root) return;
        // The order matters: handing the file over and setting a foreign group need the superuser,
        // so the user id goes last. The chain stops at the first call that fails and leaves
        // `taken` false. The folder itself stays root's, so the ids 65534 meet its bits for
        // others, which `mode` sets like the owner's.
        taken = ::chown(earlier.c_str(), 65534, 65534) == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    ~TFolderPermissions() {
        // The reverse order: the user id comes back first, because only the superuser may then set
        // the group. A destructor has no way to report a failure, and going on would run the later
        // tests under the wrong ids, so the program ends.
        if (as_root && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
        // Needs the ids restored above, as the folder belongs to the original user. Without it the
        // folder could be neither listed by the checks nor emptied when the TempDir goes.
        fs::permissions(folder, fs::perms::owner_all);
    }
};

// ---- What becomes of the earlier file ----

enum class TBefore {
    Nothing,        // no file of the target's name
    File,           // "t", kEarlier
    Link,           // "t", a link to "sub/real", which holds kEarlier
    HardLinked,     // "t", kEarlier, also named "other"
    Unwritable,     // "t", kEarlier, in a folder that takes no new file (r-x)
    Unlistable,     // "t", kEarlier, in a folder that may be written and searched, not read (-wx)
    Folder,         // "t", a folder with a file inside
    HeldElsewhere,  // "t", kEarlier, locked by another open
};

// One row of the table below: the state to build, the call to make, and what must be found
// afterwards. Members a row leaves out are empty, so a row without `content` expects no regular
// file at "t", and one without `names` expects an empty folder.
struct TReplaceCase {
    const char* name;
    TBefore before;
    rtl::TReplaceOptions options;
    // May differ from "t", as in "t/" or "missing/t", while the checks afterwards still look at
    // "t".
    const char* target;  // in the test's folder
    bool commit;         // else the file is given up
    // What Open must return: 0, or an errno value such as EISDIR. When it is not 0, nothing is
    // written and `commit` and `in_place` are not looked at.
    int open_result;
    // Whether the bytes go straight into the earlier file. Giving up cannot bring its content back
    // then, so such a row expects kNew even with `commit` false.
    bool in_place;
    std::optional<std::string> content;  // of "t" afterwards, read through a link; nothing: not a file
    bool same_file;                      // "t" (or the file its link names) is the earlier file still
    std::vector<std::string> names;      // in the folder afterwards
};
// Found by googletest through the argument's namespace, so it has to stand in the same one as the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TReplaceCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case builds its own temporary folder inside the test, so cases cannot
// influence one another.
class Replace : public ::testing::TestWithParam<TReplaceCase> {};

// Builds the earlier state, runs one replacement in an inner block, and checks the folder only
// after that block has ended. By then the TReplacingFile is destroyed, which gives up what was not
// committed, and the folder's permissions are back.
TEST_P(Replace, WhatBecomesOfTheEarlierFile) {
    const TReplaceCase& c = GetParam();
    testkit::TempDir dir("replacing_file_test");
    const fs::path t = dir.path / "t";
    // The default branch serves every state in which "t" is a plain file with kEarlier; what sets
    // Unwritable, Unlistable and HeldElsewhere apart is added further down, once the file exists.
    switch (c.before) {
        case TBefore::Nothing: break;
        case TBefore::Link:
            WriteFile(dir.path / "sub" / "real", kEarlier);
            // A relative link is resolved from the folder the link lies in, so this one leads to
            // "sub/real" beside it whatever the working directory is.
            fs::create_symlink("sub/real", t);
            break;
        case TBefore::Folder: WriteFile(t / "inside", kEarlier); break;
        default:
            WriteFile(t, kEarlier);
            if (c.before == TBefore::HardLinked) fs::create_hard_link(t, dir.path / "other");
    }
    // For a link this is the inode of "sub/real", and for a missing file 0. It must be taken
    // before Open, as it is the only record of which file was the earlier one.
    const ino_t before = Inode(t);
    int holder = -1;
    if (c.before == TBefore::HeldElsewhere) {
        // This open has to outlive the block below: its lock is what Open must run into, and
        // closing it would free the file.
        holder = ::open(t.c_str(), O_RDONLY | O_CLOEXEC);
        // The lock conflicts with one asked for through any other open, even in the same process,
        // so no second process is needed to get EBUSY.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    {
        // Declared before `file`, so it is destroyed after it: the TReplacingFile must finish or
        // give up under the same permissions and ids it was opened with. It is also gone before
        // `dir`, which has to remove the folder.
        std::optional<TFolderPermissions> closed;
        if (c.before == TBefore::Unwritable || c.before == TBefore::Unlistable) {
            // 0555 lets the folder be listed and searched but takes no new name; 0333 takes new
            // names but cannot be listed. In the second a temporary file can still be made and
            // renamed, so both kinds of options replace the file there.
            closed.emplace(dir.path, c.before == TBefore::Unwritable ? 0555 : 0333, t);
            // The skip returns from the test at once; the destructor of `closed` still runs and
            // puts back the ids that were changed before the failure.
            if (!closed->taken) GTEST_SKIP() << "the ids 65534 cannot be taken here";
        }
        rtl::TReplacingFile file;
        ASSERT_EQ(file.Open((dir.path / c.target).string(), c.options), c.open_result);
        if (c.open_result == 0) {
            EXPECT_EQ(file.InPlace(), c.in_place);
            // The content goes in two parts, "new c" and "ontent", so that the second call must
            // continue where the first one stopped. Write returns 0 for success, not a count of
            // bytes.
            EXPECT_EQ(file.Write(kNew.data(), 5), 0);
            EXPECT_EQ(file.Write(kNew.data() + 5, kNew.size() - 5), 0);
            // Without the commit, the end of the block is what gives the file up.
            if (c.commit) EXPECT_EQ(file.Commit(), 0);
        } else {
            // A failed Open must leave no descriptor behind in the object.
            EXPECT_EQ(file.Handle(), -1);
        }
    }
    // Frees the lock only now, after the attempt; the content is compared below.
    if (holder >= 0) ::close(holder);
    if (c.content) {
        // Reads through a link, so with a followed link this is the content of "sub/real".
        EXPECT_EQ(ReadFile(t), *c.content);
        // The number shows whether the file was replaced or kept. A new file is made while the
        // earlier one still exists, so the two cannot share an inode number.
        EXPECT_EQ(Inode(t) == before, c.same_file);
    } else {
        // Holds both for a name that does not exist and for a folder; the list of names at the end
        // tells the two apart.
        EXPECT_FALSE(fs::is_regular_file(t));
    }
    if (c.before == TBefore::Link) {
        // Followed, the link stays and the file it names is replaced; else the link itself is.
        EXPECT_EQ(fs::is_symlink(t), c.options.FollowLink);
        // The file behind the link changes only if the link was followed and the new content
        // committed. With kPlain the new file takes the link's place and "sub/real" keeps
        // kEarlier.
        EXPECT_EQ(ReadFile(dir.path / "sub" / "real"), c.options.FollowLink && c.commit ? kNew : kEarlier);
    }
    // Written in place, both names still lead to one file. Replaced, "t" leads to the new file and
    // "other" keeps the earlier one.
    if (c.before == TBefore::HardLinked) EXPECT_EQ(Inode(dir.path / "other") == Inode(t), c.same_file);
    if (c.before == TBefore::Folder) EXPECT_EQ(ReadFile(t / "inside"), kEarlier);
    // Listing needs read permission, which the folder of the Unlistable cases has again only since
    // the block above ended.
    EXPECT_EQ(NamesBelow(dir.path), c.names);  // no temporary file stays
}

// The expected names are in the order NamesBelow gives, sorted by bytes; a temporary file left
// behind would add an entry and fail the comparison.
const std::vector<std::string> kT = {"t"};
const std::vector<std::string> kLinked = {"sub", "sub/real", "t"};
const std::vector<std::string> kTwoLinks = {"other", "t"};

// The rows pair the same state with different options or endings, so the difference shows what one
// option does. With a hard link, kHeld writes in place and keeps both names on one file, while
// kPlain parts them. In a folder that takes no new file, kHeld writes in place and kPlain gets
// EACCES. A trailing slash gives EISDIR on a folder and ENOTDIR on a file. Where Open fails, the
// earlier content and inode must be unchanged.
INSTANTIATE_TEST_SUITE_P(ReplacingFile, Replace,
                         ::testing::Values(TReplaceCase{.name = "NewFile",
                                                        .before = TBefore::Nothing,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kT},
                                           TReplaceCase{.name = "NewFileGivenUp",
                                                        .before = TBefore::Nothing,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = false,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .same_file = false},
                                           TReplaceCase{.name = "HeldNeedsAnEarlierFile",
                                                        .before = TBefore::Nothing,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = ENOENT,
                                                        .in_place = false,
                                                        .same_file = false},
                                           TReplaceCase{.name = "FileReplaced",
                                                        .before = TBefore::File,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kT},
                                           TReplaceCase{.name = "FileGivenUp",
                                                        .before = TBefore::File,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = false,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "HeldFileReplaced",
                                                        .before = TBefore::File,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kT},
                                           TReplaceCase{.name = "HeldFileGivenUp",
                                                        .before = TBefore::File,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = false,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "LinkItselfReplaced",
                                                        .before = TBefore::Link,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kLinked},
                                           TReplaceCase{.name = "LinkFollowed",
                                                        .before = TBefore::Link,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kLinked},
                                           TReplaceCase{.name = "LinkFollowedGivenUp",
                                                        .before = TBefore::Link,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = false,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kLinked},
                                           TReplaceCase{.name = "HardLinkWrittenInPlace",
                                                        .before = TBefore::HardLinked,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = true,
                                                        .content = kNew,
                                                        .same_file = true,
                                                        .names = kTwoLinks},
                                           TReplaceCase{.name = "HardLinkInPlaceGivenUp",
                                                        .before = TBefore::HardLinked,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = false,
                                                        .open_result = 0,
                                                        .in_place = true,
                                                        .content = kNew,
                                                        .same_file = true,
                                                        .names = kTwoLinks},
                                           TReplaceCase{.name = "HardLinkParted",
                                                        .before = TBefore::HardLinked,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kTwoLinks},
                                           TReplaceCase{.name = "UnwritableFolderInPlace",
                                                        .before = TBefore::Unwritable,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = true,
                                                        .content = kNew,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "UnwritableFolderRefused",
                                                        .before = TBefore::Unwritable,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = EACCES,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "UnlistableFolderReplaced",
                                                        .before = TBefore::Unlistable,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kT},
                                           TReplaceCase{.name = "HeldUnlistableFolder",
                                                        .before = TBefore::Unlistable,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = 0,
                                                        .in_place = false,
                                                        .content = kNew,
                                                        .same_file = false,
                                                        .names = kT},
                                           TReplaceCase{.name = "TargetIsAFolder",
                                                        .before = TBefore::Folder,
                                                        .options = kPlain,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = EISDIR,
                                                        .in_place = false,
                                                        .same_file = false,
                                                        .names = {"t", "t/inside"}},
                                           TReplaceCase{.name = "HeldTargetIsAFolder",
                                                        .before = TBefore::Folder,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = EISDIR,
                                                        .in_place = false,
                                                        .same_file = false,
                                                        .names = {"t", "t/inside"}},
                                           TReplaceCase{.name = "FolderNamedWithASlash",
                                                        .before = TBefore::Folder,
                                                        .options = kPlain,
                                                        .target = "t/",
                                                        .commit = true,
                                                        .open_result = EISDIR,
                                                        .in_place = false,
                                                        .same_file = false,
                                                        .names = {"t", "t/inside"}},
                                           TReplaceCase{.name = "FileNamedWithASlash",
                                                        .before = TBefore::File,
                                                        .options = kPlain,
                                                        .target = "t/",
                                                        .commit = true,
                                                        .open_result = ENOTDIR,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "FolderMissing",
                                                        .before = TBefore::File,
                                                        .options = kPlain,
                                                        .target = "missing/t",
                                                        .commit = true,
                                                        .open_result = ENOENT,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "HeldElsewhere",
                                                        .before = TBefore::HeldElsewhere,
                                                        .options = kHeld,
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = EBUSY,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT},
                                           TReplaceCase{.name = "InPlaceOnlyWithHeld",
                                                        .before = TBefore::File,
                                                        .options = {.WriteInPlaceWhereNeeded = true},
                                                        .target = "t",
                                                        .commit = true,
                                                        .open_result = EINVAL,
                                                        .in_place = false,
                                                        .content = kEarlier,
                                                        .same_file = true,
                                                        .names = kT}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- While the file is open ----

TEST(ReplacingFile, TheNewFileIsHiddenLockedAndPrivate) {
    // Looks at the folder between Open and Commit, when the earlier file must still be at its name
    // and the new one under its temporary name.
    testkit::TempDir dir("replacing_file_test");
    const fs::path t = dir.path / "t";
    // With nothing masked, the mode 0600 seen below must have been asked for by the class; a usual
    // mask could turn a wider mode into a narrower one and hide the difference.
    const mode_t mask = ::umask(0);
    for (const rtl::TReplaceOptions& options : {kPlain, kHeld}) {
        SCOPED_TRACE(options.HoldEarlierFile ? "held" : "plain");
        // Writes the earlier content anew for the second round, as the first one leaves an empty
        // "t".
        WriteFile(t, kEarlier);
        // Wider than 0600, so the checks can tell the private mode during writing from the final
        // one.
        fs::permissions(t, static_cast<fs::perms>(0644));
        rtl::TReplacingFile file;
        ASSERT_EQ(file.Open(t.string(), options), 0);
        // Must be found before the commit, which renames the temporary file and so ends this name.
        const std::optional<std::string> temp = TemporaryName(dir.path, "t");
        ASSERT_TRUE(temp);
        EXPECT_TRUE(IsLocked(dir.path / *temp));
        // Only with HoldEarlierFile is the earlier file locked too; kPlain leaves it free for
        // others to lock.
        EXPECT_EQ(IsLocked(t), options.HoldEarlierFile);
        // Others may not read unfinished content, even though the earlier file is open to them
        // with 0644.
        EXPECT_EQ(Mode(dir.path / *temp), 0600u);
        EXPECT_EQ(file.Commit(), 0);
        EXPECT_EQ(NamesIn(dir.path), kT);
        // Nothing was written, and the commit still replaces: an empty new file is valid content,
        // not a reason to keep the earlier one.
        EXPECT_EQ(ReadFile(t), "");
        // The mode went from 0600 to the earlier file's 0644 on the way from the temporary name to
        // the final one.
        EXPECT_EQ(Mode(t), 0644u);
    }
    ::umask(mask);
}

// A new file has the mode a new file gets; a replaced one keeps the earlier file's, as it is
// when the new file takes its place.
TEST(ReplacingFile, Modes) {
    // One file's history: the mode it starts with, a change while the new one is open, and the
    // mode expected in the end.
    struct Case {
        const char* name;
        std::optional<mode_t> earlier;  // nothing: no earlier file
        std::optional<mode_t> changed;  // the earlier file's mode, changed while the new one is written
        // Of "t" after the commit, compared exactly, with the set-ID and sticky bits included.
        mode_t result;
    };
    testkit::TempDir dir("replacing_file_test");
    const fs::path t = dir.path / "t";
    // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The same mask would turn
    // 0604 into 0600 and 0664 into 0640, so the other two rows also show that a mode taken over
    // from an earlier file is not masked.
    const mode_t mask = ::umask(027);
    const Case cases[] = {
        {.name = "new file, umask 027", .earlier = std::nullopt, .changed = std::nullopt, .result = 0640},
        {.name = "earlier 0604", .earlier = 0604, .changed = std::nullopt, .result = 0604},
        {.name = "earlier 0600, made 0664 meanwhile", .earlier = 0600, .changed = 0664, .result = 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the round before left; on the first round there is nothing to remove, which
        // is no error.
        fs::remove(t);
        if (c.earlier) {
            WriteFile(t, kEarlier);
            // chmod is not subject to the umask, so the file really gets the mode of the row,
            // which creating it with that mode would not ensure.
            ASSERT_EQ(::chmod(t.c_str(), *c.earlier), 0);
        }
        rtl::TReplacingFile file;
        ASSERT_EQ(file.Open(t.string()), 0);
        // Comes after Open on purpose: with 0600 at that time and 0664 now, the result 0664 can
        // only come from a mode looked up later than Open.
        if (c.changed) ASSERT_EQ(::chmod(t.c_str(), *c.changed), 0);
        ASSERT_EQ(file.Commit(), 0);
        EXPECT_EQ(Mode(t), c.result);
    }
    ::umask(mask);
}

// New content never runs with raised rights: the set-user-ID and set-group-ID bits of the earlier
// file (or of the file a replaced link names) are dropped, whether a new file takes its place or
// it is written in place; its other bits stay.
TEST(ReplacingFile, SetIdBitsOfTheEarlierFileAreDropped) {
    // Each row names a way to reach the earlier file and the mode it has before; `result` is that
    // mode without its 06000 bits.
    struct Case {
        const char* name;
        TBefore before;  // File, Link or HardLinked
        rtl::TReplaceOptions options;
        mode_t earlier;  // of "t", or of the file the link names
        bool in_place;
        mode_t result;  // of "t" afterwards, read through a link
    };
    // Worked out, 06755 becomes 0755, 04750 becomes 0750 and 02664 becomes 0664. In the row where
    // the link itself is replaced, the new file at "t" takes its mode from "sub/real", the file
    // the link named, and not from the link.
    const Case cases[] = {
        {.name = "replaced",
         .before = TBefore::File,
         .options = kPlain,
         .earlier = 06755,
         .in_place = false,
         .result = 0755},
        {.name = "held and replaced",
         .before = TBefore::File,
         .options = kHeld,
         .earlier = 04750,
         .in_place = false,
         .result = 0750},
        {.name = "set-group-ID only",
         .before = TBefore::File,
         .options = kPlain,
         .earlier = 02664,
         .in_place = false,
         .result = 0664},
        {.name = "the link itself replaced",
         .before = TBefore::Link,
         .options = kPlain,
         .earlier = 04755,
         .in_place = false,
         .result = 0755},
        {.name = "the file a link names",
         .before = TBefore::Link,
         .options = kHeld,
         .earlier = 06711,
         .in_place = false,
         .result = 0711},
        {.name = "written in place",
         .before = TBefore::HardLinked,
         .options = kHeld,
         .earlier = 06775,
         .in_place = true,
         .result = 0775},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("replacing_file_test");
        const fs::path t = dir.path / "t";
        // The file whose mode counts. The set-up goes through this path and the checks below
        // through "t", which is the same file except behind a link.
        const fs::path earlier = c.before == TBefore::Link ? dir.path / "sub" / "real" : t;
        WriteFile(earlier, kEarlier);
        if (c.before == TBefore::Link) fs::create_symlink("sub/real", t);
        if (c.before == TBefore::HardLinked) fs::create_hard_link(t, dir.path / "other");
        // Set after the content is written, since the system may clear the set-ID bits of a file
        // when it is written to.
        ASSERT_EQ(::chmod(earlier.c_str(), c.earlier), 0);
        // The system can drop the set-group-ID bit without an error, when the file's group is not
        // one of the caller's. Without this check the test could pass with no bit there to be
        // dropped.
        ASSERT_EQ(Mode(earlier), c.earlier);
        rtl::TReplacingFile file;
        ASSERT_EQ(file.Open(t.string(), c.options), 0);
        EXPECT_EQ(file.InPlace(), c.in_place);
        // The row written in place changes the earlier file itself here, so there the bits must go
        // from an existing file rather than be left off a new one.
        ASSERT_EQ(file.Write(kNew.data(), kNew.size()), 0);
        ASSERT_EQ(file.Commit(), 0);
        // Called after a successful commit, so the checks below also show that it takes nothing
        // back.
        file.Discard();
        EXPECT_EQ(ReadFile(t), kNew);
        // Mode goes through links, so with a followed link this is the mode of "sub/real". It is
        // printed in octal on failure, as a decimal number would be hard to compare with the row.
        EXPECT_EQ(Mode(t), c.result) << std::oct << Mode(t);
    }
}

// A name with no room for the dots and the tail of the temporary file's still replaces: the
// temporary name is cut, never inside a character.
TEST(ReplacingFile, LongNameIsCutForTheTemporaryFile) {
    // Written as its three UTF-8 bytes, so the length does not depend on the encoding the source
    // is read in.
    const std::string kana = "\xE3\x81\x82";  // あ
    std::string kanas;
    // 85 characters of 3 bytes make 255, the longest name a folder entry may have on the usual
    // Linux file systems.
    for (int i = 0; i < 85; ++i) kanas += kana;
    // A target name and how much of it must be found again in the temporary file's name.
    struct Case {
        const char* name;
        std::string file;
        // Counted in bytes and at most 247, since the two dots and the six characters of the tail
        // take 8 of the 255.
        std::size_t stem;  // bytes of the name the temporary file keeps
    };
    // The first name has 251 + 4 = 255 bytes and is cut to 247, which takes the extension and four
    // letters. The second has just 247 and must stay whole, as 247 + 8 = 255 still fits. In the
    // third, 247 bytes would end one byte into the 83rd character, so the cut falls back to 82 * 3
    // = 246.
    const Case cases[] = {
        {.name = "255 ASCII bytes", .file = std::string(251, 'a') + ".lzh", .stem = 247},
        {.name = "247 ASCII bytes, not cut", .file = std::string(247, 'b'), .stem = 247},
        {.name = "85 three-byte characters", .file = kanas, .stem = 246},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("replacing_file_test");
        const fs::path t = dir.path / c.file;
        WriteFile(t, kEarlier);
        for (const rtl::TReplaceOptions& options : {kPlain, kHeld}) {
            rtl::TReplacingFile file;
            ASSERT_EQ(file.Open(t.string(), options), 0);
            // With kHeld, a name too long for the temporary file must not be taken as a reason to
            // write in place.
            EXPECT_FALSE(file.InPlace());
            // Looks for exactly the expected stem: a name cut one byte later or earlier has
            // another length and is not found.
            EXPECT_TRUE(TemporaryName(dir.path, c.file.substr(0, c.stem)));
            ASSERT_EQ(file.Write(kNew.data(), kNew.size()), 0);
            ASSERT_EQ(file.Commit(), 0);
            EXPECT_EQ(ReadFile(t), kNew);
            // The target keeps its full name; only the temporary one is cut.
            EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{c.file});
        }
    }
}

// ---- Files that killed runs left ----

TEST(ReplacingFile, LeftTemporaryFilesAreRemoved) {
    // 255 bytes, so its temporary file carries only the first 247 of them. The sweep must cut the
    // name in the same way as Open does, or it would not recognise its own files.
    const std::string longest = std::string(251, 'a') + ".lzh";
    // One left file and one call; `removed` says whether the call must take the file away.
    struct Case {
        const char* name;
        std::string target;  // the name opened
        // Relative to the test's folder, so it may lie in "sub", beside the file the link names.
        std::string left;    // a temporary file a run left
        // Set through the file's times rather than waited for.
        long long age;       // seconds since it last changed
        rtl::TReplaceOptions options;
        // The same sweep is reached in two ways, as part of Open or by the free function without
        // opening anything.
        bool through_open;  // else RemoveLeftTemporaryFilesOf
        bool removed;
    };
    // A minute past the limit, so the result does not hang on the seconds that pass while the test
    // runs.
    const long long old = rtl::kLeftTemporaryFileAge + 60;
    // A left file goes only if it is old enough, has the target's stem and lies in the folder of
    // the file to be replaced. With kHeld the link "t" is followed, so ".real.Ab3xyZ" in "sub"
    // goes while ".t.Ab3xyZ" beside the link stays; with kPlain the latter goes. A recent one
    // stays, as it may belong to a run still writing.
    for (const Case& c : {
             Case{.name = "old, by Open",
            .target = "t",
            .left = ".t.Ab3xyZ",
            .age = old,
            .options = kPlain,
            .through_open = true,
            .removed = true},
             Case{.name = "recent, by Open",
             .target = "t",
             .left = ".t.Ab3xyZ",
             .age = 5,
             .options = kPlain,
             .through_open = true,
             .removed = false},
             Case{.name = "old, another target's",
             .target = "t",
             .left = ".u.Ab3xyZ",
             .age = old,
             .options = kPlain,
             .through_open = true,
             .removed = false},
             Case{.name = "old, of a cut name",
             .target = longest,
             .left = "." + longest.substr(0, 247) + ".Ab3xyZ",
             .age = old,
             .options = kPlain,
             .through_open = true,
             .removed = true},
             Case{.name = "old, beside the file a link names",
             .target = "t",
             .left = "sub/.real.Ab3xyZ",
             .age = old,
             .options = kHeld,
             .through_open = true,
             .removed = true},
             Case{.name = "old, beside the link itself",
             .target = "t",
             .left = ".t.Ab3xyZ",
             .age = old,
             .options = kHeld,
             .through_open = true,
             .removed = false},
             Case{.name = "old, with no open",
             .target = "t",
             .left = ".t.Ab3xyZ",
             .age = old,
             .options = kPlain,
             .through_open = false,
             .removed = true},
             Case{.name = "old, with no open, beside the file a link names",
             .target = "t",
             .left = "sub/.real.Ab3xyZ",
             .age = old,
             .options = kHeld,
             .through_open = false,
             .removed = true},
         }) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("replacing_file_test");
        WriteFile(dir.path / "sub" / "real", kEarlier);
        // Every row gets the same folder, with "t" as a link and the long name beside it; a row
        // picks one of them through `target`.
        fs::create_symlink("sub/real", dir.path / "t");
        WriteFile(dir.path / longest, kEarlier);
        const fs::path left = dir.path / c.left;
        // Nobody holds a lock on this file, as after a run that was killed: the system frees the
        // locks of a process that ends.
        WriteFile(left, "left");
        // The first entry is the access time and the second the modification time, both moved back
        // by `age` seconds.
        const timespec times[2] = {{std::time(nullptr) - c.age, 0}, {std::time(nullptr) - c.age, 0}};
        // Must follow the writing, which would set the time to now again. The inode's change time
        // cannot be set and becomes now, so the old files can only be found by a time set here.
        ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), times, 0), 0);
        const std::string target = (dir.path / c.target).string();
        if (c.through_open) {
            // Opened and never committed: the end of this block gives the new file up, and its own
            // temporary file goes before the checks.
            rtl::TReplacingFile file;
            ASSERT_EQ(file.Open(target, c.options), 0);
        } else {
            // The options matter here too, as they decide whether the link is followed and so
            // which folder and which stem are swept.
            rtl::RemoveLeftTemporaryFilesOf(target, c.options);
        }
        EXPECT_EQ(fs::exists(left), !c.removed);
        // The sweep must not touch the file the link leads to, and an open without a commit must
        // not change it.
        EXPECT_EQ(ReadFile(dir.path / "sub" / "real"), kEarlier);
    }
}

// ---- The folder and the commit ----

// The folder renamed away while the file is open and another put in its place: the new file
// goes to the folder it was opened in, or is removed from it, and the other one gets nothing.
TEST(ReplacingFile, FolderSwappedMeanwhileGetsNothing) {
    // Both endings are tried, because the rename of a commit and the removal of a file given up
    // each have to find the right folder.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "given up");
        testkit::TempDir dir("replacing_file_test");
        const fs::path folder = dir.path / "folder";
        const fs::path moved = dir.path / "moved";
        WriteFile(folder / "t", kEarlier);
        rtl::TReplacingFile file;
        // The path is resolved here, for the last time that it leads to the folder with the
        // earlier file.
        ASSERT_EQ(file.Open((folder / "t").string()), 0);
        // From here on the path given to Open leads elsewhere; a commit that went by it would look
        // for its temporary file in the wrong folder.
        fs::rename(folder, moved);
        // Takes the old path, so that a step which still used the path would find a folder there
        // instead of failing.
        fs::create_directory(folder);
        ASSERT_EQ(file.Write(kNew.data(), kNew.size()), 0);
        if (commit) EXPECT_EQ(file.Commit(), 0);
        // Called here because the object lives until the end of the round, after the checks. Given
        // up, this removes the temporary file; after a commit it must change nothing.
        file.Discard();
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{});
        // Only "t" may be there: the temporary file was either renamed to it or removed, and both
        // happen in the folder that moved.
        EXPECT_EQ(NamesIn(moved), kT);
        EXPECT_EQ(ReadFile(moved / "t"), commit ? kNew : kEarlier);
    }
}

// A commit that cannot rename (a folder took the target's name meanwhile) reports why, and the
// new file goes; what is at the name stays.
TEST(ReplacingFile, CommitThatFailsLeavesWhatIsThere) {
    // Open succeeds and the obstacle appears only afterwards, so it is the rename itself that has
    // to fail and not a check made beforehand.
    testkit::TempDir dir("replacing_file_test");
    const fs::path t = dir.path / "t";
    WriteFile(t, kEarlier);
    rtl::TReplacingFile file;
    ASSERT_EQ(file.Open(t.string()), 0);
    ASSERT_EQ(file.Write(kNew.data(), kNew.size()), 0);
    // Keeps the earlier file under another name, which also allows a check that the failed commit
    // did not reach it there.
    fs::rename(t, dir.path / "aside");
    // Makes "t" a folder with something in it, which a file cannot be renamed onto.
    WriteFile(t / "inside", kEarlier);
    // The error of the rename is handed on as it is: EISDIR is what the system gives for a file
    // renamed onto a folder.
    EXPECT_EQ(file.Commit(), EISDIR);
    // The failed commit has already closed the new file, so the object is not left half open for
    // another try.
    EXPECT_EQ(file.Handle(), -1);
    // Must do no harm after a failed commit, as a caller may give up in the same way whatever
    // happened before.
    file.Discard();
    // No temporary file is among the names. The extra parentheses keep the preprocessor from
    // splitting the macro's arguments at the commas inside the braces.
    EXPECT_EQ(NamesBelow(dir.path), (std::vector<std::string>{"aside", "t", "t/inside"}));
    EXPECT_EQ(ReadFile(t / "inside"), kEarlier);
    EXPECT_EQ(ReadFile(dir.path / "aside"), kEarlier);
}

}  // namespace
