/*
 * Turns a square canvas side into margin and cell size, and turns a canvas pixel back into the
 * nearest grid line, rounding halves to even.
 */
#include "rendering/board_geometry.h"

#include <algorithm>
#include <cmath>

namespace tavo {

BoardGeometry BoardGeometry::for_side(int side) {
  BoardGeometry g;
  // Example: side 900 gives margin max(20, 27) = 27, span 846 and cell 846 / 18 = 47.
  g.margin = std::max(20, side * 3 / 100);
  const int span = side - 2 * g.margin;
  // Floor division, also for canvases too small to hold a board.
  g.cell = span >= 0 ? span / (LINES - 1) : -((-span + LINES - 2) / (LINES - 1));
  return g;
}

std::optional<int> BoardGeometry::line_at(double pixel) const {
  if (cell <= 0 || !std::isfinite(pixel)) return std::nullopt;
  const double v = (pixel - margin) / cell;
  double r = std::floor(v);
  const double frac = v - r;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1;
  if (r < 0 || r > LINES - 1) return std::nullopt;
  return static_cast<int>(r);
}

std::optional<std::pair<int, int>> BoardGeometry::point_at(double px, double py) const {
  std::optional<int> x = line_at(px);
  std::optional<int> y = line_at(py);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace tavo
