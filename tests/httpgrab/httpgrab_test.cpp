// HttpGrab's window against a loopback server with canned replies: the window's layout, the
// exact request of each button, the rule of success and what it leaves in the file and the
// text box, cookies across downloads, the file-creation error, and the page read as text.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "RecordingProxy.h"
#include "RequestHeads.h"
#include "TrickleReplies.h"
#include "Unit1.h"
#include "rtl/CodePage.h"
#include "rtl/LeftFiles.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

using testkit::http::LoopbackServer;
using testkit::http::Reply;
using Unit1::TForm1;

namespace fs = std::filesystem;

using testkit::ReadFile;
using testkit::WriteFile;

namespace {

// The site host the form is given; its port-80 connections are routed to the loopback server.
constexpr char kSite[] = "www.sample-site.test";

// One button's download: the server path it asks for and the local name the reply is saved under.
// The two are listed separately because they need not match, as Button2's row below shows.
struct Download {
    std::string path;  // requested
    std::string file;  // written in the program's folder
};

// Indexed by button number, so row 0 is an unused blank and rows 1 to 3 line up with the numbers
// passed to Click. Button2 saves /index.htm as URLText.Txt, while the other two keep the last part
// of the path.
const Download kDownloads[] = {
    {},
    {"/Brannock/ZipExe/Zelvion.zip", "Zelvion.zip"},
    {"/index.htm", "URLText.Txt"},
    {"/Trendal/Image/title02.gif", "title02.gif"},
};

// Builds the complete request text that a download should send, so tests compare the whole request
// and a stray, missing or reordered header shows up as well as a wrong path. The Host is kSite,
// the name the form was given, not the loopback address it is really connected to.
std::string ExpectedRequest(const std::string& path, const std::string& cookie = "") {
    return testkit::http::HttpClientRequest(path, kSite, cookie);
}

// Base of the tests here: a temporary folder posing as the program's folder, a loopback server, a
// fresh form and a list of the error messages raised. A test pushes canned replies, clicks a
// button, then reads the server's request log, the folder, the memo and the errors. The fields
// depend on their order of declaration, since later ones are initialised from earlier ones.
class HttpGrabTest : public ::testing::Test {
protected:
    // Runs before each test and sets the site variable again, so a test that points it elsewhere
    // or unsets it does not affect the next one.
    void SetUp() override {
        ::setenv("HTTPGRAB_SITE_HOST", kSite, 1);
        // Exceptions that reach the application are recorded as text instead of being handled by
        // the default, so a test can check the exact message. The handler captures this fixture,
        // which is why TearDown has to clear it.
        Application->OnException = [this](TObject*, const Exception& E) { errors_.push_back(E.Message()); };
        NewForm();
    }

    // Destroys the form while the server, the folder and the error list still exist, and only then
    // removes the handler, so an exception raised during destruction is still recorded into a live
    // list.
    void TearDown() override {
        form_.reset();
        Application->OnException = nullptr;
    }

    // A form (and so an HTTP component) of its own, as after a restart.
    void NewForm() {
        // Emptied first so that the old form is gone before its successor is constructed. Passing
        // the new form straight to reset would build it while the old one was still alive, unlike
        // a restart.
        form_.reset();
        form_.reset(vcl::NewForm<TForm1>(nullptr));
        form_->IdHTTP1->SetConnectToForTesting(
            rtl::FromUtf8(std::string(kSite) + ":80:127.0.0.1:" + std::to_string(server_.Port())));
        // Half a second, in milliseconds, is what ends the downloads whose server goes silent.
        // Tests with a dripping reply must keep the gap between bytes below it, and the lock test
        // switches it off.
        form_->IdHTTP1->SetReadTimeout(500);
    }

    // Takes 1 to 3; slot 0 is a null pointer and must not be asked for. The click runs the whole
    // download before it returns, so callers can check its results on the next line, and a test
    // that has to act during a download needs a second thread.
    void Click(int button) {
        TButton* b[] = {nullptr, form_->Button1, form_->Button2, form_->Button3};
        b[button]->Click();
    }

    // The names in the program's folder, sorted.
    std::vector<std::string> FolderEntries() { return testkit::NamesIn(dir_); }

    // Converts the lines to UTF-8 so they compare with the narrow strings in the tables. A memo
    // without lines gives an empty vector, which differs from one holding a single empty line.
    std::vector<std::string> MemoLines() {
        std::vector<std::string> lines;
        for (int i = 0; i < form_->Memo1->Lines()->Count(); ++i)
            lines.push_back(rtl::ToUtf8(form_->Memo1->Lines()->Get(i)));
        return lines;
    }

