#pragma once
// The spaced-repetition series: M games per session, each game studied in N consecutive
// sessions. The schedule decides which games make up a session; the manager keeps the series
// in progress and writes its progress through the study database.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/core/sr_hint_config.h"
#include "study/db/study_database.h"

namespace tavo {

// One game to study in a session.
struct StudySlot {
  std::int64_t game_id = 0;
  int repetition_number = 1;  // which time this game is studied, from 1
  int slot_index = 0;         // position in its session, from 0

  // "Game#12 (rep 3)"
  std::string to_string() const;
  bool operator==(const StudySlot&) const = default;
};

// One planned session: the game started longest ago first, the new game last.
struct StudySession {
  int session_number = 1;
  std::vector<StudySlot> slots;

  // "Session 4: 3 games"
  std::string to_string() const;
  bool operator==(const StudySession&) const = default;
};

// The selection mode of a series over games given at its start (the games a position search
// found): its order is exactly those games, and no game of the database joins it later.
inline constexpr const char* SR_SELECTION_LIST = "list";

// "[17, 4, 9]": the Game_Order_JSON text of a series.
std::string game_order_to_json(const std::vector<std::int64_t>& order);
// The ids of a JSON array of integers; no value for any other text.
std::optional<std::vector<std::int64_t>> game_order_from_json(const std::string& text);

class SpacedRepetitionSchedule {
 public:
  explicit SpacedRepetitionSchedule(int games_per_session = 5, int repetitions_per_game = 5);

  // Session s (from 1) over the series' game order: game k of the order starts in session k
  // and returns one repetition higher in each following session while the repetition is at
  // most N and the session holds at most M games. Past the order's end the session is empty.
  StudySession generate_session(int session_number,
                                const std::vector<std::int64_t>& game_order) const;
  // Sessions 1 .. count.
  std::vector<StudySession> generate_preview(int count,
                                             const std::vector<std::int64_t>& game_order) const;
  // G + N - 1 for G games (0 without games); M does not enter.
  int calculate_total_sessions_needed(int game_count) const;
  // The schedule heading, an empty line and one line per session, joined by line feeds.
  std::string format_session_preview(const std::vector<StudySession>& sessions) const;

  int games_per_session;     // M
  int repetitions_per_game;  // N
};

class SpacedRepetitionManager {
 public:
  // The database must outlive the manager. Every write commits before returning; database
  // errors reach the caller.
  explicit SpacedRepetitionManager(StudyDatabase& study_db);

  // Sets the scheme and both modes (an empty study mode counts as full_study) and resets
  // hint_config to the defaults for N repetitions. Order, session and indices are kept.
  void initialize_schedule(int games_per_session, int repetitions_per_game,
                           const std::string& game_selection_mode = "sequential",
                           const std::string& sr_study_mode = "full_study");

  // Sets game_order from the available ids (in the games list's order) by the selection mode:
  // random/choose keep a stored order and append new ids; random shuffles when there is none,
  // choose copies; sequential keeps a fixed order as it is and otherwise takes the ids from the
  // setting sr_sequential_start on (and the order is fixed from then on); list keeps a stored
  // order as it is and copies when there is none.
  void _prepare_game_order(const std::vector<std::int64_t>& available_game_ids);

  // Takes the order stored in a session row, and whether it is fixed; an unreadable order is
  // left empty (and not fixed), to be prepared afresh.
  void take_stored_order(const Row& session_row);

  // The active session resumed (scheme, modes, hints and order taken from its row), or a new
  // session numbered last + 1. A new session needs initialize_schedule first.
  StudySession get_or_resume_session(const std::vector<std::int64_t>& available_game_ids);
  // Only the resuming half of get_or_resume_session: no value, and no change, when the
  // database holds no active session.
  std::optional<StudySession> resume_active_session(
      const std::vector<std::int64_t>& available_game_ids);
  // Plans session `session_number` and stores it with its slots. Throws std::logic_error
  // "Schedule not initialized" before initialize_schedule.
  StudySession start_new_session(int session_number,
                                 const std::vector<std::int64_t>& available_game_ids);

  // The slot being studied; no value without a session or past its last slot.
  std::optional<StudySlot> get_current_slot() const;
  // Records the current slot as done and moves to the next one (move index 0), storing the
  // result and the move in one commit; with `complete_finished_session`, the session is also
  // marked completed in that commit when this was its last slot. Memory changes only once stored.
  void complete_current_game(int moves_attempted = 0, int moves_correct = 0,
                             int total_attempts = 0, bool complete_finished_session = false);
  // Passes over the current slot (its game was deleted): the session moves to the next slot,
  // or is completed after its last, and the slot stays not completed.
  void skip_current_slot();
  // Puts a hand-chosen game into the current slot and into the order at its start session, so
  // that it is the game that comes back in the following sessions.
  void assign_current_slot_game(std::int64_t game_id);
  void complete_session();
  // True without a session or once every slot is done.
  bool is_session_completed() const;
  // Stores the move reached with the slot in the session row, then keeps it.
  void save_progress(int move_index);

  std::string get_progress_summary() const;
  // The information line of a series game.
  std::string get_detailed_progress() const;
  // The current repetition's pair; (0, hide) without configuration or slot.
  SRHint get_hint_for_current_game() const;
  // Stores the configuration's JSON in the session row, then replaces hint_config.
  void update_hint_config(const SRHintConfig& config);
  SrOverallStats get_overall_stats(const std::vector<std::int64_t>& available_game_ids);
  // Deletes the whole series; session, session id and indices are cleared, the scheme, modes,
  // order and hints stay.
  void reset_all_progress();

  StudyDatabase& study_db;
  std::optional<SpacedRepetitionSchedule> schedule;
  std::optional<StudySession> current_session;
  std::optional<std::int64_t> current_session_id;  // SR_Session_ID of the session row
  int current_slot_index = 0;
  int current_move_index = 0;
  std::string game_selection_mode = "sequential";  // sequential, random or choose
  std::string sr_study_mode = "full_study";        // full_study or sequential_memorization
  std::vector<std::int64_t> game_order;            // game k of the series at k - 1
  // A sequential order is fixed once stored, so that imports and deletions move no slot.
  bool game_order_fixed = false;
  std::optional<SRHintConfig> hint_config;
};

}  // namespace tavo
