#pragma once
// Where the study windows go on the screen: the main window stays where the user put it, the
// diagram window goes beside it, and both are made to fit the free area of the screen.
#include <functional>

namespace tavo {

struct LayoutSize {
  int w = 0;
  int h = 0;
};

// A window's outer rectangle: x and y of its frame, w and h of its contents.
struct LayoutRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

struct StudyLayout {
  LayoutRect main;
  LayoutRect diagram;     // w = h = 0 without a diagram window
  int diagram_board = 0;  // the diagram board's side in pixels, at most the one asked for
};

inline constexpr int STUDY_WINDOW_GAP = 20;
// Below this the diagram board is too small to read; it then overlaps the main window instead.
inline constexpr int MIN_DIAGRAM_BOARD = 300;
// The study panel's rows under and around the replay board.
inline constexpr int STUDY_PANEL_CHROME_H = 300;
inline constexpr int STUDY_PANEL_CHROME_W = 100;
inline constexpr int MIN_REPLAY_BOARD = 300;

// The replay board's side for the free area's height: the stored side, or less when the study
// panel around it would not fit.
int fitting_replay_board(int stored_side, int area_h, int frame_h);

// `area` is the screen's free area; `main_at` the main window's frame position now; `frame`
// what a frame and title bar add to a window's contents. `diagram_side_for` turns a board
// side into the diagram window's side.
StudyLayout plan_study_layout(const LayoutRect& area, int main_x, int main_y, LayoutSize main_wanted,
                              LayoutSize main_frame, bool with_diagram,
                              const std::function<int(int)>& diagram_side_for, LayoutSize diagram_frame,
                              int diagram_board_wanted);

// A window of `size` (plus `frame`) at (x, y) moved the least that keeps it inside `area`.
LayoutRect keep_inside(const LayoutRect& area, int x, int y, LayoutSize size, LayoutSize frame);

}  // namespace tavo
