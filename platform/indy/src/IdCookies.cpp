/*
 * Reads cookies from Set-Cookie and Set-Cookie2 values, stores them in memory and builds the
 * Cookie header for a request. SetCookie and SetCookie2 parse the text with ParseOne, which
 * refuses cookies the answering host may not set, and pass the rest to Store. CookieHeader picks
 * those that match a URL. The jar keeps its cookies in one map and orders them by last use in two
 * indexes, overall and by domain, which Touch and Erase hold in step with the map. The caller
 * passes the time in as `now`, in seconds.
 */
#include "IdCookies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "rtl/SysUtils.h"

namespace indy_detail {
namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    // The cast matters: std::tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Line ends are dropped only at the back, where a raw header line carries them.
std::string_view TrimWs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Removes one surrounding pair of quotes. A lone quote is left as it is, and backslashes inside
// are kept.
std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

bool IsIpLiteral(const std::string& host) {
    // 16 bytes hold an IPv6 address, the larger of the two results.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    if (host.size() <= domain.size() || IsIpLiteral(host)) return false;
    return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// "/shop" covers "/shop/cart" but not "/shopping". The cookie path must not be empty, because
// back() is called on it; ParseOne stores at least "/".
bool PathMatches(const std::string& request_path, const std::string& cookie_path) {
    if (request_path == cookie_path) return true;
    if (request_path.size() <= cookie_path.size() || request_path.compare(0, cookie_path.size(), cookie_path) != 0)
        return false;
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// Splits at `sep` outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == '\\' && quoted && i + 1 < s.size()) ++i;
        else if (s[i] == sep && !quoted) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest is added even when empty, so there is at least one part and ParseOne can take
    // front() unchecked. A quote never closed keeps the remaining text in one part.
    parts.push_back(s.substr(start));
    return parts;
}

// Reads a whole number of seconds with an optional minus. Anything else, such as "10s" or "-",
// gives no value, and the attribute is then ignored.
std::optional<long long> ParseDelta(std::string_view v) {
    if (v.empty()) return std::nullopt;
    bool negative = v.front() == '-';
    if (negative) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        // Digits past this bound are checked but no longer added, so n stays under 1000000000000
        // and adding it to the time can't overflow.
        if (n < 100000000000LL) n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// Keeps the entries that are ports from 1 to 65535 and skips the others: "80,abc,8080" gives 80
// and 8080.
std::vector<int> ParsePorts(std::string_view v) {
    std::vector<int> ports;
    for (std::string_view p : SplitOutsideQuotes(v, ',')) {
        p = TrimWs(p);
        int n = 0;
        bool ok = !p.empty() && p.size() <= 5;
        for (char c : p) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            n = n * 10 + (c - '0');
        }
        if (ok && n > 0 && n <= 65535) ports.push_back(n);
    }
    return ports;
}

enum class Kind { SetCookie, SetCookie2 };

// One cookie: "name=value" followed by ";"-separated attributes.
std::optional<Cookie> ParseOne(std::string_view text, Kind kind, const CookieUrl& url, std::int64_t now) {
    const std::vector<std::string_view> parts = SplitOutsideQuotes(text, ';');
    const std::string_view pair = parts.front();
    const std::size_t eq = pair.find('=');
    // Text without "=" in its first part is no cookie. An empty value is accepted, an empty name
    // is not.
    if (eq == std::string_view::npos) return std::nullopt;
    Cookie c;
    c.name = std::string(TrimWs(pair.substr(0, eq)));
    c.value = std::string(TrimWs(pair.substr(eq + 1)));
    if (c.name.empty()) return std::nullopt;
    if (kind == Kind::SetCookie2 && c.name.front() == '$') return std::nullopt;  // reserved names

    std::optional<std::int64_t> expires_attr, max_age_expiry;
    std::optional<std::string> domain_attr, path_attr;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view av = TrimWs(parts[i]);
        if (av.empty()) continue;
        const std::size_t e = av.find('=');
        // Without "=", e is npos and substr takes the whole attribute as the key, as for "secure".
        const std::string key = Lower(TrimWs(av.substr(0, e)));
        const bool has_value = e != std::string_view::npos;
        std::string_view value = has_value ? TrimWs(av.substr(e + 1)) : std::string_view();
        if (kind == Kind::SetCookie2) value = Unquote(value);
        if (key == "expires" && kind == Kind::SetCookie) {
            // An unreadable date changes nothing, so a date from an earlier attribute stays. When
            // attributes repeat, the last usable one wins.
            if (auto t = ParseCookieDate(value)) expires_attr = *t;
        } else if (key == "max-age") {
            // Zero or less becomes a time already past, which makes Store delete a cookie of the
            // same key.
            if (auto d = ParseDelta(value)) max_age_expiry = *d <= 0 ? now - 1 : now + *d;
        } else if (key == "domain") {
            std::string_view d = value;
            // One leading dot is dropped, so ".shop.test" and "shop.test" mean the same domain.
            if (!d.empty() && d.front() == '.') d.remove_prefix(1);
            if (!d.empty()) domain_attr = Lower(d);
        } else if (key == "path") {
            // A path that doesn't begin with "/" is ignored, and the default path is used below.
            if (!value.empty() && value.front() == '/') path_attr = std::string(value);
        } else if (key == "secure") {
            c.secure = true;
        } else if (key == "discard" && kind == Kind::SetCookie2) {
            expires_attr.reset();
        } else if (key == "port" && kind == Kind::SetCookie2) {
            // A bare "port" ties the cookie to the port that set it; without the attribute the
            // list stays empty and any port matches.
            c.ports = has_value ? ParsePorts(value) : std::vector<int>{url.port};
            if (has_value && c.ports.empty()) return std::nullopt;  // a list that names no port
        }
    }
    // Max-Age beats Expires whichever came first in the text.
    if (max_age_expiry) c.expires = max_age_expiry;
    else if (expires_attr) c.expires = expires_attr;

    if (domain_attr) {
        // The site may widen a cookie to a domain it belongs to, but not to a top-level domain.
        if (!DomainMatches(url.host, *domain_attr)) return std::nullopt;
        if (domain_attr->find('.') == std::string::npos && *domain_attr != url.host) return std::nullopt;
        c.domain = *domain_attr;
        c.host_only = false;
    } else {
        c.domain = url.host;
        // With no domain given, CookieHeader requires the very same host and leaves out hosts
        // below it.
        c.host_only = true;
    }
    if (!c.ports.empty() && std::find(c.ports.begin(), c.ports.end(), url.port) == c.ports.end())
        return std::nullopt;  // a cookie for other ports than the one that set it
    c.path = path_attr ? *path_attr : DefaultCookiePath(url.path);
    return c;
}

bool IsDelimiter(unsigned char c) {
    // The colon is left out, which keeps "10:18:14" in one token, while the hyphen is in, so
    // "09-Jun-21" falls into three.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Leading digits of a token: their value, and how many there were.
int LeadingDigits(std::string_view t, int& value) {
    int n = 0;
    value = 0;
    while (n < static_cast<int>(t.size()) && t[n] >= '0' && t[n] <= '9') {
        // The value stops growing after nine digits, which fit an int, but the count goes on so
        // that callers can reject long numbers by length.
        if (n < 9) value = value * 10 + (t[n] - '0');
        ++n;
    }
    return n;
}

}  // namespace

// Reads a date by looking at each token for the first time, day, month and year not yet found, so
// their order is mostly free. In "Wed, 09 Jun 2021 10:18:14 GMT", "Wed" and "GMT" fit nothing and
// are passed over. No zone is applied: the time counts as UTC. Gives no value when a piece is
// missing or out of range.
std::optional<std::int64_t> ParseCookieDate(std::string_view text) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    bool found_time = false, found_day = false, found_month = false, found_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !IsDelimiter(static_cast<unsigned char>(text[j]))) ++j;
        const std::string_view tok = text.substr(i, j - i);
        i = j;
        if (tok.empty()) continue;
        int v = 0;
        if (!found_time) {
            // hh:mm:ss, each one or two digits, then anything but a digit.
            int parts[3];
            std::size_t k = 0;
            bool ok = true;
            for (int p = 0; p < 3 && ok; ++p) {
                int n = LeadingDigits(tok.substr(k), parts[p]);
                if (n < 1 || n > 2) ok = false;
                k += static_cast<std::size_t>(n);
                if (ok && p < 2) {
                    if (k < tok.size() && tok[k] == ':') ++k;
                    else ok = false;
                }
            }
            // Other characters may follow the seconds, but a third digit may not.
            if (ok && (k == tok.size() || tok[k] < '0' || tok[k] > '9')) {
                found_time = true;
                hour = parts[0];
                minute = parts[1];
                second = parts[2];
                continue;
            }
        }
        const int digits = LeadingDigits(tok, v);
        // The day is tried before the year, so in "09-Jun-21" the 09 becomes the day and the 21 is
        // left for the year.
        if (!found_day && (digits == 1 || digits == 2)) {
            found_day = true;
            day = v;
            continue;
        }
        if (!found_month && tok.size() >= 3) {
            // Three letters decide, in any case, so "June" counts as "jun".
            const std::string m = Lower(tok.substr(0, 3));
            bool hit = false;
            for (int k = 0; k < 12; ++k) {
                if (m == kMonths[k]) {
                    month = k + 1;
                    hit = true;
                }
            }
            if (hit) {
                found_month = true;
                continue;
            }
        }
        if (!found_year && digits >= 2 && digits <= 4) {
            found_year = true;
            year = v;
            continue;
        }
    }
    if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
    // Two-digit years are split at 70: 94 becomes 1994 and 21 becomes 2021. A three-digit year
    // stays as it is and fails the 1601 bound below.
    if (year >= 70 && year <= 99) year += 1900;
    else if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month is 1 to 12 here, as found_month was required above. 29 February 2023 fails, since 28 +
    // 0 is less than 29.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    return rtl::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
           hour * 3600LL + minute * 60LL + second;
}

