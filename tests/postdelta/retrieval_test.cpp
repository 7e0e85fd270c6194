// Retrieval of last month's two archives through the real window: a loopback server stands in
// for the download folder, and beside the program lies the recording stand-in of the archiver
// library, the real library, or nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QLibraryInfo>

#include "ListUnpacking.h"
#include "LoopbackServer.h"
#include "RecordingProxy.h"
#include "RequestHeads.h"
#include "UnlhaDouble.h"
#include "archive.h"
#include "codec.h"
#include "retrieval_test_util.h"
#include "rtl/LeftFiles.h"
#include "test_hooks.h"

#ifndef LOADED_MARK_DOUBLE_PATH
#error "LOADED_MARK_DOUBLE_PATH must name the library that leaves a mark when loaded"
#endif
#ifndef DOUBLE_FULL_PATH
#error "DOUBLE_FULL_PATH must name the archiver library's stand-in"
#endif

using namespace postdelta_test;
using PostDeltaUnit::TForm1;
using testkit::NamesIn;
using testkit::http::LoopbackServer;
using testkit::http::Reply;
using testkit::http::RequestPaths;
using testkit::http::UrlDownloadRequest;

namespace {

// The LZH folder and the ZIP folder beside it.
const std::string kFolderPath = "/zipcode/dl/kogaki/lzh/";
const std::string kZipFolderPath = "/zipcode/dl/kogaki/zip/";

enum class Library { Double, Real, Missing };

// The folder an extraction command names as its destination: the command exactly as the
// component builds it for `archive`, with a fresh private folder inside `folder` in the one place
// that changes, and the folder inside it that the archive goes into. Empty when the command has
// another form.
std::string DestinationOf(const std::string& command, const fs::path& folder, const std::string& archive) {
    const std::string head =
        "e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 \"" + (folder / archive).string() + "\" \"" + folder.string() + "/.unpack-";
    const std::string end = "/unpacked/\"";
    if (command.size() != head.size() + 6 + end.size() || command.compare(0, head.size(), head) != 0 ||
        command.compare(head.size() + 6, end.size(), end) != 0)
        return "";
    const std::string tail = command.substr(head.size(), 6);
    if (tail.find_first_of("/\" ") != std::string::npos) return "";
    return (folder / (".unpack-" + tail) / "unpacked").string();
}

// What an extraction's destination was while the library ran.
struct Destination {
    std::string path;
    // A folder, no link, mode 0700, nothing in it, in a folder of mode 0700 (the private one).
    bool empty_private_folder = false;
};

// What the server saw while the client waited for each answer.
struct DuringRequest {
    TCursor cursor;
    String panel0, panel1;
};

// A program folder, a server standing in for the download folder, the window made by the
// program's own creation steps in January 2011 (so the month's names end in 1012), and an
// archiver library of the given kind beside the program.
struct Retrieval {
    ProgramFolder folder;
    ClockAt clock{EncodeDate(2011, 1, 15) + 0.5};
    ErrorBoxes boxes;
    LoopbackServer server;
    std::vector<DuringRequest> during;
    std::unique_ptr<TForm1> form;
    void* double_module = nullptr;
    unlha_double::State* state = nullptr;
    std::vector<Destination> destinations;  // the double: one per extraction command
    // The double: run inside each Unlha call with the destination folder.
    std::function<void(const fs::path& destination)> extract;

    explicit Retrieval(Library library, std::string host = "") {
        if (host.empty()) host = server.HostPort();
        if (library == Library::Double) {
            fs::create_symlink(DOUBLE_FULL_PATH, folder / "UNLHA32.DLL");
            double_module = dlopen(DOUBLE_FULL_PATH, RTLD_NOW | RTLD_LOCAL);
            state = reinterpret_cast<unlha_double::StateFn>(dlsym(double_module, unlha_double::kStateExport))();
            state->Reset();
            state->during_unlha = [this](const std::string& command) {
                if (command.rfind("e ", 0) != 0) {
                    // A listing: the check whether the first is an archive, or the look at
                    // what an archive's members claim before it is unpacked. The double lists
                    // an archive of no members, which is well inside the bound.
                    if (command.rfind("l ", 0) == 0 && state->replies.empty())
                        state->replies.push_back({"Method    Original\n0 members, 0 bytes, packed 0 bytes\n"});
                    return;
                }
                const std::size_t open = command.rfind(" \"");
                Destination d;
                if (open != std::string::npos && command.size() > open + 4)
                    d.path = command.substr(open + 2, command.size() - open - 4);
                struct stat st {
                }, above{};
                d.empty_private_folder = lstat(d.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                         (st.st_mode & 07777) == 0700 && fs::is_empty(d.path) &&
                                         lstat(fs::path(d.path).parent_path().c_str(), &above) == 0 &&
                                         S_ISDIR(above.st_mode) && (above.st_mode & 07777) == 0700;
                destinations.push_back(d);
                if (extract) extract(d.path);
            };
        } else if (library == Library::Real) {
            fs::create_symlink(UNLHA32_DLL_PATH, folder / "UNLHA32.DLL");
        }
        server.OnRequest([this](const std::string&) {
            // The window's thread is inside the download while this runs.
            during.push_back({Screen->Cursor(), form->StatusBar1->Panels()->Items(0)->Text(),
                              form->StatusBar1->Panels()->Items(1)->Text()});
        });
        form = NewMainWindowFor(host);
    }
    ~Retrieval() {
        form.reset();
        if (double_module) dlclose(double_module);
    }

    // Clicks the retrieval button with both panels holding text, as after a display.
    void Click() {
        form->StatusBar1->Panels()->Items(0)->SetText(u"追加数\u300042");
        form->StatusBar1->Panels()->Items(1)->SetText(u"\u30002011年01月05日更新データ(追加分)");
        during.clear();
        form->Button1->Click();
    }
    void SetDisplayButtons(bool enabled) {
        form->Button2->SetEnabled(enabled);
        form->Button3->SetEnabled(enabled);
    }
    // The extraction commands that reached the stand-in's Unlha, in order.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& c : state->CallsOf("Unlha"))
            if (c.command.rfind("e ", 0) == 0) out.push_back(c.command);
        return out;
    }
    // The other commands: the listing that checks whether the first download is an archive,
    // and the listing of each archive before its extraction.
    std::vector<std::string> Checks() const {
        std::vector<std::string> out;
        for (const auto& c : state->CallsOf("Unlha"))
            if (c.command.rfind("e ", 0) != 0) out.push_back(c.command);
        return out;
    }
    // Each archive in `archives` was extracted, in this order, into a private folder of its own
    // that was empty while the library ran and is gone now.
    void ExpectExtractedPrivately(const std::vector<std::string>& archives) {
        const std::vector<std::string> commands = Commands();
        ASSERT_EQ(commands.size(), archives.size());
        ASSERT_EQ(destinations.size(), archives.size());
        for (std::size_t i = 0; i < archives.size(); ++i) {
            const std::string dest = DestinationOf(commands[i], folder.path, archives[i]);
            ASSERT_NE(dest, "") << commands[i];
            EXPECT_EQ(destinations[i].path, dest);
            EXPECT_TRUE(destinations[i].empty_private_folder) << dest;
            EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dest).parent_path()))) << dest;
        }
    }
    void ExpectEndedCleanly() {
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(form->StatusBar1->Panels()->Items(0)->Text(), u"");
        EXPECT_EQ(form->StatusBar1->Panels()->Items(1)->Text(), u"");
        EXPECT_TRUE(boxes.shown.empty());
        for (const DuringRequest& d : during) {
            EXPECT_EQ(d.cursor, crSQLWait);
            EXPECT_EQ(d.panel0, u"");
            EXPECT_EQ(d.panel1, u"");
        }
    }
};

