#pragma once
// The study of one game from its start to its stored, finished session, without any window:
// counters, the session clock, pause, guesses and their hints, automatic placement, chunk
// steps back, the viewer's scoring, the texts shown, and the order of the database writes.
// The windows carry out its effects through StudyFlowView; the subjects built around the
// study (server games, series, mistake deck) plug in through StudyFlowHooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "study/core/game_study_controller.h"
#include "study/core/orientation.h"
#include "study/db/study_database.h"
#include "support/sqlite_row.h"

namespace tavo {

class MistakeStore;

inline constexpr const char* MODE_FULL_STUDY = "full_study";
inline constexpr const char* MODE_GUESS_NEXT_MOVE = "guess_next_move";
inline constexpr const char* MODE_SEQUENTIAL = "sequential_memorization";
inline constexpr const char* MODE_SPACED_REPETITION = "spaced_repetition";
inline constexpr const char* MODE_VIEW_GAME = "view_game";
inline constexpr const char* MODE_MISTAKE_REVIEW = "mistake_review";

// Delays of the one-shot timers, in milliseconds.
inline constexpr int CLOCK_TICK_MS = 1000;
inline constexpr int WRONG_CIRCLE_MS = 500;
inline constexpr int FINISH_AFTER_GAME_MS = 500;
inline constexpr int SYNC_AFTER_FINISH_MS = 500;
inline constexpr int VIEW_WRONG_CLICK_MS = 500;
inline constexpr int VIEW_FINISH_MS = 300;

enum class FeedbackColor { Blue, Green, Orange, Red };
// "blue", "green", "orange", "red".
const char* feedback_color_name(FeedbackColor color);

enum class NavStep { Start, Back10, Back1, Forward1, Forward10, End };

enum class ContinueChoice { Latest, Highlighted, Cancel };

using TimerId = std::uint64_t;

// The study settings the window holds as fields; read anew at every use, so a change made by
// the settings dialog during a study applies from the next click. The guess-next-move values
// are the exception: a study keeps those it started with.
struct StudyFlowSettings : StudySettings {
  int board1_size = 1000;
  bool show_wrong_click_hint = true;
  bool wrong_click_keep_all = false;
  int guess_initial_hint_size = 5;
  int guess_hint_reduce_per_attempt = 1;
  int guess_auto_place_after = 3;

  // The controller's share of these settings.
  StudySettings controller_settings() const;
  // Clicks on one move after which it is placed automatically in a study of `mode`.
  int attempt_limit(const std::string& mode) const;
};

// What the flow asks of the windows. Every call comes on the interface thread; a call about a
// board or window that does not exist does nothing.
class StudyFlowView {
 public:
  virtual ~StudyFlowView() = default;

  // ---- panels and labels ----
  // Places the windows (diagram window beside the main window) and shows the study panel.
  virtual void show_study_panel() = 0;
  virtual void show_games_panel() = 0;
  virtual void show_game_info(const std::string& text) = 0;
  virtual void show_feedback(const std::string& text, FeedbackColor color) = 0;
  virtual void show_attempt_stats(const std::string& text) = 0;
  virtual void show_timer(const std::string& text) = 0;
  virtual void show_statistics_summary(const std::string& text) = 0;

  // ---- buttons ----
  // Pause (to toggle_pause) and Finish (to finish_session) bound and enabled.
  virtual void enable_session_buttons() = 0;
  virtual void set_pause_button_text(const std::string& text) = 0;
  // On: "◀ Back" reads "◀ Prev Chunk", enabled, bound to sequential_back_chunk.
  // Off: "◀ Back", disabled.
  virtual void set_prev_chunk_button(bool on) = 0;
  // The viewer's Auto (to view_toggle_auto) and Back (to view_back) buttons; off: Auto reads
  // "▶ Auto" and both are disabled.
  virtual void set_view_buttons(bool enabled) = 0;
  virtual void set_auto_button_text(const std::string& text) = 0;
  // Pause disabled reading "⏸ Pause", Finish disabled, navigation buttons disabled, feedback empty.
  virtual void reset_study_panel() = 0;

  // ---- replay board ----
  // A new replay board for the controller, its six navigation buttons bound to
  // StudyFlow::navigate and navigation on at the last played move (enable_navigation).
  virtual void create_replay_board(std::shared_ptr<GameStudyController> controller, bool sequential) = 0;
  virtual void board2_render() = 0;
  virtual void board2_show_hint() = 0;
  virtual void board2_clear_hint() = 0;
  virtual void board2_show_hint_at(int x, int y, int size) = 0;
  virtual void board2_show_wrong_click(int x, int y, bool keep_existing) = 0;
  virtual void board2_clear_wrong_click() = 0;
  virtual void board2_enable_navigation() = 0;
  virtual void board2_disable_navigation() = 0;
  virtual bool board2_navigation_enabled() const = 0;
  virtual int board2_navigation_index() const = 0;
  // Sets the shown move count without drawing.
  virtual void board2_set_navigation_index(int index) = 0;
  virtual void board2_navigate(NavStep step) = 0;
  virtual void board2_navigate_to(int index) = 0;

