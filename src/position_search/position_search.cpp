/*
 * Searches each indexed game for the first moment at which any variant of a pattern stands on the
 * board with the required side to play, and tallies what was played next. compile turns each
 * Variant into candidate offsets, per-transition trigger cells and, for small free patterns,
 * window masks; time_groups adds a per-offset timing filter for free shapes with stones. A Matcher
 * first narrows the offsets using the ever-black, ever-white, first-occupied and ever-captured
 * summaries, then replays the game's events and tests only placements that a changed point could
 * have completed. search_positions deals chunks of games to worker threads, each with its own
 * Matcher, then merges matches and continuation counts in chunk order.
 */
#include "position_search/position_search.h"

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

namespace tavo::positions {
namespace {

// One non-Any cell of a variant, given as an offset from the variant's top-left corner.
struct CheckCell {
  std::int8_t dx, dy;
  Cell cell;
};

// A change of one point from one stone value to another: old * 3 + new.
constexpr int kTransitions = 9;
// Stone values run from 0 to 2, so the nine transitions, including the no-change ones, fill
// indices 0 to 8.
int transition(Stone from, Stone to) { return static_cast<int>(from) * 3 + static_cast<int>(to); }

// The points around a played stone, packed one row after another: a small pattern that the
// stone completes lies inside this window, so one mask test per trigger cell decides it.
constexpr int kMaxWindowPattern = 4;  // patterns up to 4 x 4 (a 7 x 7 window)

// Bits of a (2k-1) x (2k-1) window, stored row by row and centred on the changed point. black and
// white must hold that stone, empty must hold neither, not_white forbids white, not_black forbids
// black, and every bit of all must lie on the board.
struct WindowMask {
  std::uint64_t black, white, empty, not_white, not_black, all;
  int variant;
  int dx, dy;  // the trigger cell
};

// Everything the matcher needs about one variant, worked out once per search.
struct Compiled {
  const Variant* variant = nullptr;
  // Per transition (empty to black, empty to white): one mask per trigger cell.
  std::array<std::vector<WindowMask>, 2> window_masks;
  bool use_window = false;
  // row_hi starts below row_lo, which means no offset until compile sets the range.
  int row_lo = 0, row_hi = -1;  // rows of possible top-left offsets
  RowBits valid{};              // possible top-left offsets
  std::vector<CheckCell> checks;  // stones first: they fail soonest
  std::vector<std::pair<int, int>> black_cells, white_cells;
  // Cells a change of each kind can newly satisfy: only such a change can make it stand.
  std::array<std::vector<std::pair<int, int>>, kTransitions> triggers;
  struct Trigger {
    std::uint8_t transition;
    std::uint8_t dx, dy;
  };
  // Flattened so build_triggers can shift each candidate row once per trigger without a nested
  // loop over transitions.
  std::vector<Trigger> trigger_list;  // the same, flat
  bool has_stones = false;
  // Anchored only: board points of its stones and of its empty points, for the time filter.
  std::vector<int> stone_points, empty_points;
  Stone next = Stone::Empty;  // side to play in the game's colours; Empty = any
  int time_group = -1;        // free only: its shape for the per-offset time filter
};

// The shape of free variants as the time filter sees it (stones and empty points, colours
// ignored): a variant and its colour swap share one, so it is worked out once per game.
struct TimeGroup {
  // Shape size and relative cells; two variants share a group only when all four are equal.
  int width = 0, height = 0;
  std::vector<std::pair<int, int>> stones, empties;
  std::vector<int> variants;
};

constexpr int kWorthwhileFilter = 10;

// Groups only free variants that have stones; anchored variants are timed by in_time on their
// single offset instead.
std::vector<TimeGroup> time_groups(std::vector<Compiled>& compiled) {
  std::vector<TimeGroup> groups;
  for (std::size_t vi = 0; vi < compiled.size(); ++vi) {
    Compiled& c = compiled[vi];
    const Variant& v = *c.variant;
    if (v.fixed_x >= 0 || !c.has_stones) continue;
    TimeGroup shape;
    shape.width = v.width;
    shape.height = v.height;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        const Cell cell = v.cell(x, y);
        if (cell == Cell::Black || cell == Cell::White) shape.stones.emplace_back(x, y);
        if (cell == Cell::Empty) shape.empties.emplace_back(x, y);
      }
    // The filter keeps about 1 offset in C(stones + empties, stones): not worth its cost
    // below 1 in 10 (a 2 x 2 shape with one empty point keeps a quarter).
    int keeps_one_in = 1;
    const int stones = static_cast<int>(shape.stones.size()), empties = static_cast<int>(shape.empties.size());
    // keeps_one_in becomes C(empties + k, k) step by step, each division being exact, and stops
    // once it reaches 10. Two stones and four empties give 5, then 15, so the filter is used;
    // three stones and one empty give 2, 3, then 4, so it is not.
    for (int k = 1; k <= stones && keeps_one_in < kWorthwhileFilter; ++k) keeps_one_in = keeps_one_in * (empties + k) / k;
    if (keeps_one_in < kWorthwhileFilter) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const TimeGroup& g) {
      return g.width == shape.width && g.height == shape.height && g.stones == shape.stones && g.empties == shape.empties;
    });
    // Variants with the same shape, such as a shape and its colour swap, share one group, so the
    // filter runs once for all of them per game.
    if (it == groups.end()) it = groups.insert(groups.end(), std::move(shape));
    it->variants.push_back(static_cast<int>(vi));
    c.time_group = static_cast<int>(it - groups.begin());
  }
  return groups;
}

