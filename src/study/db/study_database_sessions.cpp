// Study sessions, guess attempts and the figures read from them.
#include <algorithm>
#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/db/study_database.h"
#include "support/clock.h"

namespace tavo {
namespace {

// Records study sessions and their guess attempts for the current owner, and derives the figures
// shown from them. A session is opened by start_session, saved during study by
// update_session_progress, and closed by complete_session; the last two share derive_progress, so
// the saved resume point and percentage agree. Each write is one write() transaction. Session rows
// are matched on owner_, while Guess_Attempts rows carry no owner and are reached only through
// Session_ID. Reads fill in missing values, and the overall figures count the cards of one mistake
// review as a single session.
struct Progress {
  int progress_index;
  double completion_percent;
};

// Shared by finishing and saving, so a continued session resumes where either left it.
Progress derive_progress(int total_moves, int moves_attempted, int moves_guessed,
                         std::optional<int> current_move_index) {
  // The resume point is current_move_index, or moves_attempted when none is given. Both values are
  // clamped and the percentage computed only when total_moves is positive. For example, total 40,
  // attempted 12, guessed 9 and no index give index 12 and 22.5 percent, while an index of 45
  // becomes 40. With a total of 0 the index is left unclamped and the percentage stays 0.
  Progress p{current_move_index.value_or(moves_attempted), 0.0};
  if (total_moves > 0) {
    p.progress_index = std::clamp(p.progress_index, 0, total_moves);
    const int guessed = std::clamp(moves_guessed, 0, total_moves);
    p.completion_percent = static_cast<double>(guessed) / total_moves * 100.0;
  }
  return p;
}

// Returns the first result row, or nullopt when the query yields none.
std::optional<Row> first_row(SQLite::Statement& q) {
  if (!q.executeStep()) return std::nullopt;
  return Row::from_statement(q);
}

// An aggregate query always returns one row, so the step result is not checked. sql must take
// exactly one parameter, which receives the session id.
std::int64_t count_of(SQLite::Database& db, const char* sql, std::int64_t session_id) {
  SQLite::Statement q(db, sql);
  q.bind(1, static_cast<int64_t>(session_id));
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace

// The new row is stamped with owner_ and the local start time. Returns its Session_ID.
std::int64_t StudyDatabase::start_session(std::int64_t game_id, int session_number,
                                          int diagram_step, int hint_size, int max_attempts,
                                          const std::string& game_mode,
                                          std::optional<std::int64_t> review_run_id) {
  const std::string now = clock::now_local_iso();
  std::int64_t id = 0;
  write("start a study session", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "INSERT INTO Study_Sessions (Game_ID, Session_Number, Game_Mode, "
                        "Started_At, Diagram_Step, Hint_Size, Max_Attempts, Owner) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, static_cast<int64_t>(game_id));
    q.bind(2, session_number);
    q.bind(3, game_mode);
    q.bind(4, now);
    q.bind(5, diagram_step);
    q.bind(6, hint_size);
    q.bind(7, max_attempts);
    q.bind(8, owner_);
    q.exec();
    // Read on the same connection inside the transaction, so it is the id of the row just
    // inserted.
    id = d.getLastInsertRowid();
    // Sessions in any other mode keep Review_Run_ID null.
    if (game_mode != "mistake_review") return;
    // The cards of one review are one run; its first card's row names the run.
    SQLite::Statement run(d, "UPDATE Study_Sessions SET Review_Run_ID = ? WHERE Session_ID = ?");
    // Without a run id the row names itself; for example, the first card gets Session_ID 57 and
    // Review_Run_ID 57, and later cards of that review pass 57.
    run.bind(1, static_cast<int64_t>(review_run_id.value_or(id)));
    run.bind(2, static_cast<int64_t>(id));
    run.exec();
  });
  return id;
}

// Returns without writing when the session does not exist or belongs to another owner.
void StudyDatabase::complete_session(std::int64_t session_id, int total_moves,
                                     int moves_attempted, int moves_guessed,
                                     int first_try_successes,
                                     std::optional<double> duration_seconds,
                                     std::optional<int> current_move_index) {
  write("finish the study session", [&](SQLite::Database& d) {
    SQLite::Statement started(d, "SELECT Started_At FROM Study_Sessions WHERE Session_ID = ? AND Owner = ?");
    started.bind(1, static_cast<int64_t>(session_id));
    started.bind(2, owner_);
    if (!started.executeStep()) return;
    // Taken once, so Completed_At and the computed duration come from the same moment.
    const auto now = clock::now();
    std::optional<double> duration = duration_seconds;
    // A duration from the caller wins. Otherwise the time since Started_At is used, left unknown
    // when that stamp cannot be parsed.
    if (!duration) {
      if (auto begun = clock::parse_local_iso(started.getColumn(0).getString()))
        duration = std::chrono::duration<double>(now - *begun).count();
    }
    const Progress p =
        derive_progress(total_moves, moves_attempted, moves_guessed, current_move_index);

    // Averages the attempt number on which each correct guess came; correct guesses on attempts 1,
    // 1 and 3 give about 1.67. A session with no correct guess gives 0.0.
    SQLite::Statement avg(d,
                          "SELECT COALESCE(AVG(Attempt_Number), 0.0) FROM Guess_Attempts "
                          "WHERE Session_ID = ? AND Is_Correct = 1");
    avg.bind(1, static_cast<int64_t>(session_id));
    avg.executeStep();
    const double avg_attempts = avg.getColumn(0).getDouble();

    SQLite::Statement q(d,
                        "UPDATE Study_Sessions SET Completed_At = ?, Duration_Seconds = ?, "
                        "Total_Moves = ?, Moves_Attempted = ?, Moves_Guessed = ?, "
                        "Completion_Percent = ?, Current_Move_Index = ?, First_Try_Success = ?, "
                        "Avg_Attempts_Per_Move = ? WHERE Session_ID = ? AND Owner = ?");
    q.bind(1, clock::local_iso(now));
    if (duration)
      q.bind(2, *duration);
    else
      q.bind(2);  // a Started_At that cannot be read leaves the duration unknown
    q.bind(3, total_moves);
    q.bind(4, moves_attempted);
    q.bind(5, moves_guessed);
    q.bind(6, p.completion_percent);
    q.bind(7, p.progress_index);
    q.bind(8, first_try_successes);
    q.bind(9, avg_attempts);
    q.bind(10, static_cast<int64_t>(session_id));
    q.bind(11, owner_);
    q.exec();
  });
}

// Saves progress during study without setting Completed_At or the attempt average, so the session
// stays open for continuing.
void StudyDatabase::update_session_progress(std::int64_t session_id, int total_moves,
                                            int moves_attempted, int moves_guessed,
                                            int first_try_successes,
                                            std::optional<int> current_move_index,
                                            double duration_seconds) {
  const Progress p =
      derive_progress(total_moves, moves_attempted, moves_guessed, current_move_index);
  write("save the session progress", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "UPDATE Study_Sessions SET Duration_Seconds = ?, Total_Moves = ?, "
                        "Moves_Attempted = ?, Moves_Guessed = ?, Completion_Percent = ?, "
                        "Current_Move_Index = ?, First_Try_Success = ? WHERE Session_ID = ? AND Owner = ?");
    q.bind(1, duration_seconds);
    q.bind(2, total_moves);
    q.bind(3, moves_attempted);
    q.bind(4, moves_guessed);
    q.bind(5, p.completion_percent);
    q.bind(6, p.progress_index);
    q.bind(7, first_try_successes);
    q.bind(8, static_cast<int64_t>(session_id));
    q.bind(9, owner_);
    q.exec();
  });
}

