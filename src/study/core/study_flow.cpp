/*
 * Runs one study of a game from start to finish: it loads the game into a GameStudyController,
 * opens a database session, turns board clicks into stored attempts, reacts to each completed
 * move, and then completes or suspends the session. The `state` struct and a few private flags
 * (finishing_, review_answered_, session_counted_, running_session_mode_) hold the shared state;
 * db_ stores sessions and settings, and view_ draws the boards and runs every timer. Calls follow
 * a fixed order: start_study, then start_session, then start_timer. Clicks go through on_click,
 * and the controller's move callback leads to on_move_completed. A finish goes through
 * finish_session or suspend_session and then cleanup_finished_session. The viewer mode sits on top
 * of the same session and reuses the finish.
 */
#include "study/core/study_flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "study/core/mistakes.h"
#include "study/localization/localization.h"
#include "support/clock.h"
#include "support/flag_scope.h"
#include "support/log.h"

namespace tavo {

namespace {

// Every message of this file goes to one named logger.
std::shared_ptr<spdlog::logger> flow_log() { return log::get("study_flow"); }

// Wall-clock seconds from t to now as a fraction; used as the time a move took, counted from the
// controller's move_start_time.
double seconds_since(clock::TimePoint t) {
  return std::chrono::duration<double>(clock::now() - t).count();
}

// The fallback is also passed as the stored default, so a missing key gives it back. An empty or
// non-numeric text makes stoi throw, and that too returns the fallback: a stored "abc" with
// fallback 1000 gives 1000.
int setting_int(StudyDatabase& db, const std::string& key, int fallback) {
  try {
    const std::string text = db.get_setting(key, std::to_string(fallback)).value_or("");
    return std::stoi(text);
  } catch (const std::exception&) {
    return fallback;
  }
}

// Reads an integer column with 0 passed as its default, narrowed to int.
int row_int(const Row& row, const std::string& column) { return static_cast<int>(row.get_int(column, 0)); }

}  // namespace

// Each field starts at OrientationSettings' default, which is also the default passed to the
// store. A read that throws only logs a warning and leaves that field at its default, so one
// unreadable setting doesn't block the other two.
OrientationSettings stored_orientation_settings(StudyDatabase& db) {
  OrientationSettings out;
  const auto read = [&db](const char* key, std::string& value) {
    try {
      value = db.get_setting(key, value).value_or(value);
    } catch (const std::exception& e) {
      flow_log()->warn("Setting {} not read: {}", key, e.what());
    }
  };
  read("study_orientation", out.orientation);
  read("study_orientation_fixed", out.fixed);
  read("study_swap_colours", out.swap_colours);
  return out;
}

// The current game's row turned by the current orientation, or none when no game is loaded.
std::optional<Row> StudyFlow::shown_game() const {
  if (!state.current_game) return std::nullopt;
  return oriented_game_row(*state.current_game, state.orientation);
}

// The return after the switch covers a value outside the four named colours.
const char* feedback_color_name(FeedbackColor color) {
  switch (color) {
    case FeedbackColor::Blue: return "blue";
    case FeedbackColor::Green: return "green";
    case FeedbackColor::Orange: return "orange";
    case FeedbackColor::Red: return "red";
  }
  return "blue";
}

// Gives these settings in the StudySettings form that the controller's load_game receives.
StudySettings StudyFlowSettings::controller_settings() const { return *this; }

// In guess-next-move mode a positive auto-place count caps the attempts: max_attempts 5 with
// guess_auto_place_after 3 gives 3. An auto-place count of 0 or less leaves max_attempts, and so
// does every other mode.
int StudyFlowSettings::attempt_limit(const std::string& mode) const {
  if (mode == MODE_GUESS_NEXT_MOVE && guess_auto_place_after > 0)
    return std::min(max_attempts, guess_auto_place_after);
  return max_attempts;
}

// The database and the view are kept by reference, so both must outlive the flow. mistakes may be
// null; finish_session checks it before use.
StudyFlow::StudyFlow(StudyDatabase& study_db, MistakeStore* mistakes, StudyFlowView& view, StudyFlowHooks hooks_)
    : hooks(std::move(hooks_)), db_(study_db), mistakes_(mistakes), view_(view) {}

StudyFlow::~StudyFlow() {
  // The view may outlive the flow; none of its timers may call back into a dead flow.
  cancel_timer(clock_timer_);
  cancel_timer(circle_timer_);
  cancel_timer(finish_timer_);
  cancel_timer(view_step_timer_);
  // Delayed viewer advances are kept in a list rather than one slot, since several wrong clicks
  // can leave several pending at once.
  for (TimerId id : view_advance_timers_) view_.cancel(id);
}

// Rebuilt on every call from the hook, or from defaults when no hook is set. start_mode_override_
// (set only while view_game starts) replaces the game mode, and the guess values frozen at start
// replace the live ones.
StudyFlowSettings StudyFlow::settings() const {
  StudyFlowSettings s = hooks.settings ? hooks.settings() : StudyFlowSettings{};
  if (start_mode_override_) s.game_mode = *start_mode_override_;
  if (study_guess_) {
    // The guess-next-move dialog may be saved during a study; its values wait for the next start.
    s.guess_initial_hint_size = study_guess_->initial_hint_size;
    s.guess_hint_reduce_per_attempt = study_guess_->hint_reduce_per_attempt;
    s.guess_auto_place_after = study_guess_->auto_place_after;
  }
  return s;
}

// Clears the slot whether or not a timer was held, so callers may cancel without checking;
// view_.cancel is called only for a held id.
void StudyFlow::cancel_timer(std::optional<TimerId>& id) {
  if (id) view_.cancel(*id);
  id.reset();
}

// ---- start ----

bool StudyFlow::start_study() {
  const auto stop = [this] {
    // A start that did not happen must not leave its continuation or mode to the next one,
    // nor take the mode of a study that goes on running.
    state.resume_session_data.reset();
    state.session_game_mode.reset();
    if (state.is_studying) state.session_game_mode = running_session_mode_;
    return false;
  };
  // Declining the server selection stops the start before anything changes, going through stop so
  // that no pending continuation is left behind.
  if (hooks.use_server_selection && !hooks.use_server_selection()) return stop();
  // Any start that isn't part of the spaced-repetition series calls the restore hook first.
  if (state.session_game_mode != MODE_SPACED_REPETITION && hooks.restore_sr_overrides) hooks.restore_sr_overrides();

  // A missing hook counts as no selection, and the start stops with a warning.
  const std::optional<std::int64_t> id = hooks.selected_game_id ? hooks.selected_game_id() : std::nullopt;
  if (!id) {
    view_.warning(tr("warning"), tr("select_game_first"));
    return stop();
  }
  const std::optional<Row> game = hooks.get_game ? hooks.get_game(*id) : std::nullopt;
  if (!game) {
    view_.error(tr("error"), tr("game_not_found"));
    return stop();
  }
  // A running study is ended only after the new game is known to exist, so a failed selection
  // leaves it running.
  end_running_study();

  try {
    cancel_timer(clock_timer_);
    state.current_game_id = *id;
    state.current_game = *game;
    db_.set_setting("last_game_id", std::to_string(*id));

    // study_guess_ is cleared before settings() is read, so the guess values come from the live
    // settings; they are then frozen for this study.
    study_guess_.reset();
    const StudyFlowSettings s = settings();
    study_guess_ = GuessSettings{s.guess_initial_hint_size, s.guess_hint_reduce_per_attempt, s.guess_auto_place_after};
    // Both callbacks capture this. The controller lives in state.game_controller, which fail_start
    // and cleanup_finished_session reset.
    auto controller = std::make_shared<GameStudyController>(
        [this](int n, int x, int y, StoneColor c, int a, double t) { on_move_completed(n, x, y, c, a, t); },
        [this](int, int) { on_diagram_changed(); });
    const std::string sgf = game->get_text("SGF");
    // The orientation comes from the stored settings and the SGF before load_game, which receives
    // it; the row shown to the user is turned the same way.
    state.orientation = choose_orientation(stored_orientation_settings(db_), sgf);
    controller->load_game(sgf, s.controller_settings(), state.orientation);
    state.game_controller = controller;
    const Row shown = oriented_game_row(*game, state.orientation);

    // Only full study and sequential mode open the diagram window; sequential mode also gets the
    // previous-chunk button.
    const bool sequential = s.game_mode == MODE_SEQUENTIAL;
    view_.create_replay_board(controller, sequential);
    if (s.game_mode == MODE_FULL_STUDY || sequential) view_.open_diagram_window(controller);
    view_.show_study_panel();
    // is_studying must be set before start_session, because update_attempt_stats returns early
    // without it.
    state.is_studying = true;
    view_.show_game_info(game_line_text(shown, s, state.orientation));
    view_.render_diagram(&shown);
    view_.board2_render();

    // For a continuation, the controller replays up to the stored Current_Move_Index, and the
    // navigation index follows the moves it then holds.
    int resumed_at = 0;
    if (state.resume_session_data) {
      resumed_at = row_int(*state.resume_session_data, "Current_Move_Index");
      controller->restore_to_move(resumed_at);
      view_.board2_set_navigation_index(static_cast<int>(controller->played_moves.size()));
      view_.render_diagram(&shown);
      view_.board2_render();
    }

    show_hints();
    if (s.game_mode == MODE_GUESS_NEXT_MOVE) {
      view_.show_feedback(tr("feedback_click_board2"), FeedbackColor::Blue);
    } else if (sequential) {
      view_.show_feedback(trf("feedback_memorize_chunk", {{"count", std::to_string(s.sequential_chunk_size)}}),
                          FeedbackColor::Blue);
      view_.set_prev_chunk_button(true);
    } else {
      view_.show_feedback(tr("feedback_click_board1"), FeedbackColor::Blue);
    }
    if (state.resume_session_data)
      view_.show_feedback(trf("feedback_continued_from", {{"move", std::to_string(resumed_at)}}), FeedbackColor::Blue);
    view_.enable_session_buttons();
    // The session starts only once the controller and is_studying are in place; start_timer then
    // begins the clock chain.
    start_session();
    start_timer();
    // Taken up: a later start during this study must not continue it again.
    state.resume_session_data.reset();
    return true;
  } catch (const std::exception& e) {
    fail_start(e.what());
    stop();
    return false;
  }
}

void StudyFlow::end_running_study() {
  // Returns early when no study runs or a finish is under way, so it never enters finish_session a
  // second time.
  if (!state.is_studying || finishing_) return;
  // The caller may already have set the next start's mode and continuation; the running
  // study ends with its own mode, as leave_study would end it.
  std::optional<std::string> next_mode = std::exchange(state.session_game_mode, running_session_mode_);
  std::optional<Row> next_resume = std::move(state.resume_session_data);
  // A viewer study leaves through view_back, which also stops its timers. Either way the study
  // ends through finish_session(false), without a summary.
  if (state.view_mode)
    view_back();
  else
    finish_session(false);
  // The next start's values are put back after the finish, because cleanup_finished_session resets
  // both.
  state.session_game_mode = std::move(next_mode);
  state.resume_session_data = std::move(next_resume);
}

// Undoes what start_study set, much like cleanup_finished_session but without saving, counting or
// leaving view mode, and then reports the error. Closing the diagram window may throw; that is
// only logged so that the rest of the reset still runs.
void StudyFlow::fail_start(const std::string& error) {
  flow_log()->error("Failed to start study: {}", error);
  study_guess_.reset();
  cancel_timer(clock_timer_);
  try {
    view_.destroy_diagram_window();
  } catch (const std::exception& e) {
    flow_log()->warn("Diagram window not closed: {}", e.what());
  }
  state.game_controller.reset();
  state.is_studying = false;
  state.current_game_id.reset();
  state.current_session_id.reset();
  state.current_game.reset();
  state.orientation = {};
  view_.reset_study_panel();
  view_.set_prev_chunk_button(false);
  view_.show_games_panel();
  view_.error(tr("error"), trf("failed_start_study", {{"error", error}}));
}

void StudyFlow::start_session() {
  const StudyFlowSettings s = settings();
  const std::optional<Row>& resume = state.resume_session_data;
  // Records the mode this study started with. end_running_study and the stop lambda put it back
  // when a later start has already changed state.session_game_mode.
  running_session_mode_ = state.session_game_mode;
  review_answered_ = false;
  // A continued session that already has Completed_At was counted as studied when it first
  // finished.
  session_counted_ = resume && !resume->is_null("Completed_At");
  if (resume) {
    state.current_session_id = resume->get_int("Session_ID");
  } else {
    const std::string mode = state.session_game_mode.value_or(s.game_mode);
    // The mode falls back to the settings' mode when no session mode is set. Mistake reviews pass
    // the review run id, so every session of one run carries the same id.
    state.current_session_id = db_.start_session(*state.current_game_id, 1, s.moves_per_diagram, s.hint_size,
                                                 s.max_attempts, mode,
                                                 mode == MODE_MISTAKE_REVIEW ? state.review_run_id : std::nullopt);
    // The first session of a review run has no run id yet, so its own session id becomes the run
    // id for the sessions after it.
    if (mode == MODE_MISTAKE_REVIEW && !state.review_run_id) state.review_run_id = state.current_session_id;
  }
  // A continued session keeps its stored duration as the base; the elapsed counter covers only
  // this sitting.
  state.session_base_seconds = resume ? resume->get_real("Duration_Seconds", 0.0) : 0.0;
  state.session_elapsed_seconds = 0;
  state.is_paused = false;
  state.total_attempts = 0;
  state.total_attempts_base = 0;
  state.successful_moves = 0;
  state.first_try_success = 0;
  if (resume) {
    state.successful_moves = row_int(*resume, "Moves_Guessed");
    state.first_try_success = row_int(*resume, "First_Try_Success");
    const auto clicks = static_cast<int>(db_.get_session_attempt_count(*state.current_session_id));
    // Clicks stored before this sitting become the base. Taking the max with Moves_Guessed keeps
    // the clicks from showing fewer than the moves found: 3 stored clicks and 5 guessed moves give
    // a base of 5.
    state.total_attempts_base = std::max(clicks, state.successful_moves);
  }
  update_attempt_stats();
}

bool StudyFlow::quick_start_mode(const std::string& mode) {
  // Stored first, so the choice stays even when the start then stops.
  try {
    db_.set_setting("game_mode", mode);
  } catch (const std::exception& e) {
    flow_log()->error("Failed to start study: {}", e.what());
    view_.error(tr("error"), trf("failed_start_study", {{"error", e.what()}}));
    return false;
  }
  // The series' own fields go back first, so that they cannot replace the mode asked for.
  if (hooks.restore_sr_overrides) hooks.restore_sr_overrides();
  if (hooks.set_game_mode) hooks.set_game_mode(mode);
  // A plain study of its own, whatever mode the running study (if any) was recorded in.
  state.session_game_mode.reset();
  return start_study();
}

// ---- clock and pause ----

void StudyFlow::start_timer() {
  // Cancelling first keeps a single tick chain; clock_tick then runs at once and reschedules
  // itself.
  cancel_timer(clock_timer_);
  clock_tick();
}

void StudyFlow::clock_tick() {
  // This tick is the timer that just fired, so its id is dropped. Paused time isn't counted, but
  // the chain keeps running, so resuming needs no restart. Once no study runs, the chain ends
  // without rescheduling.
  clock_timer_.reset();
  if (!state.is_studying) return;
  if (!state.is_paused) {
    // Each tick adds one second to this sitting's time.
    state.session_elapsed_seconds += 1;
    update_timer_display();
  }
  clock_timer_ = view_.schedule(CLOCK_TICK_MS, [this] { clock_tick(); });
}

void StudyFlow::update_timer_display() { view_.show_timer(trf("time_label", {{"time", format_clock(total_session_seconds())}})); }

// Pausing turns board2 navigation on so the user can look back. navigation_was_on_ remembers the
// earlier state, and resuming turns navigation off only if it was off before the pause.
void StudyFlow::toggle_pause() {
  if (!state.is_studying) return;
  if (!state.is_paused) {
    state.is_paused = true;
    view_.set_pause_button_text(tr("resume_button"));
    navigation_was_on_ = view_.board2_navigation_enabled();
    view_.board2_enable_navigation();
    view_.show_feedback(tr("feedback_paused"), FeedbackColor::Orange);
  } else {
    state.is_paused = false;
    view_.set_pause_button_text(tr("pause_button"));
    if (!navigation_was_on_) view_.board2_disable_navigation();
    view_.show_feedback(tr("feedback_resumed"), FeedbackColor::Blue);
  }
}

// ---- clicks ----

void StudyFlow::board1_click(int x, int y) { on_click(x, y); }

void StudyFlow::board2_click(int x, int y) {
  // In viewer mode, board2 clicks answer the replay; otherwise both boards go to on_click.
  if (state.view_mode)
    view_click(x, y);
  else
    on_click(x, y);
}

void StudyFlow::on_click(int x, int y) {
  // Held here so that a click which ends the study does not destroy the controller under it.
  const std::shared_ptr<GameStudyController> controller = state.game_controller;
  if (!controller) return;
  // Once a review card is answered, further clicks are ignored until the study ends.
  if (review_answered_) return;
  if (state.is_paused) {
    view_.show_feedback(tr("feedback_is_paused"), FeedbackColor::Orange);
    return;
  }
  try {
    const StudyFlowSettings s = settings();
    // The mode is the one the controller was loaded with, while the other values come from
    // settings() at the time of the click.
    const std::string mode = controller->settings.game_mode;
    const GuessResult r = controller->check_guess(x, y);
    // Read after check_guess, so a counts this click as well; a == 1 is a first-try answer.
    const int a = controller->move_guesser.current_attempts;
    const double taken = seconds_since(controller->move_start_time);
    // The click counts only once its record is stored: after a failed write the next click
    // on the move is the same attempt again, and nothing is counted twice.
    if (const std::optional<std::int64_t> session = state.current_session_id) {
      try {
        // A wrong click is stored with 0 seconds; only a correct one records the time taken.
        db_.record_guess_attempt(*session, r.move_num, a, r.is_correct, false, s.hint_board2_size,
                                 r.is_correct ? taken : 0.0);
      } catch (const std::exception&) {
        controller->move_guesser.take_back_guess();
        throw;
      }
    }
    // total_attempts counts this sitting's clicks; the display adds total_attempts_base to it.
    state.total_attempts += 1;

    // A correct click clears the hints and advances. It returns before update_attempt_stats
    // because on_move_completed, the controller's move callback, updates the stats.
    if (r.is_correct) {
      state.successful_moves += 1;
      clear_hints();
      if (a == 1) state.first_try_success += 1;
      controller->advance_move(r.x, r.y, r.color, a, taken);
      return;
    }

    // Wrong-click marks either all stay, or only the latest one stays for WRONG_CIRCLE_MS. The
    // earlier timer is cancelled so that it cannot clear a newer mark.
    if (s.show_wrong_click_hint) {
      view_.board2_show_wrong_click(x, y, s.wrong_click_keep_all);
      if (!s.wrong_click_keep_all) {
        cancel_timer(circle_timer_);
        circle_timer_ = view_.schedule(WRONG_CIRCLE_MS, [this] {
          circle_timer_.reset();
          view_.board2_clear_wrong_click();
        });
      }
    }

    // Reaching the limit places the move automatically: with a limit of 3, the third wrong click
    // advances the game.
    if (a >= s.attempt_limit(mode)) {
      view_.show_feedback(trf("feedback_max_attempts", {{"count", std::to_string(a)}}),
                          FeedbackColor::Orange);
      // The old move's hints go first, so that the next move starts with its own.
      clear_hints();
      // placing_automatically_ is what on_move_completed reads to skip its success feedback, so
      // the max-attempts message stays on show.
      FlagScope placing(placing_automatically_);
      controller->advance_move(r.x, r.y, r.color, a, taken);
    } else {
      const double d = r.distance;
      if (mode == MODE_GUESS_NEXT_MOVE && s.guess_initial_hint_size > 0) {
        // The hint shrinks with each attempt. With initial size 5 and a reduction of 2, attempt 1
        // gives 5, attempt 2 gives 3, attempt 3 gives 1, and attempt 4 gives −1, clamped to 0, so
        // no hint is shown.
        const int h = std::max(0, s.guess_initial_hint_size - (a - 1) * s.guess_hint_reduce_per_attempt);
        if (h > 0) {
          show_guess_hint(h);
          view_.show_feedback(
              trf("feedback_wrong_hint", {{"distance", fmt::format("{:.1f}", d)}, {"size", std::to_string(h)}, {"attempt", std::to_string(a)}}),
              FeedbackColor::Red);
        } else {
          view_.show_feedback(trf("feedback_wrong_no_hints", {{"distance", fmt::format("{:.1f}", d)}, {"attempt", std::to_string(a)}}),
                              FeedbackColor::Red);
        }
      } else {
        view_.show_feedback(trf("feedback_wrong_try_again", {{"distance", fmt::format("{:.1f}", d)}, {"attempt", std::to_string(a)}}),
                            FeedbackColor::Red);
      }
      // The board2 hint appears only once the attempt count reaches hint_board2_after and that
      // hint is enabled.
      if (a >= s.hint_board2_after && s.hint_board2_enabled) show_hints();
    }
    update_attempt_stats();
  } catch (const std::exception& e) {
    flow_log()->error("Click at ({}, {}) failed: {}", x, y, e.what());
    view_.show_feedback(trf("error_prefix", {{"error", e.what()}}), FeedbackColor::Red);
  }
}

// ---- hints ----

void StudyFlow::show_hints() {
  if (!state.game_controller) return;
  // Sequential mode leaves the diagram hint off but still shows board2's.
  if (state.game_controller->settings.game_mode != MODE_SEQUENTIAL) view_.diagram_show_hint();
  view_.board2_show_hint();
}

void StudyFlow::clear_hints() {
  view_.diagram_clear_hint();
  view_.board2_clear_hint();
  view_.board2_clear_wrong_click();
}

void StudyFlow::show_guess_hint(int size) {
  const auto& c = state.game_controller;
  // Without a size, a controller or a renderer, all hints are cleared instead.
  if (size <= 0 || !c || !c->diagram_renderer) {
    clear_hints();
    return;
  }
  // Marks the move numbered current_move_index + 1 in get_move_at's 1-based numbering. Past the
  // last move get_move_at gives none, and nothing is marked.
  if (const auto next = c->diagram_renderer->get_move_at(c->current_move_index + 1))
    view_.board2_show_hint_at(next->x, next->y, size);
}

// ---- completed moves ----

void StudyFlow::on_diagram_changed() { view_.render_diagram(nullptr); }

void StudyFlow::on_move_completed(int n, int, int, StoneColor, int attempts, double time_taken) {
  // Held locally for the same reason as in on_click: a step below may end the study.
  const std::shared_ptr<GameStudyController> controller = state.game_controller;
  if (!controller) return;
  view_.render_diagram(nullptr);
  if (view_.board2_navigation_enabled())
    view_.board2_set_navigation_index(static_cast<int>(controller->played_moves.size()));
  view_.board2_render();
  view_.board2_show_hint();

  if (!placing_automatically_) {
    if (controller->settings.game_mode == MODE_SEQUENTIAL) {
      const auto chunk = controller->get_current_sequential_chunk();
      const int size = chunk ? chunk->chunk_size : 0;
      // A placed_count of 0 after a move is reported as a finished chunk; any other count is
      // reported as placed out of size.
      if (chunk && chunk->placed_count == 0)
        view_.show_feedback(trf("feedback_chunk_completed", {{"move", std::to_string(n)}, {"count", std::to_string(size)}}),
                            FeedbackColor::Blue);
      else
        view_.show_feedback(trf("feedback_chunk_correct", {{"move", std::to_string(n)},
                                                              {"placed", std::to_string(chunk ? chunk->placed_count : 0)},
                                                              {"size", std::to_string(size)}}),
                            FeedbackColor::Green);
    } else {
      view_.show_feedback(trp("feedback_correct", attempts, {{"move", std::to_string(n)}, {"count", std::to_string(attempts)}, {"seconds", fmt::format("{:.1f}", time_taken)}}),
                          FeedbackColor::Green);
    }
  }
  update_attempt_stats();
  show_hints();

  // Each step below may fail on its own; the steps after it still run, so a failed save
  // neither loses the move's card nor keeps a completed game from finishing.
  bool saved = true;
  if (const auto session = state.current_session_id) {
    saved = guarded_step("Progress not saved", [&] {
      auto attempted = static_cast<int>(db_.get_session_attempted_move_count(*session));
      // When no attempted moves are stored yet, the controller's index is used instead.
      if (attempted == 0) attempted = controller->current_move_index;
      db_.update_session_progress(*session, controller->total_moves, attempted, state.successful_moves,
                                  state.first_try_success, controller->current_move_index,
                                  total_session_seconds());
    });
  }

  // Only a spaced-repetition session reports to the series hook, passing the move index reached.
  if (state.session_game_mode == MODE_SPACED_REPETITION && hooks.sr_move_completed)
    saved &= guarded_step("Series progress not saved",
                          [&] { hooks.sr_move_completed(controller->current_move_index); });

  bool answered = false;
  if (hooks.review_answer)
    saved &= guarded_step("Review answer not saved", [&] { answered = hooks.review_answer(n, attempts); });
  // An answered review card ends the handling here: review_answered_ blocks further clicks, and no
  // mistake is noted and no finish is scheduled.
  if (answered) {
    review_answered_ = true;
    return;
  }
  if (hooks.note_mistake) saved &= guarded_step("Mistake not saved", [&] { hooks.note_mistake(n, attempts); });

  if (controller->is_game_completed()) {
    // A spaced-repetition game hands its completion to the hook instead of the timed finish.
    if (state.session_game_mode == MODE_SPACED_REPETITION && hooks.complete_sr_game) {
      hooks.complete_sr_game();
      return;
    }
    // A failed save keeps its error on show; the finish stores the totals again.
    if (saved) view_.show_feedback(tr("feedback_game_completed"), FeedbackColor::Blue);
    // The finish waits FINISH_AFTER_GAME_MS. A pending finish is replaced rather than doubled.
    cancel_timer(finish_timer_);
    finish_timer_ = view_.schedule(FINISH_AFTER_GAME_MS, [this] {
      finish_timer_.reset();
      finish_session(true);
    });
  }
}

// Runs one step and turns any std::exception into a log entry and red feedback. The returned flag
// lets callers combine steps with &=, so one failure marks the whole save as failed.
bool StudyFlow::guarded_step(const char* what, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    flow_log()->error("{}: {}", what, e.what());
    view_.show_feedback(trf("error_prefix", {{"error", e.what()}}), FeedbackColor::Red);
    return false;
  }
}