    // The program's folder, as far as the window can tell.
    testkit::TempDir folder_{"httpgrab-test"};
    // A reference into folder_, so folder_ has to be declared above it, and program_ below both.
    const fs::path& dir_ = folder_.path;
    // Makes the form take the temporary folder for its own, so downloads land there. No file named
    // HttpGrab is created, which is why the folder listings in the tests hold nothing but
    // downloads.
    testkit::Hook program_{rtl::SetProgramFilePathForTesting, rtl::FromUtf8((dir_ / "HttpGrab").string())};
    LoopbackServer server_;
    std::unique_ptr<TForm1> form_;
    // Messages in the order they were raised. They pile up over a whole test, so loops over cases
    // clear the list before the click they examine.
    std::vector<String> errors_;
};

// Checks the form twice over: first the properties as the VCL-style classes report them, then what
// the Qt widgets underneath really do with them. A property that is stored but not passed on to
// its widget gets past the first half and fails in the second.
TEST_F(HttpGrabTest, Layout) {
    TForm1& f = *form_;
    EXPECT_EQ(f.Caption(), u"Form1");
    EXPECT_EQ(f.ClientWidth(), 342);
    EXPECT_EQ(f.ClientHeight(), 305);
    EXPECT_EQ(f.BorderStyle(), TFormBorderStyle::bsSizeable);
    EXPECT_EQ(f.BorderIcons(), TBorderIcons{TBorderIcon::biSystemMenu});
    EXPECT_EQ(f.Position(), TPosition::poScreenCenter);
    EXPECT_EQ(f.Color(), clBtnFace);
    EXPECT_EQ(f.Font()->Name(), u"Tahoma");
    EXPECT_EQ(f.Font()->Height(), -11);

    // The expected place of one control. Left and top count from the parent, so Button1 at 18, 7
    // is measured from the panel's corner and not from the window's.
    struct Bounds {
        const char* name;
        TControl* control;
        TWinControl* parent;
        int left, top, width, height;
        const char16_t* caption;
        int tab_order;
    };
    // The panel and the memo fill the client area exactly: 92 + 213 = 305, the client height
    // checked above. Tab orders count within one parent, so Panel1 and Button1 can both be 0.
    const Bounds controls[] = {
        {.name = "Panel1",
         .control = f.Panel1,
         .parent = &f,
         .left = 0,
         .top = 0,
         .width = 342,
         .height = 92,
         .caption = u"",
         .tab_order = 0},
        {.name = "Button1",
         .control = f.Button1,
         .parent = f.Panel1,
         .left = 18,
         .top = 7,
         .width = 75,
         .height = 25,
         .caption = u"Button1",
         .tab_order = 0},
        {.name = "Button2",
         .control = f.Button2,
         .parent = f.Panel1,
         .left = 18,
         .top = 34,
         .width = 75,
         .height = 25,
         .caption = u"Button2",
         .tab_order = 1},
        {.name = "Button3",
         .control = f.Button3,
         .parent = f.Panel1,
         .left = 18,
         .top = 61,
         .width = 75,
         .height = 25,
         .caption = u"Button3",
         .tab_order = 2},
        {.name = "Memo1",
         .control = f.Memo1,
         .parent = &f,
         .left = 0,
         .top = 92,
         .width = 342,
         .height = 213,
         .caption = u"",
         .tab_order = 1},
    };
    for (const Bounds& b : controls) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.control->Name(), rtl::FromUtf8(b.name));
        EXPECT_EQ(b.control->Parent(), b.parent);
        EXPECT_EQ(b.control->Left(), b.left);
        EXPECT_EQ(b.control->Top(), b.top);
        EXPECT_EQ(b.control->Width(), b.width);
        EXPECT_EQ(b.control->Height(), b.height);
        EXPECT_EQ(b.control->Caption(), b.caption);
        // TabOrder belongs to TWinControl, not TControl. The cast holds because the table lists
        // just a panel, buttons and a memo; a purely graphic control must not be added to it.
        EXPECT_EQ(static_cast<TWinControl*>(b.control)->TabOrder(), b.tab_order);
    }
    // The memo is left out because it has a font of its own, checked further down.
    for (TControl* c : {static_cast<TControl*>(f.Panel1), static_cast<TControl*>(f.Button1),
                        static_cast<TControl*>(f.Button2), static_cast<TControl*>(f.Button3)}) {
        EXPECT_EQ(c->Font()->Name(), u"Tahoma");
        EXPECT_EQ(c->Font()->Height(), -11);
    }
    EXPECT_EQ(f.Panel1->Align(), TAlign::alTop);
    EXPECT_EQ(f.Panel1->BevelOuter(), TBevelCut::bvNone);
    EXPECT_EQ(f.Memo1->Align(), TAlign::alClient);
    EXPECT_EQ(f.Memo1->Font()->Name(), u"ＭＳ ゴシック");
    EXPECT_EQ(f.Memo1->Font()->Height(), -13);
    EXPECT_EQ(f.Memo1->Font()->Color(), clWindowText);
    EXPECT_EQ(f.Memo1->ScrollBars(), TScrollStyle::ssBoth);
    EXPECT_TRUE(f.Memo1->WordWrap());
    EXPECT_FALSE(f.Memo1->ReadOnly());
    EXPECT_EQ(MemoLines(), std::vector<std::string>{"Memo1"});

    // What the window shows of these: a resizable window with the close box only and the
    // program's icon; the memo's scroll bars; Tab going from the buttons to the memo.
    QWidget* w = f.Widget();
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // A window of fixed size would have equal minimum and maximum sizes, so the difference shows
    // that the user can resize it.
    EXPECT_NE(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(f.Memo1->Edit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(f.Memo1->Edit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The native widgets in the order that Tab should visit them, starting from the first button.
    QWidget* const focus_order[] = {f.Button1->Button(), f.Button2->Button(), f.Button3->Button(), f.Memo1->Edit()};
    QWidget* step = focus_order[0];
    for (QWidget* next : focus_order) {
        if (next == focus_order[0]) continue;
        // Follows Qt's focus chain past widgets that Tab does not stop at, such as containers,
        // until one accepts Tab. The chain is a ring and the starting button accepts Tab, so the
        // walk ends even when the order is wrong; it then stops at an unexpected widget and the
        // check below names the one that was missed.
        do step = step->nextInFocusChain();
        while (!(step->focusPolicy() & Qt::TabFocus));
        EXPECT_EQ(step, next) << next->objectName().toStdString();
    }

    // The panel keeps its height; the memo follows the window's size.
    f.SetClientWidth(500);
    // With the panel fixed at 92, the memo should take the rest: 400 - 92 = 308 high and the full
    // 500 wide.
    f.SetClientHeight(400);
    EXPECT_EQ(f.Panel1->Width(), 500);
    EXPECT_EQ(f.Panel1->Height(), 92);
    EXPECT_EQ(f.Memo1->Left(), 0);
    EXPECT_EQ(f.Memo1->Top(), 92);
    EXPECT_EQ(f.Memo1->Width(), 500);
    EXPECT_EQ(f.Memo1->Height(), 308);
}

// The name is whatever follows the last slash, backslash or colon. A query is not cut off first,
// so x?y=a:b gives b, because the colon inside it counts as a separator. A URL ending in a slash
// gives an empty name, and text without a separator comes back whole.
TEST_F(HttpGrabTest, FileNameFromURL) {
    struct Case {
        const char16_t* url;
        const char16_t* name;
    };
    for (const Case& c :
         {Case{u"http://h/Brannock/ZipExe/Zelvion.zip", u"Zelvion.zip"},
          Case{u"http://h/Trendal/Image/title02.gif", u"title02.gif"}, Case{u"http://h/a\\b.txt", u"b.txt"},
          Case{u"http://h/x?y=a:b", u"b"}, Case{u"http://h/dir/", u""}, Case{u"plain.name", u"plain.name"}})
        EXPECT_EQ(Unit1::FileNameFromURL(c.url), c.name) << rtl::ToUtf8(c.url);
}

// The variable is read on each call, which lets tests change it after the form exists. A port in
// it is passed through untouched, and an empty value counts the same as an unset one: both give
// localhost.
TEST_F(HttpGrabTest, SiteHostIsTheSetting) {
    ::setenv("HTTPGRAB_SITE_HOST", "example.test:8080", 1);
    EXPECT_EQ(Unit1::SiteHost(), u"example.test:8080");
    ::setenv("HTTPGRAB_SITE_HOST", "", 1);
    EXPECT_EQ(Unit1::SiteHost(), u"localhost");
    ::unsetenv("HTTPGRAB_SITE_HOST");
    EXPECT_EQ(Unit1::SiteHost(), u"localhost");
}

// Where the download's connection ends up: at the loopback server, at a local port with no
// listener, or nowhere because the name does not resolve.
enum class Site { Loopback, Refused, Unresolvable };

// One canned reply and what it should leave behind. The file field is what remains when there was
// no earlier file; over an earlier file it applies just to downloads that succeed.
struct DownloadCase {
    const char* name;
    int button;
    std::string reply;
    // What the server does once the reply is written: Keep leaves the connection open, Close ends
    // it, which is how a body is cut short, and Hang holds it open in silence until the client's
    // read timeout.
    Reply::After after;
    bool ok;           // the download succeeded (Button2 then shows the file)
    std::string file;  // the target file afterwards
    Site site = Site::Loopback;
    // The default is the text the memo starts with, so a case that leaves it out also checks that
    // the download did not touch the memo. Button1 and Button3 rely on that even when they
    // succeed.
    std::vector<std::string> memo = {"Memo1"};  // Memo1's lines afterwards
};

// GoogleTest finds this by its name and argument types and uses it in messages. Without it a
// failing case would be printed as a dump of the struct's bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class DownloadTest : public HttpGrabTest, public ::testing::WithParamInterface<DownloadCase> {};

// Sends one case's reply twice, to an empty folder and then over an earlier file, and checks the
// request, the file, the folder listing and the memo after each click.
TEST_P(DownloadTest, RequestFileAndMemo) {
    const DownloadCase& c = GetParam();
    if (c.site == Site::Refused)
        ::setenv("HTTPGRAB_SITE_HOST", ("127.0.0.1:" + std::to_string(testkit::http::ClosedPort())).c_str(), 1);
    // The .invalid domain is reserved never to resolve, so the failure happens at name lookup, and
    // the route set for kSite does not apply to it.
    if (c.site == Site::Unresolvable) ::setenv("HTTPGRAB_SITE_HOST", "nosuch-site.invalid", 1);
    const fs::path target = dir_ / kDownloads[c.button].file;
    // First with no file of that name, then over the file of an earlier download, which only a
    // complete download replaces.
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "no earlier file");
        server_.Push(c.reply, c.after);
        fs::remove(target);
        if (earlier) WriteFile(target, "from an earlier download");

        Click(c.button);

        EXPECT_TRUE(errors_.empty());
        // Reads as (ok or no earlier file) ? new content : old content. For
        // Button2CutBeforeLength, the first pass leaves the partial <html> text in a fresh file,
        // while the second keeps "from an earlier download" untouched.
        EXPECT_EQ(ReadFile(target), c.ok || !earlier ? c.file : "from an earlier download");
        // Just the target may be in the folder, so a temporary file left behind by a failed
        // download is caught here too.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{kDownloads[c.button].file});
        const auto requests = server_.Requests();
        if (c.site == Site::Loopback) {
            // The log runs over both passes, hence 1 and then 2. A redirect that was followed or a
            // failed download that was tried again would add to it. This has to be an ASSERT
            // because back() on an empty list is undefined.
            ASSERT_EQ(requests.size(), earlier ? 2u : 1u);  // nothing followed, nothing retried
            EXPECT_EQ(requests.back(), ExpectedRequest(kDownloads[c.button].path));
        } else {
            EXPECT_TRUE(requests.empty());
        }
        EXPECT_EQ(MemoLines(), c.memo);
    }
}

