#include "study/core/window_layout.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

// The diagram window of the program: its side is the board's plus the info line and paddings.
int diagram_side(int board) { return board + 32; }

bool inside(const LayoutRect& area, const LayoutRect& r, LayoutSize frame) {
  return r.x >= area.x && r.y >= area.y && r.x + r.w + frame.w <= area.x + area.w &&
         r.y + r.h + frame.h <= area.y + area.h;
}

bool overlap(const LayoutRect& a, LayoutSize fa, const LayoutRect& b, LayoutSize fb) {
  return a.x < b.x + b.w + fb.w && b.x < a.x + a.w + fa.w && a.y < b.y + b.h + fb.h && b.y < a.y + a.h + fa.h;
}

TEST(WindowLayoutTest, MainWindowStaysAndTheDiagramGoesBesideIt) {
  const LayoutSize frame{4, 30};
  const struct {
    const char* name;
    LayoutRect area;
    int main_x, main_y;
    LayoutSize main_wanted;
    int board_wanted;
    LayoutRect main;      // expected
    int diagram_x;        // expected
    int diagram_board;    // expected
    bool apart;           // the two do not overlap
  } cases[] = {
      // Room on the right of a window at the left edge: the board keeps its size.
      {"wide screen", {0, 0, 1920, 1050}, 0, 0, {700, 900}, 800, {0, 0, 700, 900}, 724, 800, true},
      // More room on the left: the diagram goes there, the main window stays.
      {"window on the right", {0, 0, 1920, 1050}, 1200, 50, {700, 900}, 800, {1200, 50, 700, 900}, 344, 800, true},
      // 1080 less a panel: the board shrinks to the screen's height, the setting is the caller's.
      {"low screen", {0, 0, 1920, 1040}, 0, 0, {700, 900}, 1000, {0, 0, 700, 900}, 724, 978, true},
      // 1366×768 with the window at the left: the board takes the room beside it.
      {"small screen", {0, 0, 1366, 768}, 0, 0, {528, 728}, 1000, {0, 0, 528, 728}, 552, 706, true},
      // A window partly off the screen is brought back in, no further.
      {"off to the right", {0, 0, 1366, 768}, 1200, 0, {528, 728}, 600, {834, 0, 528, 728}, 178, 600, true},
      // A window asking for more than the screen is cut to it; the board takes the room left.
      {"too tall", {0, 0, 1366, 768}, 100, 100, {700, 900}, 600, {100, 0, 700, 738}, 824, 506, true},
      // No readable board fits beside a centred window: the diagram overlaps it instead.
      {"centred on a small screen", {0, 0, 1024, 768}, 250, 0, {528, 728}, 1000, {250, 0, 528, 728}, 0, 706, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StudyLayout l = plan_study_layout(c.area, c.main_x, c.main_y, c.main_wanted, frame, true, diagram_side,
                                            frame, c.board_wanted);
    EXPECT_EQ(l.main.x, c.main.x);
    EXPECT_EQ(l.main.y, c.main.y);
    EXPECT_EQ(l.main.w, c.main.w);
    EXPECT_EQ(l.main.h, c.main.h);
    EXPECT_EQ(l.diagram.x, c.diagram_x);
    EXPECT_EQ(l.diagram_board, c.diagram_board);
    EXPECT_EQ(l.diagram.w, diagram_side(l.diagram_board));
    EXPECT_TRUE(inside(c.area, l.main, frame));
    EXPECT_TRUE(inside(c.area, l.diagram, frame));
    EXPECT_EQ(!overlap(l.main, frame, l.diagram, frame), c.apart);
  }
}

TEST(WindowLayoutTest, WithoutADiagramOnlyTheMainWindowIsPlaced) {
  const StudyLayout l = plan_study_layout({0, 0, 1366, 768}, -50, 700, {700, 900}, {0, 40}, false, diagram_side,
                                          {0, 40}, 800);
  EXPECT_EQ(l.main.x, 0);
  EXPECT_EQ(l.main.y, 0);
  EXPECT_EQ(l.main.h, 728);
  EXPECT_EQ(l.diagram.w, 0);
}

TEST(WindowLayoutTest, ReplayBoardShrinksOnlyForALowScreen) {
  EXPECT_EQ(fitting_replay_board(600, 1080, 40), 600);
  EXPECT_EQ(fitting_replay_board(600, 768, 40), 428);
  EXPECT_EQ(fitting_replay_board(600, 500, 40), MIN_REPLAY_BOARD);
}

}  // namespace
}  // namespace tavo