// COALESCE makes a null count start from 0, so the first continuation stores 1.
void StudyDatabase::increment_session_continuation(std::int64_t session_id) {
  write("count the session continuation", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "UPDATE Study_Sessions SET Continuation_Count = "
                        "COALESCE(Continuation_Count, 0) + 1 WHERE Session_ID = ? AND Owner = ?");
    q.bind(1, static_cast<int64_t>(session_id));
    q.bind(2, owner_);
    q.exec();
  });
}

// The owner is not checked here; the row is tied to its session only by session_id. Both flags are
// stored as 0 or 1.
void StudyDatabase::record_guess_attempt(std::int64_t session_id, int move_number,
                                         int attempt_number, bool is_correct, bool hint_used,
                                         int hint_size, double time_spent_seconds) {
  write("record a guess attempt", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "INSERT INTO Guess_Attempts (Session_ID, Move_Number, Attempt_Number, "
                        "Is_Correct, Hint_Used, Hint_Size, Time_Spent_Seconds) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, static_cast<int64_t>(session_id));
    q.bind(2, move_number);
    q.bind(3, attempt_number);
    q.bind(4, is_correct ? 1 : 0);
    q.bind(5, hint_used ? 1 : 0);
    q.bind(6, hint_size);
    q.bind(7, time_spent_seconds);
    q.exec();
  });
}