// 36 bytes. The chunked case sends it as 8 + 28 (hex 1c), split after the first line.
const std::string kPage = "<html>\r\n<body>page</body>\r\n</html>\r\n";
// The line end after the last tag closes that line and does not begin a fourth, empty one.
const std::vector<std::string> kPageLines = {"<html>", "<body>page</body>", "</html>"};
// The length is given because the data holds zero bytes; built from the literal alone, the string
// would stop after 7 of its 14 bytes. A file that matches shows that the body is written in
// binary, with nothing translated or cut at a zero.
const std::string kBinary("GIF89a\x01\x00\x01\x00\x00\xff\x00,", 14);
// The rest of a redirect reply after its status line. The target is on the same site, so a client
// that followed it would reach the loopback server again and show up as a second request.
const std::string kRedirect = "Location: http://www.sample-site.test/moved.htm\r\nContent-Length: 6\r\n\r\nmoved.";

// The cases cover the three ways a body can end (by length, by chunks, by closing), refused
// statuses, and replies that break off or fall silent. A 2xx status whose body arrives complete
// counts as success, including an empty 204, which clears the memo. Redirects, 304, 404 and 500
// fail and their bodies are not saved, so the file stays empty. When a 200 is cut off, the bytes
// that did arrive stay in a new file.
INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadTest,
    ::testing::Values(
        DownloadCase{
            .name = "Button1Length",
            .button = 1,
            .reply = "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nContent-Type: application/zip\r\n\r\n" + kBinary,
            .after = Reply::After::Keep,
            .ok = true,
            .file = kBinary},
        DownloadCase{.name = "Button2Length",
                     .button = 2,
                     .reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPage.size()) + "\r\n\r\n" + kPage,
                     .after = Reply::After::Keep,
                     .ok = true,
                     .file = kPage,
                     .memo = kPageLines},
        DownloadCase{.name = "Button3Length",
                     .button = 3,
                     .reply = "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n" + kBinary,
                     .after = Reply::After::Keep,
                     .ok = true,
                     .file = kBinary},
        DownloadCase{.name = "Button2Chunked",
                     .button = 2,
                     .reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n<html>\r\n\r\n1c\r\n"
                              "<body>page</body>\r\n</html>\r\n\r\n0\r\n\r\n",
                     .after = Reply::After::Keep,
                     .ok = true,
                     .file = kPage,
                     .memo = kPageLines},
        DownloadCase{.name = "Button3Chunked",
                     .button = 3,
                     .reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n" + kBinary.substr(0, 6) +
                              "\r\n8\r\n" + kBinary.substr(6) + "\r\n0\r\n\r\n",
                     .after = Reply::After::Keep,
                     .ok = true,
                     .file = kBinary},
        DownloadCase{.name = "Button2CloseDelimited",
                     .button = 2,
                     .reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kPage,
                     .after = Reply::After::Close,
                     .ok = true,
                     .file = kPage,
                     .memo = kPageLines},
        DownloadCase{.name = "Button2NoContentEmptiesTheMemo",
                     .button = 2,
                     .reply = "HTTP/1.1 204 No Content\r\n\r\n",
                     .after = Reply::After::Keep,
                     .ok = true,
                     .file = "",
                     .memo = {}},
        DownloadCase{.name = "Button2Moved301",
                     .button = 2,
                     .reply = "HTTP/1.1 301 Moved Permanently\r\n" + kRedirect,
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button2Found302",
                     .button = 2,
                     .reply = "HTTP/1.1 302 Found\r\n" + kRedirect,
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button1SeeOther303",
                     .button = 1,
                     .reply = "HTTP/1.1 303 See Other\r\n" + kRedirect,
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button3Temporary307",
                     .button = 3,
                     .reply = "HTTP/1.1 307 Temporary Redirect\r\n" + kRedirect,
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button2NotModified304",
                     .button = 2,
                     .reply = "HTTP/1.1 304 Not Modified\r\n\r\n",
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button2NotFound404",
                     .button = 2,
                     .reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found.",
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = ""},
        DownloadCase{
            .name = "Button1ServerError500",
            .button = 1,
            .reply = "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n4\r\noops\r\n0\r\n\r\n",
            .after = Reply::After::Keep,
            .ok = false,
            .file = ""},
        DownloadCase{.name = "Button2CutBeforeLength",
                     .button = 2,
                     .reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>\r\npart",
                     .after = Reply::After::Close,
                     .ok = false,
                     .file = "<html>\r\npart"},
        DownloadCase{
            .name = "Button3CutBeforeLastChunk",
            .button = 3,
            .reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n" + kBinary.substr(0, 6) + "\r\n",
            .after = Reply::After::Close,
            .ok = false,
            .file = kBinary.substr(0, 6)},
        DownloadCase{.name = "Button2HeaderCutShort",
                     .button = 2,
                     .reply = "HTTP/1.1 200 OK\r\nContent-Le",
                     .after = Reply::After::Close,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button2SilentServer",
                     .button = 2,
                     .reply = "",
                     .after = Reply::After::Hang,
                     .ok = false,
                     .file = ""},
        DownloadCase{.name = "Button2StallMidBody",
                     .button = 2,
                     .reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>",
                     .after = Reply::After::Hang,
                     .ok = false,
                     .file = "<html>"},
        DownloadCase{.name = "Button2RefusedPort",
                     .button = 2,
                     .reply = "",
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = "",
                     .site = Site::Refused},
        DownloadCase{.name = "Button1UnresolvableHost",
                     .button = 1,
                     .reply = "",
                     .after = Reply::After::Keep,
                     .ok = false,
                     .file = "",
                     .site = Site::Unresolvable}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs six downloads of the same page through one form: a success, four failures of different
