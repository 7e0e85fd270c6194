// Controls as the programs lay them out: fonts and their substitutes, form frames, alignment,
// status panels, memo lines, buttons, panels, focus order, pictures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "test_files.h"
#include "test_hooks.h"

namespace {

// The widget that Tab reaches after `w`.
QWidget* NextTabStop(QWidget* w) {
    // The focus chain is a ring, so the walk ends once it comes back to `w`. It also holds widgets
    // that Tab skips, hence the test of the policy bit: Qt::StrongFocus contains Qt::TabFocus,
    // Qt::NoFocus does not. Visibility is not looked at, so this also works on a form that was
    // never shown.
    for (QWidget* n = w->nextInFocusChain(); n && n != w; n = n->nextInFocusChain())
        if ((n->focusPolicy() & Qt::TabFocus) && n->isEnabled()) return n;
    // Reached when the ring holds no other enabled tab stop; `w` itself is never returned.
    return nullptr;
}

// Every case builds its controls on a form of its own, freed at the end.
class ControlsTest : public testing::Test {
protected:
    void SetUp() override { form = new TForm(nullptr); }
    // Frees the controls too, as Add makes the form their owner. A test may still delete a control
    // earlier.
    void TearDown() override { delete form; }
    template <class T>
    T* Add(TWinControl* parent = nullptr) {
        // The form owns the control whatever its parent is: the owner decides when it is freed,
        // the parent where it is placed.
        T* c = new T(form);
        c->SetParent(parent ? parent : form);
        return c;
    }
    TForm* form = nullptr;
};

TEST_F(ControlsTest, FontsResolveToTheirSubstitutesAtThePixelSizeOfTheirHeight) {
    struct Case {
        const char* name;
        String font;
        // Negative, as a height given in pixels: -12 must come out as a 12 pixel font.
        int height;
        const char* family;
    } cases[] = {
        {.name = "full-width proportional Gothic", .font = u"ＭＳ Ｐゴシック", .height = -12, .family = "IPAPGothic"},
        {.name = "proportional Gothic", .font = u"MS PGothic", .height = -12, .family = "IPAPGothic"},
        {.name = "full-width Gothic", .font = u"ＭＳ ゴシック", .height = -17, .family = "IPAGothic"},
        {.name = "Gothic", .font = u"MS Gothic", .height = -13, .family = "IPAGothic"},
        {.name = "Tahoma", .font = u"Tahoma", .height = -11, .family = "DejaVu Sans"},
    };
    auto* panel = Add<TPanel>();
    for (const auto& c : cases) {
        // The same panel serves every case, so each name and height must replace the ones before.
        panel->Font()->SetName(c.font);
        panel->Font()->SetHeight(c.height);
        // QFontInfo describes the font Qt really matched, while QFont::family() would only repeat
        // the name asked for. The substitute fonts must therefore be installed for this test to
        // pass.
        const QFontInfo info(panel->Widget()->font());
        EXPECT_EQ(info.family(), QString::fromUtf8(c.family)) << c.name;
        EXPECT_EQ(info.pixelSize(), -c.height) << c.name;
    }
    // The second choice for the Japanese faces where the first is missing (Qt keeps the names
    // in lower case).
    EXPECT_EQ(QFont::substitutes(QString::fromUtf8("ＭＳ Ｐゴシック")),
              QStringList({QStringLiteral("ipapgothic"), QStringLiteral("noto sans cjk jp")}));
    EXPECT_EQ(QFont::substitutes(QStringLiteral("MS Gothic")),
              QStringList({QStringLiteral("ipagothic"), QStringLiteral("noto sans cjk jp")}));
}

TEST_F(ControlsTest, ControlsTakeTheirParentsFontUntilTheyGetOneOfTheirOwn) {
    form->Font()->SetName(u"ＭＳ Ｐゴシック");
    form->Font()->SetHeight(-12);
    auto* inherits = Add<TSpeedButton>();
    auto* own = Add<TPanel>();
    // Changing any part of its font ends the inheritance. The rest stays as it was at that moment,
    // so the height remains the form's -12 when the form later goes to -14.
    own->Font()->SetName(u"ＭＳ ゴシック");
    own->Font()->SetColor(clWhite);
    form->Font()->SetHeight(-14);  // a later change reaches only those that still inherit
    EXPECT_TRUE(inherits->ParentFont());
    EXPECT_EQ(inherits->Font()->Name(), u"ＭＳ Ｐゴシック");
    EXPECT_EQ(inherits->Widget()->font().pixelSize(), 14);
    EXPECT_FALSE(own->ParentFont());
    EXPECT_EQ(own->Font()->Height(), -12);
    EXPECT_EQ(own->Widget()->palette().color(QPalette::WindowText), QColor(Qt::white));
    // Inheriting again takes the form's present font, not the one the panel started with: the
    // height goes from -12 to -14 and the name set above is dropped.
    own->SetParentFont(true);
    EXPECT_EQ(own->Font()->Name(), u"ＭＳ Ｐゴシック");
    EXPECT_EQ(own->Font()->Height(), -14);
}

TEST_F(ControlsTest, FormFramesFollowBorderStyleAndBorderIcons) {
    struct Case {
        const char* name;
        TFormBorderStyle style;
        // What is asked for, not what is shown: without biSystemMenu no box appears, even if
        // biMinimize is set, and a dialog keeps only its close box even if all three icons are
        // set.
        TBorderIcons icons;
        bool fixed, close, minimize, maximize;
    } cases[] = {
        {.name = "single, close box only",
         .style = TFormBorderStyle::bsSingle,
         .icons = {TBorderIcon::biSystemMenu},
         .fixed = true,
         .close = true,
         .minimize = false,
         .maximize = false},
        {.name = "sizeable, close box only",
         .style = TFormBorderStyle::bsSizeable,
         .icons = {TBorderIcon::biSystemMenu},
         .fixed = false,
         .close = true,
         .minimize = false,
         .maximize = false},
        {.name = "sizeable, every box",
         .style = TFormBorderStyle::bsSizeable,
         .icons = {TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize},
         .fixed = false,
         .close = true,
         .minimize = true,
         .maximize = true},
        {.name = "no system menu, no boxes",
         .style = TFormBorderStyle::bsSingle,
         .icons = {TBorderIcon::biMinimize},
         .fixed = true,
         .close = false,
         .minimize = false,
         .maximize = false},
        {.name = "dialog",
         .style = TFormBorderStyle::bsDialog,
         .icons = {TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize},
         .fixed = true,
         .close = true,
         .minimize = false,
         .maximize = false},
    };
    for (const auto& c : cases) {
        // One form passes through all cases, so a change of style must also undo the previous one:
        // going from the first case to the second has to lift the size limits of the fixed frame.
        form->SetBorderStyle(c.style);
        form->SetBorderIcons(c.icons);
        // Set after the style, so a fixed frame must move its limits along with the new client
        // size rather than hold the old one.
        form->SetClientWidth(696);
        form->SetClientHeight(532);
        QWidget* w = form->Widget();
        const Qt::WindowFlags f = w->windowFlags();
        // A window whose minimum and maximum sizes are equal cannot be resized by the user; that
        // is how a fixed frame is recognised here.
        EXPECT_EQ(w->minimumSize() == w->maximumSize(), c.fixed) << c.name;
        EXPECT_EQ(w->size(), QSize(696, 532)) << c.name;
        EXPECT_EQ(f.testFlag(Qt::WindowCloseButtonHint), c.close) << c.name;
        EXPECT_EQ(f.testFlag(Qt::WindowSystemMenuHint), c.close) << c.name;
        EXPECT_EQ(f.testFlag(Qt::WindowMinimizeButtonHint), c.minimize) << c.name;
        EXPECT_EQ(f.testFlag(Qt::WindowMaximizeButtonHint), c.maximize) << c.name;
    }
}

TEST_F(ControlsTest, ACentredFormOpensInTheMiddleOfTheScreen) {
    // Both positions must give the same place here, the middle of the screen.
    for (TPosition p : {TPosition::poScreenCenter, TPosition::poMainFormCenter}) {
        TForm f(nullptr);
        f.SetPosition(p);
        f.SetClientWidth(342);
        f.SetClientHeight(305);
        f.Show();
        // The available geometry leaves out space the desktop reserves, such as task bars, so the
        // form is centred in what remains.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = f.Widget()->frameGeometry();
        EXPECT_EQ(f.Widget()->size(), QSize(342, 305));
        // The frame is centred, not the client area, and the halves are rounded down by integer
        // division: a frame 342 wide on an area 1920 wide starts 789 from its left edge.
        EXPECT_EQ(frame.topLeft(), QPoint(screen.x() + (screen.width() - frame.width()) / 2,
                                          screen.y() + (screen.height() - frame.height()) / 2));
        EXPECT_EQ(f.Left(), f.Widget()->x());
        EXPECT_EQ(f.Top(), f.Widget()->y());
        // The move goes to the Qt widget and bypasses the form's own setters, so Left and Top have
        // to follow the widget.
        f.Widget()->move(10, 20);  // as the user drags it
        EXPECT_EQ(f.Left(), 10);
        EXPECT_EQ(f.Top(), 20);
    }
}

TEST_F(ControlsTest, AlignedControlsShareTheClientAreaAndFollowItsSize) {
    form->SetBorderStyle(TFormBorderStyle::bsSizeable);
    form->SetClientWidth(342);
    form->SetClientHeight(305);
    auto* top = Add<TPanel>();
    top->SetHeight(92);
    top->SetAlign(TAlign::alTop);
    // Added before the status bar, yet it must get only what the top panel and the bar leave over.
    // The layout therefore cannot simply go by the order of creation.
    auto* memo = Add<TMemo>();
    memo->SetAlign(TAlign::alClient);
    auto* bar = Add<TStatusBar>();  // docked to the bottom by default
    bar->SetHeight(22);
    auto* inner = Add<TButton>(top);
    // These bounds are relative to the panel and the button has no alignment, so it must stay put
    // in every case while the panel changes its width.
    inner->SetBounds(18, 7, 75, 25);

    struct Case {
        const char* name;
        int width, height;
    } cases[] = {{.name = "as designed", .width = 342, .height = 305},
                 {.name = "dragged larger", .width = 500, .height = 400},
                 {.name = "dragged smaller", .width = 200, .height = 150}};
    // Shown before the resizing, so that each resize reaches a live window and its layout. The
    // first case keeps the designed size and so checks the layout as set up.
    form->Show();
    for (const auto& c : cases) {
        form->Widget()->resize(c.width, c.height);  // as the window manager resizes it
        EXPECT_EQ(form->ClientWidth(), c.width) << c.name;
        EXPECT_EQ(top->Widget()->geometry(), QRect(0, 0, c.width, 92)) << c.name;
        EXPECT_EQ(bar->Widget()->geometry(), QRect(0, c.height - 22, c.width, 22)) << c.name;
        // The memo takes the height left between the two: 305 - 92 - 22 = 191 as designed, and 36
        // when the form shrinks to 150.
        EXPECT_EQ(memo->Widget()->geometry(), QRect(0, 92, c.width, c.height - 92 - 22)) << c.name;
        // The control's own numbers must match its widget after a resize that did not come through
        // them.
        EXPECT_EQ(QRect(memo->Left(), memo->Top(), memo->Width(), memo->Height()), memo->Widget()->geometry())
            << c.name;
        EXPECT_EQ(inner->Widget()->geometry(), QRect(18, 7, 75, 25)) << c.name;
    }
}

TEST_F(ControlsTest, StatusPanelsHaveTheirWidthsAndTheLastOneReachesTheEnd) {
    form->SetClientWidth(696);
    form->SetClientHeight(532);
    auto* bar = Add<TStatusBar>();
    bar->SetBounds(0, 510, 696, 22);
    TStatusPanel* rows = bar->Panels()->Add();
    rows->SetWidth(120);
    rows->SetAlignment(TAlignment::taCenter);
    TStatusPanel* date = bar->Panels()->Add();
    // This width has no effect while the panel is last: it stretches from 120 to the bar's end at
    // 696, which makes it 576 wide instead of 50.
    date->SetWidth(50);
    rows->SetText(u"1234 件");
    date->SetText(u"2011/02/28");

    EXPECT_FALSE(bar->Bar()->isSizeGripEnabled());
    EXPECT_EQ(bar->Widget()->geometry(), QRect(0, 510, 696, 22));
    struct Case {
        const char* name;
        TStatusPanel* panel;
        QRect rect;
        Qt::Alignment align;
        const char* text;
    } cases[] = {
        {.name = "rows", .panel = rows, .rect = QRect(0, 0, 120, 22), .align = Qt::AlignHCenter, .text = "1234 件"},
        {.name = "date, stretched",
         .panel = date,
         .rect = QRect(120, 0, 576, 22),
         .align = Qt::AlignLeft,
         .text = "2011/02/28"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.panel->Label()->geometry(), c.rect) << c.name;
        // The label's alignment may also carry a vertical flag, so the horizontal one is tested as
        // a bit and not by equality.
        EXPECT_TRUE(c.panel->Label()->alignment() & c.align) << c.name;
        EXPECT_EQ(c.panel->Label()->text(), QString::fromUtf8(c.text)) << c.name;
    }
    // Widening the first panel moves the start of the last one and shortens it by the same 80
    // pixels, from 576 to 496.
    rows->SetWidth(200);
    EXPECT_EQ(date->Label()->geometry(), QRect(200, 0, 496, 22));
    // Panels count from zero, so with two of them 2 is the first index past the end.
    EXPECT_THROW(bar->Panels()->Items(2), std::out_of_range);
}

TEST_F(ControlsTest, MemoLinesAreTheTextBoxsLines) {
    struct Case {
        const char* name;
        String text;
        // Left empty for the empty text, which must count no lines at all, although a Qt text
        // document always holds at least one block.
        std::vector<String> lines;
    } cases[] = {
        {.name = "empty", .text = u""},
        {.name = "one line", .text = u"Memo1", .lines = {u"Memo1"}},
        {.name = "CR LF", .text = u"a\r\nb", .lines = {u"a", u"b"}},
        {.name = "final line break starts no line", .text = u"a\r\nb\r\n", .lines = {u"a", u"b"}},
        {.name = "lone CR and lone LF", .text = u"a\rb\nc", .lines = {u"a", u"b", u"c"}},
        {.name = "empty lines kept", .text = u"\r\n\r\nx", .lines = {u"", u"", u"x"}},
    };
    auto* memo = Add<TMemo>();
    for (const auto& c : cases) {
        memo->SetText(c.text);
        // An assertion rather than an expectation: with a wrong count the loop below would read
        // past the end of the expected lines.
        ASSERT_EQ(memo->Lines()->Count(), static_cast<int>(c.lines.size())) << c.name;
        for (int i = 0; i < memo->Lines()->Count(); ++i) EXPECT_EQ(memo->Lines()->Get(i), c.lines[i]) << c.name;
    }

    struct Edit {
        const char* name;
        std::function<void(TStrings&)> edit;
        String text;  // the memo's whole text afterwards, CR LF between lines
    } edits[] = {
        {.name = "add after a line without a break", .edit = [](TStrings& l) { l.Add(u"x"); }, .text = u"Memo1\r\nx"},
        {.name = "add after a line with its break",
         .edit =
             [](TStrings& l) {
                 // The text now ends with a line break, and Add keeps that property: the new line
                 // gets a break too. Added to the bare "Memo1", the new line gets none.
                 l.SetText(u"a\r\n");
                 l.Add(u"x");
             },
         .text = u"a\r\nx\r\n"},
        {.name = "insert at the front", .edit = [](TStrings& l) { l.Insert(0, u"x"); }, .text = u"x\r\nMemo1"},
        {.name = "put", .edit = [](TStrings& l) { l.Put(0, u"y"); }, .text = u"y"},
        {.name = "delete the only line", .edit = [](TStrings& l) { l.Delete(0); }, .text = u""},
        {.name = "whole text through the lines",
         .edit = [](TStrings& l) { l.SetText(u"p\nq\r\nr"); },
         .text = u"p\r\nq\r\nr"},
        {.name = "whole text with its final break",
         .edit = [](TStrings& l) { l.SetText(u"p\rq\n"); },
         .text = u"p\r\nq\r\n"},
        {.name = "clear", .edit = [](TStrings& l) { l.Clear(); }, .text = u""},
    };
    for (const auto& e : edits) {
        // Each edit starts again from one line without a final break, so the edits do not depend
        // on each other.
        memo->SetText(u"Memo1");
        e.edit(*memo->Lines());
        EXPECT_EQ(memo->Text(), e.text) << e.name;
    }
    memo->SetText(u"a\r\nb\r\nc");
    // Deleting the last line also removes the break in front of it; otherwise the text would be
    // "a\r\nb\r\n" and end with a break it did not have before.
    memo->Lines()->Delete(2);
    EXPECT_EQ(memo->Text(), u"a\r\nb");
    memo->Lines()->Delete(0);
    EXPECT_EQ(memo->Text(), u"b");
    EXPECT_THROW(memo->Lines()->Get(1), EStringListError);
}

// A page loaded into the memo's lines: the same lines, encoding and saved bytes as a string list
// loading the same file, whatever the byte-order mark and the line ends; the memo's text is the
// file's text with uniform line ends, ending with a line break only where the file does. Each
// case replaces the lines of the one before.
TEST_F(ControlsTest, MemoLinesLoadAFileAsAStringListDoes) {
    struct Case {
        const char* name;
        // The UTF-16 contents are built with an explicit length, because their zero bytes would
        // otherwise end the string early. The mark FF FE stands in a literal of its own, since the
        // "a" after it would be read as another digit of the hex escape.
        std::string on_disk;
        std::vector<String> lines;
        String text;  // the memo's text
        TEncoding encoding;
        // Saving puts CR LF after every line, the last one included, and writes the byte-order
        // mark back in the encoding that was loaded. "a\r\nb" is thus saved as "a\r\nb\r\n", while
        // an empty file stays empty.
        std::string saved;
    } cases[] = {
        {.name = "ANSI, mixed line ends",
         .on_disk = "<p>\x8e\x73\r\nb\rc\n\r\n\td",
         .lines = {u"<p>市", u"b", u"c", u"", u"\td"},
         .text = u"<p>市\r\nb\r\nc\r\n\r\n\td",
         .encoding = TEncoding::Default,
         .saved = "<p>\x8e\x73\r\nb\r\nc\r\n\r\n\td\r\n"},
        {.name = "CR LF, no final break",
         .on_disk = "a\r\nb",
         .lines = {u"a", u"b"},
         .text = u"a\r\nb",
         .encoding = TEncoding::Default,
         .saved = "a\r\nb\r\n"},
        {.name = "CR LF, final break",
         .on_disk = "a\r\nb\r\n",
         .lines = {u"a", u"b"},
         .text = u"a\r\nb\r\n",
         .encoding = TEncoding::Default,
         .saved = "a\r\nb\r\n"},
        {.name = "UTF-8 mark, final lone CR",
         .on_disk = "\xEF\xBB\xBF\xe5\xb8\x82\nx\r",
         .lines = {u"市", u"x"},
         .text = u"市\r\nx\r\n",
         .encoding = TEncoding::UTF8,
         .saved = "\xEF\xBB\xBF\xe5\xb8\x82\r\nx\r\n"},
        {.name = "UTF-16LE mark, trailing empty line",
         .on_disk = std::string("\xFF\xFE"
                                "a\0\r\0b\0\r\0\n\0\r\0\n\0",
                                16),
         .lines = {u"a", u"b", u""},
         .text = u"a\r\nb\r\n\r\n",
         .encoding = TEncoding::Unicode,
         .saved = std::string("\xFF\xFE"
                              "a\0\r\0\n\0b\0\r\0\n\0\r\0\n\0",
                              18)},
        {.name = "UTF-16BE mark, no final break",
         .on_disk = std::string("\xFE\xFF\x5E\x02\0\n\0z", 8),
         .lines = {u"市", u"z"},
         .text = u"市\r\nz",
         .encoding = TEncoding::BigEndianUnicode,
         .saved = std::string("\xFE\xFF\x5E\x02\0\r\0\n\0z\0\r\0\n", 14)},
        {.name = "empty file", .on_disk = "", .text = u"", .encoding = TEncoding::Default, .saved = ""},
    };
    struct Scratch {  // a folder of its own and the Japanese ANSI code page, both undone at the end
        testkit::TempDir folder{"vcl_memo"};
        // Refers to the path inside `folder`, so it has to be declared after it: members are
        // initialised in the order of their declaration.
        const std::filesystem::path& dir = folder.path;
        // The first case holds the bytes 8E 73, which are one character in code page 932. Under
        // another code page the file would load as different text.
        testkit::Hook code_page{rtl::SetAnsiCodePageForTesting, 932};
    } scratch;
    const std::filesystem::path& dir = scratch.dir;
    const String file = rtl::FromUtf8((dir / "page.txt").string());
    auto* memo = Add<TMemo>();
    for (const auto& c : cases) {
        // Adds the case's name to every failure below, so the checks need not print it themselves.
        SCOPED_TRACE(c.name);
        testkit::WriteFile(dir / "page.txt", c.on_disk);
        memo->Lines()->LoadFromFile(file);
        ASSERT_EQ(memo->Lines()->Count(), static_cast<int>(c.lines.size()));
        String text;
        for (int i = 0; i < memo->Lines()->Count(); ++i) {
            EXPECT_EQ(memo->Lines()->Get(i), c.lines[static_cast<std::size_t>(i)]);
            // The text of the lines ends every line with CR LF, whereas the memo's text ends with
            // one only where the file does. For the file "a\r\nb" the first is "a\r\nb\r\n" and
            // the second "a\r\nb".
            text += c.lines[static_cast<std::size_t>(i)] + u"\r\n";
        }
        EXPECT_EQ(memo->Lines()->Text(), text);
        EXPECT_EQ(memo->Text(), c.text);
        EXPECT_EQ(memo->Lines()->Encoding(), c.encoding);
        // Overwrites the file just loaded; the next case writes its own contents before loading
        // again.
        memo->Lines()->SaveToFile(file);
        EXPECT_EQ(testkit::ReadFile(dir / "page.txt"), c.saved);
    }
}

TEST_F(ControlsTest, MemoScrollBarsAndWordWrap) {
    struct Case {
        const char* name;
        TScrollStyle bars;
        bool wrap;
        Qt::ScrollBarPolicy h, v;
        // Depends on both settings: a horizontal bar turns wrapping off even where `wrap` is true,
        // as the third case shows, because wrapped lines would leave the bar nothing to scroll.
        QPlainTextEdit::LineWrapMode mode;
    } cases[] = {
        {.name = "no bars, wrapped",
         .bars = TScrollStyle::ssNone,
         .wrap = true,
         .h = Qt::ScrollBarAlwaysOff,
         .v = Qt::ScrollBarAlwaysOff,
         .mode = QPlainTextEdit::WidgetWidth},
        {.name = "vertical bar, wrapped",
         .bars = TScrollStyle::ssVertical,
         .wrap = true,
         .h = Qt::ScrollBarAlwaysOff,
         .v = Qt::ScrollBarAlwaysOn,
         .mode = QPlainTextEdit::WidgetWidth},
        {.name = "both bars: the horizontal one reaches long lines",
         .bars = TScrollStyle::ssBoth,
         .wrap = true,
         .h = Qt::ScrollBarAlwaysOn,
         .v = Qt::ScrollBarAlwaysOn,
         .mode = QPlainTextEdit::NoWrap},
        {.name = "no wrap",
         .bars = TScrollStyle::ssNone,
         .wrap = false,
         .h = Qt::ScrollBarAlwaysOff,
         .v = Qt::ScrollBarAlwaysOff,
         .mode = QPlainTextEdit::NoWrap},
    };
    auto* memo = Add<TMemo>();
    for (const auto& c : cases) {
        memo->SetScrollBars(c.bars);
        memo->SetWordWrap(c.wrap);
        EXPECT_EQ(memo->Edit()->horizontalScrollBarPolicy(), c.h) << c.name;
        EXPECT_EQ(memo->Edit()->verticalScrollBarPolicy(), c.v) << c.name;
        EXPECT_EQ(memo->Edit()->lineWrapMode(), c.mode) << c.name;
    }
}

TEST_F(ControlsTest, ButtonsAndFocus) {
    auto* speed = Add<TSpeedButton>();
    // Qt takes a single "&" in a button's text as the mark of a mnemonic and shows "&&" as one
    // "&". The caption must therefore reach Qt doubled to be shown as it stands.
    speed->SetCaption(u"閉じる&X");
    auto* push = Add<TButton>();
    push->SetCaption(u"&OK");
    auto* panel = Add<TPanel>();
    auto* memo = Add<TMemo>();
    // Speed buttons never take the focus and show "&" as it stands; push buttons do both.
    EXPECT_EQ(speed->Widget()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(speed->Button()->text(), QString::fromUtf8("閉じる&&X"));
    EXPECT_EQ(push->Widget()->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(push->Button()->text(), QStringLiteral("&OK"));
    EXPECT_EQ(panel->Widget()->focusPolicy(), Qt::NoFocus);
    // Tab order: position among the parent's windowed controls; moving one shifts the others.
    EXPECT_EQ(push->TabOrder(), 0);
    EXPECT_EQ(panel->TabOrder(), 1);
    EXPECT_EQ(memo->TabOrder(), 2);
    // The memo moves from 2 to 0, which shifts the push button to 1.
    memo->SetTabOrder(0);
    EXPECT_EQ(memo->TabOrder(), 0);
    EXPECT_EQ(push->TabOrder(), 1);
    EXPECT_EQ(NextTabStop(memo->Widget()), push->Widget());
    // The panel comes after the push button in tab order but takes no focus, so Tab passes over it
    // and wraps round to the memo.
    EXPECT_EQ(NextTabStop(push->Widget()), memo->Widget());
    // Disabled controls stay disabled in Qt, and a speed button keeps its bounds.
    speed->SetEnabled(false);
    EXPECT_FALSE(speed->Widget()->isEnabled());
    // The disabled text must have a colour of its own, or the user could not see that the button
    // is off.
    const QPalette pal = speed->Widget()->palette();
    EXPECT_NE(pal.color(QPalette::Disabled, QPalette::ButtonText), pal.color(QPalette::Active, QPalette::ButtonText));
    speed->SetBounds(601, 55, 75, 24);
    EXPECT_EQ(speed->Widget()->geometry(), QRect(601, 55, 75, 24));
}

TEST_F(ControlsTest, APanelPaintsItsColourAndItsCentredCaption) {
    form->SetClientWidth(300);
    form->SetClientHeight(100);
    auto* panel = Add<TPanel>();
    panel->SetBounds(0, 0, 300, 41);
    panel->SetBevelOuter(TBevelCut::bvNone);
    // The lowest byte is red, then green, then blue: 8421440 = 128 * 65536 + 128 * 256 + 64.
    panel->SetColor(8421440);  // red 64, green 128, blue 128
    // The panel has to paint its own colour, not let the form's background through, or the pixel
    // checked below would be the form's.
    panel->SetParentBackground(false);
    panel->Font()->SetName(u"ＭＳ ゴシック");
    panel->Font()->SetColor(clWhite);
    panel->Font()->SetHeight(-17);
    panel->SetCaption(u"郵便番号簿");
    // Renders the widget into a picture without the form being shown.
    const QImage img = panel->Widget()->grab().toImage();
    // A point near the corner, away from the caption; with no bevel the colour reaches the edges.
    EXPECT_EQ(QColor(img.pixel(2, 2)), QColor(64, 128, 128));
    // White ink only in the middle: the caption is centred.
    int left = img.width(), right = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 200) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0);
    // The panel is 300 wide, so its middle is 150; three pixels are allowed for the blank margins
    // inside the glyphs.
    EXPECT_LE(std::abs((left + right) / 2 - 150), 3);
    // Five full-width characters of 17 pixels take about 85, so the ink should start near 107. A
    // caption drawn much too large would pass the centre check but fail here.
    EXPECT_GT(left, 100);

    // The process id keeps test processes running at the same time from writing the same file.
    const auto file = std::filesystem::temp_directory_path() / ("vcl_panel_" + std::to_string(getpid()) + ".png");
    EXPECT_TRUE(vcl::SaveControlPicture(panel, rtl::FromUtf8(file.string())));
    // Reading the file back proves that it is a real picture: an image that fails to load has an
    // empty size.
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(300, 41));
    std::filesystem::remove(file);
    // A folder that does not exist is reported by the return value, not by an exception.
    EXPECT_FALSE(vcl::SaveControlPicture(panel, u"/nonexistent-folder/x.png"));
}

