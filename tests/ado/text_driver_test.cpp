// The text driver through the real connection and query: a folder of files, schema.ini beside
// them, and what the query returns or the error it raises.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ado/ADODB.h"
#include "ado/TextDriver.h"
#include "cp932_table.h"
#include "iconv_text.h"
#include "rtl/CodePage.h"
#include "test_files.h"
#include "test_hooks.h"

using testkit::ReadFile;

namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<String>>;

// The folder is appended as a plain value, so it must hold no semicolon, which would end the
// attribute. Further attributes can follow it, as the tests of MaxTableSize do.
const String kConnectPrefix = u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=";

// TEXT_DRIVER_PIECE_SIZE=N: every table of these tests is read in pieces of N bytes on the
// threads (the suite runs them so once more).
const bool kPiecesFromTheEnvironment = [] {
    // Runs while the program's globals are initialised, before any test reads a table. Without the
    // variable the driver's own piece size stays; a text that is no number gives 0.
    if (const char* n = std::getenv("TEXT_DRIVER_PIECE_SIZE"))
        ado::text::SetPieceSizeForTesting(std::strtoull(n, nullptr, 10));
    return true;
}();

// A folder of its own for each test or case, so that a schema.ini or table from one case cannot
// influence the next.
struct TempFolder : testkit::TempDir {
    TempFolder() : testkit::TempDir("text_driver_test") {}
    String Dir() const { return rtl::FromUtf8(path.string()); }
    void Write(const std::string& name, std::string_view bytes) const { testkit::WriteFile(path / name, bytes); }
};

// Gives the bytes of the text in code page 932, the encoding in which the driver is expected to
// read a table when neither a mark nor the schema names another.
std::string Cp932(std::u16string_view text) { return rtl::EncodeText(text, 932); }

// A copy of a whole result, usable after the query and the connection behind it are gone.
struct Result {
    std::vector<String> names;
    Rows rows;
};

// Connects to `dir`, runs `sql` and reads every row, walking the data set as a caller does.
Result Query(const String& dir, const String& sql, TConnectMode mode = TConnectMode::cmRead) {
    TADOConnection conn(nullptr);
    conn.SetLoginPrompt(false);
    // With this off, the connection closes together with the query, so nothing stays open on the
    // folder.
    conn.SetKeepConnection(false);
    conn.SetMode(mode);
    conn.SetConnectionString(kConnectPrefix + dir);
    conn.SetConnected(true);
    TADOQuery query(nullptr);
    query.SetConnection(&conn);
    query.SQL()->Add(sql);
    query.Open();
    Result r;
    // Names are taken before any row is read, so a table without rows still reports its columns.
    for (int i = 0; i < query.FieldCount(); ++i) r.names.push_back(query.Fields()->Fields(i)->FieldName());
    for (query.First(); !query.Eof(); query.Next()) {
        std::vector<String> row;
        for (int i = 0; i < query.FieldCount(); ++i) row.push_back(query.Fields()->Fields(i)->AsString());
        r.rows.push_back(std::move(row));
    }
    // Checked in every call of Query: the count that the data set reports must agree with the rows
    // actually reached by walking from First to Eof.
    EXPECT_EQ(static_cast<int>(r.rows.size()), query.RecordCount());
    return r;
}

// Sets errors of the expected class apart from others. A different exception gets a prefix, so a
// comparison with the exact message fails and shows what was thrown instead.
String Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EADOError& e) { return e.Message(); } catch (const Exception& e) {
        return u"(not EADOError) " + e.Message();
    }
    return u"(no error)";
}

bool Contains(const String& text, const String& part) { return text.find(part) != String::npos; }

// A section of three text columns a, b, c for DATA.CSV, without a header line.
const std::string kThreeColumns =
    "[DATA.CSV]\r\nColNameHeader=False\r\nFormat=CSVDelimited\r\nCol1=a Char Width 2\r\nCol2=b Char\r\nCol3=c Char\r\n";

}  // namespace

TEST(TextDriver, RegisteredUnderItsName) {
    EXPECT_TRUE(ado::IsDriverRegistered(u"Microsoft Text Driver (*.txt; *.csv)"));
    EXPECT_TRUE(ado::IsDriverRegistered(u"microsoft text driver (*.TXT; *.CSV)"));
}

// Each row: a table file's bytes under three text columns, and the rows the driver gives for it,
// read whole and handed over a byte at a time.
struct CsvCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    std::string data;
    Rows rows;
};
// A function, so that the rows are made once the tests run (they encode text).
std::vector<CsvCase> CsvCases() {
    // An invalid byte costs one U+FFFD and swallows nothing: in "\x81,ok" the comma still
    // separates, and in "\x82\r\n" the line still ends. A quote opens a quoted value only as the
    // value's first character, so a"b keeps its quote, while """" is a quoted value holding one
    // quote. Empty lines give no row, but ",," gives one of three empty values.
    return {
        {.name = "QuotedSeparator", .data = "\"x,y\",b,c\r\n", .rows = {{u"x,y", u"b", u"c"}}},
        {.name = "QuotedCRLF",
         .data = "\"l1\r\nl2\",b\r\nnext\r\n",
         .rows = {{u"l1\r\nl2", u"b", u""}, {u"next", u"", u""}}},
        {.name = "DoubledQuote", .data = "\"say \"\"hi\"\"\",\"\"\"\"\r\n", .rows = {{u"say \"hi\"", u"\"", u""}}},
        {.name = "EmptyFields", .data = "a,,c\r\n,,\r\n", .rows = {{u"a", u"", u"c"}, {u"", u"", u""}}},
        {.name = "MissingTrailingFields", .data = "a\r\na,b\r\n", .rows = {{u"a", u"", u""}, {u"a", u"b", u""}}},
        {.name = "FieldsPastTheLastColumn", .data = "a,b,c,d,\"e,f\"\r\n", .rows = {{u"a", u"b", u"c"}}},
        {.name = "CRLineEnds", .data = "1\r2\r3", .rows = {{u"1", u"", u""}, {u"2", u"", u""}, {u"3", u"", u""}}},
        {.name = "LFLineEnds", .data = "1\n2\n", .rows = {{u"1", u"", u""}, {u"2", u"", u""}}},
        {.name = "CRLFLineEnds", .data = "1\r\n2\r\n", .rows = {{u"1", u"", u""}, {u"2", u"", u""}}},
        {.name = "NoFinalLineEnd", .data = "1,x\r\n2,y", .rows = {{u"1", u"x", u""}, {u"2", u"y", u""}}},
        {.name = "EmptyLinesAreNoRows",
         .data = "\r\n1\r\n\r\n\n\r2\r\n\r\n",
         .rows = {{u"1", u"", u""}, {u"2", u"", u""}}},
        {.name = "EmptyFile", .data = "", .rows = {}},
        {.name = "SpacesKeptAWidthCutsNothing",
         .data = "\"982  \", b ,abcdef\r\n  ,x\r\n",
         .rows = {{u"982  ", u" b ", u"abcdef"}, {u"  ", u"x", u""}}},
        {.name = "TextAfterAClosingQuoteStays", .data = "\"ab\"cd,e\r\n", .rows = {{u"abcd", u"e", u""}}},
        {.name = "AQuoteInsideAPlainValue", .data = "a\"b,c\r\n", .rows = {{u"a\"b", u"c", u""}}},
        {.name = "CodePage932ByDefault", .data = Cp932(u"郵便,ｱｲﾁｹﾝ,表示\r\n"), .rows = {{u"郵便", u"ｱｲﾁｹﾝ", u"表示"}}},
        {.name = "BytesNotValidInCodePage932AndItsSingleBytesPastIconvs",
         .data = "\x81,ok\r\n\xFF\xFD,\x82\r\n" + Cp932(u"宮城県,名取市\r\n") + "a\x85\x20z,\x81\"q\"\r\n",
         .rows = {{u"\uFFFD", u"ok", u""},
                  {u"\uF8F3\uF8F1", u"\uFFFD", u""},
                  {u"宮城県", u"名取市", u""},
                  {u"a\uFFFD z", u"\uFFFD\"q\"", u""}}},
    };
}

