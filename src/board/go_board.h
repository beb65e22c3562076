#pragma once
// The in-memory Go board every board display draws from: stones with captures, suicide
// refusal and simple ko. Points are 1-based, (x, y) = (column from the left, row from the top).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// The stone value of a point, kept in eight bytes so the grid copies cheaply. Its text forms
// are "Black Stone", "White Stone", the numbered markers "Move:B:<n>" / "Move:W:<n>" and the
// older marker "Move:<n>" (odd numbers black, even white); no stone is the empty text.
class StoneValue {
 public:
  enum class Kind : std::uint8_t { None, Black, White, NumberedBlack, NumberedWhite, OldNumbered };

  // Longest number text a marker holds.
  static constexpr int MAX_DIGITS = 9;

  constexpr StoneValue() = default;
  static constexpr StoneValue black() { return StoneValue(Kind::Black, 0, 0); }
  static constexpr StoneValue white() { return StoneValue(Kind::White, 0, 0); }
  // Numbered marker "Move:B:<n>" or "Move:W:<n>"; n >= 0.
  static StoneValue numbered(bool black, std::uint32_t number);
  // Older marker "Move:<n>"; n >= 0.
  static StoneValue old_numbered(std::uint32_t number);

  // The value of a text form; "" is no stone. Anything else (including "Empty", a marker
  // whose number is not 1 to MAX_DIGITS decimal digits) is nullopt.
  static std::optional<StoneValue> from_text(std::string_view text);
  // The text form; leading zeros of a marker's number text are kept.
  std::string to_text() const;

  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_marker() const {
    return kind_ == Kind::NumberedBlack || kind_ == Kind::NumberedWhite || kind_ == Kind::OldNumbered;
  }
  // Whether the disc is drawn black: plain black, "Move:B:", or an odd older marker.
  // False for no stone.
  bool is_black_disc() const;
  // The number text of a marker, "" for other values.
  std::string number_text() const;
  std::uint32_t number() const { return number_; }

  friend bool operator==(const StoneValue&, const StoneValue&) = default;

 private:
  constexpr StoneValue(Kind k, std::uint8_t digits, std::uint32_t number)
      : kind_(k), digits_(digits), number_(number) {}

  Kind kind_ = Kind::None;
  std::uint8_t digits_ = 0;  // characters of the number text, leading zeros included
  std::uint16_t unused_ = 0;
  std::uint32_t number_ = 0;
};

enum class PointType : std::uint8_t { Empty, HandicapPoint };
// "Empty" or "Handicap_Point".
std::string_view to_text(PointType type);

struct BoardPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const BoardPoint&, const BoardPoint&) = default;
};

// One point of the grid: `Type`, `Stone` and `Markup` ("" = none).
struct PointRecord {
  PointType type = PointType::Empty;
  StoneValue stone;
  std::string markup;
};

class GoBoard {
 public:
  // An empty num_x x num_y grid (both >= 1, else std::invalid_argument) with the star points
  // of its size, empty capture lists and no ko memory.
  explicit GoBoard(int num_x = 19, int num_y = 19, std::string board_type = "Full Board");

  int num_x() const { return num_x_; }
  int num_y() const { return num_y_; }
  // A view label the board stores and never interprets.
  const std::string& board_type() const { return board_type_; }
  void set_board_type(std::string type) { board_type_ = std::move(type); }

  bool is_playable(int x, int y) const { return x >= 1 && x <= num_x_ && y >= 1 && y <= num_y_; }

  // The stone of a playable point; no stone outside them.
  StoneValue get_stone(int x, int y) const;
  StoneValue get(int x, int y) const { return get_stone(x, y); }

  // Plays a black or white stone with captures; false (and nothing changed) outside the
  // playable points, for any other value, for suicide and for a simple-ko retake.
  // A stone already on the point is replaced.
  bool set_stone(int x, int y, StoneValue stone);
  // The same with the text "Black Stone" or "White Stone"; any other text gives false.
  bool set_stone(int x, int y, std::string_view stone_type);
  void set(int x, int y, StoneValue stone) { set_stone(x, y, stone); }
  void set(int x, int y, std::string_view stone_type) { set_stone(x, y, stone_type); }

  // Display use: writes any value (markers included) on a playable point and clears its
  // markup, with no rules, captures or ko memory change. Ignored outside the playable points.
  void set_point(int x, int y, StoneValue stone);
  // Sets the markup text of a playable point ("" = none). Ignored outside them.
  void set_markup(int x, int y, std::string markup);

  // The record of a grid point, border ring included (0 <= x <= num_x + 1, same for y);
  // nullopt outside the grid.
  std::optional<PointRecord> point(int x, int y) const;

  // Every captured stone of each colour so far, in capture order.
  const std::vector<BoardPoint>& captured_black() const { return captured_black_; }
  const std::vector<BoardPoint>& captured_white() const { return captured_white_; }

  // The ko memory: the stones before the last accepted set_stone.
  bool has_previous_board() const { return has_previous_; }
  // A stone of the ko memory; no stone without one or outside the playable points.
  StoneValue previous_stone(int x, int y) const;

  // Empties stones and markup of every point, both capture lists and the ko memory.
  // Point types stay.
  void clear_board();

  // "" when the board keeps its invariants, else a description of the first broken one:
  // point types match the star points, the border ring and the ko memory's ring hold no
  // stone, captured points are playable, and every black or white group has a liberty.
  // The last holds for boards changed only through set_stone and clear_board.
  std::string check_consistency() const;

  // Same size, label, points, capture lists and ko memory.
  friend bool operator==(const GoBoard& a, const GoBoard& b);

 private:
  int index(int x, int y) const { return x * stride_ + y; }
  BoardPoint point_of(int i) const { return {i / stride_, i % stride_}; }
  std::uint32_t next_epoch();
  // Walks the group of `start` into group_ and returns its number of liberties.
  int collect_group(int start);

  int num_x_;
  int num_y_;
  int stride_;  // num_y + 2: grid index = x * stride + y
  std::string board_type_;
  std::vector<std::uint8_t> playable_;
  std::vector<PointType> types_;
  std::vector<StoneValue> stones_;
  std::vector<std::string> markups_;
  std::vector<BoardPoint> captured_black_;
  std::vector<BoardPoint> captured_white_;
  std::vector<StoneValue> previous_;
  bool has_previous_ = false;

  // Scratch space of set_stone, kept to avoid allocating per stone.
  std::vector<StoneValue> snapshot_;
  std::vector<std::uint32_t> group_mark_;
  std::vector<std::uint32_t> liberty_mark_;
  std::uint32_t epoch_ = 0;
  std::vector<int> group_;
  std::vector<int> stack_;
};

// Star points of a board size, in table order; none for sizes other than 9, 13 and 19 square.
std::vector<BoardPoint> star_points(int num_x, int num_y);

}  // namespace tavo
