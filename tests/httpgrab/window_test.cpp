// HttpGrab in a real window on an X display against the bundled sample server: the window
// comes up centred, a real mouse click on Button2 downloads the page and shows it, and a
// screenshot of the window is kept as a test artefact.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PythonServer.h"
#include "Unit1.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

namespace fs = std::filesystem;

using testkit::ReadFile;

namespace {

// tools/sample_server.py on a free port, stopped again at the end.
struct SampleServer : testkit::PythonServer {
    SampleServer() : PythonServer("the sample server", SAMPLE_SERVER, {"--port", "0"}) {}
};

TEST(HttpGrabWindow, Button2ShowsTheSamplePage) {
    SampleServer server;
    const testkit::TempDir dir("httpgrab-window");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, rtl::FromUtf8((dir.path / "HttpGrab").string()));
    ::setenv("HTTPGRAB_SITE_HOST", server.HostPort().c_str(), 1);

    Application->CreateForm(Unit1::Form1);
    Unit1::TForm1* form = Unit1::Form1;
    form->Show();
    QWidget* window = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->width(), 342);
    EXPECT_EQ(window->height(), 305);
    const QRect screen = window->screen()->geometry();
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 2);

    QTest::mouseClick(form->Button2->Button(), Qt::LeftButton);
    QTest::qWait(300);  // let the window repaint what the click changed

    const std::string page = ReadFile(fs::path(SAMPLE_SITE) / "index.htm");
    EXPECT_EQ(ReadFile(dir.path / "URLText.Txt"), page);
    // The page as the sample site holds it, its UTF-8 mark gone.
    EXPECT_EQ(form->Memo1->Lines()->Text(),
              u"<!DOCTYPE html>\r\n"
              u"<html lang=\"ja\">\r\n"
              u"<head>\r\n"
              u"<meta charset=\"utf-8\">\r\n"
              u"<title>サンプルサイト</title>\r\n"
              u"</head>\r\n"
              u"<body>\r\n"
              u"<h1>サンプルサイトへようこそ</h1>\r\n"
              u"<p>このページは HttpGrab の動作確認用です。</p>\r\n"
              u"<p>This page is served by tools/sample_server.py on 127.0.0.1.</p>\r\n"
              u"<ul>\r\n"
              u"<li><a href=\"/Brannock/ZipExe/Zelvion.zip\">Zelvion.zip</a> (アーカイブ)</li>\r\n"
              u"<li><img src=\"/Trendal/Image/title02.gif\" alt=\"タイトル画像\"></li>\r\n"
              u"</ul>\r\n"
              u"</body>\r\n"
              u"</html>\r\n");
    EXPECT_EQ(form->Memo1->Lines()->Get(0), u"<!DOCTYPE html>");

    const QPixmap shot = window->screen()->grabWindow(window->winId());
    ASSERT_FALSE(shot.isNull());
    fs::create_directories(ARTIFACT_DIR);
    const std::string png = std::string(ARTIFACT_DIR) + "/httpgrab-after-button2.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(png), "PNG")) << png;
    std::printf("screenshot: %s\n", png.c_str());
    // The form stays with the application, which frees it at the end, as in the program.
}

}  // namespace
