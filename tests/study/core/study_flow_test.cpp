/*
 * Exercises StudyFlow through the shared fixture's fake view, settings object and SQLite database,
 * checking what each start, click, pause, navigation, finish and continuation leaves behind. Each
 * test arranges games with add_game and settings through s, starts a study with start_study,
 * quick_start_mode, view_game or continue_session, then drives clicks with right and wrong. It
 * then reads back three kinds of result: view fields such as feedback, boxes, hints and timers;
 * the Study_Sessions and Guess_Attempts rows, where each attempt is written as
 * "move:attempt:correct"; and the hook events. Timers only run when a test fires them or calls
 * ticks, so every delayed step happens at a known point. One test installs an SQLite statement
 * trace to pin down the exact order of the writes.
 */
#include "study/core/study_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "study/core/study_flow_fixture.h"
#include "study/localization/localization.h"

namespace tavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- starting ----

TEST_F(StudyFlowTest, StartRefusesWithoutAGameAndLeavesNoSession) {
  // Three refusals: nothing selected, an id with no game (99), and a real game (5) whose diagram
  // window fails to open.
  struct Case {
    std::optional<std::int64_t> selected;
    bool window_fails;
    Box box;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, {"warning", "Warning", "Please select a game first"}},
      {99, false, {"error", "Error", "Game not found"}},
      {5, true, {"error", "Error", "Failed to start study: no display"}},
  };
  add_game(5, 3);
  for (const Case& k : cases) {
    view.boxes.clear();
    view.fail_diagram_window = k.window_fails;
    selected = k.selected;
    // A pending continuation is planted before each attempt, so the check below shows that a
    // refused start drops it rather than keeping it for later.
    flow->state.resume_session_data = Row{};
    EXPECT_FALSE(flow->start_study());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, k.box.kind);
    EXPECT_EQ(view.boxes[0].title, k.box.title);
    EXPECT_EQ(view.boxes[0].text, k.box.text);
    EXPECT_EQ(view.panel, "games");
    EXPECT_FALSE(flow->state.is_studying);
    EXPECT_FALSE(flow->state.game_controller);
    EXPECT_FALSE(flow->state.resume_session_data) << "a refused start keeps no continuation";
    // No clock tick may stay scheduled after a refusal, or the timer would keep running with no
    // study.
    EXPECT_EQ(view.count_timers(CLOCK_TICK_MS), 0);
  }
  // None of the three refusals may have inserted a session row.
  EXPECT_TRUE(session_row().empty());
}

// The chosen mode is saved to the settings table and to s before the missing selection is noticed,
// so the refusal still changes the mode.
TEST_F(StudyFlowTest, QuickStartStoresTheModeEvenWhenNoGameIsSelected) {
  selected.reset();
  EXPECT_FALSE(flow->quick_start_mode(MODE_SEQUENTIAL));
  EXPECT_EQ(db->get_setting("game_mode"), MODE_SEQUENTIAL);
  EXPECT_EQ(s.game_mode, MODE_SEQUENTIAL);
  EXPECT_EQ(view.boxes.back().text, "Please select a game first");
}

TEST_F(StudyFlowTest, GameLineAndOpeningFeedbackByMode) {
  // line is the game-info text expected on the view. diagram tells whether the diagram window
  // opens, which it does for full study and sequential but not for guess-next-move.
  struct Case {
    std::string mode, play_as, black, white, result;
    std::string line, feedback;
    bool diagram;
  };
  // Empty names show as "Unknown". The result appears in parentheses only when it is not empty. A
  // colour other than "both" adds " - Play as: White". Sequential mode appends the memorize count,
  // taken from the chunk size of 12.
  const std::vector<Case> cases = {
      {MODE_FULL_STUDY, "both", "Lee", "Cho", "B+R", "Lee vs Cho (B+R)", "Click on Board 1 to guess the next move",
       true},
      {MODE_GUESS_NEXT_MOVE, "white", "Lee", "", "", "Lee vs Unknown - Play as: White",
       "Click on Board 2 to guess the next move", false},
      {MODE_SEQUENTIAL, "both", "", "", "W+0.5", "Unknown vs Unknown (W+0.5) - Memorize 12 moves",
       "Memorize 12 moves, then place them on Board 2", true},
  };
  for (const Case& k : cases) {
    s.game_mode = k.mode;
    s.play_as_color = k.play_as;
    s.sequential_chunk_size = 12;
    // The same id 3 is added again on each pass with new names, so every mode starts from a fresh
    // game record.
    add_game(3, 30, k.black, k.white, k.result);
    ASSERT_TRUE(flow->start_study()) << k.mode;
    EXPECT_EQ(view.game_info, k.line);
    EXPECT_EQ(view.feedback, k.feedback);
    EXPECT_EQ(view.diagram_open, k.diagram);
    EXPECT_EQ(view.prev_chunk, k.mode == MODE_SEQUENTIAL);
    EXPECT_EQ(view.panel, "study");
    EXPECT_EQ(db->get_setting("last_game_id"), "3");
    EXPECT_EQ(session_row().get_text("Game_Mode"), k.mode);
    // Finishing must go back to the games panel and hide the previous-chunk control that
    // sequential mode turned on.
    flow->finish_session();
    EXPECT_EQ(view.panel, "games");
    EXPECT_FALSE(view.prev_chunk);
  }
}

// ---- hints and placement ----

