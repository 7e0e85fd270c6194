// Retrieval on a real X display: the retrieval button clicked with a pointer event of the X
// server, the cursor as the X server shows it while each download waits for its answer, the
// two lists unpacked by the real library, the display buttons drawn enabled.
#include <dlfcn.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <initializer_list>
#include <iterator>
#include <utility>

#include "LoopbackServer.h"
#include "TrickleReplies.h"
#include "retrieval_test_util.h"

using namespace postdelta_test;
using testkit::http::LoopbackServer;
using testkit::http::Reply;

namespace {

// The few calls of libX11, the XTest and the XFixes extension that the test needs, bound at run
// time so that the build needs no development files of them.
class XClient {
public:
    struct CursorImage {
        int width = 0, height = 0, xhot = 0, yhot = 0;
        std::vector<unsigned long> pixels;
        bool operator==(const CursorImage&) const = default;
    };

    XClient() {
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        xfixes_ = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_ || !xfixes_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        sync_ = reinterpret_cast<int (*)(void*, int)>(dlsym(x11_, "XSync"));
        free_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFree"));
        motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeButtonEvent"));
        cursor_ = reinterpret_cast<RawCursorImage* (*)(void*)>(dlsym(xfixes_, "XFixesGetCursorImage"));
        key_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeKeyEvent"));
        keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
        if (open_ && close_ && sync_ && free_ && motion_ && button_ && cursor_ && key_ && keycode_)
            display_ = open_(nullptr);
    }
    ~XClient() {
        if (display_) close_(display_);
        for (void* h : {xfixes_, xtst_, x11_})
            if (h) dlclose(h);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool Ready() const { return display_ != nullptr; }
    void MovePointer(QPoint p) {
        motion_(display_, -1, p.x(), p.y(), 0);
        sync_(display_, 0);
    }
    void ClickLeft() {
        button_(display_, 1, 1, 0);
        button_(display_, 1, 0, 0);
        sync_(display_, 0);
    }
    // Presses the keys of `keysyms` in order, then lets them go in the reverse order.
    void Chord(std::initializer_list<unsigned long> keysyms) {
        for (unsigned long k : keysyms) key_(display_, keycode_(display_, k), 1, 0);
        for (auto k = std::rbegin(keysyms); k != std::rend(keysyms); ++k) key_(display_, keycode_(display_, *k), 0, 0);
        sync_(display_, 0);
    }
    // The cursor the X server shows at the pointer now.
    CursorImage Cursor() {
        CursorImage out;
        RawCursorImage* raw = cursor_(display_);
        if (!raw) return out;
        out = {raw->width, raw->height, raw->xhot, raw->yhot,
               std::vector<unsigned long>(raw->pixels, raw->pixels + raw->width * raw->height)};
        free_(raw);
        return out;
    }

private:
    // XFixesCursorImage, version 2 and later.
    struct RawCursorImage {
        short x, y;
        unsigned short width, height;
        unsigned short xhot, yhot;
        unsigned long cursor_serial;
        unsigned long* pixels;
        unsigned long atom;
        const char* name;
    };
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* xfixes_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*sync_)(void*, int) = nullptr;
    int (*free_)(void*) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
    RawCursorImage* (*cursor_)(void*) = nullptr;
    int (*key_)(void*, unsigned, int, unsigned long) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
};

void Rounds(int n) {
    for (int i = 0; i < n; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

}  // namespace

TEST(RealWindow, RetrievalByAPointerClickShowsTheWaitCursorUnpacksAndEnablesTheDisplays) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
    XClient x;        // the test's pointer
    XClient watcher;  // the server thread's view of the cursor
    ASSERT_TRUE(x.Ready() && watcher.Ready()) << "libX11, libXtst and libXfixes are needed";

    ProgramFolder folder;
    ErrorBoxes boxes;
    ClockAt clock(EncodeDate(2011, 1, 15) + 0.5);
    fs::create_symlink(UNLHA32_DLL_PATH, folder / "UNLHA32.DLL");
    const std::string add_list = ChangeList("\x92\x86\x89\x9b");
    const std::string del_list = ChangeList("\x88\xc8\x89\xba\x82\xc9\x8c\x66\x8d\xda\x82\xaa\x82\xc8\x82\xa2");
    LoopbackServer server;
    server.Push(Ok(Pack(folder, "ADD_1012.CSV", add_list)), Reply::After::Close);
    server.Push(Ok(Pack(folder, "DEL_1012.CSV", del_list)), Reply::After::Close);
    std::vector<XClient::CursorImage> during;
    server.OnRequest([&](const std::string&) { during.push_back(watcher.Cursor()); });

    std::unique_ptr<PostDeltaUnit::TForm1> form = NewMainWindowFor(server.HostPort());
    form->Show();
    QWidget* w = form->Widget();
    for (int i = 0; i < 300 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++i) Rounds(1);
    Rounds(20);
    ASSERT_FALSE(form->Button2->Enabled());

    x.MovePointer(form->Button1->Widget()->mapToGlobal(form->Button1->Widget()->rect().center()));
    Rounds(10);
    const XClient::CursorImage before = x.Cursor();
    x.ClickLeft();
    // The handler runs when the toolkit takes the click from the X server; bounded by rounds.
    for (int i = 0; i < 300 && !form->Button2->Enabled(); ++i) Rounds(1);
    Rounds(20);
    const XClient::CursorImage after = x.Cursor();

    const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QImage shot =
        w->screen()->grabWindow(0, on_screen.x(), on_screen.y(), on_screen.width(), on_screen.height()).toImage();
    fs::create_directories(ARTIFACTS_DIR);
    shot.save(QStringLiteral(ARTIFACTS_DIR "/postdelta-retrieved.png"), "PNG");

    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(form->Button2->Enabled());
    EXPECT_TRUE(form->Button3->Enabled());
    EXPECT_EQ(ReadFile(folder / "ADD_1012.CSV"), add_list);
    EXPECT_EQ(ReadFile(folder / "DEL_1012.CSV"), del_list);
    EXPECT_TRUE(boxes.shown.empty());

    // While each download waited for its answer, the X server showed the 32 x 32 hourglass with
    // its hot spot in the glass's neck; afterwards the cursor of before is back.
    ASSERT_EQ(during.size(), 2u);
    for (const XClient::CursorImage& c : during) {
        EXPECT_EQ(c.width, 32);
        EXPECT_EQ(c.height, 32);
        EXPECT_EQ(c.xhot, 9);
        EXPECT_EQ(c.yhot, 14);
        EXPECT_NE(c, before);
    }
    EXPECT_GT(before.width, 0);
    EXPECT_EQ(after, before);

    // Both display buttons are drawn enabled now: their captions as dark as the retrieval
    // button's.
    ASSERT_EQ(shot.size(), QSize(696, 532));
    for (int i = 0; i < 3; ++i) EXPECT_LT(DarkestInButton(shot, i), 100) << "button " << i;
}

namespace {

// What the user does with the real pointer while the retrieval waits, and what must come of it.
constexpr int kCtrlW = 4;

struct ClickCase {
    const char* name;
    bool first_download_drips;  // else both archives come at once
    // Clicked (with the pointer of `x`) at the start, right after the retrieval button, before
    // the toolkit has taken any of it; and from the server's thread once the first request came.
    std::vector<int> with_the_first_click, during_the_first_download;  // 0: 更新データ取得 ... 3: 閉じる,
                                                                       // kCtrlW: 閉じる's key
    bool closes;                                                       // else the added list is shown afterwards
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class RealWindowClicks : public testing::TestWithParam<ClickCase> {};

TEST_P(RealWindowClicks, DuringTheRetrievalRunAfterItOrCloseTheWindow) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
    const ClickCase& c = GetParam();
    XClient x;       // the test's pointer
    XClient during;  // the same user's, from the server's thread
    ASSERT_TRUE(x.Ready() && during.Ready()) << "libX11, libXtst and libXfixes are needed";

