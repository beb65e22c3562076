/*
 * Builds a real main window for each test over games and study databases in a temporary folder.
 * The window's message boxes go to a ScriptedDialogs recorder, its study timers run only when a
 * test fires them, and the clock is fixed. FlowWindow only makes protected members of the window
 * public, so tests can read its state. A test adds games and settings first, then calls
 * open_window; the widget, board and click helpers all need that window. Every database helper
 * opens its own connection on the same file, so it reads what the window wrote.
 */
#pragma once
// A real main window on temporary databases for studying a game: scripted message boxes, study
// timers that run only when fired, and helpers that click board points through the canvases.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "study/core/game_study_controller.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/board1_manager.h"
#include "study/ui/board2_manager.h"
#include "study/ui/diagram_window.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/ui/scene_canvas.h"
#include "study/ui/study_timers.h"
#include "support/clock.h"
#include "test_support/scoped_home.h"
#include "test_support/temp_dir.h"

namespace tavo::test {

// The using-declarations change only access. Each listed member of StudyGamesMainWindow becomes
// public so that the tests can read or set it.
class FlowWindow : public StudyGamesMainWindow {
 public:
  using StudyGamesMainWindow::StudyGamesMainWindow;
  using StudyGamesMainWindow::board2_manager;
  using StudyGamesMainWindow::current_session_id;
  using StudyGamesMainWindow::current_study_window;
  using StudyGamesMainWindow::game_controller;
  using StudyGamesMainWindow::game_mode;
  using StudyGamesMainWindow::guess_auto_place_after;
  using StudyGamesMainWindow::guess_hint_reduce_per_attempt;
  using StudyGamesMainWindow::guess_initial_hint_size;
  using StudyGamesMainWindow::is_paused;
  using StudyGamesMainWindow::is_studying;
  using StudyGamesMainWindow::play_as_color;
  using StudyGamesMainWindow::selected_stats_session;
  using StudyGamesMainWindow::sequential_chunk_size;
  using StudyGamesMainWindow::study_db;
  using StudyGamesMainWindow::view_mode;
};

// A record of n moves on distinct points of the top rows, black first.
inline std::string flow_record(int n, const std::string& black = "Lee", const std::string& white = "Cho") {
  // The header fixes a 19x19 board, the two player names and the result B+R, which the tests read
  // back as "Lee vs Cho (B+R)".
  std::string s = "(;GM[1]FF[4]SZ[19]PB[" + black + "]PW[" + white + "]RE[B+R]";
  for (int i = 0; i < n; ++i) {
    // x runs across the 19 columns and y moves down a row every 19 moves: i=0 gives "aa", i=18
    // gives "sa" and i=19 gives "ab". The points stay distinct while n is at most 361. Even
    // indexes are black moves.
    const char x = static_cast<char>('a' + i % 19), y = static_cast<char>('a' + i / 19);
    s += std::string(i % 2 == 0 ? ";B[" : ";W[") + x + y + "]";
  }
  return s + ")";
}

class StudyFlowWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace(dir_.path());
    // The tests compare English texts literally, so the language is fixed before any window is
    // built.
    Localization::set_language("en");
    // Times taken per move are read from the clock: a slow run must not change the texts.
    clock::set_fixed_now(clock::TimePoint{std::chrono::seconds(1'700'000'000)});
  }
  // The window is destroyed and its pending deferred deletions are run while the fixed clock and
  // the home are still in place. Those two are then undone in the reverse order of SetUp.
  void TearDown() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clock::set_fixed_now(std::nullopt);
    home_.reset();
  }

  // Each call opens the games database file anew and returns the id that add_game gives the new
  // record.
  std::int64_t add_game(int moves, const std::string& black = "Lee", const std::string& white = "Cho") {
    GamesDatabase db(dir_ / "games.db");
    return db.add_game(flow_record(moves, black, white));
  }
  void set_setting(const std::string& key, const std::string& value) {
    StudyDatabase db(dir_ / "study.db");
    db.set_setting(key, value);
  }

  // The window is built on the test's own database files, and its dialogs go to dialogs_. Timers
  // are switched to manual before show, so nothing fires by wall time. A second call replaces the
  // earlier window.
  FlowWindow& open_window(QSize screen = QSize(1920, 1080)) {
    MainWindowOptions options;
    options.dialogs = &dialogs_;
    options.games_db_path = dir_ / "games.db";
    options.study_db_path = dir_ / "study.db";
    options.screen_size = screen;
    window_ = std::make_unique<FlowWindow>(nullptr, options);
    window_->study_timers().set_manual(true);
    window_->show();
    return *window_;
  }
  // This dereferences window_, so it is only valid after open_window.
  FlowWindow& w() { return *window_; }
  StudyTimers& timers() { return window_->study_timers(); }

  template <class T>
  T* find(const char* name) {
    // A missing widget records a non-fatal failure naming it, and the helper returns null.
    T* widget = window_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << "no widget named " << name;
    return widget;
  }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  std::string text(const char* label) { return find<QLabel>(label)->text().toStdString(); }
  QColor colour(const char* label) { return find<QLabel>(label)->palette().color(QPalette::WindowText); }

  void select_game(std::int64_t id) { ASSERT_TRUE(window_->_select_game_by_id(id)); }
  void start(const char* quick_button, std::int64_t game) {
    select_game(game);
    QTest::mouseClick(button(quick_button), Qt::LeftButton);
  }

  DiagramWindow* diagram() { return qobject_cast<DiagramWindow*>(window_->current_study_window.data()); }
  // This is the move after current_move_index. At the start of a study the index is 0, so it
  // returns move 1.
  MoveRecord next_move() {
    GameStudyController& c = *window_->game_controller;
    return *c.diagram_renderer->get_move_at(c.current_move_index + 1);
  }
  // A press on a board point through the canvas, as the player's click arrives.
  void click_board2(int x, int y) {
    Board2Manager& b = *window_->board2_manager;
    // Board coordinates go through pixel() into viewport positions, so the click travels the same
    // path as a player's click on the canvas.
    QTest::mouseClick(b.canvas->viewport(), Qt::LeftButton, {}, QPoint(int(b.pixel(x)), int(b.pixel(y))));
  }
  void click_board1(int x, int y) {
    // Board 1 belongs to the diagram window, so this needs a mode that opens one.
    Board1Manager& b = *diagram()->board1_manager;
    QTest::mouseClick(b.canvas->viewport(), Qt::LeftButton, {}, QPoint(int(b.pixel(x)), int(b.pixel(y))));
  }
  std::string setting(const std::string& key) {
    StudyDatabase db(dir_ / "study.db");
    // A key that is not stored reads as an empty string.
    return db.get_setting(key, "").value_or("");
  }
  // An entry of the Game menu by the start of its text.
  QAction* game_menu_action(const std::string& text_start) {
    // rfind(text_start, 0) == 0 is a prefix test. Every QMenu named gameMenu is searched, and the
    // first matching entry wins.
    for (QMenu* menu : window_->findChildren<QMenu*>("gameMenu"))
      for (QAction* a : menu->actions())
        if (a->text().toStdString().rfind(text_start, 0) == 0) return a;
    ADD_FAILURE() << "no Game menu entry " << text_start;
    return nullptr;
  }
  Row session(std::int64_t id) {
    StudyDatabase db(dir_ / "study.db");
    // An unknown session id yields an empty Row, not a failure here.
    return db.get_session_stats(id).value_or(Row{});
  }

  TempDir dir_;
  // dialogs_ is declared before window_, so it is destroyed after the window that holds a pointer
  // to it.
  ScriptedDialogs dialogs_;
  std::unique_ptr<FlowWindow> window_;

 private:
  std::optional<test::ScopedHome> home_;
};

}  // namespace tavo::test
