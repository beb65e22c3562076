/*
 * Tests Board2Manager, which draws the position a GameStudyController has reached. It lets the
 * user step through the played moves without moving the controller, and draws hints, wrong-click
 * circles, a last-move marker and coordinates. Settings stored in the StudyDatabase choose the
 * marker style and the coordinates, and the six navigation buttons passed in are enabled only
 * while navigation is on. The fixture plays a 12-move game with a corner capture up to a given
 * move. Board2Keys places the canvas in a window to check that arrow, page and Home/End keys step
 * the view, through the buttons when there are any.
 */
#include "study/ui/board2_manager.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "study/core/board_test_games.h"
#include "study/core/board_views.h"
#include "study/core/game_study_controller.h"
#include "study/db/study_database.h"
#include "study/ui/scene_canvas.h"
#include "test_support/temp_dir.h"
#include "ui/board_scene.h"

namespace tavo {
namespace {

using test::ShownStone;
using Points = std::vector<std::pair<int, int>>;

// A 550-pixel board: margin 20, cell 28.
const BoardGeometry k550{20, 28};

class Board2Test : public ::testing::Test {
 protected:
  void SetUp() override { db = std::make_unique<StudyDatabase>(dir / "study.db"); }

  // A board on the canvas with the corner capture game, `played` moves on the board.
  Board2Manager& make_board(int played = 8, std::vector<QAbstractButton*> buttons = {}) {
    game = test::make_game(12, test::corner_capture());
    controller.load_game(game.sgf);
    controller.restore_to_move(played);
    board = std::make_unique<Board2Manager>(
        &canvas, 550, std::move(buttons), [this](int x, int y) { clicks.push_back({x, y}); }, db.get());
    board->set_controller(&controller);
    board->render_board();
    return *board;
  }
  // Reads stones at the fixed 550-pixel geometry, so it is only right before any change of board
  // size.
  std::map<test::BoardPointXY, ShownStone> stones() const { return test::shown_stones(canvas, k550); }
  QRectF marker_box() const {
    const auto boxes = test::tagged_boxes(canvas, LAST_MOVE_MARKER_TAG);
    // Zero or several markers give an empty rectangle, which then fails the centre and width
    // checks.
    return boxes.size() == 1 ? boxes.front() : QRectF();
  }
  QPointF centre(int n) const {
    const MoveRecord& m = game.moves.at(static_cast<std::size_t>(n - 1));
    // The pixel centre of move n's point is 20 plus 28 per line on each axis.
    return {20.0 + 28 * m.x, 20.0 + 28 * m.y};
  }

  test::TempDir dir;
  std::unique_ptr<StudyDatabase> db;
  SceneCanvas canvas{550, 550};
  test::TestGame game;
  GameStudyController controller;
  std::unique_ptr<Board2Manager> board;
  Points clicks;
};

TEST_F(Board2Test, GeometryFollowsTheBoardSize) {
  Board2Manager& b = make_board();
  EXPECT_EQ(b.margin, 20);
  EXPECT_EQ(b.cell_size, 28);
  // 900 = 2 × 27 + 18 × 47, and the renderer receives the same geometry.
  b.set_board_size(900);
  EXPECT_EQ(b.margin, 27);
  EXPECT_EQ(b.cell_size, 47);
  EXPECT_EQ(b.renderer.margin, 27);
  EXPECT_EQ(b.renderer.cell_size, 47);
  EXPECT_EQ(b.renderer.settings["cell_size"], 47);
}

TEST_F(Board2Test, ClicksBecomePointsHalvesToEvenOutsideIgnored) {
  make_board();
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  struct Case {
    QPoint pixel;
    Points want;
  };
  const Case cases[] = {
      {{34, 20}, {{0, 0}}},     // half a cell right of the first line
      {{62, 48}, {{2, 1}}},     // 1.5 cells right goes to the even column
      {{90, 20}, {{2, 0}}},     // 2.5 cells also to 2
      {{6, 538}, {{0, 18}}},    // half a cell outside on both axes is still taken
      {{5, 100}, {}},           // further out is ignored
      {{539, 100}, {}},
      {{300, 545}, {}},
  };
  for (const Case& c : cases) {
    clicks.clear();
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, c.pixel);
    EXPECT_EQ(clicks, c.want) << c.pixel.x() << "," << c.pixel.y();
  }
  clicks.clear();
  QTest::mouseClick(canvas.viewport(), Qt::RightButton, {}, {48, 48});
  // A right click is not turned into a point.
  EXPECT_TRUE(clicks.empty());
}

TEST_F(Board2Test, ANewManagerTakesTheClicksOver) {
  make_board();
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  Points second;
  auto replacement =
      std::make_unique<Board2Manager>(&canvas, 550, std::vector<QAbstractButton*>{},
                                      [&second](int x, int y) { second.push_back({x, y}); }, db.get());
  // Destroying the older manager must not remove the newer one's click handling; only second sees
  // (48,48), as point (1,1).
  board.reset();  // the older manager goes after the newer one took over
  QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, {48, 48});
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(second, (Points{{1, 1}}));
}

