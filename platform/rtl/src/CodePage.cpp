#include "rtl/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace rtl {
namespace {

int g_test_code_page = 0;

struct Named {
    int number;
    const char* iconv_name;
};
// Code pages by number and the iconv name used for them. 932 is CP932, not SHIFT_JIS: glibc's
// SHIFT_JIS maps 0x5C to the yen sign and rejects the vendor extensions.
// clang-format off
constexpr Named kPages[] = {
    {932, "CP932"},        {936, "CP936"},        {949, "CP949"},      {950, "CP950"},
    {874, "CP874"},        {437, "CP437"},        {850, "CP850"},      {866, "CP866"},
    {1250, "CP1250"},      {1251, "CP1251"},      {1252, "CP1252"},    {1253, "CP1253"},
    {1254, "CP1254"},      {1255, "CP1255"},      {1256, "CP1256"},    {1257, "CP1257"},
    {1258, "CP1258"},      {20127, "ASCII"},      {20932, "EUC-JP"},   {20866, "KOI8-R"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28595, "ISO-8859-5"}, {28597, "ISO-8859-7"},
    {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"}, {51932, "EUC-JP"}, {54936, "GB18030"},
    {65001, "UTF-8"},      {1200, "UTF-16LE"},    {1201, "UTF-16BE"},
};
// clang-format on
// Locale character sets as nl_langinfo(CODESET) names them.
// clang-format off
constexpr Named kCodesets[] = {
    {65001, "UTF-8"},       {65001, "ANSI_X3.4-1968"}, {932, "SHIFT_JIS"},   {932, "SJIS"},
    {932, "CP932"},         {932, "WINDOWS-31J"},      {20932, "EUC-JP"},    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28595, "ISO-8859-5"},     {28597, "ISO-8859-7"}, {28605, "ISO-8859-15"},
    {1251, "CP1251"},       {1252, "CP1252"},          {20866, "KOI8-R"},    {936, "GBK"},
    {54936, "GB18030"},     {950, "BIG5"},             {949, "EUC-KR"},
};
// clang-format on

std::string LocaleCodeset() {
    const char* cs = nl_langinfo(CODESET);
    return cs && *cs ? cs : "ANSI_X3.4-1968";
}

const char* IconvName(int code_page) {
    for (const auto& p : kPages)
        if (p.number == code_page) return p.iconv_name;
    return nullptr;
}

// The iconv name for a code page number; 0 stands for the locale's own character set.
std::string CharsetOf(int code_page) {
    if (code_page == 0) {
        std::string cs = LocaleCodeset();
        return cs == "ANSI_X3.4-1968" ? "UTF-8" : cs;
    }
    const char* n = IconvName(code_page);
    return n ? n : "CP" + std::to_string(code_page);
}

// Runs iconv over the whole input; on a sequence it cannot convert, `replace(rest, out)` appends
// what stands for it and returns how many bytes of the rest it stands for.
template <class Replace>
std::string Convert(const std::string& to, const std::string& from, std::string_view in, Replace replace) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception(Format(u"文字コード %s は変換できません。", {FromUtf8(from + " -> " + to)}));
    std::string out;
    std::vector<char> buf(in.size() * 2 + 64);
    char* ip = const_cast<char*>(in.data());
    std::size_t ileft = in.size();
    while (ileft > 0) {
        char* op = buf.data();
        std::size_t oleft = buf.size();
        std::size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
        out.append(buf.data(), op - buf.data());
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut off at the end): replace and go on.
        std::size_t n = std::min(ileft, replace(std::string_view(ip, ileft), out));
        ip += n;
        ileft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* op = buf.data();
    std::size_t oleft = buf.size();
    iconv(cd, nullptr, nullptr, &op, &oleft);  // flush any shift state
    out.append(buf.data(), op - buf.data());
    iconv_close(cd);
    return out;
}

