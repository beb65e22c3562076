// The position search window in the main window: drawing a shape, searching a small
// database, the found games put forward, studied, and the index's failures told.
#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>

#include "position_search/position_index.h"
#include "study/ui/board2_manager.h"
#include "study/ui/position_search_window.h"
#include "board_scene.h"
#include "study_flow_fixture.h"

namespace tavo::test {
namespace {

class PositionSearchWindowTest : public StudyFlowWindowTest {
 protected:
  void SetUp() override {
    StudyFlowWindowTest::SetUp();
    GamesDatabase db(dir_ / "games.db");
    // The corner shape stands after move 4 (W Q17 R17 over B Q16 R16), then B P17 inside the
    // region; in `mirrored` it stands in the top-left with colours swapped and the game goes
    // on elsewhere; `other` never has it.
    corner_ = db.add_game("(;GM[1]SZ[19]PB[Kim]PW[Lee]DT[2003-04-05]EV[Cup]RE[B+R];B[pd];W[qc];B[qd];W[pc];B[oc];W[ob])");
    mirrored_ = db.add_game("(;GM[1]SZ[19]PB[Cho]PW[Park]DT[1999-01-01]EV[League]RE[W+R];B[cc];W[cd];B[dc];W[dd];B[pp])");
    other_ = db.add_game("(;GM[1]SZ[19]PB[Ito]PW[Sato]RE[B+R];B[dd];W[pp];B[dp])");
  }