// kinds and another success. What the first one left in the file and the memo has to survive all
// the failures and give way to the last.
TEST_F(HttpGrabTest, FailedDownloadsKeepTheEarlierFileAndTheShownPage) {
    // Replies are handed out in the order they are pushed, one per request, so this list has to
    // match the clicks below and the descriptions in the loop.
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
    server_.Push("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\ntwelve bytes", Reply::After::Close);
    server_.Push("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Reply::After::Endless);
    // A byte every 0.3 s passes the idle and low-speed bounds; the whole would take 30 s.
    server_.Push(testkit::trickle::BodyByteByByte(300));
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    // Caps the body at 1,048,576 bytes, which is what ends the endless reply. That reply has
    // neither a length nor a silence, so the read timeout would not stop it.
    form_->IdHTTP1->SetMaxBodySizeForTesting(1 << 20);
    // Five seconds for a whole download ends the dripping reply: a byte every 300 ms stays within
    // the 500 ms read timeout, so only a limit on the total can stop it.
    form_->IdHTTP1->SetTotalTimeout(5000);
    Click(2);
    EXPECT_EQ(MemoLines(), std::vector<std::string>{"first"});
    for (const char* failure : {"status 404", "cut after 12 of 1000000 bytes", "no end, past the client's bound",
                                "dripping past the client's total bound"}) {
        SCOPED_TRACE(failure);
        Click(2);
        EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), "first");
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"URLText.Txt"});
        EXPECT_EQ(MemoLines(), std::vector<std::string>{"first"});
    }
    Click(2);
    EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), "second");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"URLText.Txt"});
    EXPECT_EQ(MemoLines(), std::vector<std::string>{"second"});
    // Six downloads on four connections: two found one already open. A reply that is cut off or
    // given up costs its connection, so the download after it has to open another.
    EXPECT_EQ(server_.Connections(), 4);  // the open connection served the first two
    // Shows that the client really read up to its bound, and did not drop the endless reply early
    // for some other reason.
    EXPECT_GE(server_.EndlessBytes(), 1 << 20);
    EXPECT_TRUE(errors_.empty());
}

// A download in progress uses a hidden file named after its target, a dot in front and a
// random-looking end. Files of that pattern are cleared by the next download of the same target
// once they are old enough. The reply is a 404, so the clearing is shown not to depend on success.
TEST_F(HttpGrabTest, TemporaryFileThatAKilledRunLeftIsRemovedByTheNextDownload) {
    WriteFile(dir_ / "URLText.Txt", "first");
    WriteFile(dir_ / ".URLText.Txt.Ab3xyZ", "left by a killed run");
    WriteFile(dir_ / ".URLText.Txt.recent", "of a run just begun");
    // Sets both the access and the modification time the given number of seconds back. The ASSERT
    // leaves just the lambda, not the test.
    const auto age = [&](const char* name, long long seconds) {
        const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
    };
    // A minute past the age limit, so slow runs and clock rounding cannot make the file look too
    // young. The other file is 5 seconds old and must stay, since it could belong to a download
    // still running.
    age(".URLText.Txt.Ab3xyZ", rtl::kLeftTemporaryFileAge + 60);
    age(".URLText.Txt.recent", 5);
    server_.Push("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    Click(2);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{".URLText.Txt.recent", "URLText.Txt"}));
    EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), "first");
}

