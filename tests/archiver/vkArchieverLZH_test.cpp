// The archiver component against stand-ins of the archiver library (UnlhaDouble.h): the exact
// command lines, the output buffer, the owner window, the shared entry points, the control file
// of self-extracting programs, the version text, and a library that is missing, faulty or
// incomplete.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "UnlhaDouble.h"
#include "archiver/vkArchieverLZH.h"
#include "rtl/CodePage.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

namespace fs = std::filesystem;
using unlha_double::Action;
using unlha_double::Call;
using unlha_double::Reply;
using unlha_double::State;

namespace {

// Exposes the module handle that the component keeps to itself and its heirs.
class Probe : public TvkArchieverLZH {
public:
    using TvkArchieverLZH::TvkArchieverLZH;
    HMODULE DllHandle() const { return FDllHandle; }
};

// An owner with a window, as the toolkit's windowed controls are: it counts how often it was
// asked for its handle.
class WindowedOwner : public TComponent, public IWindowed {
public:
    explicit WindowedOwner(HWND handle) : TComponent(nullptr), handle_(handle) {}
    HWND GetHandle() override {
        ++asked;
        return handle_;
    }
    int asked = 0;

private:
    HWND handle_;
};

// One stand-in module, held open by the test so that its record outlives the components.
struct Double {
    std::string file;
    void* dl = nullptr;
    State* state = nullptr;
    // A failed dlopen or a missing export leaves state null, which Use reports and TearDown skips.
    // The record is a global of the module and is reached by the component's own load of the same
    // file too, so it is reset here to start each test empty. RTLD_LOCAL keeps the equal names
    // exported by the variants from being resolved against one another.
    explicit Double(const char* path) : file(path) {
        dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!dl) return;
        auto fn = reinterpret_cast<unlha_double::StateFn>(dlsym(dl, unlha_double::kStateExport));
        state = fn ? fn() : nullptr;
        if (state) state->Reset();
    }
    ~Double() {
        if (dl) dlclose(dl);
    }
};

String U(const std::string& s) { return rtl::FromUtf8(s); }
std::string N(const String& s) { return rtl::ToUtf8(s); }

// symlink_status looks at the link itself, so a link whose target is gone still counts as
// existing.
bool Exists(const String& path) { return fs::exists(fs::symlink_status(N(path))); }

void WriteFile(const String& path, const std::string& bytes) { std::ofstream(N(path), std::ios::binary) << bytes; }

// A question answered from the archive's listing: the library gets `reply` for the one call that
// `query` makes of an archive whose name holds a quote, and the call is the listing command with
// the name quoted, its quote doubled.
void ExpectOneListing(State& state, const Reply& reply, const std::function<void(const String& archive)>& query) {
    state.calls.clear();
    state.replies = {reply};
    query(u"/data/a \"b\".lzh");
    const auto calls = state.CallsOf("Unlha");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "l \"/data/a \"\"b\"\".lzh\"");
}

class ArchiverTest : public testing::Test {
protected:
    // Folder w holds exactly two archives, and a later test counts on that number to find
    // leftovers. The other names each carry one difficulty: a quote in a folder (q"d), a quote in
    // an archive (q"a.lzh), and a dot in the folder but none in the file name (w.d/archive).
    void SetUp() override {
        T = U(root_);
        fs::create_directories(root_ + "/data/sub");
        WriteFile(T + u"/data/x.txt", "x");
        fs::create_directories(root_ + "/q\"d");
        fs::create_directories(root_ + "/w");
        fs::create_directories(root_ + "/w.d");
        WriteFile(T + u"/w/data.lzh", "archive");
        WriteFile(T + u"/w/q\"a.lzh", "archive");
        WriteFile(T + u"/w.d/archive", "archive");
        fs::create_directories(root_ + "/empty");
        ControlFile = T + u"/w/$";
    }

    void TearDown() override {
        // Whatever a test did: the owner window was never cleared, and every call got a
        // zeroed buffer of 8192 bytes.
        for (auto& [path, d] : doubles_) {
            // The states live inside the modules that doubles_ holds open, so they are read here,
            // before the clear below closes those modules.
            if (!d->state) continue;
            EXPECT_TRUE(d->state->CallsOf("UnlhaClearOwnerWindow").empty()) << path;
            for (const Call& c : d->state->CallsOf("Unlha")) {
                EXPECT_EQ(c.output_size, 8192u) << c.command;
                EXPECT_TRUE(c.output_zeroed) << c.command;
            }
        }
        doubles_.clear();
        rtl::SetProgramFilePathForTesting(u"");
    }

    // Makes the stand-in at `path` the UNLHA32.DLL of a program folder of its own and the
    // running program's folder; returns its record.
    State& Use(const char* path) {
        auto& d = doubles_[path];
        if (!d) d = std::make_unique<Double>(path);
        EXPECT_NE(d->state, nullptr) << path << ": " << dlerror();
        // Each variant gets a folder named after its file, such as prog_x for x.so, so that
        // several can be in use in one test while each is found under the one name UNLHA32.DLL.
        const std::string folder = root_ + "/prog_" + fs::path(path).stem().string();
        fs::create_directories(folder);
        // The link may be there from an earlier Use in the same test, and create_symlink throws
        // when its target name is taken.
        if (!fs::exists(fs::symlink_status(folder + "/UNLHA32.DLL"))) fs::create_symlink(path, folder + "/UNLHA32.DLL");
        rtl::SetProgramFilePathForTesting(U(folder + "/prog"));
        d->state->watched_file = N(ControlFile);
        return *d->state;
    }

    // A program folder without any library in it.
    void UseNoLibrary() {
        fs::create_directories(root_ + "/prog_none");
        rtl::SetProgramFilePathForTesting(U(root_ + "/prog_none/prog"));
    }

    // The tables of cases are built before a fixture and its temporary folder exist, so they write
    // {T} for the root and each test fills it in here.
    String Expand(const String& s) const { return ReplaceAll(s, u"{T}", T); }

    testkit::TempDir tmp_{"archiver_test"};
    // root_ is taken from tmp_ and so must stay below it; T and ControlFile are filled in by
    // SetUp.
    const std::string root_ = tmp_.str();
    String T;
    String ControlFile;
    std::map<std::string, std::unique_ptr<Double>> doubles_;
};