    ProgramFolder folder;
    ErrorBoxes boxes;
    ClockAt clock(EncodeDate(2011, 1, 15) + 0.5);
    fs::create_symlink(UNLHA32_DLL_PATH, folder / "UNLHA32.DLL");
    const std::string add_list = ChangeList("\x92\x86\x89\x9b") + ChangeList("\x88\xc8\x89\xba");
    const std::string del_list = ChangeList("\x8c\x66\x8d\xda");
    LoopbackServer server;
    if (c.first_download_drips) {
        // Only a close ends this download.
        server.Push(testkit::trickle::DripsForHours());
    } else {
        server.Push(Ok(Pack(folder, "ADD_1012.CSV", add_list)), Reply::After::Close);
        server.Push(Ok(Pack(folder, "DEL_1012.CSV", del_list)), Reply::After::Close);
    }

    std::unique_ptr<PostDeltaUnit::TForm1> form = NewMainWindowFor(server.HostPort());
    form->Show();
    QWidget* w = form->Widget();
    for (int i = 0; i < 1500 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++i) Rounds(1);
    Rounds(20);
    std::vector<QPoint> at;
    for (TControl* b : {static_cast<TControl*>(form->Button1), static_cast<TControl*>(form->Button2),
                        static_cast<TControl*>(form->Button3), static_cast<TControl*>(form->Button999)})
        at.push_back(b->Widget()->mapToGlobal(b->Widget()->rect().center()));
    bool first = true;
    server.OnRequest([&](const std::string&) {
        if (!std::exchange(first, false)) return;
        for (int b : c.during_the_first_download) {
            if (b == kCtrlW) {
                during.Chord({0xffe3 /* Control_L */, 'w'});
                continue;
            }
            during.MovePointer(at[b]);
            during.ClickLeft();
        }
    });

