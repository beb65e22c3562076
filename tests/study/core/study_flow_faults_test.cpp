// Every write of a study failed in turn: afterwards the counters, the stored rows, the texts
// shown and what "Continue Session" offers must still agree, and the study goes on or ends cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "study/core/study_flow.h"
#include "study/core/study_flow_fixture.h"
#include "test_support/write_faults.h"

namespace tavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Row writes to these tables are the ones WriteFaults watches; a site number below is a 1-based
// position in the sequence of those writes that TheScenarioWritesEachSiteOnce expects.
const std::vector<std::string> kStudyTables = {"Study_Settings", "Study_Sessions", "Guess_Attempts",
                                               "Mistake_Cards", "Game_Progress"};

// The one row write, in a clean run of the scenario below, that each case fails.
enum Site {
  // Values follow that expected sequence from 1: kLastGameSetting is the first write
  // (Study_Settings insert), kWrongClick = 3 the first Guess_Attempts insert, kProgressMove1 = 5
  // the first Study_Sessions update, kMistakeCard = 6 the Mistake_Cards insert.
  kLastGameSetting = 1,
  kSessionStart,
  kWrongClick,
  kRightClickMove1,
  kProgressMove1,
  kMistakeCard,
  kRightClickMove2,
  kProgressMove2,
  kRightClickMove3,
  kProgressLastMove,
  kStudiedRecord,
  kFinish,
  // Equals kFinish, 12, the number of writes in a clean run, so the loop over sites covers every
  // one.
  kSiteCount = kFinish
};

class StudyFlowFaultTest : public StudyFlowTest {
 protected:
  // Runs again on each start_over, so every case gets the three-move game 1 and this hook on its
  // new flow.
  void SetUp() override {
    StudyFlowTest::SetUp();
    add_game(1, 3);
    // The window's mistake hook: a move that took more than one click becomes a card.
    flow->hooks.note_mistake = [this](int n, int a) {
      if (a > 1) store->missed("h:hash1", n);
    };
  }

  // Searches the whole log because later lines, such as the next "Correct!" text, overwrite the
  // current feedback after an error line.
  bool any_feedback_with(const std::string& part) const {
    for (const std::string& f : view.feedback_log)
      if (f.find(part) != std::string::npos) return true;
    return false;
  }
  // Title and text joined with " / ", so one substring match can check both, as in "Error / Failed
  // to start study: ".
  std::vector<std::string> box_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const Box& b : view.boxes)
      if (b.kind == kind) out.push_back(b.title + " / " + b.text);
    return out;
  }

  // A user who starts again after a failed start, clicks once wrong on move 1, and clicks each
  // move until it is taken; then the automatic finish runs.
  void play() {
    // When site 1 or 2 fails the first start, the retry must succeed because only one write fails.
    // An ASSERT here only leaves play(), so callers check HasFatalFailure.
    if (!flow->start_study()) {
      ASSERT_TRUE(flow->start_study());
    }
    // Clicks wrong only while move 1 has no stored click, so exactly one wrong click is stored
    // even when storing it failed and it has to be repeated; every other click is right. A clean
    // run takes 4 clicks; the cap of 12 stops the loop if a failure keeps a move from being
    // placed.
    for (int clicks = 0; clicks < 12 && !c().is_game_completed(); ++clicks) {
      if (c().current_move_index == 0 && c().move_guesser.current_attempts == 0)
        wrong();
      else
        right();
    }
    ASSERT_TRUE(c().is_game_completed());
    // Memory agrees with the stored clicks before the finish clears it.
    EXPECT_EQ(flow->state.successful_moves, 3);
    EXPECT_EQ(flow->state.first_try_success, 2);
    EXPECT_EQ(flow->state.total_attempts, 4);
    EXPECT_EQ(view.stats, "Moves: 3/3 (100.0%) | Wrong moves: 0 | Clicks: 4 | Wrong clicks: 1 | 1st: 2 | 2nd: 1 | 3rd+: 0");
    ASSERT_TRUE(flow->state.is_studying);
    // Completing the game only schedules the finish; it runs when this delay's timer is fired.
    view.fire(FINISH_AFTER_GAME_MS);
    ASSERT_FALSE(flow->state.is_studying) << "the completed game was not finished";
  }
};