// The command lines of the Unlha calls alone, in call order; the calls for the owner window and
// the version are left out.
std::vector<std::string> Commands(const State& s) {
    std::vector<std::string> out;
    for (const Call& c : s.CallsOf("Unlha")) out.push_back(c.command);
    return out;
}

}  // namespace

// ---- Command lines ----

// Each row: one of the archiver's operations and the command lines (with the control file's
// text at each call) the library gets for it.
namespace command_lines {
enum class Op { PackList, PackPath, UnPack, MakeSFX };
struct ExpectedCall {
    String command;
    // The absence of the control file is checked as strictly as its text: a call with nullopt here
    // fails if the file is there.
    std::optional<String> control;  // the control file's text at call time; nullopt: none
};
struct Case {
    const char* name;
    Op op;
    std::vector<String> entries;  // PackList: the list; the other operations: SrcPath
    String dest;
    String auto_run;  // MakeSFX only
    std::vector<ExpectedCall> calls;
    // A list of two or more entries with a common folder is rewritten relative to it, while a list
    // with one entry keeps its full path.
    std::vector<String> entries_after = {};  // PackList: the list afterwards; empty: unchanged
    int code_page = rtl::CP_UTF8;
};
// The packing rows share this start, up to the archive name and its blank. What follows is the
// base folder in quotes and then the names, or a bare * for a whole folder.
const String P = u"a -a1 -r2 -x1 -l1 -jp0 -n1 \"/out.lzh\" ";
const String E = u"e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 ";
// The text stops right after -gr because the program's name follows without a blank, as in
// -gr"data.EXE".
const String S = u"s -gx11 -gw4 \"{T}/w/data.lzh\" -x1 -r2 -gr";
// The add command names the archive itself as its target: the control file becomes one more entry
// of the caller's archive before the self-extracting program is made from it.
const String kAdd = u"a \"{T}/w/data.lzh\" \"{T}/w/$\"";
// For the lists, the base is the longest folder that all entries share in full. /data/a.txt and
// /database/b.txt share the letters /data but only the folder /, which gives "/" "data/a.txt"
// "database/b.txt". A folder entry loses its delimiter in the command (sub) but keeps it in the
// list (sub/). With several entries, or none, the line ends in a blank; with one it does not.
std::vector<Case> Cases() {
    // For self-extracting programs, the name is the last part of the destination, taken untrimmed
    // when the destination holds more than blanks. If that leaves nothing, as with "/out/" or " \t
    // ", it is the archive's name with its extension changed to .EXE: data.lzh gives data.EXE, and
    // archive in folder w.d gives archive.EXE, since a dot in the folder is no extension. A blank
    // auto-run name is not an empty one: " " still leads to a control file and the add command.
    return {
        {.name = "OneFolder",
         .op = Op::PackList,
         .entries = {u"{T}/data"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"{T}/data/\" *"}}},
        {.name = "OneFolderWithItsTrailingDelimiter",
         .op = Op::PackList,
         .entries = {u"{T}/data/"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"{T}/data/\" *"}}},
        {.name = "OneFile",
         .op = Op::PackList,
         .entries = {u"{T}/data/x.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"{T}/data/\" \"x.txt\""}}},
        {.name = "OneEntryThatDoesNotExist",
         .op = Op::PackList,
         .entries = {u"/data/missing.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"/data/\" \"missing.txt\""}}},
        {.name = "ABareNameThatDoesNotExist",
         .op = Op::PackList,
         .entries = {u"missing.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"\" \"missing.txt\""}}},
        {.name = "TheRootFolderKeepsItsDelimiter",
         .op = Op::PackList,
         .entries = {u"/"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"/\" *"}}},
        {.name = "EntriesBelowOneFolder",
         .op = Op::PackList,
         .entries = {u"/data/a.txt", u"/data/sub/", u"/data/sub2/b.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"/data/\" \"a.txt\" \"sub\" \"sub2/b.txt\" "}},
         .entries_after = {u"a.txt", u"sub/", u"sub2/b.txt"}},
        {.name = "APartialFolderNameIsNoCommonFolder",
         .op = Op::PackList,
         .entries = {u"/data/a.txt", u"/database/b.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"/\" \"data/a.txt\" \"database/b.txt\" "}},
         .entries_after = {u"data/a.txt", u"database/b.txt"}},
        {.name = "FolderNamesCompareCaseSensitively",
         .op = Op::PackList,
         .entries = {u"/Data/a.txt", u"/data/b.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"/\" \"Data/a.txt\" \"data/b.txt\" "}},
         .entries_after = {u"Data/a.txt", u"data/b.txt"}},
        {.name = "ADeeperFirstEntryShrinksToTheCommonFolder",
         .op = Op::PackList,
         .entries = {u"/data/sub/x/a.txt", u"/data/b.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"/data/\" \"sub/x/a.txt\" \"b.txt\" "}},
         .entries_after = {u"sub/x/a.txt", u"b.txt"}},
        {.name = "RelativeEntriesShareNoFolder",
         .op = Op::PackList,
         .entries = {u"a/x.txt", u"b/y.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"\" \"a/x.txt\" \"b/y.txt\" "}}},
        {.name = "AnAbsoluteAndARelativeEntryShareNoFolder",
         .op = Op::PackList,
         .entries = {u"/data/a.txt", u"b/y.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"\" \"/data/a.txt\" \"b/y.txt\" "}}},
        {.name = "AnEmptyList", .op = Op::PackList, .dest = u"/out.lzh", .calls = {{P + u"\"\" "}}},
        {.name = "DoubleQuotesAreDoubled",
         .op = Op::PackList,
         .entries = {u"/data/say \"hi\".txt"},
         .dest = u"/out/\"x\".lzh",
         .calls = {{u"a -a1 -r2 -x1 -l1 -jp0 -n1 \"/out/\"\"x\"\".lzh\" \"/data/\" \"say \"\"hi\"\".txt\""}}},
        {.name = "AnExistingFolderWithAQuoteInItsName",
         .op = Op::PackList,
         .entries = {u"{T}/q\"d"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"{T}/q\"\"d/\" *"}}},
        {.name = "OnePathAFolder",
         .op = Op::PackPath,
         .entries = {u"{T}/data"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"{T}/data/\" *"}}},
        {.name = "OnePathAFile",
         .op = Op::PackPath,
         .entries = {u"{T}/data/x.txt"},
         .dest = u"/out.lzh",
         .calls = {{P + u"\"{T}/data/\" \"x.txt\""}}},
        {.name = "ExtractIntoAFolder",
         .op = Op::UnPack,
         .entries = {u"/data/in.lzh"},
         .dest = u"/app",
         .calls = {{E + u"\"/data/in.lzh\" \"/app/\""}}},
        {.name = "ExtractIntoAFolderWithItsDelimiter",
         .op = Op::UnPack,
         .entries = {u"/data/in.lzh"},
         .dest = u"/app/",
         .calls = {{E + u"\"/data/in.lzh\" \"/app/\""}}},
        {.name = "ExtractWithAnEmptyDestination",
         .op = Op::UnPack,
         .entries = {u"/data/in.lzh"},
         .calls = {{E + u"\"/data/in.lzh\" \"/\""}}},
        {.name = "ExtractNamesInCodePage932",
         .op = Op::UnPack,
         .entries = {u"/データ/郵便番号.lzh"},
         .dest = u"/展開先",
         .calls = {{E + u"\"/データ/郵便番号.lzh\" \"/展開先/\""}},
         .code_page = 932},
        {.name = "ACharacterCodePage932CannotHold",
         .op = Op::UnPack,
         .entries = {u"/data/€.lzh"},
         .dest = u"/app",
         .calls = {{E + u"\"/data/?.lzh\" \"/app/\""}},
         .code_page = 932},
        {.name = "SelfExtractingEmptyDestination",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .calls = {{S + u"\"data.EXE\""}}},
        {.name = "SelfExtractingBlankDestination",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .dest = u" \t ",
         .calls = {{S + u"\"data.EXE\""}}},
        {.name = "SelfExtractingOnlyTheNameOfTheDestination",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .dest = u"/out/setup.exe",
         .calls = {{S + u"\"setup.exe\""}}},
        {.name = "SelfExtractingTheNameUntrimmed",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .dest = u"/out/ setup.exe ",
         .calls = {{S + u"\" setup.exe \""}}},
        {.name = "SelfExtractingADestinationFolder",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .dest = u"/out/",
         .calls = {{S + u"\"data.EXE\""}}},
        {.name = "SelfExtractingADotOnlyInTheFolder",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w.d/archive"},
         .calls = {{u"s -gx11 -gw4 \"{T}/w.d/archive\" -x1 -r2 -gr\"archive.EXE\""}}},
        {.name = "SelfExtractingAQuoteInTheArchiveSName",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/q\"a.lzh"},
         .calls = {{u"s -gx11 -gw4 \"{T}/w/q\"\"a.lzh\" -x1 -r2 -gr\"q\"\"a.EXE\""}}},
        {.name = "AutoRunFile",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .auto_run = u"setup.exe",
         .calls = {{.command = kAdd, .control = u"$Command=\"setup.exe\"\r\n"}, {S + u"\"data.EXE\""}}},
        {.name = "BlankAutoRunFile",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .dest = u"/out/go.exe",
         .auto_run = u" ",
         .calls = {{.command = kAdd, .control = u"$Command=\" \"\r\n"}, {S + u"\"go.exe\""}}},
        {.name = "AutoRunFileWithAQuote",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .auto_run = u"my \"app\".exe",
         .calls = {{.command = kAdd, .control = u"$Command=\"my \"\"app\"\".exe\"\r\n"}, {S + u"\"data.EXE\""}}},
        {.name = "AutoRunFileInCodePage932",
         .op = Op::MakeSFX,
         .entries = {u"{T}/w/data.lzh"},
         .auto_run = u"起動.exe",
         .calls = {{.command = kAdd, .control = u"$Command=\"起動.exe\"\r\n"}, {S + u"\"data.EXE\""}},
         .code_page = 932},
    };
}
}  // namespace command_lines

