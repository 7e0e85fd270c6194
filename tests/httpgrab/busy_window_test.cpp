// HttpGrab's window on a desktop (window manager, accessibility bus) while a download waits for a
// server that accepts and never answers: the window keeps answering the accessibility interface
// and the window manager's ping, while the title bar's close request waits until the download
// has given up and then closes the window.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "LoopbackServer.h"
#include "Unit1.h"
#include "busy_window.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

namespace {

namespace fs = std::filesystem;
using testing_http::LoopbackServer;
using testing_http::Reply;
using Clock = std::chrono::steady_clock;

TEST(Desktop, TheWindowAnswersWhileADownloadWaitsAndClosesAfterIt) {
    constexpr int kStallMs = 12000;
    const testkit::TempDir dir("httpgrab-busy");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, rtl::FromUtf8((dir.path / "HttpGrab").string()));
    LoopbackServer server;
    server.Push(Reply{"", Reply::After::Hang});
    std::mutex mutex;
    Clock::time_point asked_at;
    server.OnRequest([&](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        asked_at = Clock::now();
    });
    ::setenv("HTTPGRAB_SITE_HOST", server.HostPort().c_str(), 1);
    std::unique_ptr<Unit1::TForm1> form(vcl::NewForm<Unit1::TForm1>(nullptr));
    form->IdHTTP1->SetReadTimeout(kStallMs);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));

    const busy_window::TReport report = busy_window::Run(
        BUSY_PROBE, {"--start", "Button1", "--read", "buttons", "--close", "wm"},
        [&] { return !form->Widget()->isVisible(); }, 40000);
    ::unsetenv("HTTPGRAB_SITE_HOST");

    ASSERT_FALSE(report.probe.isEmpty()) << report.output;
    const QJsonArray reads = report.probe["reads"].toArray();
    EXPECT_GE(reads.size(), 10);
    for (const auto& r : reads) {
        const QJsonObject read = r.toObject();
        EXPECT_LT(read["took"].toDouble(), 2.0) << "at " << read["at"].toDouble() << " s";
        EXPECT_EQ(read["texts"].toArray(), (QJsonArray{"Button1", "Button2", "Button3"}))
            << "at " << read["at"].toDouble() << " s";
    }
    // The window manager got its answers (it marks a window that does not answer its pings).
    for (const auto& t : report.probe["titles"].toArray())
        EXPECT_FALSE(t.toString().contains("Not Responding")) << t.toString().toStdString();
    EXPECT_LT(report.probe["close_asked_at"].toDouble(), 3.0);

    ASSERT_TRUE(report.closed) << "the window did not close";
    Clock::time_point gave_up;
    {
        std::lock_guard<std::mutex> lock(mutex);
        gave_up = asked_at + std::chrono::milliseconds(kStallMs);
    }
    const double after = std::chrono::duration<double>(report.closed_at - gave_up).count();
    EXPECT_GT(after, -0.5) << "closed before the download gave up";
    EXPECT_LT(after, 3.0) << "the close asked meanwhile did not run right after the handler";
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(fs::file_size(dir.path / "Zelvion.zip"), 0u);
}

}  // namespace