// Prefers what the database holds: a positive attempted count replaces the move index, and the
// breakdown splits correct moves by attempt 1, 2, or 3 and above. Without a session, the in-memory
// counts are used, with wrong clicks as clicks minus found, floored at 0 (9 clicks and 6 found
// give 3). A database error propagates to the caller.
void StudyFlow::update_attempt_stats() {
  if (!state.is_studying) return;
  AttemptStats st;
  st.clicks = state.total_attempts_base + state.total_attempts;
  st.found = state.successful_moves;
  st.moves = state.game_controller ? state.game_controller->current_move_index : 0;
  std::optional<SessionAttemptBreakdown> breakdown;
  if (const auto session = state.current_session_id) {
    const auto attempted = static_cast<int>(db_.get_session_attempted_move_count(*session));
    if (attempted > 0) st.moves = attempted;
    breakdown = db_.get_session_attempt_breakdown(*session);
  }
  if (breakdown) {
    for (const auto& [k, count] : breakdown->correct_by_attempt) {
      // Attempt numbers below 1 are not counted in any column.
      if (k == 1) st.first += static_cast<int>(count);
      else if (k == 2) st.second += static_cast<int>(count);
      else if (k >= 3) st.third_plus += static_cast<int>(count);
    }
    st.wrong_clicks = static_cast<int>(breakdown->wrong_clicks);
  } else {
    st.first = state.first_try_success;
    st.wrong_clicks = std::max(0, st.clicks - st.found);
  }
  view_.show_attempt_stats(attempt_stats_text(st));
}