TEST_F(ControlsTest, FreeingAControlBeforeItsOwnerLeavesNothingBehind) {
    auto* panel = Add<TPanel>();
    auto* inner = Add<TButton>(panel);
    EXPECT_EQ(panel->ControlCount(), 1);
    // The button has to leave both its parent's list and its owner's, or the form would free it a
    // second time in TearDown.
    delete inner;
    EXPECT_EQ(panel->ControlCount(), 0);
    auto* again = Add<TButton>(panel);
    delete panel;  // takes the button's widget with it; the button is freed later by the form
    // The object can still be read, since only its widget died with the panel. It must have
    // dropped both pointers, or its later destruction would touch freed memory.
    EXPECT_EQ(again->Widget(), nullptr);
    EXPECT_EQ(again->Parent(), nullptr);
}

TEST_F(ControlsTest, ASpeedButtonsKeyClicksItWhileItIsEnabledWithoutMovingTheFocus) {
    form->SetClientWidth(300);
    form->SetClientHeight(100);
    auto* fetch = Add<TSpeedButton>();
    fetch->SetCaption(u"更新データ取得");
    fetch->SetShortCut(u"F5");
    auto* show = Add<TSpeedButton>();
    show->SetShortCut(u"Ctrl+1");
    // In Qt, setting a button's text replaces its shortcut with the mnemonic in the text, or
    // clears it if there is none. The key therefore has to be applied again after each change of
    // caption.
    show->SetCaption(u"廃止データ表示&");  // a caption set after the key keeps the key
    auto* memo = Add<TMemo>();
    int fetched = 0, shown = 0;
    fetch->OnClick = [&](TObject*) { ++fetched; };
    show->OnClick = [&](TObject*) { ++shown; };

    EXPECT_EQ(fetch->Button()->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(show->Button()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
    EXPECT_EQ(fetch->Button()->toolTip(), QString::fromUtf8("更新データ取得 (F5)"));
    // The tooltip shows the caption with its single "&", not the doubled form the button's text
    // needs.
    EXPECT_EQ(show->Button()->toolTip(), QString::fromUtf8("廃止データ表示& (Ctrl+1)"));

    form->Show();
    // Qt delivers shortcuts only within the active window, so going on without activation would
    // make every key check below meaningless.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    memo->SetFocus();
    // Disabled, the key does nothing: the enabled button's key, given after it, clicks first
    // and alone.
    show->SetEnabled(false);
    // The keys are sent to the memo, which has the focus, as if the user were typing there; the
    // shortcuts must catch them before the text box does.
    QTest::keyClick(memo->Widget(), Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(memo->Widget(), Qt::Key_F5);
    // Qt answers a button's shortcut with an animated click that fires after a short delay, so the
    // counter is polled instead of read at once.
    QTRY_COMPARE_WITH_TIMEOUT(fetched, 1, 30000);
    // Handles whatever is still queued, so that a late click of the disabled button would be
    // counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0);
    show->SetEnabled(true);
    QTest::keyClick(memo->Widget(), Qt::Key_1, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 30000);
    EXPECT_TRUE(memo->Focused());
    EXPECT_TRUE(memo->Lines()->Text().empty());  // the keys went to the buttons, not the text box

    // Removing the key must also remove the tooltip that names it, although the caption has not
    // changed.
    fetch->SetShortCut(u"");
    EXPECT_TRUE(fetch->Button()->shortcut().isEmpty());
    EXPECT_TRUE(fetch->Button()->toolTip().isEmpty());
}

}  // namespace