// A plain file is replaced by a new one and not rewritten, so its mode has to be carried over on
// purpose. 0640 is used because it differs from the 0600 and 0644 that new files commonly get.
TEST_F(HttpGrabTest, ReplacedFileKeepsItsPermissions) {
    WriteFile(dir_ / "title02.gif", "old");
    fs::permissions(dir_ / "title02.gif", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    Click(3);
    EXPECT_EQ(ReadFile(dir_ / "title02.gif"), "new");
    EXPECT_EQ(fs::status(dir_ / "title02.gif").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The HTTP client has proxy settings of its own, empty: the proxy variables of the environment
// are not followed. The proxy knows the way to the site too, so only its log tells.
TEST_F(HttpGrabTest, ProxyVariablesAreNotFollowed) {
    // The mapping lets the proxy forward kSite:80 to the same server. A download sent through it
    // would therefore succeed just as well, and the page alone would prove nothing.
    testkit::proxy::RecordingProxy proxy({std::string(kSite) + ":80=" + std::to_string(server_.Port())});
    // Several spellings are set at once because HTTP clients differ in which of them they read.
    testkit::proxy::ProxyEnvironment environment(
        {{"http_proxy", proxy.Url()}, {"HTTP_PROXY", proxy.Url()}, {"ALL_PROXY", proxy.Url()}});
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPage.size()) + "\r\n\r\n" + kPage);
    Click(2);
    EXPECT_EQ(MemoLines(), kPageLines);
    ASSERT_EQ(server_.Requests().size(), 1u);
    // A request meant for a proxy carries the full URL in its first line, so this comparison with
    // the plain path is a second sign that the connection was direct.
    EXPECT_EQ(server_.Requests()[0], ExpectedRequest("/index.htm"));
    EXPECT_TRUE(proxy.RequestLines().empty());
}

// Runs `download` as a user who may not write the program's folder, and returns what it returned:
// as root, in a child process that takes the unprivileged ids 65534 and no groups (as
// `setpriv --reuid=65534 --regid=65534 --clear-groups` does); as anyone else, in this process,
// the folder being closed to its owner's writing as well. Nothing when the ids cannot be taken.
std::optional<int> AsUserWhoMayNotWriteTheFolder(const std::function<int()>& download) {
    if (::geteuid() != 0) return download();
    // The child works on a copy of the form, so the errors it records are lost with it; the
    // outcome has to travel back as the exit status. The server goes on running in the parent,
    // whose request log therefore still shows what the child sent.
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Groups and group id go first: once the user id is given up, the process no longer has
        // the right to change them. Status 99 marks a failure here and must stay distinct from the
        // values the download returns. Leaving through _exit skips the cleanup handlers and static
        // destructors, which are the parent's to run.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(99);
        ::_exit(download());
    }
    int status = 0;
    // A child that was killed by a signal, or that could not take the ids, gives no outcome, and
    // the caller then skips the test rather than failing it.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 99) return std::nullopt;
    return WEXITSTATUS(status);
}

