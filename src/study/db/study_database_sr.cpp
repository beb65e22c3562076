// Records of the spaced-repetition series: SR_Sessions and SR_Slot_Progress.
#include <functional>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "study/db/study_database.h"
#include "study/db/study_database_sr_commits.h"
#include "support/clock.h"
#include "support/log.h"

namespace tavo {
namespace {

// Steps the statement once and builds a Row from that first row only. An empty result gives
// nullopt, and any later rows stay unread, which suits the LIMIT 1 queries that call it.
std::optional<Row> first_row(SQLite::Statement& q) {
  if (!q.executeStep()) return std::nullopt;
  return Row::from_statement(q);
}

// Binds the text at the given 1-based parameter index, or SQL NULL when the optional is empty, so
// an absent JSON value is stored as NULL and not as an empty string.
void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& text) {
  if (text)
    q.bind(index, *text);
  else
    q.bind(index);
}

}  // namespace

// Among this owner's sessions with Is_Completed = 0, the highest Session_Number wins. For example,
// open sessions 3 and 4 give 4. Returns nullopt when the owner has no sessions or every one is
// completed.
std::optional<Row> StudyDatabase::sr_get_active_session() {
  SQLite::Statement q(db(),
                      "SELECT * FROM SR_Sessions WHERE Is_Completed = 0 AND Owner = ? "
                      "ORDER BY Session_Number DESC LIMIT 1");
  q.bind(1, owner_);
  return first_row(q);
}

// Same ordering as the active lookup but with no Is_Completed filter, so a finished session can be
// returned.
std::optional<Row> StudyDatabase::sr_get_latest_session() {
  SQLite::Statement q(db(), "SELECT * FROM SR_Sessions WHERE Owner = ? ORDER BY Session_Number DESC LIMIT 1");
  q.bind(1, owner_);
  return first_row(q);
}

