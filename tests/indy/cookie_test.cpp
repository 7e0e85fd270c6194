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

// Each jar call takes its time as an argument, and the tests pass this one or an offset from it,
// so the expiry cases do not depend on the day they run. The 1970 dates below lie before it and
// the one in 2100 after it.
constexpr std::int64_t kNow = 1766361600;  // 2025-12-22 00:00:00 UTC

// Fields of CookieUrl other than these three keep their defaults. The port default matters to the
// Port cases: a request built without one counts as made to port 80.
CookieUrl Url(const std::string& host, const std::string& path, int port = 80) {
    CookieUrl u;
    u.host = host;
    u.path = path;
    u.port = port;
    return u;
}

// One header as the server would send it, with the URL it came from. Cases that leave out v2 get
// false from aggregate initialisation and so go through SetCookie; only the cases that say so use
// the Set-Cookie2 rules.
struct SetHeader {
    bool v2;
    std::string value;
    CookieUrl from;
};

// The headers in set are applied in the order listed, which decides the order of cookies with
// equally long paths. An empty expected string means that no cookie may go out. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct JarCase {
    const char* name;
    std::vector<SetHeader> set;
    CookieUrl to;
    std::string expected;
};

class JarTest : public ::testing::TestWithParam<JarCase> {};

// Replays the headers into a new jar and asks once for the request's cookies. Setting and sending
// happen at the same instant, so Max-Age=60 is still alive when the jar is asked, while Max-Age=0
// has already run out.
TEST_P(JarTest, CookieHeader) {
    const JarCase& c = GetParam();
    CookieJar jar;
    for (const SetHeader& h : c.set) {
        if (h.v2) jar.SetCookie2(h.value, h.from, kNow);
        else jar.SetCookie(h.value, h.from, kNow);
    }
    // The whole string is compared, so a wrong order or separator fails as surely as a missing
    // cookie.
    EXPECT_EQ(jar.CookieHeader(c.to, kNow), c.expected);
}

// The path holds a file name on purpose: a cookie set from here without a Path attribute gets the
// folder "/dir", not "/dir/page.htm".
const CookieUrl kSite = Url("www.example.test", "/dir/page.htm");

