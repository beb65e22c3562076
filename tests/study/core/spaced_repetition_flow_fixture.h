/*
 * Gives the series tests a scripted window layer and a fixture that wires it to the study flow.
 * FakeSrView answers each question from queues the test fills, logs dialog openings into calls and
 * message boxes into boxes, and reads and writes the settings, game map, order and selection that
 * the fixture owns through references. SeriesFlowTest builds that view and a SpacedRepetitionFlow
 * after the base SetUp, then points the flow's hooks at the series so that restoring, completing,
 * moving and continuing reach it. restart drops the series, view, flow, store and database in that
 * order, reopens them and reloads the stored active session, as a new launch would.
 */
#pragma once
// The series flow over a real study database, with recording stand-ins for the windows.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "study/core/spaced_repetition_flow.h"
#include "study/core/study_flow_fixture.h"

namespace tavo::test {

// Holds references to the fixture's data, not copies, so it must be destroyed before that data;
// TearDown and restart reset it before the base objects go.
class FakeSrView : public SpacedRepetitionFlowView {
 public:
  FakeSrView(StudyFlowSettings& s, std::map<std::int64_t, Row>& games, std::vector<std::int64_t>& order,
             std::optional<std::int64_t>& selected, FakeView& study_view)
      : s_(s), games_(games), order_(order), selected_(selected), study_view_(study_view) {}

  // Each queue is consumed front first, and an empty one gives the cancelling answer (Cancel,
  // nullopt or false), so a test queues only the answers it expects to be used.
  std::deque<SrStartChoice> choices;
  std::deque<bool> answers;
  std::deque<std::optional<int>> start_numbers;
  std::deque<std::optional<std::int64_t>> picks;
  std::vector<Box> boxes;  // also "question" for yes/no
  std::vector<std::string> calls;
  // Stored by open_config_dialog rather than run; the test confirms by calling it, and configure
  // clears it first so a missing dialog is detected.
  std::function<void(const SrConfigChoice&)> on_confirm;
  std::optional<SRHintConfig> editor_config;
  std::function<void(const SRHintConfig&)> on_apply;
  bool series_buttons = false;
  std::optional<bool> menu;
  // Callbacks passed to schedule are kept and never run here; the delay is ignored and a test runs
  // them by hand to let time pass.
  std::vector<std::function<void()>> timers;

  // Returns the fixture's order, which lists ids as the list shows them, so clearing order makes
  // the series see no games at all.
  std::vector<std::int64_t> available_game_ids() override { return order_; }
  std::optional<Row> get_game(std::int64_t id) override {
    const auto it = games_.find(id);
    if (it == games_.end()) return std::nullopt;
    return it->second;
  }
  SrStartChoice ask_start_choice() override {
    calls.push_back("choice");
    if (choices.empty()) return SrStartChoice::Cancel;
    const SrStartChoice c = choices.front();
    choices.pop_front();
    return c;
  }
  void open_config_dialog(std::function<void(const SrConfigChoice&)> fn) override {
    calls.push_back("config");
    on_confirm = std::move(fn);
  }
  // Logs the count it was offered, e.g. "start number of 7" for seven games, so a test can check
  // what the series asked.
  std::optional<int> ask_starting_game_number(int count) override {
    calls.push_back("start number of " + std::to_string(count));
    if (start_numbers.empty()) return std::nullopt;
    const auto n = start_numbers.front();
    start_numbers.pop_front();
    return n;
  }
  std::optional<std::int64_t> choose_game(const StudySlot& slot) override {
    calls.push_back("choose for rep " + std::to_string(slot.repetition_number));
    if (picks.empty()) return std::nullopt;
    const auto id = picks.front();
    picks.pop_front();
    return id;
  }
  void open_hints_editor(const SRHintConfig& config, std::function<void(const SRHintConfig&)> fn) override {
    editor_config = config;
    on_apply = std::move(fn);
  }
  // Only logged; the manager it receives is not kept.
  void open_statistics(std::shared_ptr<SpacedRepetitionManager>) override { calls.push_back("statistics"); }
  bool ask_yes_no(const std::string& title, const std::string& text, SrQuestionIcon) override {
    boxes.push_back({"question", title, text});
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void information(const std::string& t, const std::string& x) override { boxes.push_back({"information", t, x}); }
  void warning(const std::string& t, const std::string& x) override { boxes.push_back({"warning", t, x}); }
  void error(const std::string& t, const std::string& x) override { boxes.push_back({"error", t, x}); }
  std::vector<std::int64_t> hidden;  // games the list's filter hides
  // Refuses ids missing from the game map and ids listed in hidden; only on success does it set
  // the fixture's selection.
  bool select_game_for_start(std::int64_t id) override {
    if (!games_.count(id) || std::find(hidden.begin(), hidden.end(), id) != hidden.end()) return false;
    selected_ = id;
    return true;
  }
  // Reads the same six settings fields that set_study_fields writes, so fields() in the tests
  // shows whatever the series last applied.
  SrStudyFields study_fields() const override {
    return {s_.game_mode, s_.hide_move_numbers, s_.hint_board1_enabled, s_.hint_board2_enabled, s_.hint_board2_size,
            s_.hint_board2_after};
  }
  void set_study_fields(const SrStudyFields& f) override {
    s_.game_mode = f.game_mode;
    s_.hide_move_numbers = f.hide_move_numbers;
    s_.hint_board1_enabled = f.hint_board1_enabled;
    s_.hint_board2_enabled = f.hint_board2_enabled;
    s_.hint_board2_size = f.hint_board2_size;
    s_.hint_board2_after = f.hint_board2_after;
  }
  void show_games_panel() override { study_view_.panel = "games"; }
  void set_series_buttons(bool on) override { series_buttons = on; }
  void set_menu_active(bool active) override { menu = active; }
  // The delay is dropped and fn is queued in timers, so nothing scheduled runs until a test calls
  // it.
  void schedule(int, std::function<void()> fn) override { timers.push_back(std::move(fn)); }

 private:
  StudyFlowSettings& s_;
  std::map<std::int64_t, Row>& games_;
  std::vector<std::int64_t>& order_;
  std::optional<std::int64_t>& selected_;
  FakeView& study_view_;
};

class SeriesFlowTest : public StudyFlowTest {
 protected:
  void SetUp() override {
    StudyFlowTest::SetUp();
    // The user's own fields, distinct from every series value.
    s.game_mode = MODE_GUESS_NEXT_MOVE;
    // make_series comes after these assignments, so the series is built while the user's own
    // fields are in place and own() matches them.
    s.hide_move_numbers = false;
    s.hint_board1_enabled = true;
    s.hint_board2_enabled = true;
    s.hint_board2_size = 3;
    s.hint_board2_after = 2;
    make_series();
  }
  void TearDown() override {
    series.reset();
    sr_view.reset();
    StudyFlowTest::TearDown();
  }

