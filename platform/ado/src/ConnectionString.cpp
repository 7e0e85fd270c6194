/*
 * Parses a connection string into an ordered list of key and value pairs, and looks them up or
 * replaces them without regard to letter case. Parsing is a single left-to-right scan in which
 * each turn consumes one attribute and its semicolon; text that does not fit raises EADOError.
 */
#include "ado/ADODB.h"

namespace ado {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

[[noreturn]] void Malformed(std::u16string_view text) {
    throw EADOError(rtl::Format(u"接続文字列が正しくありません: %s", {String(text)}));
}

}  // namespace

TConnectionParams TConnectionParams::Parse(std::u16string_view text) {
    TConnectionParams result;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // One attribute: up to "=", then a braced or a plain value, then ";" or the end.
        const std::size_t eq = text.find(u'=', i);
        const std::size_t semi = text.find(u';', i);
        // A semicolon before the next "=" ends a piece without a key. Blank pieces pass, so
        // "A=1;;B=2" gives two items, while "A=1;x;B=2" is malformed.
        if (semi != std::u16string_view::npos && (eq == std::u16string_view::npos || semi < eq)) {
            if (!TrimBlanks(text.substr(i, semi - i)).empty()) Malformed(text);
            i = semi + 1;  // an empty attribute
            continue;
        }
        if (eq == std::u16string_view::npos) {
            if (!TrimBlanks(text.substr(i)).empty()) Malformed(text);
            break;
        }
        const String key(TrimBlanks(text.substr(i, eq - i)));
        if (key.empty()) Malformed(text);
        std::size_t j = eq + 1;
        while (j < n && IsBlank(text[j])) ++j;
        String value;
        // In braces a semicolon is plain text and "}}" stands for one "}": "{a;b}}c}" gives
        // "a;b}c". Without a closing brace the string is malformed.
        if (j < n && text[j] == u'{') {
            ++j;
            for (;;) {
                if (j >= n) Malformed(text);
                if (text[j] == u'}') {
                    if (j + 1 < n && text[j + 1] == u'}') {
                        value += u'}';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            while (j < n && IsBlank(text[j])) ++j;
            if (j < n && text[j] != u';') Malformed(text);
        } else {
            // A plain value runs to the next ";" and keeps its inner spaces.
            const std::size_t end = text.find(u';', eq + 1);
            // Blanks at both ends are kept as well: "UID= x " gives " x ". Callers that do not
            // want them trim, as Open does for DRIVER.
            value = String(text.substr(eq + 1, (end == std::u16string_view::npos ? n : end) - eq - 1));
            j = end == std::u16string_view::npos ? n : end;
        }
        // The first of two equal keys counts; later ones are parsed but dropped.
        if (!result.Find(key)) result.FItems.emplace_back(key, std::move(value));
        i = j < n ? j + 1 : n;
    }
    return result;
}

std::optional<String> TConnectionParams::Find(std::u16string_view key) const {
    for (const auto& [k, v] : FItems)
        if (SameText(k, key)) return v;
    return std::nullopt;
}

// Unlike a repeated key in Parse, a value set here replaces the existing one.
void TConnectionParams::Set(const String& key, const String& value) {
    for (auto& [k, v] : FItems)
        if (SameText(k, key)) {
            v = value;
            return;
        }
    FItems.emplace_back(key, value);
}

}  // namespace ado