    x.MovePointer(at[0]);
    x.ClickLeft();
    for (int b : c.with_the_first_click) {
        x.MovePointer(at[b]);
        x.ClickLeft();
    }
    // Bounded by rounds, generous: the handler runs when the toolkit takes the click.
    const auto done = [&] {
        return c.closes ? !w->isVisible() : form->ADOQuery1->Active() && form->ADOQuery1->RecordCount() == 2;
    };
    for (int i = 0; i < 6000 && !done(); ++i) Rounds(1);
    server.OnRequest(nullptr);

    EXPECT_TRUE(boxes.shown.empty());
    if (c.closes) {
        // The download abandoned, its hidden file gone, nothing asked or unpacked after it; the
        // close deleted what the program had made.
        ASSERT_FALSE(w->isVisible()) << "the window did not close";
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(testkit::NamesIn(folder.path), (std::vector<std::string>{"UNLHA32.DLL", "schema.ini"}));
    } else {
        // The display clicked while its button was still disabled ran once the retrieval had
        // enabled it.
        ASSERT_TRUE(done()) << "the added list was not shown";
        EXPECT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(rtl::ToUtf8(form->StatusBar1->Panels()->Items(0)->Text()), "追加数\u30002");
    }
}

INSTANTIATE_TEST_SUITE_P(, RealWindowClicks,
                         testing::Values(ClickCase{.name = "RetrievalRetrievalAndCloseDuringASlowDownload",
                                                   .first_download_drips = true,
                                                   .during_the_first_download = {0, 3},
                                                   .closes = true},
                                         ClickCase{.name = "RetrievalAndTheCloseKeyDuringASlowDownload",
                                                   .first_download_drips = true,
                                                   .during_the_first_download = {kCtrlW},
                                                   .closes = true},
                                         ClickCase{.name = "DisplayClickedDuringTheRetrieval",
                                                   .first_download_drips = false,
                                                   .during_the_first_download = {2},
                                                   .closes = false},
                                         ClickCase{.name = "DisplayClickedRightAfterTheRetrievalButton",
                                                   .first_download_drips = false,
                                                   .with_the_first_click = {2},
                                                   .closes = false}),
                         [](const testing::TestParamInfo<ClickCase>& i) { return std::string(i.param.name); });

}  // namespace
