// The HTTP client against a loopback server with canned replies: the exact request bytes, the
// rule of success, bodies of every framing, cookies, connection reuse and the bounded waits.
#include <gtest/gtest.h>

#include <string>

#include "LoopbackServer.h"
#include "RequestHeads.h"
#include "TrickleReplies.h"
#include "indy/IdHTTP.h"
#include "rtl/BlockingCall.h"

using testkit::http::HttpClientRequest;
using testkit::http::LoopbackServer;
using testkit::http::Reply;

namespace {

// Takes the bytes from the start of the stream, wherever its position stands, and keeps zero
// bytes, which the gzip case needs.
std::string Body(const TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// The server helper deals in std::string and the client in String, so each URL built from the
// server's port passes through here.
String U(const std::string& s) { return rtl::FromUtf8(s); }

// The kind of error expected from Get, with No for a normal return. BadLength and HeaderTooLarge
// have no exception class of their own in these tests: they are told from Other by the start of
// the message.
enum class Fails { No, Protocol, Closed, BadLength, HeaderTooLarge, Other };

// One canned reply and the state it must leave behind. Keep holds the connection open after the
// reply, so the client must find the end of the body from the framing alone; Close is needed where
// the end of the connection is the end of the body, or cuts it short. A status of -1 means that no
// status line arrived.
struct AnswerCase {
    const char* name;
    std::string reply;
    Reply::After after;
    Fails fails;
    int status;          // ResponseCode after the request
    std::string stream;  // what the stream holds afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase. Without it a failure would print the raw bytes of the parameter, one of which holds
// a megabyte of filler.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Runs one Get and checks four things: the kind of outcome, the response code, the stream and the
// request as the server received it. The code and the stream are checked after failures too, since
// a failed request still leaves both behind.
TEST_P(AnswerTest, BodyAndOutcome) {
    const AnswerCase& c = GetParam();
    LoopbackServer server;
    // The reply must be queued before Get, which blocks this thread until the answer has been
    // dealt with.
    server.Push(c.reply, c.after);
    TIdHTTP http(nullptr);
    TMemoryStream out;
    // The escaped %41 stands for "A", but the request is expected to carry it unchanged, so the
    // client must not decode and rebuild the query.
    const String url = U("http://" + server.HostPort() + "/dir/page.htm?x=1&y=%41");
    bool failed = false;
    // The handlers run from the special to the general. EIdException is the base class in Indy, so
    // placed first it would take the protocol and closed-connection errors as well.
    try {
        http.Get(url, out);
    } catch (const EIdHTTPProtocolException& e) {
        failed = true;
        EXPECT_EQ(c.fails, Fails::Protocol) << e.what();
        EXPECT_EQ(e.ErrorCode(), c.status);
    } catch (const EIdConnClosedGracefully& e) {
        failed = true;
        EXPECT_EQ(c.fails, Fails::Closed) << e.what();
    } catch (const EIdException& e) {
        failed = true;
        // Only the beginning of the message is compared, which leaves its end free to carry
        // details of the reply.
        const String m = e.Message();
        if (m.starts_with(u"応答の Content-Length が正しくありません"))
            EXPECT_EQ(c.fails, Fails::BadLength) << e.what();
        else if (m.starts_with(u"応答のヘッダーが大きすぎます")) EXPECT_EQ(c.fails, Fails::HeaderTooLarge) << e.what();
        else EXPECT_EQ(c.fails, Fails::Other) << e.what();
    }
    // The handlers check the kind of an error that came. This line catches the opposite: an error
    // that was expected while Get returned normally.
    EXPECT_EQ(failed, c.fails != Fails::No);
    EXPECT_EQ(http.Response().ResponseCode(), c.status);
    EXPECT_EQ(Body(out), c.stream);
    // Exactly one request, and it is the one the properties imply; nothing is followed or retried.
    const auto requests = server.Requests();
    // An ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], HttpClientRequest("/dir/page.htm?x=1&y=%41", server.HostPort()));
}

// The body "moved on." is exactly the 9 bytes announced. With redirects not asked for, the four
// cases that use this must raise the protocol error and leave these bytes out of the stream.
const std::string kRedirectTail = "Location: /elsewhere\r\nContent-Length: 9\r\n\r\nmoved on.";

// In Chunked, pieces of 5, 1 and 5 bytes make the 11 of "hello world", and the chunk extension and
// trailer leave no trace. CutBeforeLength announces 20 bytes and sends 9, which stay in the stream
// although Get raises. 9223372036854775808 is one more than a signed 64-bit number can hold. "5,
// 5" counts as one length, "5, 3" as none. A header cut short still reports 200, since its status
// line was complete. The gzip bytes are built with an explicit size because the last of them is
// zero.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(AnswerCase{.name = "Length",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = "hello world"},
                      AnswerCase{
                          .name = "Chunked",
                          .reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n "
                                   "\r\n5\r\nworld\r\n0\r\nX-Trailer: 1\r\n\r\n",
                          .after = Reply::After::Keep,
                          .fails = Fails::No,
                          .status = 200,
                          .stream = "hello world"},
                      AnswerCase{.name = "CloseDelimited",
                                 .reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end\r\n",
                                 .after = Reply::After::Close,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = "until the end\r\n"},
                      AnswerCase{.name = "Http10CloseDelimited",
                                 .reply = "HTTP/1.0 200 OK\r\n\r\nold server",
                                 .after = Reply::After::Close,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = "old server"},
                      AnswerCase{.name = "InterimThenFinal",
                                 .reply = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = "ok"},
                      AnswerCase{.name = "ContentCodingKeptAsSent",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n" +
                                          std::string("\x1f\x8b\x08\x00", 4),
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = std::string("\x1f\x8b\x08\x00", 4)},
                      AnswerCase{.name = "Created",
                                 .reply = "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nnew",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 201,
                                 .stream = "new"},
                      AnswerCase{.name = "NoContent",
                                 .reply = "HTTP/1.1 204 No Content\r\n\r\n",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 204,
                                 .stream = ""},
                      AnswerCase{.name = "Moved301",
                                 .reply = "HTTP/1.1 301 Moved Permanently\r\n" + kRedirectTail,
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 301,
                                 .stream = ""},
                      AnswerCase{.name = "Found302",
                                 .reply = "HTTP/1.1 302 Found\r\n" + kRedirectTail,
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 302,
                                 .stream = ""},
                      AnswerCase{.name = "SeeOther303",
                                 .reply = "HTTP/1.1 303 See Other\r\n" + kRedirectTail,
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 303,
                                 .stream = ""},
                      AnswerCase{.name = "Temporary307",
                                 .reply = "HTTP/1.1 307 Temporary Redirect\r\n" + kRedirectTail,
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 307,
                                 .stream = ""},
                      AnswerCase{.name = "NotModified304",
                                 .reply = "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 304,
                                 .stream = ""},
                      AnswerCase{.name = "NotFound404",
                                 .reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 404,
                                 .stream = ""},
                      AnswerCase{.name = "Chunked500",
                                 .reply = "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: "
                                          "chunked\r\n\r\n4\r\noops\r\n0\r\n\r\n",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::Protocol,
                                 .status = 500,
                                 .stream = ""},
                      AnswerCase{.name = "CutBeforeLength",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nonly part",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Closed,
                                 .status = 200,
                                 .stream = "only part"},
                      AnswerCase{.name = "CutBeforeLastChunk",
                                 .reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nsome\r\n",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Closed,
                                 .status = 200,
                                 .stream = "some"},
                      AnswerCase{.name = "ClosedWithoutAnswer",
                                 .reply = "",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Closed,
                                 .status = -1,
                                 .stream = ""},
                      // No empty line ends the header: whatever it was to say, no answer arrived.
                      AnswerCase{.name = "HeaderCutInsideALine",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Le",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Closed,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "HeaderCutAfterALine",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Closed,
                                 .status = 200,
                                 .stream = ""},
                      // A length is one count of bytes that 64 bits hold, said once or said alike.
                      AnswerCase{.name = "LengthPast64Bits",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
                                 .after = Reply::After::Close,
                                 .fails = Fails::BadLength,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "LengthJustPast64Bits",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nhello",
                                 .after = Reply::After::Close,
                                 .fails = Fails::BadLength,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "TwoDifferentLengths",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello",
                                 .after = Reply::After::Close,
                                 .fails = Fails::BadLength,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "LengthListThatDisagrees",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nhello",
                                 .after = Reply::After::Close,
                                 .fails = Fails::BadLength,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "NegativeLength",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Other,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "NonNumericLength",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello",
                                 .after = Reply::After::Close,
                                 .fails = Fails::Other,
                                 .status = 200,
                                 .stream = ""},
                      AnswerCase{.name = "SameLengthTwice",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = "hello"},
                      AnswerCase{.name = "SameLengthListed",
                                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
                                 .after = Reply::After::Keep,
                                 .fails = Fails::No,
                                 .status = 200,
                                 .stream = "hello"},
                      AnswerCase{.name = "HeaderLineOfOneMegabyte",
                                 .reply = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1 << 20, 'f') +
                                          "\r\nContent-Length: 2\r\n\r\nok",
                                 .after = Reply::After::Close,
                                 .fails = Fails::HeaderTooLarge,
                                 .status = 200,
                                 .stream = ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The body of an error answer is kept out of the caller's stream, so the exception carries it:
// Message gives the status line, and ErrorMessage gives the 9 bytes of the body as text.
TEST(IdHTTP, ErrorAnswerBodyGoesToTheException) {
    LoopbackServer server;
    server.Push("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.");
    TIdHTTP http(nullptr);
    TMemoryStream out;
    try {
        http.Get(U("http://" + server.HostPort() + "/x"), out);
        FAIL() << "no error";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Found");
        EXPECT_EQ(e.ErrorMessage(), u"not here.");
    }
}

// A body past the bound (set small here) raises the client's error naming the bound, with no
// more than the bound taken into the stream; one announced past it is refused before it comes.
TEST(IdHTTP, BodyPastTheBoundFails) {
    // 1 << 20 is 1048576, the number written out in the message expected below, so the two must
    // change together.
    constexpr std::int64_t kCap = 1 << 20;
    const std::string full(kCap, 'a');
    // The stream field is an upper limit for the failing cases. How much was written before the
    // error depends on how the bytes arrived, so an exact number would make the test unsteady.
    struct Case {
        const char* name;
        Reply reply;
        bool fails;
        std::int64_t stream;  // bytes in the stream afterwards, at most
    };
    // The first two differ by one byte in the announced length and send the same body, so the
    // second can only fail because of its header. The endless answers announce nothing and are
    // stopped by counting what arrives. With status 500 the body is not meant for the stream, yet
    // the bound must hold for it too.
    const Case cases[] = {
        Case{.name = "exactly the bound",
             .reply = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n" + full},
             .fails = false,
             .stream = kCap},
        Case{.name = "announced past it",
             .reply = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap + 1) + "\r\n\r\n" + full},
             .fails = true,
             .stream = 0},
        Case{.name = "an answer without end",
             .reply = {.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", .after = Reply::After::Endless},
             .fails = true,
             .stream = kCap},
        Case{.name = "an error answer without end",
             .reply = {.bytes = "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n", .after = Reply::After::Endless},
             .fails = true,
             .stream = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.Push(c.reply);
        TIdHTTP http(nullptr);
        // Set on each new component before its Get; the default would let the endless answers run
        // to 2 GiB.
        http.SetMaxBodySizeForTesting(kCap);
        TMemoryStream out;
        try {
            http.Get(U("http://" + server.HostPort() + "/"), out);
            // Reached only when Get returns, so it reports a case that should have raised.
            EXPECT_FALSE(c.fails);
        } catch (const EIdException& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(e.Message(), u"応答の本体が上限の 1048576 バイトを超えています。");
        }
        EXPECT_LE(out.Size(), c.stream);
        // The check above would also pass with too few bytes, so the successful case must match
        // the bound exactly.
        if (!c.fails) EXPECT_EQ(out.Size(), kCap);
        // The client must have read as far as the bound before giving up. An early error for some
        // other reason would leave this count too low.
        if (c.reply.after == Reply::After::Endless) EXPECT_GE(server.EndlessBytes(), kCap);
    }
    // Read from a new component, because those above had the bound changed. The shift starts from
    // a 64-bit 2, as 2 << 30 does not fit in a 32-bit int.
    EXPECT_EQ(TIdHTTP(nullptr).MaxBodySize(), std::int64_t{2} << 30);
}

// A close asked while the request waits (rtl/BlockingCall.h) ends it at once with the client's
// error, a body that drips for hours included.
TEST(IdHTTP, AnAbandonedRequestRaisesAtOnce) {
    LoopbackServer server;
    server.Push(testkit::trickle::DripsForHours());
    // The server makes the call when the request has reached it, so the client has already sent it
    // and is waiting for the answer. No sleep is needed to get that order.
    server.OnRequest([](const std::string&) { rtl::AbandonBlockingCalls(); });
    TIdHTTP http(nullptr);
    TMemoryStream out;
    try {
        http.Get(U("http://" + server.HostPort() + "/"), out);
        // ADD_FAILURE and not FAIL, here and in the handler below: FAIL would return from the test
        // and skip ResumeBlockingCalls.
        ADD_FAILURE() << "no error";
    } catch (const EIdReadTimeout&) {
        ADD_FAILURE() << "given up by a bound, not abandoned";
    } catch (const EIdException&) {}
    // The abandon is asked of the whole program and not of this client, so it has to be taken back
    // before later tests make requests of their own.
    rtl::ResumeBlockingCalls();
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The names need no resolver: each connection is led to the loopback server, while the Host header
// must still follow the URL.
TEST(IdHTTP, HostCarriesThePortOnlyWhenTheUrlDoes) {
    // A URL on port 80, named or not, gives Host the name alone; one that names another port
    // keeps it. Credentials in the URL are never sent.
    struct Case {
        std::string authority;  // of the URL
        std::string route;      // the name and port the connection is made for
        std::string host;       // expected Host header
    };
    LoopbackServer server;
    const std::string to = ":127.0.0.1:" + std::to_string(server.Port());
    // Capitals in the host name are kept as written, and "user:secret@" leaves no trace in the
    // expected request. The last case uses the server's real address, whose port is not 80 and so
    // shows up in Host.
    const Case cases[] = {
        Case{.authority = "www.example.test", .route = "www.example.test:80", .host = "www.example.test"},
        Case{.authority = "www.example.test:80", .route = "www.example.test:80", .host = "www.example.test"},
        Case{.authority = "WWW.Example.Test", .route = "WWW.Example.Test:80", .host = "WWW.Example.Test"},
        Case{.authority = "www.example.test:8080", .route = "www.example.test:8080", .host = "www.example.test:8080"},
        Case{.authority = "user:secret@www.example.test", .route = "www.example.test:80", .host = "www.example.test"},
        Case{.authority = "127.0.0.1:" + std::to_string(server.Port()),
             .route = server.HostPort(),
             .host = server.HostPort()}};
    for (const Case& c : cases) {
        server.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        TIdHTTP http(nullptr);
        http.SetConnectToForTesting(U(c.route + to));
        TMemoryStream out;
        http.Get(U("http://" + c.authority + "/b"), out);
        // One server serves all the cases, so the request just made is the last in its list. The
        // comparison covers the whole request, so a header added for the credentials would fail it
        // too.
        EXPECT_EQ(server.Requests().back(), HttpClientRequest("/b", c.host)) << c.authority;
    }
}

// The expected text is the complete request, so order, spelling and absence of headers all count.
// An empty Accept must drop its line altogether, not send it without a value.
TEST(IdHTTP, PropertiesShapeTheRequest) {
    LoopbackServer server;
    server.Push("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", Reply::After::Close);
    TIdHTTP http(nullptr);
    http.SetProtocolVersion(TIdHTTPProtocolVersion::pv1_0);
    http.Request().Accept = u"";
    http.Request().UserAgent = u"probe/2";
    TMemoryStream out;
    http.Get(U("http://" + server.HostPort() + "/"), out);
    EXPECT_EQ(server.Requests().at(0), "GET / HTTP/1.0\r\nHost: " + server.HostPort() +
                                           "\r\nAccept-Encoding: identity\r\nUser-Agent: probe/2\r\n\r\n");
}

// The four replies are queued up front and taken in order by a, b, c and d. Only the third closes
// the connection after itself.
TEST(IdHTTP, ConnectionIsReusedWhileTheServerKeepsIt) {
    LoopbackServer server;
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
    server.Push("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!");
    server.Push("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nc\r\n0\r\n\r\n", Reply::After::Close);
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nd");
    TIdHTTP http(nullptr);
    const std::string base = "http://" + server.HostPort();
    TMemoryStream a, b, c, d;
    http.Get(U(base + "/a"), a);
    // An error answer must not cost the connection: its 3 bytes of body have to be read to the
    // end, or they would be taken for the start of the answer to c.
    EXPECT_THROW(http.Get(U(base + "/b"), b), EIdHTTPProtocolException);
    http.Get(U(base + "/c"), c);
    http.Get(U(base + "/d"), d);
    // Nothing stands for b in "acd", since the body of the 404 does not reach the stream.
    EXPECT_EQ(Body(a) + Body(b) + Body(c) + Body(d), "acd");
    EXPECT_EQ(server.Requests().size(), 4u);
    EXPECT_EQ(server.Connections(), 2);  // a, b and c on one; d on a new one after the close
}

TEST(IdHTTP, StreamIsWrittenFromItsPosition) {
    LoopbackServer server;
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    TIdHTTP http(nullptr);
    TMemoryStream out;
    // Leaves the position at 4, behind "old:". Get has to go on from there, neither clearing the
    // stream nor going back to its start.
    out.WriteBuffer("old:", 4);
    http.Get(U("http://" + server.HostPort() + "/"), out);
    EXPECT_EQ(Body(out), "old:new");
}

// Follows one component through four requests and then a second one through a fifth. The five
// replies are queued first and are used in the order of the Gets.
TEST(IdHTTP, CookiesGoBackOnMatchingRequestsForTheComponentsLife) {
    LoopbackServer server;
    // Two of the cookies cover the whole site, one from each kind of header, and the third covers
    // only "/shop". The request for the image must therefore go out without narrow.
    server.Push(
        "HTTP/1.1 200 OK\r\n"
        "Set-Cookie: session=abc123; Path=/\r\n"
        "Set-Cookie2: visit=\"7\"; Version=\"1\"; Path=\"/\"\r\n"
        "Set-Cookie: narrow=1; Path=/shop\r\n"
        "Content-Length: 0\r\n\r\n");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The removal works only because it names the same path as the cookie it removes. The cookie
    // later names none and gets its path from the request, "/shop/cart".
    server.Push(
        "HTTP/1.1 302 Found\r\nSet-Cookie: session=; Path=/; Max-Age=0\r\nSet-Cookie: later=x\r\n"
        "Content-Length: 0\r\n\r\n");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const std::string base = "http://" + server.HostPort();
    TMemoryStream out;
    {
        TIdHTTP http(nullptr);
        http.Get(U(base + "/index.htm"), out);
        http.Get(U(base + "/Trendal/Image/title02.gif"), out);
        // The 302 raises, as redirects are not asked for, but its cookies must have been taken in
        // by then: the next request depends on them.
        EXPECT_THROW(http.Get(U(base + "/shop/cart"), out), EIdHTTPProtocolException);
        http.Get(U(base + "/shop/list"), out);
    }
    TIdHTTP fresh(nullptr);
    fresh.Get(U(base + "/index.htm"), out);
    const auto r = server.Requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], HttpClientRequest("/index.htm", server.HostPort()));
    // Both have the path "/", so they go in the order set. The quotes around 7 are part of the
    // value from Set-Cookie2 and are sent back with it.
    EXPECT_EQ(r[1], HttpClientRequest("/Trendal/Image/title02.gif", server.HostPort(), "session=abc123; visit=\"7\""));
    // narrow was set last but has the longer path, so it goes first.
    EXPECT_EQ(r[2], HttpClientRequest("/shop/cart", server.HostPort(), "narrow=1; session=abc123; visit=\"7\""));
    // The 302 answer removed one cookie and set another (its default path is "/shop").
    EXPECT_EQ(r[3], HttpClientRequest("/shop/list", server.HostPort(), "narrow=1; later=x; visit=\"7\""));
    // The new component asks for the same page as the first request did and sends no cookie, so
    // the store is not shared between components.
    EXPECT_EQ(r[4], HttpClientRequest("/index.htm", server.HostPort()));
}

TEST(IdHTTP, CookieFloodStaysWithinTheLimits) {
    // Answers that each set thousands of cookies, and one far too large: the store keeps the
    // site's 50 most recent ones, and every request still goes out.
    LoopbackServer server;
    // Three answers of 4000 cookies number them c0 to c11999 without a gap. The largest header
    // comes to about 210,000 bytes, far less than the megabyte line that AnswerTest expects to be
    // refused, so these answers must succeed.
    for (int answer = 0; answer < 3; ++answer) {
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 4000; ++i) head += "Set-Cookie: c" + std::to_string(answer * 4000 + i) + "=v; Path=/\r\n";
        // Comes last in the last answer, where a stored cookie would count as the most recent.
        // Being far over 4096 characters it must be ignored and must not take one of the 50
        // places.
        if (answer == 2) head += "Set-Cookie: huge=" + std::string(90000, 'h') + "; Path=/\r\n";
        server.Push(head + "Content-Length: 0\r\n\r\n");
    }
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    TIdHTTP http(nullptr);
    TMemoryStream out;
    // Requests 0 to 2 receive the floods, and request 3 shows what the store sends after them.
    for (int i = 0; i < 4; ++i) http.Get(U("http://" + server.HostPort() + "/p" + std::to_string(i)), out);
    EXPECT_EQ(Body(out), "ok");
    std::string expected;
    // The last 50 of 12000 are c11950 to c11999, sent in the order they were set since they share
    // one path.
    for (int i = 11950; i < 12000; ++i) expected += (expected.empty() ? "c" : "; c") + std::to_string(i) + "=v";
    const auto r = server.Requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[3], HttpClientRequest("/p3", server.HostPort(), expected));
}