std::vector<Compiled> compile(const std::vector<Variant>& variants, const PositionQuery& q) {
  std::vector<Compiled> out;
  for (const Variant& v : variants) {
    Compiled c;
    c.variant = &v;
    // An anchored variant has one offset. A free one may start at any row and column that keeps it
    // on the board: width 3 gives bits 0 to 16 in each row of a 19-wide board.
    if (v.fixed_x >= 0) {
      c.row_lo = c.row_hi = v.fixed_y;
      c.valid[static_cast<std::size_t>(v.fixed_y)] = 1u << v.fixed_x;
    } else {
      c.row_lo = 0;
      c.row_hi = BOARD_SIZE - v.height;
      for (int y = c.row_lo; y <= c.row_hi; ++y)
        c.valid[static_cast<std::size_t>(y)] = (1u << (BOARD_SIZE - v.width + 1)) - 1;
    }
    // Pass 0 collects stone cells and pass 1 the other non-Any cells, so stones come first in
    // checks.
    for (int pass = 0; pass < 2; ++pass)
      for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
          const Cell cell = v.cell(x, y);
          const bool stone = cell == Cell::Black || cell == Cell::White;
          if (cell == Cell::Any || stone != (pass == 0)) continue;
          c.checks.push_back({static_cast<std::int8_t>(x), static_cast<std::int8_t>(y), cell});
          if (cell == Cell::Black) c.black_cells.emplace_back(x, y);
          if (cell == Cell::White) c.white_cells.emplace_back(x, y);
          // A cell triggers on a change that makes it accepted when it was not before. A cell that
          // takes only black, for example, is triggered by empty to black and by white to black. A
          // placement can only start to stand at such a change.
          for (int from = 0; from < 3; ++from)
            for (int to = 0; to < 3; ++to)
              if (from != to && cell_accepts(cell, static_cast<Stone>(to)) &&
                  !cell_accepts(cell, static_cast<Stone>(from)))
                c.triggers[static_cast<std::size_t>(from * 3 + to)].emplace_back(x, y);
        }
    c.has_stones = !c.black_cells.empty() || !c.white_cells.empty();
    for (std::size_t t = 0; t < kTransitions; ++t)
      for (const auto& [x, y] : c.triggers[t])
        c.trigger_list.push_back({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)});
    // The absolute board points of anchored variants, which in_time reads.
    if (v.fixed_x >= 0)
      for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
          const Cell cell = v.cell(x, y);
          const int point = (v.fixed_y + y) * BOARD_SIZE + v.fixed_x + x;
          if (cell == Cell::Black || cell == Cell::White) c.stone_points.push_back(point);
          if (cell == Cell::Empty) c.empty_points.push_back(point);
        }
    // k comes from the query pattern, whose longer side is the same in every rotation.
    const int k = std::max(q.pattern.width, q.pattern.height);
    // Windows serve only free variants of up to 4 x 4 points; the resulting 7 x 7 window needs 49
    // bits, which fits in 64.
    c.use_window = v.fixed_x < 0 && k <= kMaxWindowPattern;
    if (c.use_window) {
      const int side = 2 * k - 1;
      for (int t = 0; t < 2; ++t)
        for (const auto& [cx, cy] : c.triggers[static_cast<std::size_t>(t == 0 ? transition(Stone::Empty, Stone::Black)
                                                                            : transition(Stone::Empty, Stone::White))]) {
          WindowMask m{};
          for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
              // Each pattern cell is placed relative to the trigger cell, which sits at the window
              // centre (k-1, k-1). For k = 2 (side 3), trigger (1,0) and cell (0,1) give bit
              // (1+1)*3 + (0-1+1) = 6, which is row 2, column 0.
              const std::uint64_t bit = 1ull << ((y - cy + k - 1) * side + (x - cx + k - 1));
              m.all |= bit;
              switch (v.cell(x, y)) {
                case Cell::Black: m.black |= bit; break;
                case Cell::White: m.white |= bit; break;
                case Cell::Empty: m.empty |= bit; break;
                case Cell::EmptyOrBlack: m.not_white |= bit; break;
                case Cell::EmptyOrWhite: m.not_black |= bit; break;
                case Cell::Any: break;
              }
            }
          m.dx = cx;
          m.dy = cy;
          c.window_masks[static_cast<std::size_t>(t)].push_back(m);
        }
    }
    // The side to play is converted into the game's colours, because a colour-swapped variant
    // matches with the roles reversed.
    if (q.next_to_play) c.next = v.colours_swapped ? opponent(*q.next_to_play) : *q.next_to_play;
    out.push_back(std::move(c));
  }
  return out;
}

// Ordered by variant, then row, then column; the smallest one found is reported, so the answer
// does not depend on the order in which triggers fire.
struct Placement {
  int variant;
  int x, y;
  bool operator<(const Placement& o) const {
    return variant != o.variant ? variant < o.variant : y != o.y ? y < o.y : x < o.x;
  }
  bool operator==(const Placement&) const = default;
};

struct Change {
  int point;
  int transition;
};

