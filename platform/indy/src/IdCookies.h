// The in-memory cookie store of the HTTP client: fed by Set-Cookie and Set-Cookie2 answers,
// read back into the Cookie header of later requests whose URL the cookies match.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace indy_detail {

// The parts of a request URL that cookies are matched against.
struct CookieUrl {
    std::string host;  // lower case, an IPv6 address without its brackets
    int port = 80;
    std::string path = "/";  // the path without the query, beginning with "/"
    bool secure = false;
};

struct Cookie {
    std::string name;
    std::string value;      // as received (a quoted Set-Cookie2 value keeps its quotes)
    std::string domain;     // lower case, no leading dot
    bool host_only = true;  // sent to exactly `domain`, not to its sub-domains
    std::string path;
    std::optional<std::int64_t> expires;  // seconds since 1970 (UTC); none: lives with the store
    bool secure = false;
    std::vector<int> ports;  // Set-Cookie2 Port: only these ports; empty: any port
    std::uint64_t created = 0;
};

// The store keeps what browsers keep: a cookie whose text (name, value and attributes as
// received) is longer than MaxCookieBytes is ignored; at most MaxCookiesPerDomain cookies per
// domain and MaxCookies in all are kept, and a cookie that would go past either limit pushes
// out the one least recently set or sent (of that domain, or of all). Cookies are found by
// their key (name, domain, path).
class CookieJar {
public:
    static constexpr std::size_t MaxCookieBytes = 4096;
    static constexpr std::size_t MaxCookiesPerDomain = 50;
    static constexpr std::size_t MaxCookies = 3000;

    // One Set-Cookie header value (one cookie).
    void SetCookie(std::string_view header_value, const CookieUrl& url, std::int64_t now);
    // One Set-Cookie2 header value (one or more cookies separated by commas).
    void SetCookie2(std::string_view header_value, const CookieUrl& url, std::int64_t now);
    // "name=value; name2=value2" for the cookies that match, the longest path first, then the
    // oldest; "" when none matches. Expired cookies are dropped on the way; the ones sent count
    // as used.
    std::string CookieHeader(const CookieUrl& url, std::int64_t now);

    std::size_t Count() const { return cookies_.size(); }
    // The cookies kept, oldest first.
    std::vector<Cookie> Cookies() const;
    void Clear();

private:
    using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name
    struct Entry {
        Cookie cookie;
        std::uint64_t last_used = 0;
    };
    using Map = std::map<Key, Entry>;
    using UseOrder = std::map<std::uint64_t, Map::iterator>;  // by the time of last use

    void Store(Cookie c, std::int64_t now);
    void Touch(Map::iterator it);
    void Erase(Map::iterator it);

    Map cookies_;
    UseOrder use_order_;
    std::unordered_map<std::string, UseOrder> use_order_by_domain_;
    std::uint64_t created_counter_ = 0;
    std::uint64_t use_counter_ = 0;
};

// Cookie date (the Expires attribute), lenient as browsers are: seconds since 1970, or nullopt
// when the text holds no valid date.
std::optional<std::int64_t> ParseCookieDate(std::string_view text);

// The default path of a cookie set from a request for `path`: the path up to, not including,
// its last "/", or "/".
std::string DefaultCookiePath(std::string_view path);

}  // namespace indy_detail
