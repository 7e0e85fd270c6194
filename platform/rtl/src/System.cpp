/*
 * Converts text between UTF-16 and UTF-8 and offers the small string operations built on it.
 * Neither conversion fails: what is ill-formed becomes U+FFFD, so such text does not survive a
 * round trip. Case is changed and compared for ASCII letters alone, which keeps results
 * independent of the locale. The functions return new strings and share no state.
 */
#include "rtl/System.h"

namespace rtl {

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A surrogate pair is joined into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte gives the length, then the continuation bytes and the value are checked. On an
// error one byte is replaced and decoding resumes at the next, so that valid text after it is
// kept: E3 41 gives U+FFFD and "A".
String FromUtf8(std::string_view s) {
    String out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        char32_t c;
        std::size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            len = 4;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Checked before the loop, which would otherwise read beyond the end.
        if (i + len > n) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, encoded surrogates and values above U+10FFFF: E0 80 80 would
        // decode to 0.
        if (ok &&
            ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

// Each "%s" takes the next argument, or gives nothing once they run out; surplus arguments are
// ignored. "%%" gives one percent sign, and a "%" before another character or at the end is
// copied. Inserted text is not scanned again.
String Format(std::u16string_view pattern, std::initializer_list<String> args) {
    String out;
    auto it = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == u's') {
                if (it != args.end()) out += *it++;
                ++i;
                continue;
            }
            if (pattern[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace rtl

String IntToStr(long long value) {
    std::string s = std::to_string(value);
    return String(s.begin(), s.end());
}

// Cuts control characters such as tabs and line breaks along with spaces; wider spaces such as
// U+3000 stay.
String Trim(std::u16string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    return String(s.substr(b, e - b));
}

String UpperCase(std::u16string_view s) {
    String r(s);
    for (auto& c : r)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return r;
}

String LowerCase(std::u16string_view s) {
    String r(s);
    for (auto& c : r)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return r;
}

namespace {

// Equal but for the case of the ASCII letters, for text of either width.
template <typename Char>
bool SameAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        Char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<Char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<Char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool SameText(std::u16string_view a, std::u16string_view b) { return SameAsciiCase(a, b); }
bool SameText(std::string_view a, std::string_view b) { return SameAsciiCase(a, b); }

// The search goes on behind each match in the source, so inserted text is not searched and
// replacing "a" by "aa" ends.
String ReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to) {
    // An empty search text would match at the same place forever.
    if (from.empty()) return String(s);
    String out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::u16string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// The UTF-8 text is made from message_, since the parameter has been moved from. Members are
// initialised in the order of their declaration, so message_ must be declared before utf8_.
Exception::Exception(String message) : message_(std::move(message)), utf8_(rtl::ToUtf8(message_)) {}
