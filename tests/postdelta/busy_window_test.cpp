// PostDelta's window on a desktop (window manager, accessibility bus) while the retrieval waits
// for a server that accepts and never answers: the window keeps answering the accessibility
// interface and the window manager's ping, while a click on 閉じる waits until the download has
// given up and then closes the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>
#include <QWindow>

#include <chrono>

#include "busy_window.h"
#include "postdelta_test_util.h"
#include "urlmon/UrlMon.h"

namespace {

using namespace postdelta_test;

TEST(Desktop, TheWindowAnswersWhileTheRetrievalWaitsAndClosesAfterIt) {
    constexpr int kStallMs = 12000;
    ProgramFolder folder;
    busy_window::TSilentServer server;
    testkit::Hook waits(urlmon::SetWaitsForTesting, 0, kStallMs, 0, 0, 0);
    std::unique_ptr<PostDeltaUnit::TForm1> form = NewMainWindowFor(server.HostPort());
    form->Show();
    QWidget* w = form->Widget();
    for (int i = 0; i < 500 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    ASSERT_TRUE(w->windowHandle() && w->windowHandle()->isExposed());

    const busy_window::TReport report = busy_window::Run(
        BUSY_PROBE, {"--start", "更新データ取得", "--read", "status", "--close", "button:閉じる"},
        [&] { return !form->Widget()->isVisible(); }, 40000);

    // Panels the handler emptied before it began to wait, read back while it waits.
    ASSERT_NO_FATAL_FAILURE(busy_window::ExpectAnsweredWhileBusy(report, QJsonArray{"", ""}));
    ASSERT_TRUE(report.closed) << "the window did not close; " << server.Requests()
                               << " requests; probe: " << report.output;
    busy_window::ExpectClosedRightAfter(report, server.AskedAt() + std::chrono::milliseconds(kStallMs));
    // The first archive failed, so nothing else was asked for.
    EXPECT_EQ(server.Requests(), 1u);
}

}  // namespace
