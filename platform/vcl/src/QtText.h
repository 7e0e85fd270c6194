// The toolkit's sources share these: text between the platform's UTF-16 strings and Qt's.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

#include "rtl/System.h"

namespace vcl {

inline QString ToQ(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
inline String FromQ(const QString& s) {
    return String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

}  // namespace vcl
