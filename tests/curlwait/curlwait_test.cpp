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
using testing_http::LoopbackServer;
using testing_http::Reply;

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
        url = "https://127.0.0.1:" + std::to_string(testing_http::ClosedPort()) + "/add_1012.lzh";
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

constexpr TBounds With(int connect_ms, int idle_ms, int low_speed_ms, int low_speed_limit, int total_ms) {
    return {connect_ms, idle_ms, low_speed_ms, low_speed_limit, total_ms};
}
const std::string kRefusal = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    BoundedTransfer, Stop,
    ::testing::Values(
        StopCase{"WholeAnswer", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, false, {}, TStop::None, "ok"},
        StopCase{"SilentServer", {"", Reply::After::Hang}, false, With(15000, 300, 0, 0, 0), TStop::Idle, ""},
        StopCase{"Trickle", trickle::BodyTrickles(), false, With(15000, 1000, 1000, 20, 0), TStop::LowSpeed,
                 trickle::kBody},
        // A byte a second passes the idle and low-speed bounds; only the total bound ends it.
        StopCase{"Drip", trickle::BodyByteByByte(1000), false, With(15000, 30000, 60000, 1, 2500), TStop::Total,
                 trickle::kBody},
        // A proxy that answers the tunnel request without end, as fast as it is read: the
        // connection never stands, and the connect bound ends the wait.
        StopCase{"EndlessTunnelRefusalByLength",
                 {kRefusal + "Content-Length: 1000000000000\r\n\r\n", Reply::After::Endless},
                 true,
                 With(1000, 30000, 60000, 1, 0),
                 TStop::Connect,
                 ""},
        StopCase{"EndlessTunnelRefusalChunked",
                 {kRefusal + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n", Reply::After::Endless},
                 true,
                 With(1000, 30000, 60000, 1, 0),
                 TStop::Connect,
                 ""},
        // What the proxy sends meanwhile is bound as a server's answer is.
        StopCase{"SilentTunnelRefusal",
                 {kRefusal + "Content-Length: 100\r\n\r\nstart", Reply::After::Hang},
                 true,
                 With(120000, 300, 0, 0, 0),
                 TStop::Idle,
                 ""},
        StopCase{
            "TricklingTunnelRefusal",
            {kRefusal + "Content-Length: 100\r\n\r\n" + trickle::kBody, Reply::After::Keep, 150, kRefusal.size() + 23},
            true,
            With(120000, 1000, 1000, 20, 0),
            TStop::LowSpeed,
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