// Set from "/a" without a Path, the cookie would get "/" and so match "/b". Its absence from the
// second request is therefore due to the switch and not to the path rules.
TEST(IdHTTP, CookiesAreNeitherStoredNorSentWhenNotAllowed) {
    LoopbackServer server;
    server.Push("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    TIdHTTP http(nullptr);
    http.SetAllowCookies(false);
    TMemoryStream out;
    http.Get(U("http://" + server.HostPort() + "/a"), out);
    http.Get(U("http://" + server.HostPort() + "/b"), out);
    EXPECT_EQ(server.Requests().at(1), HttpClientRequest("/b", server.HostPort()));
}

// The relative "next?q=1" is resolved against "/dir/start" and gives "/dir/next?q=1". The cookie
// set by the 302 gets the path "/dir" and already goes along on the second request.
TEST(IdHTTP, RedirectsAreFollowedOnlyWhenAsked) {
    LoopbackServer server;
    server.Push("HTTP/1.1 302 Found\r\nLocation: next?q=1\r\nSet-Cookie: hop=1\r\nContent-Length: 5\r\n\r\nfirst");
    server.Push("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
    TIdHTTP http(nullptr);
    http.SetHandleRedirects(true);
    TMemoryStream out;
    http.Get(U("http://" + server.HostPort() + "/dir/start"), out);
    // The 5 bytes of the first answer are dropped; only the body of the final one reaches the
    // stream.
    EXPECT_EQ(Body(out), "final");
    const auto r = server.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], HttpClientRequest("/dir/next?q=1", server.HostPort(), "hop=1"));
}