class CommandLines : public ArchiverTest, public testing::WithParamInterface<command_lines::Case> {};

// Each row runs as a test of its own with a new temporary root, so the archives and the control
// file of one row cannot affect another.
TEST_P(CommandLines, GiveTheLibraryTheseCalls) {
    using namespace command_lines;
    const Case& c = GetParam();
    State& state = Use(DOUBLE_FULL_PATH);
    WindowedOwner owner(0x5a5a);
    state.calls.clear();
    // The code page is set before the component is created and stays set to the end of the test,
    // as the command lines, the control file and the expected bytes all depend on it.
    testkit::Hook code_page(rtl::SetAnsiCodePageForTesting, c.code_page);
    Probe archiver(&owner);
    ASSERT_NE(archiver.DllHandle(), 0u);
    // Creation has already called UnlhaSetOwnerWindow; clearing leaves only what the operation
    // itself causes.
    state.calls.clear();

    TStringList list;
    for (const String& e : c.entries) list.Add(Expand(e));
    // An empty list has no first entry to read, so src stays empty; only the operations with a
    // single path use it.
    const String src = c.entries.empty() ? String() : Expand(c.entries[0]);
    const String dest = Expand(c.dest);
    // A text that the component must replace. Were msg empty from the start, an operation that
    // never touched it would pass the check below.
    String msg = u"previous text";
    bool ok = false;
    switch (c.op) {
        case Op::PackList: ok = archiver.PackFiles(list, dest, msg); break;
        case Op::PackPath: ok = archiver.PackFiles(src, dest, msg); break;
        case Op::UnPack: ok = archiver.UnPackFiles(src, dest, msg); break;
        case Op::MakeSFX: ok = archiver.MakeSFX(src, dest, Expand(c.auto_run), msg); break;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(msg, u"");  // the stand-in wrote nothing, and that replaced the old text

    const std::vector<Call> calls = state.CallsOf("Unlha");
    // The counts have to agree before the loop, which uses one index for both vectors.
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The comparison is made on bytes in the row's code page, not on characters. For 932 the
        // expected line is encoded in the same way, and the row with € states by its ? what
        // becomes of a character that the code page lacks.
        EXPECT_EQ(calls[i].command, rtl::EncodeText(Expand(c.calls[i].command), c.code_page)) << i;
        EXPECT_EQ(calls[i].owner, 0x5a5au) << i;
        // In a row with an auto-run file the first call must see the control text and the second
        // must see no file. That pins the order: write the file, add it, remove it, then make the
        // program.
        if (c.calls[i].control) EXPECT_EQ(calls[i].watched, rtl::EncodeText(*c.calls[i].control, c.code_page)) << i;
        else EXPECT_FALSE(calls[i].watched.has_value()) << i;
    }
    EXPECT_FALSE(Exists(ControlFile));
    if (c.op == Op::PackList) {
        std::vector<String> expected;
        // An empty entries_after stands for the list as it was given, so such rows also check that
        // PackFiles left the caller's entries alone.
        for (const String& e : c.entries_after.empty() ? c.entries : c.entries_after) expected.push_back(Expand(e));
        std::vector<String> actual;
        for (int i = 0; i < list.Count(); ++i) actual.push_back(list[i]);
        EXPECT_EQ(actual, expected);
    }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores; that is why these names are run together, unlike those in the other
// tables.
INSTANTIATE_TEST_SUITE_P(ArchiverTest, CommandLines, testing::ValuesIn(command_lines::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A self-extracting program of an archive without a folder part: the control file is "$" in
// the current folder.
TEST_F(ArchiverTest, ControlFileInTheCurrentFolder) {
    State& state = Use(DOUBLE_FULL_PATH);
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. It is put back right after the call, before
    // any check, so that a failing ASSERT cannot leave later tests in a folder about to be
    // deleted.
    fs::current_path(root_ + "/w");
    Probe archiver(nullptr);
    String msg;
    EXPECT_TRUE(archiver.MakeSFX(u"data.lzh", u"", u"go.exe", msg));
    fs::current_path(before);
    EXPECT_EQ(Commands(state), (std::vector<std::string>{
                                   "a \"data.lzh\" \"$\"",
                                   "s -gx11 -gw4 \"data.lzh\" -x1 -r2 -gr\"data.EXE\"",
                               }));
    // Guards the index below: calls[0] is the owner window call from creation, calls[1] the add
    // and calls[2] the making of the program.
    ASSERT_EQ(state.calls.size(), 3u);  // the owner window, then the two commands
    EXPECT_EQ(state.calls[1].watched, "$Command=\"go.exe\"\r\n");
    EXPECT_FALSE(Exists(ControlFile));
}

// ---- Output buffer and faults ----

TEST_F(ArchiverTest, OutputTextAndFaults) {
    // The result tells only whether the library call came back. A status of 7 still gives True,
    // while an exception or a null pointer gives False; in both cases the text written up to then
    // reaches the caller.
    struct Case {
        const char* name;
        Reply reply;
        bool result;
        String msg;
        int code_page = rtl::CP_UTF8;
    };
    const std::string sjis = rtl::EncodeText(u"展開しました", 932);
    // The character has to take two bytes, or the counts below would not fill the buffer exactly.
    const std::string a_sjis = rtl::EncodeText(u"あ", 932);
    ASSERT_EQ(a_sjis.size(), 2u);
    String hex, a4096;
    // Both expected texts stand for the full 8192 bytes: 512 times 16 characters of one byte, and
    // 4096 characters of two bytes. They show that reading stops at the buffer's end when no NUL
    // does it, and that no character is lost there.
    for (int i = 0; i < 512; ++i) hex += u"0123456789abcdef";
    for (int i = 0; i < 4096; ++i) a4096 += u"あ";
    const std::vector<Case> cases = {
        {.name = "short text", .reply = {"1 file extracted"}, .result = true, .msg = u"1 file extracted"},
        {.name = "a failure status still came back",
         .reply = {.output = "Error: damaged archive", .status = 7},
         .result = true,
         .msg = u"Error: damaged archive"},
        {.name = "text in code page 932", .reply = {sjis}, .result = true, .msg = u"展開しました", .code_page = 932},
        {.name = "8192 bytes without a NUL",
         .reply = {.output = "0123456789abcdef", .fill = true},
         .result = true,
         .msg = hex},
        {.name = "8192 bytes of code page 932 without a NUL",
         .reply = {.output = a_sjis, .fill = true},
         .result = true,
         .msg = a4096,
         .code_page = 932},
        {.name = "an exception after writing",
         .reply = {.output = "partial", .action = Action::Throw},
         .result = false,
         .msg = u"partial"},
        {.name = "a null pointer after writing",
         .reply = {.output = "half", .action = Action::NullDeref},
         .result = false,
         .msg = u"half"},
        {.name = "an exception before writing",
         .reply = {.output = "", .action = Action::Throw},
         .result = false,
         .msg = u""},
        {.name = "a fault after a full buffer",
         .reply = {.output = "z", .fill = true, .action = Action::NullDeref},
         .result = false,
         .msg = String(8192, u'z')},
    };
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the code page lasts for one row only.
        testkit::Hook code_page(rtl::SetAnsiCodePageForTesting, c.code_page);
        state.replies = {c.reply};
        String msg = u"previous text";
        EXPECT_EQ(archiver.UnPackFiles(u"/data/in.lzh", u"/app", msg), c.result);
        EXPECT_EQ(msg, c.msg);
        EXPECT_TRUE(state.replies.empty());
    }
    // The process goes on after the faults: one more ordinary call.
    String msg;
    state.replies = {{"still here"}};
    EXPECT_TRUE(archiver.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    EXPECT_EQ(msg, u"still here");
}

// The check whether a file holds an archive at all: the listing command, and only the library's
// "no LZH archive" (error 3) says it does not.
TEST_F(ArchiverTest, NotAnArchiveOnlyOnTheLibrarysWord) {
    struct Case {
        const char* name;
        Reply reply;
        bool not_an_archive;
    };
    // The last row scripts status 3 together with a fault. The fault comes before the status can
    // be returned, so the answer has to be False: a call that did not come back proves nothing
    // about the file.
    const Case cases[] = {
        {.name = "listed", .reply = {"1 member"}, .not_an_archive = false},
        {.name = "no LZH archive in the file",
         .reply = {.output = "Error: no LZH archive", .status = 3},
         .not_an_archive = true},
        {.name = "cannot be opened", .reply = {.output = "Error: cannot open", .status = 2}, .not_an_archive = false},
        {.name = "a damaged archive",
         .reply = {.output = "Error: header damaged", .status = 4},
         .not_an_archive = false},
        {.name = "a fault in the library",
         .reply = {.output = "", .action = Action::NullDeref, .status = 3},
         .not_an_archive = false},
    };
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check sits in the lambda, and the helper around it sees to it that the answer took
        // exactly one listing call.
        ExpectOneListing(state, c.reply,
                         [&](const String& archive) { EXPECT_EQ(archiver.NotAnArchive(archive), c.not_an_archive); });
    }
    UseNoLibrary();
    Probe unloaded(nullptr);
    // Without a library nobody has said that the file is no archive, so the answer is False, the
    // same as for a file that cannot be opened.
    EXPECT_FALSE(unloaded.NotAnArchive(u"/data/a.lzh"));
}

// What the members of an archive claim in all, from the library's listing: only a listing that
// came whole, with the library's word that all went well, and whose member lines add up to the
// total its last line states.
TEST_F(ArchiverTest, ListedOriginalSizeOnlyFromAWholeListing) {
    // The texts are pieces of a listing, a heading and member lines of 700, 9000000000 and 2^64 -
    // 1 bytes, which the rows put together in complete, shortened and contradictory ways.
    const std::string head = "Method    Original     Packed Ratio  Modified             CRC  Lv OS Name\n";
    const std::string a = "-lh5-          700        300   43%  2026-01-02 03:04:05 1234  2  U ADD_2601.CSV\n";
    const std::string b = "-lh0-   9000000000 9000000000  100%  2026-01-02 03:04:05 1234  2  U big.bin\n";
    const std::string huge = "-lh5- 18446744073709551615         10    0%  2026-01-02 03:04:05 1234  2  U x\n";
    struct Case {
        const char* name;
        Reply reply;
        // -1 means that no size can be given. It differs from 0, which is the true answer for a
        // complete listing without members.
        long long size;
    };
    // Each bad row breaks one condition. "70 bytes" contradicts the 700 of the member line, "2
    // members" contradicts the single line, and a missing or shortened last line leaves nothing to
    // compare with. In the good row for two members 700 + 9000000000 = 9000000700, which needs
    // more than 32 bits.
    const Case cases[] = {
        {.name = "one member", .reply = {head + a + "1 members, 700 bytes, packed 300 bytes\n"}, .size = 700},
        {.name = "two members, past 32 bits",
         .reply = {head + a + b + "2 members, 9000000700 bytes, packed 9000000300 bytes\n"},
         .size = 9000000700},
        {.name = "no members", .reply = {head + "0 members, 0 bytes, packed 0 bytes\n"}, .size = 0},
        {.name = "the library reports an error",
         .reply = {.output = head + a + "Error: archive cut short\n1 members, 700 bytes, packed 300 bytes\n",
                   .status = 2},
         .size = -1},
        {.name = "cut short to fit the output", .reply = {head + a + "1 members, 700 bytes, pa"}, .size = -1},
        {.name = "the last line missing", .reply = {head + a}, .size = -1},
        {.name = "the output filled with no end", .reply = {.output = head + a, .fill = true}, .size = -1},
        {.name = "a total the member lines do not give",
         .reply = {head + a + "1 members, 70 bytes, packed 300 bytes\n"},
         .size = -1},
        {.name = "a count the member lines do not give",
         .reply = {head + a + "2 members, 700 bytes, packed 300 bytes\n"},
         .size = -1},
        // The library's own sum went round 64 bits: 2^64 - 1 + 700 stated as 699.
        {.name = "a sum past 64 bits",
         .reply = {head + a + huge + "2 members, 699 bytes, packed 310 bytes\n"},
         .size = -1},
        {.name = "a line that is no member's",
         .reply = {head + "Error: odd\n0 members, 0 bytes, packed 0 bytes\n"},
         .size = -1},
        {.name = "no heading", .reply = {a + "1 members, 700 bytes, packed 300 bytes\n"}, .size = -1},
        {.name = "a fault in the library",
         .reply = {.output = head + a + "1 members, 700 bytes, packed 300 bytes\n", .action = Action::NullDeref},
         .size = -1},
    };
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneListing(state, c.reply,
                         [&](const String& archive) { EXPECT_EQ(archiver.ListedOriginalSize(archive), c.size); });
    }
    UseNoLibrary();
    Probe unloaded(nullptr);
    EXPECT_EQ(unloaded.ListedOriginalSize(u"/data/a.lzh"), -1);
}

// ---- Self-extracting programs ----

TEST_F(ArchiverTest, MakeSFXCallSequences) {
    // The add command stops the sequence only when it does not come back. A status of 3 from it is
    // passed over and the program is still made, so its text "add failed" is replaced by that of
    // the second call.
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        bool result;
        std::size_t calls;  // Unlha calls made
        String msg;         // of the last call that ran
    };
    const std::vector<Case> cases = {
        {.name = "both calls come back", .replies = {{"added"}, {"made"}}, .result = true, .calls = 2, .msg = u"made"},
        {.name = "a full buffer does not reach the next call",
         .replies = {{.output = "x", .fill = true}, {"made"}},
         .result = true,
         .calls = 2,
         .msg = u"made"},
        {.name = "the add reports a failure: the program is still made",
         .replies = {{.output = "add failed", .status = 3}, {"made"}},
         .result = true,
         .calls = 2,
         .msg = u"made"},
        {.name = "the add throws: no self-extracting call",
         .replies = {{.output = "adding", .action = Action::Throw}},
         .result = false,
         .calls = 1,
         .msg = u"adding"},
        {.name = "the add faults: no self-extracting call",
         .replies = {{.output = "adding", .action = Action::NullDeref}},
         .result = false,
         .calls = 1,
         .msg = u"adding"},
        {.name = "the self-extracting call throws",
         .replies = {{"added"}, {.output = "making", .action = Action::Throw}},
         .result = false,
         .calls = 2,
         .msg = u"making"},
    };
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.calls.clear();
        // The replies are taken in call order: the first answers the add command, the second the
        // making of the program.
        state.replies.assign(c.replies.begin(), c.replies.end());
        String msg = u"previous text";
        EXPECT_EQ(archiver.MakeSFX(T + u"/w/data.lzh", u"", u"setup.exe", msg), c.result);
        EXPECT_EQ(msg, c.msg);
        const std::vector<Call> calls = state.CallsOf("Unlha");
        // An ASSERT, because the next line reads calls[0].
        ASSERT_EQ(calls.size(), c.calls);
        EXPECT_EQ(calls[0].watched, "$Command=\"setup.exe\"\r\n");
        // By the second call the control file must already be gone, not just by the end of
        // MakeSFX.
        if (calls.size() > 1) EXPECT_FALSE(calls[1].watched.has_value());
        // Also holds in the rows where the add throws or faults: the file is removed on the way
        // out as well.
        EXPECT_FALSE(Exists(ControlFile));
    }
}

