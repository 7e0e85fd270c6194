// The text driver: a folder of text files read as a database in which each file is a table,
// laid out by the sections of the folder's "schema.ini". Read only; it never writes a file.
//
// The connection string names the folder with DBQ. The one command is SELECT * FROM table,
// where each "#" of the table name stands for a "." of the file name. This header also offers
// the reader's parts on their own (schema, command, decoding, rows) for tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ado/ADODB.h"

namespace ado::text {

// The driver's name in the registry and in DRIVER={...}.
extern const char16_t* const kDriverName;

// The largest table file, in bytes, that a query reads: twenty times the whole postal-code
// register. A larger file is refused before it is read. The connection string's MaxTableSize
// (a number of bytes) sets another bound.
constexpr std::int64_t kDefaultMaxTableSize = std::int64_t{256} * 1024 * 1024;

// Opens a connection: DBQ must name an existing folder; MaxTableSize, when given, must be a
// positive number. The mode is accepted and changes nothing: the driver only reads.
std::unique_ptr<TDriverConnection> Connect(const TConnectionParams& Params, TConnectMode Mode);

// ---- The command ----

// The table name of "SELECT * FROM table" (keywords in any case, any white space between and
// around them, the name optionally in [brackets] or `back-quotes`, an optional final ";").
// Anything else raises EADOError quoting the command.
String ParseSelect(std::u16string_view Command);
// The file name of a table: every "#" becomes ".". EADOError for a name that cannot name a file
// in the folder (empty, "." or "..", or holding "/" or a NUL).
String TableFileName(std::u16string_view Table);

// ---- The schema ----

enum class TTextFormat { CSVDelimited, TabDelimited, Delimited, FixedLength };

enum class TColumnType { Char, LongChar, Integer, Short, Long, Byte, Single, Double, Currency, Date, Bit };

struct TColumnDef {
    String Name;
    TColumnType Type = TColumnType::Char;
    int Width = 0;  // 0: none given
};

// What the section of "schema.ini" that names a file says about it; without a section the
// defaults hold: a header line of column names, fields separated by commas, all text.
struct TTableSchema {
    bool HasSection = false;
    bool ColNameHeader = true;
    TTextFormat Format = TTextFormat::CSVDelimited;
    char16_t Delimiter = u',';
    int CodePage = 0;                 // 0: none given (a byte-order mark decides, else code page 932)
    std::vector<TColumnDef> Columns;  // empty: named by the header line, else F1, F2, ...
};

// The section of `SchemaText` (the decoded lines of a schema file) for `FileName`, section names
// compared without regard to ASCII case; of two sections for one file the first counts.
// `SchemaLabel` names the schema file in messages. A section that cannot be applied raises
// EADOError naming the file, the section and the line.
TTableSchema ParseSchema(std::u16string_view SchemaText, std::u16string_view FileName, const String& SchemaLabel);

// The schema file's bytes decoded as a string list reads them: a byte-order mark of UTF-8 or
// UTF-16 decides, else the ANSI code page.
String DecodeSchemaBytes(std::string_view Bytes);

// ---- Decoding ----

// Turns the bytes of one code page into UTF-16 piece by piece; a sequence that is cut at the
// end of a piece waits for the next. A byte that is not valid in the code page becomes U+FFFD.
class TTextDecoder {
public:
    // Raises EADOError when the code page cannot be decoded on this system.
    explicit TTextDecoder(int CodePage);
    ~TTextDecoder();
    TTextDecoder(const TTextDecoder&) = delete;
    TTextDecoder& operator=(const TTextDecoder&) = delete;

    // Appends the text of `Bytes` to `Out`; `Final`: no more bytes follow.
    void Decode(std::string_view Bytes, bool Final, std::u16string& Out);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// ---- The rows ----

// Hands the file's next bytes: fills at most `Size` bytes of `Buffer` and returns how many; 0
// at the end. Raises EADOError when the file cannot be read.
using TReadBytes = std::function<std::size_t(char* Buffer, std::size_t Size)>;

// Reads a whole table as the schema lays it out: the fields and one row a record. `FileLabel`
// names the file in messages (an unclosed quote or a value that does not fit its type raises
// EADOError naming the file, the line and the column).
void ReadTable(const TReadBytes& Read, const TTableSchema& Schema, const String& FileLabel,
               std::vector<TFieldDef>& Fields, TRowStore& Rows);
// Hands the file's bytes from `Offset` on: fills at most `Size` bytes of `Buffer` and returns
// how many; 0 at the end. Raises EADOError when the file cannot be read. Called from several
// threads at once.
using TReadBytesAt = std::function<std::size_t(std::uint64_t Offset, char* Buffer, std::size_t Size)>;

// The same for a file of `Size` bytes that can be read at any offset. A table of a MiB or more
// in code page 932, UTF-8 or UTF-16 is cut into pieces at record boundaries, each decoded and
// cut into rows on a thread of its own, and the rows are joined in order: the fields, rows and
// errors are those of ReadTable. Where the pieces cannot show that (a quote inside a value that
// is not quoted, so that the count of quotes misleads; an error in a piece; a file that changed
// size), the table is read again from its start as ReadTable reads it.
void ReadTableAt(const TReadBytesAt& ReadAt, std::uint64_t Size, const TTableSchema& Schema, const String& FileLabel,
                 std::vector<TFieldDef>& Fields, TRowStore& Rows);
// For tests: every table larger than `Bytes` is read in pieces of that many bytes, on several
// threads; 0 goes back to the sizes chosen by the table's size. Returns the setting before.
std::size_t SetPieceSizeForTesting(std::size_t Bytes);
// For tests: how many tables this process has read in pieces to the end (not read again whole).
std::uint64_t TablesReadInPiecesForTesting();

// The same over bytes in memory, as ReadTableAt reads them.
void ReadTableBytes(std::string_view Bytes, const TTableSchema& Schema, const String& FileLabel,
                    std::vector<TFieldDef>& Fields, TRowStore& Rows);

}  // namespace ado::text
