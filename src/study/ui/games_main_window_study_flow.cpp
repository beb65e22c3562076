// The study of one game on the window side: the study engine's effects carried out on the
// panels, boards and timers, its state mirrored into the window's fields, the quick starts,
// the mode dialogs and the keys of a study.
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>
#include <utility>

#include "games_db/games_db.h"
#include "study/core/mistakes.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/board2_manager.h"
#include "study/ui/diagram_window.h"
#include "study/ui/dialogs.h"
#include "study/ui/feedback_colour.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/mode_dialogs.h"
#include "study/ui/scene_canvas.h"
#include "study/ui/study_timers.h"

namespace tavo {

namespace {

// Drops every handler already on the button's clicked signal before connecting the new one, so
// each rebinding leaves exactly one action per click instead of stacking them; a null button is
// skipped, and the context object ends the connection when it is destroyed.
void rebind(QPushButton* button, QObject* context, std::function<void()> fn) {
  if (button == nullptr) return;
  QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
  QObject::connect(button, &QPushButton::clicked, context, [fn = std::move(fn)] { fn(); });
}

}  // namespace

// The study engine's effects on this window. Every board call does nothing without its board.
class MainWindowStudyView : public StudyFlowView {
 public:
  // Holds the window by reference, so this view must not be used after the window is gone; the
  // window keeps it in study_view_.
  explicit MainWindowStudyView(StudyGamesMainWindow& w) : w_(w) {}

  // Windows are placed before the diagram window is shown, and the Space shortcut is enabled only
  // now; the shortcut may still be null if the engine shows the panel before study_flow() has made
  // it.
  void show_study_panel() override {
    w_._position_windows();
    if (w_.current_study_window) w_.current_study_window->show();
    w_._show_study_panel();
    if (w_.pause_shortcut_ != nullptr) w_.pause_shortcut_->setEnabled(true);
  }
  // The shortcut is disabled first, so Space no longer pauses once the games list is back.
  void show_games_panel() override {
    if (w_.pause_shortcut_ != nullptr) w_.pause_shortcut_->setEnabled(false);
    w_._show_games_panel();
  }
  void show_game_info(const std::string& text) override { set_text(w_.game_info_label, text); }
  // The colour is applied only when the label exists, as with the text set just before.
  void show_feedback(const std::string& text, FeedbackColor color) override {
    set_text(w_.feedback_label, text);
    if (w_.feedback_label != nullptr) ui::set_text_color(w_.feedback_label, ui::feedback_colour(color));
  }
  void show_attempt_stats(const std::string& text) override { set_text(w_.attempt_stats_label, text); }
  void show_timer(const std::string& text) override { set_text(w_.timer_label, text); }
  // In read-only mode the engine's text is ignored and overall stats are read straight from the
  // files; a failed read leaves the label as it was, and the return keeps the in-memory counts
  // from ever showing.
  void show_statistics_summary(const std::string& text) override {
    // Opened only to read, the engine counts into memory; the summary stays the files' own.
    if (w_.is_read_only() && w_.study_db) {
      try {
        set_text(w_.stats_summary_label, statistics_summary_text(w_.study_db->get_overall_stats()));
      } catch (const std::exception&) {
      }
      return;
    }
    set_text(w_.stats_summary_label, text);
  }