// Per-thread scratch of the game matcher.
class Matcher {
 public:
  // Holds references to the compiled search and per-game scratch; one Matcher serves one thread
  // across many games.
  Matcher(const std::vector<Compiled>& variants, const std::vector<TimeGroup>& groups, const PositionQuery& query)
      : vs_(variants), groups_(groups), query_(query) {
    // Every variant's masks in one list per kind of change, so a played stone costs one pass.
    window_ = !vs_.empty() && vs_.front().use_window;
    for (std::size_t vi = 0; vi < vs_.size(); ++vi)
      for (std::size_t t = 0; t < 2; ++t)
        for (WindowMask m : vs_[vi].window_masks[t]) {
          m.variant = static_cast<int>(vi);
          window_masks_[t].push_back(m);
        }
    // Patterns of up to 2 x 2 points see a 3 x 3 window: few enough states to remember the
    // answer for each one met.
    if (window_ && std::max(query_.pattern.width, query_.pattern.height) == 2 && window_masks_[0].size() < 32 &&
        window_masks_[1].size() < 32)
      for (auto& table : small_window_hits_) table.assign(std::size_t{1} << 18, kUnknownHits);
    cand_.resize(vs_.size());
    ok_.resize(vs_.size());
    group_time_.resize(groups_.size());
    pending_mark_.resize(vs_.size());
  }

  // Returns the earliest position, by move count, at which a variant stands with the right side to
  // play, or nothing.
  std::optional<PositionMatch> match(const IndexedGame& g) {
    if (!g.searchable) return std::nullopt;
    active_.clear();
    active_bits_ = 0;
    // Window checks need no exact candidates unless the time filter works on them.
    const bool exact = !window_ || !groups_.empty();
    // The time filter first: it leaves few offsets, so the stone checks after it are cheap.
    if (!groups_.empty()) offsets_in_time(g);
    for (std::size_t i = 0; i < vs_.size(); ++i) {
      const Compiled& c = vs_[i];
      // Free variants in a time group start from the offsets the time filter kept; all others
      // start from every valid offset.
      const RowBits& start = c.time_group >= 0 ? group_time_[static_cast<std::size_t>(c.time_group)] : c.valid;
      // A variant becomes active only if some offset survives the colour summaries and, when
      // anchored, the time test.
      ok_[i] = candidates(c, g, start, cand_[i], exact) && in_time(c, g);
    }
    for (std::size_t i = 0; i < vs_.size(); ++i)
      if (ok_[i]) {
        active_.push_back(static_cast<int>(i));
        // One bit per active variant, so the window path can test a mask's variant with a shift.
        active_bits_ |= 1u << i;
      }
    if (active_.empty()) return std::nullopt;
    build_triggers();
    board_.fill(Stone::Empty);
    rows_black_.fill(0);
    rows_white_.fill(0);
    // Clears only the marks set during the previous game, found through its pending list, rather
    // than wiping every row.
    for (const Placement& p : pending_)
      pending_mark_[static_cast<std::size_t>(p.variant)][static_cast<std::size_t>(p.y)] = 0;
    pending_.clear();
    changes_.clear();
    const auto& ev = g.events;
    std::size_t i = 0;
    // Leading non-move events are the setup, and SetupEmpty clears a point. Their changes stay in
    // changes_ and are tested at move 0 like any other change.
    for (; i < ev.size() && !is_move(event_kind(ev[i])); ++i) {
      const EventKind k = event_kind(ev[i]);
      set(event_point(ev[i]), k == EventKind::SetupBlack ? Stone::Black
                              : k == EventKind::SetupWhite ? Stone::White
                                                           : Stone::Empty);
    }
    int move = 0;
    Stone last = Stone::Empty;
    for (;;) {
      // side is the colour of the next move event; after the last event it is the opponent of the
      // last mover, or black when the game had no moves.
      const Stone side = i < ev.size() ? move_colour(event_kind(ev[i]))
                         : last == Stone::Empty ? Stone::Black
                                                : opponent(last);
      found_.clear();
      // Before the first move, shapes without stones can stand with no change to trigger them, so
      // every candidate offset of theirs is tested directly.
      if (move == 0) {
        // Shapes without stones may stand before any change.
        for (int vi : active_) {
          const Compiled& c = vs_[static_cast<std::size_t>(vi)];
          if (c.has_stones) continue;
          for (int y = c.row_lo; y <= c.row_hi; ++y)
            for (std::uint32_t bits = cand_[static_cast<std::size_t>(vi)][static_cast<std::size_t>(y)]; bits;
                 bits &= bits - 1)
              consider({vi, std::countr_zero(bits), y}, side);
        }
      }
      // Placements that stood with the wrong side to play are checked again at each later
      // position: dropped and unmarked once they no longer stand, found once the side fits.
      // Removal swaps in the last element, so k is not advanced.
      for (std::size_t k = 0; k < pending_.size();) {
        const Placement p = pending_[k];
        if (!stands(vs_[static_cast<std::size_t>(p.variant)], p.x, p.y)) {
          pending_mark_[static_cast<std::size_t>(p.variant)][static_cast<std::size_t>(p.y)] &= ~(1u << p.x);
          pending_[k] = pending_.back();
          pending_.pop_back();
          continue;
        }
        if (side_ok(vs_[static_cast<std::size_t>(p.variant)], side)) found_.push_back(p);
        ++k;
      }
      // Then every point changed by the last move and its captures is tested for placements it may
      // have completed.
      for (const Change& ch : changes_) triggered(ch, side);
      // The smallest placement among all found at this position wins. move is the number of move
      // events applied so far, with passes and refused moves included.
      if (!found_.empty()) return result(g, *std::min_element(found_.begin(), found_.end()), move, i);
      if (i >= ev.size()) return std::nullopt;

      changes_.clear();
      const EventKind k = event_kind(ev[i]);
      const int p = event_point(ev[i]);
      last = move_colour(k);
      // Passes and refused moves change no point but still count as a move and set last, so the
      // side to play keeps alternating.
      if ((k == EventKind::BlackMove || k == EventKind::WhiteMove) && p != PASS_POINT) set(p, last);
      // Capture events directly after the move are applied before the next position is examined.
      for (++i; i < ev.size() && event_kind(ev[i]) == EventKind::Capture; ++i) set(event_point(ev[i]), Stone::Empty);
      ++move;
    }
  }

