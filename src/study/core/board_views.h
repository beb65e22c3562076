#pragma once
// What the two study boards show, decided without a window: the replayed position of the
// replay board, the markers and overlap lines of the diagram board, the marks both draw on
// top of a board, the diagram window's information line and its square-keeping arithmetic.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/go_board.h"
#include "rendering/canvas.h"
#include "study/core/game_study_controller.h"
#include "study/core/static_diagram.h"

namespace tavo {

constexpr const char* LAST_MOVE_MARKER_TAG = "last_move_marker";
// Tag of the red circles of wrong clicks, so owners and tests can find them.
constexpr const char* WRONG_CLICK_TAG = "wrong_click";
constexpr int WRONG_CLICK_RADIUS = 8;

// One marker per point of the 19 x 19 diagram board, indexed [x][y] (0-based).
using DisplayGrid = std::array<std::array<StoneValue, 19>, 19>;

// Empties `board`, then plays the setup stones and the first `count` moves (clamped) with
// set_stone at (x + 1, y + 1). Stones the board refuses, and points off it, are skipped.
void replay_onto(GoBoard& board, const std::vector<MoveRecord>& setup, const std::vector<MoveRecord>& moves,
                 std::size_t count);

// The stones left on a 19 x 19 board before move n: setup stones, then moves
// 1 ... max(0, min(n - 1, total_moves)), captures applied. Plain "Black Stone" or
// "White Stone" values by 0-based point; empty without a renderer.
std::map<Point, StoneValue> position_before_move(const StaticDiagramRenderer* renderer, int n, int total_moves);

// The markers of the controller's current diagram: stones before the diagram plain, every
// diagram stone numbered with its display number (plain when numbers are off, or hidden and
// the move already found). Empty without a current diagram.
DisplayGrid diagram_display_grid(const GameStudyController& controller);
// The diagram's overlap lines with display numbers; lines that name a move outside the
// diagram are dropped, lines that are not "<n> at <m>" stay as they are.
std::vector<std::string> diagram_overlap_lines(const GameStudyController& controller);

// Sequential memorisation: the position before the chunk, plus the chunk's moves numbered
// while none of them has been placed. Empty without a diagram renderer.
DisplayGrid sequential_display_grid(const GameStudyController& controller, const SequentialChunk& chunk);
// The overlaps among the chunk's own moves ("<later> at <first chunk move there>"), with
// display numbers, sorted as text; none once a move of the chunk has been placed.
std::vector<std::string> sequential_overlap_lines(const GameStudyController& controller,
                                                  const SequentialChunk& chunk);

// Last-move mark centred on (cx, cy), tagged "last_move_marker": style "cross" draws two
// diagonals of half-length max(5, cell / 5), white on a black stone and black otherwise;
// any other style a red circle of radius max(5, cell / 4). Earlier marks are deleted first.
void draw_last_move_marker(Canvas& canvas, double cx, double cy, int cell, const std::string& style,
                           bool on_black_stone);

// A red circle of WRONG_CLICK_RADIUS pixels around (cx, cy), tagged "wrong_click".
ItemId draw_wrong_click_circle(Canvas& canvas, double cx, double cy);

struct PlayerNames {
  std::optional<std::string> black;
  std::optional<std::string> white;
};

// "{black} vs {white} | Move {m}/{total} | Diagram {d}/{total}"; the players only when given,
// a missing name as "Unknown"; the move shown is the next one, at most the last.
std::string diagram_info_line(const ProgressInfo& progress, const std::optional<PlayerNames>& players);

// The diagram window's answer to a size change of width x height with an information line
// of label_height pixels: the square side it keeps, whether the window must be squared, and
// the board side that fits under the line.
struct SquareFit {
  int side = 0;
  bool needs_squaring = false;
  int board_side = 0;
};
SquareFit fit_square(int width, int height, int label_height);

// Board side of a resize request: its whole part, at least 200.
int board_side_of(double requested);

}  // namespace tavo