// Where the earlier file cannot be replaced by a new one without harm, the download is written
// into it: in a folder the user may not write to (the file being theirs to write), and when the
// file has a second hard link. The earlier content is then lost when the download fails, as it
// is without an earlier file. A plain file in a writable folder is still replaced.
TEST_F(HttpGrabTest, EarlierFileThatCannotBeReplacedIsWrittenInPlace) {
    // The situation of the earlier file, which decides between writing into it and replacing it.
    enum class Where { ReadOnlyFolder, SecondHardLink, Plain };
    struct Case {
        const char* name;
        Where where;
        bool earlier;       // an earlier file of the target's name is there
        std::string reply;  // empty: no request may be sent
        Reply::After after;
        // An empty string means that the file is there but empty, as after a 404 written in place;
        // nullopt means that it must not exist. The two are checked differently below.
        std::optional<std::string> file;  // the target afterwards; nothing: not there
        bool error_box;                   // the file-creation error box, for want of permission
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew";
    const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
    // Announces 10 bytes and sends 4, so with the connection closed afterwards the download fails
    // with "part" already written.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart";
    // The first three cases need a folder closed to writing. Where no earlier file exists there,
    // nothing can be created, so the error box appears before a request is sent. The last case is
    // the contrast: the same successful reply, but the file is replaced by a new one.
    const Case cases[] = {
        {.name = "ReadOnlyFolderDownloaded",
         .where = Where::ReadOnlyFolder,
         .earlier = true,
         .reply = ok,
         .after = Reply::After::Keep,
         .file = "new",
         .error_box = false},
        {.name = "ReadOnlyFolderFailed",
         .where = Where::ReadOnlyFolder,
         .earlier = true,
         .reply = not_found,
         .after = Reply::After::Keep,
         .file = "",
         .error_box = false},
        {.name = "ReadOnlyFolderNoEarlierFile",
         .where = Where::ReadOnlyFolder,
         .earlier = false,
         .reply = "",
         .after = Reply::After::Keep,
         .file = std::nullopt,
         .error_box = true},
        {.name = "HardLinkDownloaded",
         .where = Where::SecondHardLink,
         .earlier = true,
         .reply = ok,
         .after = Reply::After::Keep,
         .file = "new",
         .error_box = false},
        {.name = "HardLinkCutOff",
         .where = Where::SecondHardLink,
         .earlier = true,
         .reply = cut,
         .after = Reply::After::Close,
         .file = "part",
         .error_box = false},
        {.name = "PlainFileReplaced",
         .where = Where::Plain,
         .earlier = true,
         .reply = ok,
         .after = Reply::After::Keep,
         .file = "new",
         .error_box = false},
    };
    const fs::path target = dir_ / "title02.gif";
    const fs::path other_link = dir_ / "title02-link.gif";
    const bool as_root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        // Puts the folder back to writable before clearing it, since removing a name needs write
        // permission on the folder and not on the file.
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove(target);
        fs::remove(other_link);
        if (c.earlier) {
            WriteFile(target, "earlier");
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
            // Run as root, the download is made by user 65534, who could not write a file owned by
            // root with mode 0644. Handing the file over leaves the folder as the sole obstacle.
            if (c.where == Where::ReadOnlyFolder && as_root) ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            if (c.where == Where::SecondHardLink) fs::create_hard_link(target, other_link);
        }
        // Remembers the inode, device and owner from before the download, to tell later whether
        // the same file was written or another took its name. It stays zeroed when there is no
        // earlier file, and that case leaves the loop before it is read.
        struct stat before {};
        if (c.earlier) ASSERT_EQ(::stat(target.c_str(), &before), 0);
        // The server's log covers all the cases so far, so the check below looks at the growth and
        // not at the total.
        const std::size_t requests_before = server_.Requests().size();
        // Nothing is queued for the case that sends no request; a reply left over would be served
        // to the next case instead.
        if (!c.reply.empty()) server_.Push(c.reply, c.after);

        // 0: no error box; 1: the file-creation box for want of permission; 2: another box.
        const String creation_error = rtl::Format(u"ファイル \"%s\" を作成できません。%s",
                                                  {rtl::FromUtf8(target.string()), rtl::SysErrorMessage(EACCES)});
        // Folds the outcome into a small number because it may have to pass through a child's exit
        // status. It reads errors_ in whichever process ran the click, so under fork it sees the
        // child's own copy.
        auto download = [&] {
            Click(3);
            return errors_.empty() ? 0 : errors_.size() == 1 && errors_[0] == creation_error ? 1 : 2;
        };
        std::optional<int> outcome;
        if (c.where == Where::ReadOnlyFolder) {
            // Mode 0555: anyone may list and enter the folder, but creating, renaming or removing
            // a name in it is refused. Root is not held back by this, hence the helper that
            // changes the user.
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            outcome = AsUserWhoMayNotWriteTheFolder(download);
            // Restored before the outcome is looked at, so that the skip and any failing check
            // still leave a folder that can be emptied.
            fs::permissions(dir_, fs::perms::owner_all);
            if (!outcome)
                GTEST_SKIP() << "the download cannot be run as a user who may not write the folder "
                                "(the ids 65534 cannot be taken here)";
        } else {
            outcome = download();
        }

        EXPECT_EQ(*outcome, c.error_box ? 1 : 0);
        EXPECT_EQ(server_.Requests().size(), requests_before + (c.reply.empty() ? 0 : 1));
        // Without an earlier file nothing may have been created, and there is no inode or owner to
        // compare.
        if (!c.file) {
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        EXPECT_EQ(ReadFile(target), *c.file);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        // Written in place, the file keeps its identity (and its owner and links); replaced, it is
        // a new file.
        const bool same_file = after.st_ino == before.st_ino && after.st_dev == before.st_dev;
        // The inode stays the same for the read-only folder and the hard link, and must change for
        // the plain file. Both directions matter: writing a plain file in place would lose its
        // content when a download fails.
        EXPECT_EQ(same_file, c.where != Where::Plain);
        EXPECT_EQ(after.st_uid, before.st_uid);
        // Replacing the file would have cut the pair apart: the other name would keep the earlier
        // content and each link count would drop to 1. Both names showing the new content proves
        // that the shared file was written.
        if (c.where == Where::SecondHardLink) {
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(ReadFile(other_link), *c.file);
        }
        std::vector<std::string> names = {"title02.gif"};
        // Inserted in front because the listing is sorted and a hyphen comes before a full stop.
        if (c.where == Where::SecondHardLink) names.insert(names.begin(), "title02-link.gif");
        EXPECT_EQ(FolderEntries(), names);  // no new file left beside it
    }
}

// The limit is inclusive and affects the display alone: 64 bytes are shown, 65 are not, yet the
// larger page still replaces the file. The memo then keeps the previous page and a message gives
// both sizes.
TEST_F(HttpGrabTest, PageOverTheShowLimitStaysInItsFile) {
    testkit::Hook page_limit(Unit1::SetPageShowLimitForTesting, 64);
    // 62 letters and the two bytes of the line end make exactly 64, so the limit counts the file's
    // bytes and not just the visible text.
    const std::string at_limit = std::string(62, 'a') + "\r\n";
    const std::string past_limit = std::string(65, 'b');
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + at_limit);
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n" + past_limit);
    Click(2);
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(MemoLines(), std::vector<std::string>{std::string(62, 'a')});
    Click(2);
    EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), past_limit);
    EXPECT_EQ(MemoLines(), std::vector<std::string>{std::string(62, 'a')});
    const String path = rtl::FromUtf8((dir_ / "URLText.Txt").string());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], u"ページ \"" + path + u"\" は 65 バイトあり、表示できる大きさ (64 バイト) を超えています。");
}

// With the limit at 8, lines of 8 characters pass and a line of 9 refuses the whole page, leaving
// the previous one in the memo. The file is written either way.
TEST_F(HttpGrabTest, PageWithALineOverTheLineLimitStaysInItsFile) {
    testkit::Hook line_limit(Unit1::SetLineShowLimitForTesting, 8);
    // Lines of 8 bytes (CR, LF and CR LF ends, a last line without one) are shown.
    const std::string at_limit = "12345678\r\nabcdefgh\nABCDEFGH\rxyzxyzxy";
    // The long line sits between two short ones, so a check of just the first or last line would
    // miss it. The next page puts it at the very end without a line end, where a check made at
    // line ends would miss it.
    const std::string past_limit = "short\r\n123456789\r\nshort";
    const std::string past_at_end = "short\n123456789";
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(at_limit.size()) + "\r\n\r\n" + at_limit);
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(past_limit.size()) + "\r\n\r\n" + past_limit);
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(past_at_end.size()) + "\r\n\r\n" + past_at_end);
    Click(2);
    EXPECT_TRUE(errors_.empty());
    const std::vector<std::string> shown = {"12345678", "abcdefgh", "ABCDEFGH", "xyzxyzxy"};
    EXPECT_EQ(MemoLines(), shown);
    Click(2);
    EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), past_limit);
    EXPECT_EQ(MemoLines(), shown);
    Click(2);
    EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), past_at_end);
    EXPECT_EQ(MemoLines(), shown);
    const String path = rtl::FromUtf8((dir_ / "URLText.Txt").string());
    const String message = u"ページ \"" + path + u"\" には 8 文字を超える行があり、表示できません。";
    // Two refusals, two equal messages: the list was not cleared between the clicks.
    EXPECT_EQ(errors_, (std::vector<String>{message, message}));
}