  // Both handlers are rebound on every session start so a second session does not add a second
  // pause or finish action.
  void enable_session_buttons() override {
    rebind(w_.pause_button, &w_, [this] { w_._toggle_pause(); });
    rebind(w_.finish_button, &w_, [this] { w_._finish_session(); });
    for (QPushButton* b : {w_.pause_button, w_.finish_button})
      if (b != nullptr) b->setEnabled(true);
  }
  void set_pause_button_text(const std::string& text) override { set_text(w_.pause_button, text); }
  // With on, the back button becomes the previous-chunk button; with off, it loses its handler,
  // gets its normal label back and stays disabled until set_view_buttons or this method binds it
  // again.
  void set_prev_chunk_button(bool on) override {
    QPushButton* b = w_.back_button;
    if (b == nullptr) return;
    if (on) {
      rebind(b, &w_, [this] { w_._with_flow([](StudyFlow& f) { f.sequential_back_chunk(); }); });
      b->setText(ui::qtr("prev_chunk_button"));
    } else {
      QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
      b->setText(ui::qtr("back_button"));
    }
    b->setEnabled(on);
  }
  // Needs both buttons: if either is missing, nothing changes at all. Turning off restores the
  // auto label, while the back label is reset only when turning on.
  void set_view_buttons(bool enabled) override {
    if (w_.auto_button == nullptr || w_.back_button == nullptr) return;
    if (enabled) {
      rebind(w_.auto_button, &w_, [this] { w_._with_flow([](StudyFlow& f) { f.view_toggle_auto(); }); });
      rebind(w_.back_button, &w_, [this] { w_._with_flow([](StudyFlow& f) { f.view_back(); }); });
      w_.back_button->setText(ui::qtr("back_button"));
    } else {
      QObject::disconnect(w_.auto_button, &QPushButton::clicked, nullptr, nullptr);
      QObject::disconnect(w_.back_button, &QPushButton::clicked, nullptr, nullptr);
      w_.auto_button->setText(ui::qtr("auto_button"));
    }
    w_.auto_button->setEnabled(enabled);
    w_.back_button->setEnabled(enabled);
  }
  void set_auto_button_text(const std::string& text) override { set_text(w_.auto_button, text); }
  // Returns the panel to its idle state: pause, finish and every navigation button are disabled,
  // and the pause label is reset in case the study ended while paused.
  void reset_study_panel() override {
    if (w_.pause_button != nullptr) {
      w_.pause_button->setText(ui::qtr("pause_button"));
      w_.pause_button->setEnabled(false);
    }
    if (w_.finish_button != nullptr) w_.finish_button->setEnabled(false);
    for (QPushButton* b : w_.nav_buttons)
      if (b != nullptr) b->setEnabled(false);
    set_text(w_.feedback_label, "");
    // The finished study's controller goes; the board must not keep pointing at it.
    if (w_.board2_manager) w_.board2_manager->set_controller(nullptr);
  }

  // Throws when the panel has no canvas, so the engine's start fails instead of running without a
  // board.
  void create_replay_board(std::shared_ptr<GameStudyController> controller, bool) override {
    SceneCanvas* canvas = w_.board2_canvas;
    if (canvas == nullptr) throw std::runtime_error("the study panel has no replay board");
    // A screen too low for the stored size shows the board smaller; the setting stays.
    const int side = w_._shown_board2_size();
    canvas->set_requested_size(side, side);
    std::vector<QAbstractButton*> buttons(w_.nav_buttons.begin(), w_.nav_buttons.end());
    if (w_.board2_manager) {
      // A start from inside a click of the old board: it goes once that click is over.
      std::shared_ptr<Board2Manager> old(w_.board2_manager.release());
      old->set_controller(nullptr);
      QTimer::singleShot(0, &w_, [old] {});
    }
    w_.board2_manager = std::make_unique<Board2Manager>(
        canvas, side, buttons,
        [this](int x, int y) { w_._with_flow([x, y](StudyFlow& f) { f.board2_click(x, y); }); },
        w_.study_db.get());
    w_.board2_manager->set_controller(controller.get());
    // The step order must match the order of nav_buttons: button 0 goes to the start, button 2
    // steps back one, button 5 goes to the end. The loop indexes this array by button position, so
    // there can be at most six buttons.
    static constexpr NavStep kSteps[] = {NavStep::Start,    NavStep::Back10,    NavStep::Back1,
                                         NavStep::Forward1, NavStep::Forward10, NavStep::End};
    for (std::size_t i = 0; i < w_.nav_buttons.size(); ++i) {
      const NavStep step = kSteps[i];
      rebind(w_.nav_buttons[i], &w_, [this, step] { w_._with_flow([step](StudyFlow& f) { f.navigate(step); }); });
    }
    w_.board2_manager->enable_navigation();
  }
  // Each board call below is forwarded through with_board2 and does nothing while no replay board
  // exists.
  void board2_render() override { with_board2([](Board2Manager& b) { b.render_board(); }); }
  void board2_show_hint() override { with_board2([](Board2Manager& b) { b.show_hint(); }); }
  void board2_clear_hint() override { with_board2([](Board2Manager& b) { b.clear_hint(); }); }
  void board2_show_hint_at(int x, int y, int size) override {
    with_board2([=](Board2Manager& b) { b.show_hint_at(x, y, size); });
  }
  void board2_show_wrong_click(int x, int y, bool keep) override {
    with_board2([=](Board2Manager& b) { b.show_wrong_click_hint(x, y, keep); });
  }
  void board2_clear_wrong_click() override { with_board2([](Board2Manager& b) { b.clear_wrong_click_hint(); }); }
  void board2_enable_navigation() override { with_board2([](Board2Manager& b) { b.enable_navigation(); }); }
  void board2_disable_navigation() override { with_board2([](Board2Manager& b) { b.disable_navigation(); }); }
  // Reports disabled navigation and index 0 when there is no board, so the engine can read these
  // before a board is made.
  bool board2_navigation_enabled() const override {
    return w_.board2_manager && w_.board2_manager->navigation_enabled;
  }
  int board2_navigation_index() const override {
    return w_.board2_manager ? w_.board2_manager->navigation_move_index : 0;
  }
  void board2_set_navigation_index(int index) override {
    with_board2([=](Board2Manager& b) { b.navigation_move_index = index; });
  }
  void board2_navigate(NavStep step) override {
    with_board2([=](Board2Manager& b) {
      switch (step) {
        case NavStep::Start: b.nav_goto_start(); break;
        case NavStep::Back10: b.nav_back_10(); break;
        case NavStep::Back1: b.nav_back_1(); break;
        case NavStep::Forward1: b.nav_forward_1(); break;
        case NavStep::Forward10: b.nav_forward_10(); break;
        case NavStep::End: b.nav_goto_end(); break;
      }
    });
  }
  void board2_navigate_to(int index) override { with_board2([=](Board2Manager& b) { b.navigate_to_move(index); }); }

