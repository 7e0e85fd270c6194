// The two list displays through the real window and the real text driver, on the register's
// change files of a real month (tests/data/postal) copied in under this month's names.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTableView>

#include "Registry.h"  // the layer's look-up of a driver: the test puts back what it unregisters
#include "ado/TextDriver.h"
#include "iconv_text.h"
#include "postdelta_test_util.h"
#include "test_hooks.h"

#ifndef POSTAL_DATA_DIR
#error "POSTAL_DATA_DIR must name the folder of the postal lists the tests read"
#endif

namespace PostDeltaUnit {
// Reaches the window's private look-up of a file's day.
struct TForm1TestAccess {
    // Access to a private method depends on the form befriending this struct by its qualified
    // name, so the struct stands in PostDeltaUnit and not in the unnamed namespace below.
    static TDateTime GetFileDay(TForm1& form, const String& path) { return form.GetFileDay(path); }
};
}  // namespace PostDeltaUnit

using namespace postdelta_test;
using PostDeltaUnit::TForm1;

namespace {

const fs::path kFixtures = fs::path(POSTAL_DATA_DIR);
// The key under which the tests find, replace and remove the driver. It has to equal the name
// between the braces of the window's connection string, or the tests would exchange a driver that
// the window never asks for.
const String kDriver = u"Microsoft Text Driver (*.txt; *.csv)";

// The four shown fields of a change file (fields 3, 7, 8 and 9), read here without the driver:
// the register's files are code page 932, one record a line, every text field in quotes, none
// holding a comma.
std::vector<std::array<QString, 4>> ShownFields(const fs::path& file) {
    std::vector<std::array<QString, 4>> rows;
    for (const auto& f : testkit::text::ChangeFileFields(ReadFile(file))) {
        // An ASSERT cannot be used in a function that returns a value, so a short record fails the
        // test here and is then skipped by the check below, which keeps f[8] within bounds.
        EXPECT_GE(f.size(), 9u) << file;
        if (f.size() >= 9)
            rows.push_back({QString::fromStdU16String(f[2]), QString::fromStdU16String(f[6]),
                            QString::fromStdU16String(f[7]), QString::fromStdU16String(f[8])});
    }
    return rows;
}

// Sets a file's last-write time to a local time of the current time zone.
void SetModified(const fs::path& p, int y, int m, int d, int hh, int mm) {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so 1 May 2026 goes in as 126, 4, 1.
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    // -1 lets mktime decide from the zone's rules whether summer time holds. With 0, 23:30 on 5
    // April in Los Angeles would be taken as standard time and come out as 00:30 on the 6th, the
    // wrong day for the calendar test.
    tm.tm_isdst = -1;
    // utimensat takes the access time first and the modification time second; both get the same
    // moment.
    const struct timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Puts the process into another time zone for the length of a scope. The destructor also runs when
// a failed ASSERT leaves the test early, so the zone does not leak into later tests.
struct TimeZone {
    std::string old;
    bool had;
    explicit TimeZone(const char* tz) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid after the
        // setenv below.
        if (had) old = o;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again, so that local time conversions from here on use the
        // new zone.
        tzset();
    }
    ~TimeZone() {
        // A TZ that was not set must be removed again: an empty TZ is a different setting from
        // none at all.
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// Hands the window's display hook setter and the function to testkit::Hook. The hook is called in
// the middle of a display, after the rows are counted and before the file's date is looked up.
struct DisplayHook : testkit::Hook {
    explicit DisplayHook(std::function<void()> hook) : Hook(PostDeltaUnit::SetDisplayHookForTesting, std::move(hook)) {}
};

// Each test gets its own program folder, with a fresh window on it and both change files in place.
// Tests click the buttons and then compare schema.ini, the grid, the panels and the error boxes
// with what is read straight from the files.
class Display : public testing::Test {
protected:
    void SetUp() override { Arrange(folder); }

    // A new window in `in`, as a retrieval leaves it: both change files in the folder (the
    // shared ones under this month's names), both buttons enabled.
    void Arrange(const ProgramFolder& in) {
        // The old window goes before the program path moves, so a second call never has two of the
        // fixture's windows at once.
        form.reset();
        // The window takes its folder from the program's path, so this has to be set before the
        // window is made.
        rtl::SetProgramFilePathForTesting(rtl::FromUtf8((in.path / "PostDelta").string()));
        form = NewMainWindow();
        // The file names come from the new window, because they depend on the current month. That
        // is why the form is made before any path is built.
        del = in / rtl::ToUtf8(form->DelCSVFileName);
        add = in / rtl::ToUtf8(form->AddCSVFileName);
        schema = in / "schema.ini";
        template_bytes = ReadFile(schema);
        // copy_file throws when the target exists, so each call needs a folder that does not hold
        // the change files yet.
        fs::copy_file(kFixtures / "DEL_2604.CSV", del);
        fs::copy_file(kFixtures / "ADD_2604.CSV", add);
        // copy_file also copies the permission bits, and the shared files may be read-only. The
        // tests overwrite, resize and delete the copies, so the owner gets read and write.
        fs::permissions(del, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(add, fs::perms::owner_read | fs::perms::owner_write);
        // The two files get dates years apart, so a panel that took its date from the wrong file
        // would show it. The dates are set last because writing a file changes them.
        SetModified(del, 2026, 5, 1, 10, 0);
        SetModified(add, 2013, 2, 5, 9, 15);
        form->Button2->SetEnabled(true);
        form->Button3->SetEnabled(true);
    }

    String Panel(int i) const { return form->StatusBar1->Panels()->Items(i)->Text(); }
    QAbstractItemModel* Grid() const { return form->DBGrid1->View()->model(); }
    int GridRows() const { return Grid()->rowCount(); }
    // Column 0 of the view's model is not one of the four fields, so field 0 is found in model
    // column 1.
    QString Cell(int row, int column) const { return Grid()->index(row, column + 1).data().toString(); }
    // The schema as the template wrote it, with line 1 naming `name`.
    std::string SchemaFor(const String& name) const {
        return "[" + rtl::ToUtf8(name) + "]\r\n" + template_bytes.substr(std::string("[]\r\n").size());
    }

    // Compares the grid with the file as ShownFields reads it, a path that does not go through the
    // driver, so a parsing error in the driver cannot hide in both sides.
    void ExpectGridShows(const fs::path& file, const char* what) {
        const auto rows = ShownFields(file);
        // Has to be an ASSERT: the loops below use the grid's row numbers as indexes into rows,
        // which would run past its end if the grid had more.
        ASSERT_EQ(GridRows(), static_cast<int>(rows.size())) << what;
        for (int r = 0; r < GridRows(); ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(Cell(r, c), rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)])
                    << what << " row " << r << " column " << c;
        // A freshly shown list stands on its first row, both in the view, which counts from 0, and
        // in the query, which counts records from 1.
        EXPECT_EQ(form->DBGrid1->View()->currentIndex().row(), 0) << what;
        EXPECT_EQ(form->ADOQuery1->RecNo(), 1) << what;
    }

    CodePageAt code_page{932};
    ProgramFolder folder;
    ErrorBoxes boxes;
    // Members are destroyed in reverse order, so the window goes before the error box catcher, the
    // folder and the code page setting that were there when it was made.
    std::unique_ptr<TForm1> form;
    fs::path del, add, schema;
    std::string template_bytes;
};

TEST_F(Display, AbolishedThenAddedSwitchesTheSchemaTheGridAndBothPanels) {
    form->Button2->Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(ReadFile(schema), SchemaFor(form->DelCSVFileName));
    ExpectGridShows(del, "abolished");
    EXPECT_EQ(Panel(0), u"削除数\u30008");
    EXPECT_EQ(Panel(1), u"\u30002026年05月01日更新データ(廃止分)");
    EXPECT_EQ(form->CSVFileDate, EncodeDate(2026, 5, 1));
    // The driver's name holds a semicolon, which would end the value if it were not in braces. DBQ
    // names the folder, and the file is chosen by the table name in the query.
    EXPECT_EQ(form->ADOConnection1->ConnectionString(),
              u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=" + folder.Dir());
    // The first eight characters are the name without its extension: DEL_2604.CSV gives
    // DEL_2604#CSV. The line break at the end comes from the string list, which closes each line
    // when its text is read.
    EXPECT_EQ(form->ADOQuery1->SQL()->Text(), u"select * from " + form->DelCSVFileName.substr(0, 8) + u"#CSV\r\n");

    // Without this move, the check for row 0 and record 1 after the second click could pass on a
    // position left over from the first list.
    form->ADOQuery1->Last();  // the user looked further down the first list
    form->Button3->Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(ReadFile(schema), SchemaFor(form->AddCSVFileName));
    ExpectGridShows(add, "added");
    EXPECT_EQ(Panel(0), u"追加数\u30008");
    EXPECT_EQ(Panel(1), u"\u30002013年02月05日更新データ(追加分)");
    EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(Display, TheSectionRewriteReplacesLineOneAsReadAndKeepsTheFilesEncoding) {
    const std::string rest = template_bytes.substr(4);  // lines 2 to 13 in code page 932
    // Lines 2 to 13 in another encoding, with that encoding's mark.
    auto encoded = [&](const char* to, std::string_view bom, const std::string& text) {
        return std::string(bom) + testkit::text::IconvConvert(text, "CP932", to);
    };
    const std::string section = "[" + rtl::ToUtf8(form->AddCSVFileName) + "]\r\n";
    struct Case {
        const char* name;
        std::string before, after;
        bool shows_the_list;
    } cases[] = {
        {.name = "a blank line 1: the old header stays below",
         .before = "\r\n[OLD.CSV]\r\n" + rest,
         .after = section + "[OLD.CSV]\r\n" + rest,
         .shows_the_list = false},
        {.name = "UTF-8 with its mark",
         .before = encoded("UTF-8", "\xEF\xBB\xBF", "[]\r\n" + rest),
         .after = encoded("UTF-8", "\xEF\xBB\xBF", section + rest),
         .shows_the_list = true},
        {.name = "UTF-16 little-endian with its mark",
         .before = encoded("UTF-16LE", "\xFF\xFE", "[]\r\n" + rest),
         .after = encoded("UTF-16LE", "\xFF\xFE", section + rest),
         .shows_the_list = true},
        {.name = "code page 932 again after a marked file",
         .before = template_bytes,
         .after = section + rest,
         .shows_the_list = true},
    };
    for (const auto& c : cases) {
        WriteFile(schema, c.before);
        // Boxes from an earlier case must not count against this one, because the window and the
        // catcher are shared by the whole loop.
        boxes.shown.clear();
        form->Button3->Click();
        EXPECT_EQ(ReadFile(schema), c.after) << c.name;
        // For the blank line case only the bytes of schema.ini are checked, and nothing is claimed
        // about the grid or the error boxes.
        if (c.shows_the_list) {
            EXPECT_TRUE(boxes.shown.empty()) << c.name;
            EXPECT_EQ(GridRows(), 8) << c.name;
            EXPECT_EQ(Cell(0, 3), ShownFields(add)[0][3]) << c.name;
        }
    }
}

TEST_F(Display, EveryDotOfTheFileNameBecomesAHashInTheTableName) {
    // Only the table name in the query changes its dots: ADD.2604.old.CSV is queried as
    // ADD#2604#old#CSV, while the section in schema.ini keeps the dots.
    struct Case {
        const char* name;
        String file, table;
    } cases[] = {
        {.name = "one dot", .file = u"ADD_2604.CSV", .table = u"ADD_2604#CSV"},
        {.name = "no dot", .file = u"ADD_2604", .table = u"ADD_2604"},
        {.name = "several dots", .file = u"ADD.2604.old.CSV", .table = u"ADD#2604#old#CSV"},
    };
    for (const auto& c : cases) {
        // The first name may be the very one under which Arrange copied the list, so an existing
        // file has to be accepted here.
        fs::copy_file(kFixtures / "ADD_2604.CSV", folder / rtl::ToUtf8(c.file), fs::copy_options::overwrite_existing);
        form->AddCSVFileName = c.file;
        form->Button3->Click();
        EXPECT_TRUE(boxes.shown.empty()) << c.name;
        EXPECT_EQ(form->ADOQuery1->SQL()->Text(), u"select * from " + c.table + u"\r\n") << c.name;
        EXPECT_EQ(GridRows(), 8) << c.name;
        // The two extra characters are the brackets: a name of 12 characters is compared over 14
        // bytes. Counting characters as bytes works because these names are plain ASCII.
        EXPECT_EQ(ReadFile(schema).substr(0, c.file.size() + 2), "[" + rtl::ToUtf8(c.file) + "]") << c.name;
    }
}

TEST_F(Display, TheSameListTwiceGivesTheSameGridAndTextsAndRewritesTheSchemaEachTime) {
    form->Button2->Click();
    const String first0 = Panel(0), first1 = Panel(1);
    // Line 1 changed by hand in between: the second display writes it again.
    WriteFile(schema, "[elsewhere.csv]\r\n" + template_bytes.substr(4));
    form->Button2->Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(ReadFile(schema), SchemaFor(form->DelCSVFileName));
    ExpectGridShows(del, "again");
    EXPECT_EQ(Panel(0), first0);
    EXPECT_EQ(Panel(1), first1);
}

TEST_F(Display, AnEmptyChangeFileGivesNoRowsACountOfZeroAndItsDate) {
    WriteFile(del, "");
    // Has to follow WriteFile, which would otherwise leave the current time as the file's date.
    SetModified(del, 2026, 4, 30, 18, 0);
    form->Button2->Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(GridRows(), 0);
    EXPECT_EQ(Panel(0), u"削除数\u30000");
    EXPECT_EQ(Panel(1), u"\u30002026年04月30日更新データ(廃止分)");
}

TEST_F(Display, TheDateIsTheDayOfTheLocalCalendar) {
    // All three moments fall on 5 April in their own zone. In UTC, 23:30 in Los Angeles is 06:30
    // on the 6th, and 00:30 in Tokyo is 15:30 on the 4th, so a day worked out in UTC fails in one
    // direction or the other.
    struct Case {
        const char* name;
        const char* tz;
        int day, hour, minute;
    } cases[] = {
        {.name = "23:30 on the 5th west of Greenwich (the 6th in UTC)",
         .tz = "America/Los_Angeles",
         .day = 5,
         .hour = 23,
         .minute = 30},
        {.name = "00:30 on the 5th east of Greenwich (the 4th in UTC)",
         .tz = "Asia/Tokyo",
         .day = 5,
         .hour = 0,
         .minute = 30},
        {.name = "23:30 on the 5th east of Greenwich", .tz = "Asia/Tokyo", .day = 5, .hour = 23, .minute = 30},
    };
    for (const auto& c : cases) {
        // Set before SetModified, whose mktime reads the zone, and kept until after the click, so
        // the file is dated and displayed under the same calendar.
        TimeZone tz(c.tz);
        SetModified(add, 2026, 4, c.day, c.hour, c.minute);
        form->Button3->Click();
        EXPECT_EQ(Panel(1), u"\u30002026年04月05日更新データ(追加分)") << c.name;
    }
}

TEST_F(Display, AFileGoneBeforeItsDateIsReadGivesDayZero) {
    // The file goes after its rows are in the grid, so the count below is still 8 and only the
    // look-up of the date meets a missing file.
    DisplayHook hook([&] { fs::remove(del); });
    form->Button2->Click();
    EXPECT_TRUE(boxes.shown.empty());
    // Day 0 of a TDateTime is 30 December 1899, which is the date the panel then shows.
    EXPECT_EQ(form->CSVFileDate, 0);
    EXPECT_EQ(Panel(0), u"削除数\u30008");
    EXPECT_EQ(Panel(1), u"\u30001899年12月30日更新データ(廃止分)");
}

TEST_F(Display, TheWaitCursorShowsAndTheGridWaitsWhileTheDriverReadsTheListAndBothGoAfterwards) {
    // The text driver itself, with a look at the cursor, and at whether the query's controls are
    // suspended, each time it runs a command.
    const ado::TDriverFactory text_driver = ado::FindDriver(kDriver);
    ASSERT_TRUE(text_driver);
    // Wraps a connection of the real driver and passes every command on, so the grid still gets
    // real rows. Both ways of running a command are overridden, so the look happens whichever one
    // the query uses.
    struct Watched : ado::TDriverConnection {
        std::unique_ptr<ado::TDriverConnection> inner;
        std::vector<TCursor>* seen;
        std::vector<bool>* suspended;
        TDataSet* query;
        void Look() {
            // Taken before the command is passed on, so it records the state in which the driver
            // starts reading.
            seen->push_back(Screen->Cursor());
            suspended->push_back(query->ControlsDisabled());
        }
        void Execute(const String& CommandText, std::vector<TFieldDef>& Fields,
                     std::vector<std::vector<String>>& Rows) override {
            Look();
            inner->Execute(CommandText, Fields, Rows);
        }
        void ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows) override {
            Look();
            inner->ExecuteRows(CommandText, Fields, Rows);
        }
    };
    std::vector<TCursor> seen;
    std::vector<bool> suspended;
    // The factory runs when the window connects. It keeps references to locals of this test, so
    // the plain driver has to be registered again before the test ends.
    ado::RegisterDriver(kDriver, [&](const ado::TConnectionParams& params, TConnectMode mode) {
        auto w = std::make_unique<Watched>();
        w->inner = text_driver(params, mode);
        w->seen = &seen;
        w->suspended = &suspended;
        w->query = form->ADOQuery1;
        return std::unique_ptr<ado::TDriverConnection>(std::move(w));
    });
    form->Button3->Click();
    ExpectGridShows(add, "added");
    // Comparing with a list of one element also checks that the driver ran exactly one command for
    // the display.
    EXPECT_EQ(seen, std::vector<TCursor>{crSQLWait});
    EXPECT_EQ(suspended, std::vector<bool>{true});
    // The counterpart to the look during the command: whatever suspended the controls has been
    // undone by the time the click returns.
    EXPECT_FALSE(form->ADOQuery1->ControlsDisabled());
    EXPECT_EQ(Screen->Cursor(), crDefault);
    ado::RegisterDriver(kDriver, text_driver);
}

TEST_F(Display, WhenOnlyTheAddedArchiveArrivedTheAbolishedListFailsAndTheAddedOneShows) {
    // Leaves the folder as it is when only the added list has been unpacked, with both buttons
    // still enabled.
    fs::remove(del);
    form->Button2->Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(GridRows(), 0);
    EXPECT_FALSE(form->ADOQuery1->Active());
    EXPECT_EQ(Panel(0), u"");
    EXPECT_EQ(Panel(1), u"");
    EXPECT_TRUE(form->Button2->Enabled());
    EXPECT_TRUE(form->Button3->Enabled());

    form->Button3->Click();
    // Still the one box from the first click, so the second display added none.
    EXPECT_EQ(boxes.shown.size(), 1u);
    ExpectGridShows(add, "added after the failure");
    EXPECT_EQ(Panel(0), u"追加数\u30008");
}

TEST_F(Display, FailuresGiveTheErrorBoxAndLeaveWhatWasDoneBefore) {
    // Kept so that the case that removes the driver can be undone for the cases after it and for
    // later tests.
    const ado::TDriverFactory text_driver = ado::FindDriver(kDriver);
    ASSERT_TRUE(text_driver);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<String()> message;
        bool previous_list_stays;  // else the grid has no rows and the connection is closed
        bool schema_rewritten;     // line 1 names the list before the failure
    } cases[] = {
        {.name = "schema.ini missing",
         .arrange = [&] { fs::remove(schema); },
         .message =
             [&] {
                 return u"ファイル \"" + rtl::FromUtf8(schema.string()) + u"\" を開けません。" +
                        rtl::SysErrorMessage(ENOENT);
             },
         .previous_list_stays = true,
         .schema_rewritten = false},
        {.name = "schema.ini without a line",
         .arrange = [&] { WriteFile(schema, ""); },
         .message = [] { return String(u"リストのインデックスが範囲外です (0)"); },
         .previous_list_stays = true,
         .schema_rewritten = false},
        {.name = "driver missing",
         .arrange = [&] { ASSERT_TRUE(ado::UnregisterDriver(kDriver)); },
         .message = [&] { return u"ドライバ '" + kDriver + u"' が見つかりません。"; },
         .previous_list_stays = false,
         .schema_rewritten = true},
        {.name = "change file missing",
         .arrange = [&] { fs::remove(add); },
         .message =
             [&] {
                 // The message names the table as the query does, with # for each dot, and the
                 // file by its full path.
                 String table = form->AddCSVFileName;
                 std::replace(table.begin(), table.end(), u'.', u'#');
                 return u"テーブル '" + table + u"' が見つかりません。ファイル '" + rtl::FromUtf8(add.string()) +
                        u"' がありません。";
             },
         .previous_list_stays = false,
         .schema_rewritten = true},
        {.name = "change file past the driver's bound (sparse, never read)",
         .arrange = [&] { fs::resize_file(add, ado::text::kDefaultMaxTableSize + 1); },
         .message =
             [&] {
                 // The file is one byte longer than the bound, the smallest size that is refused.
                 // Growing it with resize_file writes no data.
                 String table = form->AddCSVFileName;
                 std::replace(table.begin(), table.end(), u'.', u'#');
                 return u"テーブル '" + table + u"' を開けません。ファイル '" + rtl::FromUtf8(add.string()) + u"' は " +
                        IntToStr(ado::text::kDefaultMaxTableSize + 1) + u" バイトあり、読み込める大きさ (" +
                        IntToStr(ado::text::kDefaultMaxTableSize) + u" バイト) を超えています。";
             },
         .previous_list_stays = false,
         .schema_rewritten = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The abolished list is on view; the added one is asked for.
        ProgramFolder fresh;
        // Makes a new window in the new folder and points del, add and schema there, so no case
        // sees what an earlier one left behind.
        Arrange(fresh);
        form->Button2->Click();
        ASSERT_EQ(GridRows(), 8);
        // Only boxes from the failing click are to be counted below.
        boxes.shown.clear();
        c.arrange();
        form->Button3->Click();
        // Comes before the first ASSERT after the click, because an ASSERT that fails returns from
        // the test and would leave later tests without a driver. For the other cases it puts the
        // same driver in place again.
        ado::RegisterDriver(kDriver, text_driver);

        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes.shown[0].text, c.message());
        EXPECT_EQ(Panel(0), u"");
        EXPECT_EQ(Panel(1), u"");
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_FALSE(form->ADOQuery1->ControlsDisabled());
        EXPECT_TRUE(form->Button2->Enabled());
        EXPECT_TRUE(form->Button3->Enabled());
        if (c.previous_list_stays) {
            EXPECT_TRUE(form->ADOQuery1->Active());
            ASSERT_EQ(GridRows(), 8);
            // The first postal code is the abolished list's, so the eight rows are the old ones
            // and not eight rows of the added list.
            EXPECT_EQ(Cell(0, 0), ShownFields(del)[0][0]);
        } else {
            EXPECT_FALSE(form->ADOQuery1->Active());
            EXPECT_FALSE(form->ADOConnection1->Connected());
            EXPECT_EQ(GridRows(), 0);
        }
        if (fs::exists(schema)) {
            const std::string text = ReadFile(schema);
            const String named = c.schema_rewritten ? form->AddCSVFileName : form->DelCSVFileName;
            if (!text.empty()) EXPECT_EQ(text.substr(0, text.find('\r')), "[" + rtl::ToUtf8(named) + "]");
        }
        // The window has to go before its folder, which is removed at the end of this round of the
        // loop.
        form.reset();
    }
}

TEST_F(Display, AfterACalledOffShutdownTheDisplayWorksAgain) {
    bool can_close = true;
    // Asking for the shutdown already clears up: it releases SL and deletes the change files. Had
    // the added list still been there, the copy below would throw.
    form->FormCloseQuery(form.get(), can_close);  // the shutdown asked, then was called off
    ASSERT_EQ(form->SL, nullptr);
    // The working files are gone; a new retrieval brings the added list back.
    fs::copy_file(kFixtures / "ADD_2604.CSV", add);
    form->Button3->Click();
    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_NE(form->SL, nullptr);
    EXPECT_EQ(form->SL->Count(), 13);
    ExpectGridShows(add, "after the called-off shutdown");
}

TEST_F(Display, TheWindowsTextsReachTheAccessibilityInterface) {
    form->Show();
    form->Button3->Click();
    // Every name and role the window offers, depth first.
    std::vector<std::pair<QAccessible::Role, QString>> seen;
    // A std::function because the lambda calls itself, which it does through the reference it
    // captures.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
        if (!a) return;
        seen.emplace_back(a->role(), a->text(QAccessible::Name));
        // The children of a table are left out of the walk; the cells are checked one by one
        // through the table interface further down.
        for (int i = 0; i < a->childCount(); ++i)
            if (a->role() != QAccessible::Table) walk(a->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(form->Widget()));
    auto has = [&](QAccessible::Role role, const char16_t* name) {
        return std::find(seen.begin(), seen.end(), std::make_pair(role, QString::fromUtf16(name))) != seen.end();
    };
    for (const char16_t* b : {u"更新データ取得", u"廃止データ表示", u"追加データ表示", u"閉じる"})
        EXPECT_TRUE(has(QAccessible::Button, b)) << rtl::ToUtf8(b);
    // The window's title is looked for by its text alone, whatever role it is offered under.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) {
        return s.second == QString::fromUtf16(u"郵便番号簿\u3000\u3000更新データ取得");
    }));
    EXPECT_TRUE(has(QAccessible::StaticText, u"追加数\u30008"));
    EXPECT_TRUE(has(QAccessible::StaticText, u"\u30002013年02月05日更新データ(追加分)"));

    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(form->DBGrid1->View());
    ASSERT_NE(grid, nullptr);
    QAccessibleTableInterface* table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    const auto rows = ShownFields(add);
    // Must hold before the loops, which use the table's row numbers as indexes into rows.
    ASSERT_EQ(table->rowCount(), static_cast<int>(rows.size()));
    const char16_t* titles[] = {u"郵便番号", u"都道府県名", u"市区町村名", u"町域名"};
    for (int c = 0; c < 4; ++c) {
        // Shifted by one as in Cell, since column 0 is not a field here either.
        EXPECT_EQ(table->columnDescription(c + 1), QString::fromUtf16(titles[c]));
        for (int r = 0; r < table->rowCount(); ++r) {
            QAccessibleInterface* cell = table->cellAt(r, c + 1);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->text(QAccessible::Name), rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        }
    }
}

