// The session statistics window opened from the real main window: filters, sorting, summary
// rows, selection, the chart pages; and the games list's history columns.
#include <gtest/gtest.h>

#include <QAction>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineSeries>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <chrono>
#include <set>
#include <tuple>

#include "study/ui/games_list_model.h"
#include "study/ui/session_statistics_window.h"
#include "ui/study_flow_fixture.h"

namespace tavo::test {
namespace {

using std::chrono::hours;

// Fixture on top of the study-flow window test: it writes sessions straight into the study
// database, opens the statistics window through the main window's menu action, and reads or clicks
// its tables, headers and chart pages by object name.
class SessionStatisticsWindowTest : public StudyFlowWindowTest {
 protected:
  // A finished (or not) session of `game` started `ago` before the pinned clock.
  std::int64_t seed(hours ago, const std::string& mode, std::int64_t game,
                    const std::vector<std::tuple<int, int, bool>>& clicks, double seconds, bool finish = true) {
    // A separate database handle on the same file the window reads, so each seeded session is
    // already stored before open_window() loads anything.
    StudyDatabase db(dir_ / "study.db");
    const clock::TimePoint now = clock::now();
    // The clock is pinned to `ago` before now while the session starts, so its start time lands in
    // the past. It is put back at the end so later calls see the original pinned time.
    clock::set_fixed_now(now - ago);
    const std::int64_t id = db.start_session(game, 1, 25, 5, 3, mode);
    std::set<int> moves;
    int guessed = 0, first = 0;
    // Each tuple is (move, attempt, correct). Distinct moves go through a set, so two attempts on
    // one move count once. Example: {{1,1,true},{2,2,true}} gives 2 moves, 2 guessed and 1
    // first-try guess.
    for (const auto& [move, attempt, correct] : clicks) {
      db.record_guess_attempt(id, move, attempt, correct);
      moves.insert(move);
      guessed += correct;
      first += correct && attempt == 1;
    }
    // Only finished sessions go through complete_session. Otherwise the progress is saved with an
    // extra 0 argument, which leaves the session uncompleted for the Completed counts below.
    if (finish)
      db.complete_session(id, 100, static_cast<int>(moves.size()), guessed, first, seconds);
    else
      db.update_session_progress(id, 100, static_cast<int>(moves.size()), guessed, first, 0, seconds);
    clock::set_fixed_now(now);
    return id;
  }

  // Finds the menu entry by its translated caption and triggers it. EXPECT rather than ASSERT is
  // used because gtest's ASSERT macros only work in functions returning void.
  SessionStatisticsWindow* open_statistics() {
    QAction* entry = nullptr;
    for (QAction* a : w().findChildren<QAction*>())
      if (a->text() == QString::fromStdString(tr("session_statistics"))) entry = a;
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) entry->trigger();
    const auto windows = w().findChildren<SessionStatisticsWindow*>();
    // Returns the last statistics window among the main window's children, or null when none was
    // opened.
    return windows.isEmpty() ? nullptr : windows.back();
  }
  static QTreeWidget* table(SessionStatisticsWindow* s, const char* name) { return s->findChild<QTreeWidget*>(name); }
  static std::vector<std::string> column(QTreeWidget* t, int c) {
    std::vector<std::string> out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out.push_back(t->topLevelItem(i)->text(c).toStdString());
    return out;
  }
  // The session id sits in column 0 under Qt::UserRole, so the vector follows the table's current
  // sort order.
  static std::vector<std::int64_t> session_ids(SessionStatisticsWindow* s) {
    std::vector<std::int64_t> out;
    QTreeWidget* t = table(s, "sessionTable");
    for (int i = 0; i < t->topLevelItemCount(); ++i) out.push_back(t->topLevelItem(i)->data(0, Qt::UserRole).toLongLong());
    return out;
  }
  // Clicks 5 px inside the section's left edge, in viewport coordinates, so the current horizontal
  // scroll of the header is taken into account.
  static void click_heading(QTreeView* t, int section) {
    QHeaderView* h = t->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(section) + 5, 5));
  }
  // Scrolls the row into view first, so its visual rect lies inside the viewport and the click at
  // its centre reaches it.
  static void click_row(QTreeWidget* t, int row) {
    t->scrollToItem(t->topLevelItem(row));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->topLevelItem(row)).center());
  }
  // Each chart page is a stack whose index 0 holds the chart view. Any other index means the page
  // shows its notice instead, and null is returned.
  static QChart* chart(SessionStatisticsWindow* s, const char* page) {
    auto* stack = s->findChild<QStackedWidget*>(page);
    return stack->currentIndex() == 0 ? qobject_cast<QChartView*>(stack->widget(0))->chart() : nullptr;
  }
};

