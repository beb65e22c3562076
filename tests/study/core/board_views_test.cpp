/*
 * Tests the functions that turn game and controller state into what the board windows draw. These
 * replay moves onto a GoBoard, build display grids for diagram and sequential modes with the right
 * move numbers, and list overlap footnotes. They also draw marker shapes, recorded by a
 * RecordingCanvas, and do the sizing arithmetic of the diagram window. Games come from make_game,
 * whose filler moves never touch, so the only capture is the one corner_capture sets up.
 */
#include "study/core/board_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rendering/recording_canvas.h"
#include "study/core/board_test_games.h"

namespace tavo {
namespace {

using test::make_game;
using Lines = std::vector<std::string>;
using Kind = RecordingCanvas::Kind;

// The grid is indexed by column first, as grid[x][y], with the zero-based coordinates of a
// MoveRecord.
StoneValue at(const DisplayGrid& grid, const MoveRecord& m) {
  return grid[static_cast<std::size_t>(m.x)][static_cast<std::size_t>(m.y)];
}

// Counts the non-empty cells. Tests use it to show that captured stones and moves not yet due are
// absent.
int stone_count(const DisplayGrid& grid) {
  int n = 0;
  for (const auto& column : grid)
    for (const StoneValue& v : column) n += v.is_none() ? 0 : 1;
  return n;
}

// "moves" mode splits the game into diagrams of a fixed number of moves each.
StudySettings diagrams_of(int moves_per_diagram) {
  StudySettings s;
  s.diagram_mode = "moves";
  s.moves_per_diagram = moves_per_diagram;
  return s;
}

// ---- replayed positions ----

TEST(ReplayOnto, CapturedStonesVanishAndEarlierCountsBringThemBack) {
  // Move 1 is black at (1,0), move 2 white at (0,0), and move 3 black at (0,1), which takes the
  // white stone.
  const test::TestGame game = make_game(5, test::corner_capture());
  GoBoard board;
  // replay_onto is expected to clear this stone, so every replay starts from an empty board.
  board.set_stone(10, 10, StoneValue::black());  // left from an earlier drawing
  replay_onto(board, {}, game.moves, 2);
  // GoBoard is read one-based here: move 2, at (0,0), appears at (1,1).
  EXPECT_EQ(board.get_stone(1, 1), StoneValue::white());
  EXPECT_TRUE(board.get_stone(10, 10).is_none());
  // Replaying up to move 3 removes the white stone again. The stones come from a fresh replay, not
  // from the board as it was left.
  replay_onto(board, {}, game.moves, 3);
  EXPECT_TRUE(board.get_stone(1, 1).is_none());
  EXPECT_EQ(board.get_stone(2, 1), StoneValue::black());
  // Asking for 99 moves replays all 5. Move 5 is black because odd moves are black.
  replay_onto(board, {}, game.moves, 99);  // clamped to the moves there are
  EXPECT_EQ(board.get_stone(game.moves[4].x + 1, game.moves[4].y + 1), StoneValue::black());
}

// Setup stones go down before the moves. The setup point (19,2) lies off the 0–18 board and is
// skipped without breaking the board.
TEST(ReplayOnto, SetupFirstAndOffBoardPointsSkipped) {
  GoBoard board;
  replay_onto(board, {{3, 3, StoneColor::WHITE}, {19, 2, StoneColor::BLACK}}, {{4, 4, StoneColor::BLACK}}, 1);
  EXPECT_EQ(board.get_stone(4, 4), StoneValue::white());
  EXPECT_EQ(board.get_stone(5, 5), StoneValue::black());
  EXPECT_EQ(board.check_consistency(), "");
}

TEST(PositionBeforeMove, AppliesCapturesAndClamps) {
  // The root "AB[ss]" adds a black setup stone at (18,18), the last point in SGF letters.
  const test::TestGame game = make_game(6, test::corner_capture(), {}, "AB[ss]");
  const StaticDiagramRenderer renderer(game.sgf);
  // Points here are zero-based, unlike GoBoard. Before move 3 the map holds the setup stone plus
  // moves 1 and 2, so its size is 3.
  const auto before3 = position_before_move(&renderer, 3, 6);
  EXPECT_EQ(before3.size(), 3u);  // the setup stone and moves 1, 2
  EXPECT_EQ(before3.at({0, 0}), StoneValue::white());
  EXPECT_EQ(before3.at({18, 18}), StoneValue::black());
  // Before move 5 there are moves 1–4 plus the setup stone, minus the captured move 2, so 4
  // stones.
  const auto before5 = position_before_move(&renderer, 5, 6);
  EXPECT_FALSE(before5.count({0, 0}));
  EXPECT_EQ(before5.size(), 4u);
  // 50 is clamped to all six moves: 1 setup stone + 6 moves − 1 captured = 6. A negative move
  // leaves only the setup stone, and a null renderer gives an empty map.
  EXPECT_EQ(position_before_move(&renderer, 50, 6).size(), 6u);
  EXPECT_EQ(position_before_move(&renderer, -3, 6).size(), 1u);
  EXPECT_TRUE(position_before_move(nullptr, 5, 6).empty());
}

// ---- the diagram ----

class DiagramNumbering : public ::testing::Test {
 protected:
  // Moves 1 ... 100 in diagrams of 50; the corner capture happens before the second one.
  void load(StudySettings s, int at_move) {
    // Each load replaces the game and its diagrams, so every table row starts fresh.
    game = make_game(100, test::corner_capture());
    controller.load_game(game.sgf, s);
    controller.restore_to_move(at_move);
  }
  // Moves are counted from 1, as in the diagrams.
  const MoveRecord& move(int n) const { return game.moves.at(static_cast<std::size_t>(n - 1)); }