TEST_F(StudyFlowTest, FullStudyHintScheduleWithDefaults) {
  // With default settings, the diagram hint is shown at once as a 5-wide square around the next
  // move, and board 2 gets no hint yet.
  add_game(1, 6);
  ASSERT_TRUE(flow->start_study());
  const MoveRecord m = next_move();
  ASSERT_TRUE(view.diagram_hint);
  EXPECT_EQ(region_side(view.diagram_hint->region), 5);
  EXPECT_TRUE(view.diagram_hint->region.contains(m.x, m.y));
  EXPECT_FALSE(view.board2_hint);
  const int draws = view.diagram_hint_draws;

  // The first wrong click only reports the miss in red and draws a circle. No board-2 hint appears
  // and the diagram hint is not redrawn. The circle goes away when the WRONG_CIRCLE_MS timer
  // fires.
  wrong();
  EXPECT_EQ(view.feedback, "Wrong! Distance: 36.0 - Try again (Attempt 1)");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Red);
  EXPECT_FALSE(view.board2_hint);
  EXPECT_EQ(view.diagram_hint_draws, draws);
  EXPECT_THAT(view.circles, ElementsAre(std::pair{18, 18}));
  view.fire(WRONG_CIRCLE_MS);
  EXPECT_THAT(view.circles, IsEmpty());

  // The second wrong click brings in the replay-board hint, 5 wide around the move, and places the
  // diagram hint again.
  wrong();
  ASSERT_TRUE(view.board2_hint);
  EXPECT_EQ(region_side(view.board2_hint->region), 5);
  EXPECT_TRUE(view.board2_hint->region.contains(m.x, m.y));
  EXPECT_EQ(view.diagram_hint_draws, draws + 1) << "the diagram hint is placed anew";

  // The third wrong click reaches the default limit of 3, so the move is placed for the player in
  // orange and the game advances to index 1 without counting a success. All three clicks are
  // stored as misses, and the review and mistake hooks both get move 1 with 3 attempts.
  wrong();
  EXPECT_EQ(view.feedback, "Max attempts reached (3). Correct move placed automatically.");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Orange);
  EXPECT_EQ(c().current_move_index, 1);
  EXPECT_EQ(view.nav_index, 1);
  EXPECT_FALSE(view.board2_hint);
  ASSERT_TRUE(view.diagram_hint) << "the next move starts with its diagram hint";
  EXPECT_TRUE(view.diagram_hint->region.contains(next_move().x, next_move().y));
  EXPECT_EQ(flow->state.successful_moves, 0);
  EXPECT_THAT(attempts(), ElementsAre("1:1:0", "1:2:0", "1:3:0"));
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), 1);
  EXPECT_THAT(events, ElementsAre("review 1 3", "mistake 1 3"));
}

TEST_F(StudyFlowTest, MaxAttemptsOnePlacesAtTheFirstWrongClick) {
  // With a limit of 1, the first wrong click on move 2 places that move straight away.
  s.max_attempts = 1;
  add_game(1, 4);
  ASSERT_TRUE(flow->start_study());
  right();
  wrong();
  EXPECT_EQ(view.feedback, "Max attempts reached (1). Correct move placed automatically.");
  EXPECT_EQ(c().current_move_index, 2);
  EXPECT_THAT(events, ElementsAre("review 1 1", "mistake 1 1", "review 2 1", "mistake 2 1"));
  // Two moves reached and one found gives 50.0%. Both clicks count, and one of them was wrong.
  EXPECT_EQ(view.stats, "Moves: 1/2 (50.0%) | Wrong moves: 1 | Clicks: 2 | Wrong clicks: 1 | 1st: 1 | 2nd: 0 | 3rd+: 0");
}

TEST_F(StudyFlowTest, GuessNextMoveShrinkingHintAndPlacement) {
  struct Case {
    // initial is the first guess-hint side and reduce is how much it shrinks per attempt.
    // auto_after is the attempt that places the move, where 0 means only max applies.
    int initial, reduce, auto_after, max;
    std::vector<std::string> wrong_feedback;  // one per wrong click before the placing one
    std::vector<int> hint_sides;              // replay-board hint after each, 0 = none
  };
  const std::string d = "Wrong! Distance: 36.0 - ";
  // Traced cases. Case 1: the side goes 5 then 4, and the third click places the move. Case 2: a
  // side of 0 never shows a hint. Case 3: 2 minus 2 reaches nothing, so the text says "No more
  // hints" while the 2-wide region stays on screen, and with auto_after 0 the move is placed only
  // at max 4. Cases 4 and 5: placement comes at the second click, from auto_after 2 in one and
  // from max 2 in the other.
  const std::vector<Case> cases = {
      {5, 1, 3, 3, {d + "Hint: 5x5 region (Attempt 1)", d + "Hint: 4x4 region (Attempt 2)"}, {5, 4}},
      {0, 1, 3, 3, {d + "Try again (Attempt 1)", d + "Try again (Attempt 2)"}, {0, 0}},
      {2, 2, 0, 4,
       {d + "Hint: 2x2 region (Attempt 1)", d + "No more hints (Attempt 2)", d + "No more hints (Attempt 3)"},
       {2, 2, 2}},
      {5, 1, 2, 5, {d + "Hint: 5x5 region (Attempt 1)"}, {5}},
      {5, 1, 6, 2, {d + "Hint: 5x5 region (Attempt 1)"}, {5}},
  };
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  // With the replay-board hint off, any region on board 2 comes from the guess hint alone.
  s.hint_board2_enabled = false;
  for (const Case& k : cases) {
    s.guess_initial_hint_size = k.initial;
    s.guess_hint_reduce_per_attempt = k.reduce;
    s.guess_auto_place_after = k.auto_after;
    s.max_attempts = k.max;
    add_game(1, 5);
    ASSERT_TRUE(flow->start_study());
    const MoveRecord m = next_move();
    for (std::size_t i = 0; i < k.wrong_feedback.size(); ++i) {
      wrong();
      EXPECT_EQ(view.feedback, k.wrong_feedback[i]) << k.initial << "/" << k.reduce << " click " << i + 1;
      EXPECT_EQ(view.board2_hint ? region_side(view.board2_hint->region) : 0, k.hint_sides[i]);
      if (view.board2_hint) {
        EXPECT_TRUE(view.board2_hint->region.contains(m.x, m.y));
      }
      // The move is not placed before the click that places it.
      EXPECT_EQ(c().current_move_index, 0);
    }
    wrong();
    // The attempt number in the text is the placing click, one more than the wrong clicks listed
    // before it.
    EXPECT_EQ(view.feedback,
              fmt::format("Max attempts reached ({}). Correct move placed automatically.", k.wrong_feedback.size() + 1));
    EXPECT_EQ(c().current_move_index, 1);
    flow->finish_session();
  }
}