struct RetrievalCase {
    const char* name;
    bool listening;
    std::vector<std::string> replies;    // in order: the added codes' archive, then the abolished
    bool enabled;                        // the display buttons afterwards
    std::vector<std::string> requested;  // paths the server was asked for, below /zipcode/dl/kogaki/
    std::vector<std::string> unpacked;   // archives handed to the library, in order
    std::vector<std::string> local;      // archives in the folder afterwards
    std::string earlier;                 // the added codes' archive an earlier retrieval left, if any
};
void PrintTo(const RetrievalCase& c, std::ostream* os) { *os << c.name; }

class OneRetrieval : public ::testing::TestWithParam<RetrievalCase> {};

TEST_P(OneRetrieval, ButtonsCursorPanelsRequestsAndUnpacking) {
    const RetrievalCase& c = GetParam();
    Retrieval r(Library::Double, c.listening ? "" : "127.0.0.1:" + std::to_string(testkit::http::ClosedPort()));
    for (const std::string& reply : c.replies) r.server.Push(reply, Reply::After::Close);
    // The buttons start the other way round, so that the retrieval is seen to set them.
    r.SetDisplayButtons(!c.enabled);
    if (!c.earlier.empty()) WriteFile(r.folder / "add_1012.lzh", c.earlier);

    r.Click();

    EXPECT_EQ(r.form->Button2->Enabled(), c.enabled);
    EXPECT_EQ(r.form->Button3->Enabled(), c.enabled);
    r.ExpectEndedCleanly();
    std::vector<std::string> expected_paths;
    for (const std::string& name : c.requested) expected_paths.push_back("/zipcode/dl/kogaki/" + name);
    const auto requests = r.server.Requests();
    EXPECT_EQ(RequestPaths(requests), expected_paths);
    EXPECT_EQ(r.during.size(), requests.size());
    if (!requests.empty())
        EXPECT_EQ(requests[0], UrlDownloadRequest(kFolderPath + "add_1012.lzh", r.server.HostPort()));
    if (requests.size() > 1 && c.requested[1] == "zip/add_1012.zip")
        EXPECT_EQ(requests[1], UrlDownloadRequest(kZipFolderPath + "add_1012.zip", r.server.HostPort()));

    // The added codes' LZH archive, once it arrived, was first listed by the library; then each
    // archive was listed again right before its extraction.
    const bool first_arrived = !c.unpacked.empty();
    const auto listing = [&](const std::string& archive) { return "l \"" + (r.folder / archive).string() + "\""; };
    std::vector<std::string> checks;
    if (first_arrived) checks.push_back(listing("add_1012.lzh"));
    for (const std::string& archive : c.unpacked) checks.push_back(listing(archive));
    EXPECT_EQ(r.Checks(), checks);
    std::vector<std::string> verbs;
    for (const auto& call : r.state->CallsOf("Unlha")) verbs.push_back(call.command.substr(0, 2));
    std::vector<std::string> expected_verbs;
    if (first_arrived) expected_verbs.push_back("l ");
    for (std::size_t i = 0; i < c.unpacked.size(); ++i) expected_verbs.insert(expected_verbs.end(), {"l ", "e "});
    EXPECT_EQ(verbs, expected_verbs);
    r.ExpectExtractedPrivately(c.unpacked);
    // One component per archive and one for the check, each created with the window as the
    // library's owner window.
    const auto owners = r.state->CallsOf("UnlhaSetOwnerWindow");
    ASSERT_EQ(owners.size(), c.unpacked.size() + (first_arrived ? 1 : 0));
    for (const auto& call : owners) EXPECT_EQ(call.owner, r.form->GetHandle());
    EXPECT_TRUE(r.state->CallsOf("UnlhaClearOwnerWindow").empty());

    for (const char* name : {"add_1012.lzh", "del_1012.lzh"}) {
        const bool expected = std::find(c.local.begin(), c.local.end(), name) != c.local.end();
        EXPECT_EQ(fs::exists(r.folder / name), expected) << name;
    }
    if (!c.local.empty()) EXPECT_EQ(ReadFile(r.folder / "add_1012.lzh"), first_arrived ? "added codes" : c.earlier);
    // Nothing but the schema, the library and the archives that arrived.
    const std::vector<std::string> names = NamesIn(r.folder.path);
    std::vector<std::string> expected_names = c.local;
    expected_names.push_back("UNLHA32.DLL");
    expected_names.push_back("schema.ini");
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);
}

const std::string kCutShort = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabolished";

