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

#include "Unit1.h"
#include "busy_window.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

namespace {

namespace fs = std::filesystem;

TEST(Desktop, TheWindowAnswersWhileADownloadWaitsAndClosesAfterIt) {
    constexpr int kStallMs = 12000;
    const testkit::TempDir dir("httpgrab-busy");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, rtl::FromUtf8((dir.path / "HttpGrab").string()));
    busy_window::TSilentServer server;
    ::setenv("HTTPGRAB_SITE_HOST", server.HostPort().c_str(), 1);
    std::unique_ptr<Unit1::TForm1> form(vcl::NewForm<Unit1::TForm1>(nullptr));
    form->IdHTTP1->SetReadTimeout(kStallMs);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));

    const busy_window::TReport report = busy_window::Run(
        BUSY_PROBE, {"--start", "Button1", "--read", "buttons", "--close", "wm"},
        [&] { return !form->Widget()->isVisible(); }, 40000);
    ::unsetenv("HTTPGRAB_SITE_HOST");

    ASSERT_NO_FATAL_FAILURE(busy_window::ExpectAnsweredWhileBusy(report, QJsonArray{"Button1", "Button2", "Button3"}));
    ASSERT_TRUE(report.closed) << "the window did not close";
    busy_window::ExpectClosedRightAfter(report, server.AskedAt() + std::chrono::milliseconds(kStallMs));
    EXPECT_EQ(server.Requests(), 1u);
    EXPECT_EQ(fs::file_size(dir.path / "Zelvion.zip"), 0u);
}

}  // namespace
