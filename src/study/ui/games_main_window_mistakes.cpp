// The mistake deck, reports of faulty server games and the progress sync (the rules live in
// study/core/mistake_review.h; this file carries them out on the window).
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <variant>

#include "games_db/games_db.h"
#include "study/auth/auth_manager.h"
#include "study/auth/server_auth.h"
#include "study/core/game_study_controller.h"
#include "study/core/mistake_review.h"
#include "study/core/mistakes.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/remote/progress_sync.h"
#include "study/remote/server_games.h"
#include "study/ui/board2_manager.h"
#include "study/ui/busy_cursor.h"
#include "study/ui/dialogs.h"
#include "study/ui/feedback_colour.h"
#include "study/ui/games_main_window.h"
#include "study/ui/leeches_window.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/report_dialog.h"
#include "study/ui/study_timers.h"
#include "support/clock.h"
#include "support/log.h"

namespace tavo {
namespace {

// All messages in this file go to the "games_main_window" log channel.
auto logger() { return log::get("games_main_window"); }

}  // namespace

// The review's effects on this window.
class MainWindowReviewView : public MistakeReviewView {
 public:
  // Holds a reference, not ownership. The window keeps this view in review_view_ beside the
  // MistakeReview that uses it.
  explicit MainWindowReviewView(StudyGamesMainWindow& w) : w_(w) {}

  bool mistakes_enabled() const override { return w_.mistakes_enabled; }
  bool is_studying() const override { return w_.is_studying; }
  void leave_study() override { w_.leave_study(); }
  // Ends the session with false passed to _finish_session.
  void finish_study_quietly() override { w_._finish_session(false); }
  std::optional<std::int64_t> local_game_for_key(const std::string& key) override {
    return w_._local_game_for_key(key);
  }
  void find_local_game(const std::string& key, std::function<void(std::optional<std::int64_t>)> then) override {
    w_._find_local_game(key, std::move(then));
  }
  // The list is switched to local games first, because game_id is a local Game_ID. Returns whether
  // the row was found and selected.
  bool select_local_game(std::int64_t game_id) override {
    w_._show_local_games();
    return w_._select_game_by_id(game_id);
  }
  // Forces guess-next-move for both colours while _start_study runs, then puts back the player's
  // game_mode and play_as_color. The session mode stays mistake review. For example, a player in
  // sequential memorization as black returns to that mode after the card starts. Success is
  // whether a study is now running.
  bool start_review_study(bool new_run) override {
    w_._restore_sr_overrides();
    // A new run forgets the previous review run's id.
    if (new_run) w_.study_flow().state.review_run_id.reset();
    // Every card is studied the same way; the player's own mode applies to the next study again.
    const std::string mode = w_.game_mode;
    const std::string colour = w_.play_as_color;
    w_.game_mode = MODE_GUESS_NEXT_MOVE;
    w_.play_as_color = "both";
    w_.session_game_mode = MODE_MISTAKE_REVIEW;
    w_.study_flow().state.session_game_mode = MODE_MISTAKE_REVIEW;
    w_._start_study();
    w_.game_mode = mode;
    w_.play_as_color = colour;
    return w_.is_studying;
  }
  // A negative move count is clamped to 0. The board's navigation index is then set to the number
  // of moves actually replayed before it is redrawn and the hint shown.
  void restore_position(int moves_played) override {
    if (!w_.game_controller) return;
    w_.game_controller->restore_to_move(std::max(0, moves_played));
    if (w_.board2_manager) {
      w_.board2_manager->navigation_move_index = static_cast<int>(w_.game_controller->played_moves.size());
      w_.board2_manager->render_board();
      w_.board2_manager->show_hint();
    }
  }
  void show_feedback(const std::string& text, FeedbackColor color) override {
    // Ignored when there is no feedback label.
    if (w_.feedback_label == nullptr) return;
    w_.feedback_label->setText(QString::fromStdString(text));
    ui::set_text_color(w_.feedback_label, ui::feedback_colour(color));
  }
  void information(const std::string& title, const std::string& text) override {
    w_.dialogs().information(&w_, title, text);
  }
  void update_mistakes_button() override { w_._update_mistakes_button(); }
  std::int64_t leech_threshold() const override { return w_._leech_threshold(); }
  std::string local_game_title(const std::string& key) override { return w_._local_game_title(key); }
  void sync_progress() override { w_._sync_progress(); }
  void schedule(int delay_ms, std::function<void()> fn) override { w_.study_timers().schedule(delay_ms, std::move(fn)); }

