#pragma once
// A spaced-repetition series in front of the user, without any window: starting or continuing
// it, choosing the games of its slots, studying each slot through the common study start with
// the series' own hint fields, completing games and sessions, pausing, stopping, editing the
// hints during a game and restoring an unfinished series at program start.
// The windows carry out its effects through SpacedRepetitionFlowView; the study itself runs
// in the given StudyFlow and its view.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "study/core/spaced_repetition.h"
#include "study/core/study_flow.h"
#include "support/sqlite_row.h"

namespace tavo {

enum class SrStartChoice { Continue, New, Cancel };

// The icon of a yes/no question; it changes only the look.
enum class SrQuestionIcon { Question, Information, Warning };

// The study fields a series game replaces, in this order (SR_OVERRIDDEN).
struct SrStudyFields {
  std::string game_mode = MODE_FULL_STUDY;
  bool hide_move_numbers = false;
  bool hint_board1_enabled = true;
  bool hint_board2_enabled = true;
  int hint_board2_size = 5;
  int hint_board2_after = 2;
  bool operator==(const SrStudyFields&) const = default;
};

// What the configuration dialog confirms.
struct SrConfigChoice {
  int games_per_session = 5;
  int repetitions_per_game = 5;
  std::string selection_mode = "sequential";  // sequential, random or choose
  std::string study_mode = MODE_FULL_STUDY;   // full_study or sequential_memorization
};

// The fields of a series game for the repetition's hint pair, given the user's own fields.
SrStudyFields sr_game_fields(const SrStudyFields& own, const std::string& study_mode, const SRHint& hint);

// "Full Study", "Sequential", or the mode itself.
std::string sr_study_mode_label(const std::string& study_mode);

// The one row of the start choice dialog.
struct SrSeriesSummary {
  std::string series, scheme, mode, sessions, slot_rows, games, status;
  bool operator==(const SrSeriesSummary&) const = default;
};
SrSeriesSummary sr_series_summary(StudyDatabase& db);
// The details window's text: every session, oldest first, with its slots.
std::string format_sr_series_details(StudyDatabase& db);

// ---- texts of the series' dialogs and windows ----

// The configuration dialog's preview: the first sessions over the games (in list order), the
// progress made so far and how a series works.
std::string sr_config_preview_text(int games_per_session, int repetitions_per_game,
                                   const std::vector<std::int64_t>& game_ids, const SrOverallStats& progress);
// "📊 Total: {G} games in database → {S} sessions needed | Mode: {label}".
std::string sr_config_info_line(int game_count, int repetitions_per_game, const std::string& study_mode);
// The question asked before a series starts.
std::string sr_confirm_scheme_text(const SrConfigChoice& choice, int game_count);

// "2026-03-07 09:05" of a stored ISO time; "-" for empty text; unreadable text unchanged.
std::string sr_format_datetime(const std::string& stored);
// "2h 15m", "7m", "0m" between two stored times; "-" unless both are readable.
std::string sr_calculate_duration(const std::string& start, const std::string& end);
// The statistics window's overall text for the stats over `available_count` games; its notes
// describe the series as configured in `series` (its latest session row: M, N and the hints).
std::string sr_overall_text(const SrOverallStats& stats, int available_count,
                            const std::optional<Row>& series = std::nullopt);
// "1h 5m", "2m", "0m" of a number of seconds; "-" for none.
std::string sr_format_seconds(double seconds);

// The statistics window's sessions table: one row per session with one child row per game.
struct SrStatsRow {
  // Session #, Started At, Completed At, Duration, Games, Moves, Accuracy, Status.
  std::vector<std::string> cells;
  std::vector<SrStatsRow> games;
};
// Sessions highest number first. A session's duration is the time its games were studied;
// its moves and accuracy are summed over its games. A game row holds its own start, end,
// study time, moves and accuracy under those headings.
std::vector<SrStatsRow> sr_statistics_rows(StudyDatabase& db);

// What the series asks of the windows. Every call comes on the interface thread.
class SpacedRepetitionFlowView {
 public:
  virtual ~SpacedRepetitionFlowView() = default;

  // Ids of all local games, newest added first.
  virtual std::vector<std::int64_t> available_game_ids() = 0;
  virtual std::optional<Row> get_game(std::int64_t id) = 0;

  // ---- dialogs ----
  virtual SrStartChoice ask_start_choice() = 0;
  // Opens the configuration dialog and returns; `on_confirm` runs when the user confirms.
  virtual void open_config_dialog(std::function<void(const SrConfigChoice&)> on_confirm) = 0;
  // A 1-based game number, or none when cancelled.
  virtual std::optional<int> ask_starting_game_number(int game_count) = 0;
  // The game picked in the games list for the slot, or none when cancelled.
  virtual std::optional<std::int64_t> choose_game(const StudySlot& slot) = 0;
  // Opens the hints editor and returns; `on_apply` runs with the saved configuration.
  virtual void open_hints_editor(const SRHintConfig& config,
                                 std::function<void(const SRHintConfig&)> on_apply) = 0;
  virtual void open_statistics(std::shared_ptr<SpacedRepetitionManager> manager) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& text, SrQuestionIcon icon) = 0;
  virtual void information(const std::string& title, const std::string& text) = 0;
  virtual void warning(const std::string& title, const std::string& text) = 0;
  virtual void error(const std::string& title, const std::string& text) = 0;

