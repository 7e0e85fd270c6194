// Real windows on an X display: a form with a Japanese caption band, shown, exposed and
// photographed from the screen (the picture is kept in artifacts/ for a person to look at), and
// what each border style and set of border icons tells the window manager.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include "rtl/SysUtils.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"

namespace {

// Gives the screen test fixed geometry and colours that it repeats as literals: a 420 by 160
// client area, a 41-pixel band across the top and white caption text on a teal ground. Changing a
// size or colour here means changing the pixel checks with it.
class CaptionForm : public TForm {
public:
    explicit CaptionForm(TComponent* AOwner) : TForm(AOwner) {
        SetCaption(u"Form1");
        SetBorderStyle(TFormBorderStyle::bsSingle);
        SetBorderIcons({TBorderIcon::biSystemMenu});
        SetPosition(TPosition::poScreenCenter);
        SetClientWidth(420);
        SetClientHeight(160);
        Font()->SetName(u"ＭＳ Ｐゴシック");
        Font()->SetCharset(SHIFTJIS_CHARSET);
        Font()->SetHeight(-12);
        pnlCaption = new TPanel(this);
        pnlCaption->SetParent(this);
        pnlCaption->SetBounds(0, 0, 420, 41);
        pnlCaption->SetAlign(TAlign::alTop);
        // A drawn bevel could put light edge lines in the band, and the scan for caption ink would
        // count them.
        pnlCaption->SetBevelOuter(TBevelCut::bvNone);
        pnlCaption->SetCaption(u"郵便番号簿\u3000\u3000更新データ取得");
        // The value is laid out as 0xBBGGRR: 8421440 is 0x808040, so red is 0x40 and green and
        // blue are 0x80, which is the QColor(64, 128, 128) the test looks for.
        pnlCaption->SetColor(8421440);
        pnlCaption->SetParentBackground(false);
        pnlCaption->Font()->SetName(u"ＭＳ ゴシック");
        // White has a qGray of 255 and the band about 106, so the test's threshold of 200
        // separates text from ground.
        pnlCaption->Font()->SetColor(clWhite);
        pnlCaption->Font()->SetHeight(-17);
        Button1 = new TSpeedButton(this);
        Button1->SetParent(this);
        Button1->SetBounds(8, 55, 130, 24);
        Button1->SetCaption(u"更新データ取得");
        StatusBar1 = new TStatusBar(this);
        StatusBar1->SetParent(this);
        StatusBar1->SetHeight(22);
        // Both panels must be added before Items(0) and Items(1) are used below.
        StatusBar1->Panels()->Add()->SetWidth(120);
        StatusBar1->Panels()->Add()->SetWidth(50);
        StatusBar1->Panels()->Items(0)->SetAlignment(TAlignment::taCenter);
        StatusBar1->Panels()->Items(0)->SetText(u"123 件");
        StatusBar1->Panels()->Items(1)->SetText(u"2011年2月");
    }
    TPanel* pnlCaption;
    TSpeedButton* Button1;
    TStatusBar* StatusBar1;
};

TEST(RealWindow, JapaneseCaptionBandOnScreen) {
    // The test main falls back to the offscreen platform when QT_QPA_PLATFORM is empty, and there
    // is no X screen to photograph there, so the test stops at once.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run through scripts/xvfb-run-test.sh";
    CaptionForm form(nullptr);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    QCoreApplication::processEvents();

    // What the X server shows, not what the widgets would paint.
    const QRect g = form.Widget()->geometry();
    // Window id 0 grabs from the whole screen, so the rectangle is given in screen coordinates.
    // geometry() leaves out the window manager's frame, which keeps the picture to the client
    // area.
    const QPixmap shot = form.Widget()->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    const QString dir = QStringLiteral(VCL_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir.toStdString());
    // Saved before the pixel checks, so the picture is there to look at when one of them fails.
    ASSERT_TRUE(shot.save(dir + QStringLiteral("/vcl-real-window.png"), "PNG"));

    const QImage img = shot.toImage();
    // Guards the fixed coordinates read below. The size counts device pixels, so it equals the
    // client size only at a scale factor of 1.
    ASSERT_EQ(img.size(), QSize(420, 160));
    EXPECT_EQ(QColor(img.pixel(3, 3)), QColor(64, 128, 128));  // the band's own colour
    // The caption leaves white ink in the band, centred.
    int ink = 0, left = img.width(), right = -1;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 200) {
                ++ink;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Also keeps the centring check honest: with no ink, left stays 420 and right -1, whose
    // midpoint 209 would pass as centred.
    EXPECT_GT(ink, 200);
    // 210 is half of the 420-pixel width; the midpoint of the outermost ink may be 4 pixels off.
    EXPECT_LE(std::abs((left + right) / 2 - 210), 4);
    // The form's frame: fixed, close box only.
    EXPECT_EQ(form.Widget()->minimumSize(), form.Widget()->maximumSize());
    EXPECT_FALSE(form.Widget()->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

// The Motif window-manager hints as a window manager reads them back from the window: flags,
// functions, decorations.
std::array<std::uint32_t, 3> ReadMotifHints(QWidget* w) {
    // Every failure below returns these zeros, which the caller's check of the flags word then
    // reports.
    std::array<std::uint32_t, 3> hints{};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return hints;
    const char* name = "_MOTIF_WM_HINTS";
    // The 1 asks for the atom only if it already exists. If it does not, the reply carries atom 0,
    // and the property request then yields no usable data.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom) return hints;
    // Reads without deleting, from offset 0, up to five 32-bit words; only the first three are
    // kept.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(w->winId()), atom->atom, atom->atom, 0, 5), nullptr);
    std::free(atom);
    // A missing property or one of another type comes back with no value bytes, so the length test
    // also covers those. Twelve bytes are the three words that memcpy takes.
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 12)
        std::memcpy(hints.data(), xcb_get_property_value(r), sizeof hints);
    std::free(r);
    return hints;
}

// Functions and decorations, as the Motif hints number them.
enum : std::uint32_t { RESIZE = 2, MOVE = 4, MINIMIZE = 8, MAXIMIZE = 16, CLOSE = 32 };
// A separate set from the functions because the same bits mean different things: 2 is RESIZE there
// and BORDER here. Being unscoped, the names combine with | without casts.
enum : std::uint32_t { BORDER = 2, RESIZE_HANDLE = 4, TITLE = 8, MENU = 16, MIN_BOX = 32, MAX_BOX = 64 };

// One row of the table: the style and icons set on a form, and the exact masks expected back.
struct HintsCase {
    const char* name;
    TFormBorderStyle style;
    TBorderIcons icons;
    std::uint32_t functions;
    std::uint32_t decorations;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// HintsCase; otherwise failures print the raw bytes of the struct.
void PrintTo(const HintsCase& c, std::ostream* os) { *os << c.name; }

class MotifHints : public testing::TestWithParam<HintsCase> {};

TEST_P(MotifHints, BorderStyleAndBorderIconsReachTheWindowManager) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run through scripts/xvfb-run-test.sh";
    const HintsCase& c = GetParam();
    TForm form(nullptr);
    form.SetBorderStyle(c.style);
    form.SetBorderIcons(c.icons);
    form.SetClientWidth(200);
    form.SetClientHeight(100);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    const std::array<std::uint32_t, 3> hints = ReadMotifHints(form.Widget());
    // 1 marks the functions word as valid and 2 the decorations word. This also tells NoBorder,
    // whose decorations are 0, from a failed read, which gives zeros throughout.
    EXPECT_EQ(hints[0], 3u);  // functions and decorations both given
    EXPECT_EQ(hints[1], c.functions);
    EXPECT_EQ(hints[2], c.decorations);
}

using enum TBorderIcon;
using enum TFormBorderStyle;
// Masks are compared whole, so an extra bit fails as a missing one does. SingleCloseBoxOnly
// expects 4 + 32 = 36 and 2 + 8 + 16 = 26; the sizeable style adds RESIZE and RESIZE_HANDLE,
// giving 38 and 30. Without biSystemMenu the close, minimise and maximise bits all go, even if the
// last two icons are set. Dialogs and tool windows ignore those two icons, and bsNone drops the
// decorations but still allows move and close.
const HintsCase kHintsCases[] = {
    {.name = "SingleCloseBoxOnly",
     .style = bsSingle,
     .icons = {biSystemMenu},
     .functions = MOVE | CLOSE,
     .decorations = BORDER | TITLE | MENU},
    {.name = "SingleMinimiseBox",
     .style = bsSingle,
     .icons = {biSystemMenu, biMinimize},
     .functions = MOVE | CLOSE | MINIMIZE,
     .decorations = BORDER | TITLE | MENU | MIN_BOX},
    {.name = "SingleMaximiseBox",
     .style = bsSingle,
     .icons = {biSystemMenu, biMaximize},
     .functions = MOVE | CLOSE | MAXIMIZE,
     .decorations = BORDER | TITLE | MENU | MAX_BOX},
    {.name = "SingleEveryBox",
     .style = bsSingle,
     .icons = {biSystemMenu, biMinimize, biMaximize},
     .functions = MOVE | CLOSE | MINIMIZE | MAXIMIZE,
     .decorations = BORDER | TITLE | MENU | MIN_BOX | MAX_BOX},
    {.name = "SingleBoxesWithoutMenu",
     .style = bsSingle,
     .icons = {biMinimize, biMaximize},
     .functions = MOVE,
     .decorations = BORDER | TITLE},
    {.name = "SizeableCloseBoxOnly",
     .style = bsSizeable,
     .icons = {biSystemMenu},
     .functions = MOVE | RESIZE | CLOSE,
     .decorations = BORDER | RESIZE_HANDLE | TITLE | MENU},
    {.name = "SizeableMinimiseBox",
     .style = bsSizeable,
     .icons = {biSystemMenu, biMinimize},
     .functions = MOVE | RESIZE | CLOSE | MINIMIZE,
     .decorations = BORDER | RESIZE_HANDLE | TITLE | MENU | MIN_BOX},
    {.name = "SizeableMaximiseBox",
     .style = bsSizeable,
     .icons = {biSystemMenu, biMaximize},
     .functions = MOVE | RESIZE | CLOSE | MAXIMIZE,
     .decorations = BORDER | RESIZE_HANDLE | TITLE | MENU | MAX_BOX},
    {.name = "SizeableEveryBox",
     .style = bsSizeable,
     .icons = {biSystemMenu, biMinimize, biMaximize},
     .functions = MOVE | RESIZE | CLOSE | MINIMIZE | MAXIMIZE,
     .decorations = BORDER | RESIZE_HANDLE | TITLE | MENU | MIN_BOX | MAX_BOX},
    {.name = "DialogNeverMinimiseOrMaximise",
     .style = bsDialog,
     .icons = {biSystemMenu, biMinimize, biMaximize},
     .functions = MOVE | CLOSE,
     .decorations = BORDER | TITLE | MENU},
    {.name = "ToolWindowCloseBoxOnly",
     .style = bsToolWindow,
     .icons = {biSystemMenu, biMinimize, biMaximize},
     .functions = MOVE | CLOSE,
     .decorations = BORDER | TITLE | MENU},
    {.name = "SizeableToolWindow",
     .style = bsSizeToolWin,
     .icons = {biSystemMenu, biMaximize},
     .functions = MOVE | RESIZE | CLOSE,
     .decorations = BORDER | RESIZE_HANDLE | TITLE | MENU},
    {.name = "NoBorder",
     .style = bsNone,
     .icons = {biSystemMenu, biMinimize, biMaximize},
     .functions = MOVE | CLOSE,
     .decorations = 0},
};

// The row's name becomes the last part of the test name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, MotifHints, testing::ValuesIn(kHintsCases),
                         [](const testing::TestParamInfo<HintsCase>& info) { return info.param.name; });

}  // namespace