// MAX over zero rows is NULL, and COALESCE turns it into 0, so an owner with no sessions gets 0.
// The aggregate always yields exactly one row, so the single executeStep always has a row to read.
// For example, sessions 1, 2 and 5 give 5.
std::int64_t StudyDatabase::sr_get_last_session_number() {
  SQLite::Statement q(db(), "SELECT COALESCE(MAX(Session_Number), 0) FROM SR_Sessions WHERE Owner = ?");
  q.bind(1, owner_);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

namespace {

// Inserts the session row with Current_Slot_Index and Current_Move_Index at 0 and Game_Order_Fixed
// at 1. The id is read with getLastInsertRowid on the same connection right after the insert;
// another insert on that connection in between would make it return that row's id instead.
std::int64_t insert_session(SQLite::Database& d, const std::string& owner, const std::string& now, int session_number,
                            int games_per_session, int repetitions_per_game,
                            const std::string& selection_mode, const std::string& study_mode,
                            const std::optional<std::string>& hint_config_json,
                            const std::optional<std::string>& game_order_json) {
  SQLite::Statement q(d,
                      "INSERT INTO SR_Sessions (Session_Number, Games_Per_Session, "
                      "Repetitions_Per_Game, Game_Selection_Mode, SR_Study_Mode, "
                      "Hint_Config_JSON, Game_Order_JSON, Started_At, Current_Slot_Index, "
                      "Current_Move_Index, Game_Order_Fixed, Owner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 1, ?)");
  q.bind(1, session_number);
  q.bind(2, games_per_session);
  q.bind(3, repetitions_per_game);
  q.bind(4, selection_mode);
  q.bind(5, study_mode);
  bind_optional(q, 6, hint_config_json);
  bind_optional(q, 7, game_order_json);
  q.bind(8, now);
  q.bind(9, owner);
  q.exec();
  return d.getLastInsertRowid();
}

// Stamps the slot with the same time and owner as given by the caller. Callers that create a
// session with its slots pass one timestamp, so the session and its slots share Started_At.
std::int64_t insert_slot(SQLite::Database& d, const std::string& owner, const std::string& now, std::int64_t sr_session_id,
                         const SrSlotPlan& slot) {
  SQLite::Statement q(d,
                      "INSERT INTO SR_Slot_Progress (SR_Session_ID, Slot_Index, Game_ID, "
                      "Repetition_Number, Started_At, Owner) VALUES (?, ?, ?, ?, ?, ?)");
  q.bind(1, static_cast<int64_t>(sr_session_id));
  q.bind(2, slot.slot_index);
  q.bind(3, static_cast<int64_t>(slot.game_id));
  q.bind(4, slot.repetition_number);
  q.bind(5, now);
  q.bind(6, owner);
  q.exec();
  return d.getLastInsertRowid();
}

// Matches on SR_Session_ID alone. An id that matches no row changes nothing and raises no error.
void update_progress(SQLite::Database& d, std::int64_t sr_session_id, int slot_index,
                     std::int64_t game_id, int move_index) {
  SQLite::Statement q(d,
                      "UPDATE SR_Sessions SET Current_Slot_Index = ?, Current_Game_ID = ?, "
                      "Current_Move_Index = ? WHERE SR_Session_ID = ?");
  q.bind(1, slot_index);
  q.bind(2, static_cast<int64_t>(game_id));
  q.bind(3, move_index);
  q.bind(4, static_cast<int64_t>(sr_session_id));
  q.exec();
}

// Every row with this session id and Slot_Index is updated, so if one slot index appears in
// several rows, all of them are marked completed with the same counts.
void complete_slot(SQLite::Database& d, const std::string& now, std::int64_t sr_session_id,
                   int slot_index, int moves_attempted, int moves_correct, int total_attempts) {
  SQLite::Statement q(d,
                      "UPDATE SR_Slot_Progress SET Completed_At = ?, Is_Completed = 1, "
                      "Moves_Attempted = ?, Moves_Correct = ?, Total_Attempts = ? "
                      "WHERE SR_Session_ID = ? AND Slot_Index = ?");
  q.bind(1, now);
  q.bind(2, moves_attempted);
  q.bind(3, moves_correct);
  q.bind(4, total_attempts);
  q.bind(5, static_cast<int64_t>(sr_session_id));
  q.bind(6, slot_index);
  q.exec();
}

// One IMMEDIATE transaction over the study database's connection, failing as its own writes do.
void commit(StudyDatabase& db, const std::string& what,
            const std::function<void(SQLite::Database&)>& body) {
  SQLite::Database& d = db.connection();
  try {
    // BEGIN IMMEDIATE takes the write lock as the transaction starts, so a busy database fails
    // here, before the body has run. If the body throws, the Transaction is destroyed without
    // commit and rolls back. Only SQLite::Exception is wrapped below; any other exception passes
    // through after that rollback.
    SQLite::Transaction txn(d, SQLite::TransactionBehavior::IMMEDIATE);
    body(d);
    txn.commit();
  } catch (const SQLite::Exception& e) {
    // The message joins the action text, the database path and SQLite's own text, and keeps
    // SQLite's error code so callers can still tell a locked database from other failures.
    throw StudyDatabaseError(
        fmt::format("Could not {} in {}: {}", what, db.path().string(), e.what()),
        e.getErrorCode());
  }
}

// Stamps both Completed_At and Is_Completed together, so sr_get_active_session stops returning
// this row from then on.
void mark_session_completed(SQLite::Database& d, const std::string& now,
                            std::int64_t sr_session_id) {
  SQLite::Statement q(d,
                      "UPDATE SR_Sessions SET Completed_At = ?, Is_Completed = 1 "
                      "WHERE SR_Session_ID = ?");
  q.bind(1, now);
  q.bind(2, static_cast<int64_t>(sr_session_id));
  q.exec();
}

}  // namespace

std::int64_t StudyDatabase::sr_create_session(int session_number, int games_per_session,
                                              int repetitions_per_game,
                                              const std::string& selection_mode,
                                              const std::string& study_mode,
                                              const std::optional<std::string>& hint_config_json,
                                              const std::optional<std::string>& game_order_json) {
  // The time is taken before the write starts, and the lambda captures it and id by reference; id
  // is assigned inside the body and read only after write returns.
  const std::string now = clock::now_local_iso();
  std::int64_t id = 0;
  write("create a spaced-repetition session", [&](SQLite::Database& d) {
    id = insert_session(d, owner_, now, session_number, games_per_session, repetitions_per_game,
                        selection_mode, study_mode, hint_config_json, game_order_json);
  });
  return id;
}

// Adds one slot on its own write. To create a session together with all of its slots in one
// commit, use sr_create_session_with_slots.
std::int64_t StudyDatabase::sr_create_slot(std::int64_t sr_session_id, int slot_index,
                                           std::int64_t game_id, int repetition_number) {
  const std::string now = clock::now_local_iso();
  std::int64_t id = 0;
  write("plan a spaced-repetition game", [&](SQLite::Database& d) {
    id = insert_slot(d, owner_, now, sr_session_id, SrSlotPlan{slot_index, game_id, repetition_number});
  });
  return id;
}

void StudyDatabase::sr_update_session_progress(std::int64_t sr_session_id, int slot_index,
                                               std::int64_t game_id, int move_index) {
  // Sets the session to the given slot, game and move, without touching any slot row.
  write("save the spaced-repetition progress", [&](SQLite::Database& d) {
    update_progress(d, sr_session_id, slot_index, game_id, move_index);
  });
}

void StudyDatabase::sr_update_slot_game(std::int64_t sr_session_id, int slot_index,
                                        std::int64_t game_id,
                                        const std::optional<std::string>& game_order_json,
                                        std::optional<int> progress_move_index) {
  // Steps run in order inside one write call: the optional progress move, then the slot's game,
  // then the optional order JSON. The early return leaves only the order update undone; the
  // earlier updates still go through.
  write("change the game of a spaced-repetition slot", [&](SQLite::Database& d) {
    if (progress_move_index) update_progress(d, sr_session_id, slot_index, game_id, *progress_move_index);
    SQLite::Statement slot(d,
                           "UPDATE SR_Slot_Progress SET Game_ID = ? "
                           "WHERE SR_Session_ID = ? AND Slot_Index = ?");
    slot.bind(1, static_cast<int64_t>(game_id));
    slot.bind(2, static_cast<int64_t>(sr_session_id));
    slot.bind(3, slot_index);
    slot.exec();
    // Game_Order_Fixed is left as it is here, unlike sr_store_game_order.
    if (!game_order_json) return;
    SQLite::Statement order(d,
                            "UPDATE SR_Sessions SET Game_Order_JSON = ? WHERE SR_Session_ID = ?");
    order.bind(1, *game_order_json);
    order.bind(2, static_cast<int64_t>(sr_session_id));
    order.exec();
  });
}

void StudyDatabase::sr_complete_slot(std::int64_t sr_session_id, int slot_index,
                                     int moves_attempted, int moves_correct, int total_attempts) {
  const std::string now = clock::now_local_iso();
  // Records the slot result without moving the session on; sr_complete_slot_and_advance does both
  // in one commit.
  write("finish a spaced-repetition game", [&](SQLite::Database& d) {
    complete_slot(d, now, sr_session_id, slot_index, moves_attempted, moves_correct,
                  total_attempts);
  });
}

void StudyDatabase::sr_complete_session(std::int64_t sr_session_id) {
  const std::string now = clock::now_local_iso();
  write("finish a spaced-repetition session",
        [&](SQLite::Database& d) { mark_session_completed(d, now, sr_session_id); });
}

// Lists every session of this owner, highest number first, without the hint and order JSON
// columns.
std::vector<Row> StudyDatabase::sr_get_session_history() {
  SQLite::Statement q(db(),
                      "SELECT SR_Session_ID, Session_Number, Games_Per_Session, "
                      "Repetitions_Per_Game, Game_Selection_Mode, SR_Study_Mode, Started_At, "
                      "Completed_At, Is_Completed, Current_Slot_Index, Current_Move_Index "
                      "FROM SR_Sessions WHERE Owner = ? ORDER BY Session_Number DESC");
  q.bind(1, owner_);
  return fetch_rows(q);
}

// Progress_ID breaks ties between rows that share a Slot_Index, so such rows come back in
// insertion order.
std::vector<Row> StudyDatabase::sr_get_session_games(std::int64_t sr_session_id) {
  SQLite::Statement q(db(),
                      "SELECT Game_ID, Repetition_Number, Slot_Index, Started_At, Completed_At, "
                      "Is_Completed, Moves_Attempted, Moves_Correct, Total_Attempts "
                      "FROM SR_Slot_Progress WHERE SR_Session_ID = ? AND Owner = ? "
                      "ORDER BY Slot_Index, Progress_ID");
  q.bind(1, static_cast<int64_t>(sr_session_id));
  q.bind(2, owner_);
  return fetch_rows(q);
}

// The LEFT JOIN keeps slots with no linked study, and their Study_* columns come back NULL. The
// join also requires the same Game_ID, so a study linked before the slot's game was changed no
// longer matches and shows as NULL too.
std::vector<Row> StudyDatabase::sr_get_session_game_studies(std::int64_t sr_session_id) {
  SQLite::Statement q(db(),
                      "SELECT p.Game_ID, p.Repetition_Number, p.Slot_Index, p.Started_At, p.Completed_At, "
                      "p.Is_Completed, p.Moves_Attempted, p.Moves_Correct, p.Total_Attempts, "
                      "s.Session_ID AS Study_Session_ID, s.Started_At AS Study_Started_At, "
                      "s.Duration_Seconds AS Study_Seconds, s.Moves_Attempted AS Study_Moves_Attempted, "
                      "s.Moves_Guessed AS Study_Moves_Guessed "
                      "FROM SR_Slot_Progress p LEFT JOIN Study_Sessions s "
                      "ON s.Session_ID = p.Study_Session_ID AND s.Game_ID = p.Game_ID "
                      "WHERE p.SR_Session_ID = ? AND p.Owner = ? ORDER BY p.Slot_Index, p.Progress_ID");
  q.bind(1, static_cast<int64_t>(sr_session_id));
  q.bind(2, owner_);
  return fetch_rows(q);
}

// Unlike sr_update_slot_game, this also sets Game_Order_Fixed to 1.
void StudyDatabase::sr_store_game_order(std::int64_t sr_session_id, const std::string& game_order_json) {
  write("save the order of the spaced-repetition games", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "UPDATE SR_Sessions SET Game_Order_JSON = ?, Game_Order_Fixed = 1 "
                        "WHERE SR_Session_ID = ?");
    q.bind(1, game_order_json);
    q.bind(2, static_cast<int64_t>(sr_session_id));
    q.exec();
  });
}

