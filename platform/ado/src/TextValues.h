// The text driver's values by column type: what fits a type, the type's name in messages, the
// field a column gives. Shared by the table reader's sources.
#pragma once

#include <string_view>

#include "ado/TextDriver.h"

namespace ado::text::detail {

// `s` without blanks (spaces, tabs) at either end.
std::u16string_view TrimBlanks(std::u16string_view s);
// Whether the value can be read as the type; an empty value is no value (null) and fits every type.
bool Fits(TColumnType type, std::u16string_view v);
// The type's name as a schema file writes it.
const char16_t* TypeLabel(TColumnType type);
// The field of a result that a schema's column gives.
TFieldDef FieldOf(const TColumnDef& c);

}  // namespace ado::text::detail
