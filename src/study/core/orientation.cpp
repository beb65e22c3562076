/*
 * Maps record points and colours to the shown board and back through one of eight symmetries, and
 * picks each study's orientation from the settings. Points turn inside the record's own square,
 * with the largest coordinate at size - 1, so a small board keeps its stones on the grid.
 * choose_orientation draws the symmetry first and the colour swap second. It parses the record for
 * its square only when a symmetry other than the identity was chosen. The game-row and label
 * helpers are for display only.
 */
#include "study/core/orientation.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "study/localization/localization.h"
#include "support/random.h"

namespace tavo {

namespace {

constexpr std::array<const char*, SYMMETRY_COUNT> kNames = {
    "identity",         "rotate_90",        "rotate_180",      "rotate_270",
    "mirror_left_right", "mirror_top_bottom", "mirror_diagonal", "mirror_anti_diagonal",
};

// Catalogue keys of the shown names, in the order of kNames.
constexpr std::array<const char*, SYMMETRY_COUNT> kLabelKeys = {
    "orientation_identity",          "orientation_rotate_90",         "orientation_rotate_180",
    "orientation_rotate_270",        "orientation_mirror_left_right", "orientation_mirror_top_bottom",
    "orientation_mirror_diagonal",   "orientation_mirror_anti_diagonal",
};

int index_of(Symmetry s) { return static_cast<int>(s); }

// `m` is the largest coordinate, size - 1. For example, on 19 x 19 (m = 18), Rotate90 takes (2, 5)
// to (13, 2), and the top-left corner (0, 0) goes to the top-right corner (18, 0).
Point apply(Symmetry s, Point p, int m) {
  const auto [x, y] = p;
  switch (s) {
    case Symmetry::Identity: return {x, y};
    case Symmetry::Rotate90: return {m - y, x};
    case Symmetry::Rotate180: return {m - x, m - y};
    case Symmetry::Rotate270: return {y, m - x};
    case Symmetry::MirrorLeftRight: return {m - x, y};
    case Symmetry::MirrorTopBottom: return {x, m - y};
    case Symmetry::MirrorDiagonal: return {y, x};
    case Symmetry::MirrorAntiDiagonal: return {m - y, m - x};
  }
  // Reached only by a value outside the enumerators, which then leaves the point where it is.
  return {x, y};
}

// The quarter turns undo each other: with m = 18, Rotate90 takes (2, 5) to (13, 2), and Rotate270
// takes it back to (2, 5).
Symmetry inverse_of(Symmetry s) {
  if (s == Symmetry::Rotate90) return Symmetry::Rotate270;
  if (s == Symmetry::Rotate270) return Symmetry::Rotate90;
  return s;  // every other one undoes itself
}

bool inside(const MoveRecord& m, int size) { return m.x >= 0 && m.y >= 0 && m.x < size && m.y < size; }

}  // namespace

const char* symmetry_name(Symmetry s) {
  const int i = index_of(s);
  // An out-of-range value, such as one produced by a cast, reads as "identity".
  return i >= 0 && i < SYMMETRY_COUNT ? kNames[static_cast<std::size_t>(i)] : kNames[0];
}

std::optional<Symmetry> symmetry_from_name(std::string_view name) {
  for (int i = 0; i < SYMMETRY_COUNT; ++i)
    if (name == kNames[static_cast<std::size_t>(i)]) return static_cast<Symmetry>(i);
  return std::nullopt;
}

// Built once, on the first call; starting at index 1 leaves out the identity, which gives seven
// choices.
const std::vector<Symmetry>& fixed_symmetries() {
  static const std::vector<Symmetry> all = [] {
    std::vector<Symmetry> out;
    for (int i = 1; i < SYMMETRY_COUNT; ++i) out.push_back(static_cast<Symmetry>(i));
    return out;
  }();
  return all;
}

// The size is clamped, so 0 becomes 1 and 25 becomes 19.
Orientation::Orientation(Symmetry symmetry, bool swap_colours, int size)
    : symmetry_(symmetry), swap_(swap_colours), size_(std::clamp(size, 1, 19)) {}

Point Orientation::to_view(Point p) const {
  if (p.first == PASS_COORD) return p;
  return apply(symmetry_, p, size_ - 1);
}

Point Orientation::from_view(Point p) const {
  if (p.first == PASS_COORD) return p;
  // Undoing the symmetry makes from_view(to_view(p)) equal p for every point of the square.
  return apply(inverse_of(symmetry_), p, size_ - 1);
}

StoneColor Orientation::to_view(StoneColor c) const {
  // Only black and white trade places; EMPTY passes through.
  if (!swap_) return c;
  if (c == StoneColor::BLACK) return StoneColor::WHITE;
  if (c == StoneColor::WHITE) return StoneColor::BLACK;
  return c;
}

MoveRecord Orientation::to_view(const MoveRecord& m) const {
  const Point p = to_view(Point{m.x, m.y});
  return MoveRecord{p.first, p.second, to_view(m.color)};
}

std::vector<MoveRecord> Orientation::to_view(const std::vector<MoveRecord>& moves) const {
  std::vector<MoveRecord> out;
  out.reserve(moves.size());
  for (const MoveRecord& m : moves) out.push_back(to_view(m));
  return out;
}

// The swap flag is kept as it is, since swapping twice restores the colours.
Orientation Orientation::inverse() const { return Orientation(inverse_of(symmetry_), swap_, size_); }

int record_square(std::string_view sgf) {
  int size = 19;
  const std::vector<SgfNode> nodes = sgf_main_line_nodes(sgf);
  if (!nodes.empty()) {
    // Every SZ property of the root node is read, so a later valid one overrides an earlier one;
    // an unreadable value or one outside 1-19 leaves the size as it was.
    for (const SgfProperty& p : nodes.front()) {
      if (p.id != "SZ" || p.values.empty()) continue;
      const std::string& v = p.values.front();
      int n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // "19:13" is an oblong board: the grid is the only square that holds it.
      if (ec == std::errc() && end == v.data() + v.size() && n >= 1 && n <= 19) size = n;
    }
  }
  // The full grid holds every stone, so it needs no check of the moves.
  if (size == 19) return size;
  const MainLine line = parse_main_line(sgf);
  const auto outside = [size](const MoveRecord& m) { return !inside(m, size); };
  // A single setup stone or move outside the SZ square sends the record back to the grid. For
  // example, SZ[9] with a move at (12, 3) gives 19.
  if (std::any_of(line.setup.begin(), line.setup.end(), outside) ||
      std::any_of(line.moves.begin(), line.moves.end(), outside))
    return 19;
  return size;
}

// "random" draws any of the eight symmetries, the identity included. An unknown fixed name falls
// back to the identity, and any other setting text keeps the record as recorded.
Orientation choose_orientation(const OrientationSettings& s, std::string_view sgf) {
  Symmetry symmetry = Symmetry::Identity;
  if (s.orientation == ORIENTATION_RANDOM)
    symmetry = static_cast<Symmetry>(random::uniform_int(0, SYMMETRY_COUNT - 1));
  else if (s.orientation == ORIENTATION_FIXED)
    symmetry = symmetry_from_name(s.fixed).value_or(Symmetry::Identity);
  bool swap = s.swap_colours == SWAP_ALWAYS;
  if (s.swap_colours == SWAP_RANDOM) swap = random::uniform_int(0, 1) == 1;
  // No point moves under the identity, so the record is not parsed and the default square is used.
  if (symmetry == Symmetry::Identity) return Orientation({}, swap, 19);
  return Orientation(symmetry, swap, record_square(sgf));
}

Row oriented_game_row(const Row& game, const Orientation& orientation) {
  // Without a swap, the row is returned unchanged.
  if (!orientation.swaps_colours()) return game;
  Row out;
  for (const auto& [column, value] : game.values()) {
    std::string name = column;
    // Columns whose names start with Black_ and White_ swap prefixes, so Black_X becomes White_X;
    // all other columns are copied as they are.
    if (name.rfind("Black_", 0) == 0)
      name = "White_" + name.substr(6);
    else if (name.rfind("White_", 0) == 0)
      name = "Black_" + name.substr(6);
    out.set(name, value);
  }
  std::string result = game.get_text("Result");
  // Only results of the form "B+..." or "W+..." change winner, so "B+3.5" becomes "W+3.5"; any
  // other text stays as copied.
  if (result.size() >= 2 && result[1] == '+' && (result[0] == 'B' || result[0] == 'W')) {
    result[0] = result[0] == 'B' ? 'W' : 'B';
    out.set("Result", result);
  }
  return out;
}

std::string orientation_label(const Orientation& orientation) {
  if (orientation.is_identity()) return {};
  // A swap with no symmetry has its own text, because there is no shape to name.
  if (orientation.symmetry() == Symmetry::Identity) return tr("orientation_colours_swapped_only");
  // kLabelKeys is in the same order as kNames, so the symmetry's index picks its key.
  const std::string shape = tr(kLabelKeys[static_cast<std::size_t>(index_of(orientation.symmetry()))]);
  if (!orientation.swaps_colours()) return shape;
  return trf("orientation_with_colours_swapped", {{"orientation", shape}});
}

}  // namespace tavo