  PositionSearchWindow& open_search() {
    open_window();
    QAction* entry = menu_action("gameMenu", "🔍 Position search...");
    EXPECT_NE(entry, nullptr);
    if (entry) entry->trigger();
    auto* s = w().findChild<PositionSearchWindow*>("positionSearchWindow");
    EXPECT_NE(s, nullptr);
    return *s;
  }
  QAction* menu_action(const char* menu_name, const std::string& text) {
    QMenu* menu = w().menuBar()->findChild<QMenu*>(menu_name, Qt::FindDirectChildrenOnly);
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
      if (a->text().toStdString() == text) return a;
    return nullptr;
  }
  // A click on a board point of the search window, as the mouse gives it.
  void click_point(PositionSearchWindow& s, int x, int y) {
    auto* canvas = s.findChild<SceneCanvas*>("positionBoard");
    const BoardGeometry g = BoardGeometry::for_side(PositionSearchWindow::BOARD_SIDE);
    QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(g.pixel(x), g.pixel(y)));
  }
  void draw_corner_shape(PositionSearchWindow& s) {
    QTest::keyClick(&s, Qt::Key_W);
    click_point(s, 15, 2);
    click_point(s, 16, 2);
    QTest::keyClick(&s, Qt::Key_B);
    click_point(s, 15, 3);
    click_point(s, 16, 3);
    QTest::keyClick(&s, Qt::Key_R);  // the region: two corners
    click_point(s, 13, 0);
    click_point(s, 18, 5);
  }
  QTreeWidget* results(PositionSearchWindow& s) { return s.findChild<QTreeWidget*>("positionResults"); }
  void search_and_wait(PositionSearchWindow& s) {
    QTest::mouseClick(s.findChild<QAbstractButton*>("positionSearchButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!s.searching(), 20000);
  }
  std::vector<std::int64_t> found_ids(PositionSearchWindow& s) {
    std::vector<std::int64_t> ids;
    QTreeWidget* t = results(s);
    for (int i = 0; i < t->topLevelItemCount(); ++i)
      ids.push_back(t->topLevelItem(i)->data(0, Qt::UserRole).toLongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  QTreeWidgetItem* row_of(PositionSearchWindow& s, std::int64_t id) {
    QTreeWidget* t = results(s);
    for (int i = 0; i < t->topLevelItemCount(); ++i)
      if (t->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == id) return t->topLevelItem(i);
    return nullptr;
  }

  std::int64_t corner_ = 0, mirrored_ = 0, other_ = 0;
};

TEST_F(PositionSearchWindowTest, DrawnCornerShapeFindsItsGamesAndLettersTheContinuation) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  EXPECT_EQ(s.editor().drawn_region(), (positions::Region{13, 0, 18, 5}));
  EXPECT_TRUE(s.editor().anchored());
  search_and_wait(s);

  EXPECT_EQ(found_ids(s), (std::vector<std::int64_t>{corner_, mirrored_}));
  QTreeWidgetItem* row = row_of(s, corner_);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(0).toStdString(), "Kim");
  EXPECT_EQ(row->text(2).toStdString(), "2003-04-05");
  EXPECT_EQ(row->text(3).toStdString(), "Cup");
  EXPECT_EQ(row->text(4).toStdString(), "4");
  EXPECT_EQ(row->text(5).toStdString(), "A");
  EXPECT_EQ(row_of(s, mirrored_)->text(5).toStdString(), "");

  ASSERT_EQ(s.continuations().size(), 1u);
  EXPECT_EQ(s.continuations()[0], (positions::LabelledContinuation{"A", 14, 2, 1, 1, 100}));
  auto* table = s.findChild<QTreeWidget*>("positionContinuations");
  ASSERT_EQ(table->topLevelItemCount(), 1);
  EXPECT_EQ(table->topLevelItem(0)->text(1).toStdString(), "F-H");  // the board's own labels
  EXPECT_EQ(table->topLevelItem(0)->text(3).toStdString(), "1 (100%)");
  // The letter stands on the board at the point played next.
  auto* canvas = s.findChild<SceneCanvas*>("positionBoard");
  const BoardGeometry g = BoardGeometry::for_side(PositionSearchWindow::BOARD_SIDE);
  bool letter_at_point = false;
  for (ItemId id : canvas->find_with_tag("continuation"))
    if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(canvas->item(id)))
      letter_at_point |= t->text() == "A" && point_of(g, canvas->reference_point(id)) == BoardPointXY{14, 2};
  EXPECT_TRUE(letter_at_point);
  EXPECT_THAT(s.findChild<QLabel*>("positionStatus")->text().toStdString(), ::testing::HasSubstr("2 games found"));

  // Swap and clear act on the drawn stones.
  QTest::mouseClick(s.findChild<QAbstractButton*>("positionSwapButton"), Qt::LeftButton);
  auto stones = shown_stones(*canvas, g);
  EXPECT_EQ(stones[BoardPointXY(15, 2)].colour, 'B');
  EXPECT_EQ(stones[BoardPointXY(15, 3)].colour, 'W');
  QTest::mouseClick(s.findChild<QAbstractButton*>("positionClearButton"), Qt::LeftButton);
  EXPECT_TRUE(shown_stones(*canvas, g).empty());
  EXPECT_FALSE(s.editor().drawn_region());
}

TEST_F(PositionSearchWindowTest, KeyboardPlacesClearsAndSearches) {
  PositionSearchWindow& s = open_search();
  auto* canvas = s.findChild<SceneCanvas*>("positionBoard");
  canvas->setFocus();
  QTest::keyClick(&s, Qt::Key_B);
  canvas->setFocus();
  // The cursor starts on the 4-4 point (3, 3); right once, Space places, Delete clears.
  QTest::keyClick(canvas, Qt::Key_Space);
  QTest::keyClick(canvas, Qt::Key_Right);
  QTest::keyClick(canvas, Qt::Key_Space);
  EXPECT_EQ(s.editor().point(3, 3), positions::Cell::Black);
  EXPECT_EQ(s.editor().point(4, 3), positions::Cell::Black);
  QTest::keyClick(canvas, Qt::Key_Delete);
  EXPECT_FALSE(s.editor().point(4, 3));
  // Enter searches: one black stone, free to stand anywhere, is in every game.
  QTest::keyClick(canvas, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(!s.searching(), 20000);
  EXPECT_EQ(found_ids(s), (std::vector<std::int64_t>{corner_, mirrored_, other_}));
  // Esc with no search running closes the window.
  QPointer<PositionSearchWindow> alive(&s);
  QTest::keyClick(&s, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST_F(PositionSearchWindowTest, RegionToolDrawsByDragToo) {
  PositionSearchWindow& s = open_search();
  auto* canvas = s.findChild<SceneCanvas*>("positionBoard");
  const BoardGeometry g = BoardGeometry::for_side(PositionSearchWindow::BOARD_SIDE);
  QTest::keyClick(&s, Qt::Key_R);
  QTest::mousePress(canvas->viewport(), Qt::LeftButton, {}, QPoint(g.pixel(18), g.pixel(6)));
  QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, {}, QPoint(g.pixel(12), g.pixel(0)));
  EXPECT_EQ(s.editor().drawn_region(), (positions::Region{12, 0, 18, 6}));
  // A press and release on one point waits for the second corner.
  QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(g.pixel(2), g.pixel(2)));
  EXPECT_EQ(s.editor().drawn_region(), (positions::Region{12, 0, 18, 6}));
  QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(g.pixel(0), g.pixel(4)));
  EXPECT_EQ(s.editor().drawn_region(), (positions::Region{0, 2, 2, 4}));
}

TEST_F(PositionSearchWindowTest, DoubleClickShowsTheGameInTheViewerAtTheMove) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  QTreeWidget* t = results(s);
  QTreeWidgetItem* row = row_of(s, corner_);
  ASSERT_NE(row, nullptr);
  const QPoint at = t->visualItemRect(row).center();
  QTest::mousePress(t->viewport(), Qt::LeftButton, {}, at);  // the view opens only the row pressed
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);