// Overwrites any earlier link. sr_slot_study and sr_get_session_game_studies join on this column
// together with Game_ID.
void StudyDatabase::sr_link_slot_study(std::int64_t sr_session_id, int slot_index,
                                       std::int64_t study_session_id) {
  write("link a spaced-repetition game to its study", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "UPDATE SR_Slot_Progress SET Study_Session_ID = ? "
                        "WHERE SR_Session_ID = ? AND Slot_Index = ?");
    q.bind(1, static_cast<int64_t>(study_session_id));
    q.bind(2, static_cast<int64_t>(sr_session_id));
    q.bind(3, slot_index);
    q.exec();
  });
}

// The inner join gives nullopt when the slot has no linked study, or when the linked study's
// Game_ID differs from the slot's current game. If several rows share the slot index, the first
// inserted one decides.
std::optional<Row> StudyDatabase::sr_slot_study(std::int64_t sr_session_id, int slot_index) {
  SQLite::Statement q(db(),
                      "SELECT s.* FROM SR_Slot_Progress p JOIN Study_Sessions s "
                      "ON s.Session_ID = p.Study_Session_ID AND s.Game_ID = p.Game_ID "
                      "WHERE p.SR_Session_ID = ? AND p.Slot_Index = ? AND p.Owner = ? ORDER BY p.Progress_ID LIMIT 1");
  q.bind(1, static_cast<int64_t>(sr_session_id));
  q.bind(2, slot_index);
  q.bind(3, owner_);
  return first_row(q);
}