TEST_F(Board2Test, ReplayAppliesCapturesAtEveryIndexAndStepsBackBeforeThem) {
  Board2Manager& b = make_board(8);
  auto s = stones();
  // After 8 moves only 7 stones remain, because move 3 captured the white stone at (0,0).
  EXPECT_EQ(s.size(), 7u);
  EXPECT_FALSE(s.count({0, 0})) << "taken by move 3";
  EXPECT_EQ((s[{1, 0}]), (ShownStone{'B', ""}));

  b.enable_navigation();
  EXPECT_EQ(b.navigation_move_index, 8);
  // At index 2, before the capture, the white stone at (0,0) shows again.
  b.navigate_to_move(2);
  s = stones();
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ((s[{0, 0}]), (ShownStone{'W', ""}));
  // From index 3 on, replay applies the capture at every index it reaches.
  for (int index : {3, 5, 8}) {
    b.navigate_to_move(index);
    EXPECT_FALSE(stones().count({0, 0})) << index;
  }
}

TEST_F(Board2Test, NavigationStepsClampToThePlayedMoves) {
  Board2Manager& b = make_board(8);
  b.enable_navigation();
  struct Case {
    const char* name;
    int from;
    void (Board2Manager::*step)();
    int want;
  };
  // Steps move by 1 or 10 and stop at 0 and at the 8 played moves.
  const Case cases[] = {
      {"back 10 from 4", 4, &Board2Manager::nav_back_10, 0},
      {"forward 10 from 5", 5, &Board2Manager::nav_forward_10, 8},
      {"back 1 from 0", 0, &Board2Manager::nav_back_1, 0},
      {"back 1 from 5", 5, &Board2Manager::nav_back_1, 4},
      {"forward 1 from 8", 8, &Board2Manager::nav_forward_1, 8},
      {"forward 1 from 2", 2, &Board2Manager::nav_forward_1, 3},
      {"to start", 6, &Board2Manager::nav_goto_start, 0},
      {"to end", 1, &Board2Manager::nav_goto_end, 8},
  };
  for (const Case& c : cases) {
    b.navigate_to_move(c.from);
    (b.*c.step)();
    EXPECT_EQ(b.navigation_move_index, c.want) << c.name;
    // From move 3 on, one stone has been captured, so the board holds want - 1 stones; before that
    // it holds want.
    EXPECT_EQ(stones().size(), static_cast<std::size_t>(c.want >= 3 ? c.want - 1 : c.want)) << c.name;
  }
  // Direct jumps clamp the same way, to 8 above and to 0 below.
  b.navigate_to_move(99);
  EXPECT_EQ(b.navigation_move_index, 8);
  b.navigate_to_move(-4);
  EXPECT_EQ(b.navigation_move_index, 0);
}