INSTANTIATE_TEST_SUITE_P(
    Retrieval, OneRetrieval,
    ::testing::Values(RetrievalCase{.name = "NoServerListening", .listening = false, .enabled = false},
                      // Not in the LZH folder, nor in the ZIP folder beside it.
                      RetrievalCase{.name = "FirstArchiveNotFound",
                                    .listening = true,
                                    .replies = {kNotFound, kNotFound},
                                    .enabled = false,
                                    .requested = {"lzh/add_1012.lzh", "zip/add_1012.zip"}},
                      RetrievalCase{.name = "BothArchivesServed",
                                    .listening = true,
                                    .replies = {Ok("added codes"), Ok("abolished codes")},
                                    .enabled = true,
                                    .requested = {"lzh/add_1012.lzh", "lzh/del_1012.lzh"},
                                    .unpacked = {"add_1012.lzh", "del_1012.lzh"},
                                    .local = {"add_1012.lzh", "del_1012.lzh"}},
                      RetrievalCase{.name = "SecondArchiveNotFound",
                                    .listening = true,
                                    .replies = {Ok("added codes"), kNotFound},
                                    .enabled = true,
                                    .requested = {"lzh/add_1012.lzh", "lzh/del_1012.lzh"},
                                    .unpacked = {"add_1012.lzh", "del_1012.lzh"},
                                    .local = {"add_1012.lzh"}},
                      RetrievalCase{.name = "SecondArchiveCutShort",
                                    .listening = true,
                                    .replies = {Ok("added codes"), kCutShort},
                                    .enabled = true,
                                    .requested = {"lzh/add_1012.lzh", "lzh/del_1012.lzh"},
                                    .unpacked = {"add_1012.lzh", "del_1012.lzh"},
                                    .local = {"add_1012.lzh"}},
                      // A failure of the network, not an archive the LZH folder
                      // lacks: the ZIP folder is not asked.
                      RetrievalCase{.name = "FirstArchiveCutInsideItsHeader",
                                    .listening = true,
                                    .replies = {"HTTP/1.1 200 OK\r\nContent-Le"},
                                    .enabled = false,
                                    .requested = {"lzh/add_1012.lzh"},
                                    .unpacked = {},
                                    .local = {"add_1012.lzh"},
                                    .earlier = "the earlier archive"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Retrieval, ErrorFromTheArchiverComponentReachesTheErrorBoxAndTheButtonsKeepTheirState) {
    for (const bool enabled_before : {false, true}) {
        SCOPED_TRACE(enabled_before ? "buttons enabled before" : "buttons disabled before");
        Retrieval r(Library::Double);
        r.server.Push(Ok("added codes"), Reply::After::Close);
        r.server.Push(Ok("abolished codes"), Reply::After::Close);
        r.state->set_owner_action = unlha_double::Action::Throw;
        r.SetDisplayButtons(enabled_before);

        r.Click();

        ASSERT_EQ(r.boxes.shown.size(), 1u);
        EXPECT_EQ(r.boxes.shown[0].text, u"the stand-in library was told to throw");
        EXPECT_EQ(r.boxes.shown[0].icon, QMessageBox::Critical);
        r.boxes.shown.clear();
        r.ExpectEndedCleanly();
        EXPECT_EQ(r.form->Button2->Enabled(), enabled_before);
        EXPECT_EQ(r.form->Button3->Enabled(), enabled_before);
        // Both downloads ran: the check whether the first is an archive met the error first and
        // took it for "it may be one"; then it came with the first unpacking and ended the
        // retrieval.
        EXPECT_EQ(r.server.Requests().size(), 2u);
        EXPECT_EQ(r.state->CallsOf("UnlhaSetOwnerWindow").size(), 2u);
        EXPECT_TRUE(r.Commands().empty());
        // The private folder made for the unpacking went with it.
        EXPECT_EQ(NamesIn(r.folder.path),
                  (std::vector<std::string>{"UNLHA32.DLL", "add_1012.lzh", "del_1012.lzh", "schema.ini"}));
    }
}

// What the library leaves in the private folder of the added codes' archive, and whether the
// list came out of it into the program's folder, replacing the one an earlier retrieval left.
// Nothing else ever leaves the private folder, and nothing a link there points to is touched.
struct ListMoveCase {
    const char* name;
    std::function<void(const fs::path& dest, const fs::path& outside)> extract;
    bool arrives;
};
void PrintTo(const ListMoveCase& c, std::ostream* os) { *os << c.name; }

class ListMove : public ::testing::TestWithParam<ListMoveCase> {};

TEST_P(ListMove, OnlyTheRegularListAtTheTopLeavesThePrivateFolder) {
    const ListMoveCase& c = GetParam();
    Retrieval r(Library::Double);
    const testkit::TempDir outside_folder("postdelta_outside");
    const fs::path& outside = outside_folder.path;
    WriteFile(outside / "list", "outside list");
    WriteFile(r.folder / "ADD_1012.CSV", "earlier list");
    r.extract = [&](const fs::path& dest) {
        if (r.destinations.size() == 1) c.extract(dest, outside);  // the added codes' archive
    };
    r.server.Push(Ok("added codes"), Reply::After::Close);
    r.server.Push(Ok("abolished codes"), Reply::After::Close);

    r.Click();

    r.ExpectEndedCleanly();
    r.ExpectExtractedPrivately({"add_1012.lzh", "del_1012.lzh"});
    EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), c.arrives ? "new list" : "earlier list");
    EXPECT_FALSE(fs::is_symlink(r.folder / "ADD_1012.CSV"));
    EXPECT_EQ(NamesIn(r.folder.path),
              (std::vector<std::string>{"ADD_1012.CSV", "UNLHA32.DLL", "add_1012.lzh", "del_1012.lzh", "schema.ini"}));
    EXPECT_EQ(NamesIn(outside), std::vector<std::string>{"list"});
    EXPECT_EQ(ReadFile(outside / "list"), "outside list");
}

INSTANTIATE_TEST_SUITE_P(
    Retrieval, ListMove,
    ::testing::Values(
        ListMoveCase{.name = "TheListByItsName",
                     .extract = [](const fs::path& d, const fs::path&) { WriteFile(d / "ADD_1012.CSV", "new list"); },
                     .arrives = true},
        ListMoveCase{.name = "TheListInOtherLetterCase",
                     .extract = [](const fs::path& d, const fs::path&) { WriteFile(d / "add_1012.Csv", "new list"); },
                     .arrives = true},
        ListMoveCase{.name = "TheExactNameBeforeOtherCase",
                     .extract =
                         [](const fs::path& d, const fs::path&) {
                             WriteFile(d / "ADD_1012.csv", "other case");
                             WriteFile(d / "ADD_1012.CSV", "new list");
                             WriteFile(d / "add_1012.csv", "other case");
                         },
                     .arrives = true},
        ListMoveCase{
            .name = "ALinkByTheListsName",
            .extract = [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "list", d / "ADD_1012.CSV"); },
            .arrives = false},
        ListMoveCase{.name = "AFolderByTheListsName",
                     .extract =
                         [](const fs::path& d, const fs::path&) {
                             fs::create_directory(d / "ADD_1012.CSV");
                             WriteFile(d / "ADD_1012.CSV" / "ADD_1012.CSV", "new list");
                         },
                     .arrives = false},
        ListMoveCase{.name = "TheListInASubfolderOnly",
                     .extract =
                         [](const fs::path& d, const fs::path&) {
                             fs::create_directories(d / "sub");
                             WriteFile(d / "sub" / "ADD_1012.CSV", "new list");
                         },
                     .arrives = false},
        ListMoveCase{.name = "EverythingElseRemovedAndLinksNotFollowed",
                     .extract =
                         [](const fs::path& d, const fs::path& o) {
                             WriteFile(d / "ADD_1012.CSV", "new list");
                             WriteFile(d / "UNLHA32.DLL", "a library");
                             WriteFile(d / "schema.ini", "[ADD_1012.CSV]\r\nColNameHeader=True\r\n");
                             fs::create_directories(d / "imageformats" / "deeper");
                             WriteFile(d / "imageformats" / "deeper" / "libplugin.so", "a plugin");
                             fs::create_directory_symlink(o, d / "imageformats" / "outside");
                             fs::create_directory_symlink(o, d / "outside");
                             fs::create_symlink(o / "list", d / "list");
                             fs::permissions(d / "imageformats" / "deeper", fs::perms::none);
                         },
                     .arrives = true}),
    [](const auto& info) { return std::string(info.param.name); });