// The system's own error number must come through in LastError, so a caller can tell a refused
// connection from other socket errors.
TEST(IdHTTP, RefusedConnectionIsASocketError) {
    TIdHTTP http(nullptr);
    TMemoryStream out;
    try {
        http.Get(U("http://127.0.0.1:" + std::to_string(testkit::http::ClosedPort()) + "/index.htm"), out);
        FAIL() << "no error";
    } catch (const EIdSocketError& e) { EXPECT_EQ(e.LastError(), ECONNREFUSED) << e.what(); }
    EXPECT_TRUE(out.Bytes().empty());
}

TEST(IdHTTP, ReservedInvalidNamesNeverResolve) {
    // Names under "invalid" are answered without the resolver, so no query leaves the machine.
    TIdHTTP http(nullptr);
    TMemoryStream out;
    EXPECT_THROW(http.Get(u"http://nosuch-site.invalid/index.htm", out), EIdSocketError);
    // The reserved name by itself, in capitals and with the dot of a fully qualified name: the
    // match has to ignore both.
    EXPECT_THROW(http.Get(u"http://INVALID./", out), EIdSocketError);
    EXPECT_TRUE(out.Bytes().empty());
}

// The scheme must be judged before any connection is tried; an attempt on port 1 would end in a
// socket error and not in EIdUnknownProtocol. For a text that is no URL only the general class is
// asked for.
TEST(IdHTTP, OnlyPlainHttpIsSpoken) {
    TIdHTTP http(nullptr);
    TMemoryStream out;
    EXPECT_THROW(http.Get(u"https://127.0.0.1:1/", out), EIdUnknownProtocol);
    EXPECT_THROW(http.Get(u"ftp://127.0.0.1:1/", out), EIdUnknownProtocol);
    EXPECT_THROW(http.Get(u"not a url", out), EIdException);
}

