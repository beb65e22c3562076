/*
 * Tests how an Orientation shows a game record turned, mirrored or with colours swapped, and how
 * the study settings pick one. Orientation maps record points and stone colours to the shown board
 * with to_view and back with from_view or inverse(), inside a square that record_square reads from
 * the record's SZ and moves. choose_orientation combines settings with that square and draws from
 * support/random only when a setting asks for chance. oriented_game_row and orientation_label then
 * carry the chosen variant into the game's row and its caption.
 */
#include "study/core/orientation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "study/core/sgf_text.h"
#include "study/localization/localization.h"
#include "support/random.h"

namespace tavo::test {
namespace {

// Each row traces (3, 1) through one symmetry: rotate_90 sends (x, y) to (size-1-y, x), so on 19 x
// 19 it gives (18-1, 3) = (17, 3) and on 9 x 9 it gives (8-1, 3) = (7, 3).
TEST(Orientation, EachSymmetryMovesAPointWhereTheBoardTurnsOrMirrors) {
  struct Case {
    Symmetry symmetry;
    const char* name;
    Point on19;  // where (3, 1) goes on the 19 x 19 grid
    Point on9;   // and on a 9 x 9 board
  };
  const std::vector<Case> cases = {
      {Symmetry::Identity, "identity", {3, 1}, {3, 1}},
      {Symmetry::Rotate90, "rotate_90", {17, 3}, {7, 3}},  // the top edge goes to the right
      {Symmetry::Rotate180, "rotate_180", {15, 17}, {5, 7}},
      {Symmetry::Rotate270, "rotate_270", {1, 15}, {1, 5}},  // the top edge goes to the left
      {Symmetry::MirrorLeftRight, "mirror_left_right", {15, 1}, {5, 1}},
      {Symmetry::MirrorTopBottom, "mirror_top_bottom", {3, 17}, {3, 7}},
      {Symmetry::MirrorDiagonal, "mirror_diagonal", {1, 3}, {1, 3}},
      {Symmetry::MirrorAntiDiagonal, "mirror_anti_diagonal", {17, 15}, {7, 5}},
  };
  // Ties the table to the enum so that a new symmetry without a row fails here.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(SYMMETRY_COUNT));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(symmetry_name(c.symmetry), c.name);
    EXPECT_EQ(symmetry_from_name(c.name), c.symmetry);
    EXPECT_EQ(Orientation(c.symmetry, false).to_view(Point{3, 1}), c.on19);
    EXPECT_EQ(Orientation(c.symmetry, false, 9).to_view(Point{3, 1}), c.on9);
  }
  EXPECT_EQ(symmetry_from_name("rotate_45"), std::nullopt);
  // One fewer than SYMMETRY_COUNT, so fixed_symmetries leaves one of the eight symmetries out.
  EXPECT_EQ(fixed_symmetries().size(), 7u);
}

// Covers 8 symmetries by 2 swap settings by 3 board sizes, which is 48 variants, each checked at
// every point of its board.
TEST(Orientation, EveryVariantIsABijectionThatFromViewUndoes) {
  for (int i = 0; i < SYMMETRY_COUNT; ++i) {
    for (bool swap : {false, true}) {
      for (int size : {19, 13, 9}) {
        const Orientation o(static_cast<Symmetry>(i), swap, size);
        SCOPED_TRACE(std::string(symmetry_name(o.symmetry())) + (swap ? " swapped" : "") + " " +
                     std::to_string(size));
        std::set<Point> images;
        for (int x = 0; x < size; ++x) {
          for (int y = 0; y < size; ++y) {
            const Point shown = o.to_view(Point{x, y});
            EXPECT_GE(shown.first, 0);
            EXPECT_GE(shown.second, 0);
            EXPECT_LT(shown.first, size);
            EXPECT_LT(shown.second, size);
            EXPECT_EQ(o.from_view(shown), (Point{x, y}));
            EXPECT_EQ(o.inverse().to_view(shown), (Point{x, y}));
            images.insert(shown);
          }
        }
        // Every image lands on the board and all of them are distinct, so size * size distinct
        // images mean the map is one-to-one and onto the grid.
        EXPECT_EQ(images.size(), static_cast<std::size_t>(size * size));
        EXPECT_EQ(o.to_view(StoneColor::BLACK), swap ? StoneColor::WHITE : StoneColor::BLACK);
        EXPECT_EQ(o.from_view(o.to_view(StoneColor::WHITE)), StoneColor::WHITE);
        EXPECT_EQ(o.to_view(StoneColor::EMPTY), StoneColor::EMPTY);
        // A pass uses PASS_COORD for both coordinates and must pass through unchanged rather than
        // be moved like a point.
        EXPECT_EQ(o.to_view(Point{PASS_COORD, PASS_COORD}), (Point{PASS_COORD, PASS_COORD}));
      }
    }
  }
}

TEST(Orientation, ASmallBoardTurnsInsideItsOwnSquare) {
  // SZ[9] is used only when it is square, 19 or smaller, and holds every stone; failing any of
  // these falls back to the 19 x 19 grid.
  EXPECT_EQ(record_square("(;GM[1]SZ[9];B[cc];W[gg])"), 9);
  EXPECT_EQ(record_square("(;GM[1];B[cc])"), 19);
  EXPECT_EQ(record_square("(;GM[1]SZ[19:13];B[cc])"), 19) << "an oblong board turns on the grid";
  // pd is (15, 3), which lies off a 9 x 9 board.
  EXPECT_EQ(record_square("(;GM[1]SZ[9];B[cc];W[pd])"), 19) << "a stone outside SZ";
  EXPECT_EQ(record_square("(;GM[1]SZ[25];B[cc])"), 19);

  const Orientation o = choose_orientation({ORIENTATION_FIXED, "rotate_180", SWAP_NEVER}, "(;GM[1]SZ[9];B[ab])");
  EXPECT_EQ(o.size(), 9);
  // ab is column 0, row 1; turning it half a turn on 9 x 9 gives (8-0, 8-1) = (8, 7), not the 19 x
  // 19 answer (18, 17).
  EXPECT_EQ(o.to_view(Point{0, 1}), (Point{8, 7}));
}

TEST(Orientation, SettingsChooseFixedOrDrawnVariants) {
  random::seed(11);
  const std::string sgf = sgf_game(distinct_moves(5));
  // Empty settings mean the record as it is, with no colour swap.
  EXPECT_EQ(choose_orientation({}, sgf), Orientation());
  EXPECT_EQ(choose_orientation({ORIENTATION_FIXED, "mirror_diagonal", SWAP_ALWAYS}, sgf),
            Orientation(Symmetry::MirrorDiagonal, true));
  // As-recorded ignores the symmetry name but still honours the swap setting.
  EXPECT_EQ(choose_orientation({ORIENTATION_AS_RECORDED, "mirror_diagonal", SWAP_ALWAYS}, sgf),
            Orientation(Symmetry::Identity, true));
  EXPECT_EQ(choose_orientation({"sideways", "rotate_90", "sometimes"}, sgf), Orientation()) << "unknown values";

  // Nothing random is drawn when nothing random is asked for: the hints' draws stay as they were.
  random::seed(5);
  const long before = random::uniform_int(0, 1'000'000);
  random::seed(5);
  (void)choose_orientation({ORIENTATION_FIXED, "rotate_270", SWAP_NEVER}, sgf);
  EXPECT_EQ(random::uniform_int(0, 1'000'000), before);

  std::set<std::pair<int, bool>> seen;
  for (int i = 0; i < 400; ++i) {
    const Orientation o = choose_orientation({ORIENTATION_RANDOM, "rotate_90", SWAP_RANDOM}, sgf);
    seen.insert({static_cast<int>(o.symmetry()), o.swaps_colours()});
  }
  // 8 symmetries times 2 colour settings give 16 variants; 400 draws seeded from the seed set
  // above are enough to meet all of them.
  EXPECT_EQ(seen.size(), 16u) << "every variant comes up";
}

TEST(Orientation, SwappedColoursNameThePlayersOnTheirShownColours) {
  Row game;
  game.set("Game_ID", std::int64_t{4});
  game.set("Black_Player", std::string("Lee"));
  game.set("Black_Rank", std::string("9p"));
  game.set("White_Player", std::string("Cho"));
  game.set("Result", std::string("B+R"));
  game.set("Hash", std::string("abc"));
  // Turning the board without swapping colours leaves the row equal to the original.
  EXPECT_EQ(oriented_game_row(game, Orientation(Symmetry::Rotate90, false)), game);

  const Row shown = oriented_game_row(game, Orientation(Symmetry::Identity, true));
  EXPECT_EQ(shown.get_text("Black_Player"), "Cho");
  EXPECT_EQ(shown.get_text("White_Player"), "Lee");
  EXPECT_EQ(shown.get_text("White_Rank"), "9p");
  // Ranks swap with their players, so a missing White_Rank becomes a null Black_Rank.
  EXPECT_TRUE(shown.is_null("Black_Rank"));
  EXPECT_EQ(shown.get_text("Result"), "W+R");
  EXPECT_EQ(shown.get_text("Hash"), "abc");
  // Only a result that names a winner's colour changes; draws, zero, empty and unknown results
  // pass through as they are.
  for (const auto& [result, swapped] : std::vector<std::pair<std::string, std::string>>{
           {"W+0.5", "B+0.5"}, {"Draw", "Draw"}, {"0", "0"}, {"", ""}, {"?", "?"}}) {
    game.set("Result", result);
    EXPECT_EQ(oriented_game_row(game, Orientation(Symmetry::Identity, true)).get_text("Result"), swapped) << result;
  }
}

TEST(Orientation, LabelInBothLanguages) {
  // The destructor puts English back however the test ends, so later tests keep the language they
  // expect.
  struct English {
    ~English() { Localization::set_language("en"); }
  } restore;
  Localization::set_language("en");
  // The plain orientation has an empty label, so nothing is shown for it.
  EXPECT_EQ(orientation_label(Orientation()), "");
  EXPECT_EQ(orientation_label(Orientation(Symmetry::MirrorLeftRight, false)), "Mirrored left to right");
  EXPECT_EQ(orientation_label(Orientation(Symmetry::MirrorLeftRight, true)), "Mirrored left to right, colours swapped");
  EXPECT_EQ(orientation_label(Orientation(Symmetry::Identity, true)), "Colours swapped");
  Localization::set_language("uk");
  EXPECT_EQ(orientation_label(Orientation(Symmetry::MirrorLeftRight, true)), "Дзеркально зліва направо, кольори поміняно");
}

}  // namespace
}  // namespace tavo::test