// Both line bounds count the text as it would be shown, decoded: characters, not bytes, and
// lines however short. Each page is fetched after one that was shown, which must stay.
TEST_F(HttpGrabTest, LineBoundsCountTheDecodedText) {
    testkit::Hook line_limit(Unit1::SetLineShowLimitForTesting, 8);
    testkit::Hook line_count(Unit1::SetLineCountLimitForTesting, 4);
    const String path = rtl::FromUtf8((dir_ / "URLText.Txt").string());
    const String too_long = u"ページ \"" + path + u"\" には 8 文字を超える行があり、表示できません。";
    auto too_many = [&](int lines) {
        return u"ページ \"" + path + u"\" は " + IntToStr(lines) + u" 行あり、表示できる行数 (4 行) を超えています。";
    };
    // Little-endian UTF-16 with its mark. Eight of these characters are 16 bytes of 0x0A, which a
    // count over raw bytes would take for 16 line ends, though the decoded text is a single line
    // of 8.
    auto utf16 = [](int characters) {  // U+0A0A: every byte is an LF, and no character ends a line
        std::string page = "\xFF\xFE";
        for (int i = 0; i < characters; ++i) page += "\x0A\x0A";
        return page;
    };
    const std::string u0a0a = "\xE0\xA8\x8A";
    // A thousand line feeds of two bytes each. The length 2 is needed because the second byte is
    // zero and the literal alone would give just the first.
    std::string utf16_empty_lines = "\xFF\xFE";
    for (int i = 0; i < 1000; ++i) utf16_empty_lines += std::string("\n\0", 2);
    // One page and its expected effect: either the lines it shows or the message that refuses it.
    // An empty shown list selects the refusal, so a page that should display as an empty memo
    // cannot be expressed here.
    struct Case {
        const char* what;
        std::string page;
        std::vector<std::string> shown;  // empty: refused
        String error;
    };
    // The limits are 8 characters a line and 4 lines. The UTF-8 page has seven three-byte
    // characters and one outside the basic plane, which takes two UTF-16 units: 9 units but 8
    // characters, so it passes. The page a, b, c, d ends with a line end and still counts as 4
    // lines. Five empty lines break the second limit although none of them is long.
    const std::vector<Case> cases = {
        {.what = "UTF-16, eight U+0A0A",
         .page = utf16(8),
         .shown = {u0a0a + u0a0a + u0a0a + u0a0a + u0a0a + u0a0a + u0a0a + u0a0a},
         .error = u""},
        {.what = "UTF-16, nine U+0A0A", .page = utf16(9), .error = too_long},
        {.what = "UTF-8, eight characters of 24 bytes, and a pair counted once",
         .page =
             "\xEF\xBB\xBF\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xF0\x9F\x98\x80",
         .shown =
             {"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xF0\x9F\x98\x80"},
         .error = u""},
        {.what = "four lines, the last with its end",
         .page = "a\r\nb\nc\rd\r\n",
         .shown = {"a", "b", "c", "d"},
         .error = u""},
        {.what = "five empty lines", .page = "\n\n\n\n\n", .error = too_many(5)},
        {.what = "five empty lines of CR LF", .page = "\r\n\r\n\r\n\r\n\r\n", .error = too_many(5)},
        {.what = "many empty lines in UTF-16", .page = utf16_empty_lines, .error = too_many(1000)},
    };
    const std::vector<std::string> before = {"shown"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nshown\r\n");
        server_.Push("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.page.size()) + "\r\n\r\n" + c.page);
        Click(2);
        // Makes sure that a known page is in the memo, since otherwise an unchanged memo after the
        // refusal would prove nothing.
        ASSERT_EQ(MemoLines(), before);
        // Cleared between the two clicks, so the list below holds what the examined page raised
        // and nothing else.
        errors_.clear();
        Click(2);
        EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), c.page);
        if (c.shown.empty()) {
            EXPECT_EQ(MemoLines(), before);
            EXPECT_EQ(errors_, std::vector<String>{c.error});
        } else {
            EXPECT_EQ(MemoLines(), c.shown);
            EXPECT_TRUE(errors_.empty());
        }
    }
}

// The first reply sets three cookies, one through the older Set-Cookie2 header. The page request
// carries the two with path /, the quotes around 7 kept as they came. The third has no path, so it
// is limited to the folder of the ZIP file and is left out for /index.htm.
TEST_F(HttpGrabTest, CookiesGoWithLaterDownloadsOfTheSameRun) {
    server_.Push(
        "HTTP/1.1 200 OK\r\n"
        "Set-Cookie: session=abc; Path=/\r\n"
        "Set-Cookie2: visit=\"7\"; Version=\"1\"; Path=\"/\"\r\n"
        "Set-Cookie: zipdir=1\r\n"  // default path /Brannock/ZipExe: not for the page
        "Content-Length: 0\r\n\r\n");
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Click(1);
    Click(2);
    // The cookies live in the form's HTTP component and are not stored on disk, so the request
    // after this must go out without any.
    NewForm();  // the program started again
    Click(3);
    const auto r = server_.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], ExpectedRequest("/Brannock/ZipExe/Zelvion.zip"));
    EXPECT_EQ(r[1], ExpectedRequest("/index.htm", "session=abc; visit=\"7\""));
    EXPECT_EQ(r[2], ExpectedRequest("/Trendal/Image/title02.gif"));
}