// The name of the private folder that an unpacking in `folder`, killed while the archive was
// being unpacked, leaves there: a run of its own that ends in the middle.
std::string LeftByAKilledRun(const fs::path& folder) {
    const std::vector<std::string> before = NamesIn(folder);
    const pid_t child = fork();
    if (child == 0) {
        PostDeltaUnit::UnpackOnlyList(rtl::FromUtf8(folder.string()), u"ADD_1012.CSV", [](const String& dest) {
            const fs::path d = rtl::ToUtf8(dest);
            WriteFile(d / "UNLHA32.DLL", "a library an archive brought");
            WriteFile(d / "imageformats" / "libplugin.so", "a plugin");
            _exit(0);
        });
        _exit(1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> added;
    const std::vector<std::string> after = NamesIn(folder);
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? "" : added[0];
}

// The next unpacking removes a private folder that an unpacking of a killed run left, and only
// such a folder: none that an unpacking holds, that changed lately, that lost its mode, that is
// a copy of one, that has another name, or that a user made, whatever its name and age.
TEST(Retrieval, OnlyAPrivateFolderThatAKilledRunLeftIsRemoved) {
    Retrieval r(Library::Double);
    const long long old = rtl::kLeftTemporaryFileAge + 60;
    struct Case {
        const char* name;
        std::string folder;  // its name in the program's folder
        long long age;       // seconds since it last changed
        bool removed;
    };
    std::vector<Case> cases = {
        {.name = "left by a killed run", .folder = LeftByAKilledRun(r.folder.path), .age = old, .removed = true},
        {.name = "left by a killed run, held by an unpacking",
         .folder = LeftByAKilledRun(r.folder.path),
         .age = old,
         .removed = false},
        {.name = "left by a killed run, changed lately",
         .folder = LeftByAKilledRun(r.folder.path),
         .age = 5,
         .removed = false},
        {.name = "left by a killed run, its mode changed",
         .folder = LeftByAKilledRun(r.folder.path),
         .age = old,
         .removed = false},
        {.name = "a copy of one a killed run left", .folder = ".unpack-Copy01", .age = old, .removed = false},
        {.name = "left by a killed run, renamed to a longer name",
         .folder = ".unpack-Ab3xyZ7",
         .age = old,
         .removed = false},
        {.name = "the user's own folder of that name, hours old",
         .folder = ".unpack-abc123",
         .age = 3 * 3600,
         .removed = false},
    };
    fs::copy(r.folder / cases[0].folder, r.folder / cases[4].folder, fs::copy_options::recursive);
    fs::rename(r.folder / LeftByAKilledRun(r.folder.path), r.folder / cases[5].folder);
    WriteFile(r.folder / cases[6].folder / "sub" / "notes.txt", "the user's notes");
    fs::permissions(r.folder / cases[6].folder, fs::perms::owner_all);
    fs::permissions(r.folder / cases[3].folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    for (const Case& c : cases) {
        ASSERT_NE(c.folder, "") << c.name;
        const timespec times[2] = {{time(nullptr) - c.age, 0}, {time(nullptr) - c.age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (r.folder / c.folder).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    const int held = open((r.folder / cases[1].folder).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    r.server.Push(Ok("added codes"), Reply::After::Close);
    r.server.Push(Ok("abolished codes"), Reply::After::Close);

    r.Click();
    close(held);

    r.ExpectEndedCleanly();
    std::vector<std::string> expected = {"UNLHA32.DLL", "add_1012.lzh", "del_1012.lzh", "schema.ini"};
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(r.folder / c.folder)), !c.removed) << c.name;
        if (!c.removed) expected.push_back(c.folder);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(r.folder.path), expected);
    EXPECT_EQ(ReadFile(r.folder / ".unpack-abc123" / "sub" / "notes.txt"), "the user's notes");
}

// ---- With the real archiver library ----

TEST(Retrieval, RealLibraryUnpacksBothListsAndRetrievalsReplaceThem) {
    Retrieval r(Library::Real);
    struct Month {
        std::string add_list, del_list, add_archive, del_archive;
    };
    std::vector<Month> months;
    for (const char* town :
         {"\x88\xc8\x89\xba\x82\xc9\x8c\x66\x8d\xda\x82\xaa\x82\xc8\x82\xa2\x8f\xea\x8d\x87", "\x92\x86\x89\x9b"}) {
        Month m;
        m.add_list = ChangeList(town);
        m.del_list = ChangeList(std::string(town) + "\x81\x69\x94\x70\x8e\x7e\x81\x6a");
        m.add_archive = Pack(r.folder, "ADD_1012.CSV", m.add_list);
        m.del_archive = Pack(r.folder, "DEL_1012.CSV", m.del_list);
        months.push_back(m);
    }
    ASSERT_NE(months[0].add_archive, months[1].add_archive);

    // Two retrievals in a row: each asks the server again and replaces archives and lists.
    for (const Month& m : months) {
        r.server.Push(Ok(m.add_archive), Reply::After::Close);
        r.server.Push(Ok(m.del_archive), Reply::After::Close);
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_TRUE(r.form->Button2->Enabled());
        EXPECT_TRUE(r.form->Button3->Enabled());
        EXPECT_EQ(ReadFile(r.folder / "add_1012.lzh"), m.add_archive);
        EXPECT_EQ(ReadFile(r.folder / "del_1012.lzh"), m.del_archive);
        EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), m.add_list);
        EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), m.del_list);
    }
    EXPECT_EQ(RequestPaths(r.server.Requests()),
              (std::vector<std::string>{kFolderPath + "add_1012.lzh", kFolderPath + "del_1012.lzh",
                                        kFolderPath + "add_1012.lzh", kFolderPath + "del_1012.lzh"}));

    // A failed retrieval after them (in neither folder): the buttons go off, and what the last
    // one left stays.
    r.server.Push(kNotFound, Reply::After::Close);
    r.server.Push(kNotFound, Reply::After::Close);
    r.Click();
    r.ExpectEndedCleanly();
    EXPECT_FALSE(r.form->Button2->Enabled());
    EXPECT_FALSE(r.form->Button3->Enabled());
    EXPECT_EQ(r.server.Requests().size(), 6u);
    EXPECT_EQ(ReadFile(r.folder / "add_1012.lzh"), months[1].add_archive);
    EXPECT_EQ(ReadFile(r.folder / "del_1012.lzh"), months[1].del_archive);
    EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), months[1].add_list);
    EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), months[1].del_list);
}

// ---- The ZIP folder beside the LZH folder ----

const std::string kHtmlPage = Ok("<!DOCTYPE html><html><body>Not Found</body></html>\n");
const std::string kGone = "HTTP/1.1 410 Gone\r\nContent-Length: 4\r\n\r\nGone";
const std::string kUnavailable = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nBusy";

