/*
 * Checks how BoardGeometry turns a square canvas side into a margin and cell size, and maps a
 * pixel back to a grid line, giving nullopt for clicks past the outer lines.
 */
#include "rendering/board_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavo {
namespace {

TEST(BoardGeometryTest, MarginAndCellFollowTheCanvasSide) {
  struct Case {
    int side, margin, cell;
  };
  for (const Case& c : std::vector<Case>{{900, 27, 47}, {550, 20, 28}, {700, 21, 36}, {699, 20, 36}, {200, 20, 8}}) {
    SCOPED_TRACE(c.side);
    EXPECT_EQ(BoardGeometry::for_side(c.side), (BoardGeometry{c.margin, c.cell}));
  }
  EXPECT_EQ(BoardGeometry::for_side(900).pixel(18), 27 + 18 * 47);
}

TEST(BoardGeometryTest, ClicksRoundHalvesToEvenAndCountOnlyTheGrid) {
  const BoardGeometry g{20, 28};  // 550-pixel canvas
  struct Case {
    double pixel;
    std::optional<int> line;
  };
  // With margin 20 and cell 28, pixel 34 is 0.5 cells in and rounds to 0, and 62 is 1.5 and rounds
  // to 2; pixel 5 is about -0.54, rounds to -1 and has no line.
  const std::vector<Case> cases = {
      {20, 0},  {33, 0},  {34, 0} /* 0.5 */, {35, 1}, {62, 2} /* 1.5 */, {90, 2} /* 2.5 */,
      {6, 0} /* -0.5 */,  {5, std::nullopt},  {524, 18},  {538, 18} /* 18.5 */, {539, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    EXPECT_EQ(g.line_at(c.pixel), c.line);
  }
  EXPECT_EQ(g.point_at(62, 524), (std::pair{2, 18}));
  EXPECT_EQ(g.point_at(62, 539), std::nullopt);
  EXPECT_EQ((BoardGeometry{20, 0}).line_at(20), std::nullopt);
}

}  // namespace
}  // namespace tavo