// Decoding: a byte that is not valid becomes '?' (code page 932's five extra single bytes their
// characters) and decoding goes on with the next byte.
std::string DecodeToUtf16(const std::string& from, std::string_view bytes, bool cp932) {
    return Convert("UTF-16LE", from, bytes, [cp932](std::string_view rest, std::string& out) {
        const char16_t c = cp932 ? Cp932ExtraChar(static_cast<unsigned char>(rest[0])) : 0;
        const char16_t unit = c ? c : u'?';
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
        return std::size_t{1};
    });
}

String FromUtf16Bytes(const std::string& u16) {
    String out(u16.size() / 2, u'\0');
    std::memcpy(out.data(), u16.data(), out.size() * 2);
    return out;
}

}  // namespace

char16_t Cp932ExtraChar(unsigned char byte) {
    switch (byte) {
        case 0x80: return u'\u0080';
        case 0xA0: return u'\uF8F0';
        case 0xFD:
        case 0xFE:
        case 0xFF: return static_cast<char16_t>(0xF8F1 + (byte - 0xFD));
        default: return 0;
    }
}

unsigned char Cp932ExtraByte(char16_t c) {
    if (c == u'\u0080') return 0x80;
    if (c == u'\uF8F0') return 0xA0;
    if (c >= u'\uF8F1' && c <= u'\uF8F3') return static_cast<unsigned char>(0xFD + (c - 0xF8F1));
    return 0;
}

int AnsiCodePage() {
    if (g_test_code_page) return g_test_code_page;
    std::string cs = LocaleCodeset();
    for (char& c : cs)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const auto& p : kCodesets)
        if (cs == p.iconv_name) return p.number;
    return 0;
}

void SetAnsiCodePageForTesting(int code_page) { g_test_code_page = code_page; }

std::string IconvCharsetName(int code_page) { return CharsetOf(code_page); }

bool IsKnownCodePage(int code_page) {
    std::string cs = CharsetOf(code_page);
    iconv_t cd = iconv_open("UTF-16LE", cs.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string EncodeText(std::u16string_view text, int code_page) {
    if (code_page == CP_UTF8) return ToUtf8(text);
    std::string_view raw(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    std::string to = CharsetOf(code_page);
    if (to == "UTF-16LE") return std::string(raw);
    const bool cp932 = code_page == 932;
    return Convert(to, "UTF-16LE", raw, [cp932](std::string_view rest, std::string& out) -> std::size_t {
        // One character becomes '?' (or code page 932's own byte for it): a surrogate pair
        // counts as one.
        if (cp932 && rest.size() >= 2) {
            const auto unit =
                static_cast<char16_t>(static_cast<unsigned char>(rest[0]) | (static_cast<unsigned char>(rest[1]) << 8));
            if (const unsigned char b = Cp932ExtraByte(unit)) {
                out.push_back(static_cast<char>(b));
                return 2;
            }
        }
        out.push_back('?');
        if (rest.size() >= 4) {
            unsigned hi = static_cast<unsigned char>(rest[0]) | (static_cast<unsigned char>(rest[1]) << 8);
            unsigned lo = static_cast<unsigned char>(rest[2]) | (static_cast<unsigned char>(rest[3]) << 8);
            if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) return 4;
        }
        return 2;
    });
}

String DecodeText(std::string_view bytes, int code_page) {
    if (code_page == CP_UTF8) return FromUtf8(bytes);
    std::string from = CharsetOf(code_page);
    if (from == "UTF-16LE") return FromUtf16Bytes(std::string(bytes.substr(0, bytes.size() & ~std::size_t{1})));
    return FromUtf16Bytes(DecodeToUtf16(from, bytes, code_page == 932));
}

String DecodeLocaleText(std::string_view bytes) {
    std::string cs = CharsetOf(0);
    if (cs == "UTF-8") return FromUtf8(bytes);
    return FromUtf16Bytes(DecodeToUtf16(cs, bytes, false));
}

}  // namespace rtl
