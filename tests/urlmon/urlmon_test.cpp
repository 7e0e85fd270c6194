// The URL download into a file against loopback servers with canned replies: the request bytes,
// the result for every cause, what becomes of the target, redirects, https with a test
// authority, the bounded waits, the proxy variables, and the empty Internet cache.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "TrickleReplies.h"
#include "RecordingProxy.h"
#include "RequestHeads.h"
#include "rtl/BlockingCall.h"
#include "rtl/LeftFiles.h"
#include "rtl/SysUtils.h"
#include "urlmon/UrlMon.h"
#include "urlmon/WinInet.h"
#include "test_files.h"
#include "test_hooks.h"

using testkit::http::LoopbackServer;
using testkit::http::Reply;
using testkit::http::UrlDownloadRequest;
namespace fs = std::filesystem;

using testkit::ReadFile;
using testkit::WriteFile;

namespace {

// What a target holds before a download and must still hold after a failed one. It differs from
// the bodies the canned replies carry, so a target that was overwritten, emptied or half written
// cannot pass for an untouched one.
const std::string kOld = "the earlier archive";

// Results are compared as text so that a failed check prints a code in the form the headers use,
// 0x80070057 for E_INVALIDARG, and not as a negative decimal. The cast to unsigned gives %08X the
// type it expects; ten characters and the terminator fit the 16 bytes.
std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// The wide strings are named locals because the call gets bare pointers into them, which must stay
// valid until it returns. The fixed arguments (no caller, 0 and no callback) are the ones the
// function accepts; the test of its arguments below calls it directly with the others.
HRESULT Download(const std::string& url, const fs::path& target) {
    const String u = rtl::FromUtf8(url);
    const String f = rtl::FromUtf8(target.string());
    return URLDownloadToFileW(nullptr, u.c_str(), f.c_str(), 0, nullptr);
}

// A folder of its own, holding the target "add_1012.lzh" with the bytes of an earlier download.
struct Folder {
    // path is a mere reference into dir, so the folder lives as long as this object does. Both are
    // set before the constructor's body runs, which already needs path through Target().
    testkit::TempDir dir{"urlmon_test"};
    const fs::path& path = dir.path;
    // A download in these tests therefore starts with an older file in place: a success has to
    // replace it and a failure has to leave it. Tests that want a target that does not exist yet
    // choose another name in the same folder.
    Folder() { WriteFile(Target(), kOld); }
    fs::path Target() const { return path / "add_1012.lzh"; }
    // The names in the folder: nothing may be left behind beside the target.
    std::vector<std::string> Names() const { return testkit::NamesIn(path); }
};

// ---- Answers of the server ----

struct AnswerCase {
    const char* name;
    // Queued in this order, one for each request the server is to answer. The cases of this table
    // need a single one, as the test insists on exactly one request.
    std::vector<Reply> replies;
    HRESULT result;
    std::string stored;  // the target afterwards: kOld when it must be untouched
};
// Found by googletest through the namespace of its argument, so it has to stay beside the type.
// Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answer : public ::testing::TestWithParam<AnswerCase> {};

// Runs once for each row of the table below, with a server and a folder of its own, so no row sees
// the queue or the target of another. The row says what the call returns and what the target
// holds; the request and the list of names are the same for all rows, failures included.
TEST_P(Answer, ResultAndTarget) {
    const AnswerCase& c = GetParam();
    LoopbackServer server;
    // The replies must be in the queue before the download starts, for the request is answered
    // from it as soon as it arrives.
    for (const Reply& r : c.replies) server.Push(r);
    Folder folder;
    EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/zipcode/dl/kogaki/lzh/add_1012.lzh", folder.Target())),
              Hex(c.result));
    EXPECT_EQ(ReadFile(folder.Target()), c.stored);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    const auto requests = server.Requests();
    // An assertion that ends the test, since the next line reads the first element. The count of
    // one also shows that a cut or refused answer is not asked for a second time.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], UrlDownloadRequest("/zipcode/dl/kogaki/lzh/add_1012.lzh", server.HostPort()));
}

// The length 11 is given because the literal holds a zero byte, at which the constructor without a
// length would stop. The counted bytes are the five of -lh5-, the zero, 1, 2, CR, LF and 0x1A.
// With the 70000 letters the body has 70011 bytes, and a text-mode write or a stop at the zero
// byte would show as a difference.
const std::string kBody = std::string("-lh5-\0\x01\x02\r\n\x1a", 11) + std::string(70000, 'z');

