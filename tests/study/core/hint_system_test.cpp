#include "study/core/hint_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "rendering/recording_canvas.h"
#include "support/random.h"

namespace tavo {
namespace {

using Bounds = std::array<int, 4>;

// Bounds are {min_x, min_y, max_x, max_y}. The side is clamped to 1..10, so 15 gives 10 and 0
// gives 1. The minimum is the centre minus (side-1)/2: side 4 at 9 gives 8 up to 8+3 = 11. A
// square that crosses an edge is shifted back so it keeps its side. The centre fields keep the
// value passed even when it is off the board, as the -4,30 case shows.
TEST(HintRegion, SquareAroundACentreStaysOnTheBoard) {
  const struct {
    int cx, cy, size;
    int used;
    Bounds bounds;
  } cases[] = {
      {9, 9, 1, 1, {9, 9, 9, 9}},
      {9, 9, 5, 5, {7, 7, 11, 11}},
      // An even square reaches one line further right and down.
      {9, 9, 4, 4, {8, 8, 11, 11}},
      {0, 0, 5, 5, {0, 0, 4, 4}},
      {18, 18, 4, 4, {15, 15, 18, 18}},
      {1, 17, 6, 6, {0, 13, 5, 18}},
      {9, 9, 15, 10, {5, 5, 14, 14}},
      {9, 9, 0, 1, {9, 9, 9, 9}},
      {-4, 30, 3, 3, {0, 16, 2, 18}},
  };
  for (const auto& c : cases) {
    const HintRegion r(c.cx, c.cy, c.size);
    EXPECT_EQ(r.get_bounds(), c.bounds) << c.cx << "," << c.cy << " size " << c.size;
    EXPECT_EQ(r.size, c.used);
    EXPECT_EQ(std::make_pair(r.center_x, r.center_y), std::make_pair(c.cx, c.cy));
  }
}

TEST(HintSystem, CornersAndQuadrantsArePlacedWithoutChance) {
  const struct {
    int tx, ty, size;
    Bounds bounds;
  } cases[] = {
      {0, 0, 5, {0, 0, 4, 4}},
      {17, 1, 4, {15, 0, 18, 3}},
      {1, 17, 3, {0, 16, 2, 18}},
      {18, 18, 9, {10, 10, 18, 18}},
      {3, 17, 5, {0, 14, 4, 18}},
      {3, 10, 10, {0, 9, 9, 18}},
      {0, 0, 12, {0, 0, 9, 9}},
      // The centre line counts to the right and to the bottom.
      {8, 8, 10, {0, 0, 9, 9}},
      {9, 8, 10, {9, 0, 18, 9}},
      {8, 9, 10, {0, 9, 9, 18}},
      {9, 9, 10, {9, 9, 18, 18}},
      {18, 18, 1, {18, 18, 18, 18}},
      {4, 12, 0, {4, 12, 4, 12}},
      // Targets off the board are clamped first.
      {-3, 25, 1, {0, 18, 0, 18}},
      {25, -3, 2, {17, 0, 18, 1}},
  };
  const HintSystem hints;
  random::seed(7);
  for (const auto& c : cases)
    for (int round = 0; round < 20; ++round)
      ASSERT_EQ(hints.create_hint(c.tx, c.ty, c.size).get_bounds(), c.bounds)
          << c.tx << "," << c.ty << " size " << c.size;
}

// Reseeding with the same seed replays the draws. The first uniform_int(-2, 2) is the x offset and
// the second the y offset, and both are subtracted from the target: ox 2 and oy -1 would give the
// centre 7,10.
TEST(HintSystem, RandomPlacementUsesTheSharedGeneratorXFirst) {
  const HintSystem hints;
  int telling = 0;  // seeds whose offsets tell x from y and + from -
  for (std::uint64_t s = 1; s <= 20; ++s) {
    random::seed(s);
    const long ox = random::uniform_int(-2, 2);
    const long oy = random::uniform_int(-2, 2);
    // Only seeds where ox differs from oy and is non-zero can expose swapped axes or a flipped
    // sign. The EXPECT_GT below makes sure at least one such seed was seen, so the test cannot
    // pass without checking anything.
    telling += ox != oy && ox != 0;
    random::seed(s);
    const HintRegion r = hints.create_hint(9, 9, 5);
    EXPECT_EQ(r.center_x, 9 - ox) << "seed " << s;
    EXPECT_EQ(r.center_y, 9 - oy) << "seed " << s;
  }
  EXPECT_GT(telling, 0);
}

TEST(HintSystem, RandomPlacementCoversEveryOffsetAndContainsTheTarget) {
  const HintSystem hints;
  random::seed(2024);
  std::set<std::pair<int, int>> centres;
  for (int i = 0; i < 2000; ++i) {
    const HintRegion r = hints.create_hint(9, 9, 5);
    ASSERT_TRUE(r.contains(9, 9));
    ASSERT_EQ(r.max_x - r.min_x, 4);
    ASSERT_EQ(r.max_y - r.min_y, 4);
    centres.emplace(r.center_x, r.center_y);
  }
  // Every centre of 7 ... 11 on both axes occurs, and nothing else.
  EXPECT_EQ(centres.size(), 25u);
  // The set orders pairs by x, then y, so begin and rbegin give the smallest and largest centres.
  // Together with 25 distinct centres this shows that all offsets -2..2 occur on both axes over
  // 2000 draws.
  EXPECT_EQ(*centres.begin(), std::make_pair(7, 7));
  EXPECT_EQ(*centres.rbegin(), std::make_pair(11, 11));
}

TEST(HintSystem, EverySquareHasTheAskedSideAndContainsTheTarget) {
  const HintSystem hints;
  random::seed(99);
  for (int size = -1; size <= 12; ++size)
    for (int x = 0; x < 19; ++x)
      for (int y = 0; y < 19; ++y)
        for (int round = 0; round < 3; ++round) {
          const HintRegion r = hints.create_hint(x, y, size);
          const int side = std::clamp(size, 1, 10);
          ASSERT_TRUE(r.contains(x, y)) << x << "," << y << " size " << size;
          ASSERT_EQ(r.max_x - r.min_x + 1, side);
          ASSERT_EQ(r.max_y - r.min_y + 1, side);
          ASSERT_GE(r.min_x, 0);
          ASSERT_GE(r.min_y, 0);
          ASSERT_LE(r.max_x, 18);
          ASSERT_LE(r.max_y, 18);
          ASSERT_EQ(r.size, side);
        }
}

TEST(HintSystem, RandomSquareNearAnEdgeIsShiftedInward) {
  const HintSystem hints;
  random::seed(5);
  std::set<int> min_xs, min_ys;
  for (int i = 0; i < 500; ++i) {
    const HintRegion r = hints.create_hint(1, 9, 7);
    ASSERT_TRUE(r.contains(1, 9));
    ASSERT_EQ(r.max_x - r.min_x, 6);
    min_xs.insert(r.get_bounds()[0]);
    min_ys.insert(r.min_y);
  }
  // Centres 0 ... 4 across; the four left of 4 would reach off the board and are pushed to 0.
  EXPECT_EQ(min_xs, (std::set<int>{0, 1}));
  // Away from an edge, min_y runs from 3 to 9, which means centres 6..12 with half-side 3.
  // get_bounds()[0] above is the same value as min_x.
  EXPECT_EQ(min_ys, (std::set<int>{3, 4, 5, 6, 7, 8, 9}));
}

TEST(HintDrawing, OneStippledRectangleHalfACellBeyondTheSquare) {
  RecordingCanvas canvas;
  const HintRegion r(4, 5, 5);  // 2-6 x 3-7
  draw_hint_on_canvas(canvas, r, 27, 46.5);
  draw_hint_on_canvas(canvas, HintRegion(0, 0, 1), 20, 10, "yellow");
  ASSERT_EQ(canvas.items().size(), 2u);

  const auto& it = canvas.items()[0];
  EXPECT_EQ(it.kind, RecordingCanvas::Kind::Rectangle);
  // Region 2..6 x 3..7 with margin 27 and cell 46.5: left = 27 + 2*46.5 - 23.25 = 96.75 and right
  // = 27 + 6*46.5 + 23.25 - 1 = 328.25. The right and bottom edges lose one pixel.
  EXPECT_EQ(it.coords, (std::vector<double>{96.75, 143.25, 328.25, 374.75}));
  EXPECT_EQ(it.fill, "gray");
  EXPECT_EQ(it.outline, "gray");
  EXPECT_EQ(it.width, 2);
  EXPECT_TRUE(it.stipple_half);
  EXPECT_EQ(it.tags, std::vector<std::string>{"hint"});

  const auto& one = canvas.items()[1];
  // With margin 20 and cell 10 the single cell 0 spans 20 - 5 = 15 to 20 + 5 - 1 = 24. A passed
  // colour sets both fill and outline; without one both are gray.
  EXPECT_EQ(one.coords, (std::vector<double>{15, 15, 24, 24}));
  EXPECT_EQ(one.fill, "yellow");
  EXPECT_EQ(one.outline, "yellow");
}

TEST(HintDrawing, AtTheEdgeTheShadingStopsShortOfTheCoordinateLabels) {
  // The labels stand 15 px outside the edge lines, centred, in a 10-point font.
  constexpr double kMargin = 27, kCell = 46.5, kLabelInnerEdge = kMargin - 15 + 7;
  // At a board edge the shading reaches only 6 px past the edge line instead of half a cell. That
  // gives 27 - 6 = 21 at the top and left, and edge + 6 - 1 at the bottom and right. Both stay
  // inside kLabelInnerEdge (27 - 15 + 7 = 19) and the matching bound of edge + 8. Sides away from
  // an edge keep the half cell.
  const struct {
    HintRegion region;
    std::vector<double> coords;
  } cases[] = {
      {HintRegion(0, 0, 3), {21, 21, 27 + 2 * kCell + kCell / 2 - 1, 27 + 2 * kCell + kCell / 2 - 1}},
      {HintRegion(18, 18, 3), {27 + 16 * kCell - kCell / 2, 27 + 16 * kCell - kCell / 2, 27 + 18 * kCell + 6 - 1,
                               27 + 18 * kCell + 6 - 1}},
      {HintRegion(0, 9, 1), {21, 27 + 9 * kCell - kCell / 2, 27 + kCell / 2 - 1, 27 + 9 * kCell + kCell / 2 - 1}},
  };
  for (const auto& c : cases) {
    RecordingCanvas canvas;
    draw_hint_on_canvas(canvas, c.region, kMargin, kCell);
    ASSERT_EQ(canvas.items().size(), 1u);
    const std::vector<double>& r = canvas.items()[0].coords;
    EXPECT_EQ(r, c.coords);
    EXPECT_GE(r[0], kLabelInnerEdge);
    EXPECT_GE(r[1], kLabelInnerEdge);
    EXPECT_LE(r[2], kMargin + 18 * kCell + 15 - 7);
    EXPECT_LE(r[3], kMargin + 18 * kCell + 15 - 7);
  }
}

TEST(HintDrawing, ClearingRemovesEveryHintAndNothingElse) {
  RecordingCanvas canvas;
  canvas.create_line(0, 0, 10, 10, LineStyle{"black", 1, {"grid"}});
  canvas.create_oval(0, 0, 5, 5, ShapeStyle{"black", "black", 1, false, {"stone"}});
  draw_hint_on_canvas(canvas, HintRegion(3, 3, 3), 20, 30);
  draw_hint_on_canvas(canvas, HintRegion(9, 9, 5), 20, 30);
  // Both hint rectangles go, because clearing deletes by the hint tag. The grid line and the stone
  // stay, in their original order.
  clear_hint_from_canvas(canvas);
  EXPECT_TRUE(canvas.with_tag("hint").empty());
  ASSERT_EQ(canvas.items().size(), 2u);
  EXPECT_TRUE(canvas.items()[0].has_tag("grid"));
  EXPECT_TRUE(canvas.items()[1].has_tag("stone"));
}

}  // namespace
}  // namespace tavo
