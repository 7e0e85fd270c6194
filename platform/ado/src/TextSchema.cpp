// The text driver's command and the sections of "schema.ini".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_set>

#include "ado/TextDriver.h"
#include "rtl/CodePage.h"

namespace ado::text {

namespace {

// Counts ASCII blanks alone, so an ideographic space (U+3000) is not trimmed and stays part of a
// name or value.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

// Gives a view into the caller's text, not a copy, so that text must outlive the result. Text that
// is all blanks gives an empty view.
std::u16string_view TrimView(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number of at most nine digits; nullopt for anything else.
std::optional<int> SmallNumber(std::u16string_view s) {
    // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
    // Leading zeros count towards the nine, and a sign is refused as a non-digit.
    if (s.empty() || s.size() > 9) return std::nullopt;
    int n = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + (c - u'0');
    }
    return n;
}

// Everything from 0x80 up counts as part of a word, so a keyword with a Japanese character
// straight after it is not taken as that keyword.
bool IsWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c >= 0x80;
}

// Takes a keyword (ASCII case ignored) at the front of `s` that does not run on into a word.
bool TakeKeyword(std::u16string_view& s, std::u16string_view keyword) {
    if (s.size() < keyword.size() || !SameText(s.substr(0, keyword.size()), keyword)) return false;
    // Passes "SELECT*" and "FROM[t]", since '*' and '[' are not word characters, but refuses
    // "SELECTED". On either refusal `s` is left as it was.
    if (s.size() > keyword.size() && IsWordChar(s[keyword.size()])) return false;
    s.remove_prefix(keyword.size());
    return true;
}

void SkipBlanks(std::u16string_view& s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
}

}  // namespace

// ---- The command ----

String ParseSelect(std::u16string_view Command) {
    // Builds the error and leaves the throw to the place that found the fault. It quotes Command,
    // not the shortened `s`, so the message shows the whole command however far the parse got.
    auto syntax_error = [&] {
        return EADOError(
            rtl::Format(u"構文エラー: コマンド '%s' を解釈できません。使えるのは SELECT * FROM テーブル名 だけです。",
                        {String(TrimView(Command))}));
    };
    // `s` is the unread rest of the command: each step below takes its part off the front, so the
    // steps must stay in the order of the syntax.
    std::u16string_view s = Command;
    SkipBlanks(s);
    if (!TakeKeyword(s, u"SELECT")) throw syntax_error();
    SkipBlanks(s);
    if (s.empty() || s.front() != u'*') throw syntax_error();
    s.remove_prefix(1);
    SkipBlanks(s);
    if (!TakeKeyword(s, u"FROM")) throw syntax_error();
    SkipBlanks(s);
    String table;
    // A quoted name is taken as it stands up to the first closing character, blanks included: "[my
    // table#csv]" gives "my table#csv". There is no way to escape the closing character, and text
    // left after it fails the last check.
    if (!s.empty() && (s.front() == u'[' || s.front() == u'`')) {
        const char16_t close = s.front() == u'[' ? u']' : u'`';
        const std::size_t end = s.find(close, 1);
        if (end == std::u16string_view::npos) throw syntax_error();
        table = String(s.substr(1, end - 1));
        s.remove_prefix(end + 1);
    } else {
        // A plain name runs to the first blank or semicolon, so "sales#csv;" gives "sales#csv" and
        // leaves the semicolon for the step after.
        std::size_t end = 0;
        while (end < s.size() && !IsBlank(s[end]) && s[end] != u';') ++end;
        table = String(s.substr(0, end));
        s.remove_prefix(end);
        // A name that opens or closes a quote of the other kind is no plain name.
        if (table.find_first_of(u"[]`'\"") != String::npos) throw syntax_error();
    }
    // Catches "FROM" with nothing behind it as well as the empty pair "[]".
    if (table.empty()) throw syntax_error();
    SkipBlanks(s);
    // One semicolon may end the command; a second one, or a further statement, is left in `s` and
    // refused below.
    if (!s.empty() && s.front() == u';') s.remove_prefix(1);
    SkipBlanks(s);
    if (!s.empty()) throw syntax_error();
    return table;
}

