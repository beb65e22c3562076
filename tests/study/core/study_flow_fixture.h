/*
 * Builds a StudyFlow on a study database in a temp directory, with a fixed clock, a seeded random
 * source and a temp home, and drives it through FakeView. FakeView records every text, message box
 * and hint the flow shows, and holds timers until a test fires them by delay. The hooks read
 * settings, games and the selection from fixture fields, and log review, mistake and sync calls in
 * events. Helpers click the next move's point or a point on no move, and read back session and
 * attempt rows. open() builds db, then the store on db's connection, then the flow on both;
 * TearDown drops them in the reverse order.
 */
#pragma once
// A study flow over a temp study database, with a recording stand-in for the windows whose
// boards behave like the real ones (hints asked from the controller, navigation clamped) and
// whose timers fire only when a test fires them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/core/mistakes.h"
#include "study/core/sgf_text.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"
#include "support/clock.h"
#include "support/random.h"
#include "test_support/scoped_home.h"
#include "test_support/temp_dir.h"

namespace tavo::test {

// One message box the flow opened, kept in opening order in FakeView::boxes.
struct Box {
  std::string kind;  // "information", "warning", "error"
  std::string title;
  std::string text;
};

class FakeView : public StudyFlowView {
 public:
  // A scheduled callback still pending; tests select timers by delay, not by id.
  struct Timer {
    TimerId id;
    int delay;
    std::function<void()> fn;
  };

  // Set by create_replay_board; played() and both hint methods read it and give nothing while it
  // is null.
  std::shared_ptr<GameStudyController> controller;
  std::string panel = "games";
  std::string game_info, feedback, stats, timer, summary_label;
  std::vector<std::string> feedback_log;  // every feedback line, oldest first
  FeedbackColor feedback_color = FeedbackColor::Blue;
  // Defaults restored by reset_study_panel and set_view_buttons(false).
  std::string pause_text = "⏸ Pause", auto_text = "▶ Auto";
  bool session_buttons = false, prev_chunk = false, view_buttons = false;
  bool diagram_open = false;
  // When set, open_diagram_window throws, to test how the flow copes.
  bool fail_diagram_window = false;
  // Reported as the diagram board size only while the window is open, else 0.
  int diagram_size = 0;
  std::optional<HintRecord> diagram_hint, board2_hint;
  int diagram_hint_draws = 0;
  std::vector<std::pair<int, int>> circles;
  bool nav_enabled = false;
  int nav_index = 0;
  // Only pending timers; fired and cancelled ones are removed.
  std::vector<Timer> timers;
  // Ids start at 1 and only increase, so a cancelled id is never reused.
  TimerId next_id = 1;
  std::vector<Box> boxes;
  // Answers are taken from the front; with none left, the answer is Cancel.
  std::vector<ContinueChoice> choices;  // answers, first first
  std::vector<std::pair<std::string, std::string>> asked;

