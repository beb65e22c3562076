// What the stored records of a study say: one game is one record across pauses and restarts,
// a review counts only its cards, a series keeps its games and its statistics tell the time
// studied.
#include <gmock/gmock.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_filter.h"
#include "study/core/session_statistics.h"
#include "study/core/spaced_repetition_flow.h"
#include "study/core/spaced_repetition_flow_fixture.h"
#include "study/localization/localization.h"

namespace tavo::test {
namespace {

std::int64_t count(StudyDatabase& db, const std::string& sql) {
  return db.connection().execAndGet(sql).getInt64();
}

class StudyRecordsTest : public SeriesFlowTest {
 protected:
  void SetUp() override {
    SeriesFlowTest::SetUp();
    Localization::set_language("en");
  }
  std::int64_t studied_count() { return count(*db, "SELECT COALESCE(SUM(Studied), 0) FROM Game_Progress"); }
  // The click that finds the next move after one wrong click.
  void second_try() {
    wrong();
    right();
  }
};

// ---- one game, one record ----

TEST_F(StudyRecordsTest, PausedAndContinuedSeriesGameIsOneRecordWithTheWholeGamesFigures) {
  add_games(2, 10);
  sr_view->start_numbers = {1};
  configure(2, 2);
  view.ticks(30);
  right(3);
  second_try();  // move 4
  sr_view->answers = {true};
  series->pause();
  EXPECT_EQ(studied_count(), 0) << "an interrupted part is no finished study";
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM Study_Sessions WHERE Completed_At IS NOT NULL"), 0);

  restart();
  series->continue_study();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(c().current_move_index, 4);
  view.ticks(20);
  const std::int64_t id = *flow->state.current_session_id;
  // Edit Hints restarts at the same move, in the same record.
  series->edit_hints();
  sr_view->on_apply(*sr_view->editor_config);
  EXPECT_EQ(*flow->state.current_session_id, id);
  finish_game();

  SQLite::Statement q(db->connection(), "SELECT * FROM Study_Sessions");
  const std::vector<Row> rows = fetch_rows(q);
  ASSERT_EQ(rows.size(), 1u) << "one game, one record";
  const Row& r = rows.front();
  EXPECT_EQ(r.get_int("Total_Moves"), 10);
  EXPECT_EQ(r.get_int("Moves_Attempted"), 10);
  EXPECT_EQ(r.get_int("Moves_Guessed"), 10);
  EXPECT_EQ(r.get_int("First_Try_Success"), 9);
  EXPECT_DOUBLE_EQ(r.get_real("Completion_Percent"), 100.0);
  // Ticks counted in both runs (each start counts its first tick at once).
  EXPECT_GE(r.get_real("Duration_Seconds"), 50.0);
  EXPECT_EQ(r.get_int("Continuation_Count"), 2);
  // The end box tells the whole game.
  const auto result = std::find_if(sr_view->boxes.begin(), sr_view->boxes.end(),
                                   [](const auto& b) { return b.title == "Session Result"; });
  ASSERT_NE(result, sr_view->boxes.end());
  EXPECT_NE(result->text.find("Moves completed: 10/10\nCorrect moves: 10 (100.0%)"), std::string::npos) << result->text;
  EXPECT_NE(result->text.find("Total clicks: 11\nWrong clicks: 1"), std::string::npos) << result->text;
  // The slot's result counts every click of the game.
  const Row slot = db->sr_get_session_games(db->sr_get_latest_session()->get_int("SR_Session_ID")).front();
  EXPECT_EQ(slot.get_int("Moves_Correct"), 10);
  EXPECT_EQ(slot.get_int("Total_Attempts"), 11);
  // The game counts as studied once.
  EXPECT_EQ(studied_count(), 1);
  const auto history = load_game_history(db->connection(), db->owner());
  ASSERT_EQ(history.count(2), 1u);
  EXPECT_EQ(history.at(2).studied, 1);
  EXPECT_DOUBLE_EQ(history.at(2).best, 100.0);
}

TEST_F(StudyRecordsTest, AStudyFinishedEarlyAndContinuedCountsOnce) {
  add_game(1, 6);
  ASSERT_TRUE(flow->quick_start_mode(MODE_FULL_STUDY));
  right(2);
  flow->finish_session(false);
  EXPECT_EQ(studied_count(), 1);
  flow->continue_session();
  ASSERT_TRUE(flow->state.is_studying);
  finish_game();
  flow->finish_session(false);
  EXPECT_EQ(studied_count(), 1) << "one study of the game, finished once";
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM Study_Sessions"), 1);
}

TEST_F(StudyRecordsTest, ContinueRestoresTheDiagramAndTheChunkOfTheSavedMove) {
  struct Case {
    std::string mode;
    int moves_before_pause;
  };
  for (const Case& k : {Case{MODE_FULL_STUDY, 6}, Case{MODE_SEQUENTIAL, 7}}) {
    SCOPED_TRACE(k.mode);
    start_over();
    s.diagram_mode = "moves";
    s.moves_per_diagram = 4;
    s.sequential_chunk_size = 3;
    add_games(2, 12);
    sr_view->start_numbers = {1};
    configure(2, 2, "sequential", k.mode);
    right(k.moves_before_pause);
    const int diagram = c().diagram_index;
    const int chunk_start = c().current_chunk_start;
    const int placed = c().chunk_placed_count;
    sr_view->answers = {true};
    series->pause();
    series->continue_study();
    ASSERT_TRUE(flow->state.is_studying);
    EXPECT_EQ(c().current_move_index, k.moves_before_pause);
    EXPECT_GT(diagram, 0) << "past the first diagram";
    EXPECT_EQ(c().diagram_index, diagram);
    ASSERT_NE(c().current_diagram, nullptr);
    EXPECT_LE(c().current_diagram->start_move, k.moves_before_pause + 1);
    EXPECT_GE(c().current_diagram->end_move, k.moves_before_pause + 1);
    EXPECT_EQ(c().current_chunk_start, chunk_start);
    EXPECT_EQ(c().chunk_placed_count, placed);
  }
}

// ---- a series keeps its games ----

TEST_F(StudyRecordsTest, ImportsBetweenSessionsMoveNoSlotOfASequentialSeries) {
  add_games(3, 4);  // the list: 3, 2, 1
  sr_view->start_numbers = {1};
  configure(2, 2);
  EXPECT_EQ(flow->state.current_game_id, 3);
  finish_game();
  // Two games imported: they come first in the list.
  add_game(4, 4);
  add_game(5, 4);
  order = {5, 4, 3, 2, 1};
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(slots(active().get_int("SR_Session_ID")), (std::vector<std::string>{"3:2:0", "2:1:0"}));
  EXPECT_EQ(flow->state.current_game_id, 3);
  sr_view->answers = {true};
  finish_game();
  // Results went to the games studied.
  EXPECT_EQ(slots(db->sr_get_latest_session()->get_int("SR_Session_ID")), (std::vector<std::string>{"3:2:1", "2:1:0"}));
  EXPECT_EQ(flow->state.current_game_id, 2);
}

TEST_F(StudyRecordsTest, AnOrderStoredByTheOldProgramIsTakenFromTodaysListOnce) {
  add_games(4, 4);  // the list: 4, 3, 2, 1
  // A row as the program before fixed orders wrote it: its order was rebuilt at every start.
  {
    SQLite::Database& d = db->connection();
    d.exec("INSERT OR REPLACE INTO Study_Settings (Key, Value) VALUES ('sr_sequential_start', '1')");
    d.exec("INSERT INTO SR_Sessions (Session_Number, Games_Per_Session, Repetitions_Per_Game, Game_Selection_Mode, "
           "SR_Study_Mode, Game_Order_JSON, Started_At, Current_Slot_Index, Current_Move_Index) "
           "VALUES (2, 2, 2, 'sequential', 'full_study', '[9, 8]', '2026-01-01T10:00:00', 0, 0)");
    const std::int64_t id = d.getLastInsertRowid();
    d.exec("INSERT INTO SR_Slot_Progress (SR_Session_ID, Slot_Index, Game_ID, Repetition_Number) VALUES (" +
           std::to_string(id) + ", 0, 3, 2), (" + std::to_string(id) + ", 1, 2, 1)");
    d.exec("UPDATE SR_Sessions SET Game_Order_Fixed = 0, Owner = 'offline'");
    d.exec("UPDATE SR_Slot_Progress SET Owner = 'offline'");
  }
  restart();
  ASSERT_TRUE(series->sr_manager);
  EXPECT_EQ(series->sr_manager->game_order, (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(active().get_text("Game_Order_JSON"), "[3, 2, 1]");
  EXPECT_EQ(active().get_int("Game_Order_Fixed"), 1);
  // From now on an import changes nothing.
  add_game(5, 4);
  order = {5, 4, 3, 2, 1};
  restart();
  EXPECT_EQ(series->sr_manager->game_order, (std::vector<std::int64_t>{3, 2, 1}));
  series->continue_study();
  EXPECT_EQ(flow->state.current_game_id, 3);
}

TEST_F(StudyRecordsTest, ASlotWhoseGameWasDeletedSaysSoAndIsSkipped) {
  add_games(3, 4);  // the list: 3, 2, 1
  sr_view->start_numbers = {1};
  configure(2, 2);
  finish_game();  // session 1: game 3
  games.erase(3);
  order = {2, 1};
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  const auto said = std::find_if(sr_view->boxes.begin(), sr_view->boxes.end(),
                                 [](const auto& b) { return b.title == "Game Skipped"; });
  ASSERT_NE(said, sr_view->boxes.end());
  EXPECT_NE(said->text.find("Game #3 (repetition #2) was deleted"), std::string::npos);
  // Session 2 goes on with its next slot, which keeps its own game.
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(flow->state.current_game_id, 2);
  EXPECT_EQ(active().get_int("Current_Slot_Index"), 1);
  EXPECT_EQ(slots(active().get_int("SR_Session_ID")), (std::vector<std::string>{"3:2:0", "2:1:0"}));
}

// ---- what cannot start, and what a quick start asks for ----

TEST_F(StudyRecordsTest, ANextGameThatCannotStartEndsTheFinishedGameFirst) {
  add_games(3, 4);
  sr_view->start_numbers = {1};
  configure(2, 2);
  finish_game();
  sr_view->choices = {SrStartChoice::Continue};
  series->start();  // session 2: game 3 (rep 2), then game 2
  sr_view->hidden = {2};
  sr_view->answers = {true};  // "Continue?" after game 3
  finish_game();
  EXPECT_EQ(last_box().text, "Game #2 is not visible in the game list");
  EXPECT_FALSE(flow->state.is_studying) << "no live Pause or Edit Hints on a finished game";
  EXPECT_FALSE(sr_view->series_buttons);
  // The finished game was stored as finished, counted once, and not written against game 2.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM Study_Sessions WHERE Game_ID = 3 AND Completed_At IS NOT NULL"), 2);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM Study_Sessions WHERE Game_ID = 2"), 0);
  EXPECT_EQ(active().get_int("Current_Move_Index"), 0);
}

TEST_F(StudyRecordsTest, AQuickStartAfterAPausedSeriesStartsTheModeAskedFor) {
  add_games(2, 6);
  sr_view->start_numbers = {1};
  configure(2, 2);
  right(2);
  sr_view->answers = {true};
  series->pause();
  // The user's own mode is guess-next-move; the series studied in full study.
  ASSERT_TRUE(flow->quick_start_mode(MODE_SEQUENTIAL));
  EXPECT_EQ(c().settings.game_mode, MODE_SEQUENTIAL);
  EXPECT_EQ(view.feedback, "Memorize 10 moves, then place them on Board 2");
  EXPECT_EQ(session_row().get_text("Game_Mode"), MODE_SEQUENTIAL);
  EXPECT_TRUE(view.diagram_open);
}

TEST(SrHintsRead, SizesOutsideTheRangeAreClamped) {
  const SRHintConfig c = SRHintConfig::from_json("[[12, true], [-3, false], [7, true]]");
  EXPECT_EQ(c.get_hint_for_repetition(1), (SRHint{10, true}));
  EXPECT_EQ(c.get_hint_for_repetition(2), (SRHint{0, false}));
  EXPECT_EQ(c.get_hint_for_repetition(3), (SRHint{7, true}));
}

// ---- series statistics ----

TEST_F(StudyRecordsTest, SeriesStatisticsShowTheTimeStudiedAndEachValueUnderItsHeading) {
  add_games(2, 10);
  sr_view->start_numbers = {1};
  configure(2, 2);
  view.ticks(59);  // 60 s with the first tick
  right(5);
  sr_view->answers = {true};
  series->pause();
  // A night passes.
  clock::advance(std::chrono::hours(20));
  series->continue_study();
  view.ticks(59);
  second_try();
  finish_game();

  const std::vector<SrStatsRow> rows = sr_statistics_rows(*db);
  ASSERT_EQ(rows.size(), 1u);
  const SrStatsRow& session = rows.front();
  // Session #, Started At, Completed At, Duration, Games, Moves, Accuracy, Status.
  EXPECT_EQ(session.cells[3], "2m") << "the time studied, not the 20 hours between";
  EXPECT_EQ(session.cells[4], "1");
  EXPECT_EQ(session.cells[5], "10/10");
  EXPECT_EQ(session.cells[6], "100.0%");
  EXPECT_EQ(session.cells[7], "✅ Complete");
  ASSERT_EQ(session.games.size(), 1u);
  const std::vector<std::string>& game = session.games.front().cells;
  EXPECT_EQ(game[0], "  Game #2 (Rep 1)");
  EXPECT_EQ(game[1], sr_format_datetime(session_row().get_text("Started_At")));
  EXPECT_EQ(game[2], sr_format_datetime(db->sr_get_session_games(db->sr_get_latest_session()->get_int("SR_Session_ID"))
                                            .front()
                                            .get_text("Completed_At")));
  EXPECT_EQ(game[3], "2m");
  EXPECT_EQ(game[4], "");
  EXPECT_EQ(game[5], "10/10");
  EXPECT_EQ(game[6], "100.0%");
  EXPECT_EQ(game[7], "✓");
}

TEST(SeriesOverallText, NotesDescribeTheSeriesAsConfigured) {
  Localization::set_language("en");
  Row series;
  series.set("Games_Per_Session", std::int64_t{2});
  series.set("Repetitions_Per_Game", std::int64_t{2});
  series.set("Hint_Config_JSON", std::string("[[6, true], [0, false]]"));
  const std::string text = sr_overall_text(SrOverallStats{1, 2, 3, 0, true}, 2, series);
  EXPECT_NE(text.find("📝 Notes:\n  - 2 games per session; each game is studied 2 times (2 repetitions)\n"
                      "  - Rep 1: hint region 6×6, move numbers hidden\n"
                      "  - Rep 2: no hint region, move numbers shown\n\nKeep studying"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Rep 5"), std::string::npos);
  EXPECT_EQ(text.find("5 repetitions"), std::string::npos);
  Localization::set_language("uk");
  EXPECT_NE(sr_overall_text(SrOverallStats{}, 0, series).find("Повторення 2: без області підказки"),
            std::string::npos);
  Localization::set_language("en");
}

// ---- mistake review ----

class ReviewRecordsTest : public StudyRecordsTest {
 protected:
  // Opens a card of game `id` at move `move`, as the review does.
  void open_card(std::int64_t id, int move) {
    selected = id;
    card_move = move;
    flow->state.session_game_mode = MODE_MISTAKE_REVIEW;
    s.game_mode = MODE_GUESS_NEXT_MOVE;
    ASSERT_TRUE(flow->start_study());
    c().restore_to_move(move - 1);
  }
  void SetUp() override {
    StudyRecordsTest::SetUp();
    flow->hooks.review_answer = [this](int n, int) { return card_move && n == *card_move; };
  }
  std::optional<int> card_move;
};

TEST_F(ReviewRecordsTest, ACardCountsItsOwnMoveAndClicksAndARunIsOneEntry) {
  add_game(1, 20);
  add_game(2, 20);
  flow->state.review_run_id.reset();
  open_card(1, 15);
  wrong();
  right();  // the card's move, found at the second click
  right();  // a click after the answer counts nothing
  flow->finish_session(false);
  open_card(2, 8);
  right();
  flow->finish_session(false);
  open_card(1, 3);  // left without a click
  flow->finish_session(false);

  SQLite::Statement q(db->connection(), "SELECT * FROM Study_Sessions ORDER BY Session_ID");
  const std::vector<Row> rows = fetch_rows(q);
  ASSERT_EQ(rows.size(), 2u) << "a card left without a click adds nothing";
  for (const Row& r : rows) {
    EXPECT_EQ(r.get_text("Game_Mode"), MODE_MISTAKE_REVIEW);
    EXPECT_EQ(r.get_int("Total_Moves"), 1);
    EXPECT_EQ(r.get_int("Moves_Attempted"), 1);
    EXPECT_EQ(r.get_int("Review_Run_ID"), rows.front().get_int("Session_ID"));
  }
  EXPECT_EQ(rows[0].get_int("First_Try_Success"), 0);
  EXPECT_EQ(rows[1].get_int("First_Try_Success"), 1);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM Guess_Attempts"), 3);
  // Reviews are no studies of the games.
  EXPECT_EQ(studied_count(), 0);
  EXPECT_TRUE(load_game_history(db->connection(), db->owner()).empty());
  EXPECT_FALSE(db->get_latest_session_to_continue());

  SessionStatistics stats;
  stats.load(*db, clock::now());
  ASSERT_EQ(stats.sessions.size(), 1u) << "one entry per review run";
  const std::vector<std::string> cells = session_row_texts(stats.sessions.front());
  EXPECT_EQ(cells[2], "Mistake Review");
  EXPECT_EQ(cells[3], "") << "cards of two games";
  EXPECT_EQ(cells[4], "2/2/2");
  EXPECT_EQ(cells[7], "1");   // first try
  EXPECT_EQ(cells[8], "1");   // second try
  EXPECT_EQ(cells[11], "1");  // wrong clicks
  EXPECT_EQ(db->get_overall_stats().total_sessions, 1);
  EXPECT_EQ(stats.summary_rows().back()[0], "Mistake Review");
  EXPECT_EQ(stats.summary_rows().back()[1], "1");

  // A new run is an entry of its own.
  flow->state.review_run_id.reset();
  open_card(2, 9);
  right();
  flow->finish_session(false);
  stats.load(*db, clock::now());
  EXPECT_EQ(stats.sessions.size(), 2u);
}

}  // namespace
}  // namespace tavo::test
