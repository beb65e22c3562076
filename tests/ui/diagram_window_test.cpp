/*
 * Tests the standalone diagram window: how it is built, the info line and stones it draws for a
 * loaded game, clicks passed to its owner, squaring on resize with the board size saved to the
 * study database, and closing. The fixture builds one window per test over a temporary study
 * database. Its two callbacks count closes and collect clicked board points. Tests that draw first
 * load a game into the controller and then hand the controller to the window.
 */
#include "study/ui/diagram_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

#include "study/core/board_test_games.h"
#include "study/core/game_study_controller.h"
#include "study/db/study_database.h"
#include "study/ui/scene_canvas.h"
#include "test_support/temp_dir.h"
#include "ui/board_scene.h"

namespace tavo {
namespace {

using Points = std::vector<std::pair<int, int>>;

class DiagramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<StudyDatabase>(dir / "study.db");
    // The window has no parent and is watched through a QPointer, so the closing test can see it
    // destroy itself; 600 is the board size it is asked for.
    window = new DiagramWindow(
        nullptr, 600, [this] { ++closed; }, [this](int x, int y) { clicks.push_back({x, y}); }, db.get());
  }
  // Deleting through a null QPointer deletes nothing, so this still works after the closing test
  // has already destroyed the window.
  void TearDown() override { delete window.data(); }

  // The controller is loaded and moved to `done` played moves before the window gets it, so the
  // window only ever sees the finished position.
  void load(const StudySettings& s, int done) {
    controller.load_game(game.sgf, s);
    controller.restore_to_move(done);
    window->set_controller(&controller);
  }
  std::string info() const { return window->info_label->text().toStdString(); }
  // Sizes the window as a user dragging its corner would, and lets it settle.
  void drag_to(int w, int h) {
    window->resize(w, h);
    // Lets the events posted by the resize run, including the window's own follow-up resize to a
    // square, before the test reads any sizes.
    QTest::qWait(0);
    QCoreApplication::processEvents();
  }

  test::TempDir dir;
  std::unique_ptr<StudyDatabase> db;
  test::TestGame game = test::make_game(100, {}, {}, "PB[Cho]");
  GameStudyController controller;
  QPointer<DiagramWindow> window;
  int closed = 0;
  Points clicks;
};

TEST_F(DiagramWindowTest, BuiltAsATitledSquareWindowOverItsBoard) {
  EXPECT_EQ(window->windowTitle(), "Board 1: Static Diagram");
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->size(), QSize(620, 620));
  EXPECT_EQ(window->pos(), QPoint(50, 50));
  EXPECT_EQ(window->canvas->requested_width(), 600);
  EXPECT_EQ(window->canvas->backgroundBrush().color(), QColor("#DCB35C"));
  EXPECT_EQ(window->board1_manager->board_size, 600);
  EXPECT_TRUE(window->info_label->text().isEmpty());
  EXPECT_EQ(window->info_label->font().pointSize(), 9);
}

TEST_F(DiagramWindowTest, RenderPicksTheDrawingOfTheModeAndWritesTheInfoLine) {
  StudySettings s;
  s.diagram_mode = "moves";
  s.moves_per_diagram = 50;
  load(s, 60);
  window->update_info(std::nullopt);
  // With 60 moves done the next is move 61. With 50 moves per diagram the 100-move game splits
  // into diagrams 1–50 and 51–100, so move 61 is in diagram 2 of 2.
  EXPECT_EQ(info(), "Move 61/100 | Diagram 2/2");

  Row row;
  row.set("White_Player", std::string("Ryu"));
  window->update_info(row);
  // The row carries only White_Player, so the missing black name is shown as "Unknown".
  EXPECT_EQ(info(), "Unknown vs Ryu | Move 61/100 | Diagram 2/2");

  window->render_diagram();
  EXPECT_EQ(info(), "Move 61/100 | Diagram 2/2") << "a redraw forgets the players";
  const BoardGeometry g{window->board1_manager->margin, window->board1_manager->cell_size};
  const MoveRecord& m51 = game.moves[50];
  // game.moves is zero-based, so index 50 is move 51, the first move of diagram 2, and its stone
  // carries the number 1.
  EXPECT_EQ((test::shown_stones(*window->canvas, g)[{m51.x, m51.y}].number), "1");

  StudySettings seq;
  seq.game_mode = "sequential_memorization";
  seq.sequential_chunk_size = 10;
  load(seq, 21);  // one stone of the chunk placed: only the position before it shows
  window->render_diagram();
  // With chunks of 10, move 21 opens the third chunk (moves 21–30), so the position before it
  // holds moves 1–20: twenty stones.
  EXPECT_EQ(test::shown_stones(*window->canvas, g).size(), 20u);
}

TEST_F(DiagramWindowTest, ClicksReachTheOwner) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const BoardGeometry g{window->board1_manager->margin, window->board1_manager->cell_size};
  // g.pixel turns board coordinates into viewport pixels, so a click on point (3, 15) should reach
  // the owner as exactly that pair.
  QTest::mouseClick(window->canvas->viewport(), Qt::LeftButton, {}, QPoint(g.pixel(3), g.pixel(15)));
  EXPECT_EQ(clicks, (Points{{3, 15}}));
}

TEST_F(DiagramWindowTest, DraggedWindowTurnsSquareAndTheBoardFitsUnderTheLine) {
  std::vector<int> resized;
  window->set_on_resize([&resized](int side) { resized.push_back(side); });
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const int label = window->info_label->sizeHint().height();

  drag_to(700, 500);
  // The squaring happens in a later event, hence the wait; from 700×500 the window grows to the
  // larger side, 700×700.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == QSize(700, 700); }));
  // The board side is the square side less the info line's height and 12 pixels; for example, a
  // 20-pixel label gives 700 − 20 − 12 = 668.
  const int side = 700 - label - 12;
  EXPECT_EQ(window->board1_manager->board_size, side);
  EXPECT_EQ(window->canvas->requested_width(), side);
  EXPECT_EQ(window->canvas->width(), side) << "the canvas keeps its square size in the layout";
  EXPECT_EQ(window->canvas->height(), side);
  ASSERT_FALSE(resized.empty());
  EXPECT_EQ(resized.back(), side);

  const std::size_t calls = resized.size();
  // 701 is one pixel from the current 700, under the 2-pixel threshold, so the resize callback
  // must not fire either.
  drag_to(701, 701);
  EXPECT_EQ(window->board1_manager->board_size, side) << "a change below 2 pixels is ignored";
  EXPECT_EQ(resized.size(), calls);

  drag_to(650, 650);
  EXPECT_EQ(window->board1_manager->board_size, 650 - label - 12);

  // save_board_size returns the size it stores, writes it to the database under board1_size and
  // keeps it in board1_size.
  EXPECT_EQ(window->save_board_size(), 650 - label - 12);
  EXPECT_EQ(db->get_setting("board1_size"), std::to_string(650 - label - 12));
  EXPECT_EQ(window->board1_size, 650 - label - 12);
}

TEST_F(DiagramWindowTest, BoardSizeNotSavedWithoutADatabase) {
  DiagramWindow bare(nullptr, 600, {}, {}, nullptr);
  // With no database there is nowhere to store the size, and 0 is returned.
  EXPECT_EQ(bare.save_board_size(), 0);
}

TEST_F(DiagramWindowTest, ClosingTellsTheOwnerAndDestroysTheWindow) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->close();
  EXPECT_EQ(closed, 1);
  // Closing posts a deferred delete; delivering those events here destroys the window without
  // running an event loop, and the QPointer then reads null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
}

}  // namespace
}  // namespace tavo