TEST_F(Board2Test, ButtonsFollowNavigationWhichOnlyChangesTheView) {
  std::vector<std::unique_ptr<QPushButton>> owned;
  std::vector<QAbstractButton*> buttons;
  for (int i = 0; i < 6; ++i) {
    owned.push_back(std::make_unique<QPushButton>());
    owned.back()->setEnabled(false);
    buttons.push_back(owned.back().get());
  }
  Board2Manager& b = make_board(8, buttons);
  b.enable_navigation();
  // enable_navigation enables every button without drawing anything new.
  for (auto& button : owned) EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(stones().size(), 7u) << "enabling draws nothing new";

  b.navigate_to_move(2);
  // Navigating changes only the view; the controller stays at move 8.
  EXPECT_EQ(controller.current_move_index, 8);
  b.disable_navigation();
  for (auto& button : owned) EXPECT_FALSE(button->isEnabled());
  // Disabling navigation disables the buttons and redraws the played position, although
  // navigation_move_index stays at 2.
  EXPECT_EQ(stones().size(), 7u);

  b.navigate_to_move(1);  // refused while off
  EXPECT_EQ(stones().size(), 7u);
  EXPECT_EQ(b.navigation_move_index, 2);
}

TEST_F(Board2Test, IndexZeroShowsSetupOnlyAndNoMarker) {
  // A 4-move game with setup stones AB and AW before the first move.
  game = test::make_game(4, {}, {}, "AB[ss]AW[sr]");
  controller.load_game(game.sgf);
  controller.restore_to_move(4);
  // No click callback is passed here.
  Board2Manager b(&canvas, 550, {}, {}, db.get());
  b.set_controller(&controller);
  b.enable_navigation();
  b.navigate_to_move(0);
  EXPECT_EQ(stones(), (std::map<test::BoardPointXY, ShownStone>{{{18, 18}, {'B', ""}}, {{18, 17}, {'W', ""}}}));
  // Index 0 shows only the setup stones and no last-move marker; the marker appears from index 1.
  EXPECT_TRUE(canvas.find_with_tag(LAST_MOVE_MARKER_TAG).empty());
  b.navigate_to_move(1);
  EXPECT_EQ(canvas.find_with_tag(LAST_MOVE_MARKER_TAG).size(), 1u);
}

TEST_F(Board2Test, LastMoveMarkerByTheStoredStyle) {
  Board2Manager& b = make_board(8);  // move 8 is white
  QRectF box = marker_box();
  EXPECT_EQ(box.center(), centre(8));
  EXPECT_EQ(box.width(), 14) << "radius 7 on a 28-pixel cell";

  b.enable_navigation();
  b.navigate_to_move(7);  // black
  // The marker style is read from the database at each render_board, and the cross style draws two
  // lines.
  db->set_setting("last_move_marker", "cross");
  b.render_board();
  const auto ids = canvas.find_with_tag(LAST_MOVE_MARKER_TAG);
  ASSERT_EQ(ids.size(), 2u);
  for (ItemId id : ids) {
    auto* line = dynamic_cast<QGraphicsLineItem*>(canvas.item(id));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->pen().color(), QColor(Qt::white)) << "white on a black stone";
    EXPECT_EQ(QRectF(line->line().p1(), line->line().p2()).normalized(),
              QRectF(centre(7) - QPointF(5, 5), QSizeF(10, 10)));
  }
  b.navigate_to_move(8);
  auto* line = dynamic_cast<QGraphicsLineItem*>(canvas.item(canvas.find_with_tag(LAST_MOVE_MARKER_TAG).front()));
  ASSERT_NE(line, nullptr);
  // On move 8, a white stone, the cross is black.
  EXPECT_EQ(line->pen().color(), QColor(Qt::black));

  db->set_setting("last_move_marker", "square");
  b.render_board();
  EXPECT_EQ(marker_box().width(), 14) << "anything else is the circle";
}

TEST_F(Board2Test, CoordinatesOnlyWhenStoredExactlyTrue) {
  Board2Manager& b = make_board();
  // By default 76 coordinate labels are drawn.
  EXPECT_EQ(test::label_count(canvas), 76);
  // Any stored value other than exactly "true" hides them, including "TRUE" and the empty string.
  for (const char* value : {"false", "TRUE", ""}) {
    db->set_setting("show_coordinates", value);
    b.render_board();
    EXPECT_EQ(test::label_count(canvas), 0) << value;
  }
}