// '#' stands for the dot of a file name: "sales#csv" becomes "sales.csv". The checks look at the
// replaced name, so "##" is refused as "..". A slash would lead out of the folder's own entries,
// and a NUL would end the path early in a C call.
String TableFileName(std::u16string_view Table) {
    String name = ReplaceAll(Table, u"#", u".");
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != String::npos ||
        name.find(u'\0') != String::npos)
        throw EADOError(rtl::Format(u"テーブル名 '%s' はフォルダの中のファイルを指していません。", {String(Table)}));
    return name;
}

// ---- The schema ----

String DecodeSchemaBytes(std::string_view Bytes) { return TStrings::DecodeBytes(Bytes); }

namespace {

// Several names may share one type, such as Char and Text, so the table is searched by name and
// cannot be turned round to name a type.
struct TTypeName {
    const char16_t* name;
    TColumnType type;
};
// clang-format off
constexpr TTypeName kTypes[] = {
    {u"Char", TColumnType::Char},         {u"Text", TColumnType::Char},
    {u"LongChar", TColumnType::LongChar}, {u"Memo", TColumnType::LongChar},
    {u"Integer", TColumnType::Integer},   {u"Short", TColumnType::Short},
    {u"Long", TColumnType::Long},         {u"Byte", TColumnType::Byte},
    {u"Single", TColumnType::Single},     {u"Double", TColumnType::Double},
    {u"Float", TColumnType::Double},      {u"Currency", TColumnType::Currency},
    {u"Date", TColumnType::Date},         {u"DateTime", TColumnType::Date},
    {u"Bit", TColumnType::Bit},
};
// clang-format on

std::optional<TColumnType> TypeByName(std::u16string_view name) {
    // Returns nullopt for an unknown name rather than raising, because Column knows the line and
    // column number that the message needs.
    for (const auto& t : kTypes)
        if (SameText(name, t.name)) return t.type;
    return std::nullopt;
}

// The OEM code page that goes with an ANSI code page.
int OemCodePage(int ansi) {
    // The four East Asian pages serve as both ANSI and OEM. Others go by pair, 1252 to 850 for
    // example, and a page not listed, 0 included, gets 437.
    switch (ansi) {
        case 932:
        case 936:
        case 949:
        case 950: return ansi;
        case 1250: return 852;
        case 1251: return 866;
        case 1252: return 850;
        case 1253: return 737;
        case 1254: return 857;
        case 1255: return 862;
        case 1257: return 775;
        default: return 437;
    }
}

// The keys a section has given, compared without regard to ASCII case, so that each key
// costs one look-up whatever came before. The keys are views of the schema text, which
// outlives the set.
struct TKeyHash {
    // Must fold case just as TKeyEqual does: "Format" and "FORMAT" compare equal, so they have to
    // hash alike or the set would hold both.
    std::size_t operator()(std::u16string_view key) const {
        std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the upper-case text
        for (char16_t c : key) h = (h ^ (c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c)) * 1099511628211ull;
        // Multiplication carries only upwards, so the low bits of `h` depend on just the low bits
        // of the characters; the shift brings the high bits down into them.
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};
// Goes with TKeyHash: a change to what counts as equal here needs the same change in the hash.
struct TKeyEqual {
    bool operator()(std::u16string_view a, std::u16string_view b) const { return SameText(a, b); }
};
using TKeySet = std::unordered_set<std::u16string_view, TKeyHash, TKeyEqual>;

// Reads one section's lines; every failure names the schema file, the section and the line.
class TSectionReader {
public:
    // The label and the schema are held by reference and must outlive the reader; results go
    // straight into `schema` as lines are read, not at the end.
    TSectionReader(const String& label, std::u16string_view section, TTableSchema& schema)
        : FLabel(label), FSection(section), FSchema(schema) {}

    // Being noreturn lets callers go on after a failed check without an else: an optional tested
    // before the call holds a value after it.
    [[noreturn]] void Fail(int line, const String& what) const {
        throw EADOError(
            rtl::Format(u"スキーマファイル '%s' の [%s] (%s 行目): %s", {FLabel, FSection, IntToStr(line), what}));
    }

