/*
 * Works out what the study boards show without touching a window. replay_onto and
 * position_before_move rebuild a position on a GoBoard from the renderer's setup stones and moves.
 * The two grid builders lay those plain stones down first and then write numbered markers over
 * them. The two overlap builders parse "<later> at <first>" footnotes and renumber them through
 * the controller's get_display_move_number. The remaining functions draw tagged marks on a Canvas
 * and compute the diagram window's information line and sizes.
 */
#include "study/core/board_views.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "study/localization/localization.h"

namespace tavo {

namespace {

// Both the DisplayGrid arrays and the replay board have this many lines; on_grid guards every
// write into the grid.
constexpr int kLines = 19;

bool on_grid(int x, int y) { return x >= 0 && x < kLines && y >= 0 && y < kLines; }

StoneValue plain(StoneColor color) { return color == StoneColor::BLACK ? StoneValue::black() : StoneValue::white(); }

StoneValue numbered(StoneColor color, int number) {
  // Negative numbers are clamped to 0 before the unsigned cast, so a number below the diagram's
  // start cannot wrap to a huge value.
  return StoneValue::numbered(color == StoneColor::BLACK, static_cast<std::uint32_t>(std::max(0, number)));
}

// A whole number written only with decimal digits.
std::optional<int> whole_number(const std::string& text) {
  // An empty string is rejected here because all_of would accept it. At most nine digits keeps
  // std::stoi inside int range, since 999999999 fits, so it never throws out_of_range.
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoi(text);
}

// The two numbers of "<later> at <first>", when the text has exactly that form.
struct FootnoteParts {
  std::vector<std::string> parts;
  std::optional<int> later;
  std::optional<int> first;
};

// Every part is kept even when the numbers stay empty; callers only read later and first.
FootnoteParts split_footnote(const std::string& text) {
  FootnoteParts out;
  const std::string sep = " at ";
  std::size_t start = 0;
  // Splits on every " at ", so "3 at 1" gives the parts "3" and "1", while "3 at 1 at 2" gives
  // three parts and leaves both numbers empty.
  for (std::size_t pos = text.find(sep); pos != std::string::npos; pos = text.find(sep, start)) {
    out.parts.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.parts.push_back(text.substr(start));
  // Only a two-part split fills the numbers, and each stays empty unless its part is all digits;
  // "12 at x" gives later 12 and no first.
  if (out.parts.size() == 2) {
    out.later = whole_number(out.parts[0]);
    out.first = whole_number(out.parts[1]);
  }
  return out;
}

// Writes to points off the grid are ignored, so a stray point never indexes past the arrays.
void set_marker(DisplayGrid& grid, int x, int y, StoneValue value) {
  if (on_grid(x, y)) grid[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = value;
}

}  // namespace

void replay_onto(GoBoard& board, const std::vector<MoveRecord>& setup, const std::vector<MoveRecord>& moves,
                 std::size_t count) {
  // Clearing first keeps repeated calls from stacking positions. Setup stones go down before any
  // move, and the +1 shifts 0-based records to the board's 1-based points.
  board.clear_board();
  auto play = [&board](const MoveRecord& m) {
    board.set_stone(m.x + 1, m.y + 1, m.color == StoneColor::BLACK ? StoneValue::black() : StoneValue::white());
  };
  for (const MoveRecord& m : setup) play(m);
  // A count larger than the move list is clamped, so any count at or above moves.size() replays
  // every move.
  const std::size_t shown = std::min(count, moves.size());
  for (std::size_t i = 0; i < shown; ++i) play(moves[i]);
}

std::map<Point, StoneValue> position_before_move(const StaticDiagramRenderer* renderer, int n, int total_moves) {
  std::map<Point, StoneValue> out;
  if (!renderer) return out;
  GoBoard board(kLines, kLines);
  std::vector<MoveRecord> moves;
  // Moves 1 to n - 1 are the ones before move n; n = 5 gives last = 4. Any n <= 1 gives 0, so only
  // setup stones remain, and a large n stops at total_moves.
  const int last = std::max(0, std::min(n - 1, total_moves));
  for (int k = 1; k <= last; ++k)
    if (const auto m = renderer->get_move_at(k)) moves.push_back(*m);
  replay_onto(board, renderer->setup, moves, moves.size());
  for (int x = 1; x <= kLines; ++x)
    for (int y = 1; y <= kLines; ++y) {
      const StoneValue s = board.get_stone(x, y);
      // Converted back to 0-based points for the grid; empty points are left out of the map.
      if (!s.is_none()) out[{x - 1, y - 1}] = s;
    }
  return out;
}

DisplayGrid diagram_display_grid(const GameStudyController& controller) {
  DisplayGrid grid{};
  const StaticDiagram* diagram = controller.get_current_diagram();
  if (!diagram) return grid;
  // The base is the position before the diagram's first move, so stones from earlier diagrams show
  // unnumbered.
  const auto base = position_before_move(controller.diagram_renderer ? &*controller.diagram_renderer : nullptr,
                                         diagram->start_move, controller.total_moves);
  for (const auto& [point, stone] : base)
    if (!diagram->stones.count(point)) set_marker(grid, point.first, point.second, stone);

  const bool numbers = controller.show_move_numbers;
  const bool hide_found = controller.settings.hide_move_numbers;
  for (const auto& [point, stone] : diagram->stones) {
    // With hide_move_numbers on, a stone whose move is already on the board loses its number. At
    // current_move_index 30, move 30 is plain and move 31 stays numbered.
    const bool found = hide_found && stone.move_number <= controller.current_move_index;
    const StoneValue value = numbers && !found
                                 ? numbered(stone.color, controller.get_display_move_number(stone.move_number, diagram))
                                 : plain(stone.color);
    set_marker(grid, point.first, point.second, value);
  }
  return grid;
}

std::vector<std::string> diagram_overlap_lines(const GameStudyController& controller) {
  std::vector<std::string> out;
  const StaticDiagram* diagram = controller.get_current_diagram();
  if (!diagram) return out;
  std::set<int> numbers;
  // These move numbers decide which footnotes belong to this diagram.
  for (const DiagramMove& m : diagram->moves) numbers.insert(m.move_number);
  for (const std::string& text : diagram->get_footnotes()) {
    const FootnoteParts f = split_footnote(text);
    // A footnote that is not exactly "<digits> at <digits>" is passed through unchanged.
    if (!f.later || !f.first) {
      out.push_back(text);
      continue;
    }
    // A footnote naming a move outside this diagram is dropped.
    if (!numbers.count(*f.later) || !numbers.count(*f.first)) continue;
    out.push_back(trf("overlap_at", {{"later", std::to_string(controller.get_display_move_number(*f.later, diagram))},
                                     {"first", std::to_string(controller.get_display_move_number(*f.first, diagram))}}));
  }
  return out;
}

namespace {

int chunk_end_of(const GameStudyController& controller, const SequentialChunk& chunk) {
  // The last chunk ends at the game's last move; a start of 90 and a size of 25 in a 100-move game
  // give 100.
  return std::min(chunk.chunk_start + chunk.chunk_size, controller.total_moves);
}

}  // namespace

DisplayGrid sequential_display_grid(const GameStudyController& controller, const SequentialChunk& chunk) {
  DisplayGrid grid{};
  if (!controller.diagram_renderer) return grid;
  const StaticDiagramRenderer& renderer = *controller.diagram_renderer;
  const int end = chunk_end_of(controller, chunk);

  std::map<Point, StoneValue> chunk_markers;
  // Numbers appear only until the first move of the chunk is placed; after that the grid is just
  // the position before the chunk.
  if (chunk.placed_count == 0) {
    for (int n = chunk.chunk_start + 1; n <= end; ++n) {
      const auto m = renderer.get_move_at(n);
      if (!m) continue;
      // emplace keeps the first move played at a point, so a point taken twice in the chunk shows
      // the earlier number; the later move is reported by sequential_overlap_lines.
      chunk_markers.emplace(Point{m->x, m->y},
                            numbered(m->color, controller.get_display_move_number(n, controller.current_diagram)));
    }
  }
  // Passing chunk_start + 1 gives the position after the chunk_start moves that come before the
  // chunk.
  for (const auto& [point, stone] : position_before_move(&renderer, chunk.chunk_start + 1, controller.total_moves))
    if (!chunk_markers.count(point)) set_marker(grid, point.first, point.second, stone);
  for (const auto& [point, marker] : chunk_markers) set_marker(grid, point.first, point.second, marker);
  return grid;
}

std::vector<std::string> sequential_overlap_lines(const GameStudyController& controller,
                                                  const SequentialChunk& chunk) {
  std::vector<std::string> out;
  // Like the grid, the overlap lines disappear once placing has begun.
  if (chunk.placed_count != 0 || !controller.diagram_renderer) return out;
  const int start = chunk.chunk_start;
  const int end = chunk_end_of(controller, chunk);
  // Only the chunk's own moves: a point first taken before the chunk and taken twice within
  // it (a ko) would otherwise name a move outside the chunk and lose the later move.
  const StaticDiagram upto_end = controller.diagram_renderer->_create_diagram(start, end);
  // Moves start + 1 to end belong to the chunk; the start itself is the last move before it.
  auto inside = [&](int n) { return start < n && n <= end; };
  for (const std::string& text : upto_end.get_footnotes()) {
    const FootnoteParts f = split_footnote(text);
    // A footnote that names the same move on both sides is skipped as well.
    if (!f.later || !f.first || !inside(*f.later) || !inside(*f.first) || *f.later == *f.first) continue;
    out.push_back(trf(
        "overlap_at",
        {{"later", std::to_string(controller.get_display_move_number(*f.later, controller.current_diagram))},
         {"first", std::to_string(controller.get_display_move_number(*f.first, controller.current_diagram))}}));
  }
  // Sorted lexicographically as text, not by move number.
  std::sort(out.begin(), out.end());
  return out;
}

void draw_last_move_marker(Canvas& canvas, double cx, double cy, int cell, const std::string& style,
                           bool on_black_stone) {
  // Any earlier item with this tag is removed first, so repeated calls do not pile up marks.
  canvas.delete_tag(LAST_MOVE_MARKER_TAG);
  if (style == "cross") {
    // Integer division: a cell of 32 gives 6, and any cell below 25 uses the minimum of 5.
    const double h = std::max(5, cell / 5);
    LineStyle line;
    line.color = on_black_stone ? "white" : "black";
    line.width = 2;
    line.tags = {LAST_MOVE_MARKER_TAG};
    canvas.create_line(cx - h, cy - h, cx + h, cy + h, line);
    canvas.create_line(cx + h, cy - h, cx - h, cy + h, line);
    return;
  }
  // A cell of 40 gives a radius of 10, and any cell below 20 uses 5.
  const double r = std::max(5, cell / 4);
  ShapeStyle circle;
  circle.outline = "red";
  circle.width = 2;
  circle.tags = {LAST_MOVE_MARKER_TAG};
  canvas.create_oval(cx - r, cy - r, cx + r, cy + r, circle);
}

ItemId draw_wrong_click_circle(Canvas& canvas, double cx, double cy) {
  ShapeStyle circle;
  circle.outline = "red";
  circle.width = 2;
  circle.tags = {WRONG_CLICK_TAG};
  const double r = WRONG_CLICK_RADIUS;
  // The returned id lets the caller delete this one circle, while the tag reaches all of them.
  return canvas.create_oval(cx - r, cy - r, cx + r, cy + r, circle);
}

std::string diagram_info_line(const ProgressInfo& progress, const std::optional<PlayerNames>& players) {
  std::string line;
  if (players)
    line = trf("players_vs", {{"black", players->black.value_or(tr("unknown_player"))},
                              {"white", players->white.value_or(tr("unknown_player"))}}) +
           " | ";
  // current_move counts the moves on the board, so 0 of 120 shows "1/120" and 120 of 120 stays at
  // "120/120".
  line += trf("diagram_info_move", {{"move", std::to_string(std::min(progress.current_move + 1, progress.total_moves))},
                                    {"total", std::to_string(progress.total_moves)}});
  // ProgressInfo already holds the diagram number 1-based.
  line += " | " + trf("diagram_info_diagram", {{"diagram", std::to_string(progress.current_diagram)},
                                               {"total", std::to_string(progress.total_diagrams)}});
  return line;
}

SquareFit fit_square(int width, int height, int label_height) {
  SquareFit fit;
  // The square side is the larger dimension, never below 260; 500 x 400 gives 500, and
  // needs_squaring is set because the sides differ.
  fit.side = std::max(260, std::max(width, height));
  fit.needs_squaring = width != height;
  // The board gets the side minus the label and 12 more pixels, never below 200; a side of 500
  // with a 30-pixel label gives 458.
  fit.board_side = std::max(200, fit.side - label_height - 12);
  return fit;
}

int board_side_of(double requested) {
  // NaN and infinity fall back to the minimum; the upper clamp to 1e9 keeps the int cast in range.
  if (!std::isfinite(requested)) return 200;
  return static_cast<int>(std::max(200.0, std::trunc(std::min(requested, 1e9))));
}

}  // namespace tavo