// total_sessions counts only completed sessions. total_slots_completed counts completed slot rows,
// so each repetition of a game counts separately. total_games_studied counts distinct games,
// including games that are not in the available list.
SrOverallStats StudyDatabase::sr_get_overall_stats(
    const std::vector<std::int64_t>& available_game_ids) {
  SrOverallStats s;
  SQLite::Database& d = db();
  const auto count = [&](const char* sql) {
    SQLite::Statement q(d, sql);
    q.bind(1, owner_);
    q.executeStep();
    return q.getColumn(0).getInt64();
  };
  s.total_sessions = count("SELECT COUNT(*) FROM SR_Sessions WHERE Is_Completed = 1 AND Owner = ?");
  s.total_slots_completed = count("SELECT COUNT(*) FROM SR_Slot_Progress WHERE Is_Completed = 1 AND Owner = ?");

  std::set<std::int64_t> studied;
  SQLite::Statement q(d, "SELECT DISTINCT Game_ID FROM SR_Slot_Progress WHERE Is_Completed = 1 AND Owner = ?");
  q.bind(1, owner_);
  while (q.executeStep()) studied.insert(q.getColumn(0).getInt64());
  s.total_games_studied = static_cast<std::int64_t>(studied.size());

  // The set drops duplicate ids before the count. For example, available {1, 2, 2, 3} with
  // completed games {2, 4} gives {1, 2, 3}, so games_remaining is 2 (games 1 and 3). An empty
  // available list makes all_games_completed true.
  const std::set<std::int64_t> available(available_game_ids.begin(), available_game_ids.end());
  for (std::int64_t id : available)
    if (!studied.count(id)) ++s.games_remaining;
  s.all_games_completed = s.games_remaining == 0;
  return s;
}