  test::TestGame game;
  GameStudyController controller;
};

// At move 60 the second diagram shows all 50 of its moves, including those not yet played. It
// numbers them 1–50, and the numbered stone's flag follows its colour: true for odd, black moves.
// The 99 stones are the 100 moves less the captured move 2.
TEST_F(DiagramNumbering, SecondDiagramCountsFromItsFirstMoveOverPlainEarlierStones) {
  load(diagrams_of(50), 60);
  const DisplayGrid grid = diagram_display_grid(controller);
  EXPECT_EQ(at(grid, move(51)), StoneValue::numbered(true, 1));
  EXPECT_EQ(at(grid, move(100)), StoneValue::numbered(false, 50));
  EXPECT_EQ(at(grid, move(1)), StoneValue::black());
  EXPECT_EQ(at(grid, move(50)), StoneValue::white());
  EXPECT_TRUE(at(grid, move(2)).is_none()) << "captured by move 3";
  EXPECT_EQ(stone_count(grid), 99);
}

// At move 60, moves 51–60 are already found and move 61 is the next one.
TEST_F(DiagramNumbering, ShownNumbersFollowTheSettings) {
  struct Case {
    const char* name;
    bool continue_numbering;
    bool hide_found;
    bool show_numbers;
    StoneValue move51, move60, move61;
  };
  const StoneValue B = StoneValue::black(), W = StoneValue::white();
  const Case cases[] = {
      {"counted from the diagram", false, false, true, StoneValue::numbered(true, 1), StoneValue::numbered(false, 10),
       StoneValue::numbered(true, 11)},
      {"continued", true, false, true, StoneValue::numbered(true, 51), StoneValue::numbered(false, 60),
       StoneValue::numbered(true, 61)},
      {"found moves hidden", false, true, true, B, W, StoneValue::numbered(true, 11)},
      {"numbers off", false, false, false, B, W, B},
  };
  for (const Case& c : cases) {
    StudySettings s = diagrams_of(50);
    s.diagram_continue_numbering = c.continue_numbering;
    s.hide_move_numbers = c.hide_found;
    // show_move_numbers is set on the controller after each load, not through the settings.
    load(s, 60);
    controller.show_move_numbers = c.show_numbers;
    const DisplayGrid grid = diagram_display_grid(controller);
    EXPECT_EQ(at(grid, move(51)), c.move51) << c.name;
    EXPECT_EQ(at(grid, move(60)), c.move60) << c.name;
    EXPECT_EQ(at(grid, move(61)), c.move61) << c.name;
  }
}

// "all" makes one diagram of the whole game. With smart digits, move 120 shows as 20, while 100
// stays 100; without them it shows as 120.
TEST(DiagramSmartDigits, NumbersAboveOneHundredWrapOnlyWhenOn) {
  const test::TestGame game = make_game(120);
  for (const bool smart : {true, false}) {
    GameStudyController controller;
    StudySettings s;
    s.diagram_mode = "all";
    s.diagram_smart_digits = smart;
    controller.load_game(game.sgf, s);
    const DisplayGrid grid = diagram_display_grid(controller);
    EXPECT_EQ(at(grid, game.moves[119]), StoneValue::numbered(false, smart ? 20 : 120)) << smart;
    EXPECT_EQ(at(grid, game.moves[99]), StoneValue::numbered(false, 100)) << smart;
  }
}

// A default controller has no diagram, so nothing is drawn and no footnote is listed.
TEST(DiagramDisplay, NothingWithoutADiagram) {
  GameStudyController controller;
  EXPECT_EQ(stone_count(diagram_display_grid(controller)), 0);
  EXPECT_TRUE(diagram_overlap_lines(controller).empty());
}

TEST(DiagramOverlaps, RenumberedWithTheDiagramAndForeignMovesDropped) {
  // Move 89 on the point of 14, move 95 on the point of 60.
  const test::TestGame game = make_game(100, {}, {{89, 14}, {95, 60}});
  GameStudyController whole;
  StudySettings all;
  all.diagram_mode = "all";
  whole.load_game(game.sgf, all);
  EXPECT_EQ(diagram_overlap_lines(whole), (Lines{"89 at 14", "95 at 60"}));

  // In diagrams of 50, at move 60 the current diagram is 51–100. Move 95 on move 60's point is
  // renumbered to "45 at 10". "89 at 14" is dropped because move 14 belongs to the first diagram.
  GameStudyController halves;
  halves.load_game(game.sgf, diagrams_of(50));
  halves.restore_to_move(60);
  EXPECT_EQ(diagram_overlap_lines(halves), (Lines{"45 at 10"}));

  // An overlap naming a move of another diagram is not this diagram's to show.
  halves.diagrams[1].overlaps[{5, 5}] = {30, 70};
  // The diagram's own footnotes still hold "70 at 30", but move 30 lies in the first diagram, so
  // diagram_overlap_lines leaves it out.
  ASSERT_THAT(halves.diagrams[1].get_footnotes(), ::testing::Contains("70 at 30"));
  EXPECT_EQ(diagram_overlap_lines(halves), (Lines{"45 at 10"}));
}

// ---- sequential memorisation ----

class SequentialDrawing : public ::testing::Test {
 protected:
  // Chunks of 20; in the second chunk move 32 replays move 23's point, 29 replays 22's, and
  // 35 and then 38 replay the point of move 5, which lies before the chunk (a ko).
  void SetUp() override {
    // At move 20 the current chunk is moves 21–40, with chunk_start 20 and nothing of it placed
    // yet.
    game = make_game(60, {}, {{32, 23}, {29, 22}, {35, 5}, {38, 5}});
    StudySettings s;
    s.game_mode = "sequential_memorization";
    s.sequential_chunk_size = 20;
    controller.load_game(game.sgf, s);
    controller.restore_to_move(20);
  }
  const MoveRecord& move(int n) const { return game.moves.at(static_cast<std::size_t>(n - 1)); }
  // The chunk is dereferenced without a check; sequential mode always has one here.
  SequentialChunk chunk() const { return *controller.get_current_sequential_chunk(); }

