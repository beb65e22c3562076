// The position search window in the main window: drawing a shape, searching a small
// database, the found games put forward, studied, and the index's failures told.
#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QDialog>
#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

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

  // Runs `act` on the shown top-level window named `name` once control is in its event loop.
  // A window that never shows fails the test and closes every dialog, so nothing waits for ever.
  void when_shown(const char* name, std::function<void(QWidget*)> act) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [name, act, tries, poll] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) {
          act(w);
          return;
        }
      if (++*tries < 50) {
        QTimer::singleShot(0, [poll] { (*poll)(); });
        return;
      }
      ADD_FAILURE() << "no window " << name;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) w->close();
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
  }
  // "Study these games" answered with these radio buttons, then `button`; what the dialog
  // showed is kept in `shown_`.
  void study_with(PositionSearchWindow& s, std::vector<const char*> choices, const char* button = "startButton") {
    when_shown("positionStudyDialog", [this, choices, button](QWidget* d) {
      for (const char* c : choices) {
        auto* r = d->findChild<QRadioButton*>(c);
        ASSERT_NE(r, nullptr) << c;
        ASSERT_TRUE(r->isEnabled()) << c;
        QTest::mouseClick(r, Qt::LeftButton);
      }
      shown_.clear();
      for (auto* r : d->findChildren<QRadioButton*>())
        shown_[r->objectName().toStdString()] = r->text().toStdString();
      auto* note = d->findChild<QLabel*>("studySeriesNote");
      shown_["note"] = note->isVisible() ? note->text().toStdString() : "";
      QTest::mouseClick(d->findChild<QPushButton*>(button), Qt::LeftButton);
    });
    QTest::mouseClick(s.findChild<QAbstractButton*>("positionStudyButton"), Qt::LeftButton);
  }
  std::map<std::string, std::string> shown_;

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
  EXPECT_EQ(row->text(4).toStdString(), "B+R");
  EXPECT_EQ(row->text(5).toStdString(), "4");
  EXPECT_EQ(row->text(6).toStdString(), "A");
  EXPECT_EQ(row_of(s, mirrored_)->text(4).toStdString(), "W+R");
  EXPECT_EQ(row_of(s, mirrored_)->text(6).toStdString(), "");
  EXPECT_EQ(results(s)->headerItem()->text(4).toStdString(), "Result");

  ASSERT_EQ(s.continuations().size(), 1u);
  EXPECT_EQ(s.continuations()[0], (positions::LabelledContinuation{"A", 14, 2, 1, 1, 100, 1, 0, 100, 0}));
  auto* table = s.findChild<QTreeWidget*>("positionContinuations");
  ASSERT_EQ(table->topLevelItemCount(), 1);
  EXPECT_EQ(table->topLevelItem(0)->text(1).toStdString(), "F-H");  // the board's own labels
  EXPECT_EQ(table->headerItem()->text(3).toStdString(), "Black won");
  EXPECT_EQ(table->topLevelItem(0)->text(3).toStdString(), "1 (100%)");
  EXPECT_EQ(table->headerItem()->text(4).toStdString(), "White won");
  EXPECT_EQ(table->topLevelItem(0)->text(4).toStdString(), "0 (0%)");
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

TEST_F(PositionSearchWindowTest, StudyTheseGamesAsksAndStartsAFullStudyOfTheChosenGame) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  QTreeWidget* t = results(s);
  t->sortByColumn(0, Qt::AscendingOrder);  // Cho (mirrored) first, then Kim (corner)
  // One row selected, as a double click leaves it: the dialog still offers all found games first.
  t->setCurrentItem(row_of(s, corner_));
  study_with(s, {});
  EXPECT_EQ(shown_["studyAllGames"], "All found games (2)");
  EXPECT_EQ(shown_["studySelectedGames"], "The selected games (1)");
  EXPECT_EQ(shown_["studyFullStudy"], "Full study of one game: #" + std::to_string(mirrored_) + " Cho – Park");
  EXPECT_EQ(shown_["note"], "");  // no series stored
  EXPECT_EQ(dialogs_.count(DialogKind::Question), 0u);
  EXPECT_TRUE(w().is_studying);
  EXPECT_FALSE(w().view_mode);
  EXPECT_EQ(w().selected_game_id(), mirrored_);
  EXPECT_EQ(w().game_mode, "full_study");

  // The selected game, when chosen so.
  t->setCurrentItem(row_of(s, corner_));
  study_with(s, {"studySelectedGames", "studyFullStudy"});
  EXPECT_EQ(shown_["studyFullStudy"], "Full study of one game: #" + std::to_string(corner_) + " Kim – Lee");
  EXPECT_EQ(w().selected_game_id(), corner_);
  EXPECT_TRUE(w().is_studying);
}

