// Character sets: Shift_JIS member names, and the ANSI code page of the process locale in which
// command lines arrive and reports leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lzh {

bool valid_utf8(const std::string& s);

// Converts between two iconv character sets. A character that `to` cannot hold becomes '?';
// an invalid input byte becomes '?' as well, and `exact` (if given) is set false in both cases.
std::string convert(const std::string& s, const char* from, const char* to, bool* exact = nullptr);

// The ANSI code page: nl_langinfo(CODESET) of the current locale; the C/POSIX locale
// ("ANSI_X3.4-1968") counts as UTF-8. setlocale is never called here.
std::string ansi_codeset();
std::string ansi_to_utf8(const std::string& s);
std::string utf8_to_ansi(const std::string& s);

// The length in bytes of the control character that starts at `s[i]` in UTF-8 text: 1 for the
// C0 set (below 0x20) and DEL, 2 for the C1 set (U+0080..U+009F), else 0.
inline std::size_t control_length(const std::string& s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
        return 2;
    return 0;
}

// The length of the longest prefix of `text` of at most `limit` bytes that does not cut a
// character in two, in the code set `cs` of the text ("UTF-8", "CP932", or the locale's).
std::size_t whole_characters(const std::string& text, std::size_t limit, const std::string& cs);

// An 8-bit member name (one component, or a whole level-0/1 name) to UTF-8, decoded as the
// archiver that wrote it meant it: by the OS id of its header, following the table in
// charset.cpp. `forced` (an iconv name, or null) replaces the table for all OS ids. ASCII
// stays as it is.
std::string name_to_utf8(const std::string& raw, std::uint8_t os_id, const char* forced = nullptr);

// UTF-16 little-endian (the Unicode name headers) to UTF-8. An unpaired surrogate, or an odd
// last byte, becomes U+FFFD; the text ends at a NUL code unit. With `separators`, the code unit
// 0xFFFF and '\' become '/'.
std::string utf16le_to_utf8(const std::uint8_t* p, std::size_t n, bool separators);
std::string utf8_to_utf16le(const std::string& s);

// Whether iconv knows `name` as a source of text to convert to UTF-8.
bool known_encoding(const std::string& name);

}  // namespace lzh