// A run with no fault: its write order defines the Site values.
TEST_F(StudyFlowFaultTest, TheScenarioWritesEachSiteOnce) {
  WriteFaults faults(db->connection(), kStudyTables);
  play();
  EXPECT_THAT(faults.writes(),
              ElementsAre("Study_Settings insert", "Study_Sessions insert", "Guess_Attempts insert",
                          "Guess_Attempts insert", "Study_Sessions update", "Mistake_Cards insert",
                          "Guess_Attempts insert", "Study_Sessions update", "Guess_Attempts insert",
                          "Study_Sessions update", "Game_Progress insert", "Study_Sessions update"));
  EXPECT_EQ(faults.fired(), 0);
}

TEST_F(StudyFlowFaultTest, EachWriteFailedOnceLeavesMemoryRowsAndTextsInAgreement) {
  for (int site = 1; site <= kSiteCount; ++site) {
    SCOPED_TRACE("failed write " + std::to_string(site));
    // A new database file per site, so the session count and the attempt list below hold only this
    // case's rows.
    start_over();
    {
      WriteFaults faults(db->connection(), kStudyTables);
      faults.fail_at(static_cast<std::size_t>(site));
      play();
      EXPECT_EQ(faults.fired(), 1);
    }
    // Stops the loop when an ASSERT inside play() has already failed.
    if (HasFatalFailure()) return;

    // The study ended cleanly.
    EXPECT_FALSE(flow->state.is_studying);
    EXPECT_EQ(view.panel, "games");
    EXPECT_EQ(view.count_timers(CLOCK_TICK_MS), 0);

    // One session, whose figures are those of its stored clicks; a retried click is stored once.
    EXPECT_EQ(db->connection().execAndGet("SELECT COUNT(*) FROM Study_Sessions").getInt(), 1);
    // A wrong then right click on move 1, then one right click each on moves 2 and 3; a click
    // whose write failed and was repeated appears once.
    EXPECT_THAT(attempts(), ElementsAre("1:1:0", "1:2:1", "2:1:1", "3:1:1"));
    const Row row = session_row();
    EXPECT_EQ(row.get_int("Total_Moves"), 3);
    EXPECT_EQ(row.get_int("Moves_Attempted"), 3);
    EXPECT_EQ(row.get_int("Moves_Guessed"), 3);
    EXPECT_EQ(row.get_int("First_Try_Success"), 2);
    EXPECT_EQ(row.get_int("Current_Move_Index"), 3);
    // Completed_At stays null only when the finish write itself failed.
    EXPECT_EQ(row.is_null("Completed_At"), site == kFinish);

    // What the user was told.
    const std::string fault = INJECTED_FAULT;
    // Start failures show an error box, though the retried start lets the study finish. A failed
    // finish shows a save error box. Click and progress failures show no box, only a feedback line
    // with "Error: " and the fault text.
    switch (site) {
      case kLastGameSetting:
      case kSessionStart:
        ASSERT_EQ(box_texts("error").size(), 1u);
        EXPECT_THAT(box_texts("error")[0], HasSubstr("Error / Failed to start study: "));
        EXPECT_THAT(box_texts("error")[0], HasSubstr(fault));
        break;
      case kFinish:
        EXPECT_THAT(box_texts("error"), ElementsAre(HasSubstr("Error / Failed to save session: ")));
        EXPECT_THAT(box_texts("error")[0], HasSubstr(fault));
        break;
      case kStudiedRecord:
        // Only logged: the session itself is saved.
        EXPECT_TRUE(box_texts("error").empty());
        break;
      default:
        EXPECT_TRUE(box_texts("error").empty());
        EXPECT_TRUE(any_feedback_with("Error: ")) << "no error line";
        EXPECT_TRUE(any_feedback_with(fault));
    }
    // The summary box appears only when the finish was saved.
    if (site == kFinish) {
      EXPECT_TRUE(box_texts("information").empty()) << "a summary of a session that was not saved";
    } else {
      ASSERT_EQ(box_texts("information").size(), 1u);
      EXPECT_THAT(box_texts("information")[0], HasSubstr("Correct moves: 3 (100.0%)"));
      EXPECT_THAT(box_texts("information")[0], HasSubstr("Total clicks: 4\nWrong clicks: 1"));
    }

    // The deck and the studied-game record.
    EXPECT_EQ(store->card("h:hash1", 1).has_value(), site != kMistakeCard);
    EXPECT_FALSE(store->card("h:hash1", 2).has_value());
    // The Game_Progress row is missing only when its insert was the failed write.
    EXPECT_EQ(db->connection().execAndGet("SELECT COUNT(*) FROM Game_Progress").getInt(),
              site == kStudiedRecord ? 0 : 1);

    // Nothing is left to continue: the game was played to its end.
    view.boxes.clear();
    // Even at kFinish, where Completed_At stays null, nothing is offered because all three moves
    // are stored as done.
    flow->continue_session();
    EXPECT_THAT(box_texts("information"),
                ElementsAre("Continue Session / No saved session with remaining moves was found."));
  }
}

