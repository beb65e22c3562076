#pragma once
// A position-search pattern: a rectangle of point conditions, optionally placed on the board,
// and its variants under the 8 board symmetries and the colour swap.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::positions {

inline constexpr int BOARD_SIZE = 19;
inline constexpr int BOARD_POINTS = BOARD_SIZE * BOARD_SIZE;

enum class Stone : std::uint8_t { Empty = 0, Black = 1, White = 2 };

inline Stone opponent(Stone s) {
  return s == Stone::Black ? Stone::White : s == Stone::White ? Stone::Black : Stone::Empty;
}

// One point condition; the characters are those of a pattern file.
enum class Cell : std::uint8_t {
  Any,           // '*'
  Black,         // 'X'
  White,         // 'O'
  Empty,         // '.'
  EmptyOrBlack,  // 'x'
  EmptyOrWhite,  // 'o'
};

bool cell_accepts(Cell cell, Stone stone);
Cell swap_colours(Cell cell);

// Bad pattern text; what() names the problem (and the row and column where there is one).
class PatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Pattern {
  int width = 0;
  int height = 0;
  std::vector<Cell> cells;  // row-major, width * height
  // The board point (0-based column, row) of the top-left cell, when placed.
  std::optional<std::pair<int, int>> at;

  Cell cell(int x, int y) const { return cells[static_cast<std::size_t>(y * width + x)]; }
};

// Parses a pattern file: an optional first line "at COL ROW" (1-based, column from the left,
// row from the top), then one line per row, one character per point (X O . * x o).
// Trailing blanks and carriage returns at line ends and blank lines at the end are ignored.
// Throws PatternError for an unknown character, ragged rows, no rows, more than 19 rows or
// columns, a bad "at" line or a rectangle that does not fit on the board there.
Pattern parse_pattern(std::string_view text);

// The 8 symmetries of a w x h box: bit 0 mirrors columns, bit 1 mirrors rows, bit 2 then
// swaps columns and rows. Returns the image of (x, y); the image box is h x w when bit 2 is set.
std::pair<int, int> transform_point(int symmetry, int x, int y, int w, int h);

// A pattern as it may stand on the board under one symmetry and colour choice.
struct Variant {
  int symmetry = 0;
  bool colours_swapped = false;
  int width = 0;
  int height = 0;
  std::vector<Cell> cells;              // row-major, width * height, in board orientation
  std::vector<std::uint16_t> user_cell; // per cell: y * pattern width + x of the cell it came from
  // The only board offset of the top-left cell for an anchored pattern; -1 when free.
  int fixed_x = -1;
  int fixed_y = -1;

  Cell cell(int x, int y) const { return cells[static_cast<std::size_t>(y * width + x)]; }
};

// The distinct variants of a pattern: symmetries 0..7, then (unless `fixed_colours`) the same
// with colours swapped. A variant equal to an earlier one (a symmetric shape) is left out, so
// no game is counted twice for one shape. `anchored` places the pattern at its `at` point
// (required then) and maps that rectangle with the board's symmetries. With `side_to_play`
// a swapped variant differs from an unswapped one of the same stones: it asks for the other
// side to play.
std::vector<Variant> pattern_variants(const Pattern& pattern, bool anchored, bool fixed_colours,
                                      bool side_to_play = false);

}  // namespace tavo::positions