TEST_F(Display, TheDayOfAFile) {
    // Turns the path into the window's string type and asks the form directly, without a display.
    auto day = [&](const fs::path& p) {
        return PostDeltaUnit::TForm1TestAccess::GetFileDay(*form, rtl::FromUtf8(p.string()));
    };
    const fs::path file = folder / "day.txt";
    WriteFile(file, "x");
    const fs::path locked = folder / "locked.txt";
    WriteFile(locked, "x");
    SetModified(locked, 2025, 12, 31, 23, 59);
    // The descriptor stays open until all cases have run, because closing it gives up the lock.
    // The day expected for this file shows that the look-up does not depend on opening it.
    const int writer = open(locked.c_str(), O_RDWR);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);  // held by a writer: it cannot be opened shared
    const fs::path old_file = folder / "old.txt";
    WriteFile(old_file, "x");
    // Noon on 2 January lies after the start of Unix time in every time zone; noon on the 1st
    // would lie before it at UTC+14.
    SetModified(old_file, 1970, 1, 2, 12, 0);
    const fs::path late_file = folder / "late.txt";
    WriteFile(late_file, "x");
    SetModified(late_file, 2200, 3, 1, 12, 0);
    SetModified(file, 2026, 4, 5, 23, 30);
    fs::create_directory(folder / "a_folder");
    // Expected values are whole days, so 23:30 and 23:59 must leave no fraction behind. A missing
    // file and a folder both give 0 instead of an error.
    struct Case {
        const char* name;
        fs::path path;
        TDateTime expected;
    } cases[] = {
        {.name = "a file: its day, time of day zero", .path = file, .expected = EncodeDate(2026, 4, 5)},
        {.name = "named in another letter case", .path = folder / "DAY.TXT", .expected = EncodeDate(2026, 4, 5)},
        {.name = "no such file", .path = folder / "missing.txt", .expected = 0},
        {.name = "a folder", .path = folder / "a_folder", .expected = 0},
        {.name = "a file that cannot be opened", .path = locked, .expected = EncodeDate(2025, 12, 31)},
        {.name = "written before 1980", .path = old_file, .expected = EncodeDate(1970, 1, 2)},
        {.name = "written after 2107", .path = late_file, .expected = EncodeDate(2200, 3, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(day(c.path), c.expected) << c.name;
    close(writer);
}

// The tab-separated lines of a change file's four shown fields, as the grid copies them.
QString ShownLines(const fs::path& file) {
    QString text;
    // Each row ends with a line feed, the last one included, and an empty list gives an empty
    // text.
    for (const auto& row : ShownFields(file)) text += QStringList(row.begin(), row.end()).join(u'\t') + u'\n';
    return text;
}

TEST_F(Display, TheGridsMenuOffersItsEntriesOnlyWhileAListIsOnView) {
    EXPECT_EQ(form->DBGrid1->PopupMenu(), form->PopupMenu1);
    ASSERT_EQ(form->PopupMenu1->Count(), 2);
    EXPECT_EQ(form->PopupMenu1->Items(0)->Caption(), u"すべての行をコピー");
    EXPECT_EQ(form->PopupMenu1->Items(1)->Caption(), u"名前を付けて保存…");
    int dialogs = 0;
    // Counts the call and answers as if the user had cancelled, so no real dialog opens and
    // nothing is written.
    testkit::Hook dialog(vcl::SetSaveDialogHookForTesting, [&](TSaveDialog&) { return ++dialogs, false; });
    // What the menu offers when it pops up after each step.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool offered;
    } steps[] = {
        {.name = "at the start", .act = [] {}, .offered = false},
        {.name = "the abolished list shown", .act = [&] { form->Button2->Click(); }, .offered = true},
        {.name = "the added list failed to show",
         .act = [&] { fs::remove(add), form->Button3->Click(); },
         .offered = false},
        {.name = "the abolished list again", .act = [&] { form->Button2->Click(); }, .offered = true},
    };
    for (const Step& step : steps) {
        step.act();
        // The entries are enabled or disabled as the menu opens, so it has to be popped up before
        // their state is read.
        form->PopupMenu1->Popup(0, 0);
        form->PopupMenu1->Menu()->hide();
        EXPECT_EQ(form->mnuCopyAllRows->Enabled(), step.offered) << step.name;
        EXPECT_EQ(form->mnuSaveAs->Enabled(), step.offered) << step.name;
        if (step.offered) continue;
        // Chosen all the same (the menu was open before), neither entry does anything.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        form->mnuCopyAllRows->Click();
        form->mnuSaveAs->Click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << step.name;
        EXPECT_EQ(dialogs, 0) << step.name;
    }
    EXPECT_EQ(boxes.shown.size(), 1u);  // the added list's
}

TEST_F(Display, CopyingEveryRowPutsTheWholeListOnTheClipboard) {
    form->Button3->Click();
    // Copying must not start at the current row or stop there.
    form->ADOQuery1->Next();  // the current row is not the first
    form->mnuCopyAllRows->Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ShownLines(add));
    // A second copy from the other list shows that the text is built from what is on view now.
    form->Button2->Click();
    form->mnuCopyAllRows->Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ShownLines(del));
    EXPECT_TRUE(boxes.shown.empty());
}

