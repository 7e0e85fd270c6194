// The cookie store's rules: what it keeps from Set-Cookie and Set-Cookie2, and which cookies a
// later request gets back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "IdCookies.h"

using indy_detail::CookieJar;
using indy_detail::CookieUrl;
using indy_detail::ParseCookieDate;

namespace {

// Passed as the clock both when storing and when sending, so results don't depend on the day the
// tests run. The 1970 Expires dates below lie before it and the 2100 one after it.
constexpr std::int64_t kNow = 1766361600;  // 2025-12-22 00:00:00 UTC

// Fields not set here keep CookieUrl's own defaults. SecureNeedsASecureRequest relies on that: a
// URL built this way has to count as not secure.
CookieUrl Url(const std::string& host, const std::string& path, int port = 80) {
    CookieUrl u;
    u.host = host;
    u.path = path;
    u.port = port;
    return u;
}

// One header as a response would deliver it. The URL it came from matters as much as the text,
// since host, default path and the port of a bare Port attribute are taken from it.
struct SetHeader {
    bool v2;
    std::string value;
    CookieUrl from;
};

// The headers are applied in order to an empty jar, then the Cookie header for the target URL is
// compared as a whole string, so order and quoting count too. An empty expectation means that no
// cookie may be sent.
struct JarCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold letters and
    // digits without spaces.
    const char* name;
    std::vector<SetHeader> set;
    CookieUrl to;
    std::string expected;
};

class JarTest : public ::testing::TestWithParam<JarCase> {};

TEST_P(JarTest, CookieHeader) {
    const JarCase& c = GetParam();
    CookieJar jar;
    for (const SetHeader& h : c.set) {
        if (h.v2) jar.SetCookie2(h.value, h.from, kNow);
        else jar.SetCookie(h.value, h.from, kNow);
    }
    // Storing and sending share one instant, so Max-Age=0 has to count as expired at age zero,
    // while Max-Age=60 is still good.
    EXPECT_EQ(jar.CookieHeader(c.to, kNow), c.expected);
}

// Without a Path attribute, a cookie set from here gets the folder "/dir" as its path. It
// therefore goes to "/dir/other" but not to "/", and a removal without Path aims at "/dir" and
// misses a cookie stored at "/".
const CookieUrl kSite = Url("www.example.test", "/dir/page.htm");

