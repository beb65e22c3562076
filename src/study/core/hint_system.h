#pragma once
// Hint regions: a square of intersections that is sure to contain the next move, placed so
// that it gives little away, and its drawing on a board canvas.
#include <array>
#include <string>

#include "rendering/canvas.h"

namespace tavo {

constexpr int HINT_MAX_SIZE = 10;
constexpr const char* HINT_TAG = "hint";

struct HintRegion {
  // Square of `size` (limited to 1 ... 10) around the centre, shifted to lie inside a board
  // of board_size lines. An even square reaches one line further right and down.
  HintRegion(int center_x, int center_y, int size, int board_size = 19);

  int center_x = 0;
  int center_y = 0;
  int size = 1;
  int min_x = 0;
  int min_y = 0;
  int max_x = 0;
  int max_y = 0;

  // (min_x, min_y, max_x, max_y), all inclusive.
  std::array<int, 4> get_bounds() const { return {min_x, min_y, max_x, max_y}; }
  bool contains(int x, int y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
};

class HintSystem {
 public:
  explicit HintSystem(int board_size = 19) : board_size_(board_size) {}

  int board_size() const { return board_size_; }

  // A region of min(max(size, 1), 10) lines that contains the (clamped) target: flush in a
  // corner when the target lies in that corner, a quadrant for size 10 and above, else at a
  // random offset drawn from tavo::random (x offset first).
  HintRegion create_hint(int target_x, int target_y, int size) const;

 private:
  int board_size_;
};

// Draws the region as one stippled rectangle tagged "hint", half a cell beyond the outer
// intersections but at most 6 px beyond the board's edge lines, clear of the coordinate labels.
// margin and cell are the board's own geometry in pixels.
ItemId draw_hint_on_canvas(Canvas& canvas, const HintRegion& region, double margin, double cell,
                           const std::string& color = "gray");

// Removes every hint drawn on the canvas; other items stay.
void clear_hint_from_canvas(Canvas& canvas);

}  // namespace tavo