void StudyDatabase::sr_reset_all_progress() {
  // Slot rows are deleted before session rows, and both deletes run within this single write call.
  write("reset the spaced-repetition series", [&](SQLite::Database& d) {
    // Only the current owner's series: another account's stay as they are.
    for (const char* sql : {"DELETE FROM SR_Slot_Progress WHERE Owner = ?", "DELETE FROM SR_Sessions WHERE Owner = ?"}) {
      SQLite::Statement q(d, sql);
      q.bind(1, owner_);
      q.exec();
    }
  });
  // Reached only when write returns normally, so a failed reset is never logged as done.
  log::get("study_database")->info("Spaced repetition progress reset");
}

std::int64_t sr_create_session_with_slots(StudyDatabase& db, int session_number,
                                          int games_per_session, int repetitions_per_game,
                                          const std::string& selection_mode,
                                          const std::string& study_mode,
                                          const std::optional<std::string>& hint_config_json,
                                          const std::optional<std::string>& game_order_json,
                                          const std::vector<SrSlotPlan>& slots) {
  const std::string now = clock::now_local_iso();
  std::int64_t id = 0;
  // The session is inserted first so that its rowid can be given to each slot. If any slot insert
  // fails, commit rolls back the session row as well and throws StudyDatabaseError, so id is never
  // returned for a partial session. An empty slots list creates a session with no slot rows.
  commit(db, "create a spaced-repetition session", [&](SQLite::Database& d) {
    id = insert_session(d, db.owner(), now, session_number, games_per_session, repetitions_per_game,
                        selection_mode, study_mode, hint_config_json, game_order_json);
    for (const SrSlotPlan& slot : slots) insert_slot(d, db.owner(), now, id, slot);
  });
  return id;
}

void sr_complete_slot_and_advance(StudyDatabase& db, std::int64_t sr_session_id, int slot_index,
                                  int moves_attempted, int moves_correct, int total_attempts,
                                  const SrSlotAdvance& advance) {
  const std::string now = clock::now_local_iso();
  // The slot result comes first. next_slot then points the session at that slot and game at move
  // 0, and session_completed stamps the session. Both may be set. If neither is set, only the slot
  // result is saved.
  commit(db, "finish a spaced-repetition game", [&](SQLite::Database& d) {
    complete_slot(d, now, sr_session_id, slot_index, moves_attempted, moves_correct,
                  total_attempts);
    if (advance.next_slot)
      update_progress(d, sr_session_id, advance.next_slot->first, advance.next_slot->second, 0);
    if (advance.session_completed) mark_session_completed(d, now, sr_session_id);
  });
}

void sr_skip_slot_and_advance(StudyDatabase& db, std::int64_t sr_session_id, const SrSlotAdvance& advance) {
  const std::string now = clock::now_local_iso();
  // No slot row is touched, so the passed-over slot stays with Is_Completed at its current value.
  // Only the session's progress and, optionally, its completion change.
  commit(db, "pass over a spaced-repetition game", [&](SQLite::Database& d) {
    if (advance.next_slot)
      update_progress(d, sr_session_id, advance.next_slot->first, advance.next_slot->second, 0);
    if (advance.session_completed) mark_session_completed(d, now, sr_session_id);
  });
}

}  // namespace tavo
