// The bounded transfer on its own: a bare curl handle against a loopback server, or through a
// loopback server standing in for a proxy, and the bound that ends each transfer.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "LoopbackServer.h"
#include "TrickleReplies.h"
#include "curlwait/BoundedTransfer.h"
#include "curlwait/Bounds.h"

using curlwait::TBounds;
using curlwait::TStop;
using testkit::http::LoopbackServer;
using testkit::http::Reply;

namespace {

TEST(BoundedTransfer, BoundsMadeByDefaultHoldTheDefaults) {
    const TBounds b;
    EXPECT_EQ(b.connect_ms, 15000);
    EXPECT_EQ(b.idle_ms, 30000);
    EXPECT_EQ(b.low_speed_ms, 60000);
    EXPECT_EQ(b.low_speed_limit, 1);
    EXPECT_EQ(b.total_ms, 10 * 60 * 1000);
    constexpr TBounds d = TBounds::Defaults();
    EXPECT_EQ(d.connect_ms, b.connect_ms);
    EXPECT_EQ(d.idle_ms, b.idle_ms);
    EXPECT_EQ(d.low_speed_ms, b.low_speed_ms);
    EXPECT_EQ(d.low_speed_limit, b.low_speed_limit);
    EXPECT_EQ(d.total_ms, b.total_ms);
}

// One curl handle with a bounded transfer; what arrives is counted and dropped.
struct Transfer {
    curlwait::TBoundedTransfer waits;
    CURLM* multi = curl_multi_init();
    CURL* curl = curl_easy_init();
    std::string header;
    std::string body;

    Transfer() {
        waits.Attach(curl, &Transfer::Keep<&Transfer::header>, &Transfer::Keep<&Transfer::body>, this);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    }
    ~Transfer() {
        curl_easy_cleanup(curl);
        curl_multi_cleanup(multi);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    template <std::string Transfer::*part>
    static size_t Keep(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string& s = self->*part;
        if (s.size() < 4096) s.append(data, std::min<std::size_t>(size * n, 4096 - s.size()));
        return size * n;
    }
};

struct StopCase {
    const char* name;
    Reply reply;       // of the server, or of the proxy to the tunnel request when `tunnel`
    bool tunnel;       // an https address asked through the server as a proxy
    TBounds bounds;    // the defaults, less what the row sets
    TStop stop;        // the bound that ends the transfer
    std::string body;  // what the transfer handed on as body
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, TheBoundThatEndsTheTransfer) {
    const StopCase& c = GetParam();
    LoopbackServer server;
    server.Push(c.reply);
    Transfer t;
    std::string url = "http://" + server.HostPort() + "/add_1012.lzh";
    std::string proxy;
    if (c.tunnel) {
        // The far end is never reached: the proxy does not open the tunnel.
        url = "https://127.0.0.1:" + std::to_string(testkit::http::ClosedPort()) + "/add_1012.lzh";
        proxy = "http://" + server.HostPort();
    }
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(t.curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    const curlwait::TOutcome outcome = t.waits.Perform(t.multi, c.bounds);

    EXPECT_EQ(static_cast<int>(outcome.stop), static_cast<int>(c.stop));
    if (c.stop == TStop::None) EXPECT_EQ(outcome.result, CURLE_OK) << curl_easy_strerror(outcome.result);
    EXPECT_EQ(t.body, c.body.substr(0, t.body.size()));
    if (c.stop == TStop::None) EXPECT_EQ(t.body, c.body);
    // Only a connection that stood took a request.
    EXPECT_EQ(t.waits.Connected(), !c.tunnel);
    if (c.tunnel) EXPECT_EQ(t.header, "");
}

const std::string kRefusal = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    BoundedTransfer, Stop,
    ::testing::Values(
        StopCase{.name = "WholeAnswer",
                 .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                 .tunnel = false,
                 .bounds = {},
                 .stop = TStop::None,
                 .body = "ok"},
        StopCase{.name = "SilentServer",
                 .reply = {.after = Reply::After::Hang},
                 .tunnel = false,
                 .bounds = {.idle_ms = 300, .low_speed_ms = 0, .low_speed_limit = 0, .total_ms = 0},
                 .stop = TStop::Idle,
                 .body = ""},
        StopCase{.name = "Trickle",
                 .reply = testkit::trickle::BodyTrickles(),
                 .tunnel = false,
                 .bounds = {.idle_ms = 1000, .low_speed_ms = 1000, .low_speed_limit = 20, .total_ms = 0},
                 .stop = TStop::LowSpeed,
                 .body = testkit::trickle::kBody},
        // A byte a second passes the idle and low-speed bounds; only the total bound ends it.
        StopCase{.name = "Drip",
                 .reply = testkit::trickle::BodyByteByByte(1000),
                 .tunnel = false,
                 .bounds = {.total_ms = 2500},
                 .stop = TStop::Total,
                 .body = testkit::trickle::kBody},
        // A proxy that answers the tunnel request without end, as fast as it is read: the
        // connection never stands, and the connect bound ends the wait.
        StopCase{.name = "EndlessTunnelRefusalByLength",
                 .reply = {.bytes = kRefusal + "Content-Length: 1000000000000\r\n\r\n", .after = Reply::After::Endless},
                 .tunnel = true,
                 .bounds = {.connect_ms = 1000, .total_ms = 0},
                 .stop = TStop::Connect,
                 .body = ""},
        StopCase{.name = "EndlessTunnelRefusalChunked",
                 .reply = {.bytes = kRefusal + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n",
                           .after = Reply::After::Endless},
                 .tunnel = true,
                 .bounds = {.connect_ms = 1000, .total_ms = 0},
                 .stop = TStop::Connect,
                 .body = ""},
        // What the proxy sends meanwhile is bound as a server's answer is.
        StopCase{
            .name = "SilentTunnelRefusal",
            .reply = {.bytes = kRefusal + "Content-Length: 100\r\n\r\nstart", .after = Reply::After::Hang},
            .tunnel = true,
            .bounds = {.connect_ms = 120000, .idle_ms = 300, .low_speed_ms = 0, .low_speed_limit = 0, .total_ms = 0},
            .stop = TStop::Idle,
            .body = ""},
        StopCase{
            .name = "TricklingTunnelRefusal",
            .reply = {.bytes = kRefusal + "Content-Length: 100\r\n\r\n" + testkit::trickle::kBody,
                      .drip_ms = 150,
                      .drip_from = kRefusal.size() + 23},
            .tunnel = true,
            .bounds =
                {.connect_ms = 120000, .idle_ms = 1000, .low_speed_ms = 1000, .low_speed_limit = 20, .total_ms = 0},
            .stop = TStop::LowSpeed,
            .body = ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