  EXPECT_EQ(w().selected_game_id(), corner_);
  EXPECT_TRUE(w().view_mode);
  ASSERT_NE(w().board2_manager, nullptr);
  EXPECT_EQ(w().board2_manager->navigation_move_index, 4);
  EXPECT_EQ(text("feedbackLabel"), "Replay Game: move 5/6");
}

TEST_F(PositionSearchWindowTest, StudyTheseGamesStartsAFullStudyOfTheSelectedGame) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  QTreeWidget* t = results(s);
  t->setCurrentItem(row_of(s, mirrored_));
  QTest::mouseClick(s.findChild<QAbstractButton*>("positionStudyButton"), Qt::LeftButton);
  EXPECT_TRUE(w().is_studying);
  EXPECT_FALSE(w().view_mode);
  EXPECT_EQ(w().selected_game_id(), mirrored_);
  EXPECT_EQ(w().game_mode, "full_study");
}

TEST_F(PositionSearchWindowTest, StudyTheseGamesStartsASeriesOverAllFoundGames) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  dialogs_.yes_no_answers = {true};
  QTest::mouseClick(s.findChild<QAbstractButton*>("positionStudyButton"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.count(DialogKind::Question), 1u);
  EXPECT_THAT(dialogs_.last()->text, ::testing::HasSubstr("Available games: 2"));
  EXPECT_TRUE(w().is_studying);
  EXPECT_EQ(w().selected_game_id(), corner_);
  StudyDatabase db(dir_ / "study.db");
  const std::optional<Row> session = db.sr_get_active_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->get_text("Game_Order_JSON"),
            "[" + std::to_string(corner_) + ", " + std::to_string(mirrored_) + "]");
}

TEST_F(PositionSearchWindowTest, ASecondSearchReplacesTheFirst) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  s._search();
  // At once a shape that only `other` has: B D16, B D4 and W Q4 with nothing between.
  s.editor().clear();
  s.editor().apply_tool(3, 3, positions::EditorTool::Black);
  s.editor().apply_tool(3, 15, positions::EditorTool::Black);
  s.editor().apply_tool(15, 15, positions::EditorTool::White);
  s.editor().fixed_colours = true;
  s._search();
  QTRY_VERIFY_WITH_TIMEOUT(!s.searching(), 20000);
  QTest::qWait(2 * PositionSearchWindow::POLL_MS);  // nothing of the first search may come late
  EXPECT_EQ(found_ids(s), std::vector<std::int64_t>{other_});
  EXPECT_TRUE(s.continuations().empty());
}

