#include "charset.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace lzh {

bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        std::size_t len;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

static std::size_t utf8_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

std::string convert(const std::string& s, const char* from, const char* to, bool* exact) {
    if (exact) *exact = true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (exact) *exact = false;
        return s;
    }
    std::string out;
    out.reserve(s.size() * 2 + 8);
    char* in = const_cast<char*>(s.data());
    std::size_t in_left = s.size();
    const bool from_utf8 = std::strcmp(from, "UTF-8") == 0;
    char buf[1024];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (or a character the target lacks) and EINVAL (cut short): one '?' for it.
        if (exact) *exact = false;
        std::size_t skip = from_utf8 ? utf8_len(static_cast<unsigned char>(*in)) : 1;
        if (skip > in_left) skip = in_left;
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.push_back('?');
    }
    char* o = buf;
    std::size_t o_left = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    iconv_close(cd);
    return out;
}

std::string ansi_codeset() {
    const char* cs = nl_langinfo(CODESET);
    if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0 ||
        std::strcmp(cs, "US-ASCII") == 0 || std::strcmp(cs, "POSIX") == 0)
        return "UTF-8";
    // glibc's SHIFT_JIS maps 0x5C to the yen sign and lacks the vendor extensions.
    if (strcasecmp(cs, "SHIFT_JIS") == 0 || strcasecmp(cs, "SJIS") == 0 || strcasecmp(cs, "CP932") == 0) return "CP932";
    return cs;
}

std::string ansi_to_utf8(const std::string& s) {
    std::string cs = ansi_codeset();
    if (cs == "UTF-8") return s;
    return convert(s, cs.c_str(), "UTF-8");
}

std::string utf8_to_ansi(const std::string& s) {
    std::string cs = ansi_codeset();
    if (cs == "UTF-8") return s;
    return convert(s, "UTF-8", cs.c_str());
}

// Walked from the start for other code sets than UTF-8: a byte alone does not tell whether it
// ends a character (the second byte of a code page 932 character may be an ASCII letter).
std::size_t whole_characters(const std::string& text, std::size_t limit, const std::string& cs) {
    if (limit >= text.size()) return text.size();
    if (cs == "UTF-8") {
        std::size_t n = limit;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    }
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < limit) {
        std::size_t len;
        if (cs == "CP932") {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            len = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        } else {
            len = std::mbrlen(text.data() + i, text.size() - i, &state);
            if (len == 0 || len > MB_LEN_MAX) {
                len = 1;
                state = std::mbstate_t{};
            }
        }
        if (i + len > limit) break;
        i += len;
    }
    return i;
}

// How 8-bit names are read, by the OS id of the header. Each row lists the encodings tried in
// order; the first in which the bytes are valid wins ("UTF-8" is checked strictly, the others
// by an exact iconv conversion). The last encoding of every row gives every byte a character,
// so a name always comes out whole.
namespace {

struct NameRule {
    const char* os_ids;        // the OS id bytes of the row; "" = every other id (the last row)
    const char* encodings[3];  // tried in order, null-terminated
};

constexpr NameRule kNameRules[] = {
    // OS ids M, w, W: archivers of these systems write the ANSI/OEM code page. Most such
    // archives come from Japanese systems (code page 932); a name not valid there is from a
    // Western system (code page 437).
    {"MwW", {"CP932", "CP437", nullptr}},
    // H: a Japanese system whose names are Shift_JIS.
    {"H", {"CP932", "ISO-8859-1", nullptr}},
    // A: file names are ISO 8859-1 (Latin-1).
    {"A", {"ISO-8859-1", nullptr, nullptr}},
    // m: older archivers write Mac Roman, later ones UTF-8, which is tried first because Mac
    // Roman text is almost never valid UTF-8.
    {"m", {"UTF-8", "MACINTOSH", nullptr}},
    // U, unknown (0x00) and every other id: today's systems write UTF-8; old Unix archivers in
    // Japan wrote Shift_JIS; anything else is taken as Latin-1.
    {"", {"UTF-8", "CP932", "ISO-8859-1"}},
};

const NameRule& rule_for(std::uint8_t os_id) {
    for (const auto& r : kNameRules)
        if (!*r.os_ids || (os_id && std::strchr(r.os_ids, static_cast<char>(os_id)))) return r;
    return kNameRules[sizeof kNameRules / sizeof kNameRules[0] - 1];
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string name_to_utf8(const std::string& raw, std::uint8_t os_id, const char* forced) {
    bool ascii = true;
    for (unsigned char c : raw) ascii = ascii && c < 0x80;
    if (ascii) return raw;
    if (forced) return convert(raw, forced, "UTF-8");
    for (const char* enc : rule_for(os_id).encodings) {
        if (!enc) break;
        if (std::strcmp(enc, "UTF-8") == 0) {
            if (valid_utf8(raw)) return raw;
            continue;
        }
        bool exact = true;
        std::string out = convert(raw, enc, "UTF-8", &exact);
        if (exact) return out;
    }
    // Only when iconv lacks every encoding of the row.
    std::string out;
    for (unsigned char c : raw) out.push_back(c < 0x80 ? static_cast<char>(c) : '_');
    return out;
}

std::string utf16le_to_utf8(const std::uint8_t* p, std::size_t n, bool separators) {
    std::string out;
    std::size_t i = 0;
    while (i + 1 < n) {
        std::uint32_t u = p[i] | (static_cast<std::uint32_t>(p[i + 1]) << 8);
        i += 2;
        if (u == 0) return out;
        if (separators && (u == 0xFFFF || u == '\\')) {
            out.push_back('/');
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const std::uint32_t lo = p[i] | (static_cast<std::uint32_t>(p[i + 1]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 2;
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // unpaired
        append_utf8(out, u);
    }
    if (i < n) append_utf8(out, 0xFFFD);  // an odd byte left over
    return out;
}

std::string utf8_to_utf16le(const std::string& s) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0, n = s.size();
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    while (i < n) {
        unsigned c = p[i];
        std::uint32_t cp;
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (len == 1 || i + len > n) {
            cp = c < 0x80 ? c : 0xFFFD;
            len = 1;
        } else {
            cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

bool known_encoding(const std::string& name) {
    if (name.empty()) return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace lzh
