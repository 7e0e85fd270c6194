// libFuzzer target for the text driver's reader: a schema file and a table file from one input.
//
// Input: two bytes (little-endian) give the length of the schema part, then the schema file's
// bytes, then the table's bytes (a length past the end takes the whole rest as schema). The
// schema's section for DATA.CSV is read; a schema the reader refuses leaves the defaults. The
// table is then read three times: whole, handed over in pieces of 1 to 7 bytes (the sizes taken
// from the table's own bytes), and cut into pieces of 1 to 16 bytes read on the threads (the
// size taken from the table's first byte). All must give the same fields and rows, or the same
// error. The
// command parser gets the table's bytes as a command too. A crash, a sanitizer report, a
// difference between the two reads or an error other than the driver's own is a finding.
//
// Built and run by tools/fuzz/run.sh text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ado/TextDriver.h"
#include "rtl/CodePage.h"

namespace {

struct Outcome {
    bool failed = false;
    String message;
    std::vector<TFieldDef> fields;
    TRowStore rows;
};

void Read(const ado::text::TReadBytes& read, const ado::text::TTableSchema& schema, Outcome& out) {
    try {
        ado::text::ReadTable(read, schema, u"DATA.CSV", out.fields, out.rows);
    } catch (const EADOError& e) {
        out.failed = true;
        out.message = e.Message();
    }
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rtl::SetAnsiCodePageForTesting(932);  // schema files without a mark read as on Japanese Windows
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t schema_size = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const std::string_view schema_bytes(reinterpret_cast<const char*>(data + 2), schema_size);
    const std::string_view table(reinterpret_cast<const char*>(data + 2 + schema_size), size - 2 - schema_size);

    ado::text::TTableSchema schema;
    try {
        schema = ado::text::ParseSchema(ado::text::DecodeSchemaBytes(schema_bytes), u"data.csv", u"schema.ini");
    } catch (const EADOError&) { schema = ado::text::TTableSchema{}; }

    Outcome whole;
    Read(
        [&, at = std::size_t{0}](char* buffer, std::size_t n) mutable {
            n = std::min(n, table.size() - at);
            std::copy(table.data() + at, table.data() + at + n, buffer);
            at += n;
            return n;
        },
        schema, whole);

    Outcome pieces;
    Read(
        [&, at = std::size_t{0}](char* buffer, std::size_t n) mutable {
            const std::size_t piece = 1 + (at < table.size() ? static_cast<unsigned char>(table[at]) % 7 : 0);
            n = std::min({n, piece, table.size() - at});
            std::copy(table.data() + at, table.data() + at + n, buffer);
            at += n;
            return n;
        },
        schema, pieces);

    Outcome threads;
    const std::size_t before =
        ado::text::SetPieceSizeForTesting(1 + (table.empty() ? 0 : static_cast<unsigned char>(table[0]) % 16));
    try {
        ado::text::ReadTableBytes(table, schema, u"DATA.CSV", threads.fields, threads.rows);
    } catch (const EADOError& e) {
        threads.failed = true;
        threads.message = e.Message();
    }
    ado::text::SetPieceSizeForTesting(before);

    for (const Outcome* other : {&pieces, &threads}) {
        if (whole.failed != other->failed || whole.message != other->message)
            Finding("whole and piecewise reads differ in their error");
        if (whole.failed) continue;
        if (whole.fields.size() != other->fields.size()) Finding("field counts differ");
        for (std::size_t i = 0; i < whole.fields.size(); ++i)
            if (whole.fields[i].Name != other->fields[i].Name) Finding("field names differ");
        if (whole.rows.RowCount() != other->rows.RowCount()) Finding("row counts differ");
        if (whole.rows.FieldCount() != other->rows.FieldCount()) Finding("rows of other widths");
        if (whole.rows.FieldCount() > static_cast<int>(whole.fields.size())) Finding("rows wider than the fields");
        for (int r = 0; r < whole.rows.RowCount(); ++r)
            for (int f = 0; f < whole.rows.FieldCount(); ++f)
                if (whole.rows.Value(r, f) != other->rows.Value(r, f)) Finding("values differ");
    }

    try {
        (void)ado::text::TableFileName(ado::text::ParseSelect(rtl::FromUtf8(table)));
    } catch (const EADOError&) {}
    return 0;
}