TEST_F(Board2Test, HintsDrawnReplacedAndCleared) {
  Board2Manager& b = make_board(8);
  controller.settings.hint_board2_after = 0;
  b.show_hint();
  // The second call replaces the first hint, so only one box remains.
  b.show_hint();
  auto hints = test::tagged_boxes(canvas, HINT_TAG);
  ASSERT_EQ(hints.size(), 1u);
  const MoveRecord next = game.moves[8];
  EXPECT_TRUE(hints[0].contains(centre(9))) << next.x << "," << next.y;
  // The hint box is 5 cells wide, less one pixel, and contains move 9, the next move.
  EXPECT_NEAR(hints[0].width(), 5 * 28 - 1, 0.5);

  controller.settings.hint_board2_enabled = false;
  b.show_hint();
  EXPECT_TRUE(canvas.find_with_tag(HINT_TAG).empty()) << "no hint removes the shown one";

  // show_hint_at takes a point and a size in cells: 3 gives 3 × 28 - 1 pixels, and size 0 removes
  // the hint.
  b.show_hint_at(4, 6, 3);
  hints = test::tagged_boxes(canvas, HINT_TAG);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_TRUE(hints[0].contains(QPointF(20 + 4 * 28, 20 + 6 * 28)));
  EXPECT_NEAR(hints[0].width(), 3 * 28 - 1, 0.5);
  b.show_hint_at(4, 6, 0);
  EXPECT_TRUE(canvas.find_with_tag(HINT_TAG).empty());

  b.show_hint_at(4, 6, 2);
  b.clear_hint();
  EXPECT_TRUE(canvas.find_with_tag(HINT_TAG).empty());
}

TEST_F(Board2Test, WrongClickCirclesKeptOrReplacedAndCleared) {
  Board2Manager& b = make_board(8);
  b.show_wrong_click_hint(3, 3);
  b.show_wrong_click_hint(5, 2);
  auto circles = test::tagged_boxes(canvas, WRONG_CLICK_TAG);
  ASSERT_EQ(circles.size(), 1u);
  // The second circle replaces the first: a 16-pixel box around point (5,2), which is at pixel
  // (160,76).
  EXPECT_EQ(circles[0], QRectF(20 + 5 * 28 - 8, 20 + 2 * 28 - 8, 16, 16));
  // With the extra argument true, the circle is added beside the one already shown.
  b.show_wrong_click_hint(6, 6, true);
  EXPECT_EQ(canvas.find_with_tag(WRONG_CLICK_TAG).size(), 2u);
  b.clear_wrong_click_hint();
  EXPECT_TRUE(canvas.find_with_tag(WRONG_CLICK_TAG).empty());

  // Stepping forward clears them even when navigation is off and nothing is redrawn.
  b.show_wrong_click_hint(6, 6);
  const std::size_t before = canvas.item_count();
  b.nav_forward_1();
  EXPECT_TRUE(canvas.find_with_tag(WRONG_CLICK_TAG).empty());
  // Only the circle is removed; no other item is redrawn.
  EXPECT_EQ(canvas.item_count(), before - 1);
}

TEST_F(Board2Test, WithoutAControllerNothingIsDrawnOrMoved) {
  // A manager with no controller and no database.
  Board2Manager b(&canvas, 550, {}, {}, nullptr);
  const std::size_t empty_board = canvas.item_count();
  EXPECT_TRUE(canvas.find_with_tag("stone").empty());
  b.render_board();
  b.show_hint();
  b.enable_navigation();
  b.nav_goto_end();
  b.nav_forward_10();
  EXPECT_EQ(b.navigation_move_index, 0);
  EXPECT_EQ(canvas.item_count(), empty_board);
  EXPECT_EQ(test::label_count(canvas), 76) << "the defaults hold without a database";
}

// ---- keys ----