 private:
  // The offsets among `start` where every stone of the variant stood at some moment. With `exact` false
  // it stops at the first row that has one and leaves `cand` at every valid offset: enough
  // for the window checks, which test the board itself.
  static bool candidates(const Compiled& c, const IndexedGame& g, const RowBits& start, RowBits& cand, bool exact) {
    std::uint32_t any = 0;
    for (int y = c.row_lo; y <= c.row_hi; ++y) {
      std::uint32_t row = start[static_cast<std::size_t>(y)];
      for (const auto& [dx, dy] : c.black_cells) {
        if (!row) break;
        // Bit x of ever_black >> dx is bit x + dx, so row keeps the offsets whose point (x + dx, y
        // + dy) was ever black. With a black cell at (1,0), offset 4 needs column 5 of that row to
        // have been black at some moment.
        row &= g.ever_black[static_cast<std::size_t>(y + dy)] >> dx;
      }
      for (const auto& [dx, dy] : c.white_cells) {
        if (!row) break;
        row &= g.ever_white[static_cast<std::size_t>(y + dy)] >> dx;
      }
      any |= row;
      if (!exact && any) {
        cand = c.valid;
        return true;
      }
      cand[static_cast<std::size_t>(y)] = row;
    }
    return any != 0;
  }

  // Whether an anchored variant's stones can all have been placed while its empty points were
  // all still empty: every stone is down by stage `lo`, and a point never emptied by a capture is
  // empty only before it was first occupied.
  static bool in_time(const Compiled& c, const IndexedGame& g) {
    // With no stone points or no empty points there is nothing to order, so the test passes; free
    // variants have neither list.
    if (c.stone_points.empty() || c.empty_points.empty()) return true;
    // lo is the stage by which every stone had first arrived, and hi the earliest first occupation
    // of a never-captured empty point. Stones first placed at stages 3 and 5 give lo 5; an empty
    // point first taken at stage 4 and never captured gives hi 4, which rules the variant out.
    // Equal stages pass, because stages are coarse.
    std::uint8_t lo = 0, hi = NEVER_OCCUPIED;
    for (int p : c.stone_points) lo = std::max(lo, g.first_occupied[static_cast<std::size_t>(p)]);
    for (int p : c.empty_points) {
      // A point emptied by a capture may be empty again later, so it sets no bound.
      if (g.ever_captured[static_cast<std::size_t>(p / BOARD_SIZE)] >> (p % BOARD_SIZE) & 1u) continue;
      hi = std::min(hi, g.first_occupied[static_cast<std::size_t>(p)]);
      if (hi < lo) return false;
    }
    return true;
  }

  // The time filter per top-left offset of free variants: every stone point first occupied
  // no later than every never-captured empty point, as in_time does for one placed offset.
  void offsets_in_time(const IndexedGame& g) {
    load_times(g);
    for (std::size_t k = 0; k < groups_.size(); ++k) {
      const TimeGroup& tg = groups_[k];
      RowBits& rows = group_time_[k];
      rows.fill(0);
      // Offsets from 19 - width + 1 upward would overhang the right edge, so each row is masked
      // down to the real offsets.
      const std::uint32_t valid = (1u << (BOARD_SIZE - tg.width + 1)) - 1;
      for (int oy = 0; oy + tg.height <= BOARD_SIZE; ++oy)
        rows[static_cast<std::size_t>(oy)] = offsets_in_time_row(tg, oy) & valid;
    }
  }

  // Rows padded to kTimeStride bytes, so a row of offsets is one run of byte-wise max / min.
  static constexpr int kTimeStride = 64;
  // Each row computes 32 offsets, more than a row can have. A load starting at column dx reaches
  // at most dx + 31, which stays inside the 64-byte row; the padding lanes are removed by the
  // valid mask.
  static constexpr int kTimeRun = 32;
  // Above this many candidate rows, build_triggers marks every point instead of building the map.
  static constexpr int kDenseRows = 48;

