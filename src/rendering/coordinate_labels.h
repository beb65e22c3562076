#pragma once
// The coordinate labels of a drawn board, for texts that name its points.
#include <string>
#include <string_view>

namespace tavo {

// The label the board renderer draws for a 1-based line (columns from the left, rows from the
// bottom) in a coordinate style ("numeric_alpha", the default, or "standard_letters").
std::string coordinate_label(int position, std::string_view style = "numeric_alpha");

// A board point (0-based, x from the left, y from the top) named by the labels at the board's
// edges: column, "-", row, as "F-H".
std::string point_label(int x, int y, std::string_view style = "numeric_alpha", int board_lines = 19);

}  // namespace tavo
