// Character sets: Shift_JIS member names, and the ANSI code page of the process locale in which
// command lines arrive and reports leave.
#pragma once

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

// Shift_JIS (code page 932) to UTF-8; false when the bytes are not valid in it.
bool cp932_to_utf8(const std::string& s, std::string& out);

}  // namespace lzh