 private:
  StudyGamesMainWindow& w_;
};

// Created on first use. The view is made first because MistakeReview receives a reference to it,
// and mistakes must already point at the deck, since it is dereferenced here.
MistakeReview& StudyGamesMainWindow::mistake_review() {
  if (!mistake_review_) {
    review_view_ = std::make_shared<MainWindowReviewView>(*this);
    mistake_review_ = std::make_shared<MistakeReview>(*mistakes, *review_view_);
  }
  return *mistake_review_;
}

// ---- hooks of the study ----

bool StudyGamesMainWindow::_review_answer(int move, int attempts) {
  // The session's mode is passed so the review can tell its own cards from ordinary study.
  return mistake_review().answer(move, attempts, study_flow().state.session_game_mode);
}

void StudyGamesMainWindow::_note_mistake(int move, int attempts) {
  // The key is nullopt when no game is current or the game has no key.
  mistake_review().note_mistake(_current_game_key(), move, attempts, study_flow().state.session_game_mode);
}

// Gives nullopt when no game is current, its row is gone, or game_key finds no key for it.
std::optional<std::string> StudyGamesMainWindow::_current_game_key() {
  if (!current_game_id) return std::nullopt;
  const std::optional<Row> game = games_db->get_game(*current_game_id);
  return game ? game_key(*game) : std::nullopt;
}

// ---- the deck ----

void StudyGamesMainWindow::_toggle_mistakes() {
  // With the menu entry present, the new state is its tick after the click; otherwise the stored
  // flag is flipped.
  const bool on = remember_mistakes_action != nullptr ? remember_mistakes_action->isChecked() : !mistakes_enabled;
  try {
    // The flag changes only after the setting is written, so a failed write leaves memory and
    // database in agreement.
    study_db->set_setting("mistakes_enabled", on ? "true" : "false");
    mistakes_enabled = on;
  } catch (const std::exception& e) {
    // The entry and the button keep showing what is stored.
    logger()->error("Setting mistakes_enabled not saved: {}", e.what());
    if (remember_mistakes_action != nullptr) remember_mistakes_action->setChecked(mistakes_enabled);
    dialogs().error(this, tavo::tr("error"), trf("setting_not_saved", {{"error", e.what()}}));
  }
  // Runs on both paths, so the button reflects the flag that was kept.
  _update_mistakes_button();
}

void StudyGamesMainWindow::_update_mistakes_button() {
  if (mistakes_button == nullptr) return;
  // A failed count leaves zero due in the button text.
  std::int64_t due = 0;
  try {
    due = mistakes->counts().due;
  } catch (const std::exception& e) {
    logger()->warn("Mistake cards not counted: {}", e.what());
  }
  mistakes_button->setText(QString::fromStdString(mistakes_button_text(due)));
  // Enabled follows the setting alone, not whether any cards are due.
  mistakes_button->setEnabled(mistakes_enabled);
}

std::int64_t StudyGamesMainWindow::_leech_threshold() {
  try {
    // Any read or parse failure falls back to DEFAULT_LEECH_THRESHOLD.
    return leech_threshold_from(study_db->get_setting(LEECH_THRESHOLD_SETTING));
  } catch (const std::exception& e) {
    logger()->warn("Leech threshold not read: {}", e.what());
    return DEFAULT_LEECH_THRESHOLD;
  }
}

// A server key looks for an existing local copy from the current server; a hash key looks for a
// local game with that hash. No match or any failure gives an empty title.
std::string StudyGamesMainWindow::_local_game_title(const std::string& key) {
  try {
    std::optional<Row> game;
    if (const auto server_id = server_id_of_key(key)) {
      if (const auto id = server_games::existing_copy(*games_db, *server_id, remote::current_server()))
        game = games_db->get_game(*id);
    } else if (const auto hash = hash_of_key(key)) {
      game = games_db->find_duplicate_by_hash(*hash);
    }
    return game ? studied_title(*game) : std::string();
  } catch (const std::exception& e) {
    logger()->warn("Title of {} not read: {}", key, e.what());
    return {};
  }
}

QWidget* StudyGamesMainWindow::_show_leeches() {
  // Only one leeches window is kept, found by its object name. A second request reloads and raises
  // it.
  if (auto* open = findChild<LeechesWindow*>("leechesWindow")) {
    open->reload();
    open->raise();
    open->activateWindow();
    return open;
  }
  // After the window changes the deck, the mistakes button is recounted and progress is synced.
  auto* window = new LeechesWindow(this, *mistakes, _leech_threshold(),
                                   [this](const std::string& key) { return _local_game_title(key); }, dialogs(),
                                   [this] {
                                     _update_mistakes_button();
                                     _sync_progress();
                                   });
  window->show();
  return window;
}

std::optional<std::int64_t> StudyGamesMainWindow::_local_game_for_key(const std::string& key) {
  // For a server key the copy runs synchronously under a busy cursor, so the window waits for the
  // server. A hash key only looks up an existing local row; anything else gives nullopt.
  if (const auto server_id = server_id_of_key(key)) {
    try {
      ui::BusyCursor busy;
      return server_games::copy_to_local(*games_db, *server_id);
    } catch (const std::exception& e) {
      logger()->warn("Server game {} unavailable for review: {}", key, e.what());
      return std::nullopt;
    }
  }
  if (const auto hash = hash_of_key(key)) {
    const std::optional<Row> game = games_db->find_duplicate_by_hash(*hash);
    if (game) return game->get_int("Game_ID");
  }
  return std::nullopt;
}

void StudyGamesMainWindow::_find_local_game(const std::string& key,
                                            std::function<void(std::optional<std::int64_t>)> then) {
  const std::optional<std::int64_t> server_id = server_id_of_key(key);
  // Keys that are not server keys are resolved at once through _local_game_for_key.
  if (!server_id) return then(_local_game_for_key(key));
  // A single cancellable config is shared by the busy indicator, the fetch and the background
  // runner, so one Cancel reaches all of them.
  const remote::ServerConfig server = remote::current_server().cancellable();
  try {
    // An earlier local copy is used without contacting the server.
    if (const auto earlier = server_games::existing_copy(*games_db, *server_id, server)) return then(*earlier);
  } catch (const std::exception& e) {
    logger()->warn("Server game {} unavailable for review: {}", key, e.what());
    return then(std::nullopt);
  }
  // Fetched in the background; a Cancel skips the card.
  _begin_busy(tavo::tr("busy_copying"), server.cancel, [then] { then(std::nullopt); });
  using Fetched = std::variant<server_games::ServerGame, std::string>;
  // The worker only fetches and turns a failure into its message inside the variant. Storing the
  // copy is left to the second callback.
  ui::run_in_background<Fetched>(
      this,
      [id = *server_id, server]() -> Fetched {
        try {
          return server_games::game(id, server);
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      },
      [this, key, server, then](Fetched fetched) {
        // The busy state is ended before any branch, so it ends whether the fetch failed or
        // succeeded.
        _end_busy(server.cancel);
        if (const auto* error = std::get_if<std::string>(&fetched)) {
          logger()->warn("Server game {} unavailable for review: {}", key, *error);
          return then(std::nullopt);
        }
        try {
          then(server_games::store_copy(*games_db, std::get<server_games::ServerGame>(fetched), server));
        } catch (const std::exception& e) {
          logger()->warn("Server game {} unavailable for review: {}", key, e.what());
          then(std::nullopt);
        }
      },
      server.cancel);
}

void StudyGamesMainWindow::_start_mistake_review() {
  // A read-only history cannot take new review results, so the review does not start.
  if (_refuse_when_read_only()) return;
  try {
    mistake_review().start();
  } catch (const std::exception& e) {
    logger()->error("Review not started: {}", e.what());
    dialogs().error(this, tavo::tr("error"), trf("review_not_started", {{"error", e.what()}}));
  }
}

void StudyGamesMainWindow::_review_next() { mistake_review().next(); }

// ---- reports ----

void StudyGamesMainWindow::_report_game() {
  // While studying, the server id comes from the current game's key. Otherwise it comes from the
  // selection: in the server list the selected id already is a server id, and in the local list it
  // is read from the row's key. Games with no server key get the report_own_game message instead.
  std::optional<std::int64_t> server_id;
  if (is_studying) {
    if (const auto key = _current_game_key()) server_id = server_id_of_key(*key);
  } else if (const std::optional<std::int64_t> selected = selected_game_id()) {
    if (games_source == "server") {
      server_id = selected;
    } else if (const std::optional<Row> game = games_db->get_game(*selected)) {
      if (const auto key = game_key(*game)) server_id = server_id_of_key(*key);
    }
  }
  if (!server_id) {
    dialogs().information(this, tavo::tr("report_game"), tavo::tr("report_own_game"));
    return;
  }
  std::optional<int> move;
  // The move index is sent only while a game is being studied.
  if (is_studying && game_controller) move = game_controller->current_move_index;

  // Only one report dialog is kept; opening another closes the previous one.
  if (report_dialog_) report_dialog_->close();
  const std::int64_t id = *server_id;
  auto* dialog = new ReportDialog(
      this, id, move,
      [this, id, move](const std::string& text, const std::string& report_id) {
        // The token and server are read when the report is sent, not when the dialog opens. The
        // work lambda captures copies only, so it holds no reference to the window.
        const std::optional<std::string> token =
            auth_manager != nullptr ? auth_manager->_server_client().get_cached_token() : std::nullopt;
        const remote::ServerConfig server = remote::current_server().cancellable();
        ReportDialog::Sending sending;
        sending.cancel = server.cancel;
        // Returns nullopt on success and the error text on failure.
        sending.work = [server, id, move, text, report_id, token]() -> std::optional<std::string> {
          try {
            server_games::report(id, text, move ? std::optional<std::int64_t>(*move) : std::nullopt, token, server,
                                 report_id);
            return std::nullopt;
          } catch (const std::exception& e) {
            return std::string(e.what());
          }
        };
        return sending;
      },
      dialogs());
  report_dialog_ = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

// ---- sync ----

bool StudyGamesMainWindow::sync_running() const { return sync_ && sync_->running(); }

bool StudyGamesMainWindow::sync_retry_pending() const { return sync_retry_id_.has_value(); }

void StudyGamesMainWindow::_sync_now() {
  // The pending retry is cancelled here even if _sync_progress then declines to run, so "sync now"
  // always drops the scheduled attempt.
  if (sync_retry_id_) study_timers().cancel(*sync_retry_id_);
  sync_retry_id_.reset();
  _sync_progress();
}

void StudyGamesMainWindow::_sync_progress() {
  // A history opened only to read cannot take what the server sends back.
  if (sync_running() || auth_manager == nullptr || options_.read_only) return;
  // Only a server account syncs: the offline user's records never go to the account whose
  // token happens to be cached from an earlier sign-in.
  const SignInState state = _sign_in_state();
  if (!state.user || state.offline) return;
  const std::optional<std::string> token = auth_manager->_server_client().get_cached_token();
  // An empty cached token counts as no token.
  if (!token || token->empty()) return;
  // The pending retry is dropped only once a sync is sure to start.
  if (sync_retry_id_) study_timers().cancel(*sync_retry_id_);
  sync_retry_id_.reset();
  // One BackgroundSync is made and reused for every later sync.
  if (!sync_) sync_ = std::make_shared<BackgroundSync>();
  const remote::ServerConfig server = remote::current_server();
  // The configured timeout count is taken as milliseconds, so 15000 becomes 15.0 seconds. Without
  // one, the module default is used.
  const double timeout = server.timeout ? static_cast<double>(server.timeout->count()) / 1000.0
                                        : progress_sync::DEFAULT_TIMEOUT_SECONDS;
  // The owner now, with the token now: the sync sends and takes this account's records only.
  sync_->start([path = study_db->path(), token, timeout, server, owner = _signed_in_owner()] {
    return progress_sync::sync(path, token, timeout, server, owner);
  });
  // The status is marked started and the user info refreshed before polling begins.
  sync_status_.started();
  _update_user_info();
  _poll_sync();
}

void StudyGamesMainWindow::_poll_sync() {
  // Checks every SYNC_POLL_MS and re-arms itself until take() yields a result.
  QTimer::singleShot(SYNC_POLL_MS, this, [this] {
    if (!sync_ || !sync_->running()) return;  // abandoned: another account signed in
    const std::optional<progress_sync::SyncResult> result = sync_->take();
    if (!result) {
      _poll_sync();
      return;
    }
    _sync_finished(result->error, result->success);
  });
}

void StudyGamesMainWindow::_sync_finished(const std::string& error, bool success) {
  // A success records the time. A failure logs the error and schedules a retry after the wait
  // returned by sync_status_.failed.
  if (success) {
    sync_status_.succeeded(clock::now());
  } else {
    logger()->info("Progress not synced: {}", error);
    const std::chrono::seconds wait = sync_status_.failed(error, clock::now());
    // Tried again by itself while the program runs, waiting longer after each failure.
    sync_retry_id_ = study_timers().schedule(static_cast<int>(wait.count() * 1000), [this] {
      // The id is cleared before the retry, so _sync_progress does not cancel a timer that has
      // already fired.
      sync_retry_id_.reset();
      _sync_progress();
    });
  }
  _update_user_info();
  // Merged cards may have changed what is due today.
  _update_mistakes_button();
}

}  // namespace tavo