  int played() const { return controller ? static_cast<int>(controller->played_moves.size()) : 0; }
  int count_timers(int delay) const {
    return static_cast<int>(std::count_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.delay == delay; }));
  }
  // Fires every timer of this delay that is pending now, oldest first; returns how many.
  int fire(int delay) {
    // Ids are taken first and each is looked up again before it runs, so a timer cancelled by an
    // earlier callback is skipped, and a timer a callback schedules at this delay waits for the
    // next fire.
    std::vector<TimerId> due;
    for (const Timer& t : timers)
      if (t.delay == delay) due.push_back(t.id);
    int fired = 0;
    for (TimerId id : due) {
      auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; });
      if (it == timers.end()) continue;
      auto fn = it->fn;
      // Erased before the call, so the callback may schedule a replacement without it being
      // removed.
      timers.erase(it);
      fn();
      ++fired;
    }
    return fired;
  }
  // Each step fires only the clock timers pending then, so a clock that reschedules itself
  // advances one tick per step.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) fire(CLOCK_TICK_MS);
  }

  void show_study_panel() override { panel = "study"; }
  void show_games_panel() override { panel = "games"; }
  void show_game_info(const std::string& text) override { game_info = text; }
  void show_feedback(const std::string& text, FeedbackColor color) override {
    feedback = text;
    feedback_color = color;
    feedback_log.push_back(text);
  }
  void show_attempt_stats(const std::string& text) override { stats = text; }
  void show_timer(const std::string& text) override { timer = text; }
  void show_statistics_summary(const std::string& text) override { summary_label = text; }
  void enable_session_buttons() override { session_buttons = true; }
  void set_pause_button_text(const std::string& text) override { pause_text = text; }
  void set_prev_chunk_button(bool on) override { prev_chunk = on; }
  void set_view_buttons(bool enabled) override {
    view_buttons = enabled;
    if (!enabled) auto_text = "▶ Auto";
  }
  void set_auto_button_text(const std::string& text) override { auto_text = text; }
  void reset_study_panel() override {
    session_buttons = false;
    pause_text = "⏸ Pause";
    nav_enabled = false;
    feedback.clear();
  }

  // A new board starts with no hint or circles, navigation on and at the number of played moves.
  void create_replay_board(std::shared_ptr<GameStudyController> c, bool) override {
    controller = std::move(c);
    board2_hint.reset();
    circles.clear();
    board2_enable_navigation();
  }
  void board2_render() override {}
  void board2_show_hint() override {
    if (controller) board2_hint = controller->get_hint_board2();
  }
  void board2_clear_hint() override { board2_hint.reset(); }
  void board2_show_hint_at(int x, int y, int size) override {
    board2_hint.reset();
    // A size of 0 or less only clears the hint.
    if (size > 0) board2_hint = HintRecord{HintSystem(19).create_hint(x, y, size), x, y, size};
  }
  void board2_show_wrong_click(int x, int y, bool keep) override {
    // Without keep, the new circle replaces earlier ones.
    if (!keep) circles.clear();
    circles.emplace_back(x, y);
  }
  void board2_clear_wrong_click() override { circles.clear(); }
  void board2_enable_navigation() override {
    nav_enabled = true;
    nav_index = played();
  }
  void board2_disable_navigation() override { nav_enabled = false; }
  bool board2_navigation_enabled() const override { return nav_enabled; }
  int board2_navigation_index() const override { return nav_index; }
  void board2_set_navigation_index(int index) override { nav_index = index; }
  void board2_navigate(NavStep step) override {
    switch (step) {
      case NavStep::Start: board2_navigate_to(0); break;
      case NavStep::Back10: board2_navigate_to(nav_index - 10); break;
      case NavStep::Back1: board2_navigate_to(nav_index - 1); break;
      case NavStep::Forward1:
        // Only a single step forward clears the wrong-click circles.
        circles.clear();
        board2_navigate_to(nav_index + 1);
        break;
      case NavStep::Forward10: board2_navigate_to(nav_index + 10); break;
      case NavStep::End: board2_navigate_to(played()); break;
    }
  }
  void board2_navigate_to(int index) override {
    // Clamped to 0..played(), and ignored while navigation is off; e.g. at index 3, Back10 asks
    // for -7 and lands on 0.
    if (nav_enabled) nav_index = std::clamp(index, 0, played());
  }

  void open_diagram_window(std::shared_ptr<GameStudyController>) override {
    if (fail_diagram_window) throw std::runtime_error("no display");
    diagram_open = true;
    diagram_hint.reset();
  }
  bool has_diagram_window() const override { return diagram_open; }
  void destroy_diagram_window() override {
    diagram_open = false;
    diagram_hint.reset();
  }
  void render_diagram(const Row*) override {
    if (diagram_open) diagram_hint.reset();  // a drawing clears the canvas
  }
  void diagram_show_hint() override {
    // Draws only with an open window, a controller and a hint from it; each draw is counted.
    if (!diagram_open || !controller) return;
    if (auto h = controller->get_hint_board1()) {
      diagram_hint = h;
      ++diagram_hint_draws;
    }
  }
  void diagram_clear_hint() override { diagram_hint.reset(); }
  int diagram_board_size() const override { return diagram_open ? diagram_size : 0; }

  TimerId schedule(int delay_ms, std::function<void()> fn) override {
    timers.push_back({next_id, delay_ms, std::move(fn)});
    // Returns the current id, then advances it.
    return next_id++;
  }
  void cancel(TimerId id) override {
    std::erase_if(timers, [&](const Timer& t) { return t.id == id; });
  }

  void information(const std::string& title, const std::string& text) override {
    boxes.push_back({"information", title, text});
  }
  void warning(const std::string& title, const std::string& text) override { boxes.push_back({"warning", title, text}); }
  void error(const std::string& title, const std::string& text) override { boxes.push_back({"error", title, text}); }
  // Records both texts of each question, then answers with the next queued choice.
  ContinueChoice ask_continue_choice(const std::string& latest, const std::string& highlighted) override {
    asked.emplace_back(latest, highlighted);
    if (choices.empty()) return ContinueChoice::Cancel;
    const ContinueChoice c = choices.front();
    choices.erase(choices.begin());
    return c;
  }
};