  // Any earlier diagram window is torn down first, so at most one window at a time is tied to the
  // study.
  void open_diagram_window(std::shared_ptr<GameStudyController> controller) override {
    destroy_diagram_window();
    auto* window = new DiagramWindow(&w_, w_.board1_size, {}, {}, w_.study_db.get());
    window->setObjectName("diagramWindow");
    // A window already let go (closing, deleted later) no longer speaks for the study.
    QPointer<DiagramWindow> self(window);
    // The guarded pointer goes null once the window is deleted; together with the identity check,
    // a late close or click from a replaced window is ignored.
    window->on_close = [this, self] {
      if (self && w_.current_study_window == self) w_._on_diagram_window_close();
    };
    window->on_click = [this, self](int x, int y) {
      if (self && w_.current_study_window == self)
        w_._with_flow([x, y](StudyFlow& f) { f.board1_click(x, y); });
    };
    window->set_controller(controller.get());
    // The main window's Space shortcut only works while that window is active, so the diagram
    // window gets its own Space to pause.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), window);
    space->setContext(Qt::WindowShortcut);
    QObject::connect(space, &QShortcut::activated, &w_, [this] { w_._toggle_pause(); });
    w_.current_study_window = window;
  }
  bool has_diagram_window() const override { return diagram() != nullptr; }
  // current_study_window is cleared before the null check, so has_diagram_window reports false at
  // once, even while the old window waits to be deleted.
  void destroy_diagram_window() override {
    DiagramWindow* window = diagram();
    w_.current_study_window = nullptr;
    if (window == nullptr) return;
    // The study's controller goes at the clean-up; the window must not draw it meanwhile.
    window->set_controller(nullptr);
    // Also reached from the window's own close box, so it goes once control is back.
    window->hide();
    window->deleteLater();
  }
  // The info line is refreshed only when the engine passes a game row; otherwise only the diagram
  // is redrawn.
  void render_diagram(const Row* game_info) override {
    if (DiagramWindow* window = diagram()) {
      window->render_diagram();
      if (game_info != nullptr) window->update_info(*game_info);
    }
  }
  void diagram_show_hint() override {
    if (DiagramWindow* window = diagram()) window->show_hint();
  }
  void diagram_clear_hint() override {
    if (DiagramWindow* window = diagram()) window->clear_hint();
  }
  int diagram_board_size() const override {
    // Only a size the user gave the window is kept: one fitted to a small screen is not.
    DiagramWindow* window = diagram();
    return window != nullptr ? window->user_board_side() : 0;
  }

  // Each timer callback runs inside _with_flow, so whatever it changes in the engine is copied
  // back into the window's fields; the inner lambda borrows fn, which lives as long as the outer
  // lambda.
  TimerId schedule(int delay_ms, std::function<void()> fn) override {
    // The window's fields follow whatever the timer changed in the study.
    return w_.study_timers().schedule(delay_ms, [this, fn = std::move(fn)] {
      w_._with_flow([&fn](StudyFlow&) { fn(); });
    });
  }
  void cancel(TimerId id) override { w_.study_timers().cancel(id); }

  void information(const std::string& title, const std::string& text) override {
    w_.dialogs().information(&w_, title, text);
  }
  void warning(const std::string& title, const std::string& text) override { w_.dialogs().warning(&w_, title, text); }
  void error(const std::string& title, const std::string& text) override { w_.dialogs().error(&w_, title, text); }
  ContinueChoice ask_continue_choice(const std::string& latest, const std::string& highlighted) override {
    return ask_continue_session_choice(&w_, latest, highlighted);
  }