// A file that already has the control file's name belongs to someone else: it is set aside
// while the control file is there and comes back unchanged, whatever the add call did; a link
// of that name is moved, not written through.
TEST_F(ArchiverTest, MakeSFXKeepsAFileNamedLikeTheControlFile) {
    struct Case {
        const char* name;
        bool link;
        Action add;
    };
    const Case cases[] = {
        {.name = "a file, the add comes back", .link = false, .add = Action::Return},
        {.name = "a file, the add throws", .link = false, .add = Action::Throw},
        {.name = "a link, the add faults", .link = true, .add = Action::NullDeref},
    };
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    // The link's target lies outside w, so it does not add to the number of files counted there at
    // the end.
    const std::string target = root_ + "/elsewhere.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.calls.clear();
        // Only the add command is scripted. If it comes back, the second call finds the queue
        // empty and gets the default reply: no text, status 0.
        state.replies = {{"", false, c.add}};
        WriteFile(U(target), "the link's target");
        if (c.link) fs::create_symlink(target, N(ControlFile));
        else WriteFile(ControlFile, "a file of the caller's own");
        String msg;
        // The result is not checked here, as it differs with the row's action; what counts is the
        // state of the folder afterwards.
        archiver.MakeSFX(T + u"/w/data.lzh", u"", u"setup.exe", msg);
        const std::vector<Call> calls = state.CallsOf("Unlha");
        ASSERT_GE(calls.size(), 1u);
        // The watched path gives the control text at call time although the caller's file had that
        // name just before, so the caller's file was out of the way during the call.
        EXPECT_EQ(calls[0].watched, "$Command=\"setup.exe\"\r\n");
        if (c.link) {
            // The link must come back as a link with its old target, not as a plain file with the
            // same content.
            EXPECT_TRUE(fs::is_symlink(N(ControlFile)));
            EXPECT_EQ(fs::read_symlink(N(ControlFile)), target);
        } else {
            EXPECT_FALSE(fs::is_symlink(N(ControlFile)));
        }
        // Opening follows a link, so for the link row this reads the target: had the control text
        // been written through the link, it would show here.
        std::ifstream in(N(ControlFile), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  c.link ? "the link's target" : "a file of the caller's own");
        // Removes the link, not its target, or the plain file. The next row needs the name free,
        // and the count below is then of the archives alone.
        fs::remove(N(ControlFile));
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/w"), fs::directory_iterator()), 2)
            << "nothing but the two archives is left";
    }
}

