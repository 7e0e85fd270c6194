// Code pages: the system's ANSI code page (the character set of the process locale) and
// conversion between code pages and UTF-16 through iconv.
#pragma once

#include <string>
#include <string_view>

#include "rtl/System.h"

namespace rtl {

constexpr int CP_UTF8 = 65001;
constexpr int CP_UTF16LE = 1200;
constexpr int CP_UTF16BE = 1201;

// The ANSI code page: the character set of the process locale (setlocale(LC_ALL, "") has been
// called by then, or the locale is still "C", which counts as UTF-8). 932 for Shift_JIS,
// 65001 for UTF-8; a locale character set without a number gives 0 and is still used by name.
int AnsiCodePage();
// Makes AnsiCodePage() return `code_page` (932 for the Japanese cases); 0 goes back to the locale.
void SetAnsiCodePageForTesting(int code_page);

// Text to a code page: a character the code page cannot hold becomes '?'. (UTF-8 holds every
// character; an unpaired surrogate, which is none, becomes U+FFFD there.)
std::string EncodeText(std::u16string_view text, int code_page);
// Bytes of a code page to text: a byte sequence that is not valid there becomes '?' (U+FFFD
// for UTF-8).
String DecodeText(std::string_view bytes, int code_page);
bool IsKnownCodePage(int code_page);

// Code page 932 holds five single bytes that iconv's CP932 rejects: 0x80 is U+0080, 0xA0 is
// U+F8F0 and 0xFD..0xFF are U+F8F1..U+F8F3. The character of such a byte (0 for any other byte),
// and the byte of such a character (0 for any other character).
char16_t Cp932ExtraChar(unsigned char byte);
unsigned char Cp932ExtraByte(char16_t c);
// The iconv name of a code page; 0 stands for the locale's own character set.
std::string IconvCharsetName(int code_page);

inline std::string EncodeAnsi(std::u16string_view text) { return EncodeText(text, AnsiCodePage()); }
inline String DecodeAnsi(std::string_view bytes) { return DecodeText(bytes, AnsiCodePage()); }

// Text in the locale's own character set (system messages), whatever the ANSI hook says.
String DecodeLocaleText(std::string_view bytes);

}  // namespace rtl
