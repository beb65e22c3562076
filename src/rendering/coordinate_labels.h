#pragma once
// The coordinate labels of a drawn board, for texts that name its points.
#include <string>
#include <string_view>

namespace tavo {

// The label the board renderer draws for a 1-based line (columns from the left, rows from the
// bottom) in a coordinate style ("numeric_alpha", the default, or "standard_letters").
std::string coordinate_label(int position, std::string_view style = "numeric_alpha");

}  // namespace tavo