// The range is inclusive: 5 to 7 removes moves 5, 6 and 7. When first_move is greater than
// last_move, the call returns without opening a transaction.
void StudyDatabase::delete_session_attempts_for_move_range(std::int64_t session_id,
                                                           int first_move, int last_move) {
  if (first_move > last_move) return;
  write("remove guess attempts", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "DELETE FROM Guess_Attempts WHERE Session_ID = ? "
                        "AND Move_Number BETWEEN ? AND ?");
    q.bind(1, static_cast<int64_t>(session_id));
    q.bind(2, first_move);
    q.bind(3, last_move);
    q.exec();
  });
}

void StudyDatabase::delete_session(std::int64_t session_id) {
  write("remove a study session", [&](SQLite::Database& d) {
    // Attempts are deleted before their session, through a subquery that also checks the owner.
    // For a missing session or one of another owner, the subquery yields NULL, which matches no
    // attempt, and the second statement matches no session.
    for (const char* sql : {"DELETE FROM Guess_Attempts WHERE Session_ID = "
                            "(SELECT Session_ID FROM Study_Sessions WHERE Session_ID = ? AND Owner = ?)",
                            "DELETE FROM Study_Sessions WHERE Session_ID = ? AND Owner = ?"}) {
      SQLite::Statement q(d, sql);
      q.bind(1, static_cast<int64_t>(session_id));
      q.bind(2, owner_);
      q.exec();
    }
  });
}

// A null Current_Move_Index counts as 0 and a null Total_Moves as 999999, so a session whose
// length was never saved is still offered. IS NOT lets rows with a null Game_Mode through.
std::optional<Row> StudyDatabase::get_latest_session_to_continue() {
  // The most recent activity first: a session the program never got to finish (it was
  // killed mid-study) counts from its start, so it is offered before older finished ones.
  // Text order of the stamps is time order: they share one format. Session_ID only breaks ties.
  SQLite::Statement q(db(),
                      "SELECT * FROM Study_Sessions "
                      "WHERE COALESCE(Current_Move_Index, 0) < COALESCE(Total_Moves, 999999) "
                      // A review card asks for one move; its game is not a study to go on with.
                      "AND Game_Mode IS NOT 'mistake_review' AND Owner = ? "
                      "ORDER BY COALESCE(Completed_At, Started_At) DESC, Started_At DESC, Session_ID DESC "
                      "LIMIT 1");
  q.bind(1, owner_);
  return first_row(q);
}

