// Retrieval of last month's two archives through the real window: a loopback server stands in
// for the download folder, and beside the program lies the recording stand-in of the archiver
// library, the real library, or nothing.
#include <dlfcn.h>

#include <QGuiApplication>

#include "LoopbackServer.h"
#include "UnlhaDouble.h"
#include "retrieval_test_util.h"

#ifndef DOUBLE_FULL_PATH
#error "DOUBLE_FULL_PATH must name the archiver library's stand-in"
#endif

using namespace postdelta_test;
using testing_http::LoopbackServer;
using testing_http::Reply;
using PostDeltaUnit::TForm1;

namespace {

const std::string kFolderPath = "/zipcode/dl/kogaki/lzh/";

std::string ExpectedRequest(const std::string& name, const std::string& host) {
    return "GET " + kFolderPath + name + " HTTP/1.1\r\n"
           "Host: " + host + "\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
           "Accept: */*\r\n\r\n";
}

std::vector<std::string> Paths(const std::vector<std::string>& requests) {
    std::vector<std::string> paths;
    for (const std::string& r : requests) paths.push_back(r.substr(4, r.find(' ', 4) - 4));
    return paths;
}

enum class Library { Double, Real, Missing };

// What the server saw while the client waited for each answer.
struct DuringRequest {
    TCursor cursor;
    String panel0, panel1;
};

// A program folder, a server standing in for the download folder, the window made by the
// program's own creation steps in January 2011 (so the month's names end in 1012), and an
// archiver library of the given kind beside the program.
struct Retrieval {
    ProgramFolder folder;
    ClockAt clock{EncodeDate(2011, 1, 15) + 0.5};
    ErrorBoxes boxes;
    LoopbackServer server;
    std::vector<DuringRequest> during;
    std::unique_ptr<TForm1> form;
    void* double_module = nullptr;
    unlha_double::State* state = nullptr;

    explicit Retrieval(Library library, std::string host = "") {
        if (host.empty()) host = server.HostPort();
        if (library == Library::Double) {
            fs::create_symlink(DOUBLE_FULL_PATH, folder / "UNLHA32.DLL");
            double_module = dlopen(DOUBLE_FULL_PATH, RTLD_NOW | RTLD_LOCAL);
            state = reinterpret_cast<unlha_double::StateFn>(dlsym(double_module, unlha_double::kStateExport))();
            state->Reset();
        } else if (library == Library::Real) {
            fs::create_symlink(UNLHA32_DLL_PATH, folder / "UNLHA32.DLL");
        }
        server.OnRequest([this](const std::string&) {
            // The window's thread is inside the download while this runs.
            during.push_back({Screen->Cursor(), form->StatusBar1->Panels()->Items(0)->Text(),
                              form->StatusBar1->Panels()->Items(1)->Text()});
        });
        setenv("POSTDELTA_DOWNLOAD_HOST", host.c_str(), 1);
        form = NewMainWindow();
        unsetenv("POSTDELTA_DOWNLOAD_HOST");
    }
    ~Retrieval() {
        form.reset();
        if (double_module) dlclose(double_module);
    }

    // Clicks the retrieval button with both panels holding text, as after a display.
    void Click() {
        form->StatusBar1->Panels()->Items(0)->SetText(u"追加数\u300042");
        form->StatusBar1->Panels()->Items(1)->SetText(u"\u30002011年01月05日更新データ(追加分)");
        during.clear();
        form->Button1->Click();
    }
    void SetDisplayButtons(bool enabled) {
        form->Button2->SetEnabled(enabled);
        form->Button3->SetEnabled(enabled);
    }
    // The commands that reached the stand-in's Unlha, in order.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& c : state->CallsOf("Unlha")) out.push_back(c.command);
        return out;
    }
    std::string Extract(const std::string& name) const {
        return "e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 \"" + (folder / name).string() + "\" \"" + folder.path.string() + "/\"";
    }
    void ExpectEndedCleanly() {
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(form->StatusBar1->Panels()->Items(0)->Text(), u"");
        EXPECT_EQ(form->StatusBar1->Panels()->Items(1)->Text(), u"");
        EXPECT_TRUE(boxes.shown.empty());
        for (const DuringRequest& d : during) {
            EXPECT_EQ(d.cursor, crSQLWait);
            EXPECT_EQ(d.panel0, u"");
            EXPECT_EQ(d.panel1, u"");
        }
    }
};