// ---- finish ----

std::optional<std::string> StudyFlow::game_key_for_current() {
  // A key from the hook takes precedence; otherwise the key comes from the current game row, and
  // there is none without one.
  if (hooks.current_game_key) return hooks.current_game_key();
  if (!state.current_game) return std::nullopt;
  return game_key(*state.current_game);
}

void StudyFlow::finish_session(bool show_summary) {
  if (!state.is_studying || finishing_) return;
  // finishing_ guards the whole finish, so end_running_study and suspend_session return early if
  // called during it.
  FlagScope finishing(finishing_);
  auto log = flow_log();
  const std::shared_ptr<GameStudyController> controller = state.game_controller;
  cancel_timer(clock_timer_);

  // A finished study counts once: a continued session that was finished before was counted then.
  if (state.session_game_mode != MODE_MISTAKE_REVIEW && !session_counted_ && controller &&
      !controller->played_moves.empty()) {
    try {
      const auto key = game_key_for_current();
      // Counting needs a key, a mistake store and a game row. A failure is only logged and the
      // finish continues.
      if (key && mistakes_ && state.current_game)
        mistakes_->studied(*key, studied_title(*state.current_game), controller->total_moves, state.first_try_success);
    } catch (const std::exception& e) {
      log->warn("Studied game not recorded: {}", e.what());
    }
  }
  const bool review = state.session_game_mode == MODE_MISTAKE_REVIEW;
  // A review's mode is cleared here, so the viewer check below doesn't see it; the local review
  // flag keeps the choice.
  if (review) state.session_game_mode.reset();
  // The sync hook runs later on the view's timer, not inside this finish.
  if (hooks.sync_progress) view_.schedule(SYNC_AFTER_FINISH_MS, hooks.sync_progress);
  // The diagram board size is saved before cleanup closes the window.
  save_board1_size();

  std::optional<SessionAttemptBreakdown> breakdown;
  std::optional<std::string> save_error;
  // A review session is stored as a single card; any other session stores its totals.
  if (const auto session = state.current_session_id; session && review) {
    try {
      store_review_card(*session);
    } catch (const std::exception& e) {
      log->error("Failed to save session: {}", e.what());
      save_error = trf("failed_save_session", {{"error", e.what()}});
    }
  } else if (session) {
    try {
      int total = 0, attempted = 0, guessed = 0, first = 0, resume = 0;
      // A viewer session takes its counts from the viewer counters, with first-try equal to
      // correct, and resumes at the navigation index.
      if (state.session_game_mode == MODE_VIEW_GAME) {
        total = controller ? static_cast<int>(controller->played_moves.size()) : 0;
        attempted = state.view_total_count;
        guessed = state.view_correct_count;
        first = guessed;
        resume = view_.board2_navigation_index();
      } else {
        total = controller ? controller->total_moves : 0;
        attempted = static_cast<int>(db_.get_session_attempted_move_count(*session));
        if (attempted == 0 && controller) attempted = controller->current_move_index;
        guessed = state.successful_moves;
        first = state.first_try_success;
        // Moves placed for the other colour have no clicks: a game played as one colour
        // resumes where it stands, not after its clicked moves only.
        resume = std::max(attempted, controller ? controller->current_move_index : 0);
      }
      db_.complete_session(*session, total, attempted, guessed, first, total_session_seconds(), resume);
    } catch (const std::exception& e) {
      log->error("Failed to save session: {}", e.what());
      // The games panel comes back either way; the user must not take the session as saved.
      save_error = trf("failed_save_session", {{"error", e.what()}});
    }
    // The summary is read only after a successful save, and only when one is wanted.
    if (show_summary && !save_error) {
      try {
        breakdown = db_.get_session_attempt_breakdown(*session);
      } catch (const std::exception& e) {
        log->error("Session summary not read: {}", e.what());
      }
    }
  }
  // After the save, so that the games panel counts the session just finished.
  update_statistics_summary();

  // The summary appears before cleanup; a save error is shown after it, once the games panel is
  // back.
  if (show_summary && breakdown) view_.information(tr("session_result_title"), session_summary_text(*breakdown));
  cleanup_finished_session();
  if (save_error) view_.error(tr("error"), *save_error);
}