class Board2Keys : public Board2Test {
 protected:
  // The canvas in a window with the six buttons; each button counts its presses and
  // takes its step, as the study panel binds them.
  void build(bool with_buttons) {
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < 6 && with_buttons; ++i) {
      auto* button = new QPushButton(QString::number(i), window.get());
      row->addWidget(button);
      buttons.push_back(button);
    }
    // The canvas belongs to the fixture; it is put into the window so that keys sent to the window
    // can reach it.
    canvas.setParent(window.get());
    column->addWidget(&canvas);
    make_board(8, buttons);
    if (with_buttons) {
      // Button i takes step i, in the order start, back 10, back 1, forward 1, forward 10, end.
      void (Board2Manager::*steps[])() = {&Board2Manager::nav_goto_start, &Board2Manager::nav_back_10,
                                          &Board2Manager::nav_back_1,     &Board2Manager::nav_forward_1,
                                          &Board2Manager::nav_forward_10, &Board2Manager::nav_goto_end};
      for (int i = 0; i < 6; ++i)
        QObject::connect(buttons[static_cast<std::size_t>(i)], &QAbstractButton::clicked, [this, i, steps] {
          ++pressed[i];
          (board.get()->*steps[i])();
        });
    }
    window->show();
    window->activateWindow();
    // Key clicks go to the active window, so the test stops here if the window never becomes
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The board goes first, then the canvas leaves the window before the window is destroyed,
  // because Qt deletes a widget's children with it and the canvas belongs to the fixture.
  void TearDown() override {
    board.reset();
    canvas.setParent(nullptr);
    window.reset();
  }
  void key(Qt::Key k) { QTest::keyClick(window.get(), k); }

  std::unique_ptr<QWidget> window;
  std::map<int, int> pressed;
};

TEST_F(Board2Keys, KeysStepWhileNavigationIsOn) {
  build(false);
  key(Qt::Key_Left);
  EXPECT_EQ(board->navigation_move_index, 0) << "navigation off: keys do nothing";
  board->enable_navigation();
  struct Case {
    Qt::Key key;
    int want;
  };
  // Left and Right step by one, PageUp and PageDown by ten, and Home and End jump to the ends.
  // PageUp from 7 stops at 0, and PageDown from 0 stops at 8.
  const Case cases[] = {{Qt::Key_Left, 7},  {Qt::Key_Left, 6},     {Qt::Key_Right, 7}, {Qt::Key_PageUp, 0},
                        {Qt::Key_End, 8},   {Qt::Key_Home, 0},     {Qt::Key_PageDown, 8}};
  for (const Case& c : cases) {
    key(c.key);
    EXPECT_EQ(board->navigation_move_index, c.want) << QKeySequence(c.key).toString().toStdString();
  }
  // The keys change only the view, and at index 8 the board shows the 7 stones of the played
  // position.
  EXPECT_EQ(stones().size(), 7u);
}

TEST_F(Board2Keys, KeysPressTheOwnersButtonsWhenEnabled) {
  build(true);
  board->enable_navigation();
  key(Qt::Key_PageUp);
  key(Qt::Key_Left);
  key(Qt::Key_End);
  // With buttons, the keys click them instead: PageUp is button 1, Left is button 2 and End is
  // button 5, each pressed once.
  EXPECT_EQ(pressed, (std::map<int, int>{{1, 1}, {2, 1}, {5, 1}}));
  // The presses still navigate: back 10 from 8 to 0, back 1 stays at 0, and end goes to 8.
  EXPECT_EQ(board->navigation_move_index, 8);

  pressed.clear();
  board->disable_navigation();
  // Home presses nothing while navigation is off.
  key(Qt::Key_Home);
  // Buttons the owner enables by hand still take no keys while navigation is off.
  for (QPushButton* button : window->findChildren<QPushButton*>()) button->setEnabled(true);
  key(Qt::Key_Home);
  EXPECT_TRUE(pressed.empty());
  EXPECT_EQ(board->navigation_move_index, 8);
}

TEST_F(Board2Keys, HiddenBoardTakesNoKeys) {
  build(false);
  board->enable_navigation();
  // A hidden canvas ignores Home, so the view stays at move 8.
  canvas.hide();
  key(Qt::Key_Home);
  EXPECT_EQ(board->navigation_move_index, 8);
}

}  // namespace
}  // namespace tavo