// Takes the path up to its last slash: "/shop/cart" gives "/shop", and "/cart" or a path without a
// leading slash gives "/".
std::string DefaultCookiePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return "/";
    const std::size_t last = path.rfind('/');
    if (last == 0) return "/";
    return std::string(path.substr(0, last));
}

// Marks a cookie as the most recently used. The counter value is its key in both indexes, so the
// old key has to go before the new one is added; a last_used of 0 means it is in neither yet.
void CookieJar::Touch(Map::iterator it) {
    UseOrder& domain_order = use_order_by_domain_[it->second.cookie.domain];
    if (it->second.last_used != 0) {
        use_order_.erase(it->second.last_used);
        domain_order.erase(it->second.last_used);
    }
    it->second.last_used = ++use_counter_;
    use_order_.emplace(it->second.last_used, it);
    domain_order.emplace(it->second.last_used, it);
}

// Cookies must be removed through here, since the indexes hold iterators into the map. The entry
// itself goes last because its number and domain are needed to find the index entries.
void CookieJar::Erase(Map::iterator it) {
    use_order_.erase(it->second.last_used);
    auto domain_order = use_order_by_domain_.find(it->second.cookie.domain);
    if (domain_order != use_order_by_domain_.end()) {
        domain_order->second.erase(it->second.last_used);
        // Dropping the emptied order keeps the index from growing with domains that have no
        // cookies left.
        if (domain_order->second.empty()) use_order_by_domain_.erase(domain_order);
    }
    cookies_.erase(it);
}