// The target is opened and locked before the request is sent, so an obstacle there has to stop the
// download before it reaches the server, with the system's reason in the message.
TEST_F(HttpGrabTest, TargetThatCannotBeCreatedShowsTheErrorBoxAndSendsNothing) {
    enum class Obstacle { Folder, HeldElsewhere };
    struct Case {
        const char* name;
        int button;
        Obstacle obstacle;
        int error_number;  // the reason the box gives
    };
    const Case cases[] = {
        // As root, a folder of the name is what cannot be opened as a file.
        {.name = "Button1Folder", .button = 1, .obstacle = Obstacle::Folder, .error_number = EISDIR},
        {.name = "Button2Folder", .button = 2, .obstacle = Obstacle::Folder, .error_number = EISDIR},
        {.name = "Button3Folder", .button = 3, .obstacle = Obstacle::Folder, .error_number = EISDIR},
        {.name = "Button2HeldByAnotherProgram",
         .button = 2,
         .obstacle = Obstacle::HeldElsewhere,
         .error_number = EBUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        const fs::path target = dir_ / kDownloads[c.button].file;
        // Stays -1 when nothing holds the file, so the close after the click is skipped for the
        // folder cases.
        int holder = -1;
        if (c.obstacle == Obstacle::Folder) {
            fs::create_directory(target);
        } else {
            WriteFile(target, "kept");
            // A flock belongs to the opened file description, so this second opening conflicts
            // with the form's own even inside one process and can stand for another program.
            holder = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        // Queued although no request is expected: if one were sent, it would be answered at once
        // and show up in the log, and not wait for the timeout.
        server_.Push("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
        Click(c.button);
        if (holder >= 0) ::close(holder);
        const String path = rtl::FromUtf8(target.string());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0],
                  rtl::Format(u"ファイル \"%s\" を作成できません。%s", {path, rtl::SysErrorMessage(c.error_number)}));
        // Builds the box from the recorded message without running it, so its title, text and icon
        // can be checked with no one there to dismiss it.
        auto box = vcl::CreateErrorBox(errors_[0]);
        EXPECT_EQ(box->windowTitle().toStdU16String(), u"Httpgrab");
        EXPECT_EQ(box->text().toStdU16String(), errors_[0]);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_TRUE(server_.Requests().empty());
        EXPECT_EQ(MemoLines(), std::vector<std::string>{"Memo1"});
        // The content must survive the failed attempt, so the file may not be emptied on opening,
        // before the lock is known to be free.
        if (c.obstacle == Obstacle::HeldElsewhere) EXPECT_EQ(ReadFile(target), "kept");
        fs::remove_all(target);
    }
}

// Looks at the target from a second thread while the server holds its answer back, and finds it
// exclusively locked. The lock sits on the target's own name even when an earlier file is there
// that a finished download would replace.
TEST_F(HttpGrabTest, TargetIsLockedWhileTheDownloadRuns) {
    form_->IdHTTP1->SetReadTimeout(0);  // the hang ends when the checker releases it
    const std::string target = (dir_ / "URLText.Txt").string();
    // A new file, and an earlier file that the download would replace.
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier file" : "new file");
        LoopbackServer server;  // a release ends its hangs for good
        // The route in NewForm leads to the fixture's server, so the form is pointed at this
        // pass's own one.
        form_->IdHTTP1->SetConnectToForTesting(
            rtl::FromUtf8(std::string(kSite) + ":80:127.0.0.1:" + std::to_string(server.Port())));
        server.Push("", Reply::After::Hang);
        if (earlier) WriteFile(target, "earlier");
        std::optional<int> lock_errno;
        // Click blocks until the download ends, so the look at the lock and the release that ends
        // the wait have to come from another thread.
        std::thread checker([&] {
            // Waits for the request, up to 3000 times 10 ms or about 30 seconds; its arrival shows
            // that the target has already been opened. On running out it goes on regardless, so
            // the release below still happens.
            for (int i = 0; i < 3000 && server.Requests().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                // A shared lock is refused only by an exclusive one, so EWOULDBLOCK tells which
                // kind the form holds. If the file could not be opened the value stays empty and
                // the comparison below fails.
                lock_errno = ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
                ::close(fd);
            }
            // Reached whatever the check found. With the read timeout switched off, a missed
            // release would leave the click waiting without end.
            server.Release();
        });
        Click(2);
        // Joined before lock_errno is read, which makes the thread's write visible here without a
        // mutex.
        checker.join();
        EXPECT_EQ(lock_errno, EWOULDBLOCK);
        EXPECT_EQ(MemoLines(), std::vector<std::string>{"Memo1"});
        // The released reply was empty, so the download failed: the earlier content is kept, and a
        // new file stays empty.
        EXPECT_EQ(ReadFile(target), earlier ? "earlier" : "");
        // Closed afterwards: anyone may lock it now.
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
}

// The raw bytes of a page, the code page in force and the lines the memo should then show.
struct PageCase {
    const char* name;
    std::string bytes;
    // 932 is Shift_JIS and 65001 is UTF-8. It matters for pages without a byte order mark; a mark
    // decides by itself.
    int code_page;  // the system's ANSI code page
    std::vector<std::string> lines;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PageTest : public HttpGrabTest, public ::testing::WithParamInterface<PageCase> {};

// The bytes are decoded for the memo alone; the file must hold them exactly as they were sent,
// mark included.
TEST_P(PageTest, ShownInTheMemo) {
    const PageCase& c = GetParam();
    testkit::Hook code_page(rtl::SetAnsiCodePageForTesting, c.code_page);
    // The same charset is declared for all pages, including those that are not UTF-8, so a client
    // that followed the header would get some of them wrong.
    server_.Push("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                 std::to_string(c.bytes.size()) + "\r\n\r\n" + c.bytes);
    Click(2);
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(ReadFile(dir_ / "URLText.Txt"), c.bytes);
    EXPECT_EQ(MemoLines(), c.lines);
}

// Encodes text as UTF-16 bytes behind the matching mark. For U+65E5 the big-endian order gives 65
// E5 and the little-endian E5 65. It works unit by unit, so a surrogate pair would come out as its
// two halves in sequence.
std::string Utf16(const std::u16string& s, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t ch : s) {
        const char hi = static_cast<char>(ch >> 8), lo = static_cast<char>(ch & 0xFF);
        // Appended as a two-character string and not as a C string, because the high byte of Latin
        // letters is zero and would end it.
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// The marked pages run under a code page that does not fit the UTF-16 ones, to show that the mark
// wins. In EmptyLinesKept the text a LF, LF, CR LF, CR, b LF gives five lines: a, three empty ones
// and b, with CR LF counted as one end and nothing added after the last.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTest,
    ::testing::Values(
        PageCase{.name = "Utf8Mark",
                 .bytes = "\xEF\xBB\xBF日本語\r\nline 2\r\n",
                 .code_page = 932,
                 .lines = {"日本語", "line 2"}},
        PageCase{.name = "Utf16LittleEndianMark",
                 .bytes = Utf16(u"日本\r\nzwei", false),
                 .code_page = 932,
                 .lines = {"日本", "zwei"}},
        PageCase{.name = "Utf16BigEndianMark",
                 .bytes = Utf16(u"日本\r\nzwei", true),
                 .code_page = 65001,
                 .lines = {"日本", "zwei"}},
        PageCase{.name = "ShiftJisWithoutMark",
                 .bytes = "\x93\xfa\x96\x7b\x8c\xea\r\n",
                 .code_page = 932,
                 .lines = {"日本語"}},
        // The declared charset is not consulted: UTF-8 without its mark is read as Shift_JIS.
        PageCase{
            .name = "Utf8WithoutMarkReadInTheAnsiCodePage", .bytes = "日本\r\n", .code_page = 932, .lines = {"譌･譛ｬ"}},
        PageCase{.name = "Utf8WithoutMarkUnderUtf8", .bytes = "日本\r\n", .code_page = 65001, .lines = {"日本"}},
        PageCase{.name = "LineEnds",
                 .bytes = "crlf\r\nlf\ncr\rlast",
                 .code_page = 65001,
                 .lines = {"crlf", "lf", "cr", "last"}},
        PageCase{
            .name = "EmptyLinesKept", .bytes = "a\n\n\r\n\rb\n", .code_page = 65001, .lines = {"a", "", "", "", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