TEST_F(StudyFlowFaultTest, AFailedRecordOfARightClickCountsNothingAndTheRetryCountsOnce) {
  WriteFaults faults(db->connection(), kStudyTables);
  ASSERT_TRUE(flow->start_study());
  // Fails the insert for the very first click, a right one.
  faults.fail_next("Guess_Attempts", "insert");
  right();
  EXPECT_EQ(faults.fired(), 1);
  // Nothing moved on and nothing counted, because the click was not stored.
  EXPECT_EQ(c().current_move_index, 0);
  EXPECT_EQ(flow->state.successful_moves, 0);
  EXPECT_EQ(flow->state.first_try_success, 0);
  EXPECT_EQ(flow->state.total_attempts, 0);
  EXPECT_EQ(view.feedback_color, FeedbackColor::Red);
  EXPECT_THAT(view.feedback, HasSubstr("Error: Could not record a guess attempt"));

  // The retry is stored as attempt 1, so it counts as a first-try success.
  right();
  EXPECT_EQ(c().current_move_index, 1);
  EXPECT_EQ(flow->state.successful_moves, 1);
  EXPECT_EQ(flow->state.first_try_success, 1);
  EXPECT_THAT(attempts(), ElementsAre("1:1:1"));
  EXPECT_EQ(session_row().get_int("Moves_Guessed"), 1);
  EXPECT_EQ(session_row().get_int("First_Try_Success"), 1);
  EXPECT_EQ(view.feedback, "Correct! Move 1 in 1 attempt (0.0s)");

  // Finishing leaves the counts of the single stored click unchanged.
  flow->finish_session();
  EXPECT_EQ(session_row().get_int("Moves_Guessed"), 1);
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), 1);
}

TEST_F(StudyFlowFaultTest, AFailedRecordOfTheLastWrongClickDoesNotPlaceTheMove) {
  // With max 2, the second stored wrong click places the move automatically.
  s.max_attempts = 2;
  WriteFaults faults(db->connection(), kStudyTables);
  ASSERT_TRUE(flow->start_study());
  wrong();
  faults.fail_next("Guess_Attempts", "insert");
  // This would be the second wrong click, but its record fails, so it does not count toward the
  // maximum.
  wrong();
  EXPECT_EQ(c().current_move_index, 0) << "placed after a click that was not stored";
  EXPECT_EQ(c().move_guesser.current_attempts, 1);
  // Stored as attempt 2; reaching the maximum places the move.
  wrong();
  EXPECT_EQ(c().current_move_index, 1);
  EXPECT_THAT(attempts(), ElementsAre("1:1:0", "1:2:0"));
  EXPECT_EQ(view.feedback, "Max attempts reached (2). Correct move placed automatically.");
}

