// Strings, text conversion and the root of the platform layer's exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

// UTF-16 text, as everywhere in the toolkit. Literals are u"...".
using String = std::u16string;

// Date and time: days since 30 December 1899 in local time, the fraction being the time of day.
using TDateTime = double;

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

namespace rtl {

// UTF-16 <-> UTF-8 (file names cross to the file system as UTF-8). Unpaired surrogates and
// invalid UTF-8 become U+FFFD.
std::string ToUtf8(std::u16string_view s);
String FromUtf8(std::string_view s);

// Replaces each "%s" of `pattern` by the next argument, and "%%" by "%".
String Format(std::u16string_view pattern, std::initializer_list<String> args);

}  // namespace rtl

String IntToStr(long long value);
String Trim(std::u16string_view s);                           // drops leading and trailing chars <= U+0020
String UpperCase(std::u16string_view s);                      // ASCII letters only
String LowerCase(std::u16string_view s);                      // ASCII letters only
bool SameText(std::u16string_view a, std::u16string_view b);  // equal but for ASCII case
bool SameText(std::string_view a, std::string_view b);        // the same for bytes (file names as stored)
// Every occurrence of `from` replaced by `to` (exact comparison).
String ReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to);

// The root of the toolkit's exceptions; Message is what the standard error box shows.
class Exception : public std::exception {
public:
    explicit Exception(String message);
    const String& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    String message_;
    std::string utf8_;
};

// A system call that failed outside the file classes.
class EOSError : public Exception {
    using Exception::Exception;
};
