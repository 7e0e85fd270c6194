// For tests: text converted by iconv, independently of the layer's own code-page work, so that
// what the layer decodes can be compared with a second reading of the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace testkit::text {

// `bytes` converted from the iconv encoding `from` to `to`, in one pass over all of them. A
// failure (an unknown encoding, bytes that are not valid in `from`) fails the calling test.
inline std::string IconvConvert(std::string_view bytes, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in(bytes);
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << from << " -> " << to;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// `bytes` in the iconv encoding `from`, as UTF-16.
inline std::u16string IconvDecode(std::string_view bytes, const char* from) {
    const std::string le = IconvConvert(bytes, from, "UTF-16LE");
    std::u16string text(le.size() / 2, u'\0');
    std::memcpy(text.data(), le.data(), text.size() * 2);
    return text;
}

// The fields of each line of a list of the register, read without the driver: the iconv encoding
// `from` (the published change files are code page 932), lines ending in CR LF, fields split at
// every comma (the register's files quote every text field and none holds a comma), the quotes
// taken off. Empty lines are left out.
inline std::vector<std::vector<std::u16string>> ChangeFileFields(std::string_view bytes, const char* from = "CP932") {
    const std::u16string text = IconvDecode(bytes, from);
    std::vector<std::vector<std::u16string>> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(u"\r\n", at);
        if (end == std::u16string::npos) end = text.size();
        std::vector<std::u16string> fields;
        for (std::size_t f = at; f <= end;) {
            std::size_t comma = text.find(u',', f);
            if (comma == std::u16string::npos || comma > end) comma = end;
            std::u16string v = text.substr(f, comma - f);
            if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"') v = v.substr(1, v.size() - 2);
            fields.push_back(v);
            f = comma + 1;
        }
        if (end > at) lines.push_back(fields);
        at = end + 2;
    }
    return lines;
}

}  // namespace testkit::text
