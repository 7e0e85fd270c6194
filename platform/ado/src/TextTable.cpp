// The text driver's rows: a file's decoded text cut into records and fields as its schema
// section says (delimited with double-quoted fields, or fixed widths), straight into the
// compact rows of the result.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ado/TextDriver.h"
#include "rtl/CodePage.h"

namespace ado::text {

namespace {

// More columns than this the driver does not make from a header line or a widest line.
constexpr int kMaxColumns = 255;
constexpr std::size_t kChunk = 256 * 1024;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool Digits(std::u16string_view s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool FitsInteger(std::u16string_view s, long long min, long long max) {
    s = TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    if (!Digits(s)) return false;
    while (s.size() > 1 && s.front() == u'0') s.remove_prefix(1);
    if (s.size() > 18) return false;
    long long v = 0;
    for (char16_t c : s) v = v * 10 + (c - u'0');
    if (negative) v = -v;
    return v >= min && v <= max;
}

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
    if (i != s.size()) return false;
    const double v = std::strtod(ascii.c_str(), nullptr);
    return std::isfinite(v) && std::fabs(v) <= max;
}

// A number of 1 to `max_digits` digits at the front of `s`, taken off it.
bool TakeNumber(std::u16string_view& s, std::size_t max_digits, int& value) {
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
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
    if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
    if (t.empty()) return true;
    if (!IsBlank(t.front())) return false;
    return time(TrimBlanks(t));
}

bool FitsBit(std::u16string_view s) {
    s = TrimBlanks(s);
    for (const char16_t* v : {u"0", u"1", u"-1", u"True", u"False", u"Yes", u"No", u"On", u"Off"})
        if (SameText(s, v)) return true;
    return false;
}

// An empty value is no value (null) and fits every type.
bool Fits(TColumnType type, std::u16string_view v) {
    if (v.empty()) return true;
    switch (type) {
        case TColumnType::Char:
        case TColumnType::LongChar: return true;
        case TColumnType::Integer:
        case TColumnType::Long: return FitsInteger(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        case TColumnType::Short: return FitsInteger(v, -32768, 32767);
        case TColumnType::Byte: return FitsInteger(v, 0, 255);
        case TColumnType::Single: return FitsNumber(v, true, std::numeric_limits<float>::max());
        case TColumnType::Double: return FitsNumber(v, true, std::numeric_limits<double>::max());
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
        case TColumnType::Char: f.DataType = TFieldType::ftWideString, f.Size = c.Width > 0 ? c.Width : 255; break;
        case TColumnType::LongChar: f.DataType = TFieldType::ftWideMemo; break;
        case TColumnType::Integer:
        case TColumnType::Short:
        case TColumnType::Long:
        case TColumnType::Byte: f.DataType = TFieldType::ftInteger; break;
        case TColumnType::Single:
        case TColumnType::Double: f.DataType = TFieldType::ftFloat; break;
        case TColumnType::Currency: f.DataType = TFieldType::ftCurrency; break;
        case TColumnType::Date: f.DataType = TFieldType::ftDateTime; break;
        case TColumnType::Bit: f.DataType = TFieldType::ftBoolean; break;
    }
    return f;
}

// Cuts decoded text into records and fields. Text is fed piece by piece; a record, a field or
// a line end may be cut anywhere between pieces.
class TTableParser {
public:
    TTableParser(const TTableSchema& schema, const String& label, std::vector<TFieldDef>& fields, TRowStore& rows)
        : FSchema(schema), FLabel(label), FFields(fields), FRows(rows) {
        FDelimiter = schema.Delimiter;
        FFixed = schema.Format == TTextFormat::FixedLength;
        FFields.clear();
        if (!schema.Columns.empty()) {
            for (const TColumnDef& c : schema.Columns) {
                FFields.push_back(FieldOf(c));
                FTyped.push_back(c.Type != TColumnType::Char && c.Type != TColumnType::LongChar);
                FWidths.push_back(c.Width);
            }
            FRows.Reset(static_cast<int>(FFields.size()));
            FTarget = schema.ColNameHeader ? TTarget::Skip : TTarget::Data;
        } else if (schema.ColNameHeader) {
            FRows.Reset(0);
            FTarget = TTarget::Header;
        } else {
            FRows.Reset(0);
            FTarget = TTarget::Data;
            FWiden = true;
        }
        FTypedAny = std::find(FTyped.begin(), FTyped.end(), true) != FTyped.end();
    }

    void Feed(const char16_t* p, const char16_t* end) {
        if (FFixed)
            FeedFixed(p, end);
        else
            FeedDelimited(p, end);
    }

    void Finish() {
        switch (FState) {
            case TState::LineStart: break;
            case TState::Quoted:
                throw EADOError(rtl::Format(u"ファイル '%s' の %s 行目: 引用符 (\") で始まった値が閉じられないままファイルが終わっています。",
                                            {FLabel, IntToStr(FQuoteLine)}));
            default:
                EndField();
                EndRecord();
                break;
        }
        FState = TState::LineStart;
        if (FTarget == TTarget::Header) FTarget = TTarget::Data;  // an empty file: no columns
        if (FWiden) {
            for (int i = 0; i < FRows.FieldCount(); ++i) FFields.push_back(TFieldDef{u"F" + IntToStr(i + 1), TFieldType::ftWideString, 255});
        }
    }

private:
    enum class TState { LineStart, FieldStart, Unquoted, Quoted, QuoteInQuoted, Fixed };
    enum class TTarget { Header, Skip, Data };

    void LineBreak(char16_t c) {
        if (!(c == u'\n' && FPrevCR)) ++FLine;
        FPrevCR = c == u'\r';
    }

    void BeginRecord() {
        FRecordLine = FLine;
        if (FTarget == TTarget::Data) FRows.BeginRow();
        FHeaderField.clear();
    }

    void Append(const char16_t* p, std::size_t n) {
        switch (FTarget) {
            case TTarget::Data:
                if (FWiden) Widen();
                FRows.AppendText(p, n);
                break;
            case TTarget::Header: FHeaderField.append(p, n); break;
            case TTarget::Skip: break;
        }
    }

    void Widen() {
        const int at = FRows.CurrentField();
        if (at < FRows.FieldCount()) return;
        if (at >= kMaxColumns)
            throw EADOError(rtl::Format(u"ファイル '%s' の %s 行目: 列が %s を超えています。",
                                        {FLabel, IntToStr(FRecordLine), IntToStr(kMaxColumns)}));
        FRows.Widen(at + 1);
    }

    void EndField() {
        switch (FTarget) {
            case TTarget::Data: {
                if (FWiden) Widen();
                const int at = FRows.CurrentField();
                if (FTypedAny && at < static_cast<int>(FTyped.size()) && FTyped[static_cast<std::size_t>(at)]) Check(at);
                FRows.EndField();
                break;
            }
            case TTarget::Header:
                if (FHeader.size() >= static_cast<std::size_t>(kMaxColumns))
                    throw EADOError(rtl::Format(u"ファイル '%s' の %s 行目: 見出しの列が %s を超えています。",
                                                {FLabel, IntToStr(FRecordLine), IntToStr(kMaxColumns)}));
                FHeader.push_back(std::move(FHeaderField));
                FHeaderField.clear();
                break;
            case TTarget::Skip: break;
        }
    }

    void Check(int at) {
        const std::u16string_view value = FRows.CurrentText();
        const TColumnDef& c = FSchema.Columns[static_cast<std::size_t>(at)];
        if (Fits(c.Type, value)) return;
        // A long value is shown by its start.
        String shown(value.substr(0, 40));
        if (value.size() > 40) shown += u"…";
        throw EADOError(rtl::Format(u"ファイル '%s' の %s 行目、%s 列目 (%s): 値 '%s' は %s 型の値ではありません。",
                                    {FLabel, IntToStr(FRecordLine), IntToStr(at + 1), c.Name, shown, TypeLabel(c.Type)}));
    }

    void EndRecord() {
        switch (FTarget) {
            case TTarget::Data: FRows.EndRow(); break;
            case TTarget::Skip: FTarget = TTarget::Data; break;
            case TTarget::Header:
                for (std::size_t i = 0; i < FHeader.size(); ++i) {
                    String name(TrimBlanks(FHeader[i]));
                    if (name.empty()) name = u"F" + IntToStr(static_cast<long long>(i) + 1);
                    FFields.push_back(TFieldDef{std::move(name), TFieldType::ftWideString, 255});
                }
                FHeader.clear();
                FRows.Reset(static_cast<int>(FFields.size()));
                FTarget = TTarget::Data;
                break;
        }
    }

    void FeedDelimited(const char16_t* p, const char16_t* end) {
        const char16_t delimiter = FDelimiter;
        while (p < end) {
            switch (FState) {
                case TState::LineStart: {
                    const char16_t c = *p;
                    if (c == u'\r' || c == u'\n') {  // an empty line, or the LF of CR LF
                        LineBreak(c);
                        ++p;
                        continue;
                    }
                    BeginRecord();
                    FState = TState::FieldStart;
                    continue;
                }
                case TState::FieldStart:
                    if (*p == u'"') {
                        FQuoteLine = FLine;
                        FState = TState::Quoted;
                        FPrevCR = false;
                        ++p;
                    } else {
                        FState = TState::Unquoted;
                    }
                    continue;
                case TState::Unquoted: {
                    const char16_t* q = p;
                    while (q < end && *q != delimiter && *q != u'\r' && *q != u'\n') ++q;
                    if (q > p) {
                        Append(p, static_cast<std::size_t>(q - p));
                        FPrevCR = false;
                    }
                    p = q;
                    if (p == end) return;
                    const char16_t c = *p++;
                    EndField();
                    if (c == delimiter) {
                        FState = TState::FieldStart;
                    } else {
                        EndRecord();
                        LineBreak(c);
                        FState = TState::LineStart;
                    }
                    continue;
                }
                case TState::Quoted: {
                    const char16_t* q = p;
                    while (q < end && *q != u'"' && *q != u'\r' && *q != u'\n') ++q;
                    if (q > p) {
                        Append(p, static_cast<std::size_t>(q - p));
                        FPrevCR = false;
                    }
                    p = q;
                    if (p == end) return;
                    const char16_t c = *p++;
                    if (c == u'"') {
                        FState = TState::QuoteInQuoted;
                    } else {  // a line break inside the value belongs to it
                        Append(&c, 1);
                        LineBreak(c);
                    }
                    continue;
                }
                case TState::QuoteInQuoted: {
                    const char16_t c = *p;
                    FPrevCR = false;
                    if (c == u'"') {  // a doubled quote stands for one
                        Append(p, 1);
                        ++p;
                        FState = TState::Quoted;
                    } else if (c == delimiter) {
                        ++p;
                        EndField();
                        FState = TState::FieldStart;
                    } else if (c == u'\r' || c == u'\n') {
                        ++p;
                        EndField();
                        EndRecord();
                        LineBreak(c);
                        FState = TState::LineStart;
                    } else {
                        FState = TState::Unquoted;  // text after the closing quote stays in the value
                    }
                    continue;
                }
                case TState::Fixed: return;
            }
        }
    }

    void FeedFixed(const char16_t* p, const char16_t* end) {
        while (p < end) {
            if (FState == TState::LineStart) {
                const char16_t c = *p;
                if (c == u'\r' || c == u'\n') {
                    LineBreak(c);
                    ++p;
                    continue;
                }
                BeginRecord();
                FColumn = 0;
                FLeft = FWidths.empty() ? 0 : FWidths[0];
                FState = TState::Fixed;
            }
            // The current column takes up to FLeft characters (a surrogate pair is one).
            const char16_t* q = p;
            while (q < end && *q != u'\r' && *q != u'\n') {
                if (FColumn < FWidths.size()) {
                    if (FLeft == 0) break;
                    if (*q < 0xD800 || *q > 0xDBFF) --FLeft;
                }
                ++q;
            }
            if (q > p) {
                Append(p, static_cast<std::size_t>(q - p));
                FPrevCR = false;
            }
            p = q;
            if (p == end) return;
            if (*p == u'\r' || *p == u'\n') {
                const char16_t c = *p++;
                EndField();
                EndRecord();
                LineBreak(c);
                FState = TState::LineStart;
                continue;
            }
            // The column is full: the next one starts; past the last, the rest of the line is dropped.
            EndField();
            ++FColumn;
            FLeft = FColumn < FWidths.size() ? FWidths[FColumn] : 0;
        }
    }

    const TTableSchema& FSchema;
    const String& FLabel;
    std::vector<TFieldDef>& FFields;
    TRowStore& FRows;
    std::vector<bool> FTyped;
    bool FTypedAny = false;
    std::vector<int> FWidths;
    char16_t FDelimiter = u',';
    bool FFixed = false;
    bool FWiden = false;
    TTarget FTarget = TTarget::Data;
    TState FState = TState::LineStart;
    bool FPrevCR = false;
    long long FLine = 1;
    long long FRecordLine = 1;
    long long FQuoteLine = 1;
    std::size_t FColumn = 0;
    int FLeft = 0;
    std::vector<String> FHeader;
    String FHeaderField;
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void ReadTable(const TReadBytes& Read, const TTableSchema& Schema, const String& FileLabel,
               std::vector<TFieldDef>& Fields, TRowStore& Rows) {
    std::string bytes(kChunk, '\0');
    // The first bytes, enough to see a byte-order mark.
    std::size_t have = 0;
    bool at_end = false;
    while (have < 4) {
        const std::size_t n = Read(bytes.data() + have, bytes.size() - have);
        if (n == 0) {
            at_end = true;
            break;
        }
        have += n;
    }
    std::string_view first(bytes.data(), have);
    // The section's character set counts; else a byte-order mark; else code page 932. A mark of
    // the encoding in use is not text.
    int code_page = Schema.CodePage;
    std::size_t skip = 0;
    if (code_page == 0) {
        code_page = 932;
        if (StartsWith(first, "\xEF\xBB\xBF")) code_page = rtl::CP_UTF8;
        else if (StartsWith(first, "\xFF\xFE")) code_page = rtl::CP_UTF16LE;
        else if (StartsWith(first, "\xFE\xFF")) code_page = rtl::CP_UTF16BE;
    } else if (code_page == rtl::CP_UTF16LE && StartsWith(first, "\xFE\xFF")) {
        code_page = rtl::CP_UTF16BE;
    }
    if (code_page == rtl::CP_UTF8 && StartsWith(first, "\xEF\xBB\xBF")) skip = 3;
    if (code_page == rtl::CP_UTF16LE && StartsWith(first, "\xFF\xFE")) skip = 2;
    if (code_page == rtl::CP_UTF16BE && StartsWith(first, "\xFE\xFF")) skip = 2;

    TTextDecoder decoder(code_page);
    TTableParser parser(Schema, FileLabel, Fields, Rows);
    std::u16string text;
    text.reserve(kChunk + 16);
    std::string_view piece(bytes.data() + skip, have - skip);
    for (;;) {
        text.clear();
        decoder.Decode(piece, at_end, text);
        parser.Feed(text.data(), text.data() + text.size());
        if (at_end) break;
        const std::size_t n = Read(bytes.data(), bytes.size());
        if (n == 0) at_end = true;
        piece = std::string_view(bytes.data(), n);
    }
    parser.Finish();
}

void ReadTableBytes(std::string_view Bytes, const TTableSchema& Schema, const String& FileLabel,
                    std::vector<TFieldDef>& Fields, TRowStore& Rows) {
    std::size_t at = 0;
    ReadTable(
        [&](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, Bytes.size() - at);
            std::copy(Bytes.data() + at, Bytes.data() + at + n, buffer);
            at += n;
            return n;
        },
        Schema, FileLabel, Fields, Rows);
}

}  // namespace ado::text
