#include "rtl/FormatSettings.h"

#include <clocale>
#include <cmath>
#include <charconv>
#include <string>

#include "rtl/CodePage.h"

namespace {

char16_t g_test_decimal_separator = 0;

}  // namespace

TFormatSettings FormatSettings() {
    TFormatSettings s;
    if (g_test_decimal_separator != 0) {
        s.DecimalSeparator = g_test_decimal_separator;
        return s;
    }
    const lconv* lc = std::localeconv();
    if (lc && lc->decimal_point && *lc->decimal_point) {
        String dp = rtl::DecodeLocaleText(lc->decimal_point);
        if (!dp.empty()) s.DecimalSeparator = dp[0];
    }
    return s;
}

String FormatFloat(std::u16string_view pattern, double value) { return FormatFloat(pattern, value, FormatSettings()); }

String FormatFloat(std::u16string_view pattern, double value, const TFormatSettings& settings) {
    // Split the pattern into its integer and decimal placeholders.
    int int_zeros = 0;    // "0" places before the point: the minimum number of digits
    int frac_zeros = 0;   // "0" places after the point that always appear
    int frac_places = 0;  // all places after the point
    bool seen_point = false;
    bool frac_hash_seen = false;
    for (char16_t c : pattern) {
        if (c == u'.' && !seen_point) {
            seen_point = true;
        } else if (c == u'0' || c == u'#') {
            if (!seen_point) {
                if (c == u'0') ++int_zeros;
            } else {
                ++frac_places;
                if (c == u'0') {
                    if (frac_hash_seen) throw Exception(u"書式 \"" + String(pattern) + u"\" は使えません。");
                    ++frac_zeros;
                } else {
                    frac_hash_seen = true;
                }
            }
        } else {
            throw Exception(u"書式 \"" + String(pattern) + u"\" は使えません。");
        }
    }
    if (!std::isfinite(value)) throw Exception(u"数値を書式化できません。");

    // to_chars, not printf: the digits must not depend on the C locale's decimal point.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, frac_places);
    if (ec != std::errc()) throw Exception(u"数値を書式化できません。");
    std::string digits(buf, end);
    std::string int_part = digits, frac_part;
    if (std::size_t dot = digits.find('.'); dot != std::string::npos) {
        int_part = digits.substr(0, dot);
        frac_part = digits.substr(dot + 1);
    }
    // Optional places drop their zeros: leading zeros of the integer part beyond the "0"
    // places, trailing zeros of the decimals beyond the "0" places.
    std::size_t lead = 0;
    while (lead < int_part.size() && int_part[lead] == '0' &&
           int_part.size() - lead > static_cast<std::size_t>(int_zeros))
        ++lead;
    int_part.erase(0, lead);
    // "0" places always show a digit, so a short integer part is padded with zeros.
    if (int_part.size() < static_cast<std::size_t>(int_zeros))
        int_part.insert(0, static_cast<std::size_t>(int_zeros) - int_part.size(), '0');
    while (frac_part.size() > static_cast<std::size_t>(frac_zeros) && frac_part.back() == '0') frac_part.pop_back();

    bool is_zero =
        int_part.find_first_not_of('0') == std::string::npos && frac_part.find_first_not_of('0') == std::string::npos;
    String out;
    if (value < 0 && !is_zero) out += u'-';
    for (char c : int_part) out += static_cast<char16_t>(c);
    if (!frac_part.empty()) {
        out += settings.DecimalSeparator;
        for (char c : frac_part) out += static_cast<char16_t>(c);
    }
    return out;
}

namespace rtl {

void SetDecimalSeparatorForTesting(char16_t separator) { g_test_decimal_separator = separator; }

}  // namespace rtl