class CsvFieldsAndLines : public testing::TestWithParam<CsvCase> {};

// Two routes to the same rows: through the connection and the query, with the files on disk, and
// then straight into ReadTable with a schema parsed from memory. If only the second fails, the
// fault lies in what the reader carries over between two reads.
TEST_P(CsvFieldsAndLines, ReadWholeAndAByteAtATime) {
    const CsvCase& c = GetParam();
    TempFolder folder;
    folder.Write("schema.ini", kThreeColumns);
    folder.Write("DATA.CSV", c.data);
    const Result r = Query(folder.Dir(), u"select * from DATA#CSV");
    EXPECT_EQ(r.names, (std::vector<String>{u"a", u"b", u"c"}));  // named even without rows
    EXPECT_EQ(r.rows, c.rows);
    // Handed over a byte at a time, the same file gives the same rows.
    const auto schema = ado::text::ParseSchema(rtl::FromUtf8(kThreeColumns), u"DATA.CSV", u"schema.ini");
    std::size_t at = 0;
    std::vector<TFieldDef> fields;
    TRowStore rows;
    // The source hands over one byte however large the buffer is, and 0 at the end. So CR LF, a
    // doubled quote and a two-byte character are each split between two calls, and the reader has
    // to remember where it stood.
    ado::text::ReadTable(
        [&](char* buffer, std::size_t) {
            if (at == c.data.size()) return std::size_t{0};
            *buffer = c.data[at++];
            return std::size_t{1};
        },
        schema, u"DATA.CSV", fields, rows);
    Rows piecewise;
    // The values are copied into strings of their own. Reading three fields of each row is valid
    // even for a line with one value, because the schema names three columns and missing values
    // come back empty.
    for (int i = 0; i < rows.RowCount(); ++i)
        piecewise.push_back({String(rows.Value(i, 0)), String(rows.Value(i, 1)), String(rows.Value(i, 2))});
    EXPECT_EQ(piecewise, c.rows);
}