TEST_F(StudyFlowTest, GuessNextMoveReplayHintReplacesTheGuessHintOnceDue) {
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  s.max_attempts = 5;
  s.guess_auto_place_after = 0;
  // With the replay-board hint on, the second wrong click shows its 7-wide region instead of the
  // guess hint's 4, just as in full study.
  s.hint_board2_size = 7;  // told apart from the guess hint's 5, 4, ...
  add_game(1, 5);
  ASSERT_TRUE(flow->start_study());
  wrong();
  EXPECT_EQ(region_side(view.board2_hint->region), 5);
  wrong();
  EXPECT_EQ(region_side(view.board2_hint->region), 7);
}

TEST_F(StudyFlowTest, PlayingOneColourPlacesTheOtherAutomatically) {
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  s.play_as_color = "white";
  // Playing white means black's moves are placed automatically, including black's first move
  // before any click.
  add_game(1, 6);
  ASSERT_TRUE(flow->start_study());
  EXPECT_EQ(c().current_move_index, 1) << "black's first move is on the board";
  EXPECT_EQ(view.nav_index, 1) << "the replay board shows it";
  // The shown time is measured from when the move became the one to guess, here 2.5 s on the
  // fixture clock.
  clock::advance(std::chrono::milliseconds(2500));
  right();
  EXPECT_EQ(view.feedback, "Correct! Move 2 in 1 attempt (2.5s)");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Green);
  // After move 2 is found, black's move 3 is placed at once, so the index jumps from 1 to 3.
  EXPECT_EQ(c().current_move_index, 3);
  EXPECT_EQ(view.nav_index, 3);
  EXPECT_THAT(attempts(), ElementsAre("2:1:1"));
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), 3);
}

TEST_F(StudyFlowTest, PlayingOneColourResumesWhereTheGameStands) {
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  s.play_as_color = "black";
  add_game(1, 8);
  struct Case {
    // resume is the stored index. Two black moves found on an 8-move game leave the index at 4,
    // with white's replies placed. Four found reach index 8, the end, so that session cannot be
    // continued.
    int found;  // black moves found before the finish
    int resume;
    bool continuable;
  };
  for (const Case& k : {Case{2, 4, true}, Case{4, 8, false}}) {
    ASSERT_TRUE(flow->start_study());
    right(k.found);
    flow->finish_session();
    // Fires the delayed end-of-game finish, in case the game was completed.
    view.fire(FINISH_AFTER_GAME_MS);
    const Row row = session_row();
    EXPECT_EQ(row.get_int("Moves_Attempted"), k.found);
    EXPECT_EQ(row.get_int("Current_Move_Index"), k.resume);
    const auto latest = db->get_latest_session_to_continue();
    EXPECT_EQ(latest && latest->get_int("Session_ID") == row.get_int("Session_ID"), k.continuable);
  }
}

// ---- sequential memorisation ----

TEST_F(StudyFlowTest, SequentialChunkMessagesAndGoingBackAChunk) {
  s.game_mode = MODE_SEQUENTIAL;
  s.sequential_chunk_size = 10;
  add_game(1, 30);
  ASSERT_TRUE(flow->start_study());
  // Sequential mode never shows a diagram hint.
  EXPECT_FALSE(view.diagram_hint) << "no diagram hint in this mode";
  right(9);
  EXPECT_EQ(view.feedback, "Correct! Move 9 placed. 9/10 moves in chunk.");
  right();
  // Finishing a chunk of 10 switches the feedback to blue and asks for the next 10 moves.
  EXPECT_EQ(view.feedback, "Chunk completed! Move 10 placed. Memorize next 10 moves");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Blue);
  right();
  wrong();
  right(2);
  EXPECT_EQ(view.feedback, "Correct! Move 13 placed. 3/10 moves in chunk.");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Green);
  // The miss on move 14 stays after the rollback below, because only the placed moves 11 to 13 are
  // undone.
  wrong();  // a click on move 14, which stays
  // Moves the replay board to 13 by hand, since Back10 works from where the replay board stands.
  view.nav_index = 13;

  // The replay index minus 10 reaches the chunk start (10), so the chunk is undone instead of the
  // board stepping back. The counts and the session row fall back to the ten moves of the first
  // chunk, and the kept miss on 14 still counts as an attempt.
  flow->navigate(NavStep::Back10);  // 13 - 10 <= 10: back a chunk
  EXPECT_EQ(c().current_move_index, 10);
  EXPECT_EQ(view.nav_index, 10);
  EXPECT_EQ(view.feedback, "Returned to chunk 11-20. 0/10 moves placed.");
  std::vector<std::string> kept;
  for (int n = 1; n <= 10; ++n) kept.push_back(fmt::format("{}:1:1", n));
  kept.push_back("14:1:0");
  EXPECT_EQ(attempts(), kept);
  EXPECT_EQ(flow->state.successful_moves, 10);
  EXPECT_EQ(flow->state.first_try_success, 10);
  EXPECT_EQ(flow->state.total_attempts + flow->state.total_attempts_base, 11);
  const Row row = session_row();
  EXPECT_EQ(row.get_int("Current_Move_Index"), 10);
  EXPECT_EQ(row.get_int("Moves_Guessed"), 10);
  EXPECT_EQ(row.get_int("Moves_Attempted"), 11);

  right(10);
  // When called right at a chunk's start (index 20), going back a chunk returns to the chunk just
  // completed, 11-20.
  flow->sequential_back_chunk();  // at a chunk's start: back to the chunk before
  EXPECT_EQ(c().current_move_index, 10);
  EXPECT_EQ(view.feedback, "Returned to chunk 11-20. 0/10 moves placed.");
}