TEST_F(PositionSearchWindowTest, StudyTheseGamesStartsASeriesOverAllFoundGames) {
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  dialogs_.yes_no_answers = {true};
  study_with(s, {"studySeries"});
  EXPECT_EQ(shown_["studySeries"], "A new spaced-repetition series over 2 games");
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

// A stored series is never reset by a study of found games unless a new series is chosen and
// confirmed: a full study keeps it, paused where it was; Cancel starts nothing.
TEST_F(PositionSearchWindowTest, StoredSeriesIsKeptUnlessANewSeriesIsChosenAndConfirmed) {
  {
    StudyDatabase db(dir_ / "study.db");
    db.sr_create_session(1, 5, 5);
  }
  const auto series_rows = [this] {
    StudyDatabase db(dir_ / "study.db");
    return db.sr_get_session_history().size();
  };
  PositionSearchWindow& s = open_search();
  ASSERT_TRUE(w().sr_manager());
  draw_corner_shape(s);
  search_and_wait(s);

  study_with(s, {"studyAllGames", "studySeries"}, "cancelButton");
  EXPECT_EQ(shown_["studySeries"], "A new spaced-repetition series over 2 games, in place of your current series");
  EXPECT_THAT(shown_["note"], ::testing::HasSubstr("will be reset"));
  EXPECT_FALSE(w().is_studying);
  EXPECT_EQ(dialogs_.count(DialogKind::Question), 0u);

  // Chosen and then not confirmed: still nothing lost.
  dialogs_.yes_no_answers = {false};
  study_with(s, {"studySeries"});
  ASSERT_EQ(dialogs_.count(DialogKind::Question), 1u);
  EXPECT_THAT(dialogs_.last()->text, ::testing::HasSubstr("Existing SR progress will be reset."));
  EXPECT_EQ(series_rows(), 1u);
  EXPECT_TRUE(w().sr_manager());

  // A full study keeps the series, and says so.
  study_with(s, {"studyFullStudy"});
  EXPECT_THAT(shown_["note"], ::testing::HasSubstr("kept and paused"));
  EXPECT_EQ(dialogs_.count(DialogKind::Question), 1u);
  EXPECT_TRUE(w().is_studying);
  EXPECT_EQ(series_rows(), 1u);
  EXPECT_TRUE(w().sr_manager());
}

// A record whose first line branches before the shape: found, and opened at the move where the
// shape stands on that line (the second line plays it sooner).
TEST_F(PositionSearchWindowTest, GameWithAVariationOpensWhereTheShapeStandsOnItsFirstLine) {
  std::int64_t varied = 0;
  {
    GamesDatabase db(dir_ / "games.db");
    varied = db.add_game(
        "(;GM[1]SZ[19]PB[Oh]PW[Yu]RE[W+2.5];B[dd](;W[pp];B[pd];W[qc];B[qd];W[pc];B[oc])(;W[qc];B[pd];W[pc];B[qd]))");
  }
  PositionSearchWindow& s = open_search();
  draw_corner_shape(s);
  search_and_wait(s);
  EXPECT_EQ(found_ids(s), (std::vector<std::int64_t>{corner_, mirrored_, varied}));
  QTreeWidgetItem* row = row_of(s, varied);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(5).toStdString(), "6");
  EXPECT_EQ(row->text(6).toStdString(), "A");  // B[oc], as in the corner game
  ASSERT_EQ(s.continuations().size(), 1u);
  EXPECT_EQ(s.continuations()[0], (positions::LabelledContinuation{"A", 14, 2, 2, 1, 50, 1, 1, 50, 50}));
  s._show_result(row);
  EXPECT_EQ(w().selected_game_id(), varied);
  ASSERT_NE(w().board2_manager, nullptr);
  EXPECT_EQ(w().board2_manager->navigation_move_index, 6);
}

TEST_F(PositionSearchWindowTest, BoardAndContinuationsFollowTheCoordinateStyle) {
  PositionSearchWindow& s = open_search();
  auto* canvas = s.findChild<SceneCanvas*>("positionBoard");
  const auto has_label = [canvas](const char* text) {
    for (QGraphicsItem* item : canvas->scene()->items())
      if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item); t && t->text() == text) return true;
    return false;
  };
  EXPECT_TRUE(has_label("J"));
  EXPECT_FALSE(has_label("T"));
  draw_corner_shape(s);
  search_and_wait(s);
  {
    StudyDatabase db(dir_ / "study.db");
    db.set_setting("coordinate_style", "standard_letters");
  }
  w()._apply_settings();
  EXPECT_TRUE(has_label("T"));
  EXPECT_EQ(s.findChild<QTreeWidget*>("positionContinuations")->topLevelItem(0)->text(1).toStdString(), "P-R");
  // A window opened later starts in the style too.
  s.close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  PositionSearchWindow& again = open_search();
  bool letter_t = false;
  for (QGraphicsItem* item : again.findChild<SceneCanvas*>("positionBoard")->scene()->items())
    if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item)) letter_t |= t->text() == "T";
  EXPECT_TRUE(letter_t);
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
  EXPECT_EQ(results(s)->headerItem()->text(4).toStdString(), "Результат");
  EXPECT_EQ(results(s)->headerItem()->text(5).toStdString(), "Хід");
  EXPECT_EQ(s.findChild<QTreeWidget*>("positionContinuations")->headerItem()->text(4).toStdString(), "Виграли білі");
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