// Saving the abolished list under the name the dialog answers.
struct SaveCase {
    const char* name;
    // Makes what is in the target's folder before and gives the name chosen there.
    std::function<fs::path(const fs::path& dir)> arrange;
    bool chosen;  // the dialog's answer
    // What must be at the checked path afterwards: the list's bytes, the text that Earlier wrote,
    // nothing at all, or a folder.
    enum { TheList, TheEarlierFile, Nothing, AFolder } target_after;
    const char* error_names;               // "target", "list" or nullptr for no error box
    std::vector<std::string> names_after;  // in the folder
    // The path checked afterwards, where it is not the name chosen (a link's file).
    const char* checked = nullptr;
    bool list_removed = false;  // the list's file goes after the display, before the saving
};

// GoogleTest finds this function by the type of its argument, so it stands in the same namespace
// as SaveCase. Without it, a failure would print the case as raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the Display fixture, so each case starts with the same folder, window and
// change files as the tests above.
class SavingTheList : public Display, public testing::WithParamInterface<SaveCase> {};

TEST_P(SavingTheList, WritesTheListsFileUnchangedOrLeavesTheTargetAsItWas) {
    const SaveCase& c = GetParam();
    // Separate from the program folder, so that the listing at the end holds only what the case
    // and the saving put there.
    testkit::TempDir dir("postdelta_save");
    const fs::path target = c.arrange(dir.path);
    std::vector<String> offered;
    bool asks_before_replacing = false;
    testkit::Hook dialog(vcl::SetSaveDialogHookForTesting, [&](TSaveDialog& d) {
        offered.push_back(d.FileName());
        asks_before_replacing = d.Options().Contains(TOpenOption::ofOverwritePrompt);
        // On a cancel the name is left as offered, so the saving can learn of it only through the
        // returned answer.
        if (c.chosen) d.SetFileName(rtl::FromUtf8(target.string()));
        return c.chosen;
    });
    form->Button2->Click();
    // Read before the list may be deleted below, since it is what the saved file is compared with.
    const std::string list = ReadFile(del);
    const int rows = GridRows();
    if (c.list_removed) fs::remove(del);
    form->mnuSaveAs->Click();

    // One entry means the dialog was opened once, and it offered the list's own file name.
    EXPECT_EQ(offered, std::vector<String>{form->DelCSVFileName});
    EXPECT_TRUE(asks_before_replacing);
    const fs::path checked = c.checked ? dir.path / c.checked : target;
    switch (c.target_after) {
        case SaveCase::TheList: EXPECT_EQ(ReadFile(checked), list); break;
        case SaveCase::TheEarlierFile: EXPECT_EQ(ReadFile(checked), "earlier\n"); break;
        case SaveCase::Nothing: EXPECT_FALSE(fs::exists(checked)); break;
        case SaveCase::AFolder: EXPECT_TRUE(fs::is_directory(checked)); break;
    }
    EXPECT_EQ(testkit::NamesIn(dir.path), c.names_after);  // no temporary file left
    if (!c.error_names) {
        EXPECT_TRUE(boxes.shown.empty());
    } else {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
        const fs::path named = std::string(c.error_names) == "target" ? target : del;
        // Only the path is looked for in the message, since the rest of the text differs with the
        // cause.
        EXPECT_NE(boxes.shown[0].text.find(rtl::FromUtf8(named.string())), String::npos)
            << rtl::ToUtf8(boxes.shown[0].text);
    }
    EXPECT_EQ(GridRows(), rows);  // the grid as it was
    EXPECT_EQ(form->DBGrid1->View()->selectionModel()->selectedRows().size(), 1);
}

