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
#include <mutex>

#include "LoopbackServer.h"
#include "busy_window.h"
#include "postdelta_test_util.h"
#include "urlmon/UrlMon.h"

namespace {

using namespace postdelta_test;
using testing_http::LoopbackServer;
using testing_http::Reply;
using Clock = std::chrono::steady_clock;

TEST(Desktop, TheWindowAnswersWhileTheRetrievalWaitsAndClosesAfterIt) {
    constexpr int kStallMs = 12000;
    ProgramFolder folder;
    LoopbackServer server;
    server.Push(Reply{"", Reply::After::Hang});
    std::mutex mutex;
    Clock::time_point asked_at;
    server.OnRequest([&](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        asked_at = Clock::now();
    });
    testkit::Hook waits(urlmon::SetWaitsForTesting, 0, kStallMs, 0, 0);
    setenv("POSTDELTA_DOWNLOAD_HOST", server.HostPort().c_str(), 1);
    std::unique_ptr<PostDeltaUnit::TForm1> form = NewMainWindow();
    unsetenv("POSTDELTA_DOWNLOAD_HOST");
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

    ASSERT_FALSE(report.probe.isEmpty()) << report.output;
    const QJsonArray reads = report.probe["reads"].toArray();
    EXPECT_GE(reads.size(), 10);
    for (const auto& r : reads) {
        const QJsonObject read = r.toObject();
        // Panels the handler emptied before it began to wait, read back while it waits.
        EXPECT_LT(read["took"].toDouble(), 2.0) << "at " << read["at"].toDouble() << " s";
        EXPECT_EQ(read["texts"].toArray(), (QJsonArray{"", ""})) << "at " << read["at"].toDouble() << " s";
    }
    // The window manager got its answers (it marks a window that does not answer its pings).
    for (const auto& t : report.probe["titles"].toArray())
        EXPECT_FALSE(t.toString().contains("Not Responding")) << t.toString().toStdString();
    EXPECT_LT(report.probe["close_asked_at"].toDouble(), 3.0);

    ASSERT_TRUE(report.closed) << "the window did not close; " << server.Requests().size()
                               << " requests; probe: " << report.output;
    Clock::time_point gave_up;
    {
        std::lock_guard<std::mutex> lock(mutex);
        gave_up = asked_at + std::chrono::milliseconds(kStallMs);
    }
    const double after = std::chrono::duration<double>(report.closed_at - gave_up).count();
    EXPECT_GT(after, -0.5) << "closed before the download gave up";
    EXPECT_LT(after, 3.0) << "the close asked meanwhile did not run right after the handler";
    // The first archive failed, so nothing else was asked for.
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