TEST_F(StudyFlowTest, SequentialBackTenStepsTheBoardWhileInsideTheChunk) {
  s.game_mode = MODE_SEQUENTIAL;
  s.sequential_chunk_size = 15;
  add_game(1, 30);
  ASSERT_TRUE(flow->start_study());
  // With a chunk of 15 starting at 0, a replay index of 13 gives 13 - 10 = 3, which stays inside
  // the chunk. So only the replay board moves to 3, and the game and its attempts stay as they
  // were.
  right(13);
  flow->navigate(NavStep::Back10);  // 13 - 10 > 0
  EXPECT_EQ(view.nav_index, 3);
  EXPECT_EQ(c().current_move_index, 13);
  EXPECT_EQ(attempts().size(), 13u);
  view.nav_index = 8;
  // From 8, the step would go below the chunk start, so the whole chunk is undone and its attempt
  // rows are deleted.
  flow->navigate(NavStep::Back10);  // 8 - 10 <= 0
  EXPECT_EQ(c().current_move_index, 0);
  EXPECT_TRUE(attempts().empty());
  EXPECT_EQ(view.feedback, "Returned to chunk 1-15. 0/15 moves placed.");
}

// ---- clock and pause ----

TEST_F(StudyFlowTest, PauseStopsTheClockAndRefusesGuesses) {
  add_game(1, 5);
  ASSERT_TRUE(flow->start_study());
  // The tick at start counts one second, so two more ticks show 3 seconds.
  EXPECT_EQ(view.timer, "Time: 00:01") << "the first tick counts at once";
  view.ticks(2);
  EXPECT_EQ(view.timer, "Time: 00:03");
  // Navigation is turned off before the pause so the test can see that resuming restores the
  // earlier state, not just turns it on.
  view.nav_enabled = false;

  flow->toggle_pause();
  EXPECT_EQ(view.pause_text, "▶ Resume");
  EXPECT_EQ(view.feedback, "Session Paused - Use navigation buttons to review moves");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Orange);
  EXPECT_TRUE(view.nav_enabled);
  // Sixty ticks while paused add no time, since one tick after resuming reads 4 seconds. They also
  // never stack up more than one pending tick timer.
  view.ticks(60);
  EXPECT_EQ(view.count_timers(CLOCK_TICK_MS), 1) << "one pending tick at a time";
  // A click during the pause is refused, and no attempt row is written.
  right();
  EXPECT_EQ(view.feedback, "Game is paused - Resume to continue guessing");
  EXPECT_THAT(attempts(), IsEmpty());
  EXPECT_EQ(c().current_move_index, 0);

  flow->toggle_pause();
  EXPECT_EQ(view.pause_text, "⏸ Pause");
  EXPECT_EQ(view.feedback, "Session Resumed - Continue guessing moves");
  EXPECT_FALSE(view.nav_enabled) << "navigation was off before the pause";
  view.ticks(1);
  EXPECT_EQ(view.timer, "Time: 00:04");
  right();
  // The correct click stores the duration counted so far, 4 seconds.
  EXPECT_DOUBLE_EQ(session_row().get_real("Duration_Seconds"), 4.0);
}

TEST(StudyFlowTexts, ClockFormat) {
  // Fractions are cut off rather than rounded (59.9 shows 00:59), and hours appear only from 3600
  // seconds on.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00"}, {59.9, "00:59"}, {126, "02:06"}, {3599, "59:59"}, {3600, "01:00:00"}, {45296, "12:34:56"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_clock(secs), text) << secs;
}

// ---- the end of a game ----

TEST_F(StudyFlowTest, ClickBetweenTheLastMoveAndTheFinishChangesNothing) {
  add_game(1, 2);
  ASSERT_TRUE(flow->start_study());
  // Finding both moves completes the game. The final finish waits for the FINISH_AFTER_GAME_MS
  // timer.
  right(2);
  EXPECT_EQ(view.feedback, "Game completed! Well done!");
  const std::string stats = view.stats;
  // A click in that wait is refused in red, leaves the stats and counts alone, and writes no
  // attempt.
  wrong();
  EXPECT_EQ(view.feedback, "Error: Game already completed");
  EXPECT_EQ(view.feedback_color, FeedbackColor::Red);
  EXPECT_EQ(view.stats, stats);
  EXPECT_EQ(flow->state.total_attempts, 2);
  EXPECT_EQ(attempts().size(), 2u);
  EXPECT_TRUE(view.boxes.empty());

  // The summary box, the return to the games panel and the Completed_At stamp all come only when
  // the timer fires.
  view.fire(FINISH_AFTER_GAME_MS);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].title, "Session Result");
  EXPECT_EQ(view.panel, "games");
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_FALSE(session_row().is_null("Completed_At"));
}