  void make_series() {
    sr_view = std::make_unique<FakeSrView>(s, games, order, selected, view);
    series = std::make_unique<SpacedRepetitionFlow>(*db, *flow, *sr_view);
    // Each hook captures this and reaches series at call time; restart makes a new series and
    // flow, so make_series has to set the hooks again.
    flow->hooks.restore_sr_overrides = [this] { series->restore_overrides(); };
    flow->hooks.complete_sr_game = [this] { series->complete_game(); };
    flow->hooks.sr_move_completed = [this](int m) { series->move_completed(m); };
    flow->hooks.continue_sr_session = [this] { return series->continue_from_session(); };
  }
  // The program closed and started again over the same folder.
  void restart() {
    // The series and its view refer to the flow, the database and the study view, so they go first
    // and the database last.
    series.reset();
    sr_view.reset();
    flow.reset();
    store.reset();
    db.reset();
    // A fresh study view, so checks after a restart see only what the reloaded series shows.
    view = FakeView{};
    open();
    make_series();
    series->load_active_session();
  }

  // Games 1..n of `moves` moves each; the list shows the newest (highest id) first.
  void add_games(int n, int moves = 4) {
    // add_games(3) adds games 1, 2 and 3 and sets order to {3, 2, 1}; the selection is cleared so
    // a series picks its own game.
    for (int id = 1; id <= n; ++id) add_game(id, moves);
    order.clear();
    for (int id = n; id >= 1; --id) order.push_back(id);
    selected.reset();
  }
  // m is games per session and n repetitions per game, the 3×4 order the confirmation text shows
  // for SrConfigChoice{3, 4, ...}.
  void configure(int m, int n, const std::string& selection = "sequential",
                 const std::string& mode = MODE_FULL_STUDY) {
    series->start();
    // ASSERT in a void helper returns only from configure, and the calling test goes on after the
    // failure.
    ASSERT_TRUE(sr_view->on_confirm) << "no configuration dialog";
    // Copied and cleared before the call, so a dialog the handler opens again is stored anew and
    // not overwritten.
    auto fn = sr_view->on_confirm;
    sr_view->on_confirm = nullptr;
    fn(SrConfigChoice{m, n, selection, mode});
  }
  // Plays the running game to its end (and no further: a next game may start at once).
  void finish_game() {
    // Holding the game at entry lets the loop stop when the flow switches to another controller,
    // so a game the series starts at once is left untouched.
    const std::shared_ptr<GameStudyController> game = flow->state.game_controller;
    while (game && flow->state.game_controller == game && !game->is_game_completed()) right();
  }
  std::vector<Row> sr_sessions() { return db->sr_get_session_history(); }
  Row active() { return db->sr_get_active_session().value_or(Row{}); }
  // One "game:repetition:completed" entry per slot in stored order, e.g. "3:1:1" for game 3's
  // first repetition once done.
  std::vector<std::string> slots(std::int64_t session_id) {
    std::vector<std::string> out;
    for (const Row& r : db->sr_get_session_games(session_id))
      out.push_back(fmt::format("{}:{}:{}", r.get_int("Game_ID"), r.get_int("Repetition_Number"),
                                r.get_int("Is_Completed")));
    return out;
  }
  SrStudyFields own() const { return {MODE_GUESS_NEXT_MOVE, false, true, true, 3, 2}; }
  SrStudyFields fields() const { return sr_view->study_fields(); }
  const Box& last_box() const { return sr_view->boxes.back(); }

  std::vector<std::int64_t> order;
  std::unique_ptr<FakeSrView> sr_view;
  std::unique_ptr<SpacedRepetitionFlow> series;
};

}  // namespace tavo::test