// Some cases hang on one character or on order. Path=/dir covers "/dir/x/y" but not "/directory",
// since the prefix must end at a slash. With b and a at "/" and c at "/dir", the longer path goes
// first and the rest follow in the order set: "c=3; b=2; a=1". Setting a again gives "a=9; b=2",
// as a replacement keeps the first one's place. "a=; Max-Age=0" without a Path means "/dir", so
// the a kept at "/" is a different cookie and stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, JarTest,
    ::testing::Values(
        JarCase{.name = "DefaultPathIsTheFolder",
                .set = {{.value = "a=1", .from = kSite}},
                .to = Url("www.example.test", "/dir/other"),
                .expected = "a=1"},
        JarCase{.name = "DefaultPathExcludesOtherFolders",
                .set = {{.value = "a=1", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "PathPrefixNeedsABoundary",
                .set = {{.value = "a=1; Path=/dir", .from = kSite}},
                .to = Url("www.example.test", "/directory"),
                .expected = ""},
        JarCase{.name = "PathBelow",
                .set = {{.value = "a=1; Path=/dir", .from = kSite}},
                .to = Url("www.example.test", "/dir/x/y"),
                .expected = "a=1"},
        JarCase{.name = "HostOnlyIsNotSentToSubdomains",
                .set = {{.value = "a=1; Path=/", .from = kSite}},
                .to = Url("sub.www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "DomainWidens",
                .set = {{.value = "a=1; Domain=.example.test; Path=/", .from = kSite}},
                .to = Url("img.example.test", "/"),
                .expected = "a=1"},
        JarCase{.name = "ForeignDomainIsRefused",
                .set = {{.value = "a=1; Domain=other.test; Path=/", .from = kSite}},
                .to = Url("other.test", "/"),
                .expected = ""},
        JarCase{.name = "TopLevelDomainIsRefused",
                .set = {{.value = "a=1; Domain=test; Path=/", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "AttributeNamesIgnoreCase",
                .set = {{.value = "a=1; pATH=/; DOMAIN=example.test", .from = kSite}},
                .to = Url("example.test", "/"),
                .expected = "a=1"},
        JarCase{.name = "LongerPathFirstThenOlder",
                .set = {{.value = "b=2; Path=/", .from = kSite},
                        {.value = "c=3; Path=/dir", .from = kSite},
                        {.value = "a=1; Path=/", .from = kSite}},
                .to = Url("www.example.test", "/dir/x"),
                .expected = "c=3; b=2; a=1"},
        JarCase{.name = "ReplacedKeepsItsPlace",
                .set = {{.value = "a=1; Path=/", .from = kSite},
                        {.value = "b=2; Path=/", .from = kSite},
                        {.value = "a=9; Path=/", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = "a=9; b=2"},
        JarCase{.name = "RemovalAtAnotherPathLeavesTheCookie",
                .set = {{.value = "a=1; Path=/", .from = kSite}, {.value = "a=; Max-Age=0", .from = kSite}},
                .to = Url("www.example.test", "/dir/x"),
                .expected = "a=1"},
        JarCase{.name = "MaxAgeZeroRemoves",
                .set = {{.value = "a=1; Path=/", .from = kSite}, {.value = "a=1; Path=/; Max-Age=0", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "PastExpiresRemoves",
                .set = {{.value = "a=1; Path=/", .from = kSite},
                        {.value = "a=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "MaxAgeBeatsExpires",
                .set = {{.value = "a=1; Path=/; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = "a=1"},
        JarCase{.name = "FutureExpiresKeeps",
                .set = {{.value = "a=1; Path=/; Expires=Wed, 09 Jun 2100 10:18:14 GMT", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = "a=1"},
        JarCase{.name = "SecureNeedsASecureRequest",
                .set = {{.value = "a=1; Path=/; Secure", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "NoNameOrNoEqualsIsIgnored",
                .set = {{.value = "=1; Path=/", .from = kSite}, {.value = "justtext", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "ValueMayHoldEquals",
                .set = {{.value = "t=a=b; Path=/", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = "t=a=b"},
        JarCase{.name = "IpHostExactOnly",
                .set = {{.value = "a=1; Path=/", .from = Url("127.0.0.1", "/")}},
                .to = Url("127.0.0.1", "/x"),
                .expected = "a=1"},
        JarCase{.name = "V2ListOfCookies",
                .set = {{.v2 = true,
                         .value = "a=\"1\"; Version=\"1\"; Path=\"/\", b=\"x,y\"; Version=\"1\"; Path=\"/\"",
                         .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = "a=\"1\"; b=\"x,y\""},
        JarCase{.name = "V2ReservedNameIsIgnored",
                .set = {{.v2 = true, .value = "$Version=\"1\"; Path=\"/\"", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""},
        JarCase{.name = "V2PortListRestricts",
                .set = {{.v2 = true, .value = "a=1; Version=1; Path=/; Port=\"80,8080\"", .from = kSite}},
                .to = Url("www.example.test", "/", 8081),
                .expected = ""},
        JarCase{.name = "V2PortListAllowsListed",
                .set = {{.v2 = true, .value = "a=1; Version=1; Path=/; Port=\"80,8080\"", .from = kSite}},
                .to = Url("www.example.test", "/", 8080),
                .expected = "a=1"},
        JarCase{
            .name = "V2BarePortIsTheRequestPort",
            .set = {{.v2 = true, .value = "a=1; Version=1; Path=/; Port", .from = Url("www.example.test", "/", 8080)}},
            .to = Url("www.example.test", "/", 80),
            .expected = ""},
        JarCase{.name = "V2MaxAgeZeroRemoves",
                .set = {{.value = "a=1; Path=/", .from = kSite},
                        {.v2 = true, .value = "a=\"\"; Version=\"1\"; Path=\"/\"; Max-Age=\"0\"", .from = kSite}},
                .to = Url("www.example.test", "/"),
                .expected = ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Max-Age=10 set at kNow gives a life that ends at kNow + 10, and the end itself is already too
// late: second 9 still sends the cookie, second 10 does not.
TEST(CookieJar, ExpiryIsCheckedWhenSending) {
    CookieJar jar;
    jar.SetCookie("a=1; Path=/; Max-Age=10", Url("h.test", "/"), kNow);
    EXPECT_EQ(jar.CookieHeader(Url("h.test", "/"), kNow + 9), "a=1");
    EXPECT_EQ(jar.CookieHeader(Url("h.test", "/"), kNow + 10), "");
    // Count is given no time, so the order matters: it is read after the query at kNow + 10, by
    // which point the expired cookie must be gone from the store and not merely held back.
    EXPECT_EQ(jar.Count(), 0u);
}

// "n0=v; n1=v; ..." for the numbers given.
std::string Names(int from, int to, const std::string& prefix = "n") {
    // The range is half open: Names(4, 52) lists n4 to n51, which is 48 cookies. The text has the
    // form of a Cookie header, so it can be compared with CookieHeader directly.
    std::string header;
    for (int i = from; i < to; ++i) header += (header.empty() ? "" : "; ") + prefix + std::to_string(i) + "=v";
    return header;
}

// Probes the limit from both sides, for both kinds of header: a cookie of exactly 4096 characters
// is kept, and one of 4097 is dropped.
TEST(CookieJar, CookieOverTheSizeLimitIsIgnored) {
    // The limit counts the whole cookie as received: name, value and attributes.
    const std::string attributes = "; Path=/";
    // "big=" takes 4 characters and "; Path=/" takes 8, which leaves 4084 for the value. If the
    // attributes string changes, this sum follows it and the text still lands exactly on the
    // limit.
    const std::size_t value_fits = 4096 - std::string("big=").size() - attributes.size();
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "Set-Cookie2" : "Set-Cookie");
        CookieJar jar;
        const CookieUrl u = Url("h.test", "/");
        // Chooses the method by the loop's v2, so that the same texts run through both parsers.
        auto set = [&](const std::string& text) {
            if (v2) jar.SetCookie2(text, u, kNow);
            else jar.SetCookie(text, u, kNow);
        };
        set("big=" + std::string(value_fits, 'x') + attributes);
        // The attributes count towards the limit but are not sent back, so the header holds only
        // the name and the value.
        EXPECT_EQ(jar.CookieHeader(u, kNow), "big=" + std::string(value_fits, 'x'));
        set("big=" + std::string(value_fits + 1, 'y') + attributes);  // does not replace it either
        set("huge=" + std::string(90000, 'z'));
        // The text with 4085 y's is ignored as a whole: it neither replaces the earlier cookie of
        // the same name and path nor removes it.
        EXPECT_EQ(jar.CookieHeader(u, kNow), "big=" + std::string(value_fits, 'x'));
        EXPECT_EQ(jar.Count(), 1u);
    }
}

// Every call passes the same kNow, so "recently used" can only follow from the order of the calls
// here. Moving one call changes which cookies are pushed out.
TEST(CookieJar, DomainKeepsFiftyAndPushesOutTheLeastRecentlyUsed) {
    CookieJar jar;
    // Older than all of the site's cookies and never sent: still not the site's to push out.
    jar.SetCookie("old=1", Url("other.test", "/"), kNow);
    const CookieUrl site = Url("www.example.test", "/");
    // n0 sits alone at "/a" so that a request below that path sends it, and thereby refreshes it,
    // without touching the cookies at "/b".
    jar.SetCookie("n0=v; Path=/a", site, kNow);
    // Adds n1 to n49, which with n0 fills the site's 50 places exactly; nothing has been pushed
    // out yet.
    for (int i = 1; i < 50; ++i) jar.SetCookie("n" + std::to_string(i) + "=v; Path=/b", site, kNow);
    // Sending n0 and setting n1 again make them recent; n2 and n3 are then the least recently used.
    EXPECT_EQ(jar.CookieHeader(Url("www.example.test", "/a/x"), kNow), "n0=v");
    // Replaces a cookie that is already there, so it takes no new place: the count stays at 50 for
    // the site plus the one of other.test.
    jar.SetCookie("n1=w; Path=/b", site, kNow);
    EXPECT_EQ(jar.Count(), 51u);
    // The site is full, so n50 pushes out n2 and the next line's n51 pushes out n3, and the count
    // stays at 51.
    jar.SetCookie("n50=v; Path=/b", site, kNow);
    jar.SetCookie("n51=v; Path=/b", site, kNow);
    EXPECT_EQ(jar.Count(), 51u);
    EXPECT_EQ(jar.CookieHeader(Url("www.example.test", "/a/x"), kNow), "n0=v");
    // n1 still comes first with its new value: being used again protects it from removal but does
    // not change its place in the header. After it come n4 to n51.
    EXPECT_EQ(jar.CookieHeader(Url("www.example.test", "/b"), kNow), "n1=w; " + Names(4, 52));
    EXPECT_EQ(jar.CookieHeader(Url("other.test", "/"), kNow), "old=1");
    // Another domain has a limit of its own.
    jar.SetCookie("other=1", Url("img.example.test", "/"), kNow);
    // Both hosts lie under example.test, yet this cookie pushes nothing out: 51 and one more make
    // 52.
    EXPECT_EQ(jar.Count(), 52u);
}

// Spreads the cookies over 60 hosts with 50 each, because one domain may not hold more than 50.
// That gives 3000 without the per-domain limit taking part.
TEST(CookieJar, StoreKeepsThreeThousandInAll) {
    CookieJar jar;
    for (int d = 0; d < 60; ++d)
        for (int i = 0; i < 50; ++i)
            jar.SetCookie("n" + std::to_string(i) + "=v", Url("h" + std::to_string(d) + ".test", "/"), kNow);
    EXPECT_EQ(jar.Count(), 3000u);
    // This is a check and a step at once: sending h0's cookies makes them the most recently used,
    // which leaves h1's as the oldest in the store.
    EXPECT_EQ(jar.CookieHeader(Url("h0.test", "/"), kNow), Names(0, 50));  // h0's are used now
    jar.SetCookie("new=1", Url("late.test", "/"), kNow);                   // h1's n0 goes
    jar.SetCookie("new2=1", Url("late.test", "/"), kNow);                  // then h1's n1
    EXPECT_EQ(jar.Count(), 3000u);
    EXPECT_EQ(jar.CookieHeader(Url("h0.test", "/"), kNow), Names(0, 50));
    // Only the two oldest are gone, one for each cookie added: h0 keeps 50, h1 has 48, late.test
    // has 2 and the other 58 hosts have 2900, which makes 3000 again.
    EXPECT_EQ(jar.CookieHeader(Url("h1.test", "/"), kNow), Names(2, 50));
    EXPECT_EQ(jar.CookieHeader(Url("late.test", "/"), kNow), "new=1; new2=1");
}

struct DateCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> expected;  // seconds since 1970; none: not a date
};

class CookieDateTest : public ::testing::TestWithParam<DateCase> {};

// The comparison is between optionals, so a text that is not a date must give no value at all; a 0
// for 1970 would not pass.
TEST_P(CookieDateTest, Parses) { EXPECT_EQ(ParseCookieDate(GetParam().text), GetParam().expected); }

// The first three texts write one instant in three layouts and must give the same number. A
// two-digit 94 means 1994 while 69 means 2069, and that same case also goes without a weekday and
// a zone, with a small letter in the month and one digit for the hour. February 29 is accepted in
// 2024 and refused in 2023, so the day is checked against the year as well as the month.
INSTANTIATE_TEST_SUITE_P(
    Forms, CookieDateTest,
    ::testing::Values(
        DateCase{.name = "Rfc1123", .text = "Sun, 06 Nov 1994 08:49:37 GMT", .expected = 784111777},
        DateCase{.name = "Rfc850TwoDigitYear", .text = "Sunday, 06-Nov-94 08:49:37 GMT", .expected = 784111777},
        DateCase{.name = "Asctime", .text = "Sun Nov  6 08:49:37 1994", .expected = 784111777},
        DateCase{.name = "LowTwoDigitYearIs20xx", .text = "6 nov 69 8:49:37", .expected = 3150953377},
        DateCase{.name = "LeapDay", .text = "Thu, 29 Feb 2024 00:00:00 GMT", .expected = 1709164800},
        DateCase{.name = "NoLeapDay", .text = "Fri, 29 Feb 2023 00:00:00 GMT", .expected = std::nullopt},
        DateCase{.name = "HourOutOfRange", .text = "Sun, 06 Nov 1994 24:00:00 GMT", .expected = std::nullopt},
        DateCase{.name = "NoTime", .text = "Sun, 06 Nov 1994", .expected = std::nullopt},
        DateCase{.name = "NoDateAtAll", .text = "tomorrow", .expected = std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
