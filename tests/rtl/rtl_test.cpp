/*
 * Checks the runtime library's text encoding, string lists, file streams, paths, dates, component
 * ownership and COM initialisation against exact bytes, strings and messages. The file tests put
 * raw bytes into a temporary folder, act on them through the library, and read the raw bytes back,
 * so the library's own decoding cannot hide an encoding mistake. What the tests share is
 * process-wide state: the ANSI code page, the clock and the current directory. A test that needs
 * another value sets it through a scoped hook or restores it by hand, because later tests expect
 * the defaults.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "rtl/Classes.h"
#include "rtl/CodePage.h"
#include "rtl/ComObj.h"
#include "rtl/SysUtils.h"

#include "cp932_table.h"
#include "temp_dir.h"
#include "test_hooks.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const String& path) { return testkit::ReadFile(rtl::ToUtf8(path)); }
void WriteAll(const String& path, std::string_view bytes) { testkit::WriteFile(rtl::ToUtf8(path), bytes); }

// Hold one of these across both the load and the save: text without a byte-order mark is read and
// written in the code page in force at that moment.
struct CodePageGuard : testkit::Hook {
    explicit CodePageGuard(int cp) : Hook(rtl::SetAnsiCodePageForTesting, cp) {}
};

}  // namespace

TEST(CodePage, EncodesShiftJisWithDefaultCharacter) {
    EXPECT_EQ(rtl::EncodeText(u"郵便番号\\~", 932), "\x97\x58\x95\xd6\x94\xd4\x8d\x86\\~");
    EXPECT_EQ(rtl::EncodeText(u"a\u00e9\U0001F600b", 932), "a??b");  // é and the emoji: one '?' each
    EXPECT_EQ(rtl::DecodeText("\x97\x58\x95\xd6", 932), u"郵便");
    EXPECT_EQ(rtl::DecodeText("\x97", 932), u"?");  // a lead byte cut off
    EXPECT_EQ(rtl::FromUtf8(rtl::ToUtf8(u"町域名\U0001F600")), u"町域名\U0001F600");
    // The plain C locale counts as UTF-8.
    EXPECT_EQ(rtl::AnsiCodePage(), rtl::CP_UTF8);
}

// Code page 932 both ways against the reference table: a pair decodes as the table has it, with
// '?' where the table has U+FFFD; a single byte's character and a pair's character encode back to
// the same bytes (but for the rows ED and EE, whose characters the rows FA..FC hold as well and
// encoding puts there).
TEST(CodePage, Cp932AsTheReferenceTable) {
    for (const testkit::text::Cp932Pair& p : testkit::text::ReadCp932Table(CP932_TABLE)) {
        SCOPED_TRACE(p.hex);
        std::u16string expected = p.text;
        // The table marks undecodable input with U+FFFD while the decoder answers '?', so the
        // expectation is mapped before comparing.
        std::replace(expected.begin(), expected.end(), u'\uFFFD', u'?');
        EXPECT_EQ(rtl::DecodeText(p.bytes, 932), expected);
        const auto lead = static_cast<unsigned char>(p.bytes[0]);
        if (p.text.size() == 1 && lead != 0xED && lead != 0xEE) EXPECT_EQ(rtl::EncodeText(p.text, 932), p.bytes);
        // Two characters with the second equal to the second byte mean the first byte stood alone.
        // A row B1 41, for instance, reads as U+FF71 and 'A', so U+FF71 must encode back to the
        // single byte B1.
        if (p.text.size() == 2 && p.text[0] != u'\uFFFD' && p.text[1] == p.bytes[1])
            EXPECT_EQ(rtl::EncodeText(p.text.substr(0, 1), 932), p.bytes.substr(0, 1));
    }
}

// The string-list file rule: a byte-order mark selects and is kept; otherwise ANSI; any line
// end ends a line; a save writes CR LF after every line.
TEST(StringList, FileEncodingRule) {
    struct Case {
        const char* what;
        int code_page;
        std::string on_disk;
        std::vector<String> lines;
        std::string saved;
    };
    // The UTF-16 entries give their length explicitly because they contain zero bytes, at which a
    // plain literal would be cut short. 市 is U+5E02, hence 02 5E in little-endian and 5E 02 in
    // big-endian order. A line end at the end of the file adds no empty line, a last line without
    // one still counts, and an empty file gives no lines and saves as nothing.
    const std::vector<Case> cases = {
        {.what = "ANSI 932",
         .code_page = 932,
         .on_disk = "\x8e\x73\r\n\x92\xac",
         .lines = {u"市", u"町"},
         .saved = "\x8e\x73\r\n\x92\xac\r\n"},
        {.what = "ANSI UTF-8 locale",
         .code_page = 65001,
         .on_disk = "\xe5\xb8\x82\n",
         .lines = {u"市"},
         .saved = "\xe5\xb8\x82\r\n"},
        {.what = "UTF-8 mark",
         .code_page = 932,
         .on_disk = "\xEF\xBB\xBF\xe5\xb8\x82\r",
         .lines = {u"市"},
         .saved = "\xEF\xBB\xBF\xe5\xb8\x82\r\n"},
        {.what = "UTF-16LE mark",
         .code_page = 932,
         .on_disk = std::string("\xFF\xFE\x02\x5E\n\0", 6),
         .lines = {u"市"},
         .saved = std::string("\xFF\xFE\x02\x5E\r\0\n\0", 8)},
        {.what = "UTF-16BE mark",
         .code_page = 932,
         .on_disk = std::string("\xFE\xFF\x5E\x02", 4),
         .lines = {u"市"},
         .saved = std::string("\xFE\xFF\x5E\x02\0\r\0\n", 8)},
        {.what = "lone CR, lone LF, CR LF",
         .code_page = 932,
         .on_disk = "a\rb\nc\r\n\r\nd",
         .lines = {u"a", u"b", u"c", u"", u"d"},
         .saved = "a\r\nb\r\nc\r\n\r\nd\r\n"},
        {.what = "empty file", .code_page = 932, .on_disk = "", .saved = ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CodePageGuard cp(c.code_page);
        WriteAll(dir / "f.txt", c.on_disk);
        TStringList sl;
        sl.LoadFromFile(dir / "f.txt");
        // A fatal check, since a list longer than expected would make the loop below read past the
        // end of c.lines.
        ASSERT_EQ(sl.Count(), static_cast<int>(c.lines.size()));
        for (int i = 0; i < sl.Count(); ++i) EXPECT_EQ(sl[i], c.lines[static_cast<std::size_t>(i)]);
        sl.SaveToFile(dir / "f.txt");
        EXPECT_EQ(ReadAll(dir / "f.txt"), c.saved);
    }
}

TEST(StringList, IndexErrorsAndCreationError) {
    TStringList sl;
    sl.Add(u"x");
    EXPECT_THROW(sl.Get(1), EStringListError);
    EXPECT_THROW(sl.Put(-1, u""), EStringListError);
    // An index equal to the count is valid for Insert and appends, although Get and Put reject it.
    EXPECT_NO_THROW(sl.Insert(1, u"y"));
    try {
        sl.Get(5);
        FAIL();
    } catch (const EStringListError& e) { EXPECT_EQ(e.Message(), u"リストのインデックスが範囲外です (5)"); }
    TempDir dir;
    fs::create_directory(dir.path / "schema.ini");  // a folder where the file should go
    try {
        sl.SaveToFile(dir / "schema.ini");
        FAIL();
    } catch (const EFCreateError& e) {
        // The system's part of the text comes from SysErrorMessage, so the check does not depend
        // on the wording the platform uses for EISDIR.
        EXPECT_EQ(e.Message(),
                  u"ファイル \"" + (dir / "schema.ini") + u"\" を作成できません。" + rtl::SysErrorMessage(EISDIR));
    }
    EXPECT_THROW(sl.LoadFromFile(dir / "missing.txt"), EFOpenError);

    // A relative name is reported as the full path it stands for.
    const fs::path before = fs::current_path();
    fs::create_directory(dir.path / "sub");
    // The current directory belongs to the whole process. From inside sub, "../schema.ini" has to
    // be reported as schema.ini in the temporary folder, with the ".." resolved.
    fs::current_path(dir.path / "sub");
    struct Case {
        const char* what;
        std::function<void()> act;
        String expected;
    };
    const Case cases[] = {
        {.what = "creation",
         .act = [&] { sl.SaveToFile(u"../schema.ini"); },
         .expected = u"ファイル \"" + (dir / "schema.ini") + u"\" を作成できません。" + rtl::SysErrorMessage(EISDIR)},
        {.what = "opening",
         .act = [&] { sl.LoadFromFile(u"./missing.txt"); },
         .expected = u"ファイル \"" + (dir / "sub/missing.txt") + u"\" を開けません。" + rtl::SysErrorMessage(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.act();
            // Non-fatal on purpose: FAIL would return from the test and skip the line that
            // restores the current directory.
            ADD_FAILURE() << "no error";
        } catch (const EStreamError& e) { EXPECT_EQ(e.Message(), c.expected); }
    }
    // Must run before dir goes out of scope, while the process still stands inside the temporary
    // folder.
    fs::current_path(before);
}

// What a save writes whatever the list held before: the file is created anew, and a
// character the code page cannot hold becomes its default character.
TEST(StringList, SaveReplacesTheFileAndUsesTheDefaultCharacter) {
    TempDir dir;
    CodePageGuard cp(932);
    // Longer than the text saved next, so a save that overwrote without truncating would leave a
    // visible tail.
    WriteAll(dir / "f.txt", "a much longer text than what the list will hold\r\n");
    TStringList sl;
    sl.Add(u"é市€");
    sl.SaveToFile(dir / "f.txt");
    EXPECT_EQ(ReadAll(dir / "f.txt"), "?\x8e\x73?\r\n");

    // A list read from a file with a mark and then from one without writes the ANSI code page.
    WriteAll(dir / "g.txt", "\xEF\xBB\xBFx");
    // The first load meets a UTF-8 mark and the second does not. If the second load failed to
    // reset the remembered encoding, the save would write a mark and UTF-8 bytes instead of 8E 73.
    sl.LoadFromFile(dir / "g.txt");
    WriteAll(dir / "g.txt", "\x8e\x73");
    sl.LoadFromFile(dir / "g.txt");
    sl.SaveToFile(dir / "g.txt");
    EXPECT_EQ(ReadAll(dir / "g.txt"), "\x8e\x73\r\n");
}

TEST(FileStream, ExclusiveCreateDoesNotCutAFileInUse) {
    TempDir dir;
    WriteAll(dir / "busy.bin", "keep");
    {
        TFileStream holder(dir / "busy.bin", fmOpenRead | fmShareExclusive);
        // The refusal has to come before the truncation: opening with truncation first and
        // checking the share mode afterwards would throw as well, but leave the file empty.
        EXPECT_THROW(TFileStream(dir / "busy.bin", fmCreate | fmShareExclusive), EFCreateError);
        EXPECT_EQ(ReadAll(dir / "busy.bin"), "keep");
    }
    // With holder gone the same call succeeds, and now it does empty the file.
    TFileStream f(dir / "busy.bin", fmCreate | fmShareExclusive);
    EXPECT_EQ(f.Size(), 0);
}

TEST(Paths, PartsAndCaseRule) {
    EXPECT_EQ(ExtractFilePath(u"/data/x.txt"), u"/data/");
    EXPECT_EQ(ExtractFileDir(u"/data/x.txt"), u"/data");
    EXPECT_EQ(ExtractFileDir(u"/x"), u"/");
    EXPECT_EQ(ExtractFileName(u"/data/x.txt"), u"x.txt");
    EXPECT_EQ(ExtractFileName(u"x.txt"), u"x.txt");
    EXPECT_EQ(IncludeTrailingPathDelimiter(u""), u"/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/"), u"/");
    // The dot belongs to the folder name, so the extension is appended; only a dot in the last
    // path component starts an extension.
    EXPECT_EQ(ChangeFileExt(u"/w.x/data", u".EXE"), u"/w.x/data.EXE");
    EXPECT_EQ(ChangeFileExt(u"/w/data.lzh", u".EXE"), u"/w/data.EXE");
    const String cwd = rtl::FromUtf8(fs::current_path().string());
    const String parent = ExtractFileDir(cwd);
    struct Expand {
        String path, full;
    };
    // Empty and "." parts vanish, ".." removes the part before it but never climbs above the root,
    // and a trailing slash is kept. An empty name stays empty instead of becoming the current
    // directory.
    const Expand expands[] = {
        {u"/data/x.txt", u"/data/x.txt"},
        {u"/data//./sub/../x.txt", u"/data/x.txt"},
        {u"/data/sub/", u"/data/sub/"},
        {u"/..", u"/"},
        {u"/", u"/"},
        {u"x.txt", cwd + u"/x.txt"},
        {u"../y/", IncludeTrailingPathDelimiter(parent) + u"y/"},
        {u"", u""},
    };
    for (const Expand& c : expands) EXPECT_EQ(ExpandFileName(c.path), c.full) << rtl::ToUtf8(c.path);

    TempDir dir;
    WriteAll(dir / "DEL_1302.csv", "x");
    // Lookup ignores case even where the file system does not, and the calls below must find the
    // same file under other spellings.
    EXPECT_TRUE(FileExists(dir / "DEL_1302.CSV"));
    EXPECT_TRUE(FileAge(dir / "del_1302.CSV").has_value());
    EXPECT_FALSE(FileExists(rtl::FromUtf8(dir.path.string())));  // a folder is no file
    EXPECT_TRUE(DeleteFile(dir / "Del_1302.CSV"));
    EXPECT_FALSE(fs::exists(dir.path / "DEL_1302.csv"));
    EXPECT_FALSE(DeleteFile(dir / "DEL_1302.CSV"));
}

TEST(Dates, MonthArithmeticAndPatterns) {
    struct Case {
        int y, m, d, back;
        const char16_t* yymm;
    };
    // IncMonth limits the day to the length of the target month: 31 March 2011 less one month is
    // 28 February, giving "1102", where spilling over would land in March. Going back 13 months
    // from January 2000 crosses two year ends to December 1998.
    for (const Case& c : {Case{.y = 2011, .m = 1, .d = 1, .back = -1, .yymm = u"1012"},
                          Case{.y = 2011, .m = 1, .d = 31, .back = -1, .yymm = u"1012"},
                          Case{.y = 2011, .m = 3, .d = 31, .back = -1, .yymm = u"1102"},
                          Case{.y = 2012, .m = 3, .d = 31, .back = -1, .yymm = u"1202"},
                          Case{.y = 2000, .m = 1, .d = 15, .back = -13, .yymm = u"9812"}}) {
        EXPECT_EQ(FormatDateTime(u"yymm", IncMonth(EncodeDate(c.y, c.m, c.d), c.back)), c.yymm)
            << c.y << "-" << c.m << "-" << c.d;
    }
    int y, m, d;
    DecodeDate(IncMonth(EncodeDate(2011, 3, 31), -1), y, m, d);
    EXPECT_EQ(d, 28);
    EXPECT_EQ(FormatDateTime(u"yyyy年mm月dd日更新データ(廃止分)", EncodeDate(2013, 2, 5)),
              u"2013年02月05日更新データ(廃止分)");
    EXPECT_EQ(FormatDateTime(u"yyyy年mm月dd日", 0), u"1899年12月30日");
    // Here "mm" means minutes because it follows the hours, whereas in the date patterns it is the
    // month; quoted text is copied as it stands.
    EXPECT_EQ(FormatDateTime(u"hh:mm:ss 'mm'", EncodeDate(2013, 2, 5) + EncodeTime(23, 30, 5, 0)), u"23:30:05 mm");
    // Local time: 2013-02-05 14:30 UTC is 23:30 in Tokyo (the tests run with TZ=Asia/Tokyo).
    EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd hh:nn", UnixToDateTimeLocal(1360074600)), u"2013/02/05 23:30");

    // A file's last write in local time, to the millisecond.
    TempDir dir;
    WriteAll(dir / "DEL_1302.CSV", "x");
    // Access time first, then write time, each in seconds and nanoseconds; 250000000 ns is the 250
    // ms expected below.
    const struct timespec times[2] = {{1360074600, 250000000}, {1360074600, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, rtl::ToUtf8(dir / "DEL_1302.CSV").c_str(), times, 0), 0);
    const std::optional<TDateTime> age = FileAge(dir / "del_1302.csv");
    ASSERT_TRUE(age.has_value());
    // Values count days, so the tolerance of 1e-9 is about 0.09 ms, tight enough to notice a lost
    // millisecond.
    EXPECT_NEAR(*age, EncodeDate(2013, 2, 5) + EncodeTime(23, 30, 0, 250), 1e-9);
    EXPECT_EQ(FormatDateTime(u"yyyy年mm月dd日", *age), u"2013年02月05日");
    EXPECT_FALSE(FileAge(dir / "missing.csv").has_value());

    {
        testkit::Hook clock(rtl::SetClockForTesting, [] { return EncodeDate(2011, 1, 20); });
        EXPECT_EQ(Now(), EncodeDate(2011, 1, 20));
    }
    // Outside the block the real clock must be back.
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(Component, OwnerFreesWhatItOwnsUnlessFreedBefore) {
    struct Probe : TComponent {
        // Points at the test's counter, which has to outlive the probes because each destructor
        // increments it.
        int* destroyed;
        Probe(TComponent* o, int* d) : TComponent(o), destroyed(d) {}
        ~Probe() override { ++*destroyed; }
    };
    int count = 0;
    auto* owner = new TComponent(nullptr);
    auto* a = new Probe(owner, &count);
    new Probe(owner, &count);
    new Probe(a, &count);  // owned in turn by a
    // Counts direct children only; the probe owned by a is not included.
    EXPECT_EQ(owner->ComponentCount(), 2);
    delete a;  // freed before its owner: leaves the owner's list, takes its own along
    EXPECT_EQ(count, 2);
    EXPECT_EQ(owner->ComponentCount(), 1);
    // Destroys just the one remaining probe. Had a stayed in the list, it would be deleted a
    // second time here.
    delete owner;
    EXPECT_EQ(count, 3);
}

TEST(Com, PerThreadInitialisation) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as a successful call, so it needs its own CoUninitialize; two calls in,
    // two calls out, and the count returns to zero.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeCount(), 0);
}