// The four archives of one month, each list with rows of its own, so that the lists in the
// folder tell which archive they came from.
struct MonthArchives {
    std::string lzh_add_list, lzh_del_list, zip_add_list, zip_del_list;
    std::string lzh_add, lzh_del, zip_add, zip_del;
    explicit MonthArchives(const ProgramFolder& folder) {
        lzh_add_list = ChangeList("\x92\x86\x89\x9b") + ChangeList("\x96\x6b");
        lzh_del_list = ChangeList("\x90\xbc");
        zip_add_list = ChangeList("\x93\xec") + ChangeList("\x93\x8c") + ChangeList("\x96\x6b\x8a\x43");
        zip_del_list = ChangeList("\x8f\xe3") + ChangeList("\x89\xba");
        lzh_add = Pack(folder, "ADD_1012.CSV", lzh_add_list);
        lzh_del = Pack(folder, "DEL_1012.CSV", lzh_del_list);
        zip_add = Zip(folder, {{"ADD_1012.CSV", zip_add_list}});
        zip_del = Zip(folder, {{"del_1012.csv", zip_del_list}});
    }
};

// Which answers lead to the ZIP folder, through the window with the real library and the real
// ZIP extraction: only an archive the LZH folder does not publish (404, 410, or a page the
// library finds no archive in) does; a broken network does not.
TEST(Retrieval, TheZipFolderStandsInOnlyForAnArchiveTheLzhFolderDoesNotPublish) {
    enum Reply {
        LzhAdd,
        LzhDel,
        LzhAddCut,
        ZipAdd,
        ZipDel,
        ZipAddWithOthers,
        NotFound,
        Gone,
        Page,
        Unavailable,
        NoAnswer
    };
    enum List { None, FromLzh, FromZip };
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::vector<std::string> requested;  // below /zipcode/dl/kogaki/
        bool enabled;
        List add, del;                      // where the lists in the folder came from
        std::vector<std::string> archives;  // in the folder afterwards
    };
    const std::vector<std::string> lzh = {"lzh/add_1012.lzh", "lzh/del_1012.lzh"};
    const std::vector<std::string> zip = {"lzh/add_1012.lzh", "zip/add_1012.zip", "zip/del_1012.zip"};
    const Case cases[] = {
        {.name = "LZH served: no ZIP request",
         .replies = {LzhAdd, LzhDel},
         .requested = lzh,
         .enabled = true,
         .add = FromLzh,
         .del = FromLzh,
         .archives = {"add_1012.lzh", "del_1012.lzh"}},
        {.name = "LZH 404, ZIP served",
         .replies = {NotFound, ZipAdd, ZipDel},
         .requested = zip,
         .enabled = true,
         .add = FromZip,
         .del = FromZip,
         .archives = {"add_1012.zip", "del_1012.zip"}},
        {.name = "LZH 410, ZIP served",
         .replies = {Gone, ZipAdd, ZipDel},
         .requested = zip,
         .enabled = true,
         .add = FromZip,
         .del = FromZip,
         .archives = {"add_1012.zip", "del_1012.zip"}},
        {.name = "LZH 404, ZIP 404",
         .replies = {NotFound, NotFound},
         .requested = {"lzh/add_1012.lzh", "zip/add_1012.zip"},
         .enabled = false,
         .add = None,
         .del = None},
        {.name = "LZH 200 with an HTML page: the page goes, the ZIP is used",
         .replies = {Page, ZipAdd, ZipDel},
         .requested = zip,
         .enabled = true,
         .add = FromZip,
         .del = FromZip,
         .archives = {"add_1012.zip", "del_1012.zip"}},
        {.name = "LZH 503: no ZIP request",
         .replies = {Unavailable},
         .requested = {"lzh/add_1012.lzh"},
         .enabled = false,
         .add = None,
         .del = None},
        {.name = "LZH no answer: no ZIP request",
         .replies = {NoAnswer},
         .requested = {"lzh/add_1012.lzh"},
         .enabled = false,
         .add = None,
         .del = None},
        {.name = "LZH archive cut short is still an archive",
         .replies = {LzhAddCut, LzhDel},
         .requested = lzh,
         .enabled = true,
         .add = None,
         .del = FromLzh,
         .archives = {"add_1012.lzh", "del_1012.lzh"}},
        {.name = "ZIP add served, ZIP del 404",
         .replies = {NotFound, ZipAdd, NotFound},
         .requested = zip,
         .enabled = true,
         .add = FromZip,
         .del = None,
         .archives = {"add_1012.zip"}},
        {.name = "ZIP add with other members: only the list comes out",
         .replies = {NotFound, ZipAddWithOthers, ZipDel},
         .requested = zip,
         .enabled = true,
         .add = FromZip,
         .del = FromZip,
         .archives = {"add_1012.zip", "del_1012.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retrieval r(Library::Real);
        const MonthArchives m(r.folder);
        const std::string library = ReadFile(r.folder / "UNLHA32.DLL");
        const std::string schema = ReadFile(r.folder / "schema.ini");
        const std::string hostile = Zip(r.folder, {{"../x", "climbed out"},
                                                   {"UNLHA32.DLL", "a library"},
                                                   {"schema.ini", "[ADD_1012.CSV]\r\nColNameHeader=True\r\n"},
                                                   {"imageformats/libqgif.so", "a plugin"},
                                                   {"ADD_1012.CSV", m.zip_add_list},
                                                   {"sub/ADD_1012.CSV", "not the list"}});
        for (Reply reply : c.replies) {
            switch (reply) {
                case LzhAdd: r.server.Push(Ok(m.lzh_add), testkit::http::Reply::After::Close); break;
                case LzhDel: r.server.Push(Ok(m.lzh_del), testkit::http::Reply::After::Close); break;
                case LzhAddCut: r.server.Push(Ok(m.lzh_add.substr(0, 40)), testkit::http::Reply::After::Close); break;
                case ZipAdd: r.server.Push(Ok(m.zip_add), testkit::http::Reply::After::Close); break;
                case ZipDel: r.server.Push(Ok(m.zip_del), testkit::http::Reply::After::Close); break;
                case ZipAddWithOthers: r.server.Push(Ok(hostile), testkit::http::Reply::After::Close); break;
                case NotFound: r.server.Push(kNotFound, testkit::http::Reply::After::Close); break;
                case Gone: r.server.Push(kGone, testkit::http::Reply::After::Close); break;
                case Page: r.server.Push(kHtmlPage, testkit::http::Reply::After::Close); break;
                case Unavailable: r.server.Push(kUnavailable, testkit::http::Reply::After::Close); break;
                case NoAnswer: r.server.Push("", testkit::http::Reply::After::Close); break;
            }
        }
        r.SetDisplayButtons(!c.enabled);

        r.Click();

        r.ExpectEndedCleanly();
        EXPECT_EQ(r.form->Button2->Enabled(), c.enabled);
        EXPECT_EQ(r.form->Button3->Enabled(), c.enabled);
        const auto requests = r.server.Requests();
        std::vector<std::string> expected_paths;
        for (const std::string& p : c.requested) expected_paths.push_back("/zipcode/dl/kogaki/" + p);
        EXPECT_EQ(RequestPaths(requests), expected_paths);
        // The ZIP folder is asked as the LZH folder is.
        for (std::size_t i = 0; i < requests.size() && i < expected_paths.size(); ++i)
            EXPECT_EQ(requests[i], UrlDownloadRequest(expected_paths[i], r.server.HostPort()));

        std::vector<std::string> expected_names = c.archives;
        expected_names.push_back("UNLHA32.DLL");
        expected_names.push_back("schema.ini");
        if (c.add != None) expected_names.push_back("ADD_1012.CSV");
        if (c.del != None) expected_names.push_back("DEL_1012.CSV");
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(NamesIn(r.folder.path), expected_names);
        EXPECT_FALSE(fs::exists(r.folder.path.parent_path() / "x"));
        EXPECT_TRUE(ReadFile(r.folder / "UNLHA32.DLL") == library);
        EXPECT_EQ(ReadFile(r.folder / "schema.ini"), schema);
        if (c.add != None)
            EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), c.add == FromLzh ? m.lzh_add_list : m.zip_add_list);
        if (c.del != None)
            EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), c.del == FromLzh ? m.lzh_del_list : m.zip_del_list);
        if (std::find(c.archives.begin(), c.archives.end(), "add_1012.zip") != c.archives.end())
            EXPECT_EQ(ReadFile(r.folder / "add_1012.zip"), c.replies[1] == ZipAddWithOthers ? hostile : m.zip_add);

        // The added list shows, with all its rows.
        if (c.add != None) {
            r.form->Button3->Click();
            EXPECT_TRUE(r.boxes.shown.empty());
            const int rows = c.add == FromLzh ? 2 : 3;
            EXPECT_EQ(r.form->ADOQuery1->RecordCount(), rows);
            EXPECT_EQ(r.form->StatusBar1->Panels()->Items(0)->Text(), u"追加数\u3000" + IntToStr(rows));
        }
    }
}

