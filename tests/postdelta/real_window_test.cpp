// The main window on a real X display, started as the program starts it.
#include <algorithm>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "postdelta_test_util.h"

using namespace postdelta_test;

TEST(RealWindow, MainWindowOpensCentredAndClosesByItsButton) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
    ProgramFolder folder;
    ErrorBoxes boxes;

    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(PostDeltaUnit::Form1);
    PostDeltaUnit::TForm1* form = PostDeltaUnit::Form1;
    ASSERT_EQ(Application->MainForm(), form);

    QImage shot;
    QRect on_screen;
    QRect available;
    std::vector<std::string> working;
    QTimer::singleShot(0, [&] {
        QWidget* w = form->Widget();
        // Wait until the X server shows the window and it has painted (bounded by a count of
        // rounds, not by time).
        for (int i = 0; i < 300 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        QScreen* screen = w->screen();
        available = screen->availableGeometry();
        on_screen = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        shot = screen->grabWindow(0, on_screen.x(), on_screen.y(), on_screen.width(), on_screen.height()).toImage();
        fs::create_directories(ARTIFACTS_DIR);
        shot.save(QStringLiteral(ARTIFACTS_DIR "/postdelta-main.png"), "PNG");

        // The working files of the month, as a retrieval would have left them.
        working = {rtl::ToUtf8(form->AddLZHfileName), rtl::ToUtf8(form->DelLZHFileName),
                   rtl::ToUtf8(form->AddCSVFileName), rtl::ToUtf8(form->DelCSVFileName)};
        for (const auto& name : working) WriteFile(folder / name, "x");
        form->Button999->Click();
    });
    Application->Run();  // returns once the main window has closed

    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(696, 532));
    // Centred on the screen.
    EXPECT_EQ(on_screen.center(), available.center());
    // The heading band in its colour across the top; the window's face below it.
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(64, 128, 128));
    EXPECT_EQ(shot.pixelColor(690, 35), QColor(64, 128, 128));
    EXPECT_NE(shot.pixelColor(5, 45), QColor(64, 128, 128));
    // White caption text drawn in the band.
    int white = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 696; ++x)
            if (shot.pixelColor(x, y).lightness() > 200) ++white;
    EXPECT_GT(white, 100);

    // The two display buttons are drawn disabled: their darkest pixel is far lighter than that of
    // the retrieval button's caption.
    const int enabled = DarkestInButton(shot, 0);
    EXPECT_LT(enabled, 100);
    EXPECT_GT(DarkestInButton(shot, 1), enabled + 80);
    EXPECT_GT(DarkestInButton(shot, 2), enabled + 80);

    EXPECT_FALSE(form->Widget()->isVisible());
    for (const auto& name : working) EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / "schema.ini"));
    EXPECT_TRUE(boxes.shown.empty());
}
