/*
 * Checks the spaced-repetition schedule and the manager that keeps its sessions and slot progress
 * in a study database. The schedule numbers sessions from 1 and fills each one with a sliding run
 * of games, with the repetition falling by one per slot. Schedule tests render each session as
 * letter-and-repetition text, such as "A3 B2 C1", and compare it with tables; the same seven-game
 * table is later read back from stored rows. Manager tests pin the clock, open a database file in
 * a temporary directory, and inspect rows with raw SQL. A manager needs initialize_schedule, or a
 * stored session row that supplies the scheme, before get_or_resume_session.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "study/core/spaced_repetition.h"
#include "support/clock.h"
#include "support/random.h"
#include "test_support/temp_dir.h"
#include "test_support/write_faults.h"

namespace tavo {
namespace {

using Ids = std::vector<std::int64_t>;

// Game ids that differ from their positions, so a slot holding a position instead of an id
// shows up; the letters name them in the tables.
const Ids kGames = {70, 61, 52, 43, 34, 25, 16};

// Gives the letter for an id by its position in kGames, so 70 is A and 16 is G. An id not in the
// list renders as "#" and its number (999 as "#999"), so a stray id stays visible in a failed
// comparison.
std::string letter_of(std::int64_t id) {
  const auto it = std::find(kGames.begin(), kGames.end(), id);
  if (it == kGames.end()) return "#" + std::to_string(id);
  return std::string(1, static_cast<char>('A' + (it - kGames.begin())));
}

// "A5 B4 C3": each slot as its game's letter and repetition; slot indices must run 0, 1, ...
std::string render(const StudySession& session) {
  std::string text;
  for (std::size_t i = 0; i < session.slots.size(); ++i) {
    const StudySlot& slot = session.slots[i];
    // A slot whose index is out of sequence turns the whole text into a marker, so the comparison
    // with the expected table fails instead of hiding the error.
    if (slot.slot_index != static_cast<int>(i)) return "slot index " + std::to_string(i) + "?";
    if (!text.empty()) text += " ";
    // Game 52 at repetition 3, for example, gives "C3".
    text += letter_of(slot.game_id) + std::to_string(slot.repetition_number);
  }
  return text;
}

// Takes the first n ids of kGames; n must be at most seven.
Ids first_games(std::size_t n) {
  return Ids(kGames.begin(), kGames.begin() + static_cast<long>(n));
}

// ---- schedule ----

struct ScheduleCase {
  // Passed first to the schedule; in the tables it caps the games in one session, so in the 3 by 5
  // case no session holds more than three and games leave the run at repetition 3.
  int m;
  // Passed second; the sessions needed are games + n − 1, so 7 + 5 − 1 = 11 and 4 + 2 − 1 = 5.
  int n;
  std::size_t games;
  std::vector<std::string> sessions;  // every session the scheme needs, in order
};

TEST(SpacedRepetitionScheduleTest, SessionsFollowTheSchemeAndCountAsNeeded) {
  // In the 3 by 5 case, 4 + 5 − 1 = 8 sessions are needed even though sessions 7 and 8 hold no
  // slots, hence the two empty strings.
  const ScheduleCase cases[] = {
      {5, 5, 7,
       {"A1", "A2 B1", "A3 B2 C1", "A4 B3 C2 D1", "A5 B4 C3 D2 E1", "B5 C4 D3 E2 F1",
        "C5 D4 E3 F2 G1", "D5 E4 F3 G2", "E5 F4 G3", "F5 G4", "G5"}},
      {5, 5, 5,
       {"A1", "A2 B1", "A3 B2 C1", "A4 B3 C2 D1", "A5 B4 C3 D2 E1", "B5 C4 D3 E2", "C5 D4 E3",
        "D5 E4", "E5"}},
      {3, 5, 4, {"A1", "A2 B1", "A3 B2 C1", "B3 C2 D1", "C3 D2", "D3", "", ""}},
      {5, 2, 4, {"A1", "A2 B1", "B2 C1", "C2 D1", "D2"}},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + " over " +
                 std::to_string(c.games) + " games");
    const SpacedRepetitionSchedule schedule(c.m, c.n);
    const Ids order = first_games(c.games);
    for (std::size_t s = 1; s <= c.sessions.size(); ++s) {
      const StudySession session = schedule.generate_session(static_cast<int>(s), order);
      EXPECT_EQ(session.session_number, static_cast<int>(s));
      EXPECT_EQ(render(session), c.sessions[s - 1]) << "session " << s;
    }
    EXPECT_EQ(schedule.calculate_total_sessions_needed(static_cast<int>(c.games)),
              static_cast<int>(c.sessions.size()));
    // One past the last needed session returns no slots rather than throwing.
    EXPECT_TRUE(
        schedule.generate_session(static_cast<int>(c.sessions.size()) + 1, order).slots.empty());

    // The preview's third session must match session 3 of the table, so previews number sessions
    // from 1 as generate_session does.
    const auto preview = schedule.generate_preview(3, order);
    ASSERT_EQ(preview.size(), 3u);
    EXPECT_EQ(render(preview[2]), c.sessions[2]);
  }
}

TEST(SpacedRepetitionScheduleTest, NoGamesGiveEmptySessionsAndNothingToStudy) {
  const SpacedRepetitionSchedule schedule;
  EXPECT_TRUE(schedule.generate_session(1, {}).slots.empty());
  EXPECT_EQ(schedule.calculate_total_sessions_needed(0), 0);
  // With 7 games a 2 by 7 scheme needs 7 + 7 − 1 = 13 sessions, so the count follows the second
  // number, not the games per session.
  EXPECT_EQ(SpacedRepetitionSchedule(2, 7).calculate_total_sessions_needed(7), 13);
}

TEST(SpacedRepetitionScheduleTest, TextForms) {
  // The braces hold game id, repetition and slot index, in the order stored_slots builds them.
  EXPECT_EQ((StudySlot{12, 3, 0}).to_string(), "Game#12 (rep 3)");
  EXPECT_EQ(SpacedRepetitionSchedule().generate_session(2, {17, 4, 9}).to_string(),
            "Session 2: 2 games");

  const SpacedRepetitionSchedule two_by_two(2, 2);
  // Two games in a 2 by 2 scheme need 2 + 2 − 1 = 3 sessions; the fourth previewed session has no
  // slots and prints a warning instead of games, and no newline follows the last line.
  EXPECT_EQ(two_by_two.format_session_preview(two_by_two.generate_preview(4, {17, 4})),
            "📅 Spaced Repetition Schedule: 2×2\n"
            "\n"
            "Session 1: Game #17 (#1)\n"
            "Session 2: Game #17 (#2), Game #4 (#1)\n"
            "Session 3: Game #4 (#2)\n"
            "Session 4: ⚠ No games (need more games in database)");
  const SpacedRepetitionSchedule five_by_three(5, 3);
  // With no sessions, only the header line and one newline remain.
  EXPECT_EQ(five_by_three.format_session_preview({}), "📅 Spaced Repetition Schedule: 5×3\n");
}

TEST(GameOrderJsonTest, WrittenWithCommaSpaceAndReadBack) {
  // Writing puts ", " between ids; reading accepts blanks around the array and none inside it.
  EXPECT_EQ(game_order_to_json({17, 4, 9}), "[17, 4, 9]");
  EXPECT_EQ(game_order_to_json({}), "[]");
  EXPECT_EQ(game_order_from_json("[17, 4, 9]"), (Ids{17, 4, 9}));
  EXPECT_EQ(game_order_from_json(" [3,1] "), (Ids{3, 1}));
  EXPECT_EQ(game_order_from_json("[]"), Ids{});
  // Anything but a flat array of integers gives nullopt rather than an exception: empty or
  // non-JSON text, null, an object, a bare number, strings, fractions, nulls, nested arrays, an
  // unclosed array, and 18446744073709551615, which is too large for a signed 64-bit id.
  for (const char* bad : {"", "abc", "null", "{}", "7", "[1, \"2\"]", "[1.5]", "[null]", "[[1]]",
                          "[1, 2", "[18446744073709551615]"}) {
    EXPECT_EQ(game_order_from_json(bad), std::nullopt) << bad;
  }
}

// ---- manager over a study database ----

class SpacedRepetitionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins the clock to a fixed second plus 250 ms, so Started_At and Completed_At compare as
    // exact text, fraction included.
    clock::set_fixed_now(clock::TimePoint(std::chrono::seconds(1709647629)) +
                         std::chrono::milliseconds(250));
    db_ = std::make_unique<StudyDatabase>(dir_ / "study.db");
  }
  // Drops the database before unpinning the clock, so later tests run on real time.
  void TearDown() override {
    db_.reset();
    clock::set_fixed_now(std::nullopt);
  }

  StudyDatabase& db() { return *db_; }

  std::vector<Row> rows(const std::string& sql) {
    SQLite::Statement q(db().connection(), sql);
    return fetch_rows(q);
  }
  // Expects exactly one session row; if there is none, it records the failure and returns an empty
  // Row so the test goes on.
  Row session_row(std::int64_t id) {
    auto r = rows("SELECT * FROM SR_Sessions WHERE SR_Session_ID = " + std::to_string(id));
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? Row{} : r.front();
  }
  // "A1 B2": the stored slot rows of a session, in slot order.
  std::string stored_slots(std::int64_t id) {
    // Rebuilds a session from the stored slot rows, so render both checks that Slot_Index runs 0,
    // 1, ... and produces text comparable with the schedule tables.
    StudySession stored;
    for (const Row& r : db().sr_get_session_games(id))
      stored.slots.push_back({r.get_int("Game_ID"),
                              static_cast<int>(r.get_int("Repetition_Number")),
                              static_cast<int>(r.get_int("Slot_Index"))});
    return render(stored);
  }
  // Studies every remaining game of the manager's session and completes it.
  static void finish_session(SpacedRepetitionManager& m) {
    while (!m.is_session_completed()) m.complete_current_game(10, 8, 12);
    m.complete_session();
  }

  test::TempDir dir_;
  std::unique_ptr<StudyDatabase> db_;
};

TEST_F(SpacedRepetitionManagerTest, StartingWithoutASchemeFails) {
  SpacedRepetitionManager m(db());
  try {
    m.get_or_resume_session(kGames);
    FAIL() << "a session started without a scheme";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Schedule not initialized");
  }
  // The refusal stores nothing: the last session number stays 0.
  EXPECT_EQ(db().sr_get_last_session_number(), 0);
}

TEST_F(SpacedRepetitionManagerTest, SevenGamesAreStudiedInElevenStoredSessions) {
  const std::vector<std::string> expected = {
      "A1", "A2 B1", "A3 B2 C1", "A4 B3 C2 D1", "A5 B4 C3 D2 E1", "B5 C4 D3 E2 F1",
      "C5 D4 E3 F2 G1", "D5 E4 F3 G2", "E5 F4 G3", "F5 G4", "G5"};
  for (std::size_t s = 1; s <= expected.size(); ++s) {
    SCOPED_TRACE("session " + std::to_string(s));
    // Each session by a new manager, as a later start of the program does it.
    SpacedRepetitionManager m(db());
    m.initialize_schedule(5, 5);
    const StudySession session = m.get_or_resume_session(kGames);
    EXPECT_EQ(session.session_number, static_cast<int>(s));
    EXPECT_EQ(render(session), expected[s - 1]);
    ASSERT_TRUE(m.current_session_id);
    // The stored slot rows must match the same table the schedule alone produces.
    EXPECT_EQ(stored_slots(*m.current_session_id), expected[s - 1]);
    finish_session(m);
  }
  SpacedRepetitionManager m(db());
  // Seven games at five repetitions give 7 × 5 = 35 completed slots over 11 sessions.
  const SrOverallStats stats = m.get_overall_stats(kGames);
  EXPECT_EQ(stats.total_sessions, 11);
  EXPECT_EQ(stats.total_slots_completed, 35);
  EXPECT_EQ(stats.total_games_studied, 7);
  EXPECT_TRUE(stats.all_games_completed);
}

TEST_F(SpacedRepetitionManagerTest, NewSessionRowHoldsSchemeModesHintsAndOrder) {
  SpacedRepetitionManager m(db());
  // An empty study mode becomes "full_study".
  m.initialize_schedule(3, 4, "choose", "");
  EXPECT_EQ(m.sr_study_mode, "full_study");
  const StudySession session = m.get_or_resume_session({9, 8, 7});
  // Session 1 holds only the first given game, at repetition 1 in slot 0.
  EXPECT_EQ(session.slots, (std::vector<StudySlot>{{9, 1, 0}}));

  ASSERT_TRUE(m.current_session_id);
  const Row r = session_row(*m.current_session_id);
  EXPECT_EQ(r.get_int("Session_Number"), 1);
  EXPECT_EQ(r.get_int("Games_Per_Session"), 3);
  EXPECT_EQ(r.get_int("Repetitions_Per_Game"), 4);
  EXPECT_EQ(r.get_text("Game_Selection_Mode"), "choose");
  EXPECT_EQ(r.get_text("SR_Study_Mode"), "full_study");
  // With no hints given, the stored table is the default one for four repetitions.
  EXPECT_EQ(r.get_text("Hint_Config_JSON"), "[[5, true], [7, true], [8, true], [10, false]]");
  EXPECT_EQ(r.get_text("Game_Order_JSON"), "[9, 8, 7]");
  EXPECT_EQ(r.get_text("Started_At"), "2024-03-06T03:52:09.250000");  // the pinned time in the tests' zone
  EXPECT_EQ(r.get_int("Is_Completed", -1), 0);

  // Without a hint config, the next session row stores NULL hints.
  m.hint_config.reset();
  m.complete_current_game();
  m.complete_session();
  m.get_or_resume_session({9, 8, 7});
  EXPECT_TRUE(session_row(*m.current_session_id).is_null("Hint_Config_JSON"));
}

TEST_F(SpacedRepetitionManagerTest, FinishedGamesAreStoredAndTheSessionMovesOn) {
  SpacedRepetitionManager m(db());
  m.initialize_schedule(5, 5);
  // Session 3 of a 5 by 5 scheme is "A3 B2 C1", so slot 0 holds kGames[0].
  m.start_new_session(3, kGames);
  const std::int64_t id = *m.current_session_id;

  // Saving progress stores the slot index, its game and the move index on the session row.
  m.save_progress(17);
  Row r = session_row(id);
  EXPECT_EQ(r.get_int("Current_Slot_Index"), 0);
  EXPECT_EQ(r.get_int("Current_Game_ID"), kGames[0]);
  EXPECT_EQ(r.get_int("Current_Move_Index"), 17);

  // Completing a game marks its slot row with the pinned time and the three counts, moves to the
  // next slot, resets the move index to 0 and stores that position.
  m.complete_current_game(30, 25, 41);
  EXPECT_EQ(m.current_slot_index, 1);
  EXPECT_EQ(m.current_move_index, 0);
  r = session_row(id);
  EXPECT_EQ(r.get_int("Current_Slot_Index"), 1);
  EXPECT_EQ(r.get_int("Current_Game_ID"), kGames[1]);
  EXPECT_EQ(r.get_int("Current_Move_Index"), 0);
  const auto slots = db().sr_get_session_games(id);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].get_int("Is_Completed"), 1);
  EXPECT_EQ(slots[0].get_text("Completed_At"), "2024-03-06T03:52:09.250000");
  EXPECT_EQ(slots[0].get_int("Moves_Attempted"), 30);
  EXPECT_EQ(slots[0].get_int("Moves_Correct"), 25);
  EXPECT_EQ(slots[0].get_int("Total_Attempts"), 41);
  EXPECT_EQ(slots[1].get_int("Is_Completed"), 0);

  m.complete_current_game();
  m.complete_current_game();
  // In memory the index runs one past the last slot, which is how completion is detected.
  EXPECT_EQ(m.current_slot_index, 3);
  EXPECT_EQ(m.get_current_slot(), std::nullopt);
  EXPECT_TRUE(m.is_session_completed());
  EXPECT_EQ(m.get_progress_summary(), "Session completed!");
  EXPECT_EQ(m.get_detailed_progress(), "Session completed!");
  EXPECT_EQ(session_row(id).get_int("Current_Slot_Index"), 2);  // no slot past the end stored
  // Finishing every slot leaves the session active until complete_session marks the row.
  EXPECT_TRUE(db().sr_get_active_session());

  m.complete_session();
  EXPECT_EQ(session_row(id).get_int("Is_Completed"), 1);
  EXPECT_EQ(db().sr_get_active_session(), std::nullopt);
}

TEST_F(SpacedRepetitionManagerTest, ProgressLinesAndHintsFollowTheCurrentSlot) {
  SpacedRepetitionManager m(db());
  EXPECT_EQ(m.get_progress_summary(), "No active session");
  EXPECT_EQ(m.get_detailed_progress(), "No active session");
  EXPECT_EQ(m.get_hint_for_current_game(), (SRHint{0, true}));

  m.initialize_schedule(5, 5, "choose");
  m.start_new_session(3, {4, 5, 6});
  // Slot 1 of session 3 is game 4 at repetition 3, whose hint is the third default pair, {8,
  // true}.
  EXPECT_EQ(m.get_progress_summary(), "Session 3 | Game 1/3 | #4 (Repetition 3)");
  EXPECT_EQ(m.get_detailed_progress(),
            "Session 3 | Slot 1/3 | Unique games: 0/3 | Current: Game #4 (Rep 3)");
  EXPECT_EQ(m.get_hint_for_current_game(), (SRHint{8, true}));

  m.complete_current_game();
  EXPECT_EQ(m.get_progress_summary(), "Session 3 | Game 2/3 | #5 (Repetition 2)");
  EXPECT_EQ(m.get_detailed_progress(),
            "Session 3 | Slot 2/3 | Unique games: 1/3 | Current: Game #5 (Rep 2)");
  EXPECT_EQ(m.get_hint_for_current_game(), (SRHint{7, true}));

  // The same game twice in a session counts once, before and at the current slot.
  m.assign_current_slot_game(4);
  // Unique games counts the distinct games before the current slot over the distinct games in the
  // session; with slots 4, 4, 6 that is 1 of 2.
  EXPECT_EQ(m.get_detailed_progress(),
            "Session 3 | Slot 2/3 | Unique games: 1/2 | Current: Game #4 (Rep 2)");
  m.complete_current_game();
  EXPECT_EQ(m.get_detailed_progress(),
            "Session 3 | Slot 3/3 | Unique games: 1/2 | Current: Game #6 (Rep 1)");
  EXPECT_EQ(m.get_hint_for_current_game(), (SRHint{5, true}));
  m.hint_config.reset();
  // With no hint config, every repetition gets {0, true}.
  EXPECT_EQ(m.get_hint_for_current_game(), (SRHint{0, true}));
}

TEST_F(SpacedRepetitionManagerTest, SequentialOrderStartsAtTheStoredIndex) {
  const Ids ten = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
  struct Case {
    std::optional<std::string> setting;  // no value: no row
    std::size_t first;                   // index of the first game taken
  };
  // No selection mode is set, so games are taken in the given order from the integer in
  // sr_sequential_start. Blanks are trimmed; text, fractions and negatives start at 0; values past
  // the end, even one too large for an integer, leave no games.
  const Case cases[] = {{std::nullopt, 0}, {"", 0},    {"3", 3},   {" 4 ", 4},
                        {"10", 10},        {"25", 10}, {"abc", 0}, {"3.5", 0},
                        {"-2", 0},         {"99999999999999999999", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>"));
    // Removing the row each time makes the no-value case mean no row at all, not a leftover from
    // the previous case.
    db().connection().exec("DELETE FROM Study_Settings WHERE Key = 'sr_sequential_start'");
    if (c.setting) db().set_setting("sr_sequential_start", *c.setting);
    SpacedRepetitionManager m(db());
    m.game_order = {999};  // a stored order does not count in this mode
    m._prepare_game_order(ten);
    EXPECT_EQ(m.game_order, Ids(ten.begin() + static_cast<long>(c.first), ten.end()));
  }
}

TEST_F(SpacedRepetitionManagerTest, StoredRandomOrChosenOrderOnlyGrows) {
  // Both modes keep the stored order and append the given games not yet in it, in their given
  // order: {5, 3, 1} with {1, 2, 3, 4} gains 2 and 4, and 5 stays though no longer given.
  for (const char* mode : {"random", "choose"}) {
    SCOPED_TRACE(mode);
    SpacedRepetitionManager m(db());
    m.initialize_schedule(5, 5, mode);
    m.game_order = {5, 3, 1};
    m._prepare_game_order({1, 2, 3, 4});
    EXPECT_EQ(m.game_order, (Ids{5, 3, 1, 2, 4}));
  }
  SpacedRepetitionManager chooser(db());
  chooser.initialize_schedule(5, 5, "choose");
  // With no stored order, choose mode takes the given games as listed.
  chooser._prepare_game_order({8, 2, 6});
  EXPECT_EQ(chooser.game_order, (Ids{8, 2, 6}));
}

TEST_F(SpacedRepetitionManagerTest, RandomOrderIsAUniformShuffle) {
  random::seed(20240305);
  std::map<Ids, int> seen;
  for (int i = 0; i < 1200; ++i) {
    SpacedRepetitionManager m(db());
    m.initialize_schedule(5, 5, "random");
    m._prepare_game_order({1, 2, 3});
    ++seen[m.game_order];
  }
  ASSERT_EQ(seen.size(), 6u);  // every permutation of three games
  // 1200 shuffles of three games give about 200 per permutation; each must land between 120 and
  // 280.
  for (const auto& [order, count] : seen) {
    EXPECT_GT(count, 120) << game_order_to_json(order);
    EXPECT_LT(count, 280) << game_order_to_json(order);
  }
}

TEST_F(SpacedRepetitionManagerTest, ChosenGameTakesItsPlaceInTheOrderAndComesBack) {
  const Ids games = {11, 12, 13, 14, 15, 16};
  // Each session uses a new manager that loads the order stored on the latest session row, as a
  // restart would.
  for (int s = 1; s <= 2; ++s) {
    SpacedRepetitionManager m(db());
    m.initialize_schedule(5, 5, "choose");
    if (auto latest = db().sr_get_latest_session())
      m.game_order = *game_order_from_json(latest->get_text("Game_Order_JSON"));
    m.get_or_resume_session(games);
    finish_session(m);
  }

  SpacedRepetitionManager m(db());
  m.initialize_schedule(5, 5, "choose");
  m.game_order = *game_order_from_json(db().sr_get_latest_session()->get_text("Game_Order_JSON"));
  m.get_or_resume_session(games);
  EXPECT_EQ(m.current_session->session_number, 3);
  m.complete_current_game();
  m.complete_current_game();
  // Two completions leave slot 2, the repetition-1 slot that brings in a new game.
  ASSERT_EQ(m.get_current_slot()->repetition_number, 1);
  m.save_progress(6);
  // The chosen game replaces order position 2, the one this slot draws from, so 15 now appears
  // there and at its own place.
  m.assign_current_slot_game(15);

  EXPECT_EQ(m.game_order, (Ids{11, 12, 15, 14, 15, 16}));
  EXPECT_EQ(m.get_current_slot()->game_id, 15);
  const std::int64_t id = *m.current_session_id;
  const Row r = session_row(id);
  EXPECT_EQ(r.get_text("Game_Order_JSON"), "[11, 12, 15, 14, 15, 16]");
  EXPECT_EQ(r.get_int("Current_Slot_Index"), 2);
  EXPECT_EQ(r.get_int("Current_Game_ID"), 15);
  EXPECT_EQ(r.get_int("Current_Move_Index"), 6);
  EXPECT_EQ(db().sr_get_session_games(id)[2].get_int("Game_ID"), 15);
  finish_session(m);

  SpacedRepetitionManager next(db());
  next.initialize_schedule(5, 5, "choose");
  next.game_order =
      *game_order_from_json(db().sr_get_latest_session()->get_text("Game_Order_JSON"));
  // Session 4 reads the changed order: 15 continues at repetition 2 where 13 would have been.
  const StudySession fourth = next.get_or_resume_session(games);
  EXPECT_EQ(fourth.session_number, 4);
  EXPECT_EQ(fourth.slots, (std::vector<StudySlot>{{11, 4, 0}, {12, 3, 1}, {15, 2, 2}, {14, 1, 3}}));
}

TEST_F(SpacedRepetitionManagerTest, AChosenGameThatCannotBeStoredChangesNothing) {
  const Ids games = {11, 12, 13};
  SpacedRepetitionManager m(db());
  m.initialize_schedule(5, 5, "choose");
  m.get_or_resume_session(games);
  m.save_progress(2);
  const std::int64_t id = *m.current_session_id;
  // Gathers the slot-0 game, the stored order and the stored progress into one line, so the whole
  // stored state compares at once.
  const auto stored = [&] {
    const Row r = session_row(id);
    return fmt::format("{} {} {} {} {}", db().sr_get_session_games(id)[0].get_int("Game_ID"),
                       r.get_text("Game_Order_JSON"), r.get_int("Current_Slot_Index"),
                       r.get_int("Current_Game_ID"), r.get_int("Current_Move_Index"));
  };
  const std::string before = stored();
  const Ids order_before = m.game_order;
  const std::int64_t first = m.get_current_slot()->game_id;
  const std::int64_t pick = first == 13 ? 12 : 13;
  Ids order_after = order_before;
  // Slot 0 of session 1 draws from order position 0, so only that entry changes.
  order_after[0] = pick;
  // The pick writes the slot, the order and the progress: each refused in turn.
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Writes to the two tables are counted and the n-th is refused; each refusal must throw and
    // leave both the stored rows and the manager's order and slot as before.
    test::WriteFaults faults(db().connection(), {"SR_Sessions", "SR_Slot_Progress"});
    faults.fail_at(n);
    EXPECT_THROW(m.assign_current_slot_game(pick), StudyDatabaseError);
    EXPECT_EQ(faults.fired(), 1);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(m.game_order, order_before);
    EXPECT_EQ(m.get_current_slot()->game_id, first);
  }
  m.assign_current_slot_game(pick);
  // Once writes succeed, the slot, order and current game take the pick, and move index 2 is kept.
  EXPECT_EQ(stored(), fmt::format("{} {} 0 {} 2", pick, game_order_to_json(order_after), pick));
  EXPECT_EQ(m.game_order, order_after);
  EXPECT_EQ(m.get_current_slot()->game_id, pick);
}

TEST_F(SpacedRepetitionManagerTest, ChosenGameBeyondTheOrderIsAppended) {
  SpacedRepetitionManager m(db());
  m.initialize_schedule(5, 5, "choose");
  m.current_session = StudySession{4, {{0, 1, 0}}};
  m.game_order = {11};
  m.assign_current_slot_game(30);
  // The slot draws from order position session − repetition = 4 − 1 = 3, beyond the one-entry
  // order, so the order is padded with the chosen id up to that position.
  EXPECT_EQ(m.game_order, (Ids{11, 30, 30, 30}));
  EXPECT_EQ(db().sr_get_last_session_number(), 0);  // nothing stored without a session row
}

TEST_F(SpacedRepetitionManagerTest, ActiveSessionIsRestoredAfterReopening) {
  random::seed(7);
  const Ids games = {21, 22, 23, 24, 25};
  StudySession second;
  Ids order;
  {
    SpacedRepetitionManager m(db());
    m.initialize_schedule(2, 3, "random", "sequential_memorization");
    m.get_or_resume_session(games);
    finish_session(m);
    second = m.get_or_resume_session(games);
    SRHintConfig hints(3);
    // Edits the repetition-1 pair, which the second slot of session 2 ("A2 B1") uses after one
    // completion.
    hints.update_hint(1, 3, false);
    m.update_hint_config(hints);
    m.complete_current_game();
    m.save_progress(12);
    order = m.game_order;
  }
  ASSERT_EQ(second.slots.size(), 2u);
  // Reopening the file drops everything held in memory, so what follows comes only from stored
  // rows.
  db_.reset();
  db_ = std::make_unique<StudyDatabase>(dir_ / "study.db");

  // No initialize_schedule here: the scheme, modes, order and hints come from the active session
  // row.
  SpacedRepetitionManager m(db());
  EXPECT_EQ(m.resume_active_session(games)->session_number, 2);
  EXPECT_EQ(m.current_session, second);
  EXPECT_EQ(m.current_session_id, db().sr_get_active_session()->get_int("SR_Session_ID"));
  EXPECT_EQ(m.current_slot_index, 1);
  EXPECT_EQ(m.current_move_index, 12);
  EXPECT_EQ(m.schedule->games_per_session, 2);
  EXPECT_EQ(m.schedule->repetitions_per_game, 3);
  EXPECT_EQ(m.game_selection_mode, "random");
  EXPECT_EQ(m.sr_study_mode, "sequential_memorization");
  EXPECT_EQ(m.game_order, order);
  EXPECT_EQ(m.get_hint_for_current_game(), (SRHint{3, false}));

  // A game added since joins the end of the stored order.
  SpacedRepetitionManager grown(db());
  EXPECT_EQ(grown.get_or_resume_session({26, 21, 22, 23, 24, 25}), second);
  Ids longer = order;
  longer.push_back(26);
  EXPECT_EQ(grown.game_order, longer);
  // The active session is resumed rather than replaced, so no session 3 exists.
  EXPECT_EQ(db().sr_get_last_session_number(), 2);
}

TEST_F(SpacedRepetitionManagerTest, MissingOrDamagedJsonOnResumeFallsBack) {
  struct Case {
    std::optional<std::string> hints;
    std::optional<std::string> order;
    SRHintConfig expected_hints;
    bool order_kept;
  };
  SRHintConfig stored(2);
  stored.update_hint(1, 1, false);
  // Missing or unreadable hint text falls back to the default table for two repetitions, and
  // readable text is kept even with one pair. A missing or unreadable order becomes a shuffle of
  // the given games.
  const Case cases[] = {
      {std::nullopt, "[24, 23, 22, 21]", SRHintConfig(2), true},
      {stored.to_json(), std::nullopt, stored, false},
      {"[[3, true", "[24, 23, 22, 21]", SRHintConfig(2), true},
      {"[[3, true]]", "[24, \"x\"]", SRHintConfig::from_json("[[3, true]]"), false},
  };
  const Ids games = {21, 22, 23, 24};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hints.value_or("<none>") + " / " + c.order.value_or("<none>"));
    db().sr_reset_all_progress();
    // The row is made directly, so its hint and order columns can be NULL or damaged.
    const std::int64_t id =
        db().sr_create_session(1, 3, 2, "random", "full_study", c.hints, c.order);
    SpacedRepetitionManager m(db());
    const StudySession session = m.get_or_resume_session(games);
    EXPECT_EQ(m.current_session_id, id);
    EXPECT_EQ(m.hint_config, c.expected_hints);
    if (c.order_kept) {
      EXPECT_EQ(m.game_order, (Ids{24, 23, 22, 21}));
    } else {
      EXPECT_TRUE(std::is_permutation(m.game_order.begin(), m.game_order.end(), games.begin(),
                                      games.end()));
    }
    EXPECT_EQ(session.slots, (std::vector<StudySlot>{{m.game_order[0], 1, 0}}));
  }
}

TEST_F(SpacedRepetitionManagerTest, EditedHintsAreStoredOnlyWithASessionRow) {
  SpacedRepetitionManager m(db());
  m.initialize_schedule(2, 2);
  SRHintConfig edited(2);
  edited.update_hint(2, 9, false);
  // Before any session, the edit changes only memory.
  m.update_hint_config(edited);
  EXPECT_EQ(m.hint_config, edited);
  // Completing, saving or advancing without a session row writes nothing.
  m.complete_session();
  m.save_progress(4);
  m.complete_current_game();
  EXPECT_TRUE(rows("SELECT * FROM SR_Sessions").empty());
  EXPECT_TRUE(rows("SELECT * FROM SR_Slot_Progress").empty());

  m.get_or_resume_session({1, 2});
  EXPECT_EQ(session_row(*m.current_session_id).get_text("Hint_Config_JSON"),
            "[[5, true], [9, false]]");
  edited.update_hint(1, 0, true);
  // Editing during a session rewrites the row's hints at once.
  m.update_hint_config(edited);
  EXPECT_EQ(session_row(*m.current_session_id).get_text("Hint_Config_JSON"),
            "[[0, true], [9, false]]");
}

TEST_F(SpacedRepetitionManagerTest, ResetStartsTheNumberingAgainAndKeepsTheScheme) {
  SpacedRepetitionManager m(db());
  m.initialize_schedule(2, 3, "choose");
  m.get_or_resume_session({5, 6});
  finish_session(m);
  m.get_or_resume_session({5, 6});
  m.complete_current_game();
  EXPECT_EQ(m.current_session->session_number, 2);

  // Reset clears the manager's session state and every stored slot row.
  m.reset_all_progress();
  EXPECT_EQ(m.current_session, std::nullopt);
  EXPECT_EQ(m.current_session_id, std::nullopt);
  EXPECT_EQ(m.current_slot_index, 0);
  EXPECT_EQ(m.current_move_index, 0);
  EXPECT_EQ(m.get_progress_summary(), "No active session");
  EXPECT_TRUE(rows("SELECT * FROM SR_Slot_Progress").empty());

  // Numbering starts at 1 again, while the scheme and selection mode set before are kept.
  const StudySession first = m.get_or_resume_session({5, 6});
  EXPECT_EQ(first.session_number, 1);
  EXPECT_EQ(first.slots, (std::vector<StudySlot>{{5, 1, 0}}));
  EXPECT_EQ(m.game_selection_mode, "choose");
  EXPECT_EQ(m.schedule->repetitions_per_game, 3);
}

}  // namespace
}  // namespace tavo