// Gives the path back so that a case can write the file and name it as the target in one
// expression.
fs::path Earlier(const fs::path& p) {
    WriteFile(p, "earlier\n");
    return p;
}

// The names become parts of test names, so they have to be unique and hold only letters, digits
// and underscores. A case without names_after expects an empty folder.
const SaveCase kSaveCases[] = {
    {.name = "ANewFile",
     .arrange = [](const fs::path& d) { return d / "list.csv"; },
     .chosen = true,
     .target_after = SaveCase::TheList,
     .error_names = nullptr,
     .names_after = {"list.csv"}},
    {.name = "ReplacesAFileThere",
     .arrange = [](const fs::path& d) { return Earlier(d / "list.csv"); },
     .chosen = true,
     .target_after = SaveCase::TheList,
     .error_names = nullptr,
     .names_after = {"list.csv"}},
    {.name = "ThroughALinkTheFileItNames",
     .arrange =
         [](const fs::path& d) {
             Earlier(d / "real.csv");
             // The link's target is relative and is resolved beside the link. The check reads
             // real.csv: had the link itself been replaced by a new file, real.csv would still
             // hold "earlier\n".
             fs::create_symlink("real.csv", d / "link.csv");
             return d / "link.csv";
         },
     .chosen = true,
     .target_after = SaveCase::TheList,
     .error_names = nullptr,
     .names_after = {"link.csv", "real.csv"},
     .checked = "real.csv"},
    {.name = "CancelledLeavesTheFileThere",
     .arrange = [](const fs::path& d) { return Earlier(d / "list.csv"); },
     .chosen = false,
     .target_after = SaveCase::TheEarlierFile,
     .error_names = nullptr,
     .names_after = {"list.csv"}},
    {.name = "AFolderThatIsNotThere",
     .arrange = [](const fs::path& d) { return d / "missing" / "list.csv"; },
     .chosen = true,
     .target_after = SaveCase::Nothing,
     .error_names = "target"},
    {.name = "AFolderOfTheName",
     .arrange =
         [](const fs::path& d) {
             // A folder already has the chosen name, so the saving has to fail and leave it a
             // folder.
             fs::create_directory(d / "list.csv");
             return d / "list.csv";
         },
     .chosen = true,
     .target_after = SaveCase::AFolder,
     .error_names = "target",
     .names_after = {"list.csv"}},
    {.name = "TheListGoneMeanwhile",
     .arrange = [](const fs::path& d) { return Earlier(d / "list.csv"); },
     .chosen = true,
     .target_after = SaveCase::TheEarlierFile,
     .error_names = "list",
     .names_after = {"list.csv"},
     .list_removed = true},
};

// Uses each case's name in place of a number, so a failing test is listed under a name such as
// ANewFile.
INSTANTIATE_TEST_SUITE_P(Display, SavingTheList, testing::ValuesIn(kSaveCases),
                         [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

}  // namespace
