/*
 * Drives the main window from its construction to its closing, in a program folder made for each
 * test, and compares the form's own properties, the Qt widgets behind them and the files on disk.
 * The hooks for clock, code page and error boxes go in before the window is made, because creation
 * already writes the schema file and fixes the monthly file names. The layout tests read
 * properties and rendered widgets, the creation and schema tests look at what the creation handler
 * adds, and the closing tests record deletions through inotify to check their order. Tables of
 * cases build a new folder and window for each row where creation or closing is under test, so no
 * state passes from one row to the next.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <typeinfo>

#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>

#include "postdelta_test_util.h"
#include "test_hooks.h"

using namespace postdelta_test;
using PostDeltaUnit::TForm1;

namespace {

// A TDateTime counts days with the time of day as a fraction, so date and time simply add up: noon
// is the day number plus 0.5. Noon is the default so that a case which cares only for the day
// stays well clear of midnight.
TDateTime At(int y, int m, int d, int hh = 12, int mm = 0) { return EncodeDate(y, m, d) + EncodeTime(hh, mm, 0, 0); }

// Brings Qt's text to the UTF-16 string type that the form's properties and the u"" literals use,
// so the two can be compared directly.
String Utf16(const QString& s) { return s.toStdU16String(); }

}  // namespace

// ---- The window and its controls ----

TEST(Layout, WindowAsTheLayoutGivesIt) {
    // The folder has to exist before the window, since creating the window writes schema.ini
    // beside the program file. Being declared first, it is also destroyed after the window.
    ProgramFolder folder;
    auto form = NewMainWindow();
    EXPECT_EQ(form->Caption(), u"Form1");
    EXPECT_EQ(form->ClientWidth(), 696);
    EXPECT_EQ(form->ClientHeight(), 532);
    EXPECT_EQ(form->BorderStyle(), TFormBorderStyle::bsSingle);
    // The comparison is on the whole set, so an additional border icon fails it just as a missing
    // system menu does.
    EXPECT_EQ(form->BorderIcons(), TBorderIcons{TBorderIcon::biSystemMenu});
    EXPECT_EQ(form->Position(), TPosition::poMainFormCenter);
    EXPECT_FALSE(form->Scaled());
    EXPECT_EQ(form->Color(), clBtnFace);
    EXPECT_EQ(form->Font()->Name(), u"ＭＳ Ｐゴシック");
    EXPECT_EQ(form->Font()->Charset(), SHIFTJIS_CHARSET);
    EXPECT_EQ(form->Font()->Color(), clWindowText);
    EXPECT_EQ(form->Font()->Height(), -12);
    EXPECT_TRUE(form->Font()->Style().Empty());

    // What Qt was told: a fixed client area of 696 x 532, a title with the close box only.
    QWidget* w = form->Widget();
    EXPECT_EQ(Utf16(w->windowTitle()), u"Form1");
    EXPECT_EQ(w->size(), QSize(696, 532));
    // Minimum and maximum both equal to the size are what keep the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), QSize(696, 532));
    EXPECT_EQ(w->maximumSize(), QSize(696, 532));
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w->windowIcon().isNull());

    // Every control the window holds is one of the layout's and is owned by the window, and so
    // are the grid's menu, its entries and the save dialog.
    // clang-format off
    const std::vector<TComponent*> owned = {form->Button1,   form->Button2,    form->Button3,   form->Button999,
                                            form->pnlCaption, form->StatusBar1, form->DBGrid1,   form->ADOQuery1,
                                            form->DataSource1, form->ADOConnection1, form->PopupMenu1,
                                            form->mnuCopyAllRows, form->mnuSaveAs, form->SaveDialog1};
    // clang-format on
    ASSERT_EQ(form->ComponentCount(), static_cast<int>(owned.size()));
    // Compared by pointer and position, so the order of ownership counts as well as the
    // membership. The count asserted just before keeps i inside `owned`.
    for (int i = 0; i < form->ComponentCount(); ++i) EXPECT_EQ(form->Components(i), owned[static_cast<std::size_t>(i)]);
    // Of the fourteen owned components seven are controls: four buttons, the heading panel, the
    // status bar and the grid. The query, data source, connection, menu, its two entries and the
    // dialog have no place on the window and are not counted.
    EXPECT_EQ(form->ControlCount(), 7);
}

// One row per control, checked twice over: first what the form object reports, then what its Qt
// widget really has. A property that is stored but never passed on to the widget fails here.
TEST(Layout, EveryControlAsTheLayoutGivesIt) {
    ProgramFolder folder;
    auto form = NewMainWindow();
    struct Case {
        const char* name;
        TControl* control;
        // A reference because type_info cannot be copied; the object that typeid yields lives
        // until the program ends.
        const std::type_info& type;
        QRect bounds;
        String caption;
        String font;
        // Negative in the toolkit's way: the size of the characters themselves in pixels. -17 must
        // therefore arrive in Qt as a pixel size of 17.
        int font_height;
        TColor font_color;
        bool takes_focus;
    };
    const String pgothic = u"ＭＳ Ｐゴシック";
    const std::vector<Case> cases = {
        {.name = "Button1",
         .control = form->Button1,
         .type = typeid(TSpeedButton),
         .bounds = {8, 55, 130, 24},
         .caption = u"更新データ取得",
         .font = pgothic,
         .font_height = -12,
         .font_color = clWindowText,
         .takes_focus = false},
        {.name = "Button2",
         .control = form->Button2,
         .type = typeid(TSpeedButton),
         .bounds = {144, 55, 130, 24},
         .caption = u"廃止データ表示",
         .font = pgothic,
         .font_height = -12,
         .font_color = clWindowText,
         .takes_focus = false},
        {.name = "Button3",
         .control = form->Button3,
         .type = typeid(TSpeedButton),
         .bounds = {280, 55, 130, 24},
         .caption = u"追加データ表示",
         .font = pgothic,
         .font_height = -12,
         .font_color = clWindowText,
         .takes_focus = false},
        {.name = "Button999",
         .control = form->Button999,
         .type = typeid(TSpeedButton),
         .bounds = {601, 55, 75, 24},
         .caption = u"閉じる",
         .font = pgothic,
         .font_height = -12,
         .font_color = clWindowText,
         .takes_focus = false},
        {.name = "pnlCaption",
         .control = form->pnlCaption,
         .type = typeid(TPanel),
         .bounds = {0, 0, 696, 41},
         .caption = u"郵便番号簿\u3000\u3000更新データ取得",
         .font = u"ＭＳ ゴシック",
         .font_height = -17,
         .font_color = clWhite,
         .takes_focus = false},
        {.name = "StatusBar1",
         .control = form->StatusBar1,
         .type = typeid(TStatusBar),
         .bounds = {0, 510, 696, 22},
         .caption = u"",
         .font = pgothic,
         .font_height = -12,
         .font_color = clWindowText,
         .takes_focus = false},
        {.name = "DBGrid1",
         .control = form->DBGrid1,
         .type = typeid(TDBGrid),
         .bounds = {1, 93, 690, 413},
         .caption = u"",
         .font = pgothic,
         .font_height = -12,
         .font_color = clWindowText,
         .takes_focus = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the test on a null control, since the lines below dereference it.
        ASSERT_NE(c.control, nullptr);
        // Applied to the object rather than the pointer, typeid gives the run-time class, so a
        // class derived from the expected one does not pass.
        EXPECT_EQ(typeid(*c.control), c.type);
        EXPECT_EQ(c.control->Name(), rtl::FromUtf8(c.name));
        EXPECT_EQ(c.control->Parent(), form.get());
        // Left, top, width and height in the window's client area, compared once as properties and
        // once, on the next line, as the geometry of the widget.
        EXPECT_EQ(QRect(c.control->Left(), c.control->Top(), c.control->Width(), c.control->Height()), c.bounds);
        EXPECT_EQ(c.control->Widget()->geometry(), c.bounds);
        EXPECT_EQ(c.control->Caption(), c.caption);
        EXPECT_EQ(c.control->Font()->Name(), c.font);
        EXPECT_EQ(c.control->Font()->Height(), c.font_height);
        EXPECT_EQ(c.control->Font()->Color(), c.font_color);
        EXPECT_EQ(c.control->Font()->Charset(), SHIFTJIS_CHARSET);
        EXPECT_TRUE(c.control->Font()->Style().Empty());
        EXPECT_EQ(c.control->Widget()->font().pixelSize(), -c.font_height);
        // The Japanese names resolve to Japanese fonts that are installed.
        const QString family = QFontInfo(c.control->Widget()->font()).family();
        // QFontInfo reports the font that Qt matched, where the widget's font() gives back only
        // the name that was asked for. A machine without Japanese fonts fails here instead of
        // passing with a substitute.
        EXPECT_TRUE(family.startsWith(QStringLiteral("IPA")) || family.contains(QStringLiteral("CJK")))
            << family.toStdString();
        // The loop below goes by UTF-16 unit, which is enough while the captions hold no surrogate
        // pairs. An empty caption, as the status bar and grid have, checks nothing.
        const QFontMetrics metrics(c.control->Widget()->font());
        for (char16_t ch : c.caption)
            EXPECT_TRUE(metrics.inFont(QChar(ch))) << "no glyph for U+" << std::hex << int(ch);
        // Speed buttons leave the focus where it is; of the seven controls the grid alone accepts
        // it.
        EXPECT_EQ(c.control->Widget()->focusPolicy() != Qt::NoFocus, c.takes_focus);
        EXPECT_TRUE(c.control->Visible());
    }

    // Compares each pair once: seven controls make 21 pairs. Rectangles that merely touch do not
    // intersect. Button1, for instance, covers x 8 to 137 and Button2 begins at 144.
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t j = i + 1; j < cases.size(); ++j)
            EXPECT_FALSE(cases[i].bounds.intersects(cases[j].bounds)) << cases[i].name << " overlaps " << cases[j].name;

    // Speed buttons: the caption as it stands, no access key.
    for (TSpeedButton* b : {form->Button1, form->Button2, form->Button3, form->Button999})
        EXPECT_EQ(Utf16(b->Button()->text()), b->Caption());

    // From here on come properties that only some of the controls have, so they stand outside the
    // table.
    TPanel* p = form->pnlCaption;
    EXPECT_EQ(p->Align(), TAlign::alTop);
    EXPECT_EQ(p->BevelOuter(), TBevelCut::bvNone);
    EXPECT_EQ(p->Alignment(), TAlignment::taCenter);
    // Red is in the lowest byte of a colour number: 8421440 is hexadecimal 808040, which gives
    // blue 80, green 80 and red 40, or 128, 128 and 64 in decimal.
    EXPECT_EQ(p->Color(), 8421440);
    EXPECT_FALSE(p->ParentBackground());
    EXPECT_FALSE(p->ParentFont());
    EXPECT_EQ(p->TabOrder(), 0);
    EXPECT_EQ(form->DBGrid1->TabOrder(), 2);
    EXPECT_EQ(form->StatusBar1->Align(), TAlign::alBottom);
    // The heading band is painted in its own colour: red 64, green 128, blue 128.
    const QImage band = p->Widget()->grab().toImage();
    // A point near the corner, far from the centred caption, so that no stroke of the text can be
    // hit.
    EXPECT_EQ(band.pixelColor(3, 3), QColor(64, 128, 128));
}

TEST(Layout, StatusPanels) {
    ProgramFolder folder;
    auto form = NewMainWindow();
    TStatusPanels* panels = form->StatusBar1->Panels();
    // Asserted rather than expected, because the loop below indexes panels 0 and 1.
    ASSERT_EQ(panels->Count(), 2);
    struct Case {
        int index;
        int width;
        TAlignment alignment;
    };
    for (const Case& c : {Case{.index = 0, .width = 120, .alignment = TAlignment::taCenter},
                          Case{.index = 1, .width = 50, .alignment = TAlignment::taLeftJustify}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(panels->Items(c.index)->Width(), c.width);
        EXPECT_EQ(panels->Items(c.index)->Alignment(), c.alignment);
        EXPECT_EQ(panels->Items(c.index)->Text(), u"");  // empty right after start
    }
    // A Qt label's alignment also carries a vertical part; the mask leaves the horizontal one for
    // the comparison.
    EXPECT_EQ(panels->Items(0)->Label()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The last panel reaches to the right end of the bar.
    form->Show();
    // Widths are settled only once the window is shown and its pending layout events have run, so
    // the measurements have to follow this.
    QCoreApplication::processEvents();
    EXPECT_EQ(panels->Items(0)->Label()->width(), 120);
    // The second panel keeps its nominal width of 50 as a property while its label is stretched.
    // On a bar 696 wide its last pixel column must be 692 or further right, which leaves a little
    // room for a border.
    EXPECT_GE(panels->Items(1)->Label()->geometry().right(), form->StatusBar1->Width() - 4);
}

TEST(Layout, GridColumnsAndOptions) {
    ProgramFolder folder;
    auto form = NewMainWindow();
    TDBGrid* g = form->DBGrid1;
    EXPECT_EQ(g->DataSource(), form->DataSource1);
    // Set equality again: an option beyond these nine, such as one that permits editing, would
    // fail too.
    EXPECT_EQ(
        g->Options(),
        (TDBGridOptions{TDBGridOption::dgTitles, TDBGridOption::dgIndicator, TDBGridOption::dgColumnResize,
                        TDBGridOption::dgColLines, TDBGridOption::dgRowLines, TDBGridOption::dgTabs,
                        TDBGridOption::dgRowSelect, TDBGridOption::dgConfirmDelete, TDBGridOption::dgCancelOnExit}));
    EXPECT_EQ(g->TitleFont()->Name(), u"ＭＳ Ｐゴシック");
    EXPECT_EQ(g->TitleFont()->Charset(), SHIFTJIS_CHARSET);
    EXPECT_EQ(g->TitleFont()->Color(), clWindowText);
    EXPECT_EQ(g->TitleFont()->Height(), -12);
    EXPECT_TRUE(g->TitleFont()->Style().Empty());
    // The view itself must refuse to edit and must select whole rows, apart from what the option
    // set says.
    EXPECT_EQ(g->View()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(g->View()->selectionBehavior(), QAbstractItemView::SelectRows);

    struct Case {
        String title;
        int width;
        String field;
    };
    // The four names recur in schema.ini as Col3, Col7, Col8 and Col9, so a change to one has to
    // be made in both. The widths add up to 650 of the grid's 690 pixels.
    const std::vector<Case> cases = {
        {.title = u"郵便番号", .width = 100, .field = u"郵便番号"},
        {.title = u"都道府県名", .width = 100, .field = u"都道府県名"},
        {.title = u"市区町村名", .width = 190, .field = u"市区町村名"},
        {.title = u"町域名", .width = 260, .field = u"町域名"},
    };
    // The fixed bound of the loop and the index into `cases` both rest on this count.
    ASSERT_EQ(g->Columns()->Count(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TColumn* col = g->Columns()->Items(i);
        const Case& c = cases[static_cast<std::size_t>(i)];
        EXPECT_EQ(col->Title()->Caption(), c.title);
        EXPECT_EQ(col->Title()->Alignment(), TAlignment::taCenter);
        EXPECT_EQ(col->Width(), c.width);
        EXPECT_TRUE(col->Visible());
        EXPECT_FALSE(col->Expanded());
        // Empty in the bare layout and filled in by the creation handler; the Create tests show
        // the state before it.
        EXPECT_EQ(col->FieldName(), c.field);
    }
    // The grid is empty right after start.
    EXPECT_FALSE(form->ADOQuery1->Active());
}

// ---- Creation ----

TEST(Create, DatabaseObjectsButtonsAndFolder) {
    ProgramFolder folder;
    auto form = NewMainWindow();
    EXPECT_EQ(form->ADOConnection1->Mode(), TConnectMode::cmRead);
    // The layout leaves this true and creation turns it off, as it does with LoginPrompt and with
    // the enabled state of Button2 and Button3.
    EXPECT_FALSE(form->ADOConnection1->KeepConnection());
    EXPECT_FALSE(form->ADOConnection1->Connected());
    EXPECT_FALSE(form->ADOConnection1->LoginPrompt());
    EXPECT_EQ(form->ADOQuery1->Connection(), form->ADOConnection1);
    EXPECT_EQ(form->ADOQuery1->SQL()->Count(), 0);
    EXPECT_EQ(form->DataSource1->DataSet(), form->ADOQuery1);
    // AppDir carries no trailing separator: Dir() is the bare path of the folder.
    EXPECT_EQ(form->AppDir, folder.Dir());
    EXPECT_TRUE(form->Button1->Enabled());
    EXPECT_FALSE(form->Button2->Enabled());
    EXPECT_FALSE(form->Button3->Enabled());
    EXPECT_TRUE(form->Button999->Enabled());
    // The disabled state must have reached the Qt button, or it would still accept clicks.
    EXPECT_FALSE(form->Button2->Button()->isEnabled());
    EXPECT_EQ(form->CSVFileDate, 0.0);
}

// The layout alone binds no connection, names no fields and writes nothing: those are the
// creation handler's steps.
TEST(Create, TheLayoutLeavesTheCreationStepsToFormCreate) {
    ProgramFolder folder;
    // Constructed directly instead of through NewMainWindow, so the layout is loaded but the
    // creation handler has not run yet.
    std::unique_ptr<TForm1> form(new TForm1(nullptr));
    EXPECT_EQ(form->ADOConnection1->Mode(), TConnectMode::cmRead);
    EXPECT_TRUE(form->ADOConnection1->KeepConnection());
    EXPECT_TRUE(form->ADOConnection1->LoginPrompt());
    EXPECT_EQ(form->ADOQuery1->Connection(), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(form->DBGrid1->Columns()->Items(i)->FieldName(), u"") << i;
    EXPECT_EQ(form->AppDir, u"");
    EXPECT_EQ(form->SL, nullptr);
    EXPECT_FALSE(fs::exists(folder / "schema.ini"));
    EXPECT_TRUE(form->Button2->Enabled());
    EXPECT_TRUE(form->Button3->Enabled());

    // Runs the creation handler by hand. The same properties checked above now hold their final
    // values and schema.ini appears.
    form->AfterConstruction();
    EXPECT_EQ(form->ADOQuery1->Connection(), form->ADOConnection1);
    EXPECT_FALSE(form->ADOConnection1->KeepConnection());
    EXPECT_TRUE(fs::exists(folder / "schema.ini"));
}

// The names carry two digits of the year and two of the month before the current one. A day that
// the earlier month lacks is clamped to its last: 31 March 2011 gives 28 February 2011 and so
// 1102, where subtracting 31 days would give the same month but subtracting 30 would land on 1
// March.
TEST(Create, MonthlyNamesFromLastMonth) {
    struct Case {
        const char* what;
        TDateTime now;
        const char16_t* yymm;
    };
    const std::vector<Case> cases = {
        {.what = "first moment of January 2011", .now = At(2011, 1, 1, 0, 0), .yymm = u"1012"},
        {.what = "last day of January 2011", .now = At(2011, 1, 31, 23, 59), .yymm = u"1012"},
        {.what = "31 March 2011: the day clamps to February", .now = At(2011, 3, 31), .yymm = u"1102"},
        {.what = "any day of March 2013", .now = At(2013, 3, 18), .yymm = u"1302"},
        {.what = "31 October: clamps to 30 September", .now = At(2014, 10, 31), .yymm = u"1409"},
        {.what = "January 2000: the century turns back", .now = At(2000, 1, 10), .yymm = u"9912"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        // Set before the window, which works out its names once, during creation.
        ClockAt clock(c.now);
        auto form = NewMainWindow();
        const String yymm = c.yymm;
        // Letter case is part of the expectation: archives are in lower case, the lists inside
        // them in upper case, and the two differ on a case-sensitive file system.
        EXPECT_EQ(form->AddLZHfileName, u"add_" + yymm + u".lzh");
        EXPECT_EQ(form->DelLZHFileName, u"del_" + yymm + u".lzh");
        EXPECT_EQ(form->AddCSVFileName, u"ADD_" + yymm + u".CSV");
        EXPECT_EQ(form->DelCSVFileName, u"DEL_" + yymm + u".CSV");
        EXPECT_EQ(form->AddZIPFileName, u"add_" + yymm + u".zip");
        EXPECT_EQ(form->DelZIPFileName, u"del_" + yymm + u".zip");
    }
}

// An empty setting counts as no setting. A filled one replaces the host alone, port included, and
// leaves the path as it was.
TEST(Create, DownloadAddressFromTheHostSetting) {
    struct Case {
        const char* what;
        const char* setting;  // nullptr: not set
        String url;
    };
    const std::vector<Case> cases = {
        {.what = "not set", .setting = nullptr, .url = u"http://www.post.japanpost.jp/zipcode/dl/kogaki/lzh/"},
        {.what = "empty", .setting = "", .url = u"http://www.post.japanpost.jp/zipcode/dl/kogaki/lzh/"},
        {.what = "host and port", .setting = "127.0.0.1:8080", .url = u"http://127.0.0.1:8080/zipcode/dl/kogaki/lzh/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The window reads the variable while it is being made, so it must be set or removed
        // before that. The last argument overwrites the value left by the row before.
        if (c.setting) setenv("POSTDELTA_DOWNLOAD_HOST", c.setting, 1);
        else unsetenv("POSTDELTA_DOWNLOAD_HOST");
        ProgramFolder folder;
        auto form = NewMainWindow();
        EXPECT_EQ(form->DLSiteURL, c.url);
        // The ZIP address differs from the LZH one in a single path segment and so follows the
        // host setting with it.
        EXPECT_EQ(form->DLZipSiteURL, ReplaceAll(c.url, u"/lzh/", u"/zip/"));
    }
    // The last row leaves the variable set; removing it gives later tests in this process the
    // default address again.
    unsetenv("POSTDELTA_DOWNLOAD_HOST");
}

// ---- The schema file ----

TEST(Schema, TemplateWrittenByteForByte) {
    // Lines end in CR LF and the last one has its line end too; the comparison covers those bytes
    // as well as the text.
    const std::string utf8 =
        "[]\r\nColNameHeader=False\r\nMaxScanRows=0\r\nFormat=CsvDelimited\r\n"
        "Col1=AAA Char Width 5\r\nCol2=BBB Char Width 5\r\n"
        "Col3=郵便番号 Char Width 7\r\n"
        "Col4=CCC Char Width 5\r\nCol5=DDD Char Width 5\r\nCol6=EEE Char Width 5\r\n"
        "Col7=都道府県名 Char Width 20\r\n"
        "Col8=市区町村名 Char Width 50\r\n"
        "Col9=町域名 Char Width 100\r\n";
    // The same text with the Japanese names given as code page 932 bytes, because the literals of
    // this source are UTF-8. The first piece is made a std::string so that the + signs join
    // strings, not pointers.
    const std::string cp932 = std::string(
                                  "[]\r\nColNameHeader=False\r\nMaxScanRows=0\r\nFormat=CsvDelimited\r\n"
                                  "Col1=AAA Char Width 5\r\nCol2=BBB Char Width 5\r\n"
                                  "Col3=") +
                              "\x97\x58\x95\xD6\x94\xD4\x8D\x86" +
                              " Char Width 7\r\n"
                              "Col4=CCC Char Width 5\r\nCol5=DDD Char Width 5\r\nCol6=EEE Char Width 5\r\n"
                              "Col7=" +
                              "\x93\x73\x93\xB9\x95\x7B\x8C\xA7\x96\xBC" +
                              " Char Width 20\r\n"
                              "Col8=" +
                              "\x8E\x73\x8B\xE6\x92\xAC\x91\xBA\x96\xBC" +
                              " Char Width 50\r\n"
                              "Col9=" +
                              "\x92\xAC\x88\xE6\x96\xBC" + " Char Width 100\r\n";
    // A Western code page holds none of the Japanese column names: one default character each.
    const std::string cp1252 =
        "[]\r\nColNameHeader=False\r\nMaxScanRows=0\r\nFormat=CsvDelimited\r\n"
        "Col1=AAA Char Width 5\r\nCol2=BBB Char Width 5\r\n"
        "Col3=???? Char Width 7\r\n"
        "Col4=CCC Char Width 5\r\nCol5=DDD Char Width 5\r\nCol6=EEE Char Width 5\r\n"
        "Col7=????? Char Width 20\r\n"
        "Col8=????? Char Width 50\r\n"
        "Col9=??? Char Width 100\r\n";
    struct Case {
        const char* what;
        int code_page;       // 0: the locale's (UTF-8 in the test environment)
        const char* before;  // what lay there before the start; nullptr: nothing
        // Refers to one of the named strings above. The rows are copied into the vector, so a
        // reference bound to a temporary would dangle.
        const std::string& expected;
    };
    const std::vector<Case> cases = {
        {.what = "locale's code page", .code_page = 0, .before = nullptr, .expected = utf8},
        {.what = "code page 932", .code_page = 932, .before = nullptr, .expected = cp932},
        {.what = "code page 1252", .code_page = 1252, .before = nullptr, .expected = cp1252},
        {.what = "a hand-edited file is replaced",
         .code_page = 932,
         .before = "[ADD_1012.CSV]\r\nColNameHeader=True\r\n"
                   "Col99=x\r\n\r\n\r\n",
         .expected = cp932},
        {.what = "a file with a UTF-8 mark becomes ANSI without a mark",
         .code_page = 932,
         .before = "\xEF\xBB\xBF[DEL_1012.CSV]\r\n",
         .expected = cp932},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be in force before the window is created, as the schema file is encoded during
        // creation.
        CodePageAt cp(c.code_page);
        // A precondition of the first row: in a locale that is not UTF-8 its expected bytes would
        // be the wrong ones.
        if (c.code_page == 0) ASSERT_EQ(rtl::AnsiCodePage(), rtl::CP_UTF8);
        ProgramFolder folder;
        // Placed before the window exists, so that creation meets the old content. The whole file
        // has to be replaced: appended or leftover text would show up in the comparison below.
        if (c.before) WriteFile(folder / "schema.ini", c.before);
        auto form = NewMainWindow();
        const std::string written = ReadFile(folder / "schema.ini");
        EXPECT_EQ(written, c.expected);
        // The window keeps the same 13 lines.
        ASSERT_NE(form->SL, nullptr);
        // Four general lines and nine column lines. The assertion also guards the Get(i) calls
        // below.
        ASSERT_EQ(form->SL->Count(), 13);
        // These stay the same in every row, since the lines in memory are Unicode. Under code page
        // 1252 the file gets question marks while SL still holds the Japanese names: the loss
        // happens in writing.
        const char16_t* const lines[13] = {u"[]",
                                           u"ColNameHeader=False",
                                           u"MaxScanRows=0",
                                           u"Format=CsvDelimited",
                                           u"Col1=AAA Char Width 5",
                                           u"Col2=BBB Char Width 5",
                                           u"Col3=郵便番号 Char Width 7",
                                           u"Col4=CCC Char Width 5",
                                           u"Col5=DDD Char Width 5",
                                           u"Col6=EEE Char Width 5",
                                           u"Col7=都道府県名 Char Width 20",
                                           u"Col8=市区町村名 Char Width 50",
                                           u"Col9=町域名 Char Width 100"};
        for (int i = 0; i < 13; ++i) EXPECT_EQ(form->SL->Get(i), lines[i]);
    }
}

// A schema file that cannot be created: the toolkit's file-creation error in the standard box,
// and the window still opens, complete but for the schema file.
TEST(Schema, UncreatableSchemaGivesTheErrorBoxAndTheWindowOpens) {
    ProgramFolder folder;
    ClockAt clock(At(2011, 1, 20));
    fs::create_directory(folder / "schema.ini");  // root writes anywhere, but not over a folder
    // Installed before the window because the box comes up during its creation; the hook records
    // it instead of putting it on the screen.
    ErrorBoxes boxes;
    auto form = NewMainWindow();
    // Exactly one box, asserted so that shown[0] exists.
    ASSERT_EQ(boxes.shown.size(), 1u);
    const String path = folder.Dir() + u"/schema.ini";
    // The message is put together from the Japanese text with the full path and the system's
    // wording for EISDIR, the error that opening a folder for writing gives.
    EXPECT_EQ(boxes.shown[0].text, u"ファイル \"" + path + u"\" を作成できません。" + rtl::SysErrorMessage(EISDIR));
    EXPECT_EQ(boxes.shown[0].caption, Application->Title());
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(fs::is_directory(folder / "schema.ini"));

    form->Show();
    EXPECT_TRUE(form->Widget()->isVisible());
    // File names, address and disabled buttons show that creation carried on with its other steps
    // after the failed write.
    EXPECT_EQ(form->AddLZHfileName, u"add_1012.lzh");
    EXPECT_EQ(form->DLSiteURL.substr(0, 7), u"http://");
    EXPECT_FALSE(form->Button2->Enabled());
    EXPECT_FALSE(form->Button3->Enabled());
    form->Close();  // and it closes as always, the folder left alone
    EXPECT_FALSE(form->Widget()->isVisible());
    EXPECT_TRUE(fs::is_directory(folder / "schema.ini"));
    // Still the one box from creation: closing after the failure reports nothing more.
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// ---- Closing ----

namespace {

// The names deleted in the folder, in the order the deletions happened.
struct DeletionWatch {
    // Opened by the constructor and closed by the destructor, which also ends the watch.
    int fd;
    explicit DeletionWatch(const fs::path& dir) {
        // Non-blocking, so that Deleted() stops when the queue is empty instead of waiting for
        // another deletion.
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Reports entries removed from this folder itself. Creating or writing files raises no
        // event, and neither does anything inside a subfolder.
        inotify_add_watch(fd, dir.c_str(), IN_DELETE);
    }
    ~DeletionWatch() { close(fd); }
    // Empties the kernel's queue, which holds the events in the order they happened. A second call
    // would return only what was deleted since the first.
    std::vector<std::string> Deleted() {
        std::vector<std::string> names;
        // The bytes are read in place as inotify_event records, so the buffer needs that type's
        // alignment.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            // An empty queue makes read fail on a non-blocking descriptor, and that is the normal
            // way out of the loop.
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // len is zero for an event without a name. Otherwise the name is padded with null
                // bytes, and building the string from a char pointer stops at the first of them.
                if (e->len) names.emplace_back(e->name);
                // Records vary in length: a fixed header, then len bytes of name with its padding.
                // With a 16-byte header and a name padded to 16 bytes the next record starts 32
                // bytes on.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }
};

}  // namespace

TEST(Closing, DeletesTheWorkingFilesInOrderAndKeepsTheSchema) {
    using Request = std::function<void(TForm1&)>;
    // Four ways of asking the window to close, which must all end in the same deletions.
    const Request close_call = [](TForm1& f) { f.Close(); };
    const Request close_button = [](TForm1& f) { f.Button999->Click(); };
    const Request title_bar = [](TForm1& f) { f.Widget()->close(); };
    // Goes through Application rather than the window it is given, and the answer must be that the
    // session may end.
    const Request session_end = [](TForm1&) { EXPECT_TRUE(Application->QueryEndSession()); };
    struct Case {
        const char* what;
        Request request;
        std::vector<std::string> present;  // working files that lie in the folder; "name/": a folder
        std::vector<std::string> deleted;  // in the order of deletion
    };
    // Created in an order unlike that of deletion, so that a deletion following the order of
    // creation does not pass by chance.
    const std::vector<std::string> all = {"DEL_1012.CSV", "add_1012.lzh", "ADD_1012.CSV", "del_1012.lzh"};
    const std::vector<std::string> in_order = {"add_1012.lzh", "del_1012.lzh", "ADD_1012.CSV", "DEL_1012.CSV"};
    // Rows without `present` and `deleted` expect nothing to be deleted and no complaint about
    // absent files. In the letter-case row the name add_1012.lzh has to find ADD_1012.LZH. In the
    // last row a folder stands in the first archive's place: it cannot be deleted as a file,
    // stays, and the remaining three still go.
    const std::vector<Case> cases = {
        {.what = "Close", .request = close_call, .present = all, .deleted = in_order},
        {.what = "close button", .request = close_button, .present = all, .deleted = in_order},
        {.what = "title bar's close box", .request = title_bar, .present = all, .deleted = in_order},
        {.what = "end of the desktop session", .request = session_end, .present = all, .deleted = in_order},
        {.what = "none of them", .request = close_call},
        {.what = "only the lists",
         .request = close_button,
         .present = {"DEL_1012.CSV", "ADD_1012.CSV"},
         .deleted = {"ADD_1012.CSV", "DEL_1012.CSV"}},
        {.what = "names in another letter case",
         .request = close_call,
         .present = {"ADD_1012.LZH", "add_1012.csv"},
         .deleted = {"ADD_1012.LZH", "add_1012.csv"}},
        {.what = "after a ZIP retrieval: the ZIP archives after the four",
         .request = close_call,
         .present = {"del_1012.zip", "add_1012.zip", "DEL_1012.CSV", "add_1012.lzh", "ADD_1012.CSV", "del_1012.lzh"},
         .deleted = {"add_1012.lzh", "del_1012.lzh", "ADD_1012.CSV", "DEL_1012.CSV", "add_1012.zip", "del_1012.zip"}},
        {.what = "a deletion that fails does not stop the others",
         .request = close_button,
         .present = {"add_1012.lzh/", "del_1012.lzh", "ADD_1012.CSV", "DEL_1012.CSV"},
         .deleted = {"del_1012.lzh", "ADD_1012.CSV", "DEL_1012.CSV"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        // Any day in January 2011 gives the 1012 in the names of the table.
        ClockAt clock(At(2011, 1, 15));
        ErrorBoxes boxes;
        auto form = NewMainWindow(Application);
        form->Show();
        for (const auto& name : c.present) {
            // A trailing slash asks for a folder and is cut off before it is created. The names
            // must not be empty, as back() needs a character.
            if (name.back() == '/') fs::create_directory(folder / name.substr(0, name.size() - 1));
            else WriteFile(folder / name, "x");
        }
        // A file that is not one of the working files; it must survive the closing.
        WriteFile(folder / "KEN_ALL.CSV", "kept");
        // Started when everything is in place, so that only deletions made by the closing are
        // recorded.
        DeletionWatch watch(folder.path);

        // The closing is complete when this returns; the checks follow at once, without running
        // the event loop.
        c.request(*form);

        // Equal vectors mean the same names in the same order, with none missing and none extra.
        EXPECT_EQ(watch.Deleted(), c.deleted);
        EXPECT_TRUE(fs::exists(folder / "schema.ini"));
        EXPECT_TRUE(fs::exists(folder / "KEN_ALL.CSV"));
        EXPECT_EQ(form->SL, nullptr);
        EXPECT_FALSE(form->ADOConnection1->Connected());
        // Holds for the absent files and for the failed deletion too: closing bothers the user
        // with neither.
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// A window left running across the end of a month keeps the names of the month in which it
// started: started at 23:59 on 31 January 2011 it names December's files, and still does, and
// deletes them when it closes, after the clock has passed into February.
TEST(Closing, AcrossTheEndOfAMonthTheNamesOfTheStartStay) {
    ProgramFolder folder;
    TDateTime now = At(2011, 1, 31, 23, 59);
    // Reads `now` by reference at each call, so that assigning to it moves the clock while the
    // window is open; ClockAt would hold a fixed value. `now` is declared first and so outlives
    // the hook.
    testkit::Hook clock(rtl::SetClockForTesting, [&now] { return now; });
    ErrorBoxes boxes;
    auto form = NewMainWindow(Application);
    form->Show();
    QCoreApplication::processEvents();
    now = At(2011, 2, 1, 0, 1);
    // Lets anything pending run under the new time, in case it would change the names.
    QCoreApplication::processEvents();
    // Shows that the hook works: names worked out at this moment would carry 1101, so the 1012
    // below can only come from the start.
    EXPECT_EQ(FormatDateTime(u"yymm", IncMonth(Now(), -1)), u"1101");  // the clock has moved on

    EXPECT_EQ(form->AddLZHfileName, u"add_1012.lzh");
    EXPECT_EQ(form->DelLZHFileName, u"del_1012.lzh");
    EXPECT_EQ(form->AddCSVFileName, u"ADD_1012.CSV");
    EXPECT_EQ(form->DelCSVFileName, u"DEL_1012.CSV");
    // Both months' files are laid out: the four that the window named at its start, and the four
    // it would pick if it worked the names out again on closing.
    for (const char* name : {"add_1012.lzh", "del_1012.lzh", "ADD_1012.CSV", "DEL_1012.CSV", "add_1101.lzh",
                             "del_1101.lzh", "ADD_1101.CSV", "DEL_1101.CSV"})
        WriteFile(folder / name, "x");
    DeletionWatch watch(folder.path);

    form->Button999->Click();

    EXPECT_EQ(watch.Deleted(),
              (std::vector<std::string>{"add_1012.lzh", "del_1012.lzh", "ADD_1012.CSV", "DEL_1012.CSV"}));
    for (const char* name : {"add_1101.lzh", "del_1101.lzh", "ADD_1101.CSV", "DEL_1101.CSV"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(boxes.shown.empty());
}

// Closing takes its steps in order: the schema lines are gone before the connection closes, and
// the connection is closed before the first working file goes.
TEST(Closing, FreesTheSchemaLinesThenDisconnectsThenDeletes) {
    // What the test sees at the moment of disconnection. Looking after the closing would be too
    // late to tell the order of the steps.
    struct AtDisconnect {
        int disconnects = 0;
        bool sl_freed = false;
        bool archive_present = false;
    };
    struct Connection : ado::TDriverConnection {
        std::function<void()> on_close;
        // on_close must be set by then: calling an empty std::function throws, and an exception
        // leaving a destructor ends the program.
        ~Connection() override { on_close(); }
        // No query is run here, so the columns and rows are left as they were.
        void Execute(const String&, std::vector<TFieldDef>&, std::vector<std::vector<String>>&) override {}
    };
    ProgramFolder folder;
    ClockAt clock(At(2011, 1, 15));
    ErrorBoxes boxes;
    auto form = NewMainWindow();
    AtDisconnect seen;
    // The process number makes it unlikely that the name matches a driver already registered.
    const String driver = u"PostDelta closing test " + rtl::FromUtf8(std::to_string(getpid()));
    ado::RegisterDriver(driver, [&](const ado::TConnectionParams&, TConnectMode) {
        auto c = std::make_unique<Connection>();
        // Works on the test's locals by reference, so the connection has to be gone before they
        // are; form->Close() below sees to that.
        c->on_close = [&] {
            ++seen.disconnects;
            seen.sl_freed = form->SL == nullptr;
            // True here and false after the closing, the two together place the deletion after the
            // disconnection.
            seen.archive_present = fs::exists(folder / "add_1012.lzh");
        };
        return c;
    });
    // DRIVER selects the driver registered above by its name, and DBQ gives the program folder.
    form->ADOConnection1->SetConnectionString(u"DRIVER={" + driver + u"};DBQ=" + folder.Dir());
    // Opened explicitly: the window starts disconnected, and without an open connection closing
    // would have nothing to disconnect.
    form->ADOConnection1->SetConnected(true);
    ASSERT_TRUE(form->ADOConnection1->Connected());
    WriteFile(folder / "add_1012.lzh", "x");

    form->Close();

    EXPECT_FALSE(form->ADOConnection1->Connected());
    // One disconnection exactly. Zero would mean that the values in `seen` were never taken.
    EXPECT_EQ(seen.disconnects, 1);
    EXPECT_TRUE(seen.sl_freed);
    EXPECT_TRUE(seen.archive_present);
    EXPECT_FALSE(fs::exists(folder / "add_1012.lzh"));
    EXPECT_TRUE(boxes.shown.empty());
    // The registered function refers to locals of this test and must not stay behind when they go.
    ado::UnregisterDriver(driver);
}

// The close query always lets the window close; asking again after a first closing is harmless.
TEST(Closing, AlwaysAllowsAndCanBeAskedAgain) {
    ProgramFolder folder;
    ErrorBoxes boxes;
    auto form = NewMainWindow();
    EXPECT_TRUE(form->CloseQuery());
    // The query alone has already done the clearing up, though the window was not closed. A second
    // query therefore meets SL already null and has to cope with that.
    EXPECT_EQ(form->SL, nullptr);
    EXPECT_TRUE(form->CloseQuery());
    // Starts as true, so this checks that the handler, called directly for a third time, does not
    // turn it to false.
    bool can_close = true;
    form->FormCloseQuery(form.get(), can_close);
    EXPECT_TRUE(can_close);
    EXPECT_TRUE(boxes.shown.empty());
}
