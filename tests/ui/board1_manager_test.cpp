/*
 * Tests Board1Manager, which draws numbered diagrams of the game loaded in a GameStudyController
 * onto a SceneCanvas, shows hints and turns board clicks into point callbacks. Each test loads the
 * fixture game with some settings and restores a number of completed moves. It then builds the
 * manager on a 550-pixel canvas and reads back the stones and numbers drawn. The fixture game has
 * 100 moves and a corner capture, and move 95 is played on the point of move 60; the diagram and
 * overlap checks rely on both.
 */
#include "study/ui/board1_manager.h"

#include <gtest/gtest.h>

#include <QGraphicsProxyWidget>
#include <QTest>

#include <memory>

#include "study/core/board_test_games.h"
#include "study/core/game_study_controller.h"
#include "study/core/hint_system.h"
#include "study/db/study_database.h"
#include "study/ui/scene_canvas.h"
#include "test_support/temp_dir.h"
#include "ui/board_scene.h"

namespace tavo {
namespace {

using test::ShownStone;
using Lines = std::vector<std::string>;
using Points = std::vector<std::pair<int, int>>;

// A 550-pixel board: margin 20, cell 28.
const BoardGeometry k550{20, 28};

class Board1Test : public ::testing::Test {
 protected:
  void SetUp() override { db = std::make_unique<StudyDatabase>(dir / "study.db"); }

  // `game` loaded with `s`, `done` moves completed, drawn on a 550-pixel board.
  Board1Manager& make_board(const StudySettings& s, int done) {
    controller.load_game(game.sgf, s);
    controller.restore_to_move(done);
    // Clicks reach the test through this callback and are collected in clicks.
    board = std::make_unique<Board1Manager>(
        &canvas, 550, [this](int x, int y) { clicks.push_back({x, y}); }, db.get());
    board->set_controller(&controller);
    return *board;
  }
  std::map<test::BoardPointXY, ShownStone> stones() const {
    // Uses the manager's current geometry, not a fixed one, so it still reads stones after
    // resize_board.
    return test::shown_stones(canvas, BoardGeometry{board->margin, board->cell_size});
  }
  ShownStone stone_of(int n) const {
    const MoveRecord& m = game.moves.at(static_cast<std::size_t>(n - 1));
    const auto s = stones();
    const auto it = s.find({m.x, m.y});
    // A point with nothing drawn comes back as colour '-' with no number.
    return it == s.end() ? ShownStone{'-', ""} : it->second;
  }
  // Diagrams hold 50 moves each, so the 100-move game splits into moves 1-50 and 51-100.
  static StudySettings halves(bool continue_numbering = false) {
    StudySettings s;
    s.diagram_mode = "moves";
    s.moves_per_diagram = 50;
    s.diagram_continue_numbering = continue_numbering;
    return s;
  }

