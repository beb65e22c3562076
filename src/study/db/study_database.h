#pragma once
// The study database (study.db): sessions, guess attempts, settings and the records of the
// spaced-repetition series, over one SQLite connection held from construction to close().
//
// Every write runs in its own IMMEDIATE transaction and commits before it returns; a write that
// fails (lock held past the 5 s busy time-out, constraint, full disk) is rolled back whole and
// throws StudyDatabaseError. Reads let SQLite::Exception through. Use on the creating thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "support/sqlite_row.h"

namespace tavo {

// A failure of the study database, worded with the file and what was being done. It keeps
// SQLite's result code (getErrorCode), so a UNIQUE violation still reads as SQLITE_CONSTRAINT.
class StudyDatabaseError : public SQLite::Exception {
 public:
  using SQLite::Exception::Exception;
};

struct SessionSuccessCounts {
  std::int64_t correct_moves = 0;  // correct attempts of the session
  std::int64_t first_try = 0;      // correct attempts with Attempt_Number 1
};

struct SessionAttemptBreakdown {
  Row session;
  std::int64_t total_clicks = 0;
  std::int64_t correct_clicks = 0;
  std::int64_t wrong_clicks = 0;
  // Attempt number (null counted as 0) -> number of clicks.
  std::map<std::int64_t, std::int64_t> correct_by_attempt;
  std::map<std::int64_t, std::int64_t> wrong_by_attempt;
  std::int64_t moves_attempted = 0;
  std::int64_t moves_guessed = 0;
  std::int64_t wrong_moves = 0;  // attempted - guessed, at least 0
  double move_accuracy = 0.0;    // guessed / attempted * 100, unrounded
};

// Totals over finished sessions (those with a Completed_At).
struct StudyOverallStats {
  std::int64_t total_sessions = 0;
  double total_time_seconds = 0.0;
  double avg_completion = 0.0;
  double avg_first_try = 0.0;
  std::int64_t unique_games = 0;
};

struct SrOverallStats {
  std::int64_t total_sessions = 0;         // completed SR sessions
  std::int64_t total_games_studied = 0;    // distinct games of completed slots
  std::int64_t total_slots_completed = 0;
  std::int64_t games_remaining = 0;        // available games without a completed slot
  bool all_games_completed = false;
};

// The schema version a study.db is upgraded to on opening (its PRAGMA user_version).
inline constexpr int STUDY_SCHEMA_VERSION = 3;

// Whose a study record is (the Owner column of the sessions, the series, the mistake cards and
// the game summaries): a server account, or the offline user (Continue Offline, or nobody
// signed in). Records of files made before owners are unclaimed until the first account signs
// in; until then the offline user works on them.
inline constexpr char UNCLAIMED_OWNER[] = "";
inline constexpr char OFFLINE_OWNER[] = "offline";
// "account:<name as the server returned it>".
std::string account_owner(const std::string& username);
// Setting "1" while unclaimed records wait; the owner that took them once they are taken.
inline constexpr char UNCLAIMED_RECORDS_SETTING[] = "records_unclaimed";
inline constexpr char RECORDS_CLAIMED_BY_SETTING[] = "records_claimed_by";
// The mistake deck's tables as the schema makes them; "{}" stands for the table name.
extern const char* const MISTAKE_CARDS_TABLE;
extern const char* const GAME_PROGRESS_TABLE;

class StudyDatabase {
 public:
  // Creates the file's folder when missing, opens the file, creates or upgrades every study
  // table and seeds the missing settings. Throws StudyDatabaseError naming the file when the
  // folder cannot be made, the file is not a database, or the schema cannot be written; a file
  // that is not a database is left untouched.
  explicit StudyDatabase(std::filesystem::path path);
  // Opens the file only to read it (open_read_only): no table is created or upgraded, no setting
  // seeded, and every write throws StudyDatabaseError (SQLITE_READONLY). A missing file reads as
  // an empty study database.
  struct ReadOnly {};
  StudyDatabase(std::filesystem::path path, ReadOnly);
  bool read_only() const { return read_only_; }
  ~StudyDatabase();
  StudyDatabase(const StudyDatabase&) = delete;
  StudyDatabase& operator=(const StudyDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Reopens a closed connection (no-op when open). The schema is not run again.
  void connect();
  // Closes the connection; idempotent.
  void close();
  bool is_open() const;

  // The open connection, for the mistake store and the spaced-repetition manager. The reference
  // stays the same object across close()/connect(), but is usable only while open; throws
  // StudyDatabaseError when closed.
  SQLite::Database& connection();

  // ---- whose records ----
  // The owner every read and write of sessions and series below concerns.
  const std::string& owner() const { return owner_; }
  // Makes `owner` current. The offline user works on the unclaimed records while there are any.
  // An account (any other owner) on a file with unclaimed records first takes them all, in one
  // commit, and the result is true: the one time the program says so. A failed commit throws
  // StudyDatabaseError with `owner` already current and the records still unclaimed.
  bool use_owner(const std::string& owner);

  // ---- settings ----
  // The stored value (no value for a stored null); `def` when the key has no row.
  std::optional<std::string> get_setting(const std::string& key,
                                         std::optional<std::string> def = std::nullopt);
  // Inserts or replaces the row with Modified_At = now; the row's Description becomes null.
  void set_setting(const std::string& key, const std::string& value);
  // Stores every pair as set_setting would, in one transaction: all of them or none.
  void set_settings(const std::vector<std::pair<std::string, std::string>>& values);
  // Every key with its value (a stored null reads as "").
  std::map<std::string, std::string> get_all_settings();

  // ---- study sessions and attempts ----
  std::int64_t start_session(std::int64_t game_id, int session_number = 1, int diagram_step = 25,
                             int hint_size = 5, int max_attempts = 3,
                             const std::string& game_mode = "full_study",
                             std::optional<std::int64_t> review_run_id = std::nullopt);
  // Finishes the session: Completed_At = now, progress figures, Avg_Attempts_Per_Move. Without a
  // duration, the wall-clock seconds since Started_At. Does nothing for an unknown session.
  void complete_session(std::int64_t session_id, int total_moves, int moves_attempted,
                        int moves_guessed, int first_try_successes,
                        std::optional<double> duration_seconds = std::nullopt,
                        std::optional<int> current_move_index = std::nullopt);
  // Saves progress without finishing; Completed_At and Avg_Attempts_Per_Move stay as they are.
  // Without a current move index the resume point is moves_attempted.
  void update_session_progress(std::int64_t session_id, int total_moves, int moves_attempted,
                               int moves_guessed, int first_try_successes,
                               std::optional<int> current_move_index,
                               double duration_seconds = 0.0);
  void increment_session_continuation(std::int64_t session_id);
  void record_guess_attempt(std::int64_t session_id, int move_number, int attempt_number,
                            bool is_correct, bool hint_used = false, int hint_size = 0,
                            double time_spent_seconds = 0.0);
  // Deletes the attempts on moves first..last (both included); nothing when first > last.
  // Deletes the session's attempts and its row, in one commit.
  void delete_session(std::int64_t session_id);
  void delete_session_attempts_for_move_range(std::int64_t session_id, int first_move,
                                              int last_move);

  // The most recently finished, else most recently started, session short of its total moves.
  std::optional<Row> get_latest_session_to_continue();
  std::int64_t get_session_attempt_count(std::int64_t session_id);
  std::int64_t get_session_attempted_move_count(std::int64_t session_id);
  SessionSuccessCounts get_session_success_counts(std::int64_t session_id);
  std::optional<SessionAttemptBreakdown> get_session_attempt_breakdown(std::int64_t session_id);
  std::optional<Row> get_session_stats(std::int64_t session_id);
  // All sessions of a game, newest Started_At first.
  std::vector<Row> get_game_sessions(std::int64_t game_id);
  // Newest sessions first with null fallbacks applied, Current_Move_Index clamped and
  // Completion_Percent recomputed from the guessed count when Total_Moves > 0.
  std::vector<Row> get_session_history_details(int limit = 300);
  StudyOverallStats get_overall_stats();

  // ---- spaced-repetition records ----
  std::optional<Row> sr_get_active_session();
  std::optional<Row> sr_get_latest_session();
  std::int64_t sr_get_last_session_number();  // 0 when there is none
  // Throws StudyDatabaseError (SQLITE_CONSTRAINT) when the session number exists.
  std::int64_t sr_create_session(int session_number, int games_per_session,
                                 int repetitions_per_game,
                                 const std::string& selection_mode = "sequential",
                                 const std::string& study_mode = "full_study",
                                 const std::optional<std::string>& hint_config_json = std::nullopt,
                                 const std::optional<std::string>& game_order_json = std::nullopt);
  std::int64_t sr_create_slot(std::int64_t sr_session_id, int slot_index, std::int64_t game_id,
                              int repetition_number);
  void sr_update_session_progress(std::int64_t sr_session_id, int slot_index,
                                  std::int64_t game_id, int move_index);
  // Sets the slot's game and, when given, the session's Game_Order_JSON and its progress (this
  // slot and game at `progress_move_index`), in one commit.
  void sr_update_slot_game(std::int64_t sr_session_id, int slot_index, std::int64_t game_id,
                           const std::optional<std::string>& game_order_json = std::nullopt,
                           std::optional<int> progress_move_index = std::nullopt);
  void sr_complete_slot(std::int64_t sr_session_id, int slot_index, int moves_attempted,
                        int moves_correct, int total_attempts);
  void sr_complete_session(std::int64_t sr_session_id);
  // Session rows, highest Session_Number first, without the JSON columns and Current_Game_ID.
  std::vector<Row> sr_get_session_history();
  // Slot rows of one session in Slot_Index order.
  std::vector<Row> sr_get_session_games(std::int64_t sr_session_id);
  // The same rows, each with the study session that records its game: Study_Session_ID,
  // Study_Started_At, Study_Seconds, Study_Moves_Attempted and Study_Moves_Guessed (null
  // when it has none).
  std::vector<Row> sr_get_session_game_studies(std::int64_t sr_session_id);
  // Stores the session's order and marks it fixed: the games list no longer rebuilds it.
  void sr_store_game_order(std::int64_t sr_session_id, const std::string& game_order_json);
  // The study session that records the slot's game, kept across pauses and restarts.
  void sr_link_slot_study(std::int64_t sr_session_id, int slot_index, std::int64_t study_session_id);
  // That study session's row, when the slot has one that still exists.
  std::optional<Row> sr_slot_study(std::int64_t sr_session_id, int slot_index);
  SrOverallStats sr_get_overall_stats(const std::vector<std::int64_t>& available_game_ids);
  // Deletes every slot row and then every session row, in one commit.
  void sr_reset_all_progress();

 private:
  SQLite::Database& db();
  void open_connection();
  void create_schema();
  // Runs `body` in an IMMEDIATE transaction and commits; on failure rolls back and throws
  // StudyDatabaseError "Could not <what> in <file>: <reason>".
  void write(const std::string& what, const std::function<void(SQLite::Database&)>& body);

  std::filesystem::path path_;
  bool read_only_ = false;
  std::string owner_ = OFFLINE_OWNER;
  // Never reset: close() moves the handle out, so references to *db_ stay the same object.
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace tavo
