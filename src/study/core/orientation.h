#pragma once
// The orientation a game is studied in: one of the eight rotations and mirrors of the board,
// with or without the colours swapped. A study sees the record only through it, so everything
// drawn, clicked and named is in the shown orientation, while what is stored (move numbers,
// cards, progress) never depends on it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/core/static_diagram.h"
#include "support/sqlite_row.h"

namespace tavo {

// Rotations turn clockwise as the board is seen (x to the right, y downwards).
enum class Symmetry : int {
  Identity = 0,
  Rotate90,
  Rotate180,
  Rotate270,
  MirrorLeftRight,  // the left edge goes to the right
  MirrorTopBottom,
  MirrorDiagonal,      // across the line from the top-left to the bottom-right corner
  MirrorAntiDiagonal,  // across the line from the top-right to the bottom-left corner
};
inline constexpr int SYMMETRY_COUNT = 8;

// The setting value of a symmetry ("identity", "rotate_90", ..., "mirror_anti_diagonal").
const char* symmetry_name(Symmetry s);
std::optional<Symmetry> symmetry_from_name(std::string_view name);
// Every symmetry but the identity, in declaration order: the fixed choices of the setting.
const std::vector<Symmetry>& fixed_symmetries();

class Orientation {
 public:
  // The record as it is.
  Orientation() = default;
  // `size`: the side of the square the record is played on (1-19); its stones stay in it.
  Orientation(Symmetry symmetry, bool swap_colours, int size = 19);

  Symmetry symmetry() const { return symmetry_; }
  bool swaps_colours() const { return swap_; }
  int size() const { return size_; }
  bool is_identity() const { return symmetry_ == Symmetry::Identity && !swap_; }

  // A point of the record as shown, and back. A pass stays a pass.
  Point to_view(Point p) const;
  Point from_view(Point p) const;
  StoneColor to_view(StoneColor c) const;
  StoneColor from_view(StoneColor c) const { return to_view(c); }
  MoveRecord to_view(const MoveRecord& m) const;
  std::vector<MoveRecord> to_view(const std::vector<MoveRecord>& moves) const;
  // The orientation that takes the shown board back to the record.
  Orientation inverse() const;

  bool operator==(const Orientation&) const = default;

 private:
  Symmetry symmetry_ = Symmetry::Identity;
  bool swap_ = false;
  int size_ = 19;
};

// The stored values of the three settings; unknown texts read as their defaults.
inline constexpr const char* ORIENTATION_AS_RECORDED = "as_recorded";
inline constexpr const char* ORIENTATION_RANDOM = "random";
inline constexpr const char* ORIENTATION_FIXED = "fixed";
inline constexpr const char* SWAP_NEVER = "never";
inline constexpr const char* SWAP_RANDOM = "random";
inline constexpr const char* SWAP_ALWAYS = "always";

struct OrientationSettings {
  std::string orientation = ORIENTATION_AS_RECORDED;  // study_orientation
  std::string fixed = "rotate_90";                    // study_orientation_fixed
  std::string swap_colours = SWAP_NEVER;              // study_swap_colours
};

// The orientation of one study of a record: random parts are drawn from the program's
// generator (nothing is drawn for a choice that is not random). The square is the record's
// SZ when every stone lies inside it, the 19 x 19 grid otherwise.
Orientation choose_orientation(const OrientationSettings& settings, std::string_view sgf);

// The side of the square a record is played on, as choose_orientation takes it.
int record_square(std::string_view sgf);

// The game row as the study shows it: with the colours swapped, the players, their ranks and
// the winner of the result change sides. Only for display; keys and titles that are stored
// come from the row as it is.
Row oriented_game_row(const Row& game, const Orientation& orientation);

// "Rotated 90°, colours swapped" in the interface language; empty for the record as it is.
std::string orientation_label(const Orientation& orientation);

}  // namespace tavo