// With no sessions, every summary row reads zero, the session table is empty, and each chart page
// shows its notice label.
TEST_F(SessionStatisticsWindowTest, EmptyDatabaseShowsZeroRowsAndNoticesInsteadOfCharts) {
  open_window();
  SessionStatisticsWindow* s = open_statistics();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->isVisible());
  EXPECT_FALSE(s->isModal());
  EXPECT_EQ(s->windowTitle(), "Session Statistics");
  EXPECT_EQ(s->findChild<QLabel*>("summaryLine")->text(),
            "Period: All | Mode: Total | Sessions: 0 | Completed: 0 | Moves: 0/0 | Total time: 00:00");
  QTreeWidget* summary = table(s, "summaryTable");
  EXPECT_EQ(column(summary, 0), (std::vector<std::string>{"Total", "Full Study", "Guess Next Move",
                                                           "Sequential Memorization", "Spaced Repetition", "View Game",
                                                           "Mistake Review"}));
  // With no data, all seven rows still format their ratio columns as zero rather than leaving them
  // blank.
  EXPECT_EQ(column(summary, 3), std::vector<std::string>(7, "0.0%"));
  EXPECT_EQ(column(summary, 9), std::vector<std::string>(7, "0.00"));
  EXPECT_EQ(table(s, "sessionTable")->topLevelItemCount(), 0);
  for (const char* page : {"accuracyChart", "studyTimeChart", "phaseChart"}) {
    EXPECT_EQ(chart(s, page), nullptr) << page;
    EXPECT_EQ(s->findChild<QLabel*>(QString(page) + "Notice")->text().toStdString(), tr("chart_nothing_to_draw"));
  }
  // A second open is a second window.
  open_statistics();
  EXPECT_EQ(w().findChildren<SessionStatisticsWindow*>().size(), 2);
}