// Some cases turn on one character. "/dir" is a string prefix of "/directory", but the next
// character is "e" and not "/", so the path does not match. In the Set-Cookie2 list the comma
// after Path="/" separates two cookies, while the one inside "x,y" is part of a value, and the
// quotes go back as received. In LongerPathFirstThenOlder, c leads by its longer path, then b
// precedes a because it was stored first, not by name.
INSTANTIATE_TEST_SUITE_P(
    Rules, JarTest,
    ::testing::Values(
        JarCase{"DefaultPathIsTheFolder", {{false, "a=1", kSite}}, Url("www.example.test", "/dir/other"), "a=1"},
        JarCase{"DefaultPathExcludesOtherFolders", {{false, "a=1", kSite}}, Url("www.example.test", "/"), ""},
        JarCase{
            "PathPrefixNeedsABoundary", {{false, "a=1; Path=/dir", kSite}}, Url("www.example.test", "/directory"), ""},
        JarCase{"PathBelow", {{false, "a=1; Path=/dir", kSite}}, Url("www.example.test", "/dir/x/y"), "a=1"},
        JarCase{"HostOnlyIsNotSentToSubdomains", {{false, "a=1; Path=/", kSite}}, Url("sub.www.example.test", "/"), ""},
        JarCase{
            "DomainWidens", {{false, "a=1; Domain=.example.test; Path=/", kSite}}, Url("img.example.test", "/"), "a=1"},
        JarCase{
            "ForeignDomainIsRefused", {{false, "a=1; Domain=other.test; Path=/", kSite}}, Url("other.test", "/"), ""},
        JarCase{
            "TopLevelDomainIsRefused", {{false, "a=1; Domain=test; Path=/", kSite}}, Url("www.example.test", "/"), ""},
        JarCase{"AttributeNamesIgnoreCase",
                {{false, "a=1; pATH=/; DOMAIN=example.test", kSite}},
                Url("example.test", "/"),
                "a=1"},
        JarCase{"LongerPathFirstThenOlder",
                {{false, "b=2; Path=/", kSite}, {false, "c=3; Path=/dir", kSite}, {false, "a=1; Path=/", kSite}},
                Url("www.example.test", "/dir/x"),
                "c=3; b=2; a=1"},
        JarCase{"ReplacedKeepsItsPlace",
                {{false, "a=1; Path=/", kSite}, {false, "b=2; Path=/", kSite}, {false, "a=9; Path=/", kSite}},
                Url("www.example.test", "/"),
                "a=9; b=2"},
        JarCase{"RemovalAtAnotherPathLeavesTheCookie",
                {{false, "a=1; Path=/", kSite}, {false, "a=; Max-Age=0", kSite}},
                Url("www.example.test", "/dir/x"),
                "a=1"},
        JarCase{"MaxAgeZeroRemoves",
                {{false, "a=1; Path=/", kSite}, {false, "a=1; Path=/; Max-Age=0", kSite}},
                Url("www.example.test", "/"),
                ""},
        JarCase{"PastExpiresRemoves",
                {{false, "a=1; Path=/", kSite}, {false, "a=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kSite}},
                Url("www.example.test", "/"),
                ""},
        JarCase{"MaxAgeBeatsExpires",
                {{false, "a=1; Path=/; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kSite}},
                Url("www.example.test", "/"),
                "a=1"},
        JarCase{"FutureExpiresKeeps",
                {{false, "a=1; Path=/; Expires=Wed, 09 Jun 2100 10:18:14 GMT", kSite}},
                Url("www.example.test", "/"),
                "a=1"},
        JarCase{"SecureNeedsASecureRequest", {{false, "a=1; Path=/; Secure", kSite}}, Url("www.example.test", "/"), ""},
        JarCase{"NoNameOrNoEqualsIsIgnored",
                {{false, "=1; Path=/", kSite}, {false, "justtext", kSite}},
                Url("www.example.test", "/"),
                ""},
        JarCase{"ValueMayHoldEquals", {{false, "t=a=b; Path=/", kSite}}, Url("www.example.test", "/"), "t=a=b"},
        JarCase{"IpHostExactOnly", {{false, "a=1; Path=/", Url("127.0.0.1", "/")}}, Url("127.0.0.1", "/x"), "a=1"},
        JarCase{"V2ListOfCookies",
                {{true, "a=\"1\"; Version=\"1\"; Path=\"/\", b=\"x,y\"; Version=\"1\"; Path=\"/\"", kSite}},
                Url("www.example.test", "/"),
                "a=\"1\"; b=\"x,y\""},
        JarCase{
            "V2ReservedNameIsIgnored", {{true, "$Version=\"1\"; Path=\"/\"", kSite}}, Url("www.example.test", "/"), ""},
        JarCase{"V2PortListRestricts",
                {{true, "a=1; Version=1; Path=/; Port=\"80,8080\"", kSite}},
                Url("www.example.test", "/", 8081),
                ""},
        JarCase{"V2PortListAllowsListed",
                {{true, "a=1; Version=1; Path=/; Port=\"80,8080\"", kSite}},
                Url("www.example.test", "/", 8080),
                "a=1"},
        JarCase{"V2BarePortIsTheRequestPort",
                {{true, "a=1; Version=1; Path=/; Port", Url("www.example.test", "/", 8080)}},
                Url("www.example.test", "/", 80),
                ""},
        JarCase{"V2MaxAgeZeroRemoves",
                {{false, "a=1; Path=/", kSite}, {true, "a=\"\"; Version=\"1\"; Path=\"/\"; Max-Age=\"0\"", kSite}},
                Url("www.example.test", "/"),
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieJar, ExpiryIsCheckedWhenSending) {
    CookieJar jar;
    jar.SetCookie("a=1; Path=/; Max-Age=10", Url("h.test", "/"), kNow);
    // With Max-Age=10 the cookie lives through second 9 and is gone at second 10 exactly, so the
    // expiry instant itself already counts as expired.
    EXPECT_EQ(jar.CookieHeader(Url("h.test", "/"), kNow + 9), "a=1");
    EXPECT_EQ(jar.CookieHeader(Url("h.test", "/"), kNow + 10), "");
    // Count takes no time argument, so the expired cookie must have been dropped from the store by
    // the CookieHeader call above, not just left out of its result.
    EXPECT_EQ(jar.Count(), 0u);
}

// "n0=v; n1=v; ..." for the numbers given.
std::string Names(int from, int to, const std::string& prefix = "n") {
    std::string header;
    // The upper end is excluded: Names(4, 52) runs from n4 to n51, and an empty range gives an
    // empty string.
    for (int i = from; i < to; ++i) header += (header.empty() ? "" : "; ") + prefix + std::to_string(i) + "=v";
    return header;
}

TEST(CookieJar, CookieOverTheSizeLimitIsIgnored) {
    // The limit counts the whole cookie as received: name, value and attributes.
    const std::string attributes = "; Path=/";
    // "big=" takes 4 bytes and "; Path=/" takes 8, which leaves 4096 - 4 - 8 = 4084 for the value.
    // One more byte makes 4097 and the cookie is refused.
    const std::size_t value_fits = 4096 - std::string("big=").size() - attributes.size();
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "Set-Cookie2" : "Set-Cookie");
        CookieJar jar;
        const CookieUrl u = Url("h.test", "/");
        auto set = [&](const std::string& text) {
            if (v2) jar.SetCookie2(text, u, kNow);
            else jar.SetCookie(text, u, kNow);
        };
        set("big=" + std::string(value_fits, 'x') + attributes);
        EXPECT_EQ(jar.CookieHeader(u, kNow), "big=" + std::string(value_fits, 'x'));
        set("big=" + std::string(value_fits + 1, 'y') + attributes);  // does not replace it either
        set("huge=" + std::string(90000, 'z'));
        // An oversized cookie is dropped whole. It is neither cut to size nor allowed to erase the
        // stored cookie of the same name, so the x value is still there.
        EXPECT_EQ(jar.CookieHeader(u, kNow), "big=" + std::string(value_fits, 'x'));
        EXPECT_EQ(jar.Count(), 1u);
    }
}

// All calls pass the same kNow, so recency cannot come from the clock; it has to follow the order
// in which cookies are set and sent.
TEST(CookieJar, DomainKeepsFiftyAndPushesOutTheLeastRecentlyUsed) {
    CookieJar jar;
    // Older than all of the site's cookies and never sent: still not the site's to push out.
    jar.SetCookie("old=1", Url("other.test", "/"), kNow);
    const CookieUrl site = Url("www.example.test", "/");
    // n0 sits alone on "/a" so that it can be sent, and thereby refreshed, without touching the
    // cookies on "/b".
    jar.SetCookie("n0=v; Path=/a", site, kNow);
    for (int i = 1; i < 50; ++i) jar.SetCookie("n" + std::to_string(i) + "=v; Path=/b", site, kNow);
    // Sending n0 and setting n1 again make them recent; n2 and n3 are then the least recently used.
    EXPECT_EQ(jar.CookieHeader(Url("www.example.test", "/a/x"), kNow), "n0=v");
    jar.SetCookie("n1=w; Path=/b", site, kNow);
    // Setting n1 again replaces it, so the count stays at the site's 50 plus the one of
    // other.test.
    EXPECT_EQ(jar.Count(), 51u);
    // The site is full, so n50 pushes out n2 and n51 pushes out n3, leaving the total at 51.
    jar.SetCookie("n50=v; Path=/b", site, kNow);
    jar.SetCookie("n51=v; Path=/b", site, kNow);
    EXPECT_EQ(jar.Count(), 51u);
    EXPECT_EQ(jar.CookieHeader(Url("www.example.test", "/a/x"), kNow), "n0=v");
    // n1 still comes first: replacing it renewed its use but kept its place in creation order.
    // With n4 to n51 that makes 49 cookies on "/b", and n0 is the fiftieth.
    EXPECT_EQ(jar.CookieHeader(Url("www.example.test", "/b"), kNow), "n1=w; " + Names(4, 52));
    EXPECT_EQ(jar.CookieHeader(Url("other.test", "/"), kNow), "old=1");
    // Another domain has a limit of its own.
    jar.SetCookie("other=1", Url("img.example.test", "/"), kNow);
    EXPECT_EQ(jar.Count(), 52u);
}

TEST(CookieJar, StoreKeepsThreeThousandInAll) {
    CookieJar jar;
    // 60 hosts with 50 cookies each reach both limits without passing either, so the evictions
    // below come from the total of 3000 and not from the limit per domain.
    for (int d = 0; d < 60; ++d)
        for (int i = 0; i < 50; ++i)
            jar.SetCookie("n" + std::to_string(i) + "=v", Url("h" + std::to_string(d) + ".test", "/"), kNow);
    EXPECT_EQ(jar.Count(), 3000u);
    EXPECT_EQ(jar.CookieHeader(Url("h0.test", "/"), kNow), Names(0, 50));  // h0's are used now
    jar.SetCookie("new=1", Url("late.test", "/"), kNow);                   // h1's n0 goes
    jar.SetCookie("new2=1", Url("late.test", "/"), kNow);                  // then h1's n1
    EXPECT_EQ(jar.Count(), 3000u);
    EXPECT_EQ(jar.CookieHeader(Url("h0.test", "/"), kNow), Names(0, 50));
    // Eviction takes single cookies, not a whole domain: h1 loses n0 and n1 and keeps the other
    // 48.
    EXPECT_EQ(jar.CookieHeader(Url("h1.test", "/"), kNow), Names(2, 50));
    EXPECT_EQ(jar.CookieHeader(Url("late.test", "/"), kNow), "new=1; new2=1");
}

struct DateCase {
    const char* name;
    const char* text;
    // Needs 64 bits: the 2069 date is 3150953377, past the 2147483647 that a signed 32-bit count
    // can hold.
    std::optional<std::int64_t> expected;  // seconds since 1970; none: not a date
};

class CookieDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(CookieDateTest, Parses) { EXPECT_EQ(ParseCookieDate(GetParam().text), GetParam().expected); }

// The first three forms name the same instant and must give the same number. Two-digit years split
// by value: 94 becomes 1994 and 69 becomes 2069. The 69 case also has a lower-case month, a
// one-digit hour and neither weekday nor zone. 29 February passes in 2024 and fails in 2023.
INSTANTIATE_TEST_SUITE_P(Forms, CookieDateTest,
                         ::testing::Values(DateCase{"Rfc1123", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
                                           DateCase{"Rfc850TwoDigitYear", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
                                           DateCase{"Asctime", "Sun Nov  6 08:49:37 1994", 784111777},
                                           DateCase{"LowTwoDigitYearIs20xx", "6 nov 69 8:49:37", 3150953377},
                                           DateCase{"LeapDay", "Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
                                           DateCase{"NoLeapDay", "Fri, 29 Feb 2023 00:00:00 GMT", std::nullopt},
                                           DateCase{"HourOutOfRange", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                                           DateCase{"NoTime", "Sun, 06 Nov 1994", std::nullopt},
                                           DateCase{"NoDateAtAll", "tomorrow", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
