/*
 * Computes window geometry for studying. It gives the replay board side that fits the screen
 * height and moves a window the least needed to stay inside the free area. It also places the
 * diagram window beside the main window. plan_study_layout clamps the main window first, then
 * picks the roomier side and shrinks the diagram board until its window fits. Last it clamps the
 * diagram window.
 */
#include "study/core/window_layout.h"

#include <algorithm>

namespace tavo {

int fitting_replay_board(int stored_side, int area_h, int frame_h) {
  // The height left after the frame and the panel rows caps the stored side, never below 300; for
  // example, area 1000 and frame 30 give min(stored, 670).
  return std::max(MIN_REPLAY_BOARD, std::min(stored_side, area_h - frame_h - STUDY_PANEL_CHROME_H));
}

LayoutRect keep_inside(const LayoutRect& area, int x, int y, LayoutSize size, LayoutSize frame) {
  // The size shrinks to the area minus the frame first; the position is then clamped so the far
  // edge stays inside, with the near edge winning when the two conflict.
  const int w = std::min(size.w, area.w - frame.w);
  const int h = std::min(size.h, area.h - frame.h);
  const int max_x = area.x + area.w - w - frame.w;
  const int max_y = area.y + area.h - h - frame.h;
  return {std::max(area.x, std::min(x, max_x)), std::max(area.y, std::min(y, max_y)), w, h};
}

StudyLayout plan_study_layout(const LayoutRect& area, int main_x, int main_y, LayoutSize main_wanted,
                              LayoutSize main_frame, bool with_diagram,
                              const std::function<int(int)>& diagram_side_for, LayoutSize diagram_frame,
                              int diagram_board_wanted) {
  StudyLayout out;
  out.main = keep_inside(area, main_x, main_y, main_wanted, main_frame);
  if (!with_diagram) return out;

  const int main_left = out.main.x;
  const int main_right = out.main.x + out.main.w + main_frame.w;
  const int room_left = main_left - area.x - STUDY_WINDOW_GAP - diagram_frame.w;
  const int room_right = area.x + area.w - main_right - STUDY_WINDOW_GAP - diagram_frame.w;
  // A tie puts the diagram on the left.
  const bool left = room_left >= room_right;
  const int room = std::max(room_left, room_right);
  const int screen_side = std::min(area.w - diagram_frame.w, area.h - diagram_frame.h);
  // Beside the main window when a readable board fits there; else as large as the screen allows.
  const int side_limit = room >= diagram_side_for(MIN_DIAGRAM_BOARD) ? std::min(screen_side, room) : screen_side;
  const int wanted_side = diagram_side_for(diagram_board_wanted);
  // The board shrinks by the window's excess over the limit, but not below 200; for example,
  // wanted board 600 giving side 640 against a limit of 500 leaves 460.
  out.diagram_board = std::max(200, diagram_board_wanted - std::max(0, wanted_side - side_limit));
  const int side = diagram_side_for(out.diagram_board);
  // On the left, the diagram window's frame ends one gap short of the main window's left edge.
  const int x = left ? main_left - STUDY_WINDOW_GAP - diagram_frame.w - side : main_right + STUDY_WINDOW_GAP;
  out.diagram = keep_inside(area, x, out.main.y, {side, side}, diagram_frame);
  return out;
}

}  // namespace tavo