// Closing after a ZIP retrieval that followed an LZH one: all six working files go, the schema,
// the library and anything else in the folder stay.
TEST(Retrieval, ClosingAfterAZipRetrievalDeletesTheSixWorkingFiles) {
    Retrieval r(Library::Real);
    const MonthArchives m(r.folder);
    r.server.Push(Ok(m.lzh_add), testkit::http::Reply::After::Close);
    r.server.Push(Ok(m.lzh_del), testkit::http::Reply::After::Close);
    r.Click();
    r.server.Push(kNotFound, testkit::http::Reply::After::Close);
    r.server.Push(Ok(m.zip_add), testkit::http::Reply::After::Close);
    r.server.Push(Ok(m.zip_del), testkit::http::Reply::After::Close);
    r.Click();
    r.ExpectEndedCleanly();
    WriteFile(r.folder / "KEN_ALL.CSV", "kept");
    EXPECT_EQ(NamesIn(r.folder.path),
              (std::vector<std::string>{"ADD_1012.CSV", "DEL_1012.CSV", "KEN_ALL.CSV", "UNLHA32.DLL", "add_1012.lzh",
                                        "add_1012.zip", "del_1012.lzh", "del_1012.zip", "schema.ini"}));
    EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), m.zip_add_list);

    r.form->Button999->Click();

    EXPECT_EQ(NamesIn(r.folder.path), (std::vector<std::string>{"KEN_ALL.CSV", "UNLHA32.DLL", "schema.ini"}));
    EXPECT_TRUE(r.boxes.shown.empty());
}

TEST(Retrieval, WithoutTheLibraryTheArchivesArriveAndNothingIsUnpacked) {
    Retrieval r(Library::Missing);
    r.server.Push(Ok("added codes"), Reply::After::Close);
    r.server.Push(Ok("abolished codes"), Reply::After::Close);
    r.Click();
    r.ExpectEndedCleanly();
    EXPECT_TRUE(r.form->Button2->Enabled());
    EXPECT_TRUE(r.form->Button3->Enabled());
    EXPECT_EQ(ReadFile(r.folder / "add_1012.lzh"), "added codes");
    EXPECT_EQ(ReadFile(r.folder / "del_1012.lzh"), "abolished codes");
    EXPECT_EQ(NamesIn(r.folder.path), (std::vector<std::string>{"add_1012.lzh", "del_1012.lzh", "schema.ini"}));
}

// Behind a proxy: the download host does not resolve (in the network of its own this test runs
// in, no name does), and only the recording proxy knows the way to the server. Both archives
// arrive through it and are unpacked; with no_proxy naming the host, the proxy is asked nothing
// and the first download fails.
TEST(ProxyRetrieval, BothArchivesComeThroughTheProxyUnlessNoProxyNamesTheHost) {
    if (!testkit::proxy::InOwnNetwork())
        GTEST_SKIP() << "runs only in a network of its own (own_network.sh), where the download host can "
                        "never reach a name server";
    const std::string host = "kogaki.postdelta.test";
    Retrieval r(Library::Real, host);
    testkit::proxy::RecordingProxy proxy({host + ":80=" + std::to_string(r.server.Port())});
    const std::string add_list = ChangeList("\x92\x86\x89\x9b");
    const std::string del_list = ChangeList("\x94\x70\x8e\x7e");
    const std::string add_archive = Pack(r.folder, "ADD_1012.CSV", add_list);
    const std::string del_archive = Pack(r.folder, "DEL_1012.CSV", del_list);
    const std::vector<std::string> through_proxy = {"GET http://" + host + kFolderPath + "add_1012.lzh HTTP/1.1",
                                                    "GET http://" + host + kFolderPath + "del_1012.lzh HTTP/1.1"};
    {
        testkit::proxy::ProxyEnvironment environment({{"http_proxy", proxy.Url()}});
        r.server.Push(Ok(add_archive), Reply::After::Close);
        r.server.Push(Ok(del_archive), Reply::After::Close);
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_TRUE(r.form->Button2->Enabled());
        EXPECT_TRUE(r.form->Button3->Enabled());
        EXPECT_EQ(ReadFile(r.folder / "add_1012.lzh"), add_archive);
        EXPECT_EQ(ReadFile(r.folder / "del_1012.lzh"), del_archive);
        EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), add_list);
        EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), del_list);
        EXPECT_EQ(proxy.RequestLines(), through_proxy);
        EXPECT_EQ(RequestPaths(r.server.Requests()),
                  (std::vector<std::string>{kFolderPath + "add_1012.lzh", kFolderPath + "del_1012.lzh"}));
    }
    {
        testkit::proxy::ProxyEnvironment environment({{"http_proxy", proxy.Url()}, {"no_proxy", host}});
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_FALSE(r.form->Button2->Enabled());
        EXPECT_FALSE(r.form->Button3->Enabled());
        EXPECT_EQ(proxy.RequestLines(), through_proxy);
        EXPECT_EQ(r.server.Requests().size(), 2u);
        EXPECT_EQ(ReadFile(r.folder / "add_1012.lzh"), add_archive);
        EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), add_list);
    }
}

}  // namespace

