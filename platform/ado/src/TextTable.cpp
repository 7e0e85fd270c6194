// The text driver's rows read whole: a file's bytes decoded a chunk at a time and cut into
// records and fields by the record parser (TextTableParser.h).
#include <string>

#include "ado/TextDriver.h"
#include "TextEncoding.h"
#include "TextTableParser.h"

namespace ado::text {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

}  // namespace

using detail::TTableParser;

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
    const auto [code_page, skip] = detail::TableCodePage(first, Schema);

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

}  // namespace ado::text
