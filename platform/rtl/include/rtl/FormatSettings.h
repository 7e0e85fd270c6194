// The user's number-format settings and number formatting by picture patterns.
#pragma once

#include "rtl/System.h"

struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
};

// The settings of the process locale (its LC_NUMERIC decimal point, as localeconv() reports
// it), or what the test hook set.
TFormatSettings FormatSettings();

// Formats `value` by a picture pattern: "0" is a digit that always appears, "#" a digit that
// appears only where the value has one, the first "." stands for the decimal separator of the
// settings (left out when no decimal digit follows it). The value is rounded to the number of
// decimal places the pattern has; a negative value that does not round to zero gets a "-".
// Any other character of the pattern raises Exception.
String FormatFloat(std::u16string_view pattern, double value);
String FormatFloat(std::u16string_view pattern, double value, const TFormatSettings& settings);

namespace rtl {

// Makes FormatSettings() report `separator` as the decimal separator; u'\0' goes back to the
// process locale.
void SetDecimalSeparatorForTesting(char16_t separator);

}  // namespace rtl