struct RetrievalCase {
    const char* name;
    bool listening;
    std::vector<std::string> replies;     // in order: the added codes' archive, then the abolished
    bool enabled;                         // the display buttons afterwards
    std::vector<std::string> requested;   // archive names the server was asked for
    std::vector<std::string> unpacked;    // archives handed to the library, in order
    std::vector<std::string> local;       // archives in the folder afterwards
};
void PrintTo(const RetrievalCase& c, std::ostream* os) { *os << c.name; }

class OneRetrieval : public ::testing::TestWithParam<RetrievalCase> {};

TEST_P(OneRetrieval, ButtonsCursorPanelsRequestsAndUnpacking) {
    const RetrievalCase& c = GetParam();
    Retrieval r(Library::Double, c.listening ? "" : "127.0.0.1:" + std::to_string(testing_http::ClosedPort()));
    for (const std::string& reply : c.replies) r.server.Push(reply, Reply::After::Close);
    // The buttons start the other way round, so that the retrieval is seen to set them.
    r.SetDisplayButtons(!c.enabled);

    r.Click();

    EXPECT_EQ(r.form->Button2->Enabled(), c.enabled);
    EXPECT_EQ(r.form->Button3->Enabled(), c.enabled);
    r.ExpectEndedCleanly();
    std::vector<std::string> expected_paths;
    for (const std::string& name : c.requested) expected_paths.push_back(kFolderPath + name);
    const auto requests = r.server.Requests();
    EXPECT_EQ(Paths(requests), expected_paths);
    EXPECT_EQ(r.during.size(), requests.size());
    if (!requests.empty()) EXPECT_EQ(requests[0], ExpectedRequest("add_1012.lzh", r.server.HostPort()));

    std::vector<std::string> commands;
    for (const std::string& name : c.unpacked) commands.push_back(r.Extract(name));
    EXPECT_EQ(r.Commands(), commands);
    // One component per archive, each created with the window as the library's owner window.
    const auto owners = r.state->CallsOf("UnlhaSetOwnerWindow");
    ASSERT_EQ(owners.size(), c.unpacked.size());
    for (const auto& call : owners) EXPECT_EQ(call.owner, r.form->GetHandle());
    EXPECT_TRUE(r.state->CallsOf("UnlhaClearOwnerWindow").empty());

    for (const char* name : {"add_1012.lzh", "del_1012.lzh"}) {
        const bool expected = std::find(c.local.begin(), c.local.end(), name) != c.local.end();
        EXPECT_EQ(fs::exists(r.folder / name), expected) << name;
    }
    if (!c.local.empty()) EXPECT_EQ(ReadBytes(r.folder / "add_1012.lzh"), "added codes");
    // Nothing but the schema, the library and the archives that arrived.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(r.folder.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected_names = c.local;
    expected_names.push_back("UNLHA32.DLL");
    expected_names.push_back("schema.ini");
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);
}

const std::string kCutShort = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabolished";

