// HttpGrab's window on a desktop (window manager, accessibility bus) while a download waits for a
// server that drips its answer, five bytes a second: the window keeps answering the accessibility
// interface and the window manager's ping, and the title bar's close asked meanwhile ends the
// wait and closes the window, the earlier file kept and no hidden file of the download left.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTest>

#include <memory>

#include "Unit1.h"
#include "busy_window.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

namespace {

TEST(Desktop, TheWindowAnswersWhileADownloadWaitsAndACloseEndsTheWait) {
    constexpr int kReads = 8;
    const testkit::TempDir dir("httpgrab-busy");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, rtl::FromUtf8((dir.path / "HttpGrab").string()));
    testkit::WriteFile(dir.path / "Zelvion.zip", "earlier");
    testkit::busy_window::TDrippingServer server;
    ::setenv("HTTPGRAB_SITE_HOST", server.HostPort().c_str(), 1);
    std::unique_ptr<Unit1::TForm1> form(vcl::NewForm<Unit1::TForm1>(nullptr));
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget(), 30000));

    const testkit::busy_window::TReport report = testkit::busy_window::Run(
        BUSY_PROBE, {"--start", "Button1", "--read", "buttons", "--close", "wm", "--reads", QString::number(kReads)},
        [&] { return !form->Widget()->isVisible(); }, 90000);
    ::unsetenv("HTTPGRAB_SITE_HOST");

    ASSERT_NO_FATAL_FAILURE(
        testkit::busy_window::ExpectAnsweredWhileBusy(report, QJsonArray{"Button1", "Button2", "Button3"}, kReads));
    ASSERT_TRUE(report.closed) << "the window did not close; probe: " << report.output;
    testkit::busy_window::ExpectClosedAfterTheAsk(report, server);
    EXPECT_EQ(server.Requests(), 1u);
    EXPECT_EQ(testkit::NamesIn(dir.path), std::vector<std::string>{"Zelvion.zip"});
    EXPECT_EQ(testkit::ReadFile(dir.path / "Zelvion.zip"), "earlier");
}

}  // namespace