void StudyFlow::save_board1_size() {
  // Only a positive size from an open diagram window is kept. The hook is told before the write,
  // so it still gets the size if the write fails.
  if (!view_.has_diagram_window()) return;
  const int size = view_.diagram_board_size();
  if (size <= 0) return;
  if (hooks.set_board1_size) hooks.set_board1_size(size);
  try {
    db_.set_setting("board1_size", std::to_string(size));
  } catch (const std::exception& e) {
    flow_log()->error("Failed to save board1_size: {}", e.what());
  }
}

void StudyFlow::store_review_card(std::int64_t session) {
  // Every click of a card's study is on the card's move: the position opens just before it
  // and takes no click once it is answered.
  const auto clicked = static_cast<int>(db_.get_session_attempted_move_count(session));
  // A card that was never clicked leaves no session behind.
  if (clicked == 0) {
    db_.delete_session(session);
    return;
  }
  // A card counts as one move, so guessed and first-try are capped at 1: a card found on the
  // second click stores 1 guessed and 0 first-try.
  const int guessed = std::min(state.successful_moves, 1);
  const int first = std::min(state.first_try_success, 1);
  db_.complete_session(session, 1, 1, guessed, first, total_session_seconds(), 1);
}

// Saves progress without completing the session, so it stays open for continue_session, and then
// clears the study the way a finish does. No studied count and no summary.
void StudyFlow::suspend_session() {
  if (!state.is_studying || finishing_) return;
  FlagScope finishing(finishing_);
  const std::shared_ptr<GameStudyController> controller = state.game_controller;
  cancel_timer(clock_timer_);
  save_board1_size();
  std::optional<std::string> save_error;
  if (const auto session = state.current_session_id; session && controller) {
    try {
      auto attempted = static_cast<int>(db_.get_session_attempted_move_count(*session));
      if (attempted == 0) attempted = controller->current_move_index;
      db_.update_session_progress(*session, controller->total_moves, attempted, state.successful_moves,
                                  state.first_try_success, controller->current_move_index,
                                  total_session_seconds());
    } catch (const std::exception& e) {
      flow_log()->error("Failed to save session: {}", e.what());
      save_error = trf("failed_save_session", {{"error", e.what()}});
    }
  }
  update_statistics_summary();
  cleanup_finished_session();
  if (save_error) view_.error(tr("error"), *save_error);
}

