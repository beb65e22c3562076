#pragma once
// The metadata columns read from a record's root properties, as fixed slots, so the importer
// fills its insert without building a map per record.
#include <array>
#include <optional>
#include <string_view>

#include "support/sqlite_row.h"

namespace tavo::sgf_metadata {

// Board_Size first, then the columns of the property map in map order.
constexpr std::size_t kFields = 20;
const std::array<const char*, kFields>& columns();

// Nothing for a property that does not occur; Board_Size is always there.
using Fields = std::array<std::optional<Value>, kFields>;
Fields read(std::string_view sgf);

}  // namespace tavo::sgf_metadata
