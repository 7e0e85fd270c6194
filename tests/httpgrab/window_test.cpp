// HttpGrab in a real window on an X display against the bundled sample server: the window
// comes up centred, a real mouse click on Button2 downloads the page and shows it, and a
// screenshot of the window is kept as a test artefact.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "Unit1.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

extern char** environ;

namespace fs = std::filesystem;

using testkit::ReadFile;

namespace {

// tools/sample_server.py on a free port, stopped again at the end.
class SampleServer {
public:
    SampleServer() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const char* argv[] = {"python3", SAMPLE_SERVER, "--port", "0", nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char ch;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
        ::close(out[0]);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix + "127.0.0.1:", 0) == 0) host_ = line.substr(prefix.size());
    }
    ~SampleServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Host() const { return host_; }

private:
    pid_t pid_ = -1;
    std::string host_;
};

TEST(HttpGrabWindow, Button2ShowsTheSamplePage) {
    SampleServer server;
    ASSERT_FALSE(server.Host().empty()) << "the sample server did not start";
    const testkit::TempDir dir("httpgrab-window");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, rtl::FromUtf8((dir.path / "HttpGrab").string()));
    ::setenv("HTTPGRAB_SITE_HOST", server.Host().c_str(), 1);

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