namespace {

// One stored member of a hand-made archive: `dir` ends with "/" or is empty.
std::string StoredMember(const std::string& dir, const std::string& name, const std::string& data,
                         std::uint32_t mode = 0100644) {
    lzh::NewHeader h;
    h.packed_size = h.original_size = data.size();
    h.crc = lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    h.dir = dir;
    h.name = name;
    h.mode = mode;
    h.mtime = 1700000000;
    const std::vector<std::uint8_t> header = lzh::build_header(h);
    EXPECT_FALSE(header.empty()) << dir << name;
    return std::string(header.begin(), header.end()) + data;
}

}  // namespace

// An added codes' archive that brings, beside its list, a library of the archiver's name that
// leaves a mark when loaded, a program of PostDelta's name, a schema that would drop the first
// row, a real image plugin and a member that climbs out of the destination. Unpacked twice by
// the real library (two retrievals), the program's folder holds the program's own files and the
// two lists, nothing else; the stand-in never loaded, and the list shows every row.
TEST(Retrieval, RealLibraryLetsOnlyTheListOutOfAHostileArchive) {
    Retrieval r(Library::Real);
    const fs::path mark = r.folder.path.string() + ".loaded";
    setenv("POSTDELTA_TEST_LOADED_MARK", mark.c_str(), 1);
    const std::string program = "#!/bin/sh\necho the program itself\n";
    WriteFile(r.folder / "PostDelta", program);
    fs::permissions(r.folder / "PostDelta", fs::perms::owner_all);
    const std::string library = ReadFile(r.folder / "UNLHA32.DLL");
    const std::string schema = ReadFile(r.folder / "schema.ini");
    const fs::path plugin_path =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/imageformats/libqgif.so";
    const std::string plugin = ReadFile(plugin_path);
    ASSERT_FALSE(plugin.empty()) << plugin_path;
    const std::string marker = ReadFile(LOADED_MARK_DOUBLE_PATH);
    ASSERT_FALSE(marker.empty());

    const std::string add_list = ChangeList("\x92\x86\x89\x9b") + ChangeList("\x96\x6b") + ChangeList("\x93\xec");
    const std::string del_list = ChangeList("\x90\xbc");
    const std::string add_archive =
        StoredMember("", "ADD_1012.CSV", add_list) + StoredMember("", "UNLHA32.DLL", marker, 0100755) +
        StoredMember("", "PostDelta", "#!/bin/sh\necho planted\n", 0100755) +
        StoredMember("", "schema.ini", "[ADD_1012.CSV]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\n") +
        StoredMember("imageformats/", "libqgif.so", plugin, 0100755) + StoredMember("../", "x", "climbed out") +
        std::string(1, '\0');
    const std::string del_archive = StoredMember("", "DEL_1012.CSV", del_list) + std::string(1, '\0');

    for (int retrieval = 0; retrieval < 2; ++retrieval) {
        SCOPED_TRACE(retrieval == 0 ? "first retrieval" : "second retrieval");
        r.server.Push(Ok(add_archive), Reply::After::Close);
        r.server.Push(Ok(del_archive), Reply::After::Close);
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_EQ(NamesIn(r.folder.path),
                  (std::vector<std::string>{"ADD_1012.CSV", "DEL_1012.CSV", "PostDelta", "UNLHA32.DLL", "add_1012.lzh",
                                            "del_1012.lzh", "schema.ini"}));
        EXPECT_FALSE(fs::exists(r.folder.path.parent_path() / "x"));
        EXPECT_EQ(ReadFile(r.folder / "PostDelta"), program);
        EXPECT_TRUE(fs::is_symlink(r.folder / "UNLHA32.DLL"));
        EXPECT_TRUE(ReadFile(r.folder / "UNLHA32.DLL") == library);  // not printed: a whole library
        EXPECT_EQ(ReadFile(r.folder / "schema.ini"), schema);
        EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), add_list);
        EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), del_list);
        EXPECT_FALSE(fs::exists(mark));
    }

    r.form->Button3->Click();
    EXPECT_TRUE(r.boxes.shown.empty());
    EXPECT_EQ(r.form->ADOQuery1->RecordCount(), 3);
    EXPECT_EQ(r.form->StatusBar1->Panels()->Items(0)->Text(), u"追加数\u30003");
    EXPECT_FALSE(fs::exists(mark));
    unsetenv("POSTDELTA_TEST_LOADED_MARK");
    fs::remove(mark);
}

// The bound on what an added codes' archive may claim, lowered for the test: an archive whose
// members claim one byte more than it in all, each of them under it, is not unpacked (the list
// of the earlier retrieval stays byte for byte, and nothing of the archive is left in the
// folder), while the abolished codes' archive beside it is; one that claims exactly the bound
// is unpacked.
TEST(Retrieval, RealLibraryUnpacksOnlyAnArchiveWhoseMembersClaimAtMostTheBound) {
    constexpr long long kBound = 4096;
    testkit::Hook limit(PostDeltaUnit::SetUnpackLimitForTesting, kBound);
    Retrieval r(Library::Real);
    const std::string earlier_add = ChangeList("\x92\x86\x89\x9b"), earlier_del = ChangeList("\x90\xbc");
    r.server.Push(Ok(StoredMember("", "ADD_1012.CSV", earlier_add) + std::string(1, '\0')), Reply::After::Close);
    r.server.Push(Ok(StoredMember("", "DEL_1012.CSV", earlier_del) + std::string(1, '\0')), Reply::After::Close);
    r.Click();
    ASSERT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), earlier_add);

    struct Case {
        const char* name;
        long long claimed;  // by the list and the other member together
        bool unpacked;
    };
    const Case cases[] = {
        {.name = "one byte over the bound", .claimed = kBound + 1, .unpacked = false},
        {.name = "exactly the bound", .claimed = kBound, .unpacked = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string add_list = ChangeList("\x96\x6b") + ChangeList("\x93\xec");
        const std::string del_list = ChangeList(c.name);
        const std::string other(static_cast<std::size_t>(c.claimed) - add_list.size(), 'x');
        ASSERT_LT(add_list.size(), static_cast<std::size_t>(kBound));
        ASSERT_LT(other.size(), static_cast<std::size_t>(kBound));
        r.server.Push(Ok(StoredMember("", "ADD_1012.CSV", add_list) + StoredMember("", "other.bin", other) +
                         std::string(1, '\0')),
                      Reply::After::Close);
        r.server.Push(Ok(StoredMember("", "DEL_1012.CSV", del_list) + std::string(1, '\0')), Reply::After::Close);
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), c.unpacked ? add_list : earlier_add);
        EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), del_list);
        EXPECT_EQ(NamesIn(r.folder.path), (std::vector<std::string>{"ADD_1012.CSV", "DEL_1012.CSV", "UNLHA32.DLL",
                                                                    "add_1012.lzh", "del_1012.lzh", "schema.ini"}));
    }
}

