#pragma once
// The main line of an SGF record and its book-style diagrams.
// (Declarations fixed here are used across modules; the rest of the module extends this header.)
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

enum class StoneColor : int { EMPTY = 0, BLACK = 1, WHITE = 2 };

struct SgfProperty {
  std::string id;                   // run of capital letters, e.g. "AB"
  std::vector<std::string> values;  // raw bracket contents, escapes as written
};
using SgfNode = std::vector<SgfProperty>;

// Move record or setup stone: 0-based column x from the left, row y from the top.
struct MoveRecord {
  int x = 0;
  int y = 0;
  StoneColor color = StoneColor::EMPTY;
  bool operator==(const MoveRecord&) const = default;
};

struct MainLine {
  std::vector<MoveRecord> setup;
  std::vector<MoveRecord> moves;
};

// Nodes of the main line (first variation at every fork). Accepts any text.
std::vector<SgfNode> sgf_main_line_nodes(std::string_view sgf);

// Setup stones and moves of the main line on the 19 x 19 grid. Accepts any text.
MainLine parse_main_line(std::string_view sgf);

}  // namespace tavo