void CookieJar::Clear() {
    cookies_.clear();
    use_order_.clear();
    use_order_by_domain_.clear();
}

// Lists the cookies in the order they were first stored. Expired ones not yet removed are
// included.
std::vector<Cookie> CookieJar::Cookies() const {
    std::vector<Cookie> all;
    all.reserve(cookies_.size());
    for (const auto& [key, entry] : cookies_) all.push_back(entry.cookie);
    std::sort(all.begin(), all.end(), [](const Cookie& a, const Cookie& b) { return a.created < b.created; });
    return all;
}

// Adds, replaces or deletes by domain, path and name. An expired cookie deletes its match and is
// itself not stored, which is how a site removes one.
void CookieJar::Store(Cookie c, std::int64_t now) {
    const bool expired = c.expires && *c.expires <= now;
    Key key{c.domain, c.path, c.name};
    const auto same = cookies_.find(key);
    if (same != cookies_.end()) {
        if (expired) {
            Erase(same);
            return;
        }
        c.created = same->second.cookie.created;  // a replaced cookie keeps its place
        same->second.cookie = std::move(c);
        Touch(same);
        return;
    }
    if (expired) return;
    c.created = ++created_counter_;
    // Copied because c is moved into the map on the next line.
    const std::string domain = c.domain;
    const auto added = cookies_.emplace(std::move(key), Entry{std::move(c), 0}).first;
    Touch(added);
    // The newcomer is the most recently used, so it is never the one pushed out.
    const UseOrder& domain_order = use_order_by_domain_[domain];
    // One cookie was added, so removing one restores each limit. The oldest use comes first in
    // both orders; the domain limit is applied before the total.
    if (domain_order.size() > MaxCookiesPerDomain) Erase(domain_order.begin()->second);
    if (cookies_.size() > MaxCookies) Erase(use_order_.begin()->second);
}

