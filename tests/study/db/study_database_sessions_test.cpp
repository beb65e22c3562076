/*
 * Exercises how StudyDatabase records study sessions, using a fresh database file and a clock that
 * the fixture pins. The tests start sessions, save their progress or finish them, log each guess
 * click, and run the queries that read sessions back. Each test drives a session through the
 * public calls. It then reads the stored row, either by raw SQL through session_row and one or
 * through the database's own query methods. Time moves only when a test calls clock::advance, so
 * every start, finish and duration value follows from the advances taken.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "study/db/study_db_fixture.h"

namespace tavo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StudySessionsTest : public StudyDbTest {
 protected:
  // Records one click with the remaining arguments left at their defaults, which the guess-attempt
  // test shows to be no hint, hint size 0 and 0.0 seconds.
  void click(std::int64_t session, int move, int attempt, bool correct) {
    db().record_guess_attempt(session, move, attempt, correct);
  }
};

// The one-argument form gives session number 1, mode full_study, diagram step 25, hint size 5 and
// max attempts 3. The full form takes the number, step, hint size, attempts and mode, in that
// order, after the game id.
TEST_F(StudySessionsTest, StartSessionStoresItsSettingsAndLeavesTheRestToDefaults) {
  const auto first = db().start_session(7);
  const auto second = db().start_session(8, 2, 30, 4, 5, "guess_next_move");
  EXPECT_GT(second, first);

  Row r = session_row(first);
  EXPECT_EQ(r.get_int("Game_ID"), 7);
  EXPECT_EQ(r.get_int("Session_Number"), 1);
  EXPECT_EQ(r.get_text("Game_Mode"), "full_study");
  // The start stamp is the pinned clock as local time, with a T separator and microseconds.
  EXPECT_EQ(r.get_text("Started_At"), "2024-03-06T03:52:09.250000");
  EXPECT_EQ(r.get_int("Diagram_Step"), 25);
  EXPECT_EQ(r.get_int("Hint_Size"), 5);
  EXPECT_EQ(r.get_int("Max_Attempts"), 3);
  // The counters read back as 0 rather than NULL, while Completed_At and Total_Moves stay NULL
  // until a finish or a progress save writes them.
  for (const char* zero : {"Moves_Attempted", "Moves_Guessed", "Current_Move_Index",
                           "Continuation_Count", "First_Try_Success"})
    EXPECT_EQ(r.get_optional_int(zero), 0) << zero;
  EXPECT_TRUE(r.is_null("Completed_At"));
  EXPECT_TRUE(r.is_null("Total_Moves"));

  Row s = session_row(second);
  EXPECT_EQ(s.get_int("Session_Number"), 2);
  EXPECT_EQ(s.get_text("Game_Mode"), "guess_next_move");
  EXPECT_EQ(s.get_int("Diagram_Step"), 30);
  EXPECT_EQ(s.get_int("Hint_Size"), 4);
  EXPECT_EQ(s.get_int("Max_Attempts"), 5);
}

TEST_F(StudySessionsTest, FinishingAndSavingDeriveTheSameProgressFigures) {
  struct Case {
    int total, attempted, guessed;
    std::optional<int> current;
    std::int64_t index;
    double percent;
  };
  // Each case gives total, attempted, guessed and an optional current index, then the expected
  // stored index and percent. The index is the current index when one is given, else the attempted
  // count, clamped into 0..total when a total is known: 60 of 50 stores 50 and -2 stores 0, while
  // total 0 keeps 9. The percent is guessed / total * 100 kept within 0..100: 10 of 40 gives 25,
  // 55 of 50 gives 100, -3 gives 0, and total 0 gives 0.
  const Case cases[] = {
      {0, 7, 3, std::nullopt, 7, 0.0},   // no total: no clamp, no percentage
      {0, 3, 3, 9, 9, 0.0},
      {50, 10, 55, 60, 50, 100.0},       // both clamped to the total
      {50, 10, 25, std::nullopt, 10, 50.0},
      {40, 60, 10, std::nullopt, 40, 25.0},
      {50, 10, -3, -2, 0, 0.0},
      {3, 1, 1, 1, 1, 100.0 / 3.0},      // stored unrounded
  };
  // Both write paths run the same table, so they share the derivation, and only finishing sets
  // Completed_At.
  for (bool finishing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (finishing ? "complete " : "update ") << c.total << "/"
                                        << c.attempted << "/" << c.guessed);
      const auto id = db().start_session(1);
      // The two calls order their trailing arguments differently: complete_session takes the
      // duration before the current index, update_session_progress takes the index first.
      if (finishing)
        db().complete_session(id, c.total, c.attempted, c.guessed, 2, 1.0, c.current);
      else
        db().update_session_progress(id, c.total, c.attempted, c.guessed, 2, c.current, 1.0);
      Row r = session_row(id);
      EXPECT_EQ(r.get_int("Current_Move_Index"), c.index);
      // A default of -1 means a NULL percent would fail the comparison instead of reading as 0.
      EXPECT_DOUBLE_EQ(r.get_real("Completion_Percent", -1), c.percent);
      // The raw counts are stored exactly as passed, unclamped, so 55 guessed of 50 and -3 guessed
      // come back unchanged.
      EXPECT_EQ(r.get_int("Total_Moves"), c.total);
      EXPECT_EQ(r.get_int("Moves_Attempted"), c.attempted);
      EXPECT_EQ(r.get_int("Moves_Guessed"), c.guessed);
      EXPECT_EQ(r.get_int("First_Try_Success"), 2);
      EXPECT_EQ(r.get_real("Duration_Seconds"), 1.0);
      EXPECT_EQ(r.is_null("Completed_At"), !finishing);
    }
  }
}

TEST_F(StudySessionsTest, CompleteSessionTimesTheSessionAndAveragesCorrectAttempts) {
  const auto timed = db().start_session(1);
  // The correct clicks come at attempt 2 on move 1 and at attempt 1 on move 2, so the average of
  // their attempt numbers is (2 + 1) / 2 = 1.5. The wrong clicks do not enter it.
  click(timed, 1, 1, false);
  click(timed, 1, 2, true);
  click(timed, 2, 1, true);
  click(timed, 3, 1, false);
  // With no duration argument, the finish uses the time since the start: 90 s plus 500 ms gives
  // 90.5. The finish stamp is the start stamp moved by the same amount.
  clock::advance(seconds(90) + milliseconds(500));
  db().complete_session(timed, 10, 3, 2, 1);

  Row r = session_row(timed);
  EXPECT_DOUBLE_EQ(r.get_real("Duration_Seconds"), 90.5);
  EXPECT_EQ(r.get_text("Completed_At"), "2024-03-06T03:53:39.750000");
  EXPECT_DOUBLE_EQ(r.get_real("Avg_Attempts_Per_Move"), 1.5);

  const auto given = db().start_session(1);
  click(given, 1, 1, false);
  // A given duration overrides the clock. With only a wrong click the average is 0.0, not NULL.
  // With no current index given, the index falls back to the attempted count of 1.
  db().complete_session(given, 10, 1, 0, 0, 12.25);
  Row g = session_row(given);
  EXPECT_DOUBLE_EQ(g.get_real("Duration_Seconds"), 12.25);
  EXPECT_EQ(g.get_optional_int("Current_Move_Index"), 1);
  EXPECT_FALSE(g.is_null("Avg_Attempts_Per_Move"));
  EXPECT_EQ(g.get_real("Avg_Attempts_Per_Move", -1), 0.0);
}

TEST_F(StudySessionsTest, SavingProgressKeepsTheFinishTimeAndAverage) {
  const auto id = db().start_session(1);
  click(id, 1, 2, true);
  db().complete_session(id, 10, 1, 1, 0, 5.0);
  // The row is copied before the later save so its finish stamp can be compared afterwards.
  const Row finished = session_row(id);
  clock::advance(seconds(30));
  click(id, 2, 1, true);
  // The progress save leaves the finish stamp and the finish-time average alone. The new click at
  // attempt 1 would make the average 1.5, yet 2.0 stays, while the current index 2 is written.
  db().update_session_progress(id, 10, 2, 2, 1, 2, 35.0);
  Row r = session_row(id);
  EXPECT_EQ(r.get_text("Completed_At"), finished.get_text("Completed_At"));
  EXPECT_EQ(r.get_real("Avg_Attempts_Per_Move"), 2.0);
  EXPECT_EQ(r.get_int("Current_Move_Index"), 2);
}

// Id 42 was never created, so the writes must neither insert a row nor throw, and the lookups
// return nullopt.
TEST_F(StudySessionsTest, OperationsOnAMissingSessionChangeNothing) {
  db().complete_session(42, 10, 1, 1, 1);
  db().update_session_progress(42, 10, 1, 1, 1, 1);
  db().increment_session_continuation(42);
  EXPECT_EQ(one("SELECT COUNT(*) AS n FROM Study_Sessions").get_int("n"), 0);
  EXPECT_EQ(db().get_session_stats(42), std::nullopt);
  EXPECT_EQ(db().get_session_attempt_breakdown(42), std::nullopt);
}

TEST_F(StudySessionsTest, ContinuationCountsUpFromNull) {
  const auto id = db().start_session(1);
  // NULL + 1 is NULL in SQL, so reaching 2 shows the increment treats a NULL count as 0.
  conn().exec("UPDATE Study_Sessions SET Continuation_Count = NULL");
  db().increment_session_continuation(id);
  db().increment_session_continuation(id);
  EXPECT_EQ(session_row(id).get_int("Continuation_Count"), 2);
}

TEST_F(StudySessionsTest, GuessAttemptIsStoredWithItsValuesAndAUtcStamp) {
  const auto id = db().start_session(1);
  // The arguments after the correct flag are hint used, hint size and seconds spent. Both flags
  // are stored as the integers 1 and 0.
  db().record_guess_attempt(id, 12, 3, true, true, 4, 7.5);
  db().record_guess_attempt(id, 13, 1, false);
  SQLite::Statement q(conn(), "SELECT * FROM Guess_Attempts ORDER BY Attempt_ID");
  auto rows = fetch_rows(q);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_int("Session_ID"), id);
  EXPECT_EQ(rows[0].get_int("Move_Number"), 12);
  EXPECT_EQ(rows[0].get_int("Attempt_Number"), 3);
  EXPECT_EQ(rows[0].value("Is_Correct"), Value(std::int64_t{1}));
  EXPECT_EQ(rows[0].value("Hint_Used"), Value(std::int64_t{1}));
  EXPECT_EQ(rows[0].get_int("Hint_Size"), 4);
  EXPECT_EQ(rows[0].get_real("Time_Spent_Seconds"), 7.5);
  EXPECT_EQ(rows[1].value("Is_Correct"), Value(std::int64_t{0}));
  EXPECT_EQ(rows[1].value("Hint_Used"), Value(std::int64_t{0}));
  EXPECT_EQ(rows[1].get_int("Hint_Size", -1), 0);
  EXPECT_EQ(rows[1].get_real("Time_Spent_Seconds", -1), 0.0);
  // Only the shape of this stamp is checked: a space between date and time and no fraction, unlike
  // the local stamps on session rows.
  EXPECT_TRUE(std::regex_match(rows[1].get_text("Timestamp"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(StudySessionsTest, DeletingAMoveRangeTakesBothEndsAndOnlyThatSession) {
  struct Case {
    int first, last;
    std::vector<std::int64_t> left;
  };
  // Both bounds are inclusive. First above last removes nothing, 10..10 removes both move-10
  // clicks, and 9..11 leaves only 8 and 12.
  const Case cases[] = {
      {11, 10, {8, 9, 10, 10, 11, 12}},
      {10, 10, {8, 9, 11, 12}},
      {9, 11, {8, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last);
    const auto id = db().start_session(1);
    // The other session also has a move-10 click, which must survive every deletion.
    const auto other = db().start_session(2);
    for (int move : {8, 9, 10, 10, 11, 12}) click(id, move, 1, false);
    click(other, 10, 1, true);
    db().delete_session_attempts_for_move_range(id, c.first, c.last);

    SQLite::Statement q(conn(),
                        "SELECT Move_Number FROM Guess_Attempts WHERE Session_ID = ? "
                        "ORDER BY Move_Number");
    q.bind(1, static_cast<int64_t>(id));
    std::vector<std::int64_t> left;
    while (q.executeStep()) left.push_back(q.getColumn(0).getInt64());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(db().get_session_attempt_count(other), 1);
  }
}

TEST_F(StudySessionsTest, LatestSessionToContinueIsTheMostRecentlyFinishedOrStarted) {
  EXPECT_EQ(db().get_latest_session_to_continue(), std::nullopt);

  const auto earlier = db().start_session(1);
  clock::advance(seconds(10));
  const auto later = db().start_session(2);
  clock::advance(seconds(10));
  const auto open_unknown = db().start_session(3);  // started last, total not known yet
  clock::advance(seconds(10));
  // Judged by the picks below, each session ranks by its finish stamp if it has one, else by its
  // start stamp, and a session whose index has reached its total is skipped. Later finishes at 40
  // s, after everything else, so it ranks first.
  db().complete_session(earlier, 10, 5, 5, 5);
  clock::advance(seconds(10));
  db().complete_session(later, 10, 3, 3, 3);

  auto pick = [&] { return db().get_latest_session_to_continue()->get_int("Session_ID"); };
  EXPECT_EQ(pick(), later);
  db().complete_session(later, 10, 10, 10, 10);  // reached its end: no longer offered
  EXPECT_EQ(pick(), earlier);
  // Attempted 12 clamps the index to the total of 10, so earlier is skipped too. That leaves the
  // open session with no total, started at 20 s.
  db().complete_session(earlier, 10, 12, 10, 10);
  EXPECT_EQ(pick(), open_unknown);
  clock::advance(seconds(10));
  const auto open_newer = db().start_session(4);
  EXPECT_EQ(pick(), open_newer);

  // Index 8 of total 8 ends both open sessions, so nothing is left to offer.
  for (auto id : {open_unknown, open_newer}) db().update_session_progress(id, 8, 8, 8, 8, 8);
  EXPECT_EQ(db().get_latest_session_to_continue(), std::nullopt);
}

// A study the program was killed in has progress but no finish; it must not hide behind an
// older finished session.
TEST_F(StudySessionsTest, SessionLeftUnfinishedByACrashComesBeforeOlderFinishedOnes) {
  const auto finished = db().start_session(1);
  clock::advance(seconds(60));
  db().complete_session(finished, 268, 36, 26, 25);
  clock::advance(seconds(60));
  const auto killed = db().start_session(1);
  // With no finish stamp, killed ranks by its start at 120 s, which is after the finish at 60 s.
  // Its index of 150 is below the total of 268, so it is still offered.
  db().update_session_progress(killed, 268, 150, 150, 150, 150);
  auto pick = [&] { return db().get_latest_session_to_continue()->get_int("Session_ID"); };
  EXPECT_EQ(pick(), killed);

  clock::advance(seconds(60));
  db().complete_session(finished, 268, 40, 30, 25);  // finished again later: the newest again
  EXPECT_EQ(pick(), finished);
}

TEST_F(StudySessionsTest, AttemptAndSuccessCounts) {
  const auto id = db().start_session(1);
  click(id, 1, 1, true);
  click(id, 2, 1, false);
  click(id, 2, 2, true);
  click(id, 3, 1, false);
  click(id, 3, 2, false);
  click(db().start_session(1), 9, 1, true);

  // There are five clicks over moves 1 to 3, and the click in the other session is not counted.
  // Moves 1 and 2 ended correct, but only move 1 on its first attempt, so the correct moves are 2
  // and first try is 1.
  EXPECT_EQ(db().get_session_attempt_count(id), 5);
  EXPECT_EQ(db().get_session_attempted_move_count(id), 3);
  const auto counts = db().get_session_success_counts(id);
  EXPECT_EQ(counts.correct_moves, 2);
  EXPECT_EQ(counts.first_try, 1);
  // An unknown id gives zero counts rather than an empty optional.
  const auto none = db().get_session_success_counts(999);
  EXPECT_EQ(none.correct_moves, 0);
  EXPECT_EQ(none.first_try, 0);
}

TEST_F(StudySessionsTest, AttemptBreakdownCountsClicksByAttemptNumber) {
  const auto id = db().start_session(1);
  click(id, 5, 1, false);
  click(id, 5, 2, false);
  click(id, 5, 3, true);
  // The move figures come from the session row this save writes, not from the clicks. 4 attempted
  // and 3 guessed give 1 wrong move and 3 / 4 = 75 percent.
  db().update_session_progress(id, 50, 4, 3, 0, 5);

  auto b = db().get_session_attempt_breakdown(id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->session.get_int("Session_ID"), id);
  EXPECT_EQ(b->total_clicks, 3);
  EXPECT_EQ(b->correct_clicks, 1);
  EXPECT_EQ(b->wrong_clicks, 2);
  EXPECT_EQ(b->correct_by_attempt, (std::map<std::int64_t, std::int64_t>{{3, 1}}));
  EXPECT_EQ(b->wrong_by_attempt, (std::map<std::int64_t, std::int64_t>{{1, 1}, {2, 1}}));
  EXPECT_EQ(b->moves_attempted, 4);
  EXPECT_EQ(b->moves_guessed, 3);
  EXPECT_EQ(b->wrong_moves, 1);
  EXPECT_DOUBLE_EQ(b->move_accuracy, 75.0);

  const auto fresh = db().start_session(1);
  // Here guessed exceeds attempted. Wrong moves stay at 0 rather than -2, and accuracy is 0 when
  // no moves were attempted.
  db().update_session_progress(fresh, 50, 0, 2, 0, 0);
  auto e = db().get_session_attempt_breakdown(fresh);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->total_clicks, 0);
  EXPECT_TRUE(e->correct_by_attempt.empty());
  EXPECT_EQ(e->wrong_moves, 0);
  EXPECT_EQ(e->move_accuracy, 0.0);
}

TEST_F(StudySessionsTest, HistoryDetailsFillNullsClampAndRecompute) {
  // The rows are written directly so the table can hold NULLs in every optional column, an index
  // above its total, and stored percents.
  conn().exec(R"(INSERT INTO Study_Sessions (Session_ID, Game_ID, Started_At, Game_Mode,
      Total_Moves, Moves_Attempted, Moves_Guessed, Continuation_Count, First_Try_Success,
      Max_Attempts, Avg_Attempts_Per_Move, Current_Move_Index, Completion_Percent) VALUES
    (1, 11, '2024-01-01T10:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
    (2, 12, '2024-01-03T10:00:00', 'view_game', 50, 58, 55, 1, 3, 3, 1.5, 60, 12.5),
    (3, 13, '2024-01-02T10:00:00', 'full_study', 0, 4, 4, 0, 0, 3, 1.0, 7, 33.0))");
  conn().exec("UPDATE Study_Sessions SET Owner = 'offline'");  // the offline user's rows

  auto rows = db().get_session_history_details();
  ASSERT_EQ(rows.size(), 3u);
  // Rows come back by start stamp, newest first, not by id.
  EXPECT_EQ(rows[0].get_int("Session_ID"), 2);
  EXPECT_EQ(rows[1].get_int("Session_ID"), 3);
  EXPECT_EQ(rows[2].get_int("Session_ID"), 1);

  EXPECT_EQ(rows[0].get_text("Game_Mode"), "view_game");
  EXPECT_EQ(rows[0].get_int("Current_Move_Index"), 50);
  // The percent is recomputed from 55 guessed over 50, capped at 100, and the stored 12.5 is
  // ignored. The index is likewise clamped from 60 to 50, while Moves_Guessed stays 55.
  EXPECT_DOUBLE_EQ(rows[0].get_real("Completion_Percent"), 100.0);
  EXPECT_EQ(rows[0].get_int("Moves_Guessed"), 55);
  EXPECT_EQ(rows[1].get_int("Current_Move_Index"), 7);  // no total: kept as stored
  EXPECT_DOUBLE_EQ(rows[1].get_real("Completion_Percent"), 33.0);

  const Row& nulls = rows[2];
  // NULL counts read back as integer 0, NULL reals as 0.0, and a NULL mode as full_study.
  // Completed_At is left NULL, and Duration_Seconds is present as a column even though it was
  // never set.
  EXPECT_EQ(nulls.get_text("Game_Mode"), "full_study");
  for (const char* column : {"Total_Moves", "Moves_Attempted", "Moves_Guessed",
                             "Continuation_Count", "First_Try_Success", "Max_Attempts",
                             "Current_Move_Index"})
    EXPECT_EQ(nulls.value(column), Value(std::int64_t{0})) << column;
  EXPECT_EQ(nulls.value("Avg_Attempts_Per_Move"), Value(0.0));
  EXPECT_EQ(nulls.value("Completion_Percent"), Value(0.0));
  EXPECT_TRUE(nulls.is_null("Completed_At"));
  EXPECT_TRUE(nulls.has("Duration_Seconds"));

  // The argument caps how many of the newest rows come back.
  EXPECT_EQ(db().get_session_history_details(2).size(), 2u);
}

TEST_F(StudySessionsTest, GameSessionsAreThatGamesNewestFirst) {
  const auto a = db().start_session(5);
  clock::advance(seconds(1));
  db().start_session(6);
  clock::advance(seconds(1));
  const auto b = db().start_session(5);
  // Only game 5's sessions are returned, newest start first, so the game-6 session in between is
  // left out.
  auto rows = db().get_game_sessions(5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_int("Session_ID"), b);
  EXPECT_EQ(rows[1].get_int("Session_ID"), a);
}

TEST_F(StudySessionsTest, OverallStatsCountOnlyFinishedSessions) {
  // With no finished sessions, every figure is zero rather than undefined.
  auto empty = db().get_overall_stats();
  EXPECT_EQ(empty.total_sessions, 0);
  EXPECT_EQ(empty.total_time_seconds, 0.0);
  EXPECT_EQ(empty.avg_completion, 0.0);
  EXPECT_EQ(empty.avg_first_try, 0.0);
  EXPECT_EQ(empty.unique_games, 0);

  db().complete_session(db().start_session(1), 10, 10, 10, 6, 100.0);
  db().complete_session(db().start_session(1), 10, 5, 5, 2, 50.0);
  db().complete_session(db().start_session(2), 4, 4, 1, 1, 30.0);
  // This session is saved but not finished, so its 999 s and game 3 are left out of every figure.
  db().update_session_progress(db().start_session(3), 10, 2, 2, 2, 2, 999.0);

  auto s = db().get_overall_stats();
  EXPECT_EQ(s.total_sessions, 3);
  EXPECT_DOUBLE_EQ(s.total_time_seconds, 180.0);
  // The completion percents are 10 of 10, 5 of 10 and 1 of 4, that is 100, 50 and 25. First-try
  // counts 6, 2 and 1 average 3. The durations add to 100 + 50 + 30 = 180, and there are two
  // distinct games.
  EXPECT_DOUBLE_EQ(s.avg_completion, (100.0 + 50.0 + 25.0) / 3);
  EXPECT_DOUBLE_EQ(s.avg_first_try, 3.0);
  EXPECT_EQ(s.unique_games, 2);
}

}  // namespace
}  // namespace tavo::test
