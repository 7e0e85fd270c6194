// PostDelta's window on a desktop (window manager, accessibility bus) while the retrieval waits
// for a server that drips its answer, five bytes a second: the window keeps answering the
// accessibility interface and the window manager's ping, and a close asked meanwhile, by the
// title bar or by 閉じる, ends the wait and closes the window: the download abandoned, no file of
// it left, nothing further asked for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>
#include <QWindow>

#include "busy_window.h"
#include "postdelta_test_util.h"

namespace {

using namespace postdelta_test;

struct CloseCase {
    const char* name;
    const char* close;  // the probe's --close
};

class Desktop : public testing::TestWithParam<CloseCase> {};

TEST_P(Desktop, TheWindowAnswersWhileTheRetrievalWaitsAndACloseEndsTheWait) {
    constexpr int kReads = 8;
    ProgramFolder folder;
    WriteFile(folder / "UNLHA32.DLL", "library");
    testkit::busy_window::TDrippingServer server;
    std::unique_ptr<PostDeltaUnit::TForm1> form = NewMainWindowFor(server.HostPort());
    form->Show();
    QWidget* w = form->Widget();
    for (int i = 0; i < 1500 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    ASSERT_TRUE(w->windowHandle() && w->windowHandle()->isExposed());

    const testkit::busy_window::TReport report = testkit::busy_window::Run(
        BUSY_PROBE,
        {"--start", "更新データ取得", "--read", "status", "--close", GetParam().close, "--reads",
         QString::number(kReads)},
        [&] { return !form->Widget()->isVisible(); }, 90000);

    // Panels the handler emptied before it began to wait, read back while it waits.
    ASSERT_NO_FATAL_FAILURE(testkit::busy_window::ExpectAnsweredWhileBusy(report, QJsonArray{"", ""}, kReads));
    ASSERT_TRUE(report.closed) << "the window did not close; " << server.Requests()
                               << " requests; probe: " << report.output;
    testkit::busy_window::ExpectClosedAfterTheAsk(report, server);
    // The first archive was abandoned, so nothing else was asked for, and what the close
    // deletes is gone with the abandoned download's hidden file.
    EXPECT_EQ(server.Requests(), 1u);
    EXPECT_EQ(testkit::NamesIn(folder.path), (std::vector<std::string>{"UNLHA32.DLL", "schema.ini"}));
}

INSTANTIATE_TEST_SUITE_P(, Desktop,
                         testing::Values(CloseCase{"TitleBarClose", "wm"}, CloseCase{"CloseButton", "button:閉じる"}),
                         [](const testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

}  // namespace