// An added codes' archive with a member 2,000 folders deep (a few kilobytes), unpacked by the
// real library under the usual limit of 1,024 open files: the private folder goes with the whole
// tree, at this retrieval and at the next one, and nothing of it stays in the program's folder.
TEST(Retrieval, RealLibraryLeavesNoFolderOfADeepMember) {
    Retrieval r(Library::Real);
    const testkit::OpenFileLimit limit(1024);
    std::string deep;
    for (int level = 0; level < 2000; ++level) deep += "d/";
    const std::string add_list = ChangeList("\x92\x86\x89\x9b"), del_list = ChangeList("\x90\xbc");
    const std::string add_archive =
        StoredMember("", "ADD_1012.CSV", add_list) + StoredMember(deep, "deep.txt", "deep") + std::string(1, '\0');
    ASSERT_LT(add_archive.size(), 8192u);
    for (int retrieval = 0; retrieval < 2; ++retrieval) {
        SCOPED_TRACE(retrieval == 0 ? "first retrieval" : "second retrieval");
        r.server.Push(Ok(add_archive), Reply::After::Close);
        r.server.Push(Ok(StoredMember("", "DEL_1012.CSV", del_list) + std::string(1, '\0')), Reply::After::Close);
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_EQ(NamesIn(r.folder.path), (std::vector<std::string>{"ADD_1012.CSV", "DEL_1012.CSV", "UNLHA32.DLL",
                                                                    "add_1012.lzh", "del_1012.lzh", "schema.ini"}));
        EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), add_list);
    }
}

// The mode an archive stores for the list, and the mode an earlier list has, count for nothing:
// the list comes out as a file the program makes, its owner's to read and write, 0666 less the
// umask, whichever kind of archive brought it.
struct ListModeCase {
    const char* name;
    bool zip;            // else LZH
    std::uint32_t mode;  // stored with the list, file type included
};
void PrintTo(const ListModeCase& c, std::ostream* os) { *os << c.name; }

class ListMode : public ::testing::TestWithParam<ListModeCase> {};

TEST_P(ListMode, TheListHasTheModeOfANewFile) {
    const ListModeCase& c = GetParam();
    Retrieval r(Library::Real);
    const mode_t earlier_mask = umask(027);
    struct MaskBack {
        mode_t mask;
        ~MaskBack() { umask(mask); }
    } mask_back{earlier_mask};
    WriteFile(r.folder / "ADD_1012.CSV", "earlier list");
    fs::permissions(r.folder / "ADD_1012.CSV", fs::perms(0755));
    const std::string add_list = ChangeList("\x92\x86\x89\x9b"), del_list = ChangeList("\x90\xbc");
    if (c.zip) {
        r.server.Push(kNotFound, Reply::After::Close);
        r.server.Push(Ok(Zip(r.folder, {{"ADD_1012.CSV", add_list}}, c.mode)), Reply::After::Close);
        r.server.Push(Ok(Zip(r.folder, {{"DEL_1012.CSV", del_list}}, c.mode)), Reply::After::Close);
    } else {
        r.server.Push(Ok(StoredMember("", "ADD_1012.CSV", add_list, c.mode) + std::string(1, '\0')),
                      Reply::After::Close);
        r.server.Push(Ok(StoredMember("", "DEL_1012.CSV", del_list, c.mode) + std::string(1, '\0')),
                      Reply::After::Close);
    }

    r.Click();

    r.ExpectEndedCleanly();
    EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), add_list);
    EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), del_list);
    for (const char* list : {"ADD_1012.CSV", "DEL_1012.CSV"}) {
        struct stat st {};
        ASSERT_EQ(lstat((r.folder / list).c_str(), &st), 0) << list;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << list;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << list;
        EXPECT_EQ(st.st_uid, geteuid()) << list;
        EXPECT_EQ(st.st_nlink, 1u) << list;
    }
}

INSTANTIATE_TEST_SUITE_P(Retrieval, ListMode,
                         ::testing::Values(ListModeCase{.name = "LzhStoredNoRights", .zip = false, .mode = 0100000},
                                           ListModeCase{.name = "LzhStoredEveryBit", .zip = false, .mode = 0107777},
                                           ListModeCase{.name = "ZipStoredNoRights", .zip = true, .mode = 0100000},
                                           ListModeCase{.name = "ZipStoredEveryBit", .zip = true, .mode = 0107777}),
                         [](const auto& info) { return std::string(info.param.name); });

// An archive whose listing does not come whole, or comes with a status other than 0, is not
// unpacked: no extraction command reaches the library, and the lists of the earlier retrieval
// stay as they were.
struct UnreadListingCase {
    const char* name;
    unlha_double::Reply listing;  // the library's answer to each archive's listing
};
void PrintTo(const UnreadListingCase& c, std::ostream* os) { *os << c.name; }

class UnreadListing : public ::testing::TestWithParam<UnreadListingCase> {};

TEST_P(UnreadListing, NothingIsUnpackedAndTheEarlierListsStay) {
    Retrieval r(Library::Double);
    WriteFile(r.folder / "ADD_1012.CSV", "earlier added list");
    WriteFile(r.folder / "DEL_1012.CSV", "earlier abolished list");
    r.extract = [](const fs::path& dest) {
        WriteFile(dest / "ADD_1012.CSV", "new list");
        WriteFile(dest / "DEL_1012.CSV", "new list");
    };
    // The check whether the first download is an archive: it is one. Then each archive's listing.
    r.state->replies = {unlha_double::Reply{}, GetParam().listing, GetParam().listing};
    r.server.Push(Ok("added codes"), Reply::After::Close);
    r.server.Push(Ok("abolished codes"), Reply::After::Close);

    r.Click();

    r.ExpectEndedCleanly();
    EXPECT_TRUE(r.form->Button3->Enabled());
    EXPECT_TRUE(r.Commands().empty());
    const auto listing = [&](const std::string& archive) { return "l \"" + (r.folder / archive).string() + "\""; };
    EXPECT_EQ(r.Checks(),
              (std::vector<std::string>{listing("add_1012.lzh"), listing("add_1012.lzh"), listing("del_1012.lzh")}));
    EXPECT_EQ(ReadFile(r.folder / "ADD_1012.CSV"), "earlier added list");
    EXPECT_EQ(ReadFile(r.folder / "DEL_1012.CSV"), "earlier abolished list");
    EXPECT_EQ(NamesIn(r.folder.path), (std::vector<std::string>{"ADD_1012.CSV", "DEL_1012.CSV", "UNLHA32.DLL",
                                                                "add_1012.lzh", "del_1012.lzh", "schema.ini"}));
}

const std::string kWholeListing = "Method    Original\n0 members, 0 bytes, packed 0 bytes\n";

INSTANTIATE_TEST_SUITE_P(
    Retrieval, UnreadListing,
    ::testing::Values(
        UnreadListingCase{.name = "CutShort", .listing = {.output = kWholeListing.substr(0, kWholeListing.size() - 6)}},
        UnreadListingCase{.name = "FillsTheWholeReport", .listing = {.output = "Method    Original\n", .fill = true}},
        UnreadListingCase{.name = "WholeWithAnErrorStatus", .listing = {.output = kWholeListing, .status = 1}}),
    [](const auto& info) { return std::string(info.param.name); });