 private:
  template <class Fn>
  void set_text(Fn* widget, const std::string& text) {
    if (widget != nullptr) widget->setText(QString::fromStdString(text));
  }
  void with_board2(const std::function<void(Board2Manager&)>& fn) {
    if (w_.board2_manager) fn(*w_.board2_manager);
  }
  // Yields null when there is no study window or when it is not a DiagramWindow.
  DiagramWindow* diagram() const { return qobject_cast<DiagramWindow*>(w_.current_study_window.data()); }

  StudyGamesMainWindow& w_;
};

// ---- the engine and its mirror in the window's fields ----

StudyTimers& StudyGamesMainWindow::study_timers() {
  // Created on first use with the window as its parent and kept for later calls.
  if (!study_timers_) study_timers_ = std::make_shared<StudyTimers>(this);
  return *study_timers_;
}

// Builds the engine once on first use and returns it on every later call. The hooks let the engine
// read settings and selection from the window and write mode, size and progress back into it.
StudyFlow& StudyGamesMainWindow::study_flow() {
  if (study_flow_) return *study_flow_;
  study_view_ = std::make_shared<MainWindowStudyView>(*this);
  StudyFlowHooks h;
  h.settings = [this] { return _study_flow_settings(); };
  h.set_game_mode = [this](const std::string& mode) { game_mode = mode; };
  h.set_board1_size = [this](int size) { board1_size = size; };
  h.selected_game_id = [this] { return selected_game_id(); };
  h.get_game = [this](std::int64_t id) { return games_db->get_game(id); };
  h.select_game_by_id = [this](std::int64_t id) { return _select_game_by_id(id); };
  h.use_server_selection = [this] { return _use_server_selection(); };
  h.restore_sr_overrides = [this] { _restore_sr_overrides(); };
  h.complete_sr_game = [this] { _complete_sr_game(); };
  h.review_answer = [this](int move, int attempts) { return _review_answer(move, attempts); };
  h.note_mistake = [this](int move, int attempts) { _note_mistake(move, attempts); };
  h.current_game_key = [this] { return _current_game_key(); };
  h.sync_progress = [this] { _sync_progress(); };
  StudyDatabase* db = study_db.get();
  MistakeStore* deck = mistakes.get();
  // In read-only mode the engine gets a fresh in-memory database and no mistake deck, so a study
  // writes nothing to the files.
  if (is_read_only()) {
    scratch_study_db_ = std::make_unique<StudyDatabase>(":memory:");
    db = scratch_study_db_.get();
    deck = nullptr;
  }
  study_flow_ = std::make_shared<StudyFlow>(*db, deck, *study_view_, std::move(h));

  // Made only on the first call, after study_flow_ is set; it starts enabled only if a study is
  // already running.
  pause_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
  pause_shortcut_->setContext(Qt::WindowShortcut);
  pause_shortcut_->setEnabled(is_studying);
  connect(pause_shortcut_, &QShortcut::activated, this, [this] { _toggle_pause(); });
  return *study_flow_;
}

// Copies the window's current option fields; the engine calls this through the settings hook, so
// options changed in the mode dialogs take effect at the next read.
StudyFlowSettings StudyGamesMainWindow::_study_flow_settings() const {
  StudyFlowSettings s;
  s.diagram_mode = diagram_mode;
  s.moves_per_diagram = moves_per_diagram;
  s.board1_size = board1_size;
  s.hint_size = hint_size;
  s.max_attempts = max_attempts;
  s.hide_move_numbers = hide_move_numbers;
  s.hint_board1_enabled = hint_board1_enabled;
  s.hint_board1_size = hint_board1_size;
  s.hint_board2_enabled = hint_board2_enabled;
  s.hint_board2_size = hint_board2_size;
  s.hint_board2_after = hint_board2_after;
  s.hint_board2_reduce_per_attempt = hint_board2_reduce_per_attempt;
  s.show_wrong_click_hint = show_wrong_click_hint;
  s.wrong_click_keep_all = wrong_click_keep_all;
  s.game_mode = game_mode;
  s.play_as_color = play_as_color;
  s.sequential_chunk_size = sequential_chunk_size;
  s.diagram_continue_numbering = diagram_continue_numbering;
  s.diagram_smart_digits = diagram_smart_digits;
  s.guess_initial_hint_size = guess_initial_hint_size;
  s.guess_hint_reduce_per_attempt = guess_hint_reduce_per_attempt;
  s.guess_auto_place_after = guess_auto_place_after;
  return s;
}

// Every engine call goes through here. flow_depth_ counts nested calls, for example an engine step
// that opens a dialog whose handler calls back in.
void StudyGamesMainWindow::_with_flow(const std::function<void(StudyFlow&)>& fn) {
  StudyFlow& flow = study_flow();
  // Only the outermost call pushes these three window fields into the engine; a nested call would
  // overwrite values the running outer step has already changed.
  if (flow_depth_ == 0) {
    // Other subjects set these fields before they reuse the study start.
    flow.state.session_game_mode = session_game_mode;
    flow.state.resume_session_data = resume_session_data;
    flow.state.selected_stats_session = selected_stats_session;
  }
  ++flow_depth_;
  // An engine failure is reported to the user and stops here, so the counter is lowered and the
  // fields below are still copied back.
  try {
    fn(flow);
  } catch (const std::exception& e) {
    _report_failure(tavo::tr("op_study_step"), e);
  }
  --flow_depth_;
  // The engine is the source of truth: after every call, nested ones included, its state replaces
  // the window's copies. For example, a nested call copies at depth 1 and the outer call copies
  // again at depth 0.
  const StudyFlowState& s = flow.state;
  game_controller = s.game_controller;
  current_game_id = s.current_game_id;
  current_session_id = s.current_session_id;
  session_game_mode = s.session_game_mode;
  resume_session_data = s.resume_session_data;
  is_paused = s.is_paused;
  session_elapsed_seconds = s.session_elapsed_seconds;
  session_base_seconds = s.session_base_seconds;
  total_attempts_base = s.total_attempts_base;
  total_attempts = s.total_attempts;
  successful_moves = s.successful_moves;
  first_try_success = s.first_try_success;
  view_mode = s.view_mode;
}

// ---- operations of the window ----

void StudyGamesMainWindow::_start_study() {
  // A read-only window refuses to start before the engine is touched.
  if (_refuse_when_read_only()) return;
  _with_flow([](StudyFlow& f) { f.start_study(); });
}

// The switch to the local list happens before the read-only check, so a refused continue still
// leaves the local games shown.
void StudyGamesMainWindow::_continue_session() {
  // The session's game is a local one: a server page's ids would name other games.
  if (games_source == "server") _show_local_games();
  if (_refuse_when_read_only()) return;
  _with_flow([](StudyFlow& f) { f.continue_session(); });
}

// show_summary is passed straight through; closing the diagram window finishes the session without
// a summary.
void StudyGamesMainWindow::_finish_session(bool show_summary) {
  _with_flow([show_summary](StudyFlow& f) { f.finish_session(show_summary); });
}

// Does nothing unless a study is running, so Space is harmless elsewhere.
void StudyGamesMainWindow::_toggle_pause() {
  if (!is_studying) return;
  _with_flow([](StudyFlow& f) { f.toggle_pause(); });
}

void StudyGamesMainWindow::_on_diagram_window_close() { _finish_session(false); }

// The engine computes the summary text and sends it back through show_statistics_summary above.
void StudyGamesMainWindow::_update_statistics_summary() {
  _with_flow([](StudyFlow& f) { f.update_statistics_summary(); });
}

// mode is captured by reference, which holds only because the engine call runs synchronously
// inside _with_flow.
void StudyGamesMainWindow::_quick_start_mode(const std::string& mode) {
  if (_refuse_when_read_only()) return;
  _with_flow([&mode](StudyFlow& f) { f.quick_start_mode(mode); });
}

// The dialog opens with the current colour; on accept, the four values are stored in the window's
// fields, which the engine reads through _study_flow_settings at its next start.
void StudyGamesMainWindow::_configure_guess_next_move() {
  open_guess_next_move_dialog(this, *study_db, play_as_color, [this](const GuessNextMoveValues& v) {
    play_as_color = v.play_as_color;
    guess_initial_hint_size = v.initial_hint_size;
    guess_hint_reduce_per_attempt = v.hint_reduce_per_attempt;
    guess_auto_place_after = v.auto_place_after;
  });
}

// The chosen chunk size is stored in sequential_chunk_size and reaches the engine through the
// settings hook.
void StudyGamesMainWindow::_configure_sequential() {
  open_sequential_dialog(this, *study_db, sequential_chunk_size, [this](int size) { sequential_chunk_size = size; });
}

}  // namespace tavo