  // Copies first_occupied into padded rows. A captured point gets NEVER_OCCUPIED as its empty
  // time, so it never lowers hi, matching the skip in in_time.
  void load_times(const IndexedGame& g) {
    for (int y = 0; y < BOARD_SIZE; ++y)
      for (int x = 0; x < BOARD_SIZE; ++x) {
        const std::uint8_t first = g.first_occupied[static_cast<std::size_t>(y * BOARD_SIZE + x)];
        const bool captured = g.ever_captured[static_cast<std::size_t>(y)] >> x & 1u;
        stone_time_[static_cast<std::size_t>(y * kTimeStride + x)] = first;
        empty_time_[static_cast<std::size_t>(y * kTimeStride + x)] = captured ? NEVER_OCCUPIED : first;
      }
  }

  std::uint32_t offsets_in_time_row(const TimeGroup& tg, int oy) const {
#if defined(__SSE2__)
    // lo lanes start at 0 and hi lanes at NEVER_OCCUPIED, the neutral values for max and min.
    __m128i lo0 = _mm_setzero_si128(), lo1 = lo0;
    __m128i hi0 = _mm_set1_epi8(static_cast<char>(NEVER_OCCUPIED)), hi1 = hi0;
    const auto at = [oy](const std::uint8_t* times, std::pair<int, int> d) {
      return times + static_cast<std::size_t>((oy + d.second) * kTimeStride + d.first);
    };
    // lo <= hi exactly where max(lo, hi) == hi.
    const auto in_time = [](__m128i lo, __m128i hi) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(lo, hi), hi)));
    };
    // With width 4 or more a row has at most 16 offsets, which fit one 16-byte register; narrower
    // shapes need two registers for up to 32 lanes.
    if (tg.width >= 4) {  // at most 16 offsets in a row
      for (const auto& d : tg.stones)
        lo0 = _mm_max_epu8(lo0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(stone_time_.data(), d))));
      for (const auto& d : tg.empties)
        hi0 = _mm_min_epu8(hi0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(empty_time_.data(), d))));
      return in_time(lo0, hi0);
    }
    for (const auto& d : tg.stones) {
      const std::uint8_t* row = at(stone_time_.data(), d);
      lo0 = _mm_max_epu8(lo0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
      lo1 = _mm_max_epu8(lo1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    }
    for (const auto& d : tg.empties) {
      const std::uint8_t* row = at(empty_time_.data(), d);
      hi0 = _mm_min_epu8(hi0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
      hi1 = _mm_min_epu8(hi1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    }
    // movemask yields one bit per byte lane, and lane x is offset x.
    return in_time(lo0, hi0) | in_time(lo1, hi1) << 16;
#else
    // The same per-offset max and min without SIMD, one byte lane at a time.
    std::array<std::uint8_t, kTimeRun> lo{}, hi;
    hi.fill(NEVER_OCCUPIED);
    for (const auto& [dx, dy] : tg.stones)
      for (int x = 0; x < kTimeRun; ++x)
        lo[static_cast<std::size_t>(x)] = std::max(lo[static_cast<std::size_t>(x)],
                                                   stone_time_[static_cast<std::size_t>((oy + dy) * kTimeStride + dx + x)]);
    for (const auto& [dx, dy] : tg.empties)
      for (int x = 0; x < kTimeRun; ++x)
        hi[static_cast<std::size_t>(x)] = std::min(hi[static_cast<std::size_t>(x)],
                                                   empty_time_[static_cast<std::size_t>((oy + dy) * kTimeStride + dx + x)]);
    std::uint32_t bits = 0;
    for (int x = 0; x < kTimeRun; ++x)
      bits |= static_cast<std::uint32_t>(lo[static_cast<std::size_t>(x)] <= hi[static_cast<std::size_t>(x)]) << x;
    return bits;
#endif
  }

  // The points where a change of each kind can complete a candidate placement.
  void build_triggers() {
    // With candidates nearly everywhere the map would be full anyway: skip building it.
    int rows = 0;
    // rows counts candidate rows summed over all active variants.
    for (int vi : active_)
      for (std::uint32_t row : cand_[static_cast<std::size_t>(vi)]) rows += row != 0;
    if (rows > kDenseRows) {
      for (RowBits& t : trig_) t.fill(~0u);
      return;
    }
    for (RowBits& t : trig_) t.fill(0);
    for (int vi : active_) {
      const Compiled& c = vs_[static_cast<std::size_t>(vi)];
      for (int oy = c.row_lo; oy <= c.row_hi; ++oy) {
        const std::uint32_t row = cand_[static_cast<std::size_t>(vi)][static_cast<std::size_t>(oy)];
        if (!row) continue;
        // Offset (ox, oy) with trigger cell (dx, dy) can only be completed by a change at (ox +
        // dx, oy + dy). Shifting the candidate row left by dx therefore marks exactly those points
        // for the trigger's transition.
        for (const Compiled::Trigger& t : c.trigger_list) trig_[t.transition][static_cast<std::size_t>(oy + t.dy)] |= row << t.dx;
      }
    }
  }

  void set(int point, Stone s) {
    Stone& cell = board_[static_cast<std::size_t>(point)];
    // Setting a point to what it already holds records no change, so it triggers nothing.
    if (cell == s) return;
    changes_.push_back({point, transition(cell, s)});
    const auto y = static_cast<std::size_t>(point / BOARD_SIZE);
    const std::uint32_t bit = 1u << (point % BOARD_SIZE);
    // Keeps the row bitboards in step with board_, because the window checks read only the
    // bitboards.
    rows_black_[y] = s == Stone::Black ? rows_black_[y] | bit : rows_black_[y] & ~bit;
    rows_white_[y] = s == Stone::White ? rows_white_[y] | bit : rows_white_[y] & ~bit;
    cell = s;
  }

  // Tests every non-Any cell at the offset against the current board, stones first so most
  // failures come early.
  bool stands(const Compiled& c, int ox, int oy) const {
    for (const CheckCell& k : c.checks)
      if (!cell_accepts(k.cell, board_[static_cast<std::size_t>((oy + k.dy) * BOARD_SIZE + ox + k.dx)])) return false;
    return true;
  }

  static bool side_ok(const Compiled& c, Stone side) { return c.next == Stone::Empty || c.next == side; }

  void consider(const Placement& p, Stone side) {
    if (stands(vs_[static_cast<std::size_t>(p.variant)], p.x, p.y)) stood(p, side);
  }

  // A standing placement is found at once when the side fits. Otherwise it is put in pending_
  // once; a mark bit per variant and row keeps duplicates out.
  void stood(const Placement& p, Stone side) {
    const Compiled& c = vs_[static_cast<std::size_t>(p.variant)];
    if (side_ok(c, side)) {
      found_.push_back(p);
      return;
    }
    std::uint32_t& mark = pending_mark_[static_cast<std::size_t>(p.variant)][static_cast<std::size_t>(p.y)];
    if (mark >> p.x & 1u) return;
    mark |= 1u << p.x;
    pending_.push_back(p);
  }

  // The window of points around (px, py) for patterns of up to k x k points.
  void load_window(int px, int py, int k) {
    // Each window row is the board row shifted so that column px - (k-1) lands at bit 0; when left
    // is negative the shift runs the other way and off-board columns stay zero. For k = 3 and px =
    // 0, board column 0 lands at window column 2. win_on_ marks on-board points, so rows above or
    // below the board stay zero in it.
    const int side = 2 * k - 1;
    const std::uint32_t row_mask = (1u << side) - 1;
    win_black_ = win_white_ = win_on_ = 0;
    const int left = px - (k - 1);
    for (int r = 0; r < side; ++r) {
      const int y = py - (k - 1) + r;
      if (y < 0 || y >= BOARD_SIZE) continue;
      const auto cut = [&](std::uint32_t row) -> std::uint64_t {
        return (left >= 0 ? row >> left : row << -left) & row_mask;
      };
      const unsigned shift = static_cast<unsigned>(r * side);
      win_black_ |= cut(rows_black_[static_cast<std::size_t>(y)]) << shift;
      win_white_ |= cut(rows_white_[static_cast<std::size_t>(y)]) << shift;
      win_on_ |= cut((1u << BOARD_SIZE) - 1) << shift;
    }
  }

  // True only when every requirement of the mask holds in the loaded window.
  bool window_holds(const WindowMask& m) const {
    return (win_black_ & m.black) == m.black && (win_white_ & m.white) == m.white &&
           !((win_black_ | win_white_) & m.empty) && !(win_white_ & m.not_white) && !(win_black_ & m.not_black) &&
           (win_on_ & m.all) == m.all;
  }

  // The masks of one kind that hold in the 3 x 3 window around (px, py), as bits. The window
  // is 9 bits of black and 9 of white, a point off the board being both.
  std::uint32_t small_window_hits(int kind, int px, int py) {
    // Row r of the window holds columns px-1 to px+1 in bits 0 to 2; a row entirely off the board
    // is 7 in both colours.
    std::uint32_t black = 0, white = 0;
    for (int r = 0; r < 3; ++r) {
      const int y = py - 1 + r;
      std::uint32_t b = 7, w = 7;
      if (y >= 0 && y < BOARD_SIZE) {
        const auto cut = [px](std::uint32_t row) { return (px >= 1 ? row >> (px - 1) : row << 1) & 7u; };
        // off marks columns past either edge. At px = 18 the on-board columns give 3, so off is 4,
        // which is column 19.
        const std::uint32_t off = ~cut((1u << BOARD_SIZE) - 1) & 7u;
        b = cut(rows_black_[static_cast<std::size_t>(y)]) | off;
        w = cut(rows_white_[static_cast<std::size_t>(y)]) | off;
      }
      black |= b << (3 * r);
      white |= w << (3 * r);
    }
    // The key is the 9 black bits, with the 9 white bits above them.
    std::uint32_t& hits = small_window_hits_[static_cast<std::size_t>(kind)][black | white << 9];
    if (hits == kUnknownHits) {
      // A point set in both colours is off the board, so it is taken out of both colours and out
      // of win_on_; any mask that needs that point then fails.
      const std::uint32_t off = black & white;
      win_black_ = black & ~off;
      win_white_ = white & ~off;
      win_on_ = ~off & 0x1FFu;
      hits = 0;
      const auto& masks = window_masks_[static_cast<std::size_t>(kind)];
      for (std::size_t i = 0; i < masks.size(); ++i)
        if (window_holds(masks[i])) hits |= 1u << i;
    }
    return hits;
  }

  void triggered(const Change& ch, Stone side) {
    const int px = ch.point % BOARD_SIZE, py = ch.point / BOARD_SIZE;
    const auto t = static_cast<std::size_t>(ch.transition);
    // A change at a point the trigger map leaves unmarked cannot complete any candidate.
    if (!(trig_[t][static_cast<std::size_t>(py)] >> px & 1u)) return;
    // Window masks cover only stones placed on empty points. Other changes, and every change when
    // windows are off, use the per-variant trigger lists below.
    const int window_kind = ch.transition == transition(Stone::Empty, Stone::Black)   ? 0
                            : ch.transition == transition(Stone::Empty, Stone::White) ? 1
                                                                                       : -1;
    if (window_ && window_kind >= 0) {
      const auto& masks = window_masks_[static_cast<std::size_t>(window_kind)];
      if (!small_window_hits_[0].empty()) {
        for (std::uint32_t hits = small_window_hits(window_kind, px, py); hits; hits &= hits - 1) {
          const WindowMask& m = masks[static_cast<std::size_t>(std::countr_zero(hits))];
          // The placement's offset is the changed point minus the mask's trigger cell, and only
          // active variants count.
          if (active_bits_ >> m.variant & 1u) stood({m.variant, px - m.dx, py - m.dy}, side);
        }
        return;
      }
      load_window(px, py, std::max(query_.pattern.width, query_.pattern.height));
      for (const WindowMask& m : masks)
        if (active_bits_ >> m.variant & 1u && window_holds(m)) stood({m.variant, px - m.dx, py - m.dy}, side);
      return;
    }
    for (int vi : active_) {
      const Compiled& c = vs_[static_cast<std::size_t>(vi)];
      const Variant& v = *c.variant;
      // An anchored variant can only be reached from points inside its fixed area.
      if (v.fixed_x >= 0 && (px < v.fixed_x || px >= v.fixed_x + v.width || py < v.fixed_y || py >= v.fixed_y + v.height))
        continue;
      for (const auto& [dx, dy] : c.triggers[t]) {
        const int ox = px - dx, oy = py - dy;
        // Offsets outside the candidate bits, including columns past the valid range, are rejected
        // by the cand_ test.
        if (ox < 0 || oy < c.row_lo || oy > c.row_hi) continue;
        if (!(cand_[static_cast<std::size_t>(vi)][static_cast<std::size_t>(oy)] >> ox & 1u)) continue;
        consider({vi, ox, oy}, side);
      }
    }
  }

  // Builds the match; next_event is the first event not yet applied, so it describes the move
  // played from the matched position.
  PositionMatch result(const IndexedGame& g, const Placement& p, int move, std::size_t next_event) const {
    const Compiled& c = vs_[static_cast<std::size_t>(p.variant)];
    const Variant& v = *c.variant;
    PositionMatch m;
    m.game_id = g.game_id;
    m.move = move;
    m.symmetry = v.symmetry;
    m.colours_swapped = v.colours_swapped;
    m.board_x = p.x;
    m.board_y = p.y;
    // The winner and next colour are given in the pattern's colours, swapped for colour-swapped
    // variants, while next_won compares the game's winner with the colour actually played.
    m.winner = v.colours_swapped && g.winner != Stone::Empty ? opponent(g.winner) : g.winner;
    if (next_event < g.events.size()) {
      const EventKind k = event_kind(g.events[next_event]);
      const Stone played = move_colour(k);
      m.next_colour = v.colours_swapped ? opponent(played) : played;
      m.next_won = g.winner == played;
      const int point = event_point(g.events[next_event]);
      const int dx = point % BOARD_SIZE - p.x, dy = point / BOARD_SIZE - p.y;
      // next_point is set only when the next move is not a pass and lands inside the placed
      // variant. It is mapped back through user_cell into the query pattern's own coordinates,
      // shifted by pattern.at when that is present.
      if (point != PASS_POINT && dx >= 0 && dx < v.width && dy >= 0 && dy < v.height) {
        const int u = v.user_cell[static_cast<std::size_t>(dy * v.width + dx)];
        int ux = u % query_.pattern.width, uy = u / query_.pattern.width;
        if (query_.pattern.at) {
          ux += query_.pattern.at->first;
          uy += query_.pattern.at->second;
        }
        m.next_point = uy * BOARD_SIZE + ux;
      }
    }
    return m;
  }

  const std::vector<Compiled>& vs_;
  const std::vector<TimeGroup>& groups_;
  const PositionQuery& query_;
  std::vector<RowBits> cand_;
  std::vector<char> ok_;
  std::vector<RowBits> group_time_;  // per time group, the offsets the time filter keeps
  std::array<RowBits, kTransitions> trig_{};
  // Padded to kTimeStride bytes per row, so the wide loads in offsets_in_time_row stay inside the
  // array.
  std::array<std::uint8_t, BOARD_SIZE * kTimeStride> stone_time_{}, empty_time_{};
  std::vector<int> active_;
  RowBits rows_black_{}, rows_white_{};
  bool window_ = false;
  std::array<std::vector<WindowMask>, 2> window_masks_;
  std::uint32_t active_bits_ = 0;
  std::uint64_t win_black_ = 0, win_white_ = 0, win_on_ = 0;
  static constexpr std::uint32_t kUnknownHits = ~0u;  // bit 31 is never a mask: fewer than 32
  std::array<std::vector<std::uint32_t>, 2> small_window_hits_;
  std::array<Stone, BOARD_POINTS> board_{};
  std::vector<Change> changes_;
  std::vector<Placement> pending_;  // standing, waiting for the side to play
  std::vector<RowBits> pending_mark_;
  std::vector<Placement> found_;
};

}  // namespace

// Searches all games for the query and returns matches and next-move tallies; progress goes to
// on_chunk and the search can stop on cancel.
SearchResult search_positions(const PositionIndex& index, const PositionQuery& query, const SearchOptions& options,
                              const ChunkCallback& on_chunk, const std::atomic<bool>* cancel) {
  const bool anchored = !query.anywhere;
  const std::vector<Variant> variants = pattern_variants(query.pattern, anchored, query.fixed_colours, query.next_to_play.has_value());
  std::vector<Compiled> compiled = compile(variants, query);
  const std::vector<TimeGroup> groups = time_groups(compiled);

  const auto& games = index.games();
  const std::size_t chunk_size = std::max<std::size_t>(1, options.chunk_games);
  // Ceiling division: 1000 games in chunks of 256 give 4 chunks.
  const std::size_t chunks = (games.size() + chunk_size - 1) / chunk_size;
  int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  // Never more threads than chunks, and at least one even when there are no games.
  threads = std::clamp(threads, 1, static_cast<int>(std::max<std::size_t>(1, chunks)));

  std::vector<std::vector<PositionMatch>> per_chunk(chunks);
  std::vector<char> chunk_done(chunks, 0);
  std::atomic<std::size_t> next_chunk{0};
  std::mutex report_mutex;
  std::int64_t searched = 0;
  // A relaxed load suffices, since the flag is only polled.
  const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };

  const auto work = [&] {
    // Each worker owns its Matcher, because the Matcher holds per-game scratch state.
    Matcher matcher(compiled, groups, query);
    for (;;) {
      // Chunks are claimed through the atomic counter, so each chunk is searched by exactly one
      // thread.
      const std::size_t ci = next_chunk.fetch_add(1);
      if (ci >= chunks || cancelled()) return;
      const std::size_t begin = ci * chunk_size, end = std::min(games.size(), begin + chunk_size);
      std::vector<PositionMatch> found;
      for (std::size_t gi = begin; gi < end; ++gi) {
        // Cancellation is polled every 256 games. A chunk abandoned midway keeps chunk_done at 0,
        // and its partial matches are discarded.
        if ((gi - begin) % 256 == 255 && cancelled()) return;
        if (auto m = matcher.match(games[gi])) found.push_back(*m);
      }
      // Storing results and calling on_chunk both happen under the mutex, so callbacks never
      // overlap; they arrive in completion order, not chunk order.
      std::lock_guard lock(report_mutex);
      searched += static_cast<std::int64_t>(end - begin);
      per_chunk[ci] = std::move(found);
      chunk_done[ci] = 1;
      if (on_chunk) on_chunk(per_chunk[ci], searched, static_cast<std::int64_t>(games.size()));
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  // The calling thread searches too, alongside the pool.
  work();
  for (auto& t : pool) t.join();

  SearchResult result;
  result.games_searched = searched;
  // Reported as cancelled only when the flag is set and some games were left unsearched.
  result.cancelled = cancelled() && searched < static_cast<std::int64_t>(games.size());
  std::map<int, Continuation> sums;
  // Merging in chunk order yields matches in the index's game id order, whichever thread finished
  // first.
  for (std::size_t ci = 0; ci < chunks; ++ci) {
    if (!chunk_done[ci]) continue;
    for (const PositionMatch& m : per_chunk[ci]) {
      result.matches.push_back(m);
      if (!m.next_point) continue;
      // std::map keys by point, so continuations start out in point order.
      Continuation& c = sums[*m.next_point];
      c.point = *m.next_point;
      ++c.count;
      c.wins += m.next_won ? 1 : 0;
      c.black_wins += m.winner == Stone::Black ? 1 : 0;
      c.white_wins += m.winner == Stone::White ? 1 : 0;
    }
  }
  for (const auto& [point, c] : sums) result.continuations.push_back(c);
  // stable_sort by descending count keeps point order among equal counts.
  std::stable_sort(result.continuations.begin(), result.continuations.end(),
                   [](const Continuation& a, const Continuation& b) { return a.count > b.count; });
  return result;
}

// Gives the column letter, then the row letter, counted from 'a' as SGF does: on a 19-wide board
// point 20 gives "bb".
std::string sgf_point(int point) {
  return {static_cast<char>('a' + point % BOARD_SIZE), static_cast<char>('a' + point / BOARD_SIZE)};
}

// Each match carries game id, move and next point (null when there is none); each continuation
// carries its point and counts.
nlohmann::ordered_json result_to_json(const SearchResult& result) {
  nlohmann::ordered_json out;
  out["matches"] = nlohmann::ordered_json::array();
  for (const PositionMatch& m : result.matches) {
    nlohmann::ordered_json j;
    j["game_id"] = m.game_id;
    j["move"] = m.move;
    j["next"] = m.next_point ? nlohmann::ordered_json(sgf_point(*m.next_point)) : nlohmann::ordered_json(nullptr);
    out["matches"].push_back(std::move(j));
  }
  out["continuations"] = nlohmann::ordered_json::array();
  for (const Continuation& c : result.continuations)
    out["continuations"].push_back({{"point", sgf_point(c.point)},
                                          {"count", c.count},
                                          {"wins", c.wins},
                                          {"black_wins", c.black_wins},
                                          {"white_wins", c.white_wins}});
  return out;
}

}  // namespace tavo::positions