TEST_F(StudyFlowTest, SummaryOfAFinishedGame) {
  add_game(1, 3);
  ASSERT_TRUE(flow->start_study());
  // Move 1 is found first try and move 2 at the second click. Move 3 is placed after three misses,
  // making 6 clicks with 4 wrong, and 2 of 3 moves gives 66.7%.
  right();
  wrong();
  right();
  wrong(3);
  EXPECT_EQ(view.stats, "Moves: 2/3 (66.7%) | Wrong moves: 1 | Clicks: 6 | Wrong clicks: 4 | 1st: 1 | 2nd: 1 | 3rd+: 0");
  // 64 ticks plus the one counted at start make 65 seconds, which the summary shows as 01:05.
  view.ticks(64);
  flow->finish_session(true);  // the finish button during the half second changes nothing
  view.fire(FINISH_AFTER_GAME_MS);
  ASSERT_EQ(view.boxes.size(), 1u);
  // Correct shares are of the 3 moves. The wrong-click lines count misses by attempt number: two
  // first clicks (move 2 and move 3), one second and one third, each as a share of the 6 clicks.
  EXPECT_EQ(view.boxes[0].text,
            "Game #1\nMode: Full Study\n\n"
            "Moves completed: 3/3\nCorrect moves: 2 (66.7%)\nWrong / auto-placed moves: 1\n\n"
            "Total clicks: 6\nWrong clicks: 4\n\n"
            "Correct by attempt:\n  Attempt 1: 1 (33.3%)\n  Attempt 2: 1 (33.3%)\n\n"
            "Wrong clicks by attempt:\n  Attempt 1: 2 (33.3% of clicks)\n  Attempt 2: 1 (16.7% of clicks)\n"
            "  Attempt 3: 1 (16.7% of clicks)\n\n"
            "Time: 01:05");
}

TEST(StudyFlowTexts, SummaryWithoutCorrectOrWrongClicks) {
  SessionAttemptBreakdown b;
  b.session.set("Game_ID", std::int64_t{4});
  b.session.set("Game_Mode", std::string("view_game"));
  b.session.set("Total_Moves", std::int64_t{0});
  // 4503.7 seconds is shown as 75:03. The summary keeps counting minutes past 59 where
  // format_clock would switch to hours.
  b.session.set("Duration_Seconds", 4503.7);
  EXPECT_EQ(session_summary_text(b),
            "Game #4\nMode: View Game\n\nMoves completed: 0/0\nCorrect moves: 0 (0.0%)\n"
            "Wrong / auto-placed moves: 0\n\nTotal clicks: 0\nWrong clicks: 0\n\n"
            "Correct by attempt:\n  No correct moves recorded.\n\nTime: 75:03");
  // With no clicks recorded, the correct-by-attempt shares are taken of the two found moves.
  b.moves_guessed = 2;  // nothing attempted: shares of the found moves
  b.correct_by_attempt = {{1, 1}, {4, 1}};
  EXPECT_THAT(session_summary_text(b), ::testing::HasSubstr("  Attempt 1: 1 (50.0%)\n  Attempt 4: 1 (50.0%)\n\nTime"));
}

TEST_F(StudyFlowTest, FinishStoresTheResumePointOfTheLastClickedMove) {
  add_game(1, 20);
  ASSERT_TRUE(flow->start_study());
  right(10);
  // Move 11 has a click, so it counts as attempted and becomes the resume point even though it was
  // not found.
  wrong();  // move 11 has a click
  view.ticks(9);
  flow->finish_session();
  // finish_session with no argument shows no summary box.
  EXPECT_TRUE(view.boxes.empty()) << "no summary without asking";
  const Row row = session_row();
  EXPECT_EQ(row.get_int("Current_Move_Index"), 11);
  EXPECT_EQ(row.get_int("Moves_Attempted"), 11);
  EXPECT_EQ(row.get_int("Moves_Guessed"), 10);
  EXPECT_EQ(row.get_int("Total_Moves"), 20);
  // One tick at start plus nine more gives 10 seconds.
  EXPECT_DOUBLE_EQ(row.get_real("Duration_Seconds"), 10.0);
  EXPECT_EQ(view.count_timers(CLOCK_TICK_MS), 0) << "the clock stops";
  // The summary label is built from localized keys. 10 seconds shows as 0.2 minutes, and 10 of 20
  // moves gives 50.0% completion.
  EXPECT_EQ(view.summary_label, "\n" + tr("sessions") + ": 1\n" + tr("total_time") + ": 0.2 min\n" + tr("completion") +
                                    ": 50.0%\n" + tr("first_try_short") + ": 10.0\n" + tr("unique_games_studied") +
                                    ": 1");
  // Finishing queues one unsynced progress entry keyed by the game's hash, holding its title, move
  // count and first-try count.
  const auto progress = store->unsynced();
  ASSERT_EQ(progress["games"].size(), 1u);
  EXPECT_EQ(progress["games"][0]["game"], "h:hash1");
  EXPECT_EQ(progress["games"][0]["title"], "Lee – Cho");
  EXPECT_EQ(progress["games"][0]["moves"], 20);
  EXPECT_EQ(progress["games"][0]["first_try"], 10);
  // Exactly one timer is due at SYNC_AFTER_FINISH_MS, and firing it raises the sync event.
  EXPECT_EQ(view.fire(SYNC_AFTER_FINISH_MS), 1);
  EXPECT_THAT(events, ::testing::Contains("sync"));
}

// ---- continuing ----