// A body counts as whole by its length, its closing chunk, or the close when neither was
// announced. The same close is an error once a length or chunks were promised: 9 bytes of 100, or
// 3 of a chunk of 6, give INET_E_DATA_NOT_AVAILABLE. The chunked success stores 5 + 6 = 11 bytes
// without the size lines. For a complete answer the status picks the result: 404 and 410 share
// one, 401 has its own, 503 gets the general failure. The names become test names, so they must be
// unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Results, Answer,
    ::testing::Values(
        AnswerCase{
            .name = "WholeBodyByLength",
            .replies = {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody}},
            .result = S_OK,
            .stored = kBody},
        AnswerCase{
            .name = "WholeBodyChunked",
            .replies =
                {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}},
            .result = S_OK,
            .stored = "hello world"},
        AnswerCase{.name = "BodyUntilClose",
                   .replies = {{.bytes = "HTTP/1.0 200 OK\r\n\r\nto the end", .after = Reply::After::Close}},
                   .result = S_OK,
                   .stored = "to the end"},
        AnswerCase{.name = "EmptyBody", .replies = {{"HTTP/1.1 204 No Content\r\n\r\n"}}, .result = S_OK, .stored = ""},
        AnswerCase{.name = "NotFound",
                   .replies = {{"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found"}},
                   .result = INET_E_OBJECT_NOT_FOUND,
                   .stored = kOld},
        AnswerCase{.name = "Gone",
                   .replies = {{"HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n"}},
                   .result = INET_E_OBJECT_NOT_FOUND,
                   .stored = kOld},
        AnswerCase{.name = "Unauthorized",
                   .replies = {{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}},
                   .result = INET_E_AUTHENTICATION_REQUIRED,
                   .stored = kOld},
        AnswerCase{.name = "ServerError",
                   .replies = {{"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"}},
                   .result = INET_E_DOWNLOAD_FAILURE,
                   .stored = kOld},
        AnswerCase{.name = "RedirectWithoutLocation",
                   .replies = {{"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"}},
                   .result = INET_E_DOWNLOAD_FAILURE,
                   .stored = kOld},
        AnswerCase{.name = "BodyCutShortOfItsLength",
                   .replies = {{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part",
                                .after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld},
        AnswerCase{.name = "ChunkedBodyCutShort",
                   .replies = {{.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n wo",
                                .after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld},
        AnswerCase{.name = "ChunkedBodyWithoutItsLastChunk",
                   .replies = {{.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
                                .after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld},
        AnswerCase{.name = "NoAnswerAtAll",
                   .replies = {{.after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld},
        // No empty line ends the header: whatever it was to say, no answer arrived.
        AnswerCase{.name = "HeaderCutInsideALine",
                   .replies = {{.bytes = "HTTP/1.1 200 OK\r\nContent-Le", .after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld},
        AnswerCase{.name = "HeaderCutAfterALine",
                   .replies = {{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", .after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld},
        AnswerCase{.name = "NotHttp",
                   .replies = {{.bytes = "SSH-2.0-OpenSSH\r\n", .after = Reply::After::Close}},
                   .result = INET_E_DATA_NOT_AVAILABLE,
                   .stored = kOld}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Causes found before or without an answer ----

struct AddressCase {
    const char* name;
    std::string url;  // "{closed}" stands for a loopback port on which nothing listens
    HRESULT result;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class Address : public ::testing::TestWithParam<AddressCase> {};

// No server is started here, so a row's result has to come from the checks of the address, from
// looking up the name or from the attempt to connect. The older file must survive each of them.
TEST_P(Address, ResultAndTargetUntouched) {
    const AddressCase& c = GetParam();
    std::string url = c.url;
    if (const auto at = url.find("{closed}"); at != std::string::npos)
        url.replace(at, 8, "127.0.0.1:" + std::to_string(testkit::http::ClosedPort()));
    Folder folder;
    EXPECT_EQ(Hex(Download(url, folder.Target())), Hex(c.result));
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
}

// The rows keep apart causes that are easily merged. An empty address is a bad argument, while
// text without a scheme or a host is an invalid URL; a well-formed address with a scheme other
// than http or https is an unknown protocol, file included, so no local file can be copied this
// way. The top-level name "invalid" is reserved and resolves nowhere, which makes the lookup
// failure repeatable.
INSTANTIATE_TEST_SUITE_P(
    Results, Address,
    ::testing::Values(
        AddressCase{.name = "NothingListening", .url = "http://{closed}/add_1012.lzh", .result = INET_E_CANNOT_CONNECT},
        AddressCase{.name = "NameDoesNotResolve",
                    .url = "http://nosuch-host.invalid/add_1012.lzh",
                    .result = INET_E_RESOURCE_NOT_FOUND},
        AddressCase{.name = "NotAnAddress", .url = "add_1012.lzh", .result = INET_E_INVALID_URL},
        AddressCase{.name = "NoHost", .url = "http://:80/add_1012.lzh", .result = INET_E_INVALID_URL},
        AddressCase{.name = "Ftp", .url = "ftp://127.0.0.1/add_1012.lzh", .result = INET_E_UNKNOWN_PROTOCOL},
        AddressCase{.name = "LocalFile", .url = "file:///etc/hostname", .result = INET_E_UNKNOWN_PROTOCOL},
        AddressCase{.name = "Empty", .url = "", .result = E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the function directly, since the helper Download cannot pass a null pointer, a nonzero
// fourth argument or a callback. Each call breaks one rule and keeps the others, so each result
// can be traced to a single argument.
TEST(URLDownloadToFile, ArgumentsTheProgramsNeverPass) {
    Folder folder;
    const String url = u"http://127.0.0.1:1/x";
    const String file = rtl::FromUtf8(folder.Target().string());
    EXPECT_EQ(URLDownloadToFileW(nullptr, nullptr, file.c_str(), 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(URLDownloadToFileW(nullptr, url.c_str(), nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 1, nullptr), E_INVALIDARG);
    // Any pointer that is not null serves here, and the folder's address is at hand. It is no
    // callback object, so the test relies on the function refusing it without calling through it.
    // The result differs from the bad arguments above: a callback is legal but not supported.
    EXPECT_EQ(
        URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 0, reinterpret_cast<IBindStatusCallback*>(&folder)),
        E_NOTIMPL);
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
}

// ---- Targets that cannot be written ----

TEST(URLDownloadToFile, TargetThatCannotBeWrittenFailsWithoutAskingTheServer) {
    struct Case {
        const char* name;
        std::string target;  // relative to the folder
        bool read_only_folder;
    };
    // Three ways in which no file can be put at the target: its folder does not exist, the name
    // belongs to a folder already, or the folder takes no new entries. They share one result,
    // INET_E_CANNOT_LOAD_DATA.
    const Case cases[] = {Case{.name = "folder missing", .target = "missing/add_1012.lzh", .read_only_folder = false},
                          Case{.name = "target is a folder", .target = "sub", .read_only_folder = false},
                          Case{.name = "folder read-only", .target = "add_1012.lzh", .read_only_folder = true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits do not hold back the superuser, so the download would succeed and the
        // case would fail for no fault of the code. Only this case is passed over with continue; a
        // skip would end the whole test along with it.
        if (c.read_only_folder && geteuid() == 0) {
            std::printf("read-only folder not tried: the superuser writes into any folder\n");
            continue;
        }
        LoopbackServer server;
        // A good answer stands ready, so the failure cannot be blamed on the server. That it is
        // still unasked at the end shows that the target is tried before a request goes out.
        server.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
        Folder folder;
        fs::create_directory(folder.path / "sub");
        // The file inside makes "sub" a folder that is not empty. Checked again afterwards, it
        // shows that the folder in the target's place was neither replaced nor cleared.
        WriteFile(folder.path / "sub" / "inside", "kept");
        // Only the owner's write bit goes; reading and searching the folder still work, so the
        // failure comes from creating a file in it.
        if (c.read_only_folder) fs::permissions(folder.path, fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.path / c.target)),
                  Hex(INET_E_CANNOT_LOAD_DATA));
        // Given back in all cases, where it changes nothing if the bit is still set. It has to
        // happen before the folder object goes out of scope, because the files in a folder without
        // write permission cannot be deleted.
        fs::permissions(folder.path, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(ReadFile(folder.Target()), kOld);
        EXPECT_EQ(ReadFile(folder.path / "sub" / "inside"), "kept");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"add_1012.lzh", "sub"}));
        EXPECT_TRUE(server.Requests().empty());
    }
}

// A name as long as the file system allows still downloads: its temporary name is cut to fit.
TEST(URLDownloadToFile, TargetNameOfTheLongestLength) {
    struct Case {
        const char* name;
        std::string file;
    };
    const std::string kana = "\xE3\x81\x82";  // あ, 3 bytes: the cut must not split it
    // 251 letters and the 4 bytes of ".lzh" make 255, and so do 85 characters of 3 bytes. 255
    // bytes is the usual limit for one name on Linux file systems, so a temporary name formed by
    // adding to the full target name would be refused.
    for (const Case& c :
         {Case{"255 ASCII bytes", std::string(251, 'a') + ".lzh"}, Case{"255 bytes of three-byte characters", [&] {
                                                                            std::string f;
                                                                            for (int i = 0; i < 85; ++i) f += kana;
                                                                            return f;
                                                                        }()}}) {
        SCOPED_TRACE(c.name);
        // Guards the test itself: with a shorter name it would pass without reaching the limit.
        ASSERT_EQ(c.file.size(), 255u);
        LoopbackServer server;
        server.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
        Folder folder;
        const fs::path target = folder.path / c.file;
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/long.lzh", target)), Hex(S_OK));
        EXPECT_EQ(ReadFile(target), "new");
        std::vector<std::string> names = {"add_1012.lzh", c.file};
        // The expected names have to be in the order in which Names() gives them, and that differs
        // between the two cases: the name of many a's comes before "add_1012.lzh", the kana name,
        // whose first byte is 0xE3, after it.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(folder.Names(), names);  // no temporary file left
    }
}

// Two downloads in one test: the first creates a file, whose mode comes from the umask, and the
// second replaces one, whose mode has to be carried over. A temporary file moved into place with
// its own private mode would fail both.
TEST(URLDownloadToFile, NewTargetIsCreatedWithTheUsualModeAndAnOldOneKeepsItsMode) {
    LoopbackServer server;
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    Folder folder;
    // With this mask a file asked for as 0666 becomes 0640: the group loses write, the others lose
    // everything. The mask belongs to the whole process, so it is put back straight after the one
    // download it is meant for.
    const mode_t mask = umask(027);
    const fs::path fresh = folder.path / "del_1012.lzh";
    EXPECT_EQ(Download("http://" + server.HostPort() + "/del_1012.lzh", fresh), S_OK);
    umask(mask);
    EXPECT_EQ(ReadFile(fresh), "one");
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    // An odd mode on purpose. No usual umask gives 0604, so finding it after the download means
    // that it was taken from the old file.
    fs::permissions(folder.Target(), static_cast<fs::perms>(0604));
    EXPECT_EQ(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target()), S_OK);
    EXPECT_EQ(ReadFile(folder.Target()), "two");
    EXPECT_EQ(fs::status(folder.Target()).permissions() & fs::perms::all, static_cast<fs::perms>(0604));
}

// ---- Redirects ----

TEST(URLDownloadToFile, RedirectsOfEveryKindAreFollowed) {
    // The five statuses differ in HTTP over the method and over how long the move lasts. For a
    // download, which asks with GET, they come to the same: the new address is asked in the same
    // way.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        LoopbackServer server;
        // The Location holds a path alone, so it has to be completed with the scheme, host and
        // port of the request it answers. The second request checked below therefore goes to the
        // same server and names the same host and port.
        server.Push("HTTP/1.1 " + std::to_string(status) +
                    " Moved\r\nLocation: /new/add_1012.lzh\r\nContent-Length: 11\r\n\r\nlook there.");
        server.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narchive");
        Folder folder;
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/old/add_1012.lzh", folder.Target())), Hex(S_OK));
        EXPECT_EQ(ReadFile(folder.Target()), "archive");  // the redirect's own body is not stored
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1], UrlDownloadRequest("/new/add_1012.lzh", server.HostPort()));
    }
}

TEST(URLDownloadToFile, RedirectsEndAtTen) {
    // One count on each side of the limit. With 10, /hop0 to /hop9 are redirected and /hop10 gets
    // the archive, which makes 1 + 10 = 11 requests. With 11, /hop10 is answered with one more
    // redirect, to /hop11, and the download fails there, again after 11 requests.
    for (const int redirects : {10, 11}) {
        SCOPED_TRACE(redirects);
        LoopbackServer server;
        for (int i = 1; i <= redirects; ++i)
            server.Push("HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i) + "\r\nContent-Length: 0\r\n\r\n");
        server.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narchive");
        Folder folder;
        const HRESULT hr = Download("http://" + server.HostPort() + "/hop0", folder.Target());
        if (redirects == 10) {
            EXPECT_EQ(Hex(hr), Hex(S_OK));
            EXPECT_EQ(ReadFile(folder.Target()), "archive");
            EXPECT_EQ(server.Requests().size(), 11u);
        } else {
            EXPECT_EQ(Hex(hr), Hex(INET_E_REDIRECT_FAILED));
            EXPECT_EQ(ReadFile(folder.Target()), kOld);
            EXPECT_EQ(server.Requests().size(), 11u);  // the eleventh redirect is not followed
        }
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    }
}

TEST(URLDownloadToFile, RedirectLoopFails) {
    LoopbackServer server;
    // Twenty replies are more than the 11 that can be used, so the server does not run dry and the
    // end has to come from the download's own count. The repeated address is no reason to stop
    // earlier: the same 11 requests are made as for a chain of different ones.
    for (int i = 0; i < 20; ++i) server.Push("HTTP/1.1 301 Moved\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    Folder folder;
    EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/again", folder.Target())), Hex(INET_E_REDIRECT_FAILED));
    EXPECT_EQ(server.Requests().size(), 11u);
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
}

// The result is INET_E_REDIRECT_FAILED, not the INET_E_UNKNOWN_PROTOCOL that the same schemes give
// as a first address. A server must not be able to steer a download to a local file or another
// protocol, so the single request is the one that brought the redirect.
TEST(URLDownloadToFile, RedirectToAnotherSchemeIsRefused) {
    for (const char* location : {"file:///etc/hostname", "ftp://127.0.0.1/add_1012.lzh", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(location);
        LoopbackServer server;
        server.Push(std::string("HTTP/1.1 302 Found\r\nLocation: ") + location + "\r\nContent-Length: 0\r\n\r\n");
        Folder folder;
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())),
                  Hex(INET_E_REDIRECT_FAILED));
        EXPECT_EQ(ReadFile(folder.Target()), kOld);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// ---- https ----

// The certificates, made fresh for this run by the test authority script.
struct Certificates {
    testkit::TempDir folder{"urlmon_certs"};
    const fs::path& dir = folder.path;
    Certificates() {
        // CERT_SCRIPT is a string literal from the build and is joined to its neighbours when
        // compiled. The single quotes keep the shell from splitting either path at a space, but a
        // path holding a single quote itself would break the command.
        const std::string cmd = "bash '" CERT_SCRIPT "' '" + dir.string() + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not make the test certificates";
    }
};

// tls_relay.py in front of a loopback server: TLS outside, the plain server's bytes inside.
struct TlsRelay : testkit::PythonServer {
    // The relay is told the port of the server behind it, so that server has to exist first.
    // Declared earlier in the tests, it also outlives the relay, as locals are destroyed in
    // reverse order.
    TlsRelay(const fs::path& cert, const fs::path& key, int backend_port)
        : PythonServer("the TLS relay", TLS_RELAY, {cert.string(), key.string(), std::to_string(backend_port)}) {}
};

// Shares one set of certificates among the tests of a suite, because making them means running a
// script. Tests pick a pair by its base name, "server" giving server.pem and server.key, and trust
// the test authority through a hook. Cert(), Key() and TestAuthority() can be used only between
// the set-up and the tear-down of the suite, as they read through certs_.
class Https : public ::testing::Test {
protected:
    // Runs again for each suite derived from this fixture, such as the proxy ones. All use the one
    // static pointer, which works because a suite is torn down before the next is set up.
    static void SetUpTestSuite() { certs_ = new Certificates; }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    static fs::path Cert(const std::string& name) { return certs_->dir / (name + ".pem"); }
    static fs::path Key(const std::string& name) { return certs_->dir / (name + ".key"); }
    static String TestAuthority() { return rtl::FromUtf8(Cert("ca").string()); }
    // The test authority trusted as well as the system's store, for the life of what it returns.
    static testkit::Hook TrustTestAuthority() { return {urlmon::AddCertificateAuthorityForTesting, TestAuthority()}; }
    static Certificates* certs_;
};
Certificates* Https::certs_ = nullptr;

TEST_F(Https, HttpRedirectedToHttpsWithTheTestAuthority) {
    // The hook must be kept in a named variable. As a discarded temporary it would end with this
    // statement, and the handshake below would meet an authority that is no longer trusted.
    const testkit::Hook trust = TrustTestAuthority();
    LoopbackServer secure;
    secure.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narchive");
    TlsRelay relay(Cert("server"), Key("server"), secure.Port());
    LoopbackServer plain;
    // The address names the relay's port, not that of the server behind it. The relay takes the
    // TLS off, so the request arrives readable at the plain server, but its Host line carries the
    // relay's port, as the last check expects.
    const std::string secure_url = "https://127.0.0.1:" + std::to_string(relay.Port()) + "/lzh/add_1012.lzh";
    plain.Push("HTTP/1.1 301 Moved Permanently\r\nLocation: " + secure_url + "\r\nContent-Length: 0\r\n\r\n");
    Folder folder;
    EXPECT_EQ(Hex(Download("http://" + plain.HostPort() + "/lzh/add_1012.lzh", folder.Target())), Hex(S_OK));
    EXPECT_EQ(ReadFile(folder.Target()), "archive");
    ASSERT_EQ(secure.Requests().size(), 1u);
    EXPECT_EQ(secure.Requests()[0],
              UrlDownloadRequest("/lzh/add_1012.lzh", "127.0.0.1:" + std::to_string(relay.Port())));
}

TEST_F(Https, CertificateThatDoesNotVerifyFails) {
    struct Case {
        const char* name;
        const char* cert;
        bool trust_test_authority;
    };
    // Each row breaks one part of the check and leaves the rest in order: the signer, the name in
    // the certificate, or the trust in the signer. The last uses the same "server" certificate
    // that succeeds in the test above, so the missing authority alone makes the difference.
    const Case cases[] = {
        Case{.name = "signed by an unknown authority", .cert = "untrusted", .trust_test_authority = true},
        Case{.name = "issued for another name", .cert = "wrongname", .trust_test_authority = true},
        Case{.name = "test authority not added: only the system's store counts",
             .cert = "server",
             .trust_test_authority = false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Hook trust(urlmon::AddCertificateAuthorityForTesting, c.trust_test_authority ? TestAuthority() : u"");
        LoopbackServer secure;
        secure.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narchive");
        TlsRelay relay(Cert(c.cert), Key(c.cert), secure.Port());
        Folder folder;
        EXPECT_EQ(Hex(Download("https://127.0.0.1:" + std::to_string(relay.Port()) + "/add_1012.lzh", folder.Target())),
                  Hex(INET_E_INVALID_CERTIFICATE));
        EXPECT_EQ(ReadFile(folder.Target()), kOld);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
        EXPECT_TRUE(secure.Requests().empty());  // nothing was sent over the unverified connection
    }
}

// A server that answers whatever arrives first with a plain HTTP error and hangs up, as a web
// server does when a TLS greeting reaches its plain port.
class PlainAnswerToAnything {
public:
    // Port 0, left by the zeroed address, lets the system choose a free one; getsockname then
    // tells which. The socket listens before the thread starts, so a client may connect as soon as
    // the constructor returns, even if the thread has not reached accept yet.
    PlainAnswerToAnything() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(a.sin_port);
        // Serves one connection and ends. The reply waits for the first bytes to arrive, so that
        // the client has sent its greeting and gets the plain text where it expects the TLS
        // answer.
        thread_ = std::thread([this] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char buf[4096];
            if (read(fd, buf, sizeof buf) > 0) {
                // An array and not a pointer, so that sizeof gives the length of the text; the 1
                // taken off below is the terminating zero, which is not to be sent.
                const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!write(fd, reply, sizeof reply - 1);
            }
            close(fd);
        });
    }
    ~PlainAnswerToAnything() {
        // Shutting the listener down wakes a thread still blocked in accept, which then gets an
        // error and returns; without it the join would hang when no client came. The descriptor is
        // closed after the join, so the thread cannot use a number that has been closed or given
        // to another file.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The connection is made and bytes come back, but they are not TLS. That is told apart from a
// certificate that does not verify and from a handshake that gets no answer, each of which has its
// own result in the tests around this one.
TEST_F(Https, PlainServerOnTheHttpsPortIsASecurityProblem) {
    const testkit::Hook trust = TrustTestAuthority();
    PlainAnswerToAnything server;
    Folder folder;
    EXPECT_EQ(Hex(Download("https://" + server.HostPort() + "/add_1012.lzh", folder.Target())),
              Hex(INET_E_SECURITY_PROBLEM));
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
}

// ---- Bounded waits ----

// The connect and idle bounds the tests set; the low-speed bound keeps its default of a minute.
constexpr int kShortWaitMs = 300;
// The five numbers are the connect bound, the idle bound, the span and the rate of the low-speed
// bound, and the bound for the whole download, the times in milliseconds. A zero leaves its bound
// at the default.
struct ShortWaits : testkit::Hook {
    ShortWaits() : Hook(urlmon::SetWaitsForTesting, kShortWaitMs, kShortWaitMs, 0, 0, 0) {}
};

TEST_F(Https, HandshakeThatNeverEndsFailsAfterTheConnectBound) {
    ShortWaits waits;
    // A plain server takes the client's greeting for the start of a request head and waits on.
    LoopbackServer server;
    // No reply is queued: the server goes on waiting for a request head that does not come. The
    // TCP connection itself is made at once, so the wait that must be cut is the one for the TLS
    // handshake.
    Folder folder;
    EXPECT_EQ(Hex(Download("https://" + server.HostPort() + "/add_1012.lzh", folder.Target())),
              Hex(INET_E_CONNECTION_TIMEOUT));
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
}

TEST(URLDownloadToFile, SilenceAfterConnectingFailsAfterTheIdleBound) {
    // The whole download's bound, a minute, stands behind the idle bound: the two give the same
    // result, so which one ended the wait shows in the time taken, half the minute being far off
    // either, however loaded the machine.
    constexpr int kBackstopMs = 60000;
    testkit::Hook waits(urlmon::SetWaitsForTesting, kShortWaitMs, kShortWaitMs, 0, 0, kBackstopMs);
    struct Case {
        const char* name;
        std::string sent;  // before the server falls silent
    };
    // The silence begins at three stages: before any byte, after a head that promises 100 bytes,
    // and after 5 of those 100. A result that depended on how far the answer had come would show
    // here.
    for (const Case& c :
         {Case{"silent server", ""}, Case{"silent after the head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"},
          Case{"stalled body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart"}}) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        // The connection stays open without sending. If it were closed, the download would learn
        // of the end and report INET_E_DATA_NOT_AVAILABLE instead of a time-out.
        server.Push(c.sent, Reply::After::Hang);
        Folder folder;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())),
                  Hex(INET_E_CONNECTION_TIMEOUT));
        // The idle bound of 300 ms has to end the wait, and 30 seconds are allowed for it. The
        // backstop could not give a result before 60 seconds, so the two cannot be mixed up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBackstopMs / 2));
        EXPECT_EQ(ReadFile(folder.Target()), kOld);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    }
}

// A close asked while the download waits (rtl/BlockingCall.h) abandons it at once, a dripping
// body that no bound would end included; asked before, no request goes out. Either way the
// earlier file stays and nothing is left beside it.
TEST(URLDownloadToFile, AnAbandonedDownloadFailsAtOnceAndKeepsTheEarlierFile) {
    struct Case {
        const char* name;
        bool before;  // abandoned before the download begins, else once the request came
    };
    for (const Case& c :
         {Case{.name = "while the body drips", .before = false}, Case{.name = "before it begins", .before = true}}) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.Push(testkit::trickle::DripsForHours());
        // Set in both cases. It runs once the request has arrived, when the download is already
        // waiting for the answer; in the case abandoned beforehand no request comes and it stays
        // unused.
        server.OnRequest([](const std::string&) { rtl::AbandonBlockingCalls(); });
        Folder folder;
        if (c.before) rtl::AbandonBlockingCalls();
        const HRESULT hr = Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target());
        // The request to abandon holds until it is taken back, as the second case shows by making
        // it before the download starts. It is lifted right after the call, before anything is
        // checked, or the later downloads of this process would be abandoned as well.
        rtl::ResumeBlockingCalls();
        EXPECT_EQ(Hex(hr), Hex(E_ABORT));
        EXPECT_EQ(server.Requests().size(), c.before ? 0u : 1u);
        EXPECT_EQ(ReadFile(folder.Target()), kOld);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    }
}

struct TrickleCase {
    const char* name;
    std::vector<Reply> replies;  // the last one trickles, a byte every `drip_ms`
    HRESULT result;
    std::string stored;  // the target afterwards: kOld when it must be untouched
};
void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }

class Trickle : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(Trickle, LowSpeedBound) {
    // Bytes come more often than the idle bound, so only the low-speed bound can end a trickle:
    // here fewer than 20 bytes a second over one second.
    testkit::Hook waits(urlmon::SetWaitsForTesting, 300, 1000, 1000, 20, 0);
    const TrickleCase& c = GetParam();
    LoopbackServer server;
    for (const Reply& r : c.replies) server.Push(r);
    Folder folder;
    EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())), Hex(c.result));
    EXPECT_EQ(ReadFile(folder.Target()), c.stored);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
}

// A redirect whose body comes at once: the next answer's bytes still count as arrivals.
const Reply kRedirect{"HTTP/1.1 302 Found\r\nLocation: /next/add_1012.lzh\r\nContent-Length: 4000\r\n\r\n" +
                      std::string(4000, 'r')};

// One byte every 150 ms is under 7 a second and fails the bound of 20; one every 10 ms is up to
// 100 a second and passes. The redirect's 4000 bytes arrive at once, and averaged over the whole
// download they would cover 4000 / 20 = 200 seconds of trickling. The row that trickles after a
// redirect therefore fails only if the speed is measured over the recent span.
INSTANTIATE_TEST_SUITE_P(Waits, Trickle,
                         ::testing::Values(TrickleCase{.name = "HeadTrickles",
                                                       .replies = {testkit::trickle::HeadTrickles()},
                                                       .result = INET_E_CONNECTION_TIMEOUT,
                                                       .stored = kOld},
                                           TrickleCase{.name = "BodyTrickles",
                                                       .replies = {testkit::trickle::BodyTrickles()},
                                                       .result = INET_E_CONNECTION_TIMEOUT,
                                                       .stored = kOld},
                                           TrickleCase{.name = "ChunksTrickle",
                                                       .replies = {testkit::trickle::ChunksTrickle()},
                                                       .result = INET_E_CONNECTION_TIMEOUT,
                                                       .stored = kOld},
                                           TrickleCase{.name = "TrickleAfterARedirect",
                                                       .replies = {kRedirect, testkit::trickle::BodyByteByByte(150)},
                                                       .result = INET_E_CONNECTION_TIMEOUT,
                                                       .stored = kOld},
                                           TrickleCase{.name = "FastEnoughAfterARedirect",
                                                       .replies = {kRedirect, testkit::trickle::BodyByteByByte(10)},
                                                       .result = S_OK,
                                                       .stored = testkit::trickle::kBody}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(URLDownloadToFile, HeaderBytesCountAsArrivals) {
    // Every header line takes longer than the idle bound to arrive, but bytes keep coming.
    ShortWaits waits;
    for (const bool redirected : {false, true}) {
        SCOPED_TRACE(redirected ? "after a redirect" : "at once");
        LoopbackServer server;
        if (redirected) server.Push(kRedirect);
        // At 40 ms a byte the status line of 17 bytes takes 680 ms and the length line of 19 takes
        // 760, both beyond the idle bound of 300 ms, while the gap between two bytes stays far
        // below it. A clock restarted by whole lines instead of bytes would end this download. All
        // 45 bytes need about 1.8 seconds.
        server.Push(Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narchive", .drip_ms = 40});
        Folder folder;
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())), Hex(S_OK));
        EXPECT_EQ(ReadFile(folder.Target()), "archive");
    }
}

// The bounds the clock keeps whatever arrives: the whole download's, and connecting through a
// proxy that never opens the tunnel (a loopback server in the proxy's place answers the tunnel
// request with an endless refusal). Each fails as the other waits do, and leaves nothing.
struct ClockBoundCase {
    const char* name;
    Reply reply;  // of the server, or of the proxy to the tunnel request when `tunnel`
    bool tunnel;  // an https download through the server as the proxy
    // In milliseconds, with zero leaving the default. Each row shortens one of the two, which is
    // then the bound that ends the download.
    int connect_ms, total_ms;
};
void PrintTo(const ClockBoundCase& c, std::ostream* os) { *os << c.name; }

class ClockBound : public ::testing::TestWithParam<ClockBoundCase> {};

TEST_P(ClockBound, FailsAndKeepsTheEarlierFile) {
    const ClockBoundCase& c = GetParam();
    testkit::Hook waits(urlmon::SetWaitsForTesting, c.connect_ms, 0, 0, 0, c.total_ms);
    LoopbackServer server;
    server.Push(c.reply);
    std::string url = "http://" + server.HostPort() + "/add_1012.lzh";
    std::vector<std::pair<std::string, std::string>> proxy;
    if (c.tunnel) {
        // Nothing listens at the address itself, so a download that went around the proxy would
        // fail with INET_E_CANNOT_CONNECT. The time-out expected below can come only by way of the
        // proxy.
        url = "https://127.0.0.1:" + std::to_string(testkit::http::ClosedPort()) + "/add_1012.lzh";
        proxy = {{"https_proxy", "http://" + server.HostPort()}};
    }
    testkit::proxy::ProxyEnvironment environment(proxy);
    Folder folder;
    EXPECT_EQ(Hex(Download(url, folder.Target())), Hex(INET_E_CONNECTION_TIMEOUT));
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    const auto requests = server.Requests();
    // One request, so a download that ran into its bound is not started again. For a tunnel it has
    // to be the CONNECT, which shows that the wait was for the proxy's answer and that nothing was
    // sent to the host beyond it.
    ASSERT_EQ(requests.size(), 1u);
    if (c.tunnel) EXPECT_EQ(requests[0].substr(0, 8), "CONNECT ");
    // Makes sure that the refusal really was streaming. A proxy that had merely gone silent would
    // end in the same time-out without testing what this row is for.
    if (c.reply.after == Reply::After::Endless) EXPECT_GT(server.EndlessBytes(), 0);
}

// A head left open on purpose: it lacks the empty line at its end. Each user adds the line that
// says how long the body is, then the empty line.
const std::string kTunnelRefused =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n";

// The refusals announce bodies that cannot arrive in the time allowed: 1000000000000 bytes by
// length, or one chunk of FFFFFFFFFFFF, which is 2^48 - 1 bytes. A client that reads a refusal to
// its end before giving up is therefore held until the connect bound of one second, although bytes
// keep coming.
INSTANTIATE_TEST_SUITE_P(
    Waits, ClockBound,
    ::testing::Values(
        // A byte a second passes the idle and low-speed bounds; the whole would take 100 s.
        ClockBoundCase{.name = "DripPastTheTotalBound",
                       .reply = testkit::trickle::BodyByteByByte(1000),
                       .tunnel = false,
                       .connect_ms = 0,
                       .total_ms = 2500},
        ClockBoundCase{.name = "EndlessTunnelRefusalByLength",
                       .reply = {kTunnelRefused + "Content-Length: 1000000000000\r\n\r\n", Reply::After::Endless},
                       .tunnel = true,
                       .connect_ms = 1000,
                       .total_ms = 0},
        ClockBoundCase{
            .name = "EndlessTunnelRefusalChunked",
            .reply = {kTunnelRefused + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n", Reply::After::Endless},
            .tunnel = true,
            .connect_ms = 1000,
            .total_ms = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A close asked while a proxy sends its endless answer to the tunnel request, which curl reads
// on without coming back to the transfer loop, abandons the download at once as well.
TEST(URLDownloadToFile, AnAbandonedTunnelRequestFailsAtOnce) {
    // No bounds are shortened here, so a request to abandon that went unnoticed would end in a
    // time-out with another result, not in the E_ABORT expected below.
    LoopbackServer server;
    server.Push(Reply{kTunnelRefused + "Content-Length: 1000000000000\r\n\r\n", Reply::After::Endless});
    testkit::proxy::ProxyEnvironment environment({{"https_proxy", "http://" + server.HostPort()}});
    Folder folder;
    // Written by this thread and read by the closer, hence atomic. It lets the closer leave its
    // loop when the download ends before a megabyte has streamed; otherwise the join could wait
    // for bytes that no longer come.
    std::atomic<bool> returned{false};
    // Once the refusal streams, well inside the connect bound of 15 seconds.
    std::thread closer([&] {
        // 1 << 20 is 1048576 bytes. So much of the refusal shows that the client is well inside
        // reading it, the state in which the abandoning has to work.
        while (!returned && server.EndlessBytes() < (1 << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rtl::AbandonBlockingCalls();
    });
    const HRESULT hr =
        Download("https://127.0.0.1:" + std::to_string(testkit::http::ClosedPort()) + "/add_1012.lzh", folder.Target());
    returned = true;
    // The join has to come before the resume. The other way round, the closer might still abandon
    // after the calls were resumed and leave that in force for the tests that follow.
    closer.join();
    rtl::ResumeBlockingCalls();
    EXPECT_EQ(Hex(hr), Hex(E_ABORT));
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
}

// Here the TCP connection itself stays open-ended, unlike the TLS case above, where it is made and
// the handshake hangs. Both give the same time-out result.
TEST(URLDownloadToFile, UnansweredConnectFailsAfterTheConnectBound) {
    ShortWaits waits;
    // A listener that never accepts: once its queue is full, further handshakes go unanswered.
    LoopbackServer server(/*backlog_only=*/true);
    Folder folder;
    EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())),
              Hex(INET_E_CONNECTION_TIMEOUT));
    EXPECT_EQ(ReadFile(folder.Target()), kOld);
}

// ---- Proxies ----

// The proxy variables as a user's shell holds them, against a recording proxy that alone knows
// the way to the download host, whose name does not resolve (in the network of its own these
// tests run in, no name does). The tunnel for https ends at a TLS relay holding a certificate
// for that name, or for another one.
constexpr char kProxiedHost[] = "kogaki.postdelta.test";

// One row gives the proxy variables and the kind of download, then what each party must have seen:
// the caller its result, the proxy its request lines, the server a request or none. The address of
// the proxy is known only while the test runs, so the texts hold marks that the test fills in.
struct ProxyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;  // "PROXY": the proxy's address, "HOST" as below
    bool https;
    const char* relay_cert;  // for an https download: the certificate the far end shows
    HRESULT result;
    std::vector<std::string> proxy_lines;  // "HOST" stands for the download host
    bool reaches_server;                   // through the proxy, that is
};
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyRoute : public Https {
protected:
    // A skip in SetUp keeps the test's body from running, for this fixture and for those derived
    // from it. On an ordinary network the lookups would go to real name servers, and their answers
    // would decide the result.
    void SetUp() override {
        if (!testkit::proxy::InOwnNetwork())
            GTEST_SKIP() << "runs only in a network of its own (own_network.sh), where the download "
                            "host can never reach a name server";
    }
};

// The parameter comes through WithParamInterface because ProxyRoute already derives from the test
// base class; TestWithParam would bring in that base a second time.
class Proxy : public ProxyRoute, public ::testing::WithParamInterface<ProxyCase> {};

// Replaces every occurrence and starts the search from the front each time, so the new text must
// not contain the old one, or the loop would not end. The match minds case. "CONNECT HOST:443
// HTTP/1.1" becomes "CONNECT kogaki.postdelta.test:443 HTTP/1.1".
std::string Filled(std::string s, const std::string& what, const std::string& with) {
    for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.replace(at, what.size(), with);
    return s;
}

TEST_P(Proxy, FollowsTheEnvironment) {
    const ProxyCase& c = GetParam();
    const testkit::Hook trust = TrustTestAuthority();
    LoopbackServer server;
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narchive");
    // Held by pointer because only the https rows need a relay, and its arguments are known only
    // here. Declared after the server it forwards to, it is also destroyed before it.
    std::unique_ptr<TlsRelay> relay;
    if (c.https) relay = std::make_unique<TlsRelay>(Cert(c.relay_cert), Key(c.relay_cert), server.Port());
    const std::string host = kProxiedHost;
    // Tells the proxy where the ports 80 and 443 of the unresolvable host really lead: to the
    // plain server, and to the relay in front of it. Without a relay the 9 merely fills the place,
    // since the rows for plain http open no tunnel.
    testkit::proxy::RecordingProxy proxy(
        {host + ":80=" + std::to_string(server.Port()), host + ":443=" + std::to_string(relay ? relay->Port() : 9)});
    // The marks are filled in the values and not in the names, because a name such as ALL_PROXY
    // contains the mark itself. "example.org, HOST" becomes a list that ends with the download
    // host.
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& [name, value] : c.env)
        env.push_back({name, Filled(Filled(value, "PROXY", proxy.Url()), "HOST", host)});
    testkit::proxy::ProxyEnvironment environment(env);

    Folder folder;
    const std::string path = "/zipcode/dl/kogaki/lzh/add_1012.lzh";
    EXPECT_EQ(Hex(Download((c.https ? "https://" : "http://") + host + path, folder.Target())), Hex(c.result));
    EXPECT_EQ(ReadFile(folder.Target()), c.result == S_OK ? "archive" : kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    std::vector<std::string> lines;
    for (const std::string& l : c.proxy_lines) lines.push_back(Filled(l, "HOST", host));
    // The whole list is compared, so an empty one in the table demands that the proxy was not
    // asked at all, and a repeated request would fail as well.
    EXPECT_EQ(proxy.RequestLines(), lines);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.reaches_server ? 1u : 0u);
    // The server itself is asked in the usual form, for its own name.
    if (c.reaches_server)
        EXPECT_EQ(requests[0].substr(0, requests[0].find("User-Agent")),
                  "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n");
}

// Through the proxy, plain http shows up as a GET with the full address and https as a CONNECT to
// port 443. In the rows that must bypass the proxy the host cannot be resolved, so
// INET_E_RESOURCE_NOT_FOUND together with an empty list of lines proves that the direct way was
// tried. Upper-case HTTP_PROXY is left unread, as curl does, because CGI puts a client's Proxy
// header into a variable of that name; the upper-case ALL_PROXY and NO_PROXY do count. A no_proxy
// entry covers the host itself, its parent domain or, as a star, all hosts.
INSTANTIATE_TEST_SUITE_P(
    ProxyEnvironment, Proxy,
    ::testing::Values(ProxyCase{.name = "HttpThroughHttpProxy",
                                .env = {{"http_proxy", "PROXY"}},
                                .https = false,
                                .relay_cert = "",
                                .result = S_OK,
                                .proxy_lines = {"GET http://HOST/zipcode/dl/kogaki/lzh/add_1012.lzh HTTP/1.1"},
                                .reaches_server = true},
                      ProxyCase{.name = "HttpThroughAllProxy",
                                .env = {{"ALL_PROXY", "PROXY"}},
                                .https = false,
                                .relay_cert = "",
                                .result = S_OK,
                                .proxy_lines = {"GET http://HOST/zipcode/dl/kogaki/lzh/add_1012.lzh HTTP/1.1"},
                                .reaches_server = true},
                      ProxyCase{.name = "HttpsTunnelledThroughHttpsProxy",
                                .env = {{"https_proxy", "PROXY"}},
                                .https = true,
                                .relay_cert = "proxied",
                                .result = S_OK,
                                .proxy_lines = {"CONNECT HOST:443 HTTP/1.1"},
                                .reaches_server = true},
                      ProxyCase{.name = "HttpsTunnelledThroughAllProxy",
                                .env = {{"all_proxy", "PROXY"}},
                                .https = true,
                                .relay_cert = "proxied",
                                .result = S_OK,
                                .proxy_lines = {"CONNECT HOST:443 HTTP/1.1"},
                                .reaches_server = true},
                      // The tunnel ends at a server whose certificate names another host: it is checked as
                      // without a proxy, and nothing is asked of it.
                      ProxyCase{.name = "HttpsTunnelStillChecksTheServer",
                                .env = {{"https_proxy", "PROXY"}},
                                .https = true,
                                .relay_cert = "server",
                                .result = INET_E_INVALID_CERTIFICATE,
                                .proxy_lines = {"CONNECT HOST:443 HTTP/1.1"},
                                .reaches_server = false},
                      // The variables that do not apply leave the download direct, and the name unresolved.
                      ProxyCase{.name = "HttpsIgnoresHttpProxy",
                                .env = {{"http_proxy", "PROXY"}},
                                .https = true,
                                .relay_cert = "proxied",
                                .result = INET_E_RESOURCE_NOT_FOUND,
                                .proxy_lines = {},
                                .reaches_server = false},
                      ProxyCase{.name = "UpperCaseHttpProxyIsNotRead",
                                .env = {{"HTTP_PROXY", "PROXY"}},
                                .https = false,
                                .relay_cert = "",
                                .result = INET_E_RESOURCE_NOT_FOUND,
                                .proxy_lines = {},
                                .reaches_server = false},
                      ProxyCase{.name = "NoProxyNamesTheHost",
                                .env = {{"http_proxy", "PROXY"}, {"no_proxy", "example.org, HOST"}},
                                .https = false,
                                .relay_cert = "",
                                .result = INET_E_RESOURCE_NOT_FOUND,
                                .proxy_lines = {},
                                .reaches_server = false},
                      ProxyCase{.name = "NoProxyNamesTheHostsDomain",
                                .env = {{"ALL_PROXY", "PROXY"}, {"NO_PROXY", "postdelta.test"}},
                                .https = true,
                                .relay_cert = "proxied",
                                .result = INET_E_RESOURCE_NOT_FOUND,
                                .proxy_lines = {},
                                .reaches_server = false},
                      ProxyCase{.name = "NoProxyStarCoversEveryHost",
                                .env = {{"http_proxy", "PROXY"}, {"no_proxy", "*"}},
                                .https = false,
                                .relay_cert = "",
                                .result = INET_E_RESOURCE_NOT_FOUND,
                                .proxy_lines = {},
                                .reaches_server = false}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that no_proxy names is reached directly while the others still go through the proxy.
TEST_F(ProxyRoute, NoProxyHostIsReachedDirectly) {
    LoopbackServer server;
    // The same server stands at the end of both ways, and its replies are used in this order. The
    // stored text thus tells which of the two downloads was served.
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
    testkit::proxy::RecordingProxy proxy({std::string(kProxiedHost) + ":80=" + std::to_string(server.Port())});
    // "*.localhost" names this machine without asking a resolver.
    const std::string direct = "postal.localhost:" + std::to_string(server.Port());
    // The proxy knows a way to the other host alone, so asking it for postal.localhost would not
    // reach the server. The environment stays the same for both downloads; only the host in the
    // address decides the way.
    testkit::proxy::ProxyEnvironment environment({{"http_proxy", proxy.Url()}, {"no_proxy", "postal.localhost"}});
    Folder folder;
    EXPECT_EQ(Hex(Download("http://" + direct + "/add_1012.lzh", folder.Target())), Hex(S_OK));
    EXPECT_EQ(ReadFile(folder.Target()), "direct");
    EXPECT_TRUE(proxy.RequestLines().empty());
    EXPECT_EQ(Hex(Download("http://" + std::string(kProxiedHost) + "/add_1012.lzh", folder.Target())), Hex(S_OK));
    EXPECT_EQ(ReadFile(folder.Target()), "proxied");
    EXPECT_EQ(proxy.RequestLines(),
              std::vector<std::string>{"GET http://" + std::string(kProxiedHost) + "/add_1012.lzh HTTP/1.1"});
    ASSERT_EQ(server.Requests().size(), 2u);
    // Asked directly, the server sees the usual request with the host and port of the address, as
    // if no proxy were set.
    EXPECT_EQ(server.Requests()[0], UrlDownloadRequest("/add_1012.lzh", direct));
}

// A proxy that cannot be reached fails the download as the server would, the target untouched.
TEST_F(ProxyRoute, UnreachableProxyFails) {
    // The results are the ones a server that refuses connections or cannot be resolved gives, but
    // here the cause lies with the proxy. The name of the download host cannot be the cause of the
    // second, as the first shows that the proxy is what gets contacted.
    for (const auto& [proxy, result] :
         {std::pair<std::string, HRESULT>{"http://127.0.0.1:" + std::to_string(testkit::http::ClosedPort()),
                                          INET_E_CANNOT_CONNECT},
          {"http://proxy.postdelta.test:3128", INET_E_RESOURCE_NOT_FOUND}}) {
        SCOPED_TRACE(proxy);
        testkit::proxy::ProxyEnvironment environment({{"http_proxy", proxy}});
        Folder folder;
        EXPECT_EQ(Hex(Download("http://" + std::string(kProxiedHost) + "/add_1012.lzh", folder.Target())), Hex(result));
        EXPECT_EQ(ReadFile(folder.Target()), kOld);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
    }
}

// ---- What a download may bring ----

constexpr std::uint64_t kSmallCap = 1 << 20;
// Lowers the largest download accepted to 1 MiB, 1048576 bytes, while it lives, so that the bound
// can be crossed with a body that is still small enough to send in a test.
struct SmallCap : testkit::Hook {
    SmallCap() : Hook(urlmon::SetMaxDownloadSizeForTesting, kSmallCap) {}
};

TEST(URLDownloadToFile, BodyPastTheBoundFailsAndLeavesNothing) {
    SmallCap cap;
    // An endless answer the cap misses ends here instead, as a time-out.
    testkit::Hook waits(urlmon::SetWaitsForTesting, 0, 0, 0, 0, 120000);
    const std::string full(kSmallCap, 'a');
    struct Case {
        const char* name;
        Reply reply;
        HRESULT result;
        std::string stored;
    };
    // The bound itself is allowed: 1048576 bytes are stored, 1048577 fail. In the endless rows the
    // size outranks the status, so a 404 ends as INET_E_DOWNLOAD_FAILURE and not as not found, and
    // the redirect fails before its new address is asked.
    const Case cases[] = {
        Case{.name = "exactly the bound",
             .reply = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSmallCap) + "\r\n\r\n" + full},
             .result = S_OK,
             .stored = full},
        Case{.name = "one byte past it",
             .reply = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSmallCap + 1) + "\r\n\r\n" + full + "a"},
             .result = INET_E_DOWNLOAD_FAILURE,
             .stored = kOld},
        Case{.name = "an answer without end",
             .reply = {.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", .after = Reply::After::Endless},
             .result = INET_E_DOWNLOAD_FAILURE,
             .stored = kOld},
        // The bodies that are never stored count as well.
        Case{.name = "a not-found answer without end",
             .reply = {.bytes = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n", .after = Reply::After::Endless},
             .result = INET_E_DOWNLOAD_FAILURE,
             .stored = kOld},
        Case{
            .name = "a redirect without end",
            .reply =
                {.bytes =
                     "HTTP/1.1 302 Found\r\nLocation: /elsewhere/add_1012.lzh\r\nContent-Length: 1000000000000\r\n\r\n",
                 .after = Reply::After::Endless},
            .result = INET_E_DOWNLOAD_FAILURE,
            .stored = kOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.Push(c.reply);
        Folder folder;
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())), Hex(c.result));
        // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both texts on a failure, a
        // megabyte each.
        EXPECT_TRUE(ReadFile(folder.Target()) == c.stored);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"add_1012.lzh"});
        // At least the full bound was sent before the download gave up, so it failed by counting
        // what arrived. For the redirect this also shows that its huge announced length alone did
        // not end it.
        if (c.reply.after == Reply::After::Endless) EXPECT_GE(server.EndlessBytes(), static_cast<long long>(kSmallCap));
    }
}

// A temporary file of the target that a killed run left is removed by the next download of it;
// one a running download holds, a recent one, a link and the files of other names stay.
TEST(URLDownloadToFile, TemporaryFilesThatKilledRunsLeftAreRemoved) {
    LoopbackServer server;
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    Folder folder;
    // Sets the access and modification times, in that order, back by the given seconds. The flag
    // applies them to a link itself; without it the file that the link points to would be aged in
    // its place. A failed assertion leaves this lambda only, and the test goes on.
    const auto age = [&](const std::string& name, long long seconds) {
        const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder.path / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    // A minute beyond the age at which a left file may go; the recent one below is set a minute
    // short of it. The margins keep a slow run from moving either across the limit.
    const long long old = rtl::kLeftTemporaryFileAge + 60;
    // A left temporary file is named with a dot, the target's name, a dot and six more characters.
    // The first two match and are old, so they go. The others each miss one condition: held01 is
    // locked, recent too young, "ab" too short an ending, the .del_ file belongs to another target
    // and the last has no leading dot.
    for (const char* name : {".add_1012.lzh.Ab3xyZ", ".add_1012.lzh.000000", ".add_1012.lzh.held01",
                             ".add_1012.lzh.recent", ".add_1012.lzh.ab", ".del_1012.lzh.Ab3xyZ", "add_1012.lzh.Ab3xyZ"})
        WriteFile(folder.path / name, "left");
    // The folder and the link below have endings of six characters and get an old date, so their
    // kind alone can save them. The link leads to a file that must stay too.
    fs::create_directory(folder.path / ".add_1012.lzh.folder");
    fs::create_symlink(folder.path / ".del_1012.lzh.Ab3xyZ", folder.path / ".add_1012.lzh.link01");
    for (const char* name :
         {".add_1012.lzh.Ab3xyZ", ".add_1012.lzh.000000", ".add_1012.lzh.held01", ".add_1012.lzh.ab",
          ".del_1012.lzh.Ab3xyZ", "add_1012.lzh.Ab3xyZ", ".add_1012.lzh.folder", ".add_1012.lzh.link01"})
        age(name, old);
    age(".add_1012.lzh.recent", rtl::kLeftTemporaryFileAge - 60);
    // A download that is still running holds its file locked.
    const int held = open((folder.path / ".add_1012.lzh.held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A lock from flock belongs to this opening of the file, not to the process, so the download
    // conflicts with it although it runs in the same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())), Hex(S_OK));
    // Closing releases the lock, so this must wait until the download has returned; before that
    // the file would count as left behind.
    close(held);

    EXPECT_EQ(ReadFile(folder.Target()), "new");
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{".add_1012.lzh.ab", ".add_1012.lzh.folder", ".add_1012.lzh.held01",
                                        ".add_1012.lzh.link01", ".add_1012.lzh.recent", ".del_1012.lzh.Ab3xyZ",
                                        "add_1012.lzh", "add_1012.lzh.Ab3xyZ"}));
}

// The target's folder renamed away during the download, another put in its place: the
// download's file is renamed or removed in the folder it was opened in, and the new one gets
// nothing.
TEST(URLDownloadToFile, FolderSwappedDuringTheDownloadGetsNothing) {
    struct Case {
        const char* name;
        std::string reply;
        HRESULT result;
        std::string stored;  // in the folder the download began in
    };
    const Case cases[] = {Case{.name = "a whole body",
                               .reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew",
                               .result = S_OK,
                               .stored = "new"},
                          Case{.name = "not found",
                               .reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                               .result = INET_E_OBJECT_NOT_FOUND,
                               .stored = kOld}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.Push(c.reply);
        Folder folder;
        const fs::path moved = folder.path.string() + ".moved";
        // Runs once the request has arrived. The download has its file open in the old folder by
        // then, since a target that cannot be written fails before a request is sent. Afterwards
        // the old path leads to a new, empty folder, so a rename or removal by full path would act
        // in the wrong place.
        server.OnRequest([&](const std::string&) {
            fs::rename(folder.path, moved);
            fs::create_directory(folder.path);
        });
        EXPECT_EQ(Hex(Download("http://" + server.HostPort() + "/add_1012.lzh", folder.Target())), Hex(c.result));
        EXPECT_EQ(folder.Names(), std::vector<std::string>{});
        // The target is the sole name in the moved folder in both cases: the temporary file was
        // renamed onto it after the whole body and removed after the 404.
        EXPECT_EQ(testkit::NamesIn(moved), std::vector<std::string>{"add_1012.lzh"});
        EXPECT_EQ(ReadFile(moved / "add_1012.lzh"), c.stored);
        // The moved folder lies outside the path that the temporary folder object knows, so it has
        // to be removed here, which also frees the name.
        fs::remove_all(moved);
    }
}

// ---- The Internet cache ----

TEST(DeleteUrlCacheEntry, FindsNoCopySoEveryDownloadAsksTheServerAgain) {
    LoopbackServer server;
    // The header allows this answer to be kept for 86400 seconds, a day. A cache that honoured it
    // would serve "first" again, and the second round of the loop would fail.
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCache-Control: max-age=86400\r\n\r\nfirst");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    Folder folder;
    const std::string url = "http://" + server.HostPort() + "/add_1012.lzh";
    const String address = rtl::FromUtf8(url);
    for (const char* expected : {"first", "second"}) {
        // False means that there was no entry to delete. It is asked before each download, so the
        // second time it also shows that the first download left no copy.
        EXPECT_FALSE(DeleteUrlCacheEntryW(address.c_str()));
        EXPECT_EQ(Download(url, folder.Target()), S_OK);
        EXPECT_EQ(ReadFile(folder.Target()), expected);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], UrlDownloadRequest("/add_1012.lzh", server.HostPort()));
    // Identical to the first request, so it carries no condition such as If-Modified-Since, which
    // would hint at a stored copy.
    EXPECT_EQ(requests[1], requests[0]);
    EXPECT_EQ(server.Connections(), 2);  // a fresh connection each time
}

}  // namespace