TEST_F(PositionSearchWindowTest, RowsComeInUnsortedAndEndSortedByTheChosenColumn) {
  PositionSearchWindow& s = open_search();
  QTreeWidget* t = results(s);
  t->sortByColumn(0, Qt::AscendingOrder);  // Black, A..Z: the games arrive as Kim, then Cho
  draw_corner_shape(s);
  s._search();
  EXPECT_FALSE(t->isSortingEnabled());  // no re-sort of the whole list per chunk of rows
  QTRY_VERIFY_WITH_TIMEOUT(!s.searching(), 20000);
  EXPECT_TRUE(t->isSortingEnabled());
  EXPECT_EQ(t->header()->sortIndicatorSection(), 0);
  ASSERT_EQ(t->topLevelItemCount(), 2);
  EXPECT_EQ(t->topLevelItem(0)->text(0).toStdString(), "Cho");
  EXPECT_EQ(t->topLevelItem(1)->text(0).toStdString(), "Kim");
}

TEST_F(PositionSearchWindowTest, UnsavedIndexIsToldAndTheSearchStillWorks) {
  // A folder where the side file belongs: it can be neither read nor written.
  std::filesystem::create_directory(positions::index_file_for(dir_ / "games.db"));
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  ASSERT_EQ(dialogs_.count(DialogKind::Warning), 1u);
  EXPECT_THAT(dialogs_.last()->text, ::testing::HasSubstr("The search index could not be saved"));
  EXPECT_EQ(found_ids(s), (std::vector<std::int64_t>{corner_, mirrored_}));
}

TEST_F(PositionSearchWindowTest, WindowSpeaksUkrainian) {
  PositionSearchWindow* s = nullptr;
  open_window();
  w()._set_language("uk");
  QAction* entry = menu_action("gameMenu", "🔍 Пошук позиції...");
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  s = w().findChild<PositionSearchWindow*>("positionSearchWindow");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->windowTitle().toStdString(), "Пошук позиції");
  EXPECT_EQ(s->findChild<QCheckBox*>("anywhereBox")->text().toStdString(), "Будь-де");
  EXPECT_EQ(s->findChild<QAbstractButton*>("positionStudyButton")->text().toStdString(), "🎓 Вивчати ці партії");
}

TEST_F(PositionSearchWindowTest, OpenWindowFollowsALanguageSwitchAndKeepsItsWork) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  QTest::mouseClick(s.findChild<QAbstractButton*>("fixedColoursBox"), Qt::LeftButton);
  w()._set_language("uk");

  EXPECT_EQ(s.windowTitle().toStdString(), "Пошук позиції");
  EXPECT_EQ(s.findChild<QAbstractButton*>("positionSearchButton")->text().toStdString(), "🔍 Шукати");
  EXPECT_EQ(results(s)->headerItem()->text(0).toStdString(), "Чорні");
  EXPECT_EQ(results(s)->headerItem()->text(4).toStdString(), "Хід");
  EXPECT_THAT(s.findChild<QLabel*>("positionStatus")->text().toStdString(), ::testing::HasSubstr("Знайдено партій: 2"));
  // The shape, the options and the answer stay.
  EXPECT_EQ(s.editor().drawn_region(), (positions::Region{13, 0, 18, 5}));
  EXPECT_TRUE(s.findChild<QCheckBox*>("fixedColoursBox")->isChecked());
  const auto stones = shown_stones(*s.findChild<SceneCanvas*>("positionBoard"),
                                   BoardGeometry::for_side(PositionSearchWindow::BOARD_SIDE));
  EXPECT_EQ(stones.size(), 4u);
  EXPECT_EQ(results(s)->topLevelItemCount(), 2);
  EXPECT_EQ(s.continuations().size(), 1u);
}

}  // namespace
}  // namespace tavo::test