// The instant the fixed clock returns throughout each test; TearDown clears it.
inline const clock::TimePoint kFlowT0{std::chrono::seconds(1'700'000'000)};

// The point of a region's size in lines.
inline int region_side(const HintRegion& r) { return r.max_x - r.min_x + 1; }

class StudyFlowTest : public ::testing::Test {
 protected:
  // Clock, random source and home are fixed before open(), so the flow is built under them.
  void SetUp() override {
    clock::set_fixed_now(kFlowT0);
    random::seed(7);
    scoped_home_.emplace(home_.path());
    open();
  }
  // Flow first, then the store, then db, since the store uses db's connection and the flow holds
  // both.
  void TearDown() override {
    flow.reset();
    store.reset();
    db.reset();
    clock::set_fixed_now(std::nullopt);
    scoped_home_.reset();
  }

  // Starts over on a new database file with new windows (the derived fixture's set-up runs).
  void start_over() {
    TearDown();
    // The WAL and SHM files go too, so the next open starts an empty database; games and selected
    // are kept, and the derived SetUp rewrites game 1.
    for (const char* name : {"study.db", "study.db-wal", "study.db-shm"}) std::filesystem::remove(dir_ / name);
    view = FakeView();
    events.clear();
    s = StudyFlowSettings();
    SetUp();
  }

  // Order matters: the store needs db's connection, and the flow needs db, the store and the view.
  void open() {
    db = std::make_unique<StudyDatabase>(dir_ / "study.db");
    store = std::make_unique<MistakeStore>(db->connection());
    flow = make_flow(view);
  }

  std::unique_ptr<StudyFlow> make_flow(FakeView& v) {
    StudyFlowHooks h;
    // Returns a copy of s at each call, so a change to s is seen on the next call.
    h.settings = [this] { return s; };
    h.set_game_mode = [this](const std::string& m) { s.game_mode = m; };
    h.set_board1_size = [this](int size) { s.board1_size = size; };
    h.selected_game_id = [this] { return selected; };
    h.get_game = [this](std::int64_t id) -> std::optional<Row> {
      const auto it = games.find(id);
      if (it == games.end()) return std::nullopt;
      return it->second;
    };
    h.select_game_by_id = [this](std::int64_t id) {
      if (!games.count(id)) return false;
      selected = id;
      return true;
    };
    // Logs the call and always answers false.
    h.review_answer = [this](int n, int a) {
      events.push_back(fmt::format("review {} {}", n, a));
      return false;
    };
    h.note_mistake = [this](int n, int a) { events.push_back(fmt::format("mistake {} {}", n, a)); };
    h.sync_progress = [this] { events.push_back("sync"); };
    return std::make_unique<StudyFlow>(*db, store.get(), v, h);
  }

  // A game of n moves on distinct points: move i (0-based) at (i % 19, i / 19), black first.
  void add_game(std::int64_t id, int n, const std::string& black = "Lee", const std::string& white = "Cho",
                const std::string& result = "B+R") {
    // The new game also becomes the selected one; an empty player name leaves that field unset.
    Row g;
    g.set("Game_ID", id);
    g.set("SGF", sgf_game(distinct_moves(n)));
    if (!black.empty()) g.set("Black_Player", black);
    if (!white.empty()) g.set("White_Player", white);
    g.set("Result", result);
    // Game 1's hash is "hash1", the key of the mistake cards in the fault tests.
    g.set("Hash", "hash" + std::to_string(id));
    games[id] = g;
    selected = id;
  }

  GameStudyController& c() { return *flow->state.game_controller; }
  // The renderer's moves are numbered from 1, hence the +1 on the 0-based index.
  MoveRecord next_move() { return *c().diagram_renderer->get_move_at(c().current_move_index + 1); }
  void right(int k = 1) {
    for (int i = 0; i < k; ++i) {
      const MoveRecord m = next_move();
      flow->board1_click(m.x, m.y);
    }
  }
  // No move of the test games is on the bottom row.
  void wrong(int k = 1) {
    // Reaching row 18 needs move index 342 or more, far beyond these games of at most 20 moves.
    for (int i = 0; i < k; ++i) flow->board1_click(18, 18);
  }

  Row session_row() {
    // The latest session is the one with the highest id; an empty Row when there is none.
    SQLite::Statement q(db->connection(), "SELECT * FROM Study_Sessions ORDER BY Session_ID DESC LIMIT 1");
    auto rows = fetch_rows(q);
    return rows.empty() ? Row{} : rows.front();
  }
  // "move:attempt:correct" for every stored click, in order.
  std::vector<std::string> attempts() {
    // Ordered by Attempt_ID, so clicks appear in the order they were stored.
    SQLite::Statement q(db->connection(),
                        "SELECT Move_Number, Attempt_Number, Is_Correct FROM Guess_Attempts ORDER BY Attempt_ID");
    std::vector<std::string> out;
    for (const Row& r : fetch_rows(q))
      out.push_back(fmt::format("{}:{}:{}", r.get_int("Move_Number"), r.get_int("Attempt_Number"),
                                r.get_int("Is_Correct")));
    return out;
  }

  test::TempDir dir_;
  test::TempDir home_;
  std::optional<test::ScopedHome> scoped_home_;
  StudyFlowSettings s;
  std::map<std::int64_t, Row> games;
  std::optional<std::int64_t> selected;
  std::vector<std::string> events;
  // Declared before db, store and flow, which are destroyed first, so the view outlives the flow
  // that holds it.
  FakeView view;
  std::unique_ptr<StudyDatabase> db;
  std::unique_ptr<MistakeStore> store;
  std::unique_ptr<StudyFlow> flow;
};

}  // namespace tavo::test