  // ---- the main window ----
  // Shows the local games and selects the game, clearing the list's filter when it hides the
  // game. False when it still cannot be selected.
  virtual bool select_game_for_start(std::int64_t game_id) = 0;
  virtual SrStudyFields study_fields() const = 0;
  virtual void set_study_fields(const SrStudyFields& fields) = 0;
  virtual void show_games_panel() = 0;
  // On: the finish button reads "⏸ Pause Session" and pauses the series, "⚙️ Edit Hints" is
  // shown. Off: the finish button is the study's own again, Edit Hints is hidden.
  virtual void set_series_buttons(bool on) = 0;
  // Start disabled and continue, stop, statistics enabled when active; the reverse when not.
  virtual void set_menu_active(bool active) = 0;
  // Runs `fn` once after `delay_ms`.
  virtual void schedule(int delay_ms, std::function<void()> fn) = 0;
};

class SpacedRepetitionFlow {
 public:
  static constexpr int MENU_UPDATE_DELAY_MS = 100;

  // Database, study and view outlive the flow; the study's own view shows the series' games.
  SpacedRepetitionFlow(StudyDatabase& study_db, StudyFlow& study, SpacedRepetitionFlowView& view);

  // The series being studied; none when no series is loaded.
  std::shared_ptr<SpacedRepetitionManager> sr_manager;
  // The user's own fields, kept from the first series game until a study outside the series.
  std::optional<SrStudyFields> saved_settings;
  // Set only while a series game runs the common study start.
  bool sr_starting = false;
  // Whether the series menu entries are in their active state (kept over menu rebuilds).
  bool menu_active = false;

  // ---- entry points ----
  // The start entry: the choice dialog when a series exists, then the configuration dialog.
  void start();
  // The configuration dialog's confirmation.
  void confirm_config(const SrConfigChoice& choice);
  // A new series over the given games in their order (the games a position search found),
  // with the stored scheme and study mode, after the user agrees; an existing series is reset.
  // Its first game starts at once.
  void start_with_games(const std::vector<std::int64_t>& game_ids);
  // The continue entry: the current slot's game, replayed up to the move reached.
  void continue_study();
  // The pause without its question and box (the program is closing): the game's record stays
  // open to be continued.
  void pause_quietly();
  // The stop entry: the session is marked completed and the series leaves the window.
  void stop();
  // The finish button during a series game: progress saved, study ended, series kept.
  void pause();
  // The Edit Hints button.
  void edit_hints();
  void show_statistics();
  // At program start, before the menus exist: loads the active session, if any.
  void load_active_session();
  void update_menu_state(bool active);
  // All series rows were deleted (the configuration dialog's reset): a loaded series goes too,
  // since it could only write into rows that no longer exist.
  void progress_reset();

  // ---- hooks of the study flow ----
  // A start outside the series gives the user's fields back.
  void restore_overrides();
  // The end of a series game.
  void complete_game();
  // After each completed move of a series game: the move reached is stored, so that a crash
  // loses at most the move being guessed. A failed save throws; the study shows it.
  void move_completed(int move_index);
  // The general continue met a series session: true when the series took it over.
  bool continue_from_session();

  // ---- steps, public for the window and the tests ----
  // Continues the series of the latest session row with a new manager.
  void continue_series(const Row& latest);
  // Asks for a game when the slot of a hand-picked series needs one. False: stop.
  bool prepare_manual_slot(SpacedRepetitionManager& manager, const std::optional<StudySlot>& slot);
  // Studies the slot's game. True when the study started.
  bool start_game(const std::shared_ptr<SpacedRepetitionManager>& manager, const StudySlot& slot);
  // Ends the series' presence in the window: study ended, buttons back, manager dropped,
  // menu inactive.
  void finish_series();

 private:
  std::optional<int> ask_and_store_start(int game_count);
  void apply_hints(const SRHintConfig& config);
  // Ends a series study on screen (an interrupted game is suspended, a finished one
  // finished) and takes the series' buttons away.
  void end_series_study();
  // The slot's game was deleted: the user is told, and the series goes on with the next slot.
  bool skip_deleted_game(const std::shared_ptr<SpacedRepetitionManager>& manager, const StudySlot& slot);
  std::string next_slot_text(const SpacedRepetitionManager& manager, const StudySlot& next) const;
  // A finished game's figures, kept while they could not be stored.
  struct GameResult {
    int slot_index = 0;
    int attempted = 0;
    int correct = 0;
    int total_attempts = 0;
  };
  // Stores the result; on failure keeps it for the continue entry and tells the user.
  bool store_result(SpacedRepetitionManager& manager, const GameResult& result);
  // After a stored result: the session's end, or the question for the next game.
  void after_game(const std::shared_ptr<SpacedRepetitionManager>& manager);

  StudyDatabase& db_;
  StudyFlow& study_;
  StudyFlowView& study_view_;
  SpacedRepetitionFlowView& view_;
  bool new_series_asked_ = false;
  std::optional<GameResult> unsaved_result_;
};

}  // namespace tavo
