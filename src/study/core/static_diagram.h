#pragma once
// The main line of an SGF record and its book-style diagrams.
// (Declarations fixed here are used across modules; the rest of the module extends this header.)
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The same line with its passes kept in the move list, for readers that need the side to
// play: a B or W value that gives no point (empty, "tt", off the grid) is a record with
// x = y = PASS_COORD. The setup and the other moves are exactly parse_main_line's.
inline constexpr int PASS_COORD = -1;
MainLine parse_main_line_with_passes(std::string_view sgf);
inline bool is_pass(const MoveRecord& m) { return m.x == PASS_COORD; }

// (x, y), 0-based column and row.
using Point = std::pair<int, int>;

struct DiagramStone {
  StoneColor color = StoneColor::EMPTY;
  int move_number = 0;
  bool operator==(const DiagramStone&) const = default;
};

struct DiagramMove {
  int x = 0;
  int y = 0;
  StoneColor color = StoneColor::EMPTY;
  int move_number = 0;
  bool operator==(const DiagramMove&) const = default;
};

// One book-style diagram: every move keeps its first stone on the diagram; a later move on
// an occupied point is only listed as an overlap.
class StaticDiagram {
 public:
  StaticDiagram() = default;
  StaticDiagram(int start, int end) : start_move(start), end_move(end) {}

  int start_move = 0;  // 1-based; one above end_move for an empty range inside the game
  int end_move = 0;    // inclusive
  std::map<Point, DiagramStone> stones;       // first move at each point
  std::map<Point, std::vector<int>> overlaps; // first move, then every later move there
  std::vector<DiagramMove> moves;             // playing order, overlapping moves included

  void add_move(int x, int y, StoneColor color, int move_number);

  // "<later> at <first>" for every later move on an occupied point, sorted as text.
  std::vector<std::string> get_footnotes() const;
};

// The diagrams of one game; the main line is parsed once by the constructor.
class StaticDiagramRenderer {
 public:
  explicit StaticDiagramRenderer(std::string_view sgf);

  std::vector<MoveRecord> setup;
  std::vector<MoveRecord> moves;
  int total_moves = 0;

  // mode: "all", "2", "3", "4" or "moves" (moves_per_diagram each); any other mode gives
  // no diagrams. A size below 1 in mode "moves" counts as 1.
  std::vector<StaticDiagram> generate_diagrams(std::string_view mode, int moves_per_diagram = 25) const;

  // Diagram over the move indices [start, end) (0-based, end exclusive).
  StaticDiagram _create_diagram(int start, int end) const;

  // Move number n (1-based), or none outside 1 ... total_moves.
  std::optional<MoveRecord> get_move_at(int n) const;
};

}  // namespace tavo