  test::TempDir dir;
  std::unique_ptr<StudyDatabase> db;
  SceneCanvas canvas{550, 550};
  test::TestGame game = test::make_game(100, test::corner_capture(), {{95, 60}});
  GameStudyController controller;
  std::unique_ptr<Board1Manager> board;
  Points clicks;
};

TEST_F(Board1Test, DiagramNumbersCountFromItsFirstMoveOverPlainEarlierStones) {
  // With 60 moves done, the diagram shown covers moves 51-100, numbered 1-50. Earlier stones still
  // on the board are drawn without numbers.
  Board1Manager& b = make_board(halves(), 60);
  b.render_diagram();
  EXPECT_EQ(stone_of(51), (ShownStone{'B', "1"}));
  EXPECT_EQ(stone_of(100), (ShownStone{'W', "50"}));
  EXPECT_EQ(stone_of(60), (ShownStone{'W', "10"})) << "the first move at a point keeps it";
  EXPECT_EQ(stone_of(1), (ShownStone{'B', ""}));
  EXPECT_EQ(stone_of(50), (ShownStone{'W', ""}));
  EXPECT_EQ(stone_of(2), (ShownStone{'-', ""})) << "captured before the diagram";
  // The 100 moves, less move 2, which was captured, and move 95, whose point keeps move 60's
  // number, leave 98 stones.
  EXPECT_EQ(stones().size(), 98u);
}

TEST_F(Board1Test, NumberSettingsChangeWhatIsWritten) {
  struct Case {
    const char* name;
    bool continue_numbering;
    bool hide_found;
    bool show_numbers;
    std::string move51, move61;
  };
  // Move 51 is done and move 61 is next. Continued numbering writes absolute numbers,
  // hide_move_numbers blanks only completed moves, and show_move_numbers off blanks every number.
  const Case cases[] = {
      {"continued", true, false, true, "51", "61"},
      {"found moves hidden", false, true, true, "", "11"},
      {"numbers off", false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    StudySettings s = halves(c.continue_numbering);
    s.hide_move_numbers = c.hide_found;
    Board1Manager& b = make_board(s, 60);
    // This flag is set on the controller itself rather than through StudySettings.
    controller.show_move_numbers = c.show_numbers;
    b.render_diagram();
    EXPECT_EQ(stone_of(51).number, c.move51) << c.name;
    EXPECT_EQ(stone_of(61).number, c.move61) << c.name;
    EXPECT_EQ(stone_of(61).colour, 'B') << c.name;
  }
}

TEST_F(Board1Test, SmartDigitsShortenNumbersAboveOneHundred) {
  game = test::make_game(130);
  StudySettings s;
  s.diagram_mode = "all";
  for (const bool smart : {true, false}) {
    s.diagram_smart_digits = smart;
    make_board(s, 0).render_diagram();
    // Smart digits drop the hundreds, so 123 becomes 23, but 100 itself keeps all three digits.
    EXPECT_EQ(stone_of(123).number, smart ? "23" : "123");
    EXPECT_EQ(stone_of(100).number, "100");
  }
}

TEST_F(Board1Test, OverlapPanelListsRenumberedOverlapsAndHidesWithout) {
  Board1Manager& b = make_board(halves(), 60);
  b.render_diagram();
  // Move 95, numbered 45, sits on the point of move 60, numbered 10. The panel must be embedded in
  // the canvas again after each redraw.
  EXPECT_EQ(b.overlap_overlay->lines(), (Lines{"45 at 10"}));
  EXPECT_TRUE(b.overlap_overlay->is_shown());
  EXPECT_NE(canvas.item(b.overlap_overlay->canvas_window()), nullptr) << "embedded again after the redraw";

  controller.restore_to_move(10);  // the first diagram has no overlaps
  b.render_diagram();
  EXPECT_FALSE(b.overlap_overlay->is_shown());
}

TEST_F(Board1Test, SequentialChunkNumberedUntilTheFirstPlacement) {
  StudySettings s;
  s.game_mode = "sequential_memorization";
  s.sequential_chunk_size = 10;
  // A 40-move game in which move 27 lands on move 22's point and move 25 on move 3's point.
  game = test::make_game(40, {}, {{27, 22}, {25, 3}});
  // With 20 moves done, the chunk is moves 21-30, numbered 1-10.
  Board1Manager& b = make_board(s, 20);
  b.render_sequential_diagram();
  for (int n = 21; n <= 30; ++n) {
    // Move 27's point keeps move 22's number, so move 27 is checked through the overlap panel
    // instead.
    if (n == 27) continue;
    EXPECT_EQ(stone_of(n).number, std::to_string(n - 20)) << n;
  }
  EXPECT_EQ(stone_of(20), (ShownStone{'W', ""}));
  EXPECT_EQ(stone_of(3).number, "5") << "move 25 covers the earlier stone";
  EXPECT_EQ(stone_of(31).colour, '-');
  EXPECT_EQ(b.overlap_overlay->lines(), (Lines{"7 at 2"}));
  EXPECT_TRUE(b.overlap_overlay->is_shown());

  // Once the chunk's first move is placed, its numbers go: only the 20 earlier moves are drawn,
  // and move 3's point shows its plain stone again.
  controller.restore_to_move(21);
  b.render_sequential_diagram();
  EXPECT_EQ(stones().size(), 20u);
  EXPECT_EQ(stone_of(3), (ShownStone{'B', ""}));
  EXPECT_EQ(stone_of(21).colour, '-') << "even the placed move waits for the next chunk";
  EXPECT_FALSE(b.overlap_overlay->is_shown());
}

TEST_F(Board1Test, SequentialDrawingNeedsAChunk) {
  Board1Manager& b = make_board(halves(), 60);
  b.render_diagram();
  const auto before = stones();
  b.render_sequential_diagram();  // not in that mode: the board stays as drawn
  EXPECT_EQ(stones(), before);
}

TEST_F(Board1Test, ClicksHalfACellOutsideAreTakenFurtherOutIgnored) {
  make_board(halves(), 0);
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  const std::pair<QPoint, Points> cases[] = {
      {{6, 6}, {{0, 0}}},      {{538, 538}, {{18, 18}}}, {{34, 62}, {{0, 2}}},
      {{5, 100}, {}},          {{539, 100}, {}},
  };
  for (const auto& [pixel, want] : cases) {
    clicks.clear();
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, pixel);
    EXPECT_EQ(clicks, want) << pixel.x() << "," << pixel.y();
  }

  clicks.clear();
  // disable_clicks stops the callback until enable_clicks is called; pixel (48,48) is exactly
  // point (1,1).
  board->disable_clicks();
  QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, {48, 48});
  EXPECT_TRUE(clicks.empty());
  board->enable_clicks();
  QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, {48, 48});
  EXPECT_EQ(clicks, (Points{{1, 1}}));
}