  // ---- diagram window ----
  virtual void open_diagram_window(std::shared_ptr<GameStudyController> controller) = 0;
  virtual bool has_diagram_window() const = 0;
  virtual void destroy_diagram_window() = 0;
  // Renders the diagram and its information line; the players' names when a game is given.
  virtual void render_diagram(const Row* game_info) = 0;
  virtual void diagram_show_hint() = 0;
  virtual void diagram_clear_hint() = 0;
  // The diagram board's side in pixels after the user resized the window; 0 without a window
  // or when the user did not resize it.
  virtual int diagram_board_size() const = 0;

  // ---- one-shot timers ----
  virtual TimerId schedule(int delay_ms, std::function<void()> fn) = 0;
  // Unknown or fired ids are ignored.
  virtual void cancel(TimerId id) = 0;

  // ---- modal boxes ----
  virtual void information(const std::string& title, const std::string& text) = 0;
  virtual void warning(const std::string& title, const std::string& text) = 0;
  virtual void error(const std::string& title, const std::string& text) = 0;
  virtual ContinueChoice ask_continue_choice(const std::string& latest, const std::string& highlighted) = 0;
};

// Where the subjects around the study join in. An empty function does the least that keeps
// the study correct: no server selection, nothing to restore, no review card, no mistake,
// the game key from the game row, no sync, no series.
struct StudyFlowHooks {
  std::function<StudyFlowSettings()> settings;           // the window's setting fields
  std::function<void(const std::string&)> set_game_mode;  // the window's game_mode field
  std::function<void(int)> set_board1_size;               // the window's board1_size field
  std::function<std::optional<std::int64_t>()> selected_game_id;
  std::function<std::optional<Row>(std::int64_t)> get_game;
  std::function<bool(std::int64_t)> select_game_by_id;
  std::function<bool()> use_server_selection;  // false: the study must not start
  std::function<void()> restore_sr_overrides;
  std::function<void()> complete_sr_game;
  // After each completed move of a series game, with the move index reached.
  std::function<void(int)> sr_move_completed;
  // The general continue met a series session; true when the series took it over.
  std::function<bool()> continue_sr_session;
  std::function<bool(int move, int attempts)> review_answer;  // true: the move answered the card
  std::function<void(int move, int attempts)> note_mistake;
  std::function<std::optional<std::string>()> current_game_key;
  std::function<void()> sync_progress;
};

// State of the running study, read and set by the window and the subjects that reuse the flow
// (session_game_mode and resume_session_data are set before start_study;
// selected_stats_session by the statistics window).
struct StudyFlowState {
  std::shared_ptr<GameStudyController> game_controller;
  bool is_studying = false;
  std::optional<std::int64_t> current_game_id;
  std::optional<std::int64_t> current_session_id;
  std::optional<Row> current_game;  // the studied game's row
  // How the running study shows its record: drawn once at its start, so a random one holds
  // for the whole study (a continued session is a new start and draws again).
  Orientation orientation;
  std::optional<std::string> session_game_mode;
  std::optional<Row> resume_session_data;
  std::optional<Row> selected_stats_session;
  // The mistake review run whose card studies are being stored (none before its first card);
  // the review clears it when a new run starts.
  std::optional<std::int64_t> review_run_id;
  bool is_paused = false;
  double session_elapsed_seconds = 0;
  double session_base_seconds = 0;
  int total_attempts_base = 0;
  int total_attempts = 0;
  int successful_moves = 0;
  int first_try_success = 0;
  // The viewer.
  bool view_mode = false;
  int view_correct_count = 0;
  int view_total_count = 0;
  bool view_auto_playing = false;
  int view_auto_delay = 1000;
};

class StudyFlow {
 public:
  // The store may be null (no studied-game records). View and databases outlive the flow.
  StudyFlow(StudyDatabase& study_db, MistakeStore* mistakes, StudyFlowView& view, StudyFlowHooks hooks = {});
  ~StudyFlow();
  StudyFlow(const StudyFlow&) = delete;
  StudyFlow& operator=(const StudyFlow&) = delete;

  StudyFlowState state;
  StudyFlowHooks hooks;
  // The windows of this flow, for subjects that drive a study (the series).
  StudyFlowView& view() { return view_; }

  // ---- start ----
  // Starts a study of the selected game in the settings' game mode (or continues
  // resume_session_data). A study already running is first ended as leave_study ends it
  // (completed, no summary). True when a session was started.
  bool start_study();
  // Stores the mode as the setting game_mode and the window's field, then start_study.
  bool quick_start_mode(const std::string& mode);
  // Offers the latest continuable session or the one highlighted in the statistics.
  void continue_session();
  // Replays the selected game on the replay board with scored clicks.
  bool view_game();

