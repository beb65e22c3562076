#pragma once
// The position-search window's state without a window: the shape the user draws on the
// board, its search region and options, turned into a PositionQuery; the result rows and the
// lettered continuations the window shows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "position_search/pattern.h"
#include "position_search/position_index.h"
#include "position_search/position_search.h"
#include "support/sqlite_row.h"

namespace tavo::positions {

// The tools of the palette. Empty takes a point out of the shape (an unmarked point in the
// region must be empty, so it is the eraser too).
enum class EditorTool { Black, White, Empty, Any, EmptyOrBlack, EmptyOrWhite };

// The cell a tool puts on a point; none for Empty.
std::optional<Cell> tool_cell(EditorTool tool);

// Inclusive bounds on the board, 0-based.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  bool touches_edge() const { return x0 == 0 || y0 == 0 || x1 == BOARD_SIZE - 1 || y1 == BOARD_SIZE - 1; }
  friend bool operator==(const Region&, const Region&) = default;
};

// The side that must be to play; Either asks nothing.
enum class ToPlay { Either, Black, White };

class PatternEditor {
 public:
  // The marks on the board: none for an unmarked point.
  std::optional<Cell> point(int x, int y) const { return points_[index(x, y)]; }
  void set_point(int x, int y, std::optional<Cell> cell);
  void apply_tool(int x, int y, EditorTool tool) { set_point(x, y, tool_cell(tool)); }
  // Marks and region go; the options stay.
  void clear();
  // Black stones become white and white black (also "empty or black" and "empty or white").
  void swap_colours();

  // The region drawn by the user, corners in any order; clamped to the board.
  void set_region(int ax, int ay, int bx, int by);
  void clear_region() { region_.reset(); }
  const std::optional<Region>& drawn_region() const { return region_; }
  // The region searched: the drawn one, else the smallest rectangle around the marks; none
  // when nothing is drawn or marked.
  std::optional<Region> search_region() const;
  // Whether the shape is searched where it stands (with the board's symmetries): a region that
  // touches the board's edge is a corner or edge shape, unless "anywhere" frees it.
  bool anchored() const;

  bool anywhere = false;
  bool fixed_colours = false;
  ToPlay to_play = ToPlay::Either;

  // The query of the drawn shape: the region's cells (unmarked points must be empty), placed at
  // the region's top-left point, so continuations come back as board points. Marks outside a
  // drawn region are not searched. None when the region holds no stone.
  std::optional<PositionQuery> query() const;
  // Why query() gives nothing, as a catalogue key; empty when it gives a query.
  std::string problem_key() const;

 private:
  static std::size_t index(int x, int y) { return static_cast<std::size_t>(y * BOARD_SIZE + x); }
  std::array<std::optional<Cell>, BOARD_POINTS> points_{};
  std::optional<Region> region_;
};

// One row of the results list.
struct ResultRow {
  std::int64_t game_id = 0;
  std::string black, white, date, event, result;
  int move = 0;          // moves played when the shape first stands (0 = setup)
  std::string next;      // the continuation's letter, or "" when the next move is elsewhere
  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

// The row of a match from the game's record (Black_Player, White_Player, Game_Date, Event,
// Result).
ResultRow result_row(const PositionMatch& match, const Row& game);

// A continuation as the board and the table show it.
struct LabelledContinuation {
  std::string label;  // "A", "B", ... most played first; "" past "Z"
  int x = 0, y = 0;   // board point
  int count = 0;
  int wins = 0;
  int win_percent = 0;  // share of `count` won by the side that played it, rounded
  int black_wins = 0, white_wins = 0;  // in the pattern's colours
  int black_percent = 0, white_percent = 0;  // shares of `count`, rounded
  friend bool operator==(const LabelledContinuation&, const LabelledContinuation&) = default;
};

// Letters for continuations in the order given (most played first, as the search sums them).
std::vector<LabelledContinuation> label_continuations(const std::vector<Continuation>& continuations);

// The letter of a board point among labelled continuations; "" when it has none.
std::string label_at(const std::vector<LabelledContinuation>& labels, std::optional<int> point);

// The replay board's move index of a match's move: the moves of the record without passes,
// as the replay board counts them. `game` is the index entry of the match's game.
int replay_move_index(const IndexedGame& game, int move);

}  // namespace tavo::positions