// Resets the study state that start_study and start_session set, leaving viewer mode first so its
// timers stop. review_run_id and selected_stats_session are not reset here.
void StudyFlow::cleanup_finished_session() {
  if (state.view_mode) leave_view_mode();
  try {
    view_.destroy_diagram_window();
  } catch (const std::exception& e) {
    flow_log()->warn("Diagram window not closed: {}", e.what());
  }
  cancel_timer(clock_timer_);
  cancel_timer(circle_timer_);
  cancel_timer(finish_timer_);
  study_guess_.reset();
  running_session_mode_.reset();
  state.game_controller.reset();
  state.is_studying = false;
  state.is_paused = false;
  state.current_game_id.reset();
  state.current_session_id.reset();
  state.current_game.reset();
  state.orientation = {};
  state.session_elapsed_seconds = 0;
  state.session_base_seconds = 0;
  state.total_attempts_base = 0;
  state.total_attempts = 0;
  state.successful_moves = 0;
  state.first_try_success = 0;
  state.session_game_mode.reset();
  state.resume_session_data.reset();
  review_answered_ = false;
  session_counted_ = false;
  view_.reset_study_panel();
  view_.set_prev_chunk_button(false);
  view_.show_games_panel();
}

void StudyFlow::update_statistics_summary() {
  try {
    // A failure to read the overall stats is only logged.
    view_.show_statistics_summary(statistics_summary_text(db_.get_overall_stats()));
  } catch (const std::exception& e) {
    flow_log()->error("Statistics summary not updated: {}", e.what());
  }
}

