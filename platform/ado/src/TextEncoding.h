// The text driver's encoding of a table: the code page it is read in and the byte-order mark
// left out of its text. Shared by the table reader's sources.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "ado/TextDriver.h"

namespace ado::text::detail {

// The code page a table is read in, and how many bytes of a byte-order mark to leave out, from
// its first bytes: the section's character set counts; else a byte-order mark; else code page
// 932. A mark of the encoding in use is not text.
std::pair<int, std::size_t> TableCodePage(std::string_view first, const TTableSchema& Schema);

}  // namespace ado::text::detail
