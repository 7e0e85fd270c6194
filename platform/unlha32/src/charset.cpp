#include "charset.h"

#include <cerrno>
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
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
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
    if (strcasecmp(cs, "SHIFT_JIS") == 0 || strcasecmp(cs, "SJIS") == 0 || strcasecmp(cs, "CP932") == 0)
        return "CP932";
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

bool cp932_to_utf8(const std::string& s, std::string& out) {
    bool exact = true;
    out = convert(s, "CP932", "UTF-8", &exact);
    return exact;
}

}  // namespace lzh