// ---- continuing ----

void StudyFlow::continue_session() {
  // Offers the latest open session and the session selected in the statistics.
  try {
    const std::optional<Row> latest = db_.get_latest_session_to_continue();
    std::optional<Row> highlighted;
    if (const auto& sel = state.selected_stats_session) {
      const std::int64_t total = sel->get_int("Total_Moves", 0);
      // A selected session counts as open when it has no positive total, or when its index is
      // below the total (index 40 of 120).
      if (total <= 0 || sel->get_int("Current_Move_Index", 0) < total) highlighted = *sel;
    }

    std::optional<Row> chosen;
    // When both exist and differ, the user chooses; Cancel leaves chosen empty and returns without
    // a message.
    if (latest && highlighted) {
      if (latest->get_int("Session_ID") == highlighted->get_int("Session_ID")) {
        chosen = latest;
      } else {
        switch (view_.ask_continue_choice(continue_description(*latest), continue_description(*highlighted))) {
          case ContinueChoice::Latest: chosen = latest; break;
          case ContinueChoice::Highlighted: chosen = highlighted; break;
          case ContinueChoice::Cancel: break;
        }
      }
    } else {
      chosen = latest ? latest : highlighted;
    }
    if (!chosen) {
      // The "none found" note appears only when neither session exists, not after a Cancel.
      if (!latest && !highlighted)
        view_.information(tr("continue_session_title"), tr("continue_none_found"));
      return;
    }

    const std::int64_t game_id = chosen->get_int("Game_ID");
    // The game must be selectable in the list before anything is counted.
    if (!hooks.select_game_by_id || !hooks.select_game_by_id(game_id)) {
      view_.warning(tr("continue_session_title"), trf("continue_game_not_in_list", {{"game", std::to_string(game_id)}}));
      return;
    }
    std::string mode = chosen->get_text("Game_Mode");
    // An empty stored mode is taken as full study.
    if (mode.empty()) mode = MODE_FULL_STUDY;
    const std::int64_t session_id = chosen->get_int("Session_ID");
    // The count is stored first: a continuation that cannot be counted is not started, and
    // leaves nothing behind for the next start to take up.
    if (mode == MODE_VIEW_GAME) {
      db_.increment_session_continuation(session_id);
      state.resume_session_data = chosen;
      view_game();
    } else if (mode == MODE_SPACED_REPETITION) {
      // Spaced-repetition sessions go through their hook; no continuation count is stored here.
      if (!hooks.continue_sr_session || !hooks.continue_sr_session())
        view_.information(tr("continue_session_title"), tr("continue_use_sr"));
    } else {
      // A review studies in guess-next-move mode; its name is no study mode of its own.
      if (mode == MODE_MISTAKE_REVIEW) mode = MODE_GUESS_NEXT_MOVE;
      db_.increment_session_continuation(session_id);
      if (hooks.set_game_mode) hooks.set_game_mode(mode);
      state.resume_session_data = chosen;
      start_study();
    }
  } catch (const std::exception& e) {
    flow_log()->error("Failed to continue session: {}", e.what());
    view_.error(tr("error"), trf("failed_continue_session", {{"error", e.what()}}));
  }
}