TEST_F(StudyFlowFaultTest, AFailedSaveOfTheLastMoveStillMakesItsCardAndFinishes) {
  WriteFaults faults(db->connection(), kStudyTables);
  ASSERT_TRUE(flow->start_study());
  // Moves 1 and 2 right; move 3 then takes two clicks, so it gets a card.
  right(2);
  wrong();
  faults.fail_next("Study_Sessions", "update");
  right();
  EXPECT_EQ(faults.fired(), 1);
  EXPECT_TRUE(store->card("h:hash1", 3).has_value()) << "the move's card was skipped";
  EXPECT_THAT(view.feedback, HasSubstr("Error: Could not save the session progress"));
  EXPECT_EQ(view.feedback_color, FeedbackColor::Red);
  // Index 2 is from move 2's save, since move 3's save failed.
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), 2);  // the save before it

  // The finish still stores index 3 and the counts, although the last progress save failed.
  view.fire(FINISH_AFTER_GAME_MS);
  EXPECT_FALSE(flow->state.is_studying);
  const Row row = session_row();
  EXPECT_FALSE(row.is_null("Completed_At"));
  EXPECT_EQ(row.get_int("Current_Move_Index"), 3);
  EXPECT_EQ(row.get_int("Moves_Guessed"), 3);
  EXPECT_EQ(box_texts("information").size(), 1u);
}

TEST_F(StudyFlowFaultTest, AFailingMistakeHookStillFinishesTheGame) {
  // The mistake hook throws on every call.
  flow->hooks.note_mistake = [](int, int) { throw std::runtime_error("deck unavailable"); };
  ASSERT_TRUE(flow->start_study());
  right(3);
  EXPECT_EQ(view.feedback, "Error: deck unavailable");
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), 3);
  // Exactly one finish timer is pending despite the hook's error.
  EXPECT_EQ(view.fire(FINISH_AFTER_GAME_MS), 1);
  EXPECT_FALSE(flow->state.is_studying);
}

TEST_F(StudyFlowFaultTest, AFailedFinishTellsTheUserAndLeavesTheSessionToContinue) {
  WriteFaults faults(db->connection(), kStudyTables);
  ASSERT_TRUE(flow->start_study());
  // Move 1 right, then one wrong click on move 2 before the failed finish.
  right();
  wrong();
  view.ticks(41);
  faults.fail_next("Study_Sessions", "update");
  flow->finish_session(true);
  EXPECT_EQ(faults.fired(), 1);
  EXPECT_EQ(view.panel, "games");
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_THAT(box_texts("error"), ElementsAre(HasSubstr("Error / Failed to save session: Could not finish the study session")));
  EXPECT_TRUE(box_texts("information").empty());
  EXPECT_TRUE(session_row().is_null("Completed_At"));

  // The last saved progress is what is offered next: move 1 done, move 2 to find.
  view.boxes.clear();
  flow->continue_session();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(view.feedback, "Continued session from move 1");
  EXPECT_EQ(flow->state.successful_moves, 1);
  // Moves 2 and 3, completing the game.
  right(2);
  view.fire(FINISH_AFTER_GAME_MS);
  const Row row = session_row();
  EXPECT_EQ(row.get_int("Moves_Guessed"), 3);
  EXPECT_EQ(row.get_int("Continuation_Count"), 1);
  // A continued move counts its clicks afresh.
  EXPECT_THAT(attempts(), ElementsAre("1:1:1", "2:1:0", "2:1:1", "3:1:1"));
}