// Tests the idle bound in two states: before any byte of an answer, and inside a body that
// announces 100 bytes and stops after 5.
TEST(IdHTTP, SilentServerFailsAfterTheIdleBound) {
    for (const bool mid_body : {false, true}) {
        LoopbackServer server;
        server.Push(mid_body ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart" : "", Reply::After::Hang);
        TIdHTTP http(nullptr);
        // The default is read before it is replaced, so the test fixes the value that callers get
        // as well as the behaviour.
        EXPECT_EQ(http.ReadTimeout(), 30000);
        http.SetReadTimeout(300);
        TMemoryStream out;
        EXPECT_THROW(http.Get(U("http://" + server.HostPort() + "/"), out), EIdReadTimeout);
        // What came before the silence stays in the stream although Get raised, so a caller cannot
        // take a stream with content for a complete answer.
        EXPECT_EQ(Body(out), mid_body ? "start" : "");
    }
}

// at_once is the least that must be in the stream after a slow answer is given up. It is read only
// when slow is set.
struct DripCase {
    const char* name;
    Reply reply;          // the answer, trickling (tests/common/TrickleReplies.h)
    bool slow;            // given up by the low-speed bound
    std::string body;     // the whole body; a given-up answer leaves only a beginning of it
    std::size_t at_once;  // how much of the body comes at once
};

// Shows the case by its name in reports, in place of a dump of the reply's bytes, as for
// AnswerCase.
void PrintTo(const DripCase& c, std::ostream* os) { *os << c.name; }

class DripTest : public ::testing::TestWithParam<DripCase> {};

TEST_P(DripTest, LowSpeedBound) {
    // Bytes come more often than the idle bound, so only the low-speed bound can end a trickle:
    // here fewer than 20 bytes a second over one second.
    const DripCase& c = GetParam();
    LoopbackServer server;
    server.Push(c.reply);
    TIdHTTP http(nullptr);
    // The defaults, one byte a second over a minute, would let these trickles run on for long, so
    // both are tightened below after being checked.
    EXPECT_EQ(http.LowSpeedTime(), 60000);
    EXPECT_EQ(http.LowSpeedLimit(), 1);
    http.SetReadTimeout(1000);
    http.SetLowSpeedTime(1000);
    http.SetLowSpeedLimit(20);
    TMemoryStream out;
    if (c.slow) {
        // The idle bound and the low-speed bound raise the same class, so the message is compared
        // in full: it names the time and rate set above.
        try {
            http.Get(U("http://" + server.HostPort() + "/"), out);
            ADD_FAILURE() << "no error";
        } catch (const EIdReadTimeout& e) {
            EXPECT_EQ(e.Message(), u"応答が 1000 ミリ秒の間、毎秒 20 バイトに届きませんでした。");
        }
        // How far the body got depends on timing, so three looser checks take the place of one
        // exact text: no less than came at once, less than the whole, and a true beginning of it
        // with nothing lost or doubled.
        const std::string got = Body(out);
        EXPECT_GE(got.size(), c.at_once);
        EXPECT_LT(got.size(), c.body.size());
        EXPECT_EQ(got, c.body.substr(0, got.size()));
    } else {
        http.Get(U("http://" + server.HostPort() + "/"), out);
        EXPECT_EQ(Body(out), c.body);
    }
}

// In HeaderTrickles the answer is given up before any body, so at_once is 0 and an empty stream
// passes. SlowButFastEnough sends a byte about every 10 ms, roughly 100 a second against the 20
// asked for, and has to arrive whole.
INSTANTIATE_TEST_SUITE_P(Trickles, DripTest,
                         ::testing::Values(DripCase{.name = "HeaderTrickles",
                                                    .reply = testkit::trickle::HeadTrickles(),
                                                    .slow = true,
                                                    .body = "ok",
                                                    .at_once = 0},
                                           DripCase{.name = "BodyTrickles",
                                                    .reply = testkit::trickle::BodyTrickles(),
                                                    .slow = true,
                                                    .body = testkit::trickle::kBody,
                                                    .at_once = 3},
                                           DripCase{.name = "ChunksTrickle",
                                                    .reply = testkit::trickle::ChunksTrickle(),
                                                    .slow = true,
                                                    .body = testkit::trickle::kChunkedBody,
                                                    .at_once = 3},
                                           DripCase{.name = "SlowButFastEnough",
                                                    .reply = testkit::trickle::BodyByteByByte(10),
                                                    .slow = false,
                                                    .body = testkit::trickle::kBody,
                                                    .at_once = 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdHTTP, HeaderBytesCountAsArrivals) {
    // Every header line takes longer than the idle bound to arrive, but bytes keep coming.
    LoopbackServer server;
    // At 40 ms a byte, the 19 bytes of the Content-Length line with its line end take about 760
    // ms, more than twice the idle bound. The wait must therefore start anew with each arrival and
    // not with each finished line.
    server.Push(Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .drip_ms = 40});
    TIdHTTP http(nullptr);
    http.SetReadTimeout(300);
    // Takes the low-speed bound out of play, so that the idle bound is the one under test.
    http.SetLowSpeedTime(0);
    TMemoryStream out;
    http.Get(U("http://" + server.HostPort() + "/"), out);
    EXPECT_EQ(Body(out), "ok");
}

// A byte a second passes the idle and low-speed bounds; the whole answer would take 100 s, and
// the total bound (set small here) ends it with the part that arrived in the stream.
TEST(IdHTTP, DripFailsAtTheTotalBound) {
    // With a byte every second, the defaults for idle time (30 s) and low speed (1 byte a second)
    // leave the answer alone, which is why they are not changed here.
    LoopbackServer server;
    server.Push(testkit::trickle::BodyByteByByte(1000));
    TIdHTTP http(nullptr);
    // 30 * 60 * 1000 is 1,800,000 ms, half an hour.
    EXPECT_EQ(http.TotalTimeout(), 30 * 60 * 1000);
    http.SetTotalTimeout(2500);
    TMemoryStream out;
    try {
        http.Get(U("http://" + server.HostPort() + "/"), out);
        ADD_FAILURE() << "no error";
    } catch (const EIdReadTimeout& e) { EXPECT_EQ(e.Message(), u"応答が 2500 ミリ秒のうちに終わりませんでした。"); }
    // About two bytes fit into 2500 ms, but the exact number depends on timing, so only a shorter,
    // correct beginning of the body is asked for.
    const std::string got = Body(out);
    EXPECT_LT(got.size(), testkit::trickle::kBody.size());
    EXPECT_EQ(got, testkit::trickle::kBody.substr(0, got.size()));
}

// The exception class tells the phases apart: a connection that does not come about must raise
// EIdConnectTimeout and not the EIdReadTimeout of a silent server.
TEST(IdHTTP, UnansweredConnectFailsAfterTheConnectBound) {
    // A listener that never accepts: once its queue is full, further handshakes go unanswered.
    LoopbackServer server(/*backlog_only=*/true);
    TIdHTTP http(nullptr);
    // The default of 15 seconds is checked first and then cut to 300 ms, so the test does not have
    // to wait it out.
    EXPECT_EQ(http.ConnectTimeout(), 15000);
    http.SetConnectTimeout(300);
    TMemoryStream out;
    EXPECT_THROW(http.Get(U("http://" + server.HostPort() + "/"), out), EIdConnectTimeout);
}

}  // namespace