// a: 1 h ago, guess mode, finished. b: 25 h ago, full study, finished. c: 10 days ago, guess mode,
// unfinished.
TEST_F(SessionStatisticsWindowTest, PeriodModeSortSummaryAndCharts) {
  const std::int64_t a = seed(hours(1), "guess_next_move", 1, {{1, 1, true}, {2, 2, true}}, 300);
  const std::int64_t b = seed(hours(25), "full_study", 2, {{1, 1, true}, {60, 1, true}, {200, 2, true}}, 120);
  const std::int64_t c = seed(hours(24 * 10), "guess_next_move", 3, {{3, 1, false}}, 60, false);
  open_window();
  SessionStatisticsWindow* s = open_statistics();
  ASSERT_NE(s, nullptr);
  // The default order is newest first.
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(s->progress().accuracy.size(), 3u);
  QLineSeries* line = qobject_cast<QLineSeries*>(chart(s, "accuracyChart")->series().front());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->count(), 3);
  // The line runs oldest to newest, so point 2 is session a. Its move 1 was guessed at attempt 1
  // and move 2 at attempt 2, giving 1/2 = 50%.
  EXPECT_DOUBLE_EQ(line->at(2).y(), 50.0);  // a: one of two moves at the first try

  // The week filter drops c (10 days old). The day filter then drops b (25 h old).
  QTest::mouseClick(s->findChild<QRadioButton*>("period_week"), Qt::LeftButton);
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{a, b}));
  QTest::mouseClick(s->findChild<QRadioButton*>("period_day"), Qt::LeftButton);
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{a}));
  QTest::mouseClick(s->findChild<QRadioButton*>("period_all"), Qt::LeftButton);

  auto* combo = s->findChild<QComboBox*>("modeCombo");
  combo->setCurrentText("Guess Next Move");
  // setCurrentText does not emit activated, so the user's pick is simulated by emitting it by
  // hand.
  emit combo->activated(combo->currentIndex());
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{a, c}));
  EXPECT_EQ(table(s, "summaryTable")->topLevelItemCount(), 7);
  EXPECT_EQ(table(s, "summaryTable")->topLevelItem(0)->text(1), "3") << "the summary ignores the mode filter";
  // a and c are shown, and only a is completed. Moves: a guessed 2 of 2 and c 0 of 1, giving 2/3.
  // Time: 300 + 60 = 360 s = 06:00.
  EXPECT_EQ(s->findChild<QLabel*>("summaryLine")->text(),
            "Period: All | Mode: Guess Next Move | Sessions: 2 | Completed: 1 | Moves: 2/3 | Total time: 06:00");
  // The charts follow the mode filter: b's moves 60 and 200 are gone from the phases.
  EXPECT_EQ(s->progress().phases[1].moves, 0);
  // Moves 1, 2 (a) and 3 (c) all fall in the first phase. b's moves 60 and 200 are filtered out.
  EXPECT_EQ(s->progress().phases[0].moves, 3);
  auto* bars = qobject_cast<QBarSeries*>(chart(s, "phaseChart")->series().front());
  ASSERT_NE(bars, nullptr);
  // Phase 0 holds three moves, and only a's move 1 was right at the first try: 1/3 = 33.3%.
  EXPECT_DOUBLE_EQ(bars->barSets().front()->at(0), 100.0 / 3);

  // Summary rows: Total clears the filter, Full Study sets it.
  click_row(table(s, "summaryTable"), 1);
  // Row 1 of the summary table is Full Study, so clicking it sets the combo and leaves only b.
  EXPECT_EQ(combo->currentText(), "Full Study");
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{b}));
  click_row(table(s, "summaryTable"), 0);
  EXPECT_EQ(combo->currentText(), "Total");
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{a, b, c}));

  // Headings: Started (already descending) goes ascending; Time ascending, then descending.
  QTreeWidget* sessions = table(s, "sessionTable");
  // Started (column 0) starts descending, so one click reverses it to c, b, a.
  click_heading(sessions, 0);
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{c, b, a}));
  // The first click on Time sorts ascending: c 60 s, b 120 s, a 300 s. That happens to match the
  // previous order.
  click_heading(sessions, 13);
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{c, b, a}));
  EXPECT_EQ(column(sessions, 13), (std::vector<std::string>{"01:00", "02:00", "05:00"}));
  // A second click on the same heading flips it to descending.
  click_heading(sessions, 13);
  EXPECT_EQ(session_ids(s), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(sessions->header()->sortIndicatorSection(), 13);
  EXPECT_EQ(sessions->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// The g2 session is older (2 h against 1 h), so it is row 1 under newest-first order. Selecting it
// moves the main window's selection from g1 to g2.
TEST_F(SessionStatisticsWindowTest, SelectingASessionPutsItsGameForwardUntilTheWindowCloses) {
  const std::int64_t g1 = add_game(20, "Lee", "Cho");
  const std::int64_t g2 = add_game(30, "Go", "Seigen");
  const std::int64_t s2 = seed(hours(2), "full_study", g2, {{1, 1, true}}, 30);
  seed(hours(1), "full_study", g1, {{1, 1, true}}, 30);
  open_window();
  select_game(g1);
  SessionStatisticsWindow* s = open_statistics();
  ASSERT_NE(s, nullptr);
  click_row(table(s, "sessionTable"), 1);
  ASSERT_TRUE(w().selected_stats_session.has_value());
  EXPECT_EQ(w().selected_stats_session->get_int("Session_ID"), s2);
  EXPECT_EQ(w().selected_game_id(), g2);
  // Selecting a session also brings the games panel into view.
  EXPECT_TRUE(find<QWidget>("gamesPanel")->isVisible());

  // A reload forgets the highlighted session, as does closing the window.
  QTest::mouseClick(s->findChild<QPushButton*>("refreshButton"), Qt::LeftButton);
  // The refresh button reloads the tables and drops the highlighted session.
  EXPECT_FALSE(w().selected_stats_session.has_value());
  click_row(table(s, "sessionTable"), 1);
  EXPECT_TRUE(w().selected_stats_session.has_value());
  // Closing the statistics window clears the main window's selected session as well.
  s->close();
  EXPECT_FALSE(w().selected_stats_session.has_value());
}

// Row 4 of the summary table is Spaced Repetition, following the row order checked in the
// empty-database test.
TEST_F(SessionStatisticsWindowTest, SpacedRepetitionRowFiltersAndOpensTheSeriesDetails) {
  seed(hours(1), "spaced_repetition", 4, {{1, 1, true}}, 30);
  open_window();
  SessionStatisticsWindow* s = open_statistics();
  ASSERT_NE(s, nullptr);
  click_row(table(s, "summaryTable"), 4);
  EXPECT_EQ(s->statistics().mode_filter, "spaced_repetition");
  EXPECT_EQ(table(s, "sessionTable")->topLevelItemCount(), 1);
  // No series was ever started: the series statistics open over this window with empty tables.
  EXPECT_TRUE(dialogs_.calls().empty());
  // The details dialog is a child of the statistics window, found by its object name.
  auto* details = s->findChild<QDialog*>("srStatisticsDialog");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->windowTitle(), "Spaced Repetition Statistics");
  EXPECT_TRUE(details->isVisible());
  EXPECT_EQ(details->findChild<QTreeWidget*>("sessionsTree")->topLevelItemCount(), 0);
  details->close();
}

// The Studied, Best and Last columns come from stored sessions, and they refresh in place after a
// study finishes.
TEST_F(SessionStatisticsWindowTest, GamesListShowsEachGamesHistoryAndCatchesUpAfterAStudy) {
  const std::int64_t g1 = add_game(6, "Lee", "Cho");
  const std::int64_t g2 = add_game(8, "Go", "Seigen");
  seed(hours(48), "full_study", g1, {{1, 1, true}}, 30);
  seed(hours(30), "full_study", g1, {{1, 1, true}, {2, 1, true}, {3, 1, true}}, 30);
  open_window();
  auto* tree = find<QTreeView>("gamesTree");
  // Goes through row_of_game, so the lookup stays right after the list is re-sorted by a heading
  // click.
  auto cell = [&](std::int64_t game, int column) {
    const auto* model = static_cast<GamesListModel*>(tree->model());
    return model->index(model->row_of_game(game), column).data().toString().toStdString();
  };
  // g1 has two sessions. Best is the better one (3 moves of 100). Last is the newer start, 30 h
  // ago, not 48 h. A game never studied shows an empty cell, not "0".
  EXPECT_EQ(cell(g1, GamesListModel::Studied), "2");
  EXPECT_EQ(cell(g1, GamesListModel::Best), "3%");  // 3 of 100 moves
  EXPECT_EQ(cell(g1, GamesListModel::Last), clock::local_date(clock::now() - hours(30)));
  EXPECT_EQ(cell(g2, GamesListModel::Studied), "");

  // Sortable like the other columns.
  click_heading(tree, GamesListModel::Studied);
  // After the second click on Studied, the game with the most sessions is at the top.
  click_heading(tree, GamesListModel::Studied);
  EXPECT_EQ(tree->model()->index(0, 0).data(GamesListModel::GameIdRole).toLongLong(), g1) << "most studied first";

  start("fullStudyButton", g2);
  // Plays the expected next move on board 1, up to 8 times, and stops once the study ends on its
  // own.
  for (int i = 0; i < 8; ++i) {
    const MoveRecord m = next_move();
    click_board1(m.x, m.y);
    if (!w().is_studying) break;
  }
  // Fires the end-of-game timer so the session is completed and the list reloads.
  timers().fire(FINISH_AFTER_GAME_MS);
  ASSERT_FALSE(w().is_studying);
  EXPECT_EQ(cell(g2, GamesListModel::Studied), "1");
  EXPECT_EQ(cell(g2, GamesListModel::Best), "100%");
  EXPECT_EQ(cell(g2, GamesListModel::Last), clock::local_date(clock::now()));
}

}  // namespace
}  // namespace tavo::test