INSTANTIATE_TEST_SUITE_P(TextDriver, CsvFieldsAndLines, testing::ValuesIn(CsvCases()),
                         [](const testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

// Every first byte with a second byte at each edge of the trail ranges decodes as the reference
// table has it, whole or a byte at a time: the full-width space 81 40, the single bytes iconv
// lacks (80, A0, FD..FF), and U+FFFD then the next byte on its own where no pair is valid.
TEST(TextDriver, CodePage932AsTheReferenceTable) {
    for (const testkit::text::Cp932Pair& p : testkit::text::ReadCp932Table(CP932_TABLE)) {
        SCOPED_TRACE(p.hex);
        // A fresh decoder for each pair, since a lead byte kept from an earlier one would change
        // the result. The flag true says that no more input follows, so a lone lead byte must be
        // settled at once.
        ado::text::TTextDecoder whole(932);
        std::u16string text;
        whole.Decode(p.bytes, true, text);
        EXPECT_EQ(text, p.text);
        ado::text::TTextDecoder split(932);
        text.clear();
        // With the flag false, a first byte that may begin a pair has to be held back until the
        // next call brings its partner. A byte that stands alone may be given out at once; the
        // total text must be the same either way.
        split.Decode(std::string_view(p.bytes).substr(0, 1), false, text);
        split.Decode(std::string_view(p.bytes).substr(1), true, text);
        EXPECT_EQ(text, p.text);
    }
}

// A table larger than the pieces the driver reads at a time: records, quoted line breaks and
// two-byte characters fall across every piece boundary and still come back whole.
TEST(TextDriver, LargeTableAcrossReadPieces) {
    std::string data;
    Rows expected;
    // The third value grows by i % 7 letters and every third line ends in LF alone, so record
    // lengths vary and the read boundaries fall at many different places within a record. Row 8,
    // for instance, ends in one x and CR LF.
    for (int i = 0; i < 30000; ++i) {
        const String n = IntToStr(i);
        const String town = u"日本語" + n + u"\r\n二行目";
        expected.push_back({n, town, u"ｱｲﾁ" + String(static_cast<std::size_t>(i % 7), u'x')});
        // The bytes are built from the same strings that were just stored as the expected row, so
        // the two cannot drift apart.
        data += Cp932(n + u",\"" + town + u"\"," + expected.back()[2] + (i % 3 ? u"\r\n" : u"\n"));
    }
    // Guards the test itself: if the table were made shorter, it might fit into a few reads and
    // the boundaries would no longer be tested.
    ASSERT_GT(data.size(), 3u * 256 * 1024);
    TempFolder folder;
    folder.Write("schema.ini", kThreeColumns);
    folder.Write("DATA.CSV", data);
    const Result r = Query(folder.Dir(), u"select * from DATA#CSV");
    ASSERT_EQ(r.rows.size(), expected.size());
    EXPECT_EQ(r.rows, expected);
}

// Tables read in pieces on several threads at once, again and again, and then in a child
// process made by fork (which has none of the parent's threads): the same rows each time, rows
// of more than 65,535 characters among them.
TEST(TextDriver, TablesReadInPiecesAtOnceAndInAForkedChild) {
    std::string data;
    for (int i = 0; i < 3000; ++i) {
        data += Cp932(IntToStr(i) + u",\"町" + IntToStr(i) + u"\r\n二行目\",ｱｲﾁ\r\n");
        // Adds a long row after rows 500, 1500 and 2500, which makes 3003 rows in all. The first
        // of them has index 501, because rows 0 to 500 come before it.
        if (i % 1000 == 500) data += Cp932(u"長," + String(70000, u'長') + u",末\r\n");
    }
    // No columns are named, so the number of fields comes from the widest line, which is three
    // here.
    ado::text::TTableSchema schema;
    schema.HasSection = true;
    schema.ColNameHeader = false;
    schema.CodePage = 932;
    // Fills the caller's store and drops the field definitions. It only reads data and schema, so
    // several threads may call it at once, each with a store of its own.
    const auto read = [&](TRowStore& store) {
        std::vector<TFieldDef> fields;
        ado::text::ReadTableBytes(data, schema, u"DATA.CSV", fields, store);
    };
    TRowStore whole;
    read(whole);  // smaller than what is read in pieces unless asked
    // The reference is itself checked at its hardest row, because each later read is compared only
    // with it.
    ASSERT_EQ(whole.RowCount(), 3003);
    ASSERT_EQ(whole.Value(501, 1), String(70000, u'長'));
    ASSERT_EQ(whole.Value(501, 2), u"末");
    const auto same = [&](const TRowStore& store) {
        // The sizes are compared first, so that the loops below do not ask the other store for a
        // row or field it lacks.
        if (store.RowCount() != whole.RowCount() || store.FieldCount() != whole.FieldCount()) return false;
        for (int r = 0; r < whole.RowCount(); ++r)
            for (int f = 0; f < whole.FieldCount(); ++f)
                if (store.Value(r, f) != whole.Value(r, f)) return false;
        return true;
    };
    testkit::Hook piece_size(ado::text::SetPieceSizeForTesting, 4096);
    // The counter runs on through the whole process, so only its growth from here on says anything
    // about these reads.
    const std::uint64_t in_pieces = ado::text::TablesReadInPiecesForTesting();
    constexpr int kReaders = 4, kReads = 5;
    // One number for each thread, written by that thread alone, so no lock is needed. A vector of
    // bool would not do, as its elements share bytes.
    std::vector<int> right(kReaders, 0);
    {
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t)
            readers.emplace_back([&, t] {
                // The threads only count the reads that matched; the expectation is checked on the
                // main thread once they are joined.
                for (int i = 0; i < kReads; ++i) {
                    TRowStore store;
                    read(store);
                    right[static_cast<std::size_t>(t)] += same(store);
                }
            });
        for (std::thread& t : readers) t.join();
    }
    EXPECT_EQ(right, std::vector<int>(kReaders, kReads));
    // Four readers with five reads each must add exactly 20. A smaller growth would mean that some
    // table was read whole and the threads were not put to the test.
    EXPECT_EQ(ado::text::TablesReadInPiecesForTesting(), in_pieces + kReaders * kReads);

    // Made after the reads above, when the driver may hold worker threads from them. A child of
    // fork has only the thread that called it, so anything waiting for the parent's workers would
    // wait forever.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal ends the child abnormally, which the parent sees as WIFEXITED being false, so
        // a hang becomes a failed test and not a stuck run.
        alarm(60);  // a read waiting for threads that are not there ends the child
        TRowStore store;
        const std::uint64_t before = ado::text::TablesReadInPiecesForTesting();
        read(store);
        // Leaves without running the parent's exit handlers or the rest of the tests a second
        // time. The exit status is the only word back: 0 requires both the right rows and a read
        // that was really done in pieces.
        _exit(same(store) && ado::text::TablesReadInPiecesForTesting() == before + 1 ? 0 : 1);
    }
    int status = 0;
    // Collects the child, so it does not stay behind as a zombie, and waits for its verdict.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A table that grew while its pieces were read (a byte past the size it had when the read began)
// is read again whole, as it then stands: the pieces' rows would leave the new rows out.
TEST(TextDriver, ATableThatGrowsWhileReadInPiecesIsReadAgainWhole) {
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += "a" + std::to_string(i) + ",b\r\n";
    // Taken before the last line is added: the read is told this size while the source goes on
    // past it, which is how a file looks that grew in between.
    const std::uint64_t size_at_start = bytes.size();
    bytes += "grown,row\r\n";
    ado::text::TTableSchema schema;
    schema.HasSection = true;
    schema.ColNameHeader = false;
    schema.CodePage = rtl::CP_UTF8;
    // The 200 lines come to 1490 bytes, so with pieces of 256 bytes the table does start out being
    // read in pieces.
    testkit::Hook piece_size(ado::text::SetPieceSizeForTesting, 256);
    const std::uint64_t in_pieces = ado::text::TablesReadInPiecesForTesting();
    std::vector<TFieldDef> fields;
    TRowStore store;
    // Serves any position, since pieces may be asked for in any order and from several threads; it
    // only reads the string. Past the end it returns 0, and near the end fewer bytes than asked.
    ado::text::ReadTableAt(
        [&](std::uint64_t at, char* buffer, std::size_t n) {
            if (at >= bytes.size()) return std::size_t{0};
            n = std::min<std::size_t>(n, bytes.size() - static_cast<std::size_t>(at));
            std::copy_n(bytes.data() + at, n, buffer);
            return n;
        },
        size_at_start, schema, u"DATA.CSV", fields, store);
    // 200 lines from before the growth and the new one, at index 200. Keeping the pieces' rows
    // would give 200.
    ASSERT_EQ(store.RowCount(), 201);
    EXPECT_EQ(store.Value(200, 0), u"grown");
    // The counter stands still because the attempt in pieces was given up; it counts only tables
    // whose rows from the pieces were kept.
    EXPECT_EQ(ado::text::TablesReadInPiecesForTesting(), in_pieces) << "the pieces' rows were kept";
}

// Random tables, in code page 932, UTF-8 and UTF-16, read as Python's csv module reads them
// (empty lines are no rows there either): quoted values holding separators, doubled quotes and
// every kind of line break, quotes inside plain values and after closing quotes, empty values,
// rows of different lengths, CR, LF and CR LF line ends, a last line with or without its end.
// Each is read whole and in pieces of several sizes on the threads; well-formed tables must be
// read in pieces to their end, the others give the same rows read again whole.
TEST(TextDriver, SameRowsAsPythonsCsv) {
    // Pairs the name Python knows an encoding by with the driver's number for the same one, so
    // both sides decode the same bytes alike.
    struct Encoding {
        const char* python;
        int code_page;
        bool wide;  // characters outside code page 932 (and a pair of surrogates)
    };
    const Encoding encodings[] = {{.python = "cp932", .code_page = 932, .wide = false},
                                  {.python = "utf-8", .code_page = rtl::CP_UTF8, .wide = true},
                                  {.python = "utf-16-le", .code_page = rtl::CP_UTF16LE, .wide = true}};
    // Each of these can be written in code page 932, so they serve all three encodings. The one
    // with a quote in its middle is what makes some tables not well-formed.
    const std::vector<std::u16string> plain = {u"a", u"Zz", u"12", u" ", u"郵便", u"ｱｲﾁ", u"ひらがな", u"x\"y", u"-"};
    const std::vector<std::u16string> wide = {u"é", u"\U0001F600", u"한"};
    const std::vector<std::u16string> breaks = {u"\r\n", u"\n", u"\r"};
    // A fixed seed gives the same 150 tables in each run, so the case number in a failure message
    // can be found again.
    std::mt19937 rng(20251225);
    // A number from 0 to n - 1; n must not be 0.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    struct Case {
        std::string bytes;
        const Encoding* enc;
        bool well_formed = true;  // no quote inside a plain value or after a closing one
    };
    std::vector<Case> cases;
    for (int i = 0; i < 150; ++i) {
        Case c;
        // Takes the encodings in turn, which gives 50 tables for each.
        c.enc = &encodings[i % 3];
        std::u16string text;
        const int rows = 1 + static_cast<int>(pick(40));
        for (int r = 0; r < rows; ++r) {
            if (pick(10) == 0) text += breaks[pick(3)];  // an empty line
            const int fields = 1 + static_cast<int>(pick(6));
            for (int f = 0; f < fields; ++f) {
                if (f) text += u',';
                std::u16string v;
                // Zero to three snippets, so about a quarter of the values are empty. A row that
                // is a single empty plain value is just an empty line, which neither side counts
                // as a row.
                for (std::size_t n = pick(4); n > 0; --n) {
                    const auto& from = c.enc->wide && pick(4) == 0 ? wide : plain;
                    v += from[pick(from.size())];
                }
                switch (pick(4)) {
                    case 0: {  // quoted, with what only quotes allow
                        std::u16string q;
                        // Doubles each quote, as a quoted value requires. What is appended below
                        // is already in that form: the comma and two quotes stand for a comma and
                        // one quote.
                        for (char16_t ch : v) q += ch == u'"' ? u"\"\"" : std::u16string(1, ch);
                        if (pick(2)) q += breaks[pick(3)];
                        if (pick(2)) q += u",\"\"";
                        text += u'"' + q + u'"';
                        // Text behind a closing quote is still read the same way on both sides,
                        // but such a table may be given up in pieces, so it is only required to
                        // yield the right rows.
                        if (pick(8) == 0) {  // text after the closing quote
                            text += u"tail";
                            c.well_formed = false;
                        }
                        break;
                    }
                    default:
                        // A leading quote would open a quoted value and change the meaning of the
                        // rest of the table, so it gets a character in front of it.
                        if (!v.empty() && v[0] == u'"') v = u"_" + v;
                        if (v.find(u'"') != std::u16string::npos) c.well_formed = false;
                        text += v;
                }
            }
            // Rows are always separated, but the last one gets its line end in only about two of
            // three tables, so both endings of a file occur.
            if (r + 1 < rows || pick(3)) text += breaks[pick(3)];
        }
        c.bytes = rtl::EncodeText(text, c.enc->code_page);
        cases.push_back(std::move(c));
    }
    // Python reads every case; its rows come back as the hex of their UTF-16 code units.
    TempFolder folder;
    std::string list;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        folder.Write("case" + std::to_string(i), cases[i].bytes);
        list += std::to_string(i) + " " + cases[i].enc->python + "\n";
    }
    folder.Write("list", list);
    // newline="" keeps Python from translating line breaks before its csv module sees them. Each
    // value is written as "=" and hex digits, so that an empty value is still a word on the line
    // and no comma or line break in a value can disturb the output.
    folder.Write("read.py", R"(import csv, sys
folder = sys.argv[1]
with open(folder + "/out", "w") as out:
    for line in open(folder + "/list"):
        n, enc = line.split()
        with open("%s/case%s" % (folder, n), newline="", encoding=enc) as f:
            for row in csv.reader(f):
                if row:
                    out.write(n + " " + " ".join("=" + v.encode("utf-16-le").hex() for v in row) + "\n")
)");
    // The paths stand in single quotes for the shell, so blanks in the temporary folder's name do
    // no harm. The test needs python3 on the search path.
    const std::string command = "python3 '" + (folder.path / "read.py").string() + "' '" + folder.path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<Rows> expected(cases.size());
    {
        std::ifstream in(folder.path / "out");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::size_t n = 0;
            words >> n;
            std::vector<String> row;
            for (std::string w; words >> w;) {
                String v;
                // Starts behind the "=" and takes four hex digits for each code unit, low byte
                // first. From "=61000a00" it reads 6100 as 0x0061 and 0a00 as 0x000A. A character
                // outside the basic plane simply comes as two units.
                for (std::size_t k = 1; k + 3 < w.size() + 1; k += 4)
                    v += static_cast<char16_t>(std::stoi(w.substr(k + 2, 2) + w.substr(k, 2), nullptr, 16));
                row.push_back(v);
            }
            // The number was written by the script, so at() is used: a number outside the list
            // throws instead of writing beyond the vector.
            expected.at(n).push_back(row);
        }
    }
    ado::text::TTableSchema schema;
    schema.HasSection = true;
    schema.ColNameHeader = false;
    // 0 sets no size of its own, so these small tables need not be split. 2 makes a great many
    // pieces, and 7 is no multiple of a UTF-16 code unit, so cuts can fall inside characters as
    // well as inside quoted values.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
        testkit::Hook piece_size(ado::text::SetPieceSizeForTesting, piece);  // the setting found is put back
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i) + " in " + cases[i].enc->python + ", pieces of " +
                         std::to_string(piece));
            schema.CodePage = cases[i].enc->code_page;
            std::vector<TFieldDef> fields;
            TRowStore store;
            const std::uint64_t in_pieces = ado::text::TablesReadInPiecesForTesting();
            ado::text::ReadTableBytes(cases[i].bytes, schema, u"DATA.CSV", fields, store);
            // Only a well-formed table longer than one piece must have been read in pieces to its
            // end. For the others either way is allowed, and only the rows are compared below.
            if (piece && cases[i].well_formed && cases[i].bytes.size() > piece)
                EXPECT_EQ(ado::text::TablesReadInPiecesForTesting(), in_pieces + 1) << "read again whole";
            Rows got;
            for (int r = 0; r < store.RowCount(); ++r) {
                std::vector<String> row;
                for (int f = 0; f < store.FieldCount(); ++f) row.emplace_back(store.Value(r, f));
                got.push_back(row);
            }
            // Python's rows are as long as they are; ours as wide as the widest.
            Rows want = expected[i];
            // Adds empty values to the short rows, as the store does. An empty value and a missing
            // one are the same from here on.
            for (auto& row : want) row.resize(fields.size());
            EXPECT_EQ(got, want);
            EXPECT_EQ(static_cast<int>(fields.size()), store.FieldCount());
        }
    }
}

