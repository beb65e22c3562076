/*
 * Keeps the marks the user draws and an optional drawn region, and turns them into a
 * PositionQuery. search_region, anchored, problem_key and query recompute from the marks, region
 * and public options on each call, so an edit needs no refresh. The free functions format matches
 * and continuations for display and map a match's move count to the replay board's index.
 */
#include "position_search/pattern_editor.h"

#include <algorithm>

namespace tavo::positions {

// Empty maps to no mark, so apply_tool with Empty erases the point.
std::optional<Cell> tool_cell(EditorTool tool) {
  switch (tool) {
    case EditorTool::Black: return Cell::Black;
    case EditorTool::White: return Cell::White;
    case EditorTool::Any: return Cell::Any;
    case EditorTool::EmptyOrBlack: return Cell::EmptyOrBlack;
    case EditorTool::EmptyOrWhite: return Cell::EmptyOrWhite;
    case EditorTool::Empty: break;
  }
  return std::nullopt;
}

namespace {
bool on_board(int x, int y) { return x >= 0 && y >= 0 && x < BOARD_SIZE && y < BOARD_SIZE; }
int clamp_line(int v) { return std::clamp(v, 0, BOARD_SIZE - 1); }
bool is_stone(std::optional<Cell> c) { return c == Cell::Black || c == Cell::White; }
}  // namespace

void PatternEditor::set_point(int x, int y, std::optional<Cell> cell) {
  if (on_board(x, y)) points_[index(x, y)] = cell;
}

void PatternEditor::clear() {
  points_.fill(std::nullopt);
  region_.reset();
}

void PatternEditor::swap_colours() {
  for (auto& p : points_)
    if (p) p = positions::swap_colours(*p);
}

// Clamping before ordering keeps the region on the board: corners (20, 5) and (3, -2) give x 3 to
// 18, y 0 to 5.
void PatternEditor::set_region(int ax, int ay, int bx, int by) {
  ax = clamp_line(ax), ay = clamp_line(ay), bx = clamp_line(bx), by = clamp_line(by);
  region_ = Region{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// A drawn region wins even when marks lie outside it; otherwise this is the bounding box of all
// marks, or none with no marks.
std::optional<Region> PatternEditor::search_region() const {
  if (region_) return region_;
  std::optional<Region> box;
  for (int y = 0; y < BOARD_SIZE; ++y)
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (!point(x, y)) continue;
      if (!box)
        box = Region{x, y, x, y};
      else
        box = Region{std::min(box->x0, x), std::min(box->y0, y), std::max(box->x1, x), std::max(box->y1, y)};
    }
  return box;
}

bool PatternEditor::anchored() const {
  const std::optional<Region> r = search_region();
  return !anywhere && r && r->touches_edge();
}

// Only Black or White marks inside the region count as stones; x, o and * marks alone still give
// the no_stones key.
std::string PatternEditor::problem_key() const {
  const std::optional<Region> r = search_region();
  if (!r) return "position_search_nothing_drawn";
  for (int y = r->y0; y <= r->y1; ++y)
    for (int x = r->x0; x <= r->x1; ++x)
      if (is_stone(point(x, y))) return {};
  return "position_search_no_stones";
}

std::optional<PositionQuery> PatternEditor::query() const {
  if (!problem_key().empty()) return std::nullopt;
  // An empty problem_key means search_region found a region.
  const Region r = *search_region();
  PositionQuery q;
  q.pattern.width = r.width();
  q.pattern.height = r.height();
  // The placement is set even when anywhere ends up true; only q.anywhere marks the search as
  // free.
  q.pattern.at = std::pair{r.x0, r.y0};
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x) q.pattern.cells.push_back(point(x, y).value_or(Cell::Empty));
  q.anywhere = !anchored();
  q.fixed_colours = fixed_colours;
  if (to_play != ToPlay::Either) q.next_to_play = to_play == ToPlay::Black ? Stone::Black : Stone::White;
  return q;
}

ResultRow result_row(const PositionMatch& match, const Row& game) {
  ResultRow row;
  row.game_id = match.game_id;
  row.black = game.get_text("Black_Player");
  row.white = game.get_text("White_Player");
  row.date = game.get_text("Game_Date");
  row.event = game.get_text("Event");
  row.result = game.get_text("Result");
  row.move = match.move;
  return row;
}

std::vector<LabelledContinuation> label_continuations(const std::vector<Continuation>& continuations) {
  std::vector<LabelledContinuation> out;
  out.reserve(continuations.size());
  for (std::size_t i = 0; i < continuations.size(); ++i) {
    const Continuation& c = continuations[i];
    LabelledContinuation l;
    if (i < 26) l.label = std::string(1, static_cast<char>('A' + i));
    l.x = c.point % BOARD_SIZE;
    l.y = c.point / BOARD_SIZE;
    l.count = c.count;
    l.wins = c.wins;
    // Rounds part * 100 / count half up in integers: 2 of 3 gives 403 / 6 = 67, 1 of 8 gives 208 /
    // 16 = 13; a zero count gives 0.
    const auto percent = [&](int part) { return c.count > 0 ? (part * 200 + c.count) / (2 * c.count) : 0; };
    l.win_percent = percent(c.wins);
    l.black_wins = c.black_wins;
    l.white_wins = c.white_wins;
    l.black_percent = percent(c.black_wins);
    l.white_percent = percent(c.white_wins);
    out.push_back(std::move(l));
  }
  return out;
}

std::string label_at(const std::vector<LabelledContinuation>& labels, std::optional<int> point) {
  if (!point) return {};
  for (const LabelledContinuation& l : labels)
    if (l.y * BOARD_SIZE + l.x == *point) return l.label;
  return {};
}

// Walks events until `move` moves are seen; passes count toward `move` but not toward the index.
// Move, pass, move with move 3 gives index 2.
int replay_move_index(const IndexedGame& game, int move) {
  int seen = 0, index = 0;
  for (std::uint16_t e : game.events) {
    if (seen >= move) break;
    if (!is_move(event_kind(e))) continue;
    ++seen;
    if (event_point(e) != PASS_POINT) ++index;
  }
  return index;
}

}  // namespace tavo::positions