// ---- sequential memorisation ----

void StudyFlow::navigate(NavStep step) {
  const auto& c = state.game_controller;
  // Back10 in a sequential study may cross into the previous chunk, so it goes through
  // sequential_nav_back_10. Viewer mode refreshes the move line after any step.
  if (step == NavStep::Back10 && c && c->settings.game_mode == MODE_SEQUENTIAL && !state.view_mode) {
    sequential_nav_back_10();
    return;
  }
  view_.board2_navigate(step);
  if (state.view_mode) view_show_move_line();
}

void StudyFlow::sequential_back_chunk() {
  const std::shared_ptr<GameStudyController> c = state.game_controller;
  if (!c || c->settings.game_mode != MODE_SEQUENTIAL) return;
  // The index and attempts are kept so the step back can be undone if the stored clicks cannot be
  // removed.
  const int old_index = c->current_move_index;
  const int old_attempts = c->move_guesser.current_attempts;
  c->sequential_go_back_chunk();
  const int new_index = c->current_move_index;
  if (new_index < old_index && !remove_session_attempts_after_sequential_back(new_index, old_index)) {
    // The undone moves' clicks are still stored: the study stays where it was, so that
    // nothing is counted twice when those moves are placed again.
    c->restore_to_move(old_index);
    c->move_guesser.current_attempts = old_attempts;
    view_.render_diagram(nullptr);
    view_.board2_set_navigation_index(static_cast<int>(c->played_moves.size()));
    view_.board2_render();
    view_.board2_show_hint();
    return;
  }
  view_.render_diagram(nullptr);
  view_.board2_set_navigation_index(static_cast<int>(c->played_moves.size()));
  view_.board2_render();
  view_.board2_show_hint();
  const auto chunk = c->get_current_sequential_chunk();
  if (chunk)
    view_.show_feedback(trf("feedback_returned_chunk", {{"from", std::to_string(chunk->chunk_start + 1)},
                                                        {"to", std::to_string(chunk->chunk_start + chunk->chunk_size)},
                                                        {"placed", std::to_string(chunk->placed_count)},
                                                        {"size", std::to_string(chunk->chunk_size)}}),
                        FeedbackColor::Blue);
}

// Deletes the stored attempts for the move range new_index + 1 to old_index (21 to 30 when going
// back from 30 to 20), then rebuilds the counters from the database. Only a failed delete returns
// false; without a session nothing is stored, so the result is true.
bool StudyFlow::remove_session_attempts_after_sequential_back(int new_index, int old_index) {
  const auto session = state.current_session_id;
  if (!session || !state.game_controller) return true;
  const auto failed = [this](const std::exception& e) {
    flow_log()->error("Failed to rollback Sequential attempt statistics: {}", e.what());
    view_.show_feedback(trf("error_prefix", {{"error", e.what()}}), FeedbackColor::Red);
  };
  try {
    db_.delete_session_attempts_for_move_range(*session, new_index + 1, old_index);
  } catch (const std::exception& e) {
    failed(e);
    return false;
  }
  // The clicks are gone: from here on the counters follow what is stored, even when the
  // progress cannot be saved (the next completed move saves it).
  try {
    const SessionSuccessCounts counts = db_.get_session_success_counts(*session);
    state.successful_moves = static_cast<int>(counts.correct_moves);
    state.first_try_success = static_cast<int>(counts.first_try);
    // All clicks now come from the database, so the base is zero and total_attempts takes the
    // stored count.
    state.total_attempts_base = 0;
    state.total_attempts = static_cast<int>(db_.get_session_attempt_count(*session));
    const auto attempted = static_cast<int>(db_.get_session_attempted_move_count(*session));
    db_.update_session_progress(*session, state.game_controller->total_moves, attempted, state.successful_moves,
                                state.first_try_success, new_index, total_session_seconds());
    update_attempt_stats();
  } catch (const std::exception& e) {
    failed(e);
  }
  return true;
}

void StudyFlow::sequential_nav_back_10() {
  const auto& c = state.game_controller;
  const auto chunk = c ? c->get_current_sequential_chunk() : std::nullopt;
  // When ten steps back would reach or pass the chunk start, the whole chunk is undone instead. At
  // index 25 with chunk start 20, 15 ≤ 20, so it goes back one chunk.
  if (chunk && view_.board2_navigation_index() - 10 <= chunk->chunk_start)
    sequential_back_chunk();
  else
    view_.board2_navigate(NavStep::Back10);
}

// ---- the viewer ----

bool StudyFlow::view_game() {
  // A viewer session is a guess-next-move study recorded in view-game mode. start_mode_override_
  // changes the mode only for this start and is reset even when start_study throws.
  state.session_game_mode = MODE_VIEW_GAME;
  // The user's own mode stays the mode of later studies.
  start_mode_override_ = MODE_GUESS_NEXT_MOVE;
  // Copied before start_study clears the continuation, because enter_view_mode needs its counters
  // and index.
  const std::optional<Row> resume = state.resume_session_data;
  bool started = false;
  try {
    started = start_study();
  } catch (...) {
    start_mode_override_.reset();
    throw;
  }
  start_mode_override_.reset();
  // Without a session there is nothing to record, so view mode is not entered.
  if (!started || !state.current_session_id) return false;
  enter_view_mode(resume);
  return true;
}

int StudyFlow::view_offered_moves() const {
  return state.game_controller ? static_cast<int>(state.game_controller->played_moves.size()) : 0;
}