TEST_F(ArchiverTest, MakeSFXStopsBeforeTheLibrary) {
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    // Drops the owner window call of the creation, so that the checks for an empty record further
    // down mean no library call at all.
    state.calls.clear();
    struct Case {
        const char* name;
        String src;
    };
    // The source has to be an existing plain file. The folder row shows that existence alone is
    // not enough.
    const Case cases[] = {
        {"no such archive", T + u"/w/missing.lzh"},
        {"a folder is no archive", T + u"/w"},
        {"an empty path", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String msg = u"previous text";
        EXPECT_FALSE(archiver.MakeSFX(c.src, u"", u"setup.exe", msg));
        // The text stays as it was because the refusal comes before any library call; a call that
        // was tried would have emptied or replaced it.
        EXPECT_EQ(msg, u"previous text");
        EXPECT_FALSE(Exists(ControlFile));
    }
    EXPECT_TRUE(state.calls.empty());

    // The control file cannot be written (a folder holds its name): the error reaches the
    // caller, no command runs, and the folder, not being the control file, stays.
    fs::create_directories(N(ControlFile));
    String msg = u"previous text";
    // Failing to write the control file is the one case here that raises instead of answering
    // False. AMsg keeps its old text, as the checks below show.
    EXPECT_THROW(archiver.MakeSFX(T + u"/w/data.lzh", u"", u"setup.exe", msg), Exception);
    EXPECT_EQ(msg, u"previous text");
    EXPECT_TRUE(state.calls.empty());
    EXPECT_TRUE(fs::is_directory(N(ControlFile)));
}

// ---- Version text ----

TEST_F(ArchiverTest, VersionText) {
    struct Case {
        int version;
        char16_t separator;  // 0: the locale's
        Action action;
        String expected;
    };
    // The number is cut to its low 16 bits and divided by 100, so 0x10000 + 268 reads as 268 and
    // -1 as 65535, which gives 655.35. Zeros at the end are dropped (270 gives 2.7), and with them
    // the separator when no decimals remain (300 gives 3). Below 1 there is no leading zero: 5
    // gives .05. A call that does not come back gives an empty text, without even the prefix.
    const Case cases[] = {
        {.version = 268, .separator = 0, .action = Action::Return, .expected = u"Ver. 2.68"},
        {.version = 270, .separator = 0, .action = Action::Return, .expected = u"Ver. 2.7"},
        {.version = 300, .separator = 0, .action = Action::Return, .expected = u"Ver. 3"},
        {.version = 268, .separator = u',', .action = Action::Return, .expected = u"Ver. 2,68"},
        {.version = 270, .separator = u',', .action = Action::Return, .expected = u"Ver. 2,7"},
        {.version = 300, .separator = u',', .action = Action::Return, .expected = u"Ver. 3"},
        {.version = 5, .separator = 0, .action = Action::Return, .expected = u"Ver. .05"},
        {.version = 0x10000 + 268, .separator = 0, .action = Action::Return, .expected = u"Ver. 2.68"},
        {.version = -1, .separator = 0, .action = Action::Return, .expected = u"Ver. 655.35"},
        {.version = 268, .separator = 0, .action = Action::Throw, .expected = u""},
        {.version = 268, .separator = 0, .action = Action::NullDeref, .expected = u""},
    };
    State& state = Use(DOUBLE_FULL_PATH);
    Probe archiver(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + N(c.expected));
        // Set for one row and declared inside the loop, so a comma from one row does not carry
        // over to the next.
        testkit::Hook separator(rtl::SetDecimalSeparatorForTesting, c.separator);
        state.version = c.version;
        state.version_action = c.action;
        EXPECT_EQ(archiver.GetVersion(), c.expected);
    }
}