// Counts every click; three clicks on move 4 and one on move 5 give 4.
std::int64_t StudyDatabase::get_session_attempt_count(std::int64_t session_id) {
  return count_of(db(), "SELECT COUNT(*) FROM Guess_Attempts WHERE Session_ID = ?", session_id);
}

// Counts moves rather than clicks; the same clicks give 2.
std::int64_t StudyDatabase::get_session_attempted_move_count(std::int64_t session_id) {
  return count_of(db(),
                  "SELECT COUNT(DISTINCT Move_Number) FROM Guess_Attempts WHERE Session_ID = ?",
                  session_id);
}

// Returns the number of correct guesses and, through the FILTER clause, how many of those came on
// the first attempt.
SessionSuccessCounts StudyDatabase::get_session_success_counts(std::int64_t session_id) {
  SQLite::Statement q(db(),
                      "SELECT COUNT(*), COUNT(*) FILTER (WHERE Attempt_Number = 1) "
                      "FROM Guess_Attempts WHERE Session_ID = ? AND Is_Correct = 1");
  q.bind(1, static_cast<int64_t>(session_id));
  q.executeStep();
  return {q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
}

std::optional<SessionAttemptBreakdown> StudyDatabase::get_session_attempt_breakdown(
    std::int64_t session_id) {
  // Returns nullopt when the session is missing or belongs to another owner, because
  // get_session_stats matches on owner_.
  auto session = get_session_stats(session_id);
  if (!session) return std::nullopt;
  SessionAttemptBreakdown b;
  b.session = *session;

  SQLite::Statement q(db(),
                      "SELECT Is_Correct, COALESCE(Attempt_Number, 0), COUNT(*) "
                      "FROM Guess_Attempts WHERE Session_ID = ? "
                      "GROUP BY Is_Correct, COALESCE(Attempt_Number, 0)");
  q.bind(1, static_cast<int64_t>(session_id));
  while (q.executeStep()) {
    const std::int64_t n = q.getColumn(2).getInt64();
    b.total_clicks += n;
    // A click with a null Is_Correct is counted in total_clicks but in neither the correct nor the
    // wrong tallies. A null attempt number is grouped under 0.
    if (q.getColumn(0).isNull()) continue;
    const std::int64_t correct = q.getColumn(0).getInt64();
    const std::int64_t attempt = q.getColumn(1).getInt64();
    if (correct == 1) {
      b.correct_clicks += n;
      b.correct_by_attempt[attempt] += n;
    } else if (correct == 0) {
      b.wrong_clicks += n;
      b.wrong_by_attempt[attempt] += n;
    }
  }
  b.moves_attempted = session->get_int("Moves_Attempted", 0);
  b.moves_guessed = session->get_int("Moves_Guessed", 0);
  // Clamped so wrong_moves never goes below zero. For example, 20 moves attempted with 15 guessed
  // give 5 wrong moves and 75.0 accuracy; with none attempted, the accuracy is not set here.
  b.wrong_moves = std::max<std::int64_t>(0, b.moves_attempted - b.moves_guessed);
  if (b.moves_attempted > 0)
    b.move_accuracy = static_cast<double>(b.moves_guessed) / b.moves_attempted * 100.0;
  return b;
}

std::optional<Row> StudyDatabase::get_session_stats(std::int64_t session_id) {
  SQLite::Statement q(db(), "SELECT * FROM Study_Sessions WHERE Session_ID = ? AND Owner = ?");
  q.bind(1, static_cast<int64_t>(session_id));
  q.bind(2, owner_);
  return first_row(q);
}

// Returns newest first, with Session_ID ordering sessions that started at the same moment.
std::vector<Row> StudyDatabase::get_game_sessions(std::int64_t game_id) {
  SQLite::Statement q(db(),
                      "SELECT * FROM Study_Sessions WHERE Game_ID = ? AND Owner = ? "
                      "ORDER BY Started_At DESC, Session_ID DESC");
  q.bind(1, static_cast<int64_t>(game_id));
  q.bind(2, owner_);
  return fetch_rows(q);
}

// Fills nulls with defaults and recomputes the percentage from guessed over total moves, as
// derive_progress does. When Total_Moves is 0 or missing, the stored index and percentage are
// kept.
std::vector<Row> StudyDatabase::get_session_history_details(int limit) {
  SQLite::Statement q(db(),
                      "SELECT Session_ID, Started_At, Completed_At, Duration_Seconds, Game_ID, "
                      "Game_Mode, Total_Moves, Moves_Attempted, Moves_Guessed, "
                      "Continuation_Count, First_Try_Success, Max_Attempts, "
                      "Avg_Attempts_Per_Move, Current_Move_Index, Completion_Percent, Review_Run_ID "
                      "FROM Study_Sessions WHERE Owner = ? ORDER BY Started_At DESC, Session_ID DESC LIMIT ?");
  q.bind(1, owner_);
  q.bind(2, limit);
  std::vector<Row> rows = fetch_rows(q);
  for (Row& r : rows) {
    if (r.is_null("Game_Mode")) r.set("Game_Mode", std::string("full_study"));
    for (const char* column : {"Total_Moves", "Moves_Attempted", "Moves_Guessed",
                               "Continuation_Count", "First_Try_Success", "Max_Attempts"})
      r.set(column, r.get_int(column, 0));
    r.set("Avg_Attempts_Per_Move", r.get_real("Avg_Attempts_Per_Move", 0.0));
    const std::int64_t total = r.get_int("Total_Moves");
    std::int64_t index = r.get_int("Current_Move_Index", 0);
    double percent = r.get_real("Completion_Percent", 0.0);
    if (total > 0) {
      index = std::clamp<std::int64_t>(index, 0, total);
      const std::int64_t guessed = std::clamp<std::int64_t>(r.get_int("Moves_Guessed"), 0, total);
      percent = static_cast<double>(guessed) / total * 100.0;
    }
    r.set("Current_Move_Index", index);
    r.set("Completion_Percent", percent);
  }
  return rows;
}

// Rows without a run are grouped by -Session_ID, which keeps each one its own group. A group of
// one keeps its stored percentage; for example, three cards of one run with 1, 0 and 1 guessed out
// of 1 move each count as one session at about 66.7. The distinct-game count reads the rows
// ungrouped, and ?1 lets one binding serve both owner checks.
StudyOverallStats StudyDatabase::get_overall_stats() {
  // The cards of one review run count as one session, with the run's share of found moves.
  SQLite::Statement q(db(),
                      "SELECT COUNT(*), COALESCE(SUM(Seconds), 0.0), COALESCE(AVG(Percent), 0.0), "
                      "COALESCE(AVG(First), 0.0), "
                      "(SELECT COUNT(DISTINCT Game_ID) FROM Study_Sessions WHERE Completed_At IS NOT NULL AND Owner = ?1) "
                      "FROM (SELECT SUM(Duration_Seconds) AS Seconds, SUM(First_Try_Success) AS First, "
                      "CASE WHEN COUNT(*) = 1 THEN MAX(Completion_Percent) "
                      "ELSE COALESCE(100.0 * SUM(Moves_Guessed) / NULLIF(SUM(Total_Moves), 0), 0.0) END AS Percent "
                      "FROM Study_Sessions WHERE Completed_At IS NOT NULL AND Owner = ?1 "
                      "GROUP BY COALESCE(Review_Run_ID, -Session_ID))");
  q.bind(1, owner_);
  q.executeStep();
  StudyOverallStats s;
  s.total_sessions = q.getColumn(0).getInt64();
  s.total_time_seconds = q.getColumn(1).getDouble();
  s.avg_completion = q.getColumn(2).getDouble();
  s.avg_first_try = q.getColumn(3).getDouble();
  s.unique_games = q.getColumn(4).getInt64();
  return s;
}

}  // namespace tavo