TEST_F(StudyFlowTest, ContinuingRestoresPositionCountsAndClock) {
  add_game(1, 20);
  ASSERT_TRUE(flow->start_study());
  right(9);
  wrong();
  // Moves 1 to 9 are found first try and move 10 at its second click, then move 11 gets a single
  // miss. That makes 12 clicks, 10 found, 9 on the first try.
  right();  // move 10 at the second click
  wrong();  // move 11 has a click
  flow->finish_session();
  const std::int64_t id = session_row().get_int("Session_ID");
  // Puts a known duration on the stored row to check that the clock resumes from it.
  SQLite::Statement(db->connection(), "UPDATE Study_Sessions SET Duration_Seconds = 125.0").exec();

  // Clearing the selection shows that continuing selects the session's own game.
  selected.reset();
  flow->continue_session();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(flow->state.current_session_id, id);
  EXPECT_EQ(c().current_move_index, 11) << "move 12 is the next to guess";
  EXPECT_EQ(view.nav_index, 11);
  EXPECT_EQ(flow->state.successful_moves, 10);
  EXPECT_EQ(flow->state.first_try_success, 9);
  EXPECT_EQ(flow->state.total_attempts_base, 12);
  // 125 stored seconds plus the tick counted at start show as 02:06.
  EXPECT_EQ(view.timer, "Time: 02:06");
  EXPECT_EQ(view.feedback, "Continued session from move 11");
  EXPECT_EQ(session_row().get_int("Continuation_Count"), 1);
  // Continuing rebuilds the stats from the stored attempts: 10 of 11 moves, with the miss on move
  // 11 as the wrong move.
  EXPECT_EQ(view.stats, "Moves: 10/11 (90.9%) | Wrong moves: 1 | Clicks: 12 | Wrong clicks: 2 | 1st: 9 | 2nd: 1 | 3rd+: 0");
  right();
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), 12);
  EXPECT_DOUBLE_EQ(session_row().get_real("Duration_Seconds"), 126.0);
}

TEST_F(StudyFlowTest, ContinueChoiceBetweenLatestAndHighlighted) {
  add_game(1, 20);
  add_game(2, 20);
  // Session 1 of game 1 (one move), then session 2 of game 2 (two moves), the latest; started
  // a minute apart, at 11:59 and 12:00 in the tests' zone.
  for (std::int64_t g : {1, 2}) {
    clock::advance(std::chrono::minutes(1));
    selected = g;
    ASSERT_TRUE(flow->start_study());
    right(static_cast<int>(g));
    flow->finish_session();
  }
  // Reads a stored session row to stand in for the one highlighted in the statistics list.
  const auto row = [&](std::int64_t id) {
    SQLite::Statement q(db->connection(), "SELECT * FROM Study_Sessions WHERE Session_ID = ?");
    q.bind(1, id);
    return fetch_rows(q).front();
  };

  struct Case {
    std::optional<ContinueChoice> answer;  // none: no question expected
    std::optional<std::int64_t> highlighted;
    std::optional<std::int64_t> continued;
  };
  // A question appears only when a highlighted session differs from the latest one. Cancel
  // continues nothing. Continuing session 1 then finishing it makes it the latest, so the later
  // cases ask nothing and continue session 1.
  const std::vector<Case> cases = {
      {ContinueChoice::Cancel, 1, std::nullopt},
      {ContinueChoice::Latest, 1, 2},
      {ContinueChoice::Highlighted, 1, 1},  // finishing it makes session 1 the latest
      {std::nullopt, 1, 1},                 // the same session twice: no question
      {std::nullopt, std::nullopt, 1},
  };
  for (const Case& k : cases) {
    clock::advance(std::chrono::minutes(1));
    view.asked.clear();
    if (k.answer) view.choices = {*k.answer};
    flow->state.selected_stats_session.reset();
    if (k.highlighted) flow->state.selected_stats_session = row(*k.highlighted);
    flow->continue_session();
    EXPECT_EQ(view.asked.size(), k.answer ? 1u : 0u);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(flow->state.current_session_id, k.continued);
    if (k.answer == ContinueChoice::Cancel) {
      ASSERT_EQ(view.asked.size(), 1u);
      // Each choice shows game, mode, the move reached out of the total, and the start time. The
      // latest session is listed first.
      EXPECT_EQ(view.asked[0].first, "Game #2, Full Study, move 2/20, 2023-11-15 12:00");
      EXPECT_EQ(view.asked[0].second, "Game #1, Full Study, move 1/20, 2023-11-15 11:59");
    }
    if (flow->state.is_studying) flow->finish_session();
  }
}

TEST_F(StudyFlowTest, ContinueWithNothingToContinueOrAGameNotListed) {
  // With no stored session, an information box replaces the continuation.
  flow->continue_session();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].title, "Continue Session");
  EXPECT_EQ(view.boxes[0].text, "No saved session with remaining moves was found.");

  add_game(7, 10);
  ASSERT_TRUE(flow->start_study());
  right();
  flow->finish_session();
  // Once the game is gone from the list, continuing is refused with a warning and the continuation
  // count is not raised.
  games.clear();
  view.boxes.clear();
  flow->continue_session();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, "warning");
  EXPECT_EQ(view.boxes[0].text, "Game #7 was not found in the current list.");
  EXPECT_EQ(session_row().get_int("Continuation_Count"), 0);
}

TEST_F(StudyFlowTest, ContinuingASeriesSessionIsLeftToTheSeries) {
  add_game(1, 10);
  // A session stored with the spaced-repetition mode is left to that series' own continue command
  // and does not start.
  flow->state.session_game_mode = MODE_SPACED_REPETITION;
  ASSERT_TRUE(flow->start_study());
  right();
  flow->finish_session();
  view.boxes.clear();
  flow->continue_session();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "Use Game -> Continue Study for Spaced Repetition sessions.");
  EXPECT_FALSE(flow->state.is_studying);
}