// ---- Loading, owner window, shared entry points ----

// A library that is not there, or a handle below 32: the component is unloaded for its life,
// asks nothing of its owner and answers False or an empty text without raising.
TEST_F(ArchiverTest, UnloadedComponentAnswersWithoutTheLibrary) {
    struct Case {
        const char* name;
        // A value makes the load function return that handle; nullopt lets the real load run
        // against the empty program folder.
        std::optional<HMODULE> hook;  // nullopt: a real load from a program folder without it
    };
    const Case cases[] = {{"library missing", std::nullopt}, {"handle 1", 1}, {"handle 31", 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseNoLibrary();
        std::optional<testkit::Hook> load;
        // The optional lets the hook be installed on some rows only while still living to the end
        // of the row. The lambda keeps a copy of the handle.
        if (c.hook) load.emplace(rtl::SetLoadLibraryForTesting, [h = *c.hook](const String&) { return h; });
        WindowedOwner owner(0x77);
        // Created on the heap so that it can be deleted before its owner, which the last check of
        // the row needs.
        auto* archiver = new Probe(&owner);
        // Handles 1 and 31 are not kept as they came: the component stores 0 for each of them.
        EXPECT_EQ(archiver->DllHandle(), 0u);
        EXPECT_EQ(owner.asked, 0);

        TStringList list;
        list.Add(u"/data/a.txt");
        list.Add(u"/data/b.txt");
        String msg = u"previous text";
        EXPECT_FALSE(archiver->PackFiles(list, u"/out.lzh", msg));
        // The list is not rewritten either. Both entries share /data, so a loaded component would
        // have left "a.txt" here.
        EXPECT_EQ(list[0], u"/data/a.txt");
        EXPECT_FALSE(archiver->PackFiles(T + u"/data", u"/out.lzh", msg));
        EXPECT_FALSE(archiver->UnPackFiles(u"/data/in.lzh", u"/app", msg));
        EXPECT_FALSE(archiver->MakeSFX(T + u"/w/data.lzh", u"", u"setup.exe", msg));
        // One check serves the four operations above, since none of them may touch the text when
        // the library is not loaded.
        EXPECT_EQ(msg, u"previous text");
        EXPECT_EQ(archiver->GetVersion(), u"");
        EXPECT_FALSE(Exists(ControlFile));
        delete archiver;
        // A component that never loaded still has to leave its owner's list when it is deleted.
        EXPECT_EQ(owner.ComponentCount(), 0);
    }
}

// 32 is the first handle that counts as loaded. Nothing is bound behind this one, so the
// commands fail at the unbound entry point, which empties AMsg.
TEST_F(ArchiverTest, HandleThirtyTwoIsLoaded) {
    // The hook answers only to the bare name UNLHA32.DLL. A request under another name would get
    // 0, and the handle check below would fail.
    testkit::Hook load(rtl::SetLoadLibraryForTesting,
                       [](const String& name) -> HMODULE { return name == u"UNLHA32.DLL" ? 32 : 0; });
    WindowedOwner owner(0x77);
    Probe archiver(&owner);
    EXPECT_EQ(archiver.DllHandle(), 32u);
    // The owner is asked for its window even though no entry point was bound to pass it to.
    EXPECT_EQ(owner.asked, 1);
    String msg = u"previous text";
    EXPECT_FALSE(archiver.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    // This is how a loaded component with an unbound entry point differs from an unloaded one,
    // which leaves the text alone.
    EXPECT_EQ(msg, u"");
    EXPECT_EQ(archiver.GetVersion(), u"");
}

TEST_F(ArchiverTest, OwnerWindowGoesToEveryCall) {
    struct Case {
        const char* name;
        bool windowed;
        bool owned;
        std::uintptr_t handle;
    };
    const Case cases[] = {
        {.name = "a windowed owner", .windowed = true, .owned = true, .handle = 0x5a5a},
        {.name = "an owner without a window", .windowed = false, .owned = true, .handle = 0},
        {.name = "no owner", .windowed = false, .owned = false, .handle = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State& state = Use(DOUBLE_FULL_PATH);
        // Use returns the same record for each row, so the calls of the previous row have to go
        // before this row's component is created.
        state.calls.clear();
        WindowedOwner windowed(0x5a5a);
        TComponent plain(nullptr);
        // The cast gives the branches of the conditional one common pointer type. Both owners
        // exist in each row; only the chosen one is passed on.
        TComponent* owner = c.windowed ? static_cast<TComponent*>(&windowed) : c.owned ? &plain : nullptr;
        {
            // The component lives in a block of its own, so it is gone before the record is
            // checked, and the record then covers its whole life.
            Probe archiver(owner);
            EXPECT_EQ(windowed.asked, c.windowed ? 1 : 0);
            String msg;
            TStringList list;
            list.Add(u"/data/a.txt");
            list.Add(u"/data/b.txt");
            EXPECT_TRUE(archiver.PackFiles(list, u"/out.lzh", msg));
            EXPECT_TRUE(archiver.UnPackFiles(u"/data/in.lzh", u"/app", msg));
            EXPECT_TRUE(archiver.MakeSFX(T + u"/w/data.lzh", u"", u"setup.exe", msg));
            EXPECT_EQ(archiver.GetVersion(), u"Ver. 2.68");
            EXPECT_EQ(windowed.asked, c.windowed ? 1 : 0);  // taken once, at creation
        }
        ASSERT_GE(state.calls.size(), 1u);
        // The owner window is announced before any command, and also when there is none: the
        // handle is then 0.
        EXPECT_EQ(state.calls[0].function, "UnlhaSetOwnerWindow");
        EXPECT_EQ(state.calls[0].owner, c.handle);
        EXPECT_EQ(state.CallsOf("UnlhaSetOwnerWindow").size(), 1u);
        const std::vector<Call> calls = state.CallsOf("Unlha");
        // Four calls from three operations: one for packing, one for unpacking and two for
        // MakeSFX, which with an auto-run file adds the control file first.
        EXPECT_EQ(calls.size(), 4u);
        for (const Call& call : calls) EXPECT_EQ(call.owner, c.handle) << call.command;
    }
}

// The library is loaded per component and released with it; components that hold it share one
// module, and an owner frees its component together with itself.
TEST_F(ArchiverTest, LoadedPerComponentAndReleasedWithIt) {
    State& state = Use(DOUBLE_FULL_PATH);
    auto* first = new Probe(nullptr);
    auto* second = new Probe(nullptr);
    // Kept as a plain value, because it is used after the components that held it are gone.
    const HMODULE module = first->DllHandle();
    ASSERT_GE(module, 32u);
    EXPECT_EQ(second->DllHandle(), module);
    // Sharing the module does not mean sharing the creation: each component announces its owner
    // window itself.
    EXPECT_EQ(state.CallsOf("UnlhaSetOwnerWindow").size(), 2u);

    delete first;
    // Deleting one component must not take the module from the other, so a lookup by the old
    // handle still succeeds here.
    EXPECT_NE(GetProcAddress(module, "Unlha"), nullptr);  // still held by the second
    String msg;
    EXPECT_TRUE(second->UnPackFiles(u"/data/in.lzh", u"/app", msg));
    delete second;
    EXPECT_EQ(GetProcAddress(module, "Unlha"), nullptr);  // released with the last one

    auto* owner = new TComponent(nullptr);
    auto* owned = new Probe(owner);
    const HMODULE again = owned->DllHandle();
    ASSERT_GE(again, 32u);
    delete owner;
    EXPECT_EQ(GetProcAddress(again, "Unlha"), nullptr);
    // The single command is the one given by the second component. Neither creation nor deletion
    // sends any.
    EXPECT_EQ(state.CallsOf("Unlha").size(), 1u);
}

// The entry points are one set for the process: every creation that loads the library binds
// them anew (an export it lacks becomes unbound), a creation that does not load leaves them,
// and every loaded component calls through them.
TEST_F(ArchiverTest, EntryPointsAreSharedByTheProcess) {
    // The steps below build on each other. Each new component changes what the earlier ones call,
    // so their order is part of the test.
    State& full = Use(DOUBLE_FULL_PATH);
    Probe first(nullptr);
    EXPECT_EQ(first.GetVersion(), u"Ver. 2.68");

    UseNoLibrary();
    Probe unloaded(nullptr);
    EXPECT_EQ(unloaded.DllHandle(), 0u);
    String msg;
    EXPECT_TRUE(first.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    EXPECT_EQ(Commands(full).size(), 1u);

    State& no_version = Use(DOUBLE_NO_VERSION_PATH);
    WindowedOwner owner(0x99);
    Probe second(&owner);
    // The first component was made with a module that has a version, but the binding is now that
    // of the latest load, where the export is absent.
    EXPECT_EQ(first.GetVersion(), u"");  // the second module has none
    EXPECT_TRUE(first.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    // Still one, from the earlier call: this time the first component's command went to the second
    // module, as the next check confirms.
    EXPECT_EQ(Commands(full).size(), 1u);
    ASSERT_EQ(Commands(no_version).size(), 1u);
    EXPECT_EQ(no_version.CallsOf("Unlha")[0].owner, 0u);  // each component passes its own window

    State& no_set_owner = Use(DOUBLE_NO_SET_OWNER_PATH);
    // This owner has a window, so the missing export is the only reason why no announcement is
    // made.
    Probe third(&owner);
    // Creation skipped the missing export, and did not call an earlier module's either.
    EXPECT_EQ(no_version.CallsOf("UnlhaSetOwnerWindow").size(), 1u);
    EXPECT_EQ(full.CallsOf("UnlhaSetOwnerWindow").size(), 1u);
    EXPECT_TRUE(third.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    ASSERT_EQ(Commands(no_set_owner).size(), 1u);
    // The window reaches the commands all the same, as it is an argument of each Unlha call and
    // does not depend on the announcement.
    EXPECT_EQ(no_set_owner.CallsOf("Unlha")[0].owner, 0x99u);
    EXPECT_EQ(third.GetVersion(), u"Ver. 2.68");
    // Once for the second component and once for the third, which asked although its library could
    // not take the announcement. The first has no owner.
    EXPECT_EQ(owner.asked, 2);

    // Only the program folder matters here; this variant has no Unlha, so there is no command of
    // its to look up in a record.
    Use(DOUBLE_NO_UNLHA_PATH);
    Probe fourth(nullptr);
    msg = u"previous text";
    EXPECT_FALSE(fourth.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    EXPECT_EQ(msg, u"");
    // The control file is written before the add command finds its entry point unbound, so this
    // also checks that it is removed after such a failure.
    EXPECT_FALSE(fourth.MakeSFX(T + u"/w/data.lzh", u"", u"setup.exe", msg));
    EXPECT_FALSE(Exists(ControlFile));
    // The first component loses the command too, although its own module exports it: the latest
    // load has unbound it for the whole process.
    EXPECT_FALSE(first.UnPackFiles(u"/data/in.lzh", u"/app", msg));
    // The version still works, since the exports are bound one by one and a missing Unlha does not
    // unbind the others.
    EXPECT_EQ(fourth.GetVersion(), u"Ver. 2.68");
}
