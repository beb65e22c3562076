#include "study/core/hint_system.h"

#include <algorithm>

#include "support/random.h"

namespace tavo {

namespace {

// Bounds on one axis of a square of s lines around c, kept inside 0 ... b - 1.
void place_axis(int c, int s, int b, int& lo, int& hi) {
  const int before = (s - 1) / 2;
  const int after = s - 1 - before;
  lo = c - before;
  hi = c + after;
  if (lo < 0) {
    hi -= lo;
    lo = 0;
  } else if (hi > b - 1) {
    lo -= hi - (b - 1);
    hi = b - 1;
  }
}

}  // namespace

HintRegion::HintRegion(int cx, int cy, int requested_size, int board_size)
    : center_x(cx), center_y(cy), size(std::clamp(requested_size, 1, HINT_MAX_SIZE)) {
  // Size 1 gives before = after = 0, the single intersection at the centre.
  place_axis(cx, size, board_size, min_x, max_x);
  place_axis(cy, size, board_size, min_y, max_y);
}

HintRegion HintSystem::create_hint(int target_x, int target_y, int requested_size) const {
  const int b = board_size_;
  const int tx = std::clamp(target_x, 0, b - 1);
  const int ty = std::clamp(target_y, 0, b - 1);
  const int n = std::min(requested_size, HINT_MAX_SIZE);
  if (n <= 1) return HintRegion(tx, ty, n, b);

  const int h = (n - 1) / 2;
  const int near = h;
  const int far = b - 1 - h;
  if (n >= HINT_MAX_SIZE) {
    // A large hint only tells the quadrant; the centre line counts to the right and bottom.
    const int mid = b / 2;
    return HintRegion(tx < mid ? near : far, ty < mid ? near : far, n, b);
  }

  const int t = n - 1;
  const bool left = tx < t, right = tx > b - 1 - t, top = ty < t, bottom = ty > b - 1 - t;
  if (left && top) return HintRegion(near, near, n, b);
  if (right && top) return HintRegion(far, near, n, b);
  if (left && bottom) return HintRegion(near, far, n, b);
  if (right && bottom) return HintRegion(far, far, n, b);

  // Off-centre so that the move is not simply the middle of the square.
  const long m = (n - 1) / 2;
  const long ox = random::uniform_int(-m, m);
  const long oy = random::uniform_int(-m, m);
  const int cx = std::clamp(static_cast<int>(tx - ox), 0, b - 1);
  const int cy = std::clamp(static_cast<int>(ty - oy), 0, b - 1);
  return HintRegion(cx, cy, n, b);
}

ItemId draw_hint_on_canvas(Canvas& canvas, const HintRegion& region, double margin, double cell,
                           const std::string& color) {
  ShapeStyle style;
  style.fill = color;
  style.outline = color;
  style.width = 2;
  style.stipple_half = true;  // lines and stones under the hint stay visible
  style.tags = {HINT_TAG};
  const double half = cell / 2;
  // At the board's edge the shading stops short of the coordinate labels in the margin.
  constexpr int kLastLine = 18;
  static constexpr double kEdgeReach = 6;
  const auto reach = [half](int line, int edge) { return line == edge ? std::min(half, kEdgeReach) : half; };
  return canvas.create_rectangle(margin + region.min_x * cell - reach(region.min_x, 0),
                                 margin + region.min_y * cell - reach(region.min_y, 0),
                                 margin + region.max_x * cell + reach(region.max_x, kLastLine) - 1,
                                 margin + region.max_y * cell + reach(region.max_y, kLastLine) - 1, style);
}

void clear_hint_from_canvas(Canvas& canvas) { canvas.delete_tag(HINT_TAG); }

}  // namespace tavo