// ---- the order of the writes ----

std::vector<std::string>* g_writes = nullptr;

// SQLite trace callback that names each write by the start of its SQL text and appends the name to
// g_writes when one is set. Settings writes carry their key as a bound value, so the statement is
// expanded with its values and the first quoted literal is taken as the key. It always returns 0,
// as a statement trace callback must.
int trace_writes(unsigned, void*, void* stmt, void* sql) {
  const std::string text = static_cast<const char*>(sql);
  std::string kind;
  if (text.rfind("INSERT INTO Study_Sessions", 0) == 0) kind = "start_session";
  else if (text.rfind("INSERT INTO Guess_Attempts", 0) == 0) kind = "click";
  else if (text.rfind("UPDATE Study_Sessions SET Duration_Seconds", 0) == 0) kind = "progress";
  else if (text.rfind("UPDATE Study_Sessions SET Completed_At", 0) == 0) kind = "complete_session";
  else if (text.rfind("UPDATE Study_Sessions SET Continuation_Count", 0) == 0) kind = "continuation";
  else if (text.rfind("INSERT INTO Game_Progress", 0) == 0) kind = "studied";
  else if (text.rfind("INSERT OR REPLACE INTO Study_Settings", 0) == 0) {
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    const std::string full = expanded ? expanded : "";
    // sqlite3_expanded_sql allocates its result, which must be freed with sqlite3_free once it has
    // been copied.
    sqlite3_free(expanded);
    const auto a = full.find('\'');
    kind = "setting " + full.substr(a + 1, full.find('\'', a + 1) - a - 1);
  }
  if (!kind.empty() && g_writes) g_writes->push_back(kind);
  return 0;
}

TEST_F(StudyFlowTest, OrderOfTheWrites) {
  std::vector<std::string> writes;
  g_writes = &writes;
  sqlite3_trace_v2(db->connection().getHandle(), SQLITE_TRACE_STMT, trace_writes, nullptr);
  // The hooks push into the same list, so their order relative to the database writes shows up.
  flow->hooks.review_answer = [&](int, int) {
    writes.push_back("review");
    return false;
  };
  flow->hooks.note_mistake = [&](int, int) { writes.push_back("mistake"); };
  // The diagram size at finish is saved as board1_size.
  view.diagram_size = 812;
  add_game(1, 5);

  ASSERT_TRUE(flow->start_study());
  wrong();
  right();
  flow->finish_session();
  g_writes = nullptr;
  sqlite3_trace_v2(db->connection().getHandle(), 0, nullptr, nullptr);
  // The selected game is saved before the session row is inserted, and each click is inserted as
  // it happens. The progress update, the hooks and the Game_Progress insert follow the correct
  // click. The board size is saved before the completion stamp.
  EXPECT_THAT(writes, ElementsAre("setting last_game_id", "start_session", "click", "click", "progress", "review",
                                  "mistake", "studied", "setting board1_size", "complete_session"));
  EXPECT_EQ(db->get_setting("board1_size"), "812");
  EXPECT_EQ(s.board1_size, 812);
}

// ---- a start while a study runs ----

TEST_F(StudyFlowTest, AStartDuringAStudyEndsTheRunningOneFirst) {
  // Every running mode is paired with every next mode, including itself, so all 16 switches are
  // checked.
  const std::vector<std::string> modes = {MODE_FULL_STUDY, MODE_GUESS_NEXT_MOVE, MODE_SEQUENTIAL, MODE_VIEW_GAME};
  const auto start = [this](const std::string& mode) {
    return mode == MODE_VIEW_GAME ? flow->view_game() : flow->quick_start_mode(mode);
  };
  // The next move of the running study, clicked on the replay board.
  const auto click_next = [this] {
    const auto& st = flow->state;
    // In view mode the replay board's index picks the move, because the game controller does not
    // advance there.
    const int n = st.view_mode ? view.nav_index : c().current_move_index;
    const MoveRecord m = c().diagram_renderer->moves.at(static_cast<std::size_t>(n));
    flow->board2_click(m.x, m.y);
  };
  const auto open_sessions = [this] {
    SQLite::Statement q(db->connection(), "SELECT COUNT(*) FROM Study_Sessions WHERE Completed_At IS NULL");
    q.executeStep();
    return q.getColumn(0).getInt();
  };
  const auto clicks_of = [this](std::int64_t session) {
    SQLite::Statement q(db->connection(),
                        "SELECT COUNT(*) FROM Guess_Attempts WHERE Session_ID = ? AND Is_Correct = 1");
    q.bind(1, session);
    q.executeStep();
    return q.getColumn(0).getInt();
  };
  add_game(1, 12);
  add_game(2, 12);
  // Each pass starts on game 1, makes one correct click, and then starts game 2 while that study
  // is still running.
  for (const std::string& running : modes) {
    for (const std::string& next : modes) {
      const std::string pair = running + " then " + next;
      selected = 1;
      ASSERT_TRUE(start(running)) << pair;
      click_next();
      const std::int64_t first = *flow->state.current_session_id;
      view.boxes.clear();

      selected = 2;
      ASSERT_TRUE(start(next)) << pair;
      const Row old = session_row_by_id(first);
      // The running session is completed with its own mode and its one found move, and leaving it
      // shows no summary.
      EXPECT_FALSE(old.get_text("Completed_At").empty()) << pair;
      EXPECT_EQ(old.get_text("Game_Mode"), running) << pair;
      EXPECT_EQ(old.get_int("Moves_Guessed"), 1) << pair;
      EXPECT_TRUE(view.boxes.empty()) << pair << ": no summary when a study is left";

      const std::int64_t second = *flow->state.current_session_id;
      EXPECT_NE(second, first) << pair;
      const Row now = session_row_by_id(second);
      EXPECT_EQ(now.get_text("Game_Mode"), next) << pair;
      EXPECT_EQ(now.get_int("Game_ID"), 2) << pair;
      // Exactly one session stays open, and only one clock timer runs.
      EXPECT_EQ(open_sessions(), 1) << pair;
      EXPECT_EQ(flow->state.view_mode, next == MODE_VIEW_GAME) << pair;
      EXPECT_EQ(view.view_buttons, next == MODE_VIEW_GAME) << pair;
      EXPECT_EQ(view.diagram_open, next == MODE_FULL_STUDY || next == MODE_SEQUENTIAL) << pair;
      EXPECT_EQ(view.panel, "study") << pair;
      EXPECT_EQ(view.count_timers(CLOCK_TICK_MS), 1) << pair << ": one clock";

      click_next();
      EXPECT_EQ(clicks_of(second), 1) << pair << ": the new study takes the click";
      EXPECT_EQ(clicks_of(first), 1) << pair;
      if (next == MODE_VIEW_GAME) {
        // In view mode a correct click is counted in view_total_count and does not move the game
        // index.
        EXPECT_EQ(flow->state.view_total_count, 1) << pair;
      } else {
        EXPECT_EQ(c().current_move_index, 1) << pair;
        EXPECT_EQ(session_row_by_id(second).get_int("Moves_Guessed"), 1) << pair;
      }
      flow->finish_session();
      EXPECT_EQ(open_sessions(), 0) << pair;
    }
  }
}

