// The text driver's record parser: a table's decoded text cut into records and fields as its
// schema section says (delimited with double-quoted fields, or fixed widths), straight into the
// compact rows of the result. Read whole by ReadTable (TextTable.cpp), in pieces on several
// threads by the parallel reader (TextParallelReader.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ado/TextDriver.h"
#include "rtl/CodePage.h"
#include "TextValues.h"

namespace ado::text::detail {

// More columns than this the driver does not make from a header line or a widest line.
constexpr int kMaxColumns = 255;

// Cuts decoded text into records and fields. Text is fed piece by piece; a record, a field or
// a line end may be cut anywhere between pieces.
class TTableParser {
public:
    // `later_piece`: the text is a piece of the table after its first record boundary: no header
    // line or line to skip is in it, and with a header line its values are kept up to the most
    // columns a header can name (the join cuts them to the header's).
    TTableParser(const TTableSchema& schema, const String& label, std::vector<TFieldDef>& fields, TRowStore& rows,
                 bool later_piece = false)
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
            if (later_piece) FTarget = TTarget::Data;
        } else if (schema.ColNameHeader && later_piece) {
            FRows.Reset(kMaxColumns);
            FTarget = TTarget::Data;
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
        if (FFixed) FeedFixed(p, end);
        else FeedDelimited(p, end);
    }

    // Between records, with the header line or the line to skip behind: where the next piece
    // of the table may begin.
    bool AtRecordBoundary() const { return FState == TState::LineStart && FTarget == TTarget::Data; }

    void Finish() {
        switch (FState) {
            case TState::LineStart: break;
            case TState::Quoted:
                throw EADOError(rtl::Format(
                    u"ファイル '%s' の %s 行目: 引用符 (\") で始まった値が閉じられないままファイルが終わっています。",
                    {FLabel, IntToStr(FQuoteLine)}));
            default:
                EndField();
                EndRecord();
                break;
        }
        FState = TState::LineStart;
        if (FTarget == TTarget::Header) FTarget = TTarget::Data;  // an empty file: no columns
        if (FWiden) {
            for (int i = 0; i < FRows.FieldCount(); ++i)
                FFields.push_back(TFieldDef{u"F" + IntToStr(i + 1), TFieldType::ftWideString, 255});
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

    // Takes the characters from p up to q into the field and moves p to q. After any character a
    // line feed is a line break of its own, not the end of a CR LF.
    void TakeRun(const char16_t*& p, const char16_t* q) {
        if (q > p) {
            Append(p, static_cast<std::size_t>(q - p));
            FPrevCR = false;
        }
        p = q;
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
                if (FTypedAny && at < static_cast<int>(FTyped.size()) && FTyped[static_cast<std::size_t>(at)])
                    Check(at);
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
        throw EADOError(
            rtl::Format(u"ファイル '%s' の %s 行目、%s 列目 (%s): 値 '%s' は %s 型の値ではありません。",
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
                    TakeRun(p, q);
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
                    TakeRun(p, q);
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
            TakeRun(p, q);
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

}  // namespace ado::text::detail