INSTANTIATE_TEST_SUITE_P(
    Retrieval, OneRetrieval,
    ::testing::Values(
        RetrievalCase{"NoServerListening", false, {}, false, {}, {}, {}},
        RetrievalCase{"FirstArchiveNotFound", true, {kNotFound}, false, {"add_1012.lzh"}, {}, {}},
        RetrievalCase{"BothArchivesServed", true, {Ok("added codes"), Ok("abolished codes")}, true,
                      {"add_1012.lzh", "del_1012.lzh"}, {"add_1012.lzh", "del_1012.lzh"},
                      {"add_1012.lzh", "del_1012.lzh"}},
        RetrievalCase{"SecondArchiveNotFound", true, {Ok("added codes"), kNotFound}, true,
                      {"add_1012.lzh", "del_1012.lzh"}, {"add_1012.lzh", "del_1012.lzh"}, {"add_1012.lzh"}},
        RetrievalCase{"SecondArchiveCutShort", true, {Ok("added codes"), kCutShort}, true,
                      {"add_1012.lzh", "del_1012.lzh"}, {"add_1012.lzh", "del_1012.lzh"}, {"add_1012.lzh"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Retrieval, ErrorFromTheArchiverComponentReachesTheErrorBoxAndTheButtonsKeepTheirState) {
    for (const bool enabled_before : {false, true}) {
        SCOPED_TRACE(enabled_before ? "buttons enabled before" : "buttons disabled before");
        Retrieval r(Library::Double);
        r.server.Push(Ok("added codes"), Reply::After::Close);
        r.server.Push(Ok("abolished codes"), Reply::After::Close);
        r.state->set_owner_action = unlha_double::Action::Throw;
        r.SetDisplayButtons(enabled_before);

        r.Click();

        ASSERT_EQ(r.boxes.shown.size(), 1u);
        EXPECT_EQ(r.boxes.shown[0].text, u"the stand-in library was told to throw");
        EXPECT_EQ(r.boxes.shown[0].icon, QMessageBox::Critical);
        r.boxes.shown.clear();
        r.ExpectEndedCleanly();
        EXPECT_EQ(r.form->Button2->Enabled(), enabled_before);
        EXPECT_EQ(r.form->Button3->Enabled(), enabled_before);
        // Both downloads ran; the error came with the first unpacking and ended the retrieval.
        EXPECT_EQ(r.server.Requests().size(), 2u);
        EXPECT_EQ(r.state->CallsOf("UnlhaSetOwnerWindow").size(), 1u);
        EXPECT_TRUE(r.Commands().empty());
    }
}

// ---- With the real archiver library ----

TEST(Retrieval, RealLibraryUnpacksBothListsAndRetrievalsReplaceThem) {
    Retrieval r(Library::Real);
    struct Month {
        std::string add_list, del_list, add_archive, del_archive;
    };
    std::vector<Month> months;
    for (const char* town : {"\x88\xc8\x89\xba\x82\xc9\x8c\x66\x8d\xda\x82\xaa\x82\xc8\x82\xa2\x8f\xea\x8d\x87",
                             "\x92\x86\x89\x9b"}) {
        Month m;
        m.add_list = ChangeList(town);
        m.del_list = ChangeList(std::string(town) + "\x81\x69\x94\x70\x8e\x7e\x81\x6a");
        m.add_archive = Pack(r.folder, "ADD_1012.CSV", m.add_list);
        m.del_archive = Pack(r.folder, "DEL_1012.CSV", m.del_list);
        months.push_back(m);
    }
    ASSERT_NE(months[0].add_archive, months[1].add_archive);

    // Two retrievals in a row: each asks the server again and replaces archives and lists.
    for (const Month& m : months) {
        r.server.Push(Ok(m.add_archive), Reply::After::Close);
        r.server.Push(Ok(m.del_archive), Reply::After::Close);
        r.Click();
        r.ExpectEndedCleanly();
        EXPECT_TRUE(r.form->Button2->Enabled());
        EXPECT_TRUE(r.form->Button3->Enabled());
        EXPECT_EQ(ReadBytes(r.folder / "add_1012.lzh"), m.add_archive);
        EXPECT_EQ(ReadBytes(r.folder / "del_1012.lzh"), m.del_archive);
        EXPECT_EQ(ReadBytes(r.folder / "ADD_1012.CSV"), m.add_list);
        EXPECT_EQ(ReadBytes(r.folder / "DEL_1012.CSV"), m.del_list);
    }
    EXPECT_EQ(Paths(r.server.Requests()),
              (std::vector<std::string>{kFolderPath + "add_1012.lzh", kFolderPath + "del_1012.lzh",
                                        kFolderPath + "add_1012.lzh", kFolderPath + "del_1012.lzh"}));

    // A failed retrieval after them: the buttons go off, and what the last one left stays.
    r.server.Push(kNotFound, Reply::After::Close);
    r.Click();
    r.ExpectEndedCleanly();
    EXPECT_FALSE(r.form->Button2->Enabled());
    EXPECT_FALSE(r.form->Button3->Enabled());
    EXPECT_EQ(r.server.Requests().size(), 5u);
    EXPECT_EQ(ReadBytes(r.folder / "add_1012.lzh"), months[1].add_archive);
    EXPECT_EQ(ReadBytes(r.folder / "del_1012.lzh"), months[1].del_archive);
    EXPECT_EQ(ReadBytes(r.folder / "ADD_1012.CSV"), months[1].add_list);
    EXPECT_EQ(ReadBytes(r.folder / "DEL_1012.CSV"), months[1].del_list);
}

TEST(Retrieval, WithoutTheLibraryTheArchivesArriveAndNothingIsUnpacked) {
    Retrieval r(Library::Missing);
    r.server.Push(Ok("added codes"), Reply::After::Close);
    r.server.Push(Ok("abolished codes"), Reply::After::Close);
    r.Click();
    r.ExpectEndedCleanly();
    EXPECT_TRUE(r.form->Button2->Enabled());
    EXPECT_TRUE(r.form->Button3->Enabled());
    EXPECT_EQ(ReadBytes(r.folder / "add_1012.lzh"), "added codes");
    EXPECT_EQ(ReadBytes(r.folder / "del_1012.lzh"), "abolished codes");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(r.folder.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"add_1012.lzh", "del_1012.lzh", "schema.ini"}));
}

}  // namespace
