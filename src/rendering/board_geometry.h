#pragma once
// Pixel geometry of a square 19 x 19 board canvas as both board windows lay it out.
#include <optional>
#include <utility>

namespace tavo {

struct BoardGeometry {
  static constexpr int LINES = 19;

  int margin = 20;
  int cell = 0;

  // margin = max(20, whole part of 3 % of side), cell = (side - 2 * margin) / 18 rounded down.
  static BoardGeometry for_side(int side);

  // Canvas pixel of a 0-based line.
  int pixel(int line) const { return margin + line * cell; }

  // The 0-based line nearest a pixel, halves rounded to even; nullopt outside 0 ... 18
  // or when the cell is not positive.
  std::optional<int> line_at(double pixel) const;
  // The 0-based point (x, y) of a click, when both lines count.
  std::optional<std::pair<int, int>> point_at(double px, double py) const;

  friend bool operator==(const BoardGeometry&, const BoardGeometry&) = default;
};

}  // namespace tavo
