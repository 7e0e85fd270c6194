// The text driver's values by column type (TextValues.h).
#include "TextValues.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace ado::text {

namespace {

using detail::TrimBlanks;

// Space and tab alone count as blank, so a line break or no-break space at either end survives
// TrimBlanks and makes a number or date fail.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// False on empty input, which is how FitsInteger turns down a lone sign or a value of nothing but
// blanks.
bool Digits(std::u16string_view s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Parses into a long long first and compares with the range afterwards, so one routine serves
// every integer width. For Byte, " +0255 " is trimmed, loses its sign and leading zero, and passes
// as 255; "-1" parses but falls below min.
bool FitsInteger(std::u16string_view s, long long min, long long max) {
    s = TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    if (!Digits(s)) return false;
    while (s.size() > 1 && s.front() == u'0') s.remove_prefix(1);
    // Eighteen digits stay below the long long limit of about 9.2e18, so the loop below can't
    // overflow. Leading zeros are already gone and don't count towards the length.
    if (s.size() > 18) return false;
    long long v = 0;
    for (char16_t c : s) v = v * 10 + (c - u'0');
    if (negative) v = -v;
    return v >= min && v <= max;
}

// Copies the characters it accepts into `ascii` and converts them only once the whole value has
// matched. `digits` counts both sides of the point, so "5." and ".5" pass while "." fails.
bool FitsNumber(std::u16string_view s, bool exponent, double max) {
    s = TrimBlanks(s);
    std::string ascii;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++]), ++digits;
    if (i < s.size() && s[i] == u'.') {
        ascii += '.';
        ++i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++]), ++digits;
    }
    if (digits == 0) return false;
    if (exponent && i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
        std::size_t e = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++]), ++e;
        if (e == 0) return false;
    }
    // Anything left over rejects the value: "12abc", or "1e3" when `exponent` is false, since the
    // scan then stops at the "e".
    if (i != s.size()) return false;
    const double v = std::strtod(ascii.c_str(), nullptr);
    // An exponent too large for a double, as in "1e400", comes back from strtod as infinity and is
    // refused here.
    return std::isfinite(v) && std::fabs(v) <= max;
}

// A number of 1 to `max_digits` digits at the front of `s`, taken off it.
bool TakeNumber(std::u16string_view& s, std::size_t max_digits, int& value) {
    // Digits past `max_digits` stay in `s` for the caller to trip over: with a limit of 2,
    // "123:00" yields 12 and leaves "3:00". When there is no digit, `s` is unchanged.
    std::size_t n = 0;
    value = 0;
    while (n < s.size() && n < max_digits && s[n] >= u'0' && s[n] <= u'9') value = value * 10 + (s[n++] - u'0');
    if (n == 0) return false;
    s.remove_prefix(n);
    return true;
}

// yyyy-mm-dd or yyyy/mm/dd, then optionally a time hh:nn[:ss]; or a time alone.
bool FitsDate(std::u16string_view s) {
    s = TrimBlanks(s);
    // Takes its view by value, so consuming it leaves the caller's intact. One-digit parts are
    // fine: "9:5" passes, "24:00" doesn't.
    auto time = [](std::u16string_view t) {
        int h = 0, n = 0, sec = 0;
        if (!TakeNumber(t, 2, h) || t.empty() || t.front() != u':') return false;
        t.remove_prefix(1);
        if (!TakeNumber(t, 2, n)) return false;
        if (!t.empty() && t.front() == u':') {
            t.remove_prefix(1);
            if (!TakeNumber(t, 2, sec)) return false;
        }
        return t.empty() && h < 24 && n < 60 && sec < 60;
    };
    int y = 0, m = 0, d = 0;
    // `t` is consumed while `s` stays whole, because a value such as "10:30" shows itself as a
    // time only after its first number is taken and must then be read again from the start.
    std::u16string_view t = s;
    if (!TakeNumber(t, 4, y) || t.empty()) return time(s);
    const char16_t sep = t.front();
    if (sep == u':') return time(s);
    if (sep != u'-' && sep != u'/') return false;
    t.remove_prefix(1);
    if (!TakeNumber(t, 2, m) || t.empty() || t.front() != sep) return false;
    t.remove_prefix(1);
    if (!TakeNumber(t, 2, d)) return false;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. February has 29 there, so the next line must
    // turn down 29 February in common years: 1900 fails, 2000 passes.
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
    if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
    if (t.empty()) return true;
    // Also catches a third day digit, as in "2024-01-055", and a "T" before the time.
    if (!IsBlank(t.front())) return false;
    return time(TrimBlanks(t));
}