// The value is taken as a single cookie and not split at commas, since an Expires date may contain
// one. A text over MaxCookieBytes is ignored.
void CookieJar::SetCookie(std::string_view header_value, const CookieUrl& url, std::int64_t now) {
    if (TrimWs(header_value).size() > MaxCookieBytes) return;
    if (auto c = ParseOne(header_value, Kind::SetCookie, url, now)) Store(std::move(*c), now);
}

void CookieJar::SetCookie2(std::string_view header_value, const CookieUrl& url, std::int64_t now) {
    // Here one header may hold several cookies separated by commas. The size limit applies to
    // each, and a refused one doesn't stop those after it.
    for (std::string_view one : SplitOutsideQuotes(header_value, ',')) {
        one = TrimWs(one);
        if (one.empty() || one.size() > MaxCookieBytes) continue;
        if (auto c = ParseOne(one, Kind::SetCookie2, url, now)) Store(std::move(*c), now);
    }
}

// Returns "name=value" pairs joined by "; ", or an empty text when nothing matches. It also
// removes every expired cookie it meets, whether or not the URL matches.
std::string CookieJar::CookieHeader(const CookieUrl& url, std::int64_t now) {
    std::vector<Map::iterator> hits;
    for (auto it = cookies_.begin(); it != cookies_.end();) {
        const Cookie& c = it->second.cookie;
        // Taken before Erase, which makes `it` unusable.
        const auto next = std::next(it);
        if (c.expires && *c.expires <= now) {
            Erase(it);
            it = next;
            continue;
        }
        const bool domain_ok = c.host_only ? url.host == c.domain : DomainMatches(url.host, c.domain);
        const bool port_ok = c.ports.empty() || std::find(c.ports.begin(), c.ports.end(), url.port) != c.ports.end();
        if (domain_ok && port_ok && PathMatches(url.path, c.path) && (!c.secure || url.secure)) hits.push_back(it);
        it = next;
    }
    std::sort(hits.begin(), hits.end(), [](Map::iterator a, Map::iterator b) {
        const Cookie& x = a->second.cookie;
        const Cookie& y = b->second.cookie;
        // Longer paths go first, so a cookie for "/shop/cart" precedes one for "/shop". Among
        // equal lengths the earlier created one leads.
        if (x.path.size() != y.path.size()) return x.path.size() > y.path.size();
        return x.created < y.created;
    });
    std::string header;
    for (Map::iterator it : hits) {
        if (!header.empty()) header += "; ";
        header += it->second.cookie.name + "=" + it->second.cookie.value;
        // Only cookies that are sent count as used, so those that never match are the first to be
        // pushed out at a limit.
        Touch(it);
    }
    return header;
}

}  // namespace indy_detail