// Replaces the controller's played moves with the game's main line, cut to view_moves_limit when
// that is positive and shorter (a limit of 50 on a 200-move game offers 50). board_stones is
// rebuilt so that a later stone on a point overwrites an earlier one.
void StudyFlow::enter_view_mode(const std::optional<Row>& resume) {
  const std::shared_ptr<GameStudyController> c = state.game_controller;
  if (!c || !c->diagram_renderer) return;
  state.view_mode = true;
  state.view_correct_count = resume ? row_int(*resume, "Moves_Guessed") : 0;
  state.view_total_count = resume ? row_int(*resume, "Moves_Attempted") : 0;

  std::vector<MoveRecord> moves = c->diagram_renderer->moves;
  const int limit = setting_int(db_, "view_moves_limit", 0);
  if (limit > 0 && limit < static_cast<int>(moves.size())) moves.resize(static_cast<std::size_t>(limit));
  c->played_moves = moves;
  c->board_stones.clear();
  for (const MoveRecord& m : moves) c->board_stones[{m.x, m.y}] = m.color;

  view_.set_view_buttons(true);
  view_show_score();
  view_.board2_enable_navigation();
  // A continuation resumes at its stored index; a new viewer session starts at 0.
  view_.board2_navigate_to(resume ? row_int(*resume, "Current_Move_Index") : 0);
  view_show_move_line();
}

void StudyFlow::view_go_to(int move_index) {
  if (!state.view_mode) return;
  // The index is clamped to the range 0 to the number of offered moves.
  view_.board2_navigate_to(std::clamp(move_index, 0, view_offered_moves()));
  view_show_move_line();
}

void StudyFlow::view_show_move_line() {
  if (!state.view_mode) return;
  const int t = view_offered_moves();
  // Move numbers are shown 1-based and capped at the total: index 0 reads as move 1, and the end
  // reads as move t of t.
  const int current = std::min(view_.board2_navigation_index() + 1, t);
  view_.show_feedback(trf("feedback_replay_move", {{"move", std::to_string(current)}, {"total", std::to_string(t)}}), FeedbackColor::Blue);
}

void StudyFlow::view_show_score() {
  // Accuracy is 0 when there are no attempts; 7 correct of 10 shows 70.
  const double accuracy =
      state.view_total_count > 0 ? 100.0 * state.view_correct_count / state.view_total_count : 0.0;
  view_.show_attempt_stats(
      trf("view_correct_score", {{"correct", std::to_string(state.view_correct_count)},
                                 {"total", std::to_string(state.view_total_count)},
                                 {"percent", fmt::format("{:.0f}", accuracy)}}));
}

void StudyFlow::view_click(int x, int y) {
  const auto& c = state.game_controller;
  if (!c) return;
  const int n = view_.board2_navigation_index();
  // Compares the click with the move at the navigation index; at or past the end there is nothing
  // left to guess.
  if (n < 0 || n >= view_offered_moves()) {
    view_.information(tr("end_title"), tr("no_more_moves"));
    return;
  }
  const MoveRecord& next = c->played_moves[static_cast<std::size_t>(n)];
  const bool right = next.x == x && next.y == y;
  const StudyFlowSettings s = settings();
  if (!right && s.show_wrong_click_hint) {
    view_.board2_show_wrong_click(x, y, s.wrong_click_keep_all);
    // The id is shared with the callback, which can only learn its own id after schedule returns;
    // it then removes itself from the pending list before advancing.
    auto id = std::make_shared<TimerId>(0);
    *id = view_.schedule(VIEW_WRONG_CLICK_MS, [this, id, right] {
      std::erase(view_advance_timers_, *id);
      view_advance(right);
    });
    view_advance_timers_.push_back(*id);
  } else {
    view_advance(right);
  }
}

void StudyFlow::view_advance(bool right) {
  if (!state.view_mode) return;
  const int t = view_offered_moves();
  const int n = view_.board2_navigation_index();
  // A delayed advance that arrives at the end does nothing.
  if (n >= t) return;
  view_.board2_navigate(NavStep::Forward1);
  view_show_move_line();
  state.view_total_count += 1;
  if (right) state.view_correct_count += 1;
  view_show_score();
  const int shown = view_.board2_navigation_index();
  if (const auto session = state.current_session_id) {
    try {
      // Each viewer move is stored as move n + 1 with attempt 1. The correct count is also stored
      // as first-try, since each move takes a single click.
      db_.record_guess_attempt(*session, n + 1, 1, right, false, 0, 0.0);
      db_.update_session_progress(*session, t, state.view_total_count, state.view_correct_count,
                                  state.view_correct_count, shown, total_session_seconds());
    } catch (const std::exception& e) {
      flow_log()->error("Viewer click not saved: {}", e.what());
      view_.show_feedback(trf("error_prefix", {{"error", e.what()}}), FeedbackColor::Red);
    }
  }
  // Reaching the end schedules the finish with a summary after VIEW_FINISH_MS, replacing any
  // pending one.
  if (shown >= t) {
    view_.show_feedback(tr("feedback_replay_completed"), FeedbackColor::Blue);
    cancel_timer(finish_timer_);
    finish_timer_ = view_.schedule(VIEW_FINISH_MS, [this] {
      finish_timer_.reset();
      finish_session(true);
    });
  }
}

void StudyFlow::view_toggle_auto() {
  if (!state.view_mode) return;
  // The delay is read again on each toggle: a negative stored value counts as 0, and a non-numeric
  // one as 1000.
  state.view_auto_delay = std::max(0, setting_int(db_, "view_auto_delay", 1000));
  state.view_auto_playing = !state.view_auto_playing;
  if (state.view_auto_playing) {
    view_.set_auto_button_text(tr("pause_button"));
    view_auto_step();
  } else {
    view_.set_auto_button_text(tr("auto_button"));
    cancel_timer(view_step_timer_);
  }
}

void StudyFlow::view_auto_step() {
  // Reschedules itself the same way as clock_tick. Reaching the end stops auto play and restores
  // the button text.
  view_step_timer_.reset();
  if (!state.view_auto_playing || !state.view_mode) return;
  view_.board2_navigate(NavStep::Forward1);
  view_show_move_line();
  if (view_.board2_navigation_index() >= view_offered_moves()) {
    state.view_auto_playing = false;
    view_.set_auto_button_text(tr("auto_button"));
  } else {
    view_step_timer_ = view_.schedule(state.view_auto_delay, [this] { view_auto_step(); });
  }
}

void StudyFlow::leave_view_mode() {
  // Stops auto play and every pending viewer advance before leaving, so none of them runs outside
  // view mode.
  state.view_auto_playing = false;
  cancel_timer(view_step_timer_);
  for (TimerId id : view_advance_timers_) view_.cancel(id);
  view_advance_timers_.clear();
  state.view_mode = false;
  view_.set_view_buttons(false);
}

void StudyFlow::view_back() {
  if (!state.view_mode) return;
  // Leaving the viewer ends its session without a summary.
  leave_view_mode();
  finish_session(false);
}

}  // namespace tavo