  test::TestGame game;
  GameStudyController controller;
};

// Before any placement the grid shows moves 1–20 as plain stones and the chunk's 20 moves numbered
// 1–20.
TEST_F(SequentialDrawing, ChunkNumberedUntilItsFirstPlacement) {
  ASSERT_EQ(chunk().chunk_start, 20);
  DisplayGrid grid = sequential_display_grid(controller, chunk());
  EXPECT_EQ(at(grid, move(20)), StoneValue::white());
  EXPECT_EQ(at(grid, move(21)), StoneValue::numbered(true, 1));
  EXPECT_EQ(at(grid, move(40)), StoneValue::numbered(false, 20));
  EXPECT_EQ(at(grid, move(22)), StoneValue::numbered(false, 2)) << "first move at a point wins";
  EXPECT_EQ(at(grid, move(5)), StoneValue::numbered(true, 15)) << "a chunk number covers an earlier stone";
  EXPECT_TRUE(at(grid, move(41)).is_none());
  // 40 moves land on 36 points, because moves 29, 32, 35 and 38 repeat earlier points.
  EXPECT_EQ(stone_count(grid), 20 + 20 - 4);

  // After one chunk move is placed, the grid holds only the 20 stones from before the chunk. Move
  // 21 is absent and move 5's point is plain black again.
  controller.restore_to_move(21);
  ASSERT_EQ(chunk().placed_count, 1);
  grid = sequential_display_grid(controller, chunk());
  EXPECT_EQ(at(grid, move(5)), StoneValue::black());
  EXPECT_TRUE(at(grid, move(21)).is_none());
  EXPECT_EQ(stone_count(grid), 20);
}

// The lines sort as text, so "9 at 2" comes after "18 at 15". The pairs are chunk numbers: 32→12
// on 23→3, and 29→9 on 22→2. Move 35 sits on move 5's point, which lies outside the chunk, so it
// gets no line.
TEST_F(SequentialDrawing, OverlapsOnlyWithinTheChunkSortedAsText) {
  // Move 38 is listed against 35, the first chunk move on that point, so that it is shown.
  EXPECT_EQ(sequential_overlap_lines(controller, chunk()), (Lines{"12 at 3", "18 at 15", "9 at 2"}));
  // Once a chunk move is placed, no overlap lines are listed.
  controller.restore_to_move(21);
  EXPECT_TRUE(sequential_overlap_lines(controller, chunk()).empty());
}

// Moves 41–60 are the last chunk. A size of 30 would reach move 70, but drawing stops at move 60:
// 60 moves on 56 points.
TEST_F(SequentialDrawing, LastShortChunkEndsWithTheGame) {
  controller.restore_to_move(40);
  SequentialChunk c = chunk();
  c.chunk_size = 30;  // would reach move 70 of 60
  const DisplayGrid grid = sequential_display_grid(controller, c);
  EXPECT_EQ(stone_count(grid), 60 - 4);
}

// ---- marks drawn on a board ----

TEST(LastMoveMarker, SizesFollowTheCell) {
  // The expected sizes come from the table: a circle's radius is 7 at cell 28, 11 at cell 47 and 5
  // at cell 12. A cross's half-length is 5 at cell 28 and 9 at cell 47. The cross is white on a
  // black stone and black on a white one, and an empty style draws a circle.
  struct Case {
    int cell;
    std::string style;
    bool on_black;
    double half;  // radius or half-length
    std::string colour;
  };
  const Case cases[] = {
      {28, "circle", true, 7, "red"},   {47, "circle", false, 11, "red"}, {12, "circle", false, 5, "red"},
      {28, "cross", true, 5, "white"},  {47, "cross", false, 9, "black"}, {47, "", true, 11, "red"},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    // The first marker must be gone after the second call. Every item left carries the marker tag,
    // and their count is that of one marker alone.
    draw_last_move_marker(canvas, 100, 200, c.cell, "circle", false);
    draw_last_move_marker(canvas, 100, 200, c.cell, c.style, c.on_black);
    const auto items = canvas.with_tag(LAST_MOVE_MARKER_TAG);
    const std::string name = std::to_string(c.cell) + " " + c.style;
    ASSERT_EQ(canvas.items().size(), items.size()) << name;
    if (c.style == "cross") {
      ASSERT_EQ(items.size(), 2u) << name;
      EXPECT_EQ(items[0]->coords, (std::vector<double>{100 - c.half, 200 - c.half, 100 + c.half, 200 + c.half}));
      EXPECT_EQ(items[1]->coords, (std::vector<double>{100 + c.half, 200 - c.half, 100 - c.half, 200 + c.half}));
      for (const auto* it : items) {
        EXPECT_EQ(it->kind, Kind::Line);
        EXPECT_EQ(it->fill, c.colour) << name;
        EXPECT_EQ(it->width, 2);
      }
    } else {
      ASSERT_EQ(items.size(), 1u) << name;
      EXPECT_EQ(items[0]->kind, Kind::Oval);
      EXPECT_EQ(items[0]->coords, (std::vector<double>{100 - c.half, 200 - c.half, 100 + c.half, 200 + c.half}))
          << name;
      EXPECT_EQ(items[0]->outline, "red");
      EXPECT_EQ(items[0]->fill, "");
      EXPECT_EQ(items[0]->width, 2);
    }
  }
}

// The function takes no cell size: the radius is 8 around (47,74), giving 39..55 by 66..82.
TEST(WrongClickCircle, FixedRadiusWhateverTheCell) {
  RecordingCanvas canvas;
  const ItemId id = draw_wrong_click_circle(canvas, 47, 74);
  const auto* it = canvas.find(id);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->coords, (std::vector<double>{39, 66, 55, 82}));
  EXPECT_EQ(it->outline, "red");
  EXPECT_EQ(it->fill, "");
  EXPECT_EQ(it->width, 2);
  EXPECT_TRUE(it->has_tag(WRONG_CLICK_TAG));
}

// ---- the diagram window's arithmetic ----

TEST(DiagramInfoLine, PlayersOnlyWhenGivenAndTheNextMoveShown) {
  // With 10 moves played the line shows move 11, the next one. At 120 of 120 it stays at 120, and
  // a missing player name shows as "Unknown".
  const ProgressInfo p{10, 120, 2, 5};
  EXPECT_EQ(diagram_info_line(p, std::nullopt), "Move 11/120 | Diagram 2/5");
  EXPECT_EQ(diagram_info_line(p, PlayerNames{"Cho", "Ryu"}), "Cho vs Ryu | Move 11/120 | Diagram 2/5");
  EXPECT_EQ(diagram_info_line(p, PlayerNames{std::nullopt, "Ryu"}), "Unknown vs Ryu | Move 11/120 | Diagram 2/5");
  EXPECT_EQ(diagram_info_line({120, 120, 5, 5}, std::nullopt), "Move 120/120 | Diagram 5/5");
}

// Every row fits this rule: side is the larger of w and h, but at least 260. needs_squaring is
// true when w and h differ, and board_side is side − label − 12, but at least 200. For example 700
// − 20 − 12 = 668, while 300 − 100 − 12 = 188 is raised to 200.
TEST(FitSquare, KeepsTheLargerSideAndLeavesRoomForTheLine) {
  struct Case {
    int w, h, label;
    SquareFit want;
  };
  const Case cases[] = {
      {700, 500, 20, {700, true, 668}},  {500, 700, 20, {700, true, 668}}, {640, 640, 17, {640, false, 611}},
      {100, 100, 24, {260, false, 224}}, {120, 90, 24, {260, true, 224}},  {300, 250, 100, {300, true, 200}},
  };
  for (const Case& c : cases) {
    const SquareFit got = fit_square(c.w, c.h, c.label);
    EXPECT_EQ(got.side, c.want.side) << c.w << "x" << c.h;
    EXPECT_EQ(got.needs_squaring, c.want.needs_squaring) << c.w << "x" << c.h;
    EXPECT_EQ(got.board_side, c.want.board_side) << c.w << "x" << c.h;
  }
}

// The fraction is dropped (650.9 gives 650), and anything under 200 becomes 200.
TEST(BoardSideOf, WholePartAtLeastTwoHundred) {
  EXPECT_EQ(board_side_of(150), 200);
  EXPECT_EQ(board_side_of(650.9), 650);
  EXPECT_EQ(board_side_of(200), 200);
}

}  // namespace
}  // namespace tavo