    void Line(int line, std::u16string_view key, std::u16string_view value) {
        // Needs digits after "Col", so ColNameHeader passes on to the keys below. Column keys are
        // handled before FSeen is asked, so a repeated Col2 is reported by Column instead of being
        // dropped.
        if (key.size() > 3 && SameText(key.substr(0, 3), u"Col") &&
            std::all_of(key.begin() + 3, key.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
            // Col0 and a number of more than nine digits both fail here, while "Col01" reads as 1.
            const auto number = SmallNumber(key.substr(3));
            if (!number || *number == 0)
                Fail(line, rtl::Format(u"%s は列の番号になりません (列は Col1 から順に数えます)。", {String(key)}));
            Column(line, *number, value);
            return;
        }
        // Of a key given twice the first counts, as with sections.
        if (!FSeen.insert(key).second) return;
        if (SameText(key, u"ColNameHeader")) {
            if (SameText(value, u"True")) FSchema.ColNameHeader = true;
            else if (SameText(value, u"False")) FSchema.ColNameHeader = false;
            else
                Fail(line,
                     rtl::Format(u"ColNameHeader の値 '%s' は True か False でなければなりません。", {String(value)}));
        } else if (SameText(key, u"Format")) {
            Format(line, value);
        } else if (SameText(key, u"MaxScanRows")) {
            // Accepted: the column types come from the Col lines, nothing is guessed.
            if (!SmallNumber(value))
                Fail(line, rtl::Format(u"MaxScanRows の値 '%s' は 0 以上の数でなければなりません。", {String(value)}));
        } else if (SameText(key, u"CharacterSet")) {
            CharacterSet(line, value);
        }
        // Other keys (date formats, decimal symbols, ...) are not needed for text values.
    }

    // Call once after the section's last line. Widths cannot be checked in Column, since the
    // Format line may come after the Col lines. A missing width is reported at its own column's
    // line; a lack of columns is reported at `line`.
    void Finish(int line) {
        if (FSchema.Format == TTextFormat::FixedLength) {
            if (FSchema.Columns.empty()) Fail(line, u"FixedLength の表には Col 行で列と幅を指定してください。");
            for (std::size_t i = 0; i < FSchema.Columns.size(); ++i)
                if (FSchema.Columns[i].Width <= 0)
                    Fail(FColumnLines[i], rtl::Format(u"FixedLength の表では Col%s に Width が必要です。",
                                                      {IntToStr(static_cast<long long>(i) + 1)}));
        }
    }

private:
    void Format(int line, std::u16string_view value) {
        if (SameText(value, u"CSVDelimited")) {
            FSchema.Format = TTextFormat::CSVDelimited;
            FSchema.Delimiter = u',';
        } else if (SameText(value, u"TabDelimited")) {
            FSchema.Format = TTextFormat::TabDelimited;
            FSchema.Delimiter = u'\t';
        } else if (SameText(value, u"FixedLength")) {
            // Delimiter is left alone here: the table parser does not look at it for fixed widths.
            FSchema.Format = TTextFormat::FixedLength;
        } else if (value.size() == 12 && SameText(value.substr(0, 10), u"Delimited(") && value[11] == u')') {
            // "Delimited(" is ten units, so in "Delimited(;)" the character is at index 10 and the
            // bracket at 11. The length of 12 leaves room for one UTF-16 unit; a surrogate pair
            // makes 13 and ends in the error below. Quotes and line breaks are refused because the
            // table parser gives them a meaning of their own.
            const char16_t c = value[10];
            if (c == u'"' || c == u'\r' || c == u'\n' || c == u'\0')
                Fail(line, rtl::Format(u"区切り文字に '%s' は使えません。", {String(1, c)}));
            FSchema.Format = TTextFormat::Delimited;
            FSchema.Delimiter = c;
        } else {
            Fail(
                line,
                rtl::Format(
                    u"Format の値 '%s' は CSVDelimited、TabDelimited、Delimited(文字)、FixedLength のどれでもありません。",
                    {String(value)}));
        }
    }

    void CharacterSet(int line, std::u16string_view value) {
        int cp = 0;
        if (SameText(value, u"ANSI")) {
            cp = rtl::AnsiCodePage();
            // Zero is no page to decode with, so UTF-8 is used when the system names no ANSI page.
            if (cp == 0) cp = rtl::CP_UTF8;
        } else if (SameText(value, u"OEM")) {
            cp = OemCodePage(rtl::AnsiCodePage());
        } else if (SameText(value, u"UNICODE")) {
            cp = rtl::CP_UTF16LE;
        } else if (auto n = SmallNumber(value); n && *n > 0) {
            cp = *n;
        } else {
            Fail(line,
                 rtl::Format(u"CharacterSet の値 '%s' は ANSI、OEM、UNICODE かコードページの番号でなければなりません。",
                             {String(value)}));
        }
        // Checked now so that an unreadable page is reported with its schema line, before the
        // table is decoded. The four pages named pass without asking the system.
        if (cp != 932 && cp != rtl::CP_UTF8 && cp != rtl::CP_UTF16LE && cp != rtl::CP_UTF16BE &&
            !rtl::IsKnownCodePage(cp))
            Fail(line, rtl::Format(u"CharacterSet のコードページ %s はこのシステムでは読めません。", {IntToStr(cp)}));
        FSchema.CodePage = cp;
    }

    void Column(int line, int number, std::u16string_view value) {
        // Columns are stored in order, so column n sits at index n - 1 and the next number is the
        // count plus one. With two columns read, 3 is expected: Col4 leaves a gap, and Col2 is a
        // repeat.
        const int expected = static_cast<int>(FSchema.Columns.size()) + 1;
        if (number > expected)
            Fail(line, rtl::Format(u"Col%s の前に Col%s がありません。", {IntToStr(number), IntToStr(expected)}));
        if (number < expected)
            Fail(line, rtl::Format(u"Col%s が順番どおりではありません (Col%s のあとに来ています)。",
                                   {IntToStr(number), IntToStr(expected - 1)}));
        TColumnDef col;
        std::u16string_view rest = value;
        // Quotes let a name hold anything but a quote, even the word Width, and keep its outer
        // blanks. The first quote after the opening one closes it; a doubled quote is not an
        // escape.
        if (!rest.empty() && rest.front() == u'"') {
            const std::size_t close = rest.find(u'"', 1);
            if (close == std::u16string_view::npos)
                Fail(line, rtl::Format(u"Col%s の列名の引用符が閉じていません。", {IntToStr(number)}));
            col.Name = String(rest.substr(1, close - 1));
            rest = TrimView(rest.substr(close + 1));
        } else {
            // The name is what comes before the type and may hold blanks: "name [type [Width n]]".
            std::vector<std::u16string_view> tokens;
            // The tokens are views into `rest`, which is what lets their data pointers be turned
            // back into offsets below.
            for (std::size_t i = 0; i < rest.size();) {
                while (i < rest.size() && IsBlank(rest[i])) ++i;
                std::size_t j = i;
                while (j < rest.size() && !IsBlank(rest[j])) ++j;
                if (j > i) tokens.push_back(rest.substr(i, j - i));
                i = j;
            }
            const std::size_t n = tokens.size();
            // Three tokens are the least that can hold a name, "Width" and a number. In "Width 10"
            // the first word is therefore taken as the name.
            const std::size_t width_at = n >= 3 && SameText(tokens[n - 2], u"Width") ? n - 2 : n;
            // Before "Width": the name alone, or the name and then the type.
            std::size_t name_end = rest.size();
            // The last token before Width, or the last of all, is the type. "Unit Price Currency
            // Width 8" has Width at token 3, so the name ends where token 2 starts and is "Unit
            // Price". Without a type, "Unit Price" would read Price as the type and fail, so such
            // a name needs quotes or a type.
            if (width_at >= 2) name_end = static_cast<std::size_t>(tokens[width_at - 1].data() - rest.data());
            else if (width_at == 1 && width_at < n)
                name_end = static_cast<std::size_t>(tokens[width_at].data() - rest.data());
            col.Name = String(TrimView(rest.substr(0, name_end)));
            rest = TrimView(rest.substr(name_end));
        }
        // Reached by an empty value and by a name given as "".
        if (col.Name.empty()) Fail(line, rtl::Format(u"Col%s に列名がありません。", {IntToStr(number)}));
        // What follows the name: [type [Width n]].
        std::u16string_view type_text = rest;
        std::size_t blank = 0;
        while (blank < type_text.size() && !IsBlank(type_text[blank])) ++blank;
        std::u16string_view type_name = type_text.substr(0, blank);
        // With the type left out, `rest` must keep its "Width n" for the width check below; only a
        // type name is cut off it.
        if (SameText(type_name, u"Width")) {
            type_name = {};  // no type: text
        } else {
            rest = TrimView(type_text.substr(blank));
        }
        if (!type_name.empty()) {
            auto type = TypeByName(type_name);
            if (!type)
                Fail(
                    line,
                    rtl::Format(
                        u"Col%s の型 '%s' はありません (Char、Text、LongChar、Memo、Integer、Short、Long、Byte、Single、Double、Float、Currency、Date、DateTime、Bit のどれかです)。",
                        {IntToStr(number), String(type_name)}));
            col.Type = *type;
        }
        if (!rest.empty()) {
            // Works on a copy so that the message can show the whole text. "Width10" is refused,
            // as the keyword runs on into a word.
            std::u16string_view w = rest;
            if (!TakeKeyword(w, u"Width"))
                Fail(line, rtl::Format(u"Col%s の '%s' を解釈できません (Width 数 が来るところです)。",
                                       {IntToStr(number), String(rest)}));
            w = TrimView(w);
            auto width = SmallNumber(w);
            // `w` is all that is left of the line, so anything after the number, as in "10 5",
            // makes it no number and fails here too.
            if (!width || *width <= 0)
                Fail(line, rtl::Format(u"Col%s の幅 '%s' は 1 以上の数でなければなりません。",
                                       {IntToStr(number), String(w)}));
            col.Width = *width;
        }
        // The two vectors grow together: Finish uses a column's index to find its line in
        // FColumnLines.
        FSchema.Columns.push_back(std::move(col));
        FColumnLines.push_back(line);
    }

    const String& FLabel;
    String FSection;
    TTableSchema& FSchema;
    // Holds the keys other than the Col ones, which are checked by their order instead.
    TKeySet FSeen;
    std::vector<int> FColumnLines;
};

}  // namespace

// Reads the first section whose name matches FileName, ASCII case ignored, and leaves the lines of
// other sections unparsed, so mistakes there raise nothing. With no such section the schema comes
// back with its defaults and HasSection not set.
TTableSchema ParseSchema(std::u16string_view SchemaText, std::u16string_view FileName, const String& SchemaLabel) {
    TTableSchema schema;
    // Also the mark of being inside the wanted section: empty until its heading is found.
    std::optional<TSectionReader> reader;
    bool done = false;
    int line_number = 0;
    int last_line = 0;
    std::size_t at = 0;
    while (at <= SchemaText.size() && !done) {
        std::size_t end = SchemaText.find_first_of(u"\r\n", at);
        if (end == std::u16string_view::npos) end = SchemaText.size();
        const std::u16string_view line = TrimView(SchemaText.substr(at, end - at));
        ++line_number;
        // CR LF is one line end.
        at = end + ((end + 1 < SchemaText.size() && SchemaText[end] == u'\r' && SchemaText[end + 1] == u'\n') ? 2 : 1);
        if (line.empty() || line.front() == u';') {
            if (end >= SchemaText.size()) break;
            continue;
        }
        // A line of one character cannot be both brackets, so the length is at least two and the
        // subtraction below does not wrap.
        if (line.front() == u'[' && line.back() == u']') {
            if (reader) {
                // A later section of the same name is not read either, so the first one counts.
                done = true;  // the section of this file has ended
                break;
            }
            const std::u16string_view name = TrimView(line.substr(1, line.size() - 2));
            if (SameText(name, FileName)) {
                schema.HasSection = true;
                // Without Col lines a section keeps the default header line.
                reader.emplace(SchemaLabel, name, schema);
                // Gives Finish a line to name, the heading's, when the section has no lines of its
                // own.
                last_line = line_number;
            }
        } else if (reader) {
            // Splits at the first '=', so "Format=Delimited(=)" keeps its delimiter in the value.
            // A line without '=' is passed over.
            const std::size_t eq = line.find(u'=');
            if (eq != std::u16string_view::npos)
                reader->Line(line_number, TrimView(line.substr(0, eq)), TrimView(line.substr(eq + 1)));
            last_line = line_number;
        }
        if (end >= SchemaText.size()) break;
    }
    // Runs whether the section ended at another heading or with the text, so a last section
    // without a final line break is checked as well.
    if (reader) reader->Finish(last_line);
    return schema;
}

}  // namespace ado::text
