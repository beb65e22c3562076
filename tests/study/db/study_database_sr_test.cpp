/*
 * Exercises how StudyDatabase records SR series: numbered sessions, each planned as slots that
 * pair a slot index with a game and a repetition number. Tests create sessions with
 * sr_create_session, plan slots with sr_create_slot, then complete slots and sessions and save the
 * current position. Results are read back through the sr_ queries or raw SQL via the fixture.
 * Slots are addressed by session id plus slot index, not by the id sr_create_slot returns. Session
 * numbers are unique, and "latest" means the highest number rather than the last inserted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "study/db/study_db_fixture.h"

namespace tavo::test {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::HasSubstr;

// Lists the column names a Row holds, so a test can check a query's exact column set without
// caring about order.
std::vector<std::string> keys_of(const Row& r) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.values()) keys.push_back(k);
  return keys;
}

class SrRecordsTest : public StudyDbTest {};

TEST_F(SrRecordsTest, EmptySeriesHasNoSessionsAndEveryGameRemaining) {
  EXPECT_EQ(db().sr_get_active_session(), std::nullopt);
  EXPECT_EQ(db().sr_get_latest_session(), std::nullopt);
  EXPECT_EQ(db().sr_get_last_session_number(), 0);
  EXPECT_TRUE(db().sr_get_session_history().empty());
  // games_remaining counts the given ids not yet studied, here all 7, and having no sessions does
  // not count as all games done.
  auto s = db().sr_get_overall_stats({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(s.total_sessions, 0);
  EXPECT_EQ(s.total_games_studied, 0);
  EXPECT_EQ(s.total_slots_completed, 0);
  EXPECT_EQ(s.games_remaining, 7);
  EXPECT_FALSE(s.all_games_completed);
}

TEST_F(SrRecordsTest, CreateSessionStoresItsValuesAndRefusesAUsedNumber) {
  // The three-argument form leaves selection mode sequential, study mode full_study and both JSON
  // columns NULL. The full form supplies them in that order.
  const auto id = db().sr_create_session(1, 3, 2);
  clock::advance(std::chrono::seconds(1));
  const auto full =
      db().sr_create_session(2, 4, 5, "random", "sequential_memorization", "[[5, true]]", "[9, 8]");
  EXPECT_GT(full, id);

  Row r = one("SELECT * FROM SR_Sessions WHERE Session_Number = 1");
  EXPECT_EQ(r.get_int("SR_Session_ID"), id);
  EXPECT_EQ(r.get_int("Games_Per_Session"), 3);
  EXPECT_EQ(r.get_int("Repetitions_Per_Game"), 2);
  EXPECT_EQ(r.get_text("Game_Selection_Mode"), "sequential");
  EXPECT_EQ(r.get_text("SR_Study_Mode"), "full_study");
  EXPECT_TRUE(r.is_null("Hint_Config_JSON"));
  EXPECT_TRUE(r.is_null("Game_Order_JSON"));
  EXPECT_EQ(r.get_text("Started_At"), "2024-03-06T03:52:09.250000");
  // Progress fields start at 0, while Current_Game_ID stays NULL until a progress save sets it.
  EXPECT_EQ(r.get_optional_int("Is_Completed"), 0);
  EXPECT_EQ(r.get_optional_int("Current_Slot_Index"), 0);
  EXPECT_EQ(r.get_optional_int("Current_Move_Index"), 0);
  EXPECT_TRUE(r.is_null("Current_Game_ID"));

  Row f = *db().sr_get_latest_session();
  EXPECT_EQ(f.get_int("SR_Session_ID"), full);
  EXPECT_EQ(f.get_text("Game_Selection_Mode"), "random");
  EXPECT_EQ(f.get_text("SR_Study_Mode"), "sequential_memorization");
  EXPECT_EQ(f.get_text("Hint_Config_JSON"), "[[5, true]]");
  EXPECT_EQ(f.get_text("Game_Order_JSON"), "[9, 8]");

  // Reusing number 2 must throw. The low byte of an extended SQLite result code is its primary
  // code, so masking leaves SQLITE_CONSTRAINT.
  try {
    db().sr_create_session(2, 1, 1);
    FAIL() << "a session number was used twice";
  } catch (const StudyDatabaseError& e) {
    EXPECT_EQ(e.getErrorCode() & 0xff, SQLITE_CONSTRAINT);
    EXPECT_THAT(e.what(), HasSubstr("UNIQUE"));
  }
  // The failed insert adds nothing, so the two earlier sessions are all that remain.
  EXPECT_EQ(db().sr_get_last_session_number(), 2);
  EXPECT_EQ(db().sr_get_session_history().size(), 2u);
}

TEST_F(SrRecordsTest, ActiveIsTheOpenSessionAndLatestTheHighestNumber) {
  const auto third = db().sr_create_session(3, 1, 1);
  const auto fourth = db().sr_create_session(4, 1, 1);
  db().sr_create_session(2, 1, 1);  // numbers, not insertion order, decide
  db().sr_complete_session(third);
  // Session 2 is closed by raw SQL, leaving fourth as the only open session.
  conn().exec("UPDATE SR_Sessions SET Is_Completed = 1 WHERE Session_Number = 2");

  EXPECT_EQ(db().sr_get_active_session()->get_int("SR_Session_ID"), fourth);
  EXPECT_EQ(db().sr_get_latest_session()->get_int("SR_Session_ID"), fourth);
  EXPECT_EQ(db().sr_get_last_session_number(), 4);

  clock::advance(std::chrono::minutes(3));
  db().sr_complete_session(fourth);
  EXPECT_EQ(db().sr_get_active_session(), std::nullopt);
  Row latest = *db().sr_get_latest_session();
  EXPECT_EQ(latest.get_int("SR_Session_ID"), fourth);
  EXPECT_EQ(latest.get_int("Is_Completed"), 1);
  // Completion sets Is_Completed and stamps the finish three minutes after the pinned start.
  EXPECT_EQ(latest.get_text("Completed_At"), "2024-03-06T03:55:09.250000");
}

TEST_F(SrRecordsTest, SlotsArePlannedUpdatedAndCompletedPerSessionAndIndex) {
  const auto s1 = db().sr_create_session(1, 2, 2);
  const auto s2 = db().sr_create_session(2, 2, 2);
  // Slot 1 is planned before slot 0, yet sr_get_session_games returns them ordered by slot index.
  db().sr_create_slot(s1, 1, 20, 1);
  const auto first = db().sr_create_slot(s1, 0, 10, 1);
  db().sr_create_slot(s2, 0, 10, 2);
  EXPECT_GT(first, 0);

  clock::advance(std::chrono::seconds(42));
  // The completion arguments are moves attempted, moves correct and total attempts. The finish
  // stamp lands 42 s after the start stamp written when the slot was created.
  db().sr_complete_slot(s1, 0, 30, 25, 41);
  // Saves the slot index, current game and move index on the session row, not on the slot.
  db().sr_update_session_progress(s1, 1, 20, 17);

  auto games = db().sr_get_session_games(s1);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_THAT(keys_of(games[0]),
              UnorderedElementsAre("Completed_At", "Game_ID", "Is_Completed", "Moves_Attempted",
                          "Moves_Correct", "Repetition_Number", "Slot_Index", "Started_At",
                          "Total_Attempts"));
  EXPECT_EQ(games[0].get_int("Slot_Index"), 0);
  EXPECT_EQ(games[0].get_int("Game_ID"), 10);
  EXPECT_EQ(games[0].get_text("Started_At"), "2024-03-06T03:52:09.250000");
  EXPECT_EQ(games[0].get_text("Completed_At"), "2024-03-06T03:52:51.250000");
  EXPECT_EQ(games[0].get_int("Is_Completed"), 1);
  EXPECT_EQ(games[0].get_int("Moves_Attempted"), 30);
  EXPECT_EQ(games[0].get_int("Moves_Correct"), 25);
  EXPECT_EQ(games[0].get_int("Total_Attempts"), 41);
  EXPECT_EQ(games[1].get_int("Slot_Index"), 1);
  EXPECT_EQ(games[1].get_int("Is_Completed"), 0);
  EXPECT_TRUE(games[1].is_null("Completed_At"));
  // Session s2 also has a slot 0, which stays open, so completion matches on session and index
  // together.
  EXPECT_EQ(db().sr_get_session_games(s2).at(0).get_int("Is_Completed"), 0);

  Row r = one("SELECT * FROM SR_Sessions WHERE SR_Session_ID = " + std::to_string(s1));
  EXPECT_EQ(r.get_int("Current_Slot_Index"), 1);
  EXPECT_EQ(r.get_int("Current_Game_ID"), 20);
  EXPECT_EQ(r.get_int("Current_Move_Index"), 17);
}

TEST_F(SrRecordsTest, SlotGameChangeWritesTheOrderOnlyWhenGiven) {
  const auto s = db().sr_create_session(1, 2, 1, "choose", "full_study", std::nullopt, "[1, 2]");
  db().sr_create_slot(s, 0, 1, 1);
  db().sr_create_slot(s, 1, 2, 1);

  // Without an order argument the stored Game_Order_JSON is kept. The later call with one replaces
  // it.
  db().sr_update_slot_game(s, 1, 7);
  EXPECT_EQ(db().sr_get_session_games(s)[1].get_int("Game_ID"), 7);
  EXPECT_EQ(db().sr_get_session_games(s)[0].get_int("Game_ID"), 1);
  EXPECT_EQ(db().sr_get_latest_session()->get_text("Game_Order_JSON"), "[1, 2]");

  db().sr_update_slot_game(s, 0, 8, "[8, 7]");
  EXPECT_EQ(db().sr_get_session_games(s)[0].get_int("Game_ID"), 8);
  EXPECT_EQ(db().sr_get_latest_session()->get_text("Game_Order_JSON"), "[8, 7]");
}

TEST_F(SrRecordsTest, HistoryListsSessionsHighestNumberFirstWithoutJsonOrCurrentGame) {
  db().sr_create_session(1, 2, 2, "sequential", "full_study", "[[5, true]]", "[1]");
  db().sr_create_session(2, 2, 2);
  auto history = db().sr_get_session_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].get_int("Session_Number"), 2);
  EXPECT_EQ(history[1].get_int("Session_Number"), 1);
  // The history omits both JSON columns and Current_Game_ID.
  EXPECT_THAT(keys_of(history[1]),
              UnorderedElementsAre("Completed_At", "Current_Move_Index", "Current_Slot_Index",
                          "Games_Per_Session", "Game_Selection_Mode", "Is_Completed",
                          "Repetitions_Per_Game", "SR_Session_ID", "SR_Study_Mode",
                          "Session_Number", "Started_At"));
}

TEST_F(SrRecordsTest, OverallStatsCountCompletedSlotsAndStudiedGames) {
  const auto s1 = db().sr_create_session(1, 2, 2);
  const auto s2 = db().sr_create_session(2, 2, 2);  // still open: its done slots count too
  db().sr_create_slot(s1, 0, 10, 1);
  db().sr_create_slot(s1, 1, 11, 1);
  db().sr_create_slot(s2, 0, 10, 2);
  db().sr_create_slot(s2, 1, 99, 1);  // a game no longer available
  db().sr_complete_slot(s1, 0, 1, 1, 1);
  db().sr_complete_slot(s2, 0, 1, 1, 1);
  db().sr_complete_slot(s2, 1, 1, 1, 1);
  db().sr_complete_session(s1);

  // total_sessions counts completed sessions only, while completed slots are counted across every
  // session. Games studied are distinct games with a completed slot, and games remaining are
  // distinct listed ids without one.
  auto s = db().sr_get_overall_stats({10, 11, 12, 12});
  EXPECT_EQ(s.total_sessions, 1);
  EXPECT_EQ(s.total_slots_completed, 3);
  EXPECT_EQ(s.total_games_studied, 2);  // 10 twice, 99 once
  EXPECT_EQ(s.games_remaining, 2);      // 11 (planned, not done) and 12 (listed twice)
  EXPECT_FALSE(s.all_games_completed);

  db().sr_complete_slot(s1, 1, 1, 1, 1);
  auto done = db().sr_get_overall_stats({10, 11});
  EXPECT_EQ(done.games_remaining, 0);
  EXPECT_TRUE(done.all_games_completed);
}

TEST_F(SrRecordsTest, ResetRemovesTheSeriesAndNumberingStartsAgain) {
  const auto old = db().sr_create_session(1, 1, 1);
  db().sr_create_slot(old, 0, 10, 1);
  db().sr_complete_slot(old, 0, 1, 1, 1);
  db().sr_complete_session(old);

  // Reset empties sessions and slots, so numbering restarts from 0 and every listed game is
  // remaining again. The next session's id still grows past the old one.
  db().sr_reset_all_progress();
  EXPECT_EQ(db().sr_get_last_session_number(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) AS n FROM SR_Slot_Progress").get_int("n"), 0);
  EXPECT_EQ(db().sr_get_overall_stats({10}).games_remaining, 1);

  const auto fresh = db().sr_create_session(1, 1, 1);
  EXPECT_GT(fresh, old);
  EXPECT_EQ(db().sr_get_active_session()->get_int("SR_Session_ID"), fresh);
}

}  // namespace
}  // namespace tavo::test