  // ---- during a study ----
  void toggle_pause();
  // A click at an intersection (0-18) of the diagram board.
  void board1_click(int x, int y);
  // A click at an intersection of the replay board: a guess, or the viewer's scored click.
  void board2_click(int x, int y);
  // A navigation button of the replay board. In sequential memorisation "◀◀" may go back a
  // chunk; the viewer refreshes its move line afterwards.
  void navigate(NavStep step);
  void sequential_back_chunk();
  void sequential_nav_back_10();
  // Ends the study: totals stored, the summary shown when asked for, the games panel back.
  // Does nothing when no study runs.
  void finish_session(bool show_summary = false);
  // Ends the study without finishing its session: the progress and time are stored, the row
  // stays open to be continued as the same record, and no finished study is counted.
  // Does nothing when no study runs.
  void suspend_session();
  void update_statistics_summary();

  // ---- the viewer ----
  void view_toggle_auto();
  // The viewer's Back button: leaves the viewer and finishes without a summary.
  void view_back();
  // Puts the viewer's replay board at `move_index` moves played; nothing outside the viewer.
  void view_go_to(int move_index);

  // The studied game's row as the study names it (players and result on the shown colours);
  // none when no study runs.
  std::optional<Row> shown_game() const;

  // Seconds of the session: stored duration of a continued session plus this run's ticks.
  double total_session_seconds() const { return state.session_base_seconds + state.session_elapsed_seconds; }

 private:
  StudyFlowSettings settings() const;
  void start_session();
  void start_timer();
  void clock_tick();
  void update_timer_display();
  void on_click(int x, int y);
  void on_move_completed(int n, int x, int y, StoneColor color, int attempts, double time_taken);
  void on_diagram_changed();
  void show_hints();
  void clear_hints();
  void show_guess_hint(int size);
  void update_attempt_stats();
  // Runs one step after a completed move; a failure is logged and shown, false.
  bool guarded_step(const char* what, const std::function<void()>& step);
  void cleanup_finished_session();
  void save_board1_size();
  // The review card's figures: its one move and the clicks on it; a card without a click
  // leaves no row.
  void store_review_card(std::int64_t session);
  void end_running_study();
  void fail_start(const std::string& error);
  // False when the undone moves' clicks could not be removed (the study must stay put).
  bool remove_session_attempts_after_sequential_back(int new_index, int old_index);
  std::optional<std::string> game_key_for_current();
  // `resume`: the continued viewer session's row, whose counts the viewer goes on from.
  void enter_view_mode(const std::optional<Row>& resume);
  void leave_view_mode();
  void view_show_move_line();
  void view_show_score();
  int view_offered_moves() const;
  void view_click(int x, int y);
  void view_advance(bool right);
  void view_auto_step();
  void cancel_timer(std::optional<TimerId>& id);

  StudyDatabase& db_;
  MistakeStore* mistakes_;
  StudyFlowView& view_;

  std::optional<TimerId> clock_timer_;
  std::optional<TimerId> circle_timer_;
  std::optional<TimerId> finish_timer_;
  std::optional<TimerId> view_step_timer_;
  std::vector<TimerId> view_advance_timers_;
  std::optional<std::string> start_mode_override_;  // the viewer studies in guess_next_move
  // The guess-next-move values the running study started with.
  struct GuessSettings {
    int initial_hint_size;
    int hint_reduce_per_attempt;
    int auto_place_after;
  };
  std::optional<GuessSettings> study_guess_;
  // The session mode the running study was started with.
  std::optional<std::string> running_session_mode_;
  // The running session's row had been finished before (a continuation): its finished study
  // was counted then.
  bool session_counted_ = false;
  // The review card was answered: the card's study takes no more clicks.
  bool review_answered_ = false;
  bool placing_automatically_ = false;
  bool finishing_ = false;
  bool navigation_was_on_ = true;  // before the pause
};

// ---- texts ----

// "MM:SS", or "HH:MM:SS" from one hour on, of the whole seconds.
std::string format_clock(double seconds);

struct AttemptStats {
  int found = 0;        // F
  int moves = 0;        // M
  int clicks = 0;       // C
  int wrong_clicks = 0; // W
  int first = 0;        // F1
  int second = 0;       // F2
  int third_plus = 0;   // F3
};
// "Moves: F/M (acc%) | Wrong moves: .. | Clicks: C | Wrong clicks: W | 1st: .. | 2nd: .. | 3rd+: .."
std::string attempt_stats_text(const AttemptStats& s);

// The "Session Result" box.
std::string session_summary_text(const SessionAttemptBreakdown& b);

// The games panel's statistics summary, in the interface language.
std::string statistics_summary_text(const StudyOverallStats& s);

// "Game #12, full_study, move 40/200, 2024-03-05 14:07".
std::string continue_description(const Row& session);

// "Black vs White (B+R)" with the mode's suffix, and the orientation when it is not the
// record's own (the row is then given as shown_game gives it).
std::string game_line_text(const Row& game, const StudyFlowSettings& s, const Orientation& orientation = {});

// The orientation settings as stored; a setting that cannot be read is its default.
OrientationSettings stored_orientation_settings(StudyDatabase& db);

// "Black – White", "?" for a missing name.
std::string studied_title(const Row& game);

}  // namespace tavo