TEST_F(StudyFlowTest, AStartThatIsRefusedLeavesTheRunningStudyAsItWas) {
  add_game(1, 12);
  ASSERT_TRUE(flow->view_game());
  const std::int64_t running = *flow->state.current_session_id;
  // An id with no game makes the quick start fail before anything about the running view session
  // is touched.
  selected = 99;
  EXPECT_FALSE(flow->quick_start_mode(MODE_FULL_STUDY));
  EXPECT_TRUE(flow->state.is_studying);
  EXPECT_TRUE(flow->state.view_mode);
  EXPECT_EQ(flow->state.current_session_id, running);
  EXPECT_EQ(flow->state.session_game_mode, MODE_VIEW_GAME);
  EXPECT_TRUE(session_row_by_id(running).get_text("Completed_At").empty());
}

// A continued session is continued once: a start during it makes a session of its own.
TEST_F(StudyFlowTest, AStartDuringAContinuedStudyMakesANewSession) {
  add_game(1, 12);
  for (const bool view_next : {false, true}) {
    SCOPED_TRACE(view_next ? "then View Game" : "then a quick start");
    ASSERT_TRUE(flow->start_study());
    right();
    const std::int64_t first = *flow->state.current_session_id;
    // false finishes without a summary box.
    flow->finish_session(false);
    // As Continue Session does it.
    flow->state.resume_session_data = session_row_by_id(first);
    // With the stored row as resume data, the start reopens that same session instead of inserting
    // a new one.
    ASSERT_TRUE(flow->start_study());
    ASSERT_EQ(flow->state.current_session_id, first);

    // Starting again during the continued study must not continue it a second time. It gets a new
    // row with no guesses and a zero view count, and the first session keeps its one guess.
    ASSERT_TRUE(view_next ? flow->view_game() : flow->quick_start_mode(MODE_FULL_STUDY));
    const std::int64_t second = *flow->state.current_session_id;
    EXPECT_NE(second, first);
    EXPECT_EQ(session_row_by_id(second).get_text("Game_Mode"), view_next ? MODE_VIEW_GAME : MODE_FULL_STUDY);
    EXPECT_EQ(session_row_by_id(second).get_int("Moves_Guessed"), 0);
    EXPECT_EQ(flow->state.view_total_count, 0);
    EXPECT_EQ(session_row_by_id(first).get_int("Moves_Guessed"), 1);
    flow->finish_session(false);
  }
}

TEST_F(StudyFlowTest, GuessValuesSavedDuringAStudyApplyFromTheNextStart) {
  // The guess values in place at start (5, 1, 3) are the ones in force. The values changed below
  // wait for the next start.
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  s.hint_board2_enabled = false;
  s.max_attempts = 5;
  s.guess_initial_hint_size = 5;
  s.guess_hint_reduce_per_attempt = 1;
  s.guess_auto_place_after = 3;
  add_game(1, 12);
  ASSERT_TRUE(flow->start_study());
  // Saved by the guess-next-move dialog while the study runs.
  s.guess_initial_hint_size = 2;
  s.guess_hint_reduce_per_attempt = 0;
  s.guess_auto_place_after = 1;

  wrong();
  EXPECT_EQ(view.feedback, "Wrong! Distance: 36.0 - Hint: 5x5 region (Attempt 1)");
  EXPECT_EQ(c().current_move_index, 0);
  wrong();
  EXPECT_EQ(view.feedback, "Wrong! Distance: 36.0 - Hint: 4x4 region (Attempt 2)");
  wrong();
  EXPECT_EQ(c().current_move_index, 1) << "placed at the third wrong click, as at the start";

  // After a new start the changed values apply: auto_after 1 places the move at the first wrong
  // click. The text reports the placing attempt (1), not the limit of 5.
  flow->finish_session();
  ASSERT_TRUE(flow->start_study());
  wrong();
  EXPECT_EQ(view.feedback, "Max attempts reached (1). Correct move placed automatically.");
  EXPECT_EQ(c().current_move_index, 1);
  wrong();
  EXPECT_EQ(c().current_move_index, 2);
}

}  // namespace
}  // namespace tavo::test