TEST(TextDriver, UnclosedQuoteNamesTheLine) {
    TempFolder folder;
    folder.Write("schema.ini", kThreeColumns);
    folder.Write("DATA.CSV", "a,b\r\n\"two\r\nlines\",x\r\nc,\"open\r\nd\r\ne\r\n");
    const String m = Message([&] { Query(folder.Dir(), u"select * from DATA#CSV"); });
    EXPECT_TRUE(Contains(m, u"DATA.CSV' の 4 行目")) << rtl::ToUtf8(m);
    EXPECT_TRUE(Contains(m, u"引用符")) << rtl::ToUtf8(m);
}

TEST(TextDriver, SchemaSections) {
    struct Case {
        const char* what;
        std::string schema;  // nullopt-like: "-" for no schema file at all
        std::string data;
        std::vector<String> names;
        Rows rows;
    };
    const std::string header_data = "name,code\r\nA,1\r\nB,2\r\n";
    const Rows header_rows = {{u"A", u"1"}, {u"B", u"2"}};
    const std::string bom_section =
        "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=郵便番号 Char Width 7\r\nCol2=町域名 Char\r\n";
    const std::u16string u16_section =
        u"[DATA.CSV]\r\nColNameHeader=False\r\nCol1=郵便番号 Char Width 7\r\nCol2=町域名 Char\r\n";
    // The same section in both byte orders, each behind its mark: the mark FF FE goes with the low
    // byte first, FE FF with the high byte first.
    std::string utf16le = "\xFF\xFE";
    for (char16_t ch : u16_section) utf16le += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    std::string utf16be = "\xFE\xFF";
    for (char16_t ch : u16_section) utf16be += {static_cast<char>(ch >> 8), static_cast<char>(ch & 0xFF)};
    // The table stays in code page 932 in the cases that use it, whatever encoding the schema is
    // in. The schema's mark must therefore not carry over to the data.
    const std::string jp_data = Cp932(u"1000001,千代田\r\n");
    // Of a key given twice the first counts, in any case, also past hundreds of other keys.
    std::string repeated_keys = "[DATA.CSV]\r\nColNameHeader=False\r\nFormat=Delimited(;)\r\n";
    // The keys in between are unknown ones, which are passed over without an error. The late
    // ColNameHeader and Format must not win: if they did, "a;b" would be taken as a header line
    // split at commas, and no row would be left.
    for (int i = 0; i < 300; ++i) repeated_keys += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    repeated_keys += "colnameheader=True\r\nFORMAT=CSVDelimited\r\nCol1=x Char\r\nCol2=y Char\r\n";
    const Rows jp_rows = {{u"1000001", u"千代田"}};
    // FixedLength counts characters, not bytes: widths 3 and 2 cut 日本語xyz into 日本語 and xy, and z
    // is dropped. A CharacterSet in the section outranks a mark in the data, so under 932 the
    // UTF-8 mark is decoded as text. A mark counts only at the start; later on it stays as U+FEFF.
    // Tables with zero bytes are given with their length, because a plain literal would end at the
    // first one.
    const std::vector<Case> cases = {
        {.what = "no schema file: header line, commas",
         .schema = "-",
         .data = header_data,
         .names = {u"name", u"code"},
         .rows = header_rows},
        {.what = "schema without the file's section",
         .schema = "[OTHER.CSV]\r\nColNameHeader=False\r\nCol1=x Char\r\n",
         .data = header_data,
         .names = {u"name", u"code"},
         .rows = header_rows},
        {.what = "section named in other case",
         .schema = "[data.csv]\r\nColNameHeader=False\r\nCol1=x Char\r\nCol2=y Char\r\n",
         .data = "p,q\r\n",
         .names = {u"x", u"y"},
         .rows = {{u"p", u"q"}}},
        {.what = "of two sections the first counts",
         .schema =
             "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=first Char\r\n[Data.csv]\r\nColNameHeader=False\r\nCol1=second Char\r\n",
         .data = "v\r\n",
         .names = {u"first"},
         .rows = {{u"v"}}},
        {.what = "the start-up template's [] names no file",
         .schema = "[]\r\nColNameHeader=False\r\nMaxScanRows=0\r\nFormat=CsvDelimited\r\nCol1=AAA Char Width 5\r\n",
         .data = header_data,
         .names = {u"name", u"code"},
         .rows = header_rows},
        {.what = "blank first line, the section further down",
         .schema = "\r\n[DATA.CSV]\r\nColNameHeader=False\r\nCol1=x Char\r\n",
         .data = "v,w\r\n",
         .names = {u"x"},
         .rows = {{u"v"}}},
        {.what = "header line and Col lines: the Col lines name",
         .schema = "[DATA.CSV]\r\nColNameHeader=True\r\nCol1=x Char\r\nCol2=y Char\r\n",
         .data = header_data,
         .names = {u"x", u"y"},
         .rows = header_rows},
        {.what = "section without Col lines keeps the header line",
         .schema = "[DATA.CSV]\r\nFormat=Delimited(;)\r\n",
         .data = "h1;h2\r\na;b\r\n",
         .names = {u"h1", u"h2"},
         .rows = {{u"a", u"b"}}},
        {.what = "no header, no Col lines: F1 to the widest line",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\n",
         .data = "a\r\nb,c,\r\n",
         .names = {u"F1", u"F2", u"F3"},
         .rows = {{u"a", u"", u""}, {u"b", u"c", u""}}},
        {.what = "UTF-8 mark on the schema",
         .schema = "\xEF\xBB\xBF" + bom_section,
         .data = jp_data,
         .names = {u"郵便番号", u"町域名"},
         .rows = jp_rows},
        {.what = "UTF-16 LE mark on the schema",
         .schema = utf16le,
         .data = jp_data,
         .names = {u"郵便番号", u"町域名"},
         .rows = jp_rows},
        {.what = "UTF-16 BE mark on the schema",
         .schema = utf16be,
         .data = jp_data,
         .names = {u"郵便番号", u"町域名"},
         .rows = jp_rows},
        {.what = "schema in the ANSI code page (932)",
         .schema = Cp932(u16_section),
         .data = jp_data,
         .names = {u"郵便番号", u"町域名"},
         .rows = jp_rows},
        {.what = "quoted names may hold blanks",
         .schema =
             Cp932(u"[DATA.CSV]\r\nColNameHeader=False\r\nCol1=\"郵便 番号\" Char Width 7\r\nCol2=town name Text\r\n"),
         .data = "1,2\r\n",
         .names = {u"郵便 番号", u"town name"},
         .rows = {{u"1", u"2"}}},
        {.what = "TabDelimited",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nFormat=TabDelimited\r\nCol1=x Char\r\nCol2=y Char\r\n",
         .data = "a,b\t\"c\td\"\r\n",
         .names = {u"x", u"y"},
         .rows = {{u"a,b", u"c\td"}}},
        {.what = "Delimited(;)",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nFormat=Delimited(;)\r\nCol1=x Char\r\nCol2=y Char\r\n",
         .data = "a,b;\"c;d\"\r\n",
         .names = {u"x", u"y"},
         .rows = {{u"a,b", u"c;d"}}},
        {.what = "FixedLength cuts characters",
         .schema =
             "[DATA.CSV]\r\nColNameHeader=False\r\nFormat=FixedLength\r\nCol1=x Char Width 3\r\nCol2=y Char Width 2\r\n",
         .data = Cp932(u"abcde\r\n日本語xyz\r\nab\r\n\r\n  1 2\r\n"),
         .names = {u"x", u"y"},
         .rows = {{u"abc", u"de"}, {u"日本語", u"xy"}, {u"ab", u""}, {u"  1", u" 2"}}},
        {.what = "typed columns that fit keep their text",
         .schema =
             "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=i Integer\r\nCol2=d Double\r\nCol3=t DateTime\r\nCol4=b Bit\r\nCol5=s Short\r\nCol6=c Currency\r\n",
         .data = " -12 ,1.5e3,2013/02/28 13:05,True,32767,12.3456\r\n,,,,,\r\n7,.5,2012-02-29,0,-32768,0\r\n",
         .names = {u"i", u"d", u"t", u"b", u"s", u"c"},
         .rows = {{u" -12 ", u"1.5e3", u"2013/02/28 13:05", u"True", u"32767", u"12.3456"},
                  {u"", u"", u"", u"", u"", u""},
                  {u"7", u".5", u"2012-02-29", u"0", u"-32768", u"0"}}},
        {.what = "CharacterSet 65001",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCharacterSet=65001\r\nCol1=x Char\r\n",
         .data = "\xE9\x83\xB5\xE4\xBE\xBF\r\n\xEF\xBB\xBF",
         .names = {u"x"},
         .rows = {{u"郵便"}, {u"\uFEFF"}}},
        {.what = "CharacterSet 932 over a UTF-8 mark",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCharacterSet=932\r\nCol1=x Char\r\n",
         .data = "\xEF\xBB\xBF" + Cp932(u"日本"),
         .names = {u"x"},
         .rows = {{u"\uFFFDｻｿ日本"}}},
        {.what = "CharacterSet UNICODE",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCharacterSet=UNICODE\r\nCol1=x Char\r\nCol2=y Char\r\n",
         .data = std::string("\xFF\xFEv\0,\0\xE5\x65\r\0\n\0", 12),
         .names = {u"x", u"y"},
         .rows = {{u"v", u"日"}}},
        {.what = "UTF-8 mark on the data, no CharacterSet",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=x Char\r\n",
         .data = "\xEF\xBB\xBF\xE6\x97\xA5\r\n",
         .names = {u"x"},
         .rows = {{u"日"}}},
        {.what = "UTF-16 BE mark on the data",
         .schema = "-",
         .data = std::string("\xFE\xFF\0h\0\r\0\n\x65\xE5", 10),
         .names = {u"h"},
         .rows = {{u"日"}}},
        {.what = "a key given again counts the first time",
         .schema = repeated_keys,
         .data = "a;b\r\n",
         .names = {u"x", u"y"},
         .rows = {{u"a", u"b"}}},
        {.what = "MaxScanRows and other keys accepted",
         .schema = "[DATA.CSV]\r\nMaxScanRows=25\r\nDateTimeFormat=yyyy\r\nColNameHeader=False\r\nCol1=x Char\r\n",
         .data = "v\r\n",
         .names = {u"x"},
         .rows = {{u"v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A schema without a mark is read in the ANSI code page, so it is fixed here for the case
        // and put back at the end of the round; otherwise the result would depend on the machine's
        // locale.
        testkit::Hook code_page(rtl::SetAnsiCodePageForTesting, 932);
        TempFolder folder;
        if (c.schema != "-") folder.Write("schema.ini", c.schema);
        folder.Write("DATA.CSV", c.data);
        const Result r = Query(folder.Dir(), u"select * from DATA#CSV");
        EXPECT_EQ(r.names, c.names);
        EXPECT_EQ(r.rows, c.rows);
    }
}

TEST(TextDriver, SchemaAndValueErrorsSayWhere) {
    struct Case {
        const char* what;
        std::string schema;
        std::string data;
        std::vector<String> parts;  // every one must be in the message
    };
    const std::vector<Case> cases = {
        {.what = "integer that is not one",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=x Char\r\nCol2=n Integer\r\n",
         .data = "a,1\r\nb,12x\r\n",
         .parts = {u"DATA.CSV' の 2 行目", u"2 列目 (n)", u"'12x'", u"Integer"}},
        {.what = "byte out of range",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=n Byte\r\n",
         .data = "255\r\n256\r\n",
         .parts = {u"2 行目", u"1 列目 (n)", u"'256'", u"Byte"}},
        {.what = "no such date",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=d Date\r\n",
         .data = "\r\n2013-02-29\r\n",
         .parts = {u"2 行目", u"'2013-02-29'", u"DateTime"}},
        {.what = "bit",
         .schema = "[DATA.CSV]\r\nColNameHeader=False\r\nCol1=b Bit\r\n",
         .data = "maybe\r\n",
         .parts = {u"1 行目", u"'maybe'", u"Bit"}},
        {.what = "Col number skipped",
         .schema = "[DATA.CSV]\r\nCol1=a Char\r\nCol3=c Char\r\n",
         .data = "x\r\n",
         .parts = {u"schema.ini", u"[DATA.CSV]", u"3 行目", u"Col3 の前に Col2 がありません"}},
        {.what = "Col numbers out of order",
         .schema = "[DATA.CSV]\r\nCol2=b Char\r\nCol1=a Char\r\n",
         .data = "x\r\n",
         .parts = {u"Col2 の前に Col1"}},
        {.what = "Col number repeated",
         .schema = "[DATA.CSV]\r\nCol1=a Char\r\nCol1=b Char\r\n",
         .data = "x\r\n",
         .parts = {u"3 行目", u"Col1 が順番どおりではありません"}},
        {.what = "Col number 0",
         .schema = "[DATA.CSV]\r\nCol0=a Char\r\n",
         .data = "x\r\n",
         .parts = {u"2 行目", u"Col0 は列の番号になりません"}},
        {.what = "Col number past any count",
         .schema = "[DATA.CSV]\r\nCol1=a Char\r\nCol4294967298=b Char\r\n",
         .data = "x\r\n",
         .parts = {u"3 行目", u"Col4294967298 は列の番号になりません"}},
        {.what = "unknown type",
         .schema = "[DATA.CSV]\r\nCol1=a Varchar\r\n",
         .data = "x\r\n",
         .parts = {u"Col1 の型 'Varchar'"}},
        {.what = "bad width",
         .schema = "[DATA.CSV]\r\nCol1=a Char Width x\r\n",
         .data = "x\r\n",
         .parts = {u"Col1 の幅 'x'"}},
        {.what = "unknown format",
         .schema = "[DATA.CSV]\r\nFormat=Columns\r\n",
         .data = "x\r\n",
         .parts = {u"Format の値 'Columns'"}},
        {.what = "unknown character set",
         .schema = "[DATA.CSV]\r\nCharacterSet=KLINGON\r\n",
         .data = "x\r\n",
         .parts = {u"CharacterSet の値 'KLINGON'"}},
        {.what = "code page the system lacks",
         .schema = "[DATA.CSV]\r\nCharacterSet=12345\r\n",
         .data = "x\r\n",
         .parts = {u"コードページ 12345"}},
        {.what = "fixed length without widths",
         .schema = "[DATA.CSV]\r\nFormat=FixedLength\r\nCol1=a Char\r\n",
         .data = "x\r\n",
         .parts = {u"Col1 に Width が必要"}},
        {.what = "header of too many columns",
         .schema = "-",
         .data = std::string(300, ',') + "\r\n",
         .parts = {u"1 行目", u"255"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.schema != "-") folder.Write("schema.ini", c.schema);
        folder.Write("DATA.CSV", c.data);
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(false);
        // The connection is not opened by hand. The query opens it, and since neither the schema
        // nor the values are looked at before that, the error appears at the query's Open.
        conn.SetConnectionString(kConnectPrefix + folder.Dir());
        TADOQuery query(nullptr);
        query.SetConnection(&conn);
        query.SQL()->Add(u"select * from DATA#CSV");
        const String m = Message([&] { query.Open(); });
        // Only parts of the message are asked for, so its wording may change as long as the place,
        // the value and the type are still named.
        for (const String& part : c.parts) EXPECT_TRUE(Contains(m, part)) << rtl::ToUtf8(m);
        EXPECT_FALSE(query.Active());
    }
}

TEST(TextDriver, CommandForms) {
    struct Case {
        const char* what;
        String sql;
    };
    // In a table name # stands for the dot, so DEL_1302#CSV is the file DEL_1302.CSV. The name in
    // lower case must find the same file, even on a file system that tells the two apart.
    const std::vector<Case> cases = {
        {"as the program writes it", u"select * from DEL_1302#CSV"},
        {"keywords in any case", u"SeLeCt * FrOm DEL_1302#CSV"},
        {"white space and line ends", u"\r\n  select\t*\nfrom   DEL_1302#CSV  \r\n"},
        {"no blank around the star", u"select*from DEL_1302#CSV"},
        {"brackets", u"select * from [DEL_1302#CSV]"},
        {"back-quotes and a final semicolon", u"select * from `DEL_1302#CSV` ;"},
        {"name in other case", u"select * from del_1302#csv;"},
    };
    TempFolder folder;
    folder.Write("DEL_1302.CSV", "h\r\nv\r\n");
    const auto before = fs::last_write_time(folder.path / "DEL_1302.CSV");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The connection is opened for writing on purpose: even then the driver must leave the
        // folder alone, which is checked after the loop.
        const Result r = Query(folder.Dir(), c.sql, TConnectMode::cmReadWrite);
        EXPECT_EQ(r.rows, (Rows{{u"v"}}));
    }
    // Reading only: nothing was added to the folder or changed in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::last_write_time(folder.path / "DEL_1302.CSV"), before);
}

TEST(TextDriver, ConnectionAndCommandErrors) {
    TempFolder folder;
    folder.Write("DATA.CSV", "h\r\nv\r\n");
    fs::create_directory(folder.path / "DIR.CSV");
    // A pipe without a writer blocks whoever opens it for reading in the ordinary way. The driver
    // has to find out what kind of file it is without getting stuck, or this test would not end.
    mkfifo((folder.path / "PIPE.CSV").c_str(), 0600);
    const String dir = folder.Dir();
    struct Case {
        const char* what;
        String connection;
        String sql;
        String message;
    };
    // An empty sql marks the cases in which connecting itself must fail; the others connect and
    // fail at the query. The command is quoted in the message without the line end that the string
    // list adds. With # read as a dot, ## turns into "..", which is no file in the folder.
    const std::vector<Case> cases = {
        {.what = "DBQ names no folder",
         .connection = kConnectPrefix + dir + u"/missing",
         .sql = u"",
         .message = u"データのフォルダ '" + dir + u"/missing' が見つかりません。"},
        {.what = "DBQ names a file",
         .connection = kConnectPrefix + dir + u"/DATA.CSV",
         .sql = u"",
         .message = u"データのフォルダ '" + dir + u"/DATA.CSV' はフォルダではありません。"},
        {.what = "no DBQ",
         .connection = u"DRIVER={Microsoft Text Driver (*.txt; *.csv)}",
         .sql = u"",
         .message = u"接続文字列にデータのフォルダ (DBQ) が指定されていません。"},
        {.what = "not a select",
         .connection = kConnectPrefix + dir,
         .sql = u"delete from DATA#CSV",
         .message =
             u"構文エラー: コマンド 'delete from DATA#CSV' を解釈できません。使えるのは SELECT * FROM テーブル名 だけです。"},
        {.what = "a column list",
         .connection = kConnectPrefix + dir,
         .sql = u"select a from DATA#CSV",
         .message =
             u"構文エラー: コマンド 'select a from DATA#CSV' を解釈できません。使えるのは SELECT * FROM テーブル名 だけです。"},
        {.what = "more after the table",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from DATA#CSV where 1=1",
         .message =
             u"構文エラー: コマンド 'select * from DATA#CSV where 1=1' を解釈できません。使えるのは SELECT * FROM テーブル名 だけです。"},
        {.what = "unclosed bracket",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from [DATA#CSV",
         .message =
             u"構文エラー: コマンド 'select * from [DATA#CSV' を解釈できません。使えるのは SELECT * FROM テーブル名 だけです。"},
        {.what = "a table that is not there",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from DEL_1302#CSV",
         .message = u"テーブル 'DEL_1302#CSV' が見つかりません。ファイル '" + dir + u"/DEL_1302.CSV' がありません。"},
        {.what = "a table that is a folder",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from DIR#CSV",
         .message = u"テーブル 'DIR#CSV' を開けません。'" + dir + u"/DIR.CSV' はフォルダです。"},
        {.what = "a table that is a pipe (never waited for)",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from PIPE#CSV",
         .message = u"テーブル 'PIPE#CSV' を開けません。'" + dir + u"/PIPE.CSV' は通常のファイルではありません。"},
        {.what = "a table outside the folder",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from [../etc/passwd]",
         .message = u"テーブル名 '../etc/passwd' はフォルダの中のファイルを指していません。"},
        {.what = "the folder itself",
         .connection = kConnectPrefix + dir,
         .sql = u"select * from ##",
         .message = u"テーブル名 '##' はフォルダの中のファイルを指していません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(c.connection);
        TADOQuery query(nullptr);
        query.SetConnection(&conn);
        if (c.sql.empty()) {
            EXPECT_EQ(Message([&] { conn.Open(); }), c.message);
            EXPECT_FALSE(conn.Connected());
        } else {
            query.SQL()->Add(c.sql);
            EXPECT_EQ(Message([&] { query.Open(); }), c.message);
            EXPECT_FALSE(query.Active());
        }
    }
}

// The bytes this process has read through read() and its kin so far.
long long BytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // The file holds pairs of a name with its colon and a number, so reading word and number in
    // turn walks through it line by line. It exists on Linux only.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Without the counter the check that uses it would pass for no reason, so its absence is
    // reported as a failure before 0 is returned.
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// A table file past the bound is refused before it is read: the sparse file one byte over the
// default bound would take seconds to read through, and its first byte opens a quote that is
// never closed, so reading it would end in another error.
TEST(TextDriver, TableFilePastTheBoundIsRefusedUnread) {
    TempFolder folder;
    const String dir = folder.Dir();
    const String path = dir + u"/DATA.CSV";
    // Builds the full message from the size and the bound, so each case states only its two
    // numbers.
    auto past = [&](long long size, long long bound) {
        return u"テーブル 'DATA#CSV' を開けません。ファイル '" + path + u"' は " + IntToStr(size) +
               u" バイトあり、読み込める大きさ (" + IntToStr(bound) + u" バイト) を超えています。";
    };
    const long long bound = ado::text::kDefaultMaxTableSize;
    // Pins the default at 268,435,456 bytes, so that changing it in the driver is noticed here.
    ASSERT_EQ(bound, 256LL * 1024 * 1024);
    struct Case {
        const char* what;
        long long size;  // the file: '"' and then zero bytes up to this size
        String setting;  // added to the connection string
        String message;  // "": read, with the unclosed quote's error
    };
    // The bound itself is still allowed: with MaxTableSize=10 a file of 10 bytes is read and fails
    // on its open quote, while one of 11 bytes is refused for its size. A setting that is not a
    // whole number of at least 1 is an error of its own and does not fall back to the default.
    const std::vector<Case> cases = {
        {.what = "one byte over the default bound",
         .size = bound + 1,
         .setting = u"",
         .message = past(bound + 1, bound)},
        {.what = "a bound set lower", .size = 11, .setting = u";MaxTableSize=10", .message = past(11, 10)},
        {.what = "at a bound set lower", .size = 10, .setting = u";MaxTableSize=10", .message = u""},
        {.what = "a bound that is no number",
         .size = 1,
         .setting = u";MaxTableSize=10k",
         .message = u"接続文字列の MaxTableSize の値 '10k' は 1 以上のバイト数でなければなりません。"},
        {.what = "a bound of zero",
         .size = 1,
         .setting = u";MaxTableSize=0",
         .message = u"接続文字列の MaxTableSize の値 '0' は 1 以上のバイト数でなければなりません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.Write("DATA.CSV", "\"");
        // Lengthens the file with a hole that reads as zero bytes, so even the largest case takes
        // up hardly any disk space.
        ASSERT_EQ(::truncate((folder.path / "DATA.CSV").c_str(), c.size), 0);
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(kConnectPrefix + dir + c.setting);
        TADOQuery query(nullptr);
        query.SetConnection(&conn);
        query.SQL()->Add(u"select * from DATA#CSV");
        // Taken just before Open, so that the difference covers the driver's work and not the
        // preparation of the case.
        const long long read_before = BytesReadByThisProcess();
        const String m = Message([&] { query.Open(); });
        if (c.message.empty()) EXPECT_TRUE(Contains(m, u"閉じられないままファイルが終わっています")) << rtl::ToUtf8(m);
        else EXPECT_EQ(m, c.message);
        // Less than 1 MiB for every case. The figure leaves room for the counter file itself and
        // for small reads, but is far below the 256 MiB that reading the largest file would need.
        EXPECT_LT(BytesReadByThisProcess() - read_before, 1 << 20);
        EXPECT_FALSE(query.Active());
    }
}

// A file that cannot be read is refused at Open with the system's reason (root reads anything,
// so this needs an ordinary user).
TEST(TextDriver, UnreadableFileIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    folder.Write("DATA.CSV", "h\r\nv\r\n");
    // Taking away all permissions stops reading, though the file can still be found and its size
    // asked. The folder keeps its own permissions, so it can be cleaned up afterwards.
    fs::permissions(folder.path / "DATA.CSV", fs::perms::none);
    const String m = Message([&] { Query(folder.Dir(), u"select * from DATA#CSV"); });
    EXPECT_TRUE(Contains(m, u"を読み込めません")) << rtl::ToUtf8(m);
}

// The official UTF-8 list, once named UTF-8 by its section and once by a byte-order mark: the
// rows and the four shown fields match a plain split of the iconv-decoded lines.
TEST(TextDriver, OfficialUtf8List) {
    const fs::path fixture = fs::path(POSTAL_DATA_DIR) / "utf_add_2507.csv";
    const std::string bytes = ReadFile(fixture);
    // Stops here with the path if the sample list is missing, since the comparisons below would
    // mean nothing on empty input.
    ASSERT_FALSE(bytes.empty()) << fixture;
    // These lines hold no quoted comma.
    const std::vector<std::vector<String>> expected = testkit::text::ChangeFileFields(bytes, "UTF-8");
    // Fixes the number of lines in the sample, so a splitting helper that returned nothing could
    // not make the test pass.
    ASSERT_EQ(expected.size(), 7u);
    // The Japanese names are written as UTF-8 bytes, and the section's first line is left out
    // because each case puts it in front, one of them with a CharacterSet line in between.
    const std::string section =
        "ColNameHeader=False\r\nFormat=CsvDelimited\r\nCol1=AAA Char Width 5\r\nCol2=BBB Char Width 5\r\n"
        "Col3=\xE9\x83\xB5\xE4\xBE\xBF\xE7\x95\xAA\xE5\x8F\xB7 Char Width 7\r\n"  // 郵便番号
        "Col4=CCC Char\r\nCol5=DDD Char\r\nCol6=EEE Char\r\n"
        "Col7=\xE9\x83\xBD\xE9\x81\x93\xE5\xBA\x9C\xE7\x9C\x8C\xE5\x90\x8D Char Width 20\r\n"  // 都道府県名
        "Col8=\xE5\xB8\x82\xE5\x8C\xBA\xE7\x94\xBA\xE6\x9D\x91\xE5\x90\x8D Char Width 50\r\n"  // 市区町村名
        "Col9=\xE7\x94\xBA\xE5\x9F\x9F\xE5\x90\x8D Char Width 100\r\n";                        // 町域名
    struct Case {
        const char* what;
        std::string schema;
        std::string data;
    };
    // The schema has a mark in both cases, so its Japanese names are read as UTF-8 whatever the
    // ANSI code page is. What differs is how the table's encoding is made known: by the section in
    // the first case, by the table's own mark in the second.
    const std::vector<Case> cases = {
        {.what = "CharacterSet=65001",
         .schema = "\xEF\xBB\xBF[utf_add_2507.csv]\r\nCharacterSet=65001\r\n" + section,
         .data = bytes},
        {.what = "byte-order mark, no CharacterSet",
         .schema = "\xEF\xBB\xBF[utf_add_2507.csv]\r\n" + section,
         .data = "\xEF\xBB\xBF" + bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("schema.ini", c.schema);
        folder.Write("utf_add_2507.csv", c.data);
        const Result r = Query(folder.Dir(), u"select * from utf_add_2507#csv");
        ASSERT_EQ(r.rows.size(), expected.size());
        // Nine Col lines, nine fields: values further along a line are dropped, so the columns
        // compared below keep their positions.
        ASSERT_EQ(r.names.size(), 9u);
        EXPECT_EQ(r.names[2], u"郵便番号");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            // Counted from 0, these are Col3, Col7, Col8 and Col9: the postal code, the
            // prefecture, the municipality and the town area.
            for (std::size_t f : {2u, 6u, 7u, 8u}) EXPECT_EQ(r.rows[i][f], expected[i][f]);
        }
        // One value written out by hand. In the second case a mark that was not removed would
        // shift nothing here but would end up in the first field, while a wrong decoding of both
        // sides alike would be caught.
        EXPECT_EQ(r.rows[0][8], u"太田");
    }
}
