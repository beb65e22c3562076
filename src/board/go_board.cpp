/*
 * Implements the stone values and the Go board declared in go_board.h. The grid is stored
 * row-major with an unplayable border ring around the board, so a step to any of the four
 * neighbours of a playable point stays inside the vectors and the walks can simply stop where
 * playable_ is 0. set_stone works in stages. It copies the stones into snapshot_, places the stone
 * and removes opponent groups that have no liberty, each found by collect_group. It then rolls
 * everything back for suicide or a ko retake; otherwise the snapshot becomes the ko memory. Epoch
 * counters mark visited points, so the mark arrays need no clearing between walks.
 * check_consistency rechecks the invariants with its own walk, without the scratch state.
 */
#include "board/go_board.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace tavo {

namespace {

constexpr std::string_view BLACK_TEXT = "Black Stone";
constexpr std::string_view WHITE_TEXT = "White Stone";

// 1 to MAX_DIGITS decimal digits, nothing else.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  // Capping the text at MAX_DIGITS (9) keeps every accepted value at or below 999,999,999, which
  // fits std::uint32_t, so the unchecked from_chars below cannot overflow.
  if (text.empty() || text.size() > static_cast<size_t>(StoneValue::MAX_DIGITS)) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Counts decimal digits with no leading zeros: 0 gives 1 and 1234 gives 4.
std::uint8_t digit_count(std::uint32_t n) {
  std::uint8_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

// Built markers carry no leading zeros: numbered(true, 7) writes "Move:B:7".
StoneValue StoneValue::numbered(bool black, std::uint32_t number) {
  return StoneValue(black ? Kind::NumberedBlack : Kind::NumberedWhite, digit_count(number), number);
}

StoneValue StoneValue::old_numbered(std::uint32_t number) {
  return StoneValue(Kind::OldNumbered, digit_count(number), number);
}

// A marker keeps its text's length as digits_, so "Move:W:007" stores 7 with 3 digits and to_text
// gives back "Move:W:007". "Move:B:" with no digits, or any non-digit, yields nullopt, and
// "Move:12" with neither prefix is an older marker.
std::optional<StoneValue> StoneValue::from_text(std::string_view text) {
  if (text.empty()) return StoneValue();
  if (text == BLACK_TEXT) return black();
  if (text == WHITE_TEXT) return white();
  constexpr std::string_view prefix = "Move:";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  Kind kind = Kind::OldNumbered;
  if (rest.starts_with("B:")) {
    kind = Kind::NumberedBlack;
    rest.remove_prefix(2);
  } else if (rest.starts_with("W:")) {
    kind = Kind::NumberedWhite;
    rest.remove_prefix(2);
  }
  std::optional<std::uint32_t> number = parse_number(rest);
  if (!number) return std::nullopt;
  return StoneValue(kind, static_cast<std::uint8_t>(rest.size()), *number);
}

std::string StoneValue::number_text() const {
  if (!is_marker()) return "";
  std::string digits = std::to_string(number_);
  // Pads back the leading zeros counted by digits_.
  if (digits.size() < digits_) digits.insert(0, digits_ - digits.size(), '0');
  return digits;
}

std::string StoneValue::to_text() const {
  switch (kind_) {
    case Kind::None: return "";
    case Kind::Black: return std::string(BLACK_TEXT);
    case Kind::White: return std::string(WHITE_TEXT);
    case Kind::NumberedBlack: return "Move:B:" + number_text();
    case Kind::NumberedWhite: return "Move:W:" + number_text();
    case Kind::OldNumbered: return "Move:" + number_text();
  }
  return "";
}

bool StoneValue::is_black_disc() const {
  switch (kind_) {
    case Kind::Black:
    case Kind::NumberedBlack: return true;
    // Older markers alternate by number: "Move:3" is drawn black and "Move:4" white.
    case Kind::OldNumbered: return number_ % 2 == 1;
    default: return false;
  }
}

std::string_view to_text(PointType type) {
  return type == PointType::HandicapPoint ? "Handicap_Point" : "Empty";
}

std::vector<BoardPoint> star_points(int num_x, int num_y) {
  if (num_x != num_y) return {};
  switch (num_x) {
    case 19: return {{4, 4}, {4, 10}, {4, 16}, {10, 4}, {10, 10}, {10, 16}, {16, 4}, {16, 10}, {16, 16}};
    case 13: return {{4, 4}, {4, 10}, {7, 7}, {10, 4}, {10, 10}};
    case 9: return {{3, 3}, {3, 7}, {5, 5}, {7, 3}, {7, 7}};
    default: return {};
  }
}

// With the ring, a 19 x 19 board takes 21 * 21 = 441 cells, and index(1, 1) = 1 * 21 + 1 = 22.
GoBoard::GoBoard(int num_x, int num_y, std::string board_type)
    : num_x_(num_x), num_y_(num_y), stride_(num_y + 2), board_type_(std::move(board_type)) {
  if (num_x < 1 || num_y < 1)
    throw std::invalid_argument(fmt::format("board size {} x {} is not positive", num_x, num_y));
  const size_t cells = static_cast<size_t>(num_x + 2) * static_cast<size_t>(stride_);
  playable_.assign(cells, 0);
  for (int x = 1; x <= num_x_; ++x)
    for (int y = 1; y <= num_y_; ++y) playable_[index(x, y)] = 1;
  types_.assign(cells, PointType::Empty);
  for (BoardPoint p : star_points(num_x_, num_y_)) types_[index(p.x, p.y)] = PointType::HandicapPoint;
  stones_.assign(cells, StoneValue());
  markups_.assign(cells, std::string());
  previous_.assign(cells, StoneValue());
  snapshot_.assign(cells, StoneValue());
  group_mark_.assign(cells, 0);
  liberty_mark_.assign(cells, 0);
  // A walk holds at most one entry per cell, so these buffers never reallocate during set_stone.
  group_.reserve(cells);
  stack_.reserve(cells);
}

StoneValue GoBoard::get_stone(int x, int y) const {
  return is_playable(x, y) ? stones_[index(x, y)] : StoneValue();
}

StoneValue GoBoard::previous_stone(int x, int y) const {
  return has_previous_ && is_playable(x, y) ? previous_[index(x, y)] : StoneValue();
}

std::optional<PointRecord> GoBoard::point(int x, int y) const {
  // The border ring is readable here, unlike get_stone; its points hold no stone and type Empty.
  if (x < 0 || x > num_x_ + 1 || y < 0 || y > num_y_ + 1) return std::nullopt;
  const int i = index(x, y);
  return PointRecord{types_[i], stones_[i], markups_[i]};
}

void GoBoard::set_point(int x, int y, StoneValue stone) {
  if (!is_playable(x, y)) return;
  stones_[index(x, y)] = stone;
  markups_[index(x, y)].clear();
}

void GoBoard::set_markup(int x, int y, std::string markup) {
  if (is_playable(x, y)) markups_[index(x, y)] = std::move(markup);
}

void GoBoard::clear_board() {
  std::fill(stones_.begin(), stones_.end(), StoneValue());
  for (std::string& m : markups_) m.clear();
  captured_black_.clear();
  captured_white_.clear();
  has_previous_ = false;
}

std::uint32_t GoBoard::next_epoch() { return ++epoch_; }

// Depth-first walk from a playable stone. Neighbours count as the same group only when their whole
// StoneValue equals the start's, and only empty points count as liberties. A marker written by
// set_point is therefore neither. liberty_mark_ makes a liberty shared by several stones count
// once.
int GoBoard::collect_group(int start) {
  const std::uint32_t e = next_epoch();
  const StoneValue colour = stones_[start];
  const int steps[4] = {-stride_, stride_, -1, 1};  // (x-1,y), (x+1,y), (x,y-1), (x,y+1)
  group_.clear();
  stack_.clear();
  stack_.push_back(start);
  group_mark_[start] = e;
  int liberties = 0;
  while (!stack_.empty()) {
    const int p = stack_.back();
    stack_.pop_back();
    group_.push_back(p);
    for (int step : steps) {
      const int n = p + step;
      if (!playable_[n]) continue;
      if (stones_[n] == colour) {
        if (group_mark_[n] != e) {
          group_mark_[n] = e;
          stack_.push_back(n);
        }
      } else if (stones_[n].is_none() && liberty_mark_[n] != e) {
        liberty_mark_[n] = e;
        ++liberties;
      }
    }
  }
  return liberties;
}

bool GoBoard::set_stone(int x, int y, std::string_view stone_type) {
  std::optional<StoneValue> v = StoneValue::from_text(stone_type);
  return v && set_stone(x, y, *v);
}

bool GoBoard::set_stone(int x, int y, StoneValue stone) {
  if (!is_playable(x, y)) return false;
  // Markers and no stone are refused here; only set_point writes them.
  if (stone.kind() != StoneValue::Kind::Black && stone.kind() != StoneValue::Kind::White) return false;

  // One call uses at most five epochs; restart well before the counter wraps.
  if (epoch_ > std::numeric_limits<std::uint32_t>::max() - 8) {
    std::fill(group_mark_.begin(), group_mark_.end(), 0);
    std::fill(liberty_mark_.begin(), liberty_mark_.end(), 0);
    epoch_ = 0;
  }

  snapshot_ = stones_;  // same size: copies without allocating
  const size_t black_count = captured_black_.size();
  const size_t white_count = captured_white_.size();
  // Undoes a refused move: the swap brings back the stones from before the call, and the capture
  // lists are cut back to their old lengths.
  auto restore = [&] {
    stones_.swap(snapshot_);
    captured_black_.resize(black_count);
    captured_white_.resize(white_count);
  };

  const int at = index(x, y);
  stones_[at] = stone;

  const StoneValue opponent = stone == StoneValue::black() ? StoneValue::white() : StoneValue::black();
  // Every epoch this call uses is at least step_first. A neighbour marked with such an epoch was
  // reached by an earlier walk in this call, so the group is not walked again or captured twice.
  const std::uint32_t step_first = epoch_ + 1;
  for (int n : {at - stride_, at + stride_, at - 1, at + 1}) {
    if (!playable_[n] || stones_[n] != opponent) continue;
    if (group_mark_[n] >= step_first) continue;  // part of a group already examined
    if (collect_group(n) > 0) continue;
    std::vector<BoardPoint>& list = opponent == StoneValue::black() ? captured_black_ : captured_white_;
    for (int p : group_) {
      stones_[p] = StoneValue();
      list.push_back(point_of(p));
    }
  }

  // Own liberties are counted only after the captures. A stone that fills its last liberty but
  // captures is therefore legal; otherwise the move is suicide.
  if (collect_group(at) == 0) {
    restore();
    return false;
  }
  // Simple ko: the move would recreate the position from before the last accepted move.
  if (has_previous_ && stones_ == previous_) {
    restore();
    return false;
  }
  // The pre-move stones become the ko memory. snapshot_ takes the old memory as scratch,
  // overwritten by the next call.
  previous_.swap(snapshot_);
  has_previous_ = true;
  return true;
}

std::string GoBoard::check_consistency() const {
  const std::vector<BoardPoint> stars = star_points(num_x_, num_y_);
  for (int x = 0; x <= num_x_ + 1; ++x) {
    for (int y = 0; y <= num_y_ + 1; ++y) {
      const int i = index(x, y);
      const bool star = std::find(stars.begin(), stars.end(), BoardPoint{x, y}) != stars.end();
      if ((types_[i] == PointType::HandicapPoint) != star)
        return fmt::format("point ({}, {}) has type {}", x, y, to_text(types_[i]));
      if (!playable_[i] && !stones_[i].is_none())
        return fmt::format("border point ({}, {}) holds {}", x, y, stones_[i].to_text());
      // previous_ keeps the same padded layout, so its ring must stay empty too.
      if (!playable_[i] && !previous_[i].is_none())
        return fmt::format("ko memory holds {} on border point ({}, {})", previous_[i].to_text(), x, y);
    }
  }
  for (const auto* list : {&captured_black_, &captured_white_})
    for (BoardPoint p : *list)
      if (!is_playable(p.x, p.y)) return fmt::format("captured point ({}, {}) is off the board", p.x, p.y);

  // Every black or white group needs a liberty; each group is walked once.
  std::vector<char> seen(stones_.size(), 0);
  // Only the interior is scanned; the ring was checked above.
  for (int x = 1; x <= num_x_; ++x) {
    for (int y = 1; y <= num_y_; ++y) {
      const int start = index(x, y);
      const StoneValue colour = stones_[start];
      if (seen[start] || (colour != StoneValue::black() && colour != StoneValue::white())) continue;
      std::vector<int> stack{start};
      seen[start] = 1;
      bool has_liberty = false;
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        for (int n : {p - stride_, p + stride_, p - 1, p + 1}) {
          if (!playable_[n]) continue;
          // Any empty neighbour of any stone in the group is enough; liberties are not counted
          // here.
          if (stones_[n].is_none()) has_liberty = true;
          if (stones_[n] == colour && !seen[n]) {
            seen[n] = 1;
            stack.push_back(n);
          }
        }
      }
      if (!has_liberty)
        return fmt::format("{} group at ({}, {}) has no liberty", colour.to_text(), x, y);
    }
  }
  return "";
}

// clear_board leaves previous_ untouched. Stale ko memory is therefore compared only while
// has_previous_ is set.
bool operator==(const GoBoard& a, const GoBoard& b) {
  if (a.num_x_ != b.num_x_ || a.num_y_ != b.num_y_ || a.board_type_ != b.board_type_) return false;
  if (a.types_ != b.types_ || a.stones_ != b.stones_ || a.markups_ != b.markups_) return false;
  if (a.captured_black_ != b.captured_black_ || a.captured_white_ != b.captured_white_) return false;
  if (a.has_previous_ != b.has_previous_) return false;
  return !a.has_previous_ || a.previous_ == b.previous_;
}

}  // namespace tavo