TEST_F(Board1Test, HintStaysWhenBoardOneHintsAreOff) {
  Board1Manager& b = make_board(halves(), 60);
  b.render_diagram();
  b.show_hint();
  // A second show_hint replaces the first, so one box remains.
  b.show_hint();
  auto hints = test::tagged_boxes(canvas, HINT_TAG);
  ASSERT_EQ(hints.size(), 1u);
  // game.moves is zero-based, so index 60 is move 61, the move after the 60 completed.
  const MoveRecord& next = game.moves[60];
  EXPECT_TRUE(hints[0].contains(QPointF(20 + 28 * next.x, 20 + 28 * next.y)));

  controller.settings.hint_board1_enabled = false;
  // With board-one hints off, show_hint leaves the shown hint in place; only clear_hint removes
  // it.
  b.show_hint();
  EXPECT_EQ(canvas.find_with_tag(HINT_TAG).size(), 1u);
  b.clear_hint();
  EXPECT_TRUE(canvas.find_with_tag(HINT_TAG).empty());
}

TEST_F(Board1Test, ResizeSetsTheGeometryAndRedrawsOnlyOnChange) {
  Board1Manager& b = make_board(halves(), 60);
  b.render_diagram();
  b.resize_board(150);
  // A requested side of 150 yields a 200-pixel board with margin 20 and cell 8, and the renderer's
  // settings follow.
  EXPECT_EQ(b.board_size, 200);
  EXPECT_EQ(b.margin, 20);
  EXPECT_EQ(b.cell_size, 8);
  EXPECT_EQ(canvas.requested_width(), 200);
  EXPECT_EQ(canvas.requested_height(), 200);
  EXPECT_EQ(b.renderer.settings["cell_size"], 8);
  EXPECT_EQ(stone_of(51), (ShownStone{'B', "1"})) << "redrawn at the new size";

  const ItemId first = canvas.find_with_tag("stone").front();
  // 200.7 gives the same side as 200, so no stone item is recreated.
  b.resize_board(200.7);
  EXPECT_EQ(canvas.find_with_tag("stone").front(), first) << "the same side redraws nothing";

  b.resize_board(900);
  // At 900, margin 27 and cell 47 fill the side exactly: 2 × 27 + 18 × 47 = 900.
  EXPECT_EQ(b.margin, 27);
  EXPECT_EQ(b.cell_size, 47);
}

TEST_F(Board1Test, WithoutControllerOrDiagramTheBoardStaysAsDrawn) {
  // A manager without a controller or database draws nothing beyond the empty board, whatever
  // render or hint call it gets.
  Board1Manager b(&canvas, 550, {}, nullptr);
  const std::size_t empty_board = canvas.item_count();
  b.render_diagram();
  b.render_sequential_diagram();
  b.show_hint();
  EXPECT_EQ(canvas.item_count(), empty_board);

  GameStudyController no_diagrams;
  StudySettings s;
  // guess_next_move mode yields no diagrams, so render_diagram still draws nothing once a
  // controller is set.
  s.game_mode = "guess_next_move";
  no_diagrams.load_game(game.sgf, s);
  b.set_controller(&no_diagrams);
  b.render_diagram();
  EXPECT_EQ(canvas.item_count(), empty_board);
}

}  // namespace
}  // namespace tavo