TEST_F(StudyFlowFaultTest, AContinuationThatCannotBeCountedIsNotStartedAndNotKept) {
  ASSERT_TRUE(flow->start_study());
  right();
  // Leaves a session with moves 2 and 3 still to play.
  flow->finish_session();
  const std::int64_t first = session_row().get_int("Session_ID");

  WriteFaults faults(db->connection(), kStudyTables);
  // Fails the update that counts the continuation.
  faults.fail_next("Study_Sessions", "update");
  flow->continue_session();
  EXPECT_FALSE(flow->state.is_studying);
  // Resume data is dropped, so the next start does not continue the old session.
  EXPECT_FALSE(flow->state.resume_session_data.has_value());
  EXPECT_THAT(box_texts("error"), ElementsAre(HasSubstr("Error / Failed to continue session: ")));
  EXPECT_EQ(session_row().get_int("Continuation_Count"), 0);

  // A plain start afterwards is a new session from the first move.
  ASSERT_TRUE(flow->start_study());
  EXPECT_NE(session_row().get_int("Session_ID"), first);
  EXPECT_EQ(c().current_move_index, 0);
}

TEST_F(StudyFlowFaultTest, GoingBackAChunkWhoseClicksCannotBeRemovedStaysWhereItWas) {
  // Chunks of 5 over game 2's 10 moves; add_game selects game 2.
  s.game_mode = MODE_SEQUENTIAL;
  s.sequential_chunk_size = 5;
  add_game(2, 10);
  WriteFaults faults(db->connection(), kStudyTables);
  ASSERT_TRUE(flow->start_study());
  right(3);
  wrong();  // move 4, first click
  // Fails the delete of the chunk's stored clicks, which going back needs.
  faults.fail_next("Guess_Attempts", "delete");
  flow->sequential_back_chunk();
  EXPECT_EQ(faults.fired(), 1);
  EXPECT_EQ(c().current_move_index, 3);
  // Three moves placed; move 4's wrong click still stands.
  EXPECT_EQ(c().chunk_placed_count, 3);
  EXPECT_EQ(view.nav_index, 3);
  EXPECT_THAT(view.feedback, HasSubstr("Error: Could not remove guess attempts"));
  EXPECT_EQ(flow->state.successful_moves, 3);

  right();  // still the second click on move 4
  EXPECT_THAT(attempts(), ElementsAre("1:1:1", "2:1:1", "3:1:1", "4:1:0", "4:2:1"));
  // Now the delete succeeds: all chunk clicks removed and counts reset to zero.
  flow->sequential_back_chunk();
  EXPECT_EQ(c().current_move_index, 0);
  EXPECT_TRUE(attempts().empty());
  EXPECT_EQ(flow->state.successful_moves, 0);
  // Replayed moves count as first tries again, since their old clicks are gone.
  right(4);
  EXPECT_EQ(flow->state.successful_moves, 4);
  EXPECT_EQ(flow->state.first_try_success, 4);
  EXPECT_EQ(session_row().get_int("Moves_Guessed"), 4);
}

TEST_F(StudyFlowFaultTest, AQuickStartWhoseModeCannotBeStoredSaysSoAndStartsNothing) {
  WriteFaults faults(db->connection(), kStudyTables);
  // Fails the write that stores the chosen mode.
  faults.fail_next("Study_Settings", "insert");
  EXPECT_FALSE(flow->quick_start_mode(MODE_GUESS_NEXT_MOVE));
  EXPECT_FALSE(flow->state.is_studying);
  // Both the in-memory mode and the stored setting keep their old value.
  EXPECT_EQ(s.game_mode, MODE_FULL_STUDY);
  EXPECT_THAT(box_texts("error"), ElementsAre(HasSubstr("Error / Failed to start study: ")));
  EXPECT_EQ(db->get_setting("game_mode"), MODE_FULL_STUDY);
}

}  // namespace
}  // namespace tavo::test