bool FitsBit(std::u16string_view s) {
    s = TrimBlanks(s);
    for (const char16_t* v : {u"0", u"1", u"-1", u"True", u"False", u"Yes", u"No", u"On", u"Off"})
        if (SameText(s, v)) return true;
    return false;
}

}  // namespace

namespace detail {

// The result points into the caller's buffer, which must outlive it; all-blank input gives an
// empty view.
std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// An empty value is no value (null) and fits every type.
bool Fits(TColumnType type, std::u16string_view v) {
    // Tested before trimming, so "  " is not null: it fits Char but fails Integer.
    if (v.empty()) return true;
    switch (type) {
        case TColumnType::Char:
        case TColumnType::LongChar: return true;
        case TColumnType::Integer:
        case TColumnType::Long:
            return FitsInteger(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        case TColumnType::Short: return FitsInteger(v, -32768, 32767);
        case TColumnType::Byte: return FitsInteger(v, 0, 255);
        case TColumnType::Single: return FitsNumber(v, true, std::numeric_limits<float>::max());
        case TColumnType::Double: return FitsNumber(v, true, std::numeric_limits<double>::max());
        // Currency takes no exponent, unlike Single and Double.
        case TColumnType::Currency: return FitsNumber(v, false, 922337203685477.5807);
        case TColumnType::Date: return FitsDate(v);
        case TColumnType::Bit: return FitsBit(v);
    }
    return true;
}

const char16_t* TypeLabel(TColumnType type) {
    switch (type) {
        case TColumnType::Char: return u"Char";
        case TColumnType::LongChar: return u"LongChar";
        case TColumnType::Integer: return u"Integer";
        case TColumnType::Short: return u"Short";
        case TColumnType::Long: return u"Long";
        case TColumnType::Byte: return u"Byte";
        case TColumnType::Single: return u"Single";
        case TColumnType::Double: return u"Double";
        case TColumnType::Currency: return u"Currency";
        case TColumnType::Date: return u"DateTime";
        case TColumnType::Bit: return u"Bit";
    }
    return u"";
}

TFieldDef FieldOf(const TColumnDef& c) {
    TFieldDef f;
    f.Name = c.Name;
    switch (c.Type) {
        // The comma keeps both assignments in one statement. A width of zero or less becomes 255;
        // the other types leave Size as TFieldDef sets it.
        case TColumnType::Char: f.DataType = TFieldType::ftWideString, f.Size = c.Width > 0 ? c.Width : 255; break;
        case TColumnType::LongChar: f.DataType = TFieldType::ftWideMemo; break;
        case TColumnType::Integer:
        case TColumnType::Short:
        case TColumnType::Long:
        // Short and Byte widen to ftInteger, so the field type no longer carries their narrower
        // ranges, which Fits checks.
        case TColumnType::Byte: f.DataType = TFieldType::ftInteger; break;
        case TColumnType::Single:
        case TColumnType::Double: f.DataType = TFieldType::ftFloat; break;
        case TColumnType::Currency: f.DataType = TFieldType::ftCurrency; break;
        case TColumnType::Date: f.DataType = TFieldType::ftDateTime; break;
        case TColumnType::Bit: f.DataType = TFieldType::ftBoolean; break;
    }
    return f;
}

}  // namespace detail

}  // namespace ado::text
