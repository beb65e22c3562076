// The game viewer: scored clicks, the move limit, automatic stepping, continuing a replay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/core/study_flow.h"
#include "study/core/study_flow_fixture.h"

namespace tavo::test {
namespace {

using ::testing::ElementsAre;

// Clicks go to board 2, the replay board, which scores each click against the move at
// view.nav_index.
class ViewModeTest : public StudyFlowTest {
 protected:
  void click_next() {
    // The expected move is the played move at nav_index, and at() throws once the index runs past
    // the played moves.
    const MoveRecord& m = c().played_moves.at(static_cast<std::size_t>(view.nav_index));
    flow->board2_click(m.x, m.y);
  }
  // The point (18, 18) is taken as a miss, since the games these tests add put no move there.
  void click_wrong() { flow->board2_click(18, 18); }
};

TEST_F(ViewModeTest, ScoredClicksUpToTheMoveLimitFinishTheReplay) {
  // With a limit of 5 on a 12-move game only five moves are offered, so the feedback counts to 5,
  // not 12.
  db->set_setting("view_moves_limit", "5");
  add_game(1, 12);
  ASSERT_TRUE(flow->view_game());
  // The viewer leaves the user's own mode unchanged; only the stored session row names the view
  // mode.
  EXPECT_EQ(s.game_mode, MODE_FULL_STUDY) << "the user's mode stays";
  EXPECT_FALSE(view.diagram_open);
  EXPECT_TRUE(view.view_buttons);
  EXPECT_EQ(view.nav_index, 0);
  EXPECT_EQ(view.feedback, "Replay Game: move 1/5");
  EXPECT_EQ(session_row().get_text("Game_Mode"), MODE_VIEW_GAME);

  click_next();
  EXPECT_EQ(view.nav_index, 1);
  EXPECT_EQ(view.stats, "Correct: 1/1 (100%)");
  EXPECT_EQ(view.feedback, "Replay Game: move 2/5");

  click_wrong();
  EXPECT_THAT(view.circles, ElementsAre(std::pair{18, 18}));
  // A wrong click marks a circle and holds the index until the VIEW_WRONG_CLICK_MS timer fires;
  // then it steps on, clears the circle and scores 1 of 2.
  EXPECT_EQ(view.nav_index, 1) << "the next move waits half a second";
  view.fire(VIEW_WRONG_CLICK_MS);
  EXPECT_EQ(view.nav_index, 2);
  EXPECT_TRUE(view.circles.empty());
  EXPECT_EQ(view.stats, "Correct: 1/2 (50%)");

  // Stepping back offers move 2 again, and finding it is scored as a new attempt: 2 of 3, 66.7%
  // shown as 67%.
  flow->navigate(NavStep::Back1);
  EXPECT_EQ(view.feedback, "Replay Game: move 2/5");
  click_next();  // move 2 again
  EXPECT_EQ(view.stats, "Correct: 2/3 (67%)");
  click_next();
  click_next();
  click_next();
  EXPECT_EQ(view.nav_index, 5);
  EXPECT_EQ(view.feedback, "Replay completed.");
  // Index 5 reaches the limit, so a further click only shows the End box and adds no attempt; the
  // total stays 6, five finds plus one miss.
  click_wrong();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].title, "End");
  EXPECT_EQ(view.boxes[0].text, "No more moves to guess!");
  EXPECT_EQ(flow->state.view_total_count, 6);

  view.fire(VIEW_FINISH_MS);
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_EQ(view.boxes[1].title, "Session Result");
  EXPECT_FALSE(view.view_buttons);
  EXPECT_FALSE(flow->state.view_mode);
  EXPECT_EQ(view.panel, "games");
  EXPECT_THAT(attempts(), ElementsAre("1:1:1", "2:1:0", "2:1:1", "3:1:1", "4:1:1", "5:1:1"));
  const Row row = session_row();
  // Total_Moves holds the limit, not the game's 12 moves.
  EXPECT_EQ(row.get_int("Total_Moves"), 5);
  EXPECT_EQ(row.get_int("Moves_Attempted"), 6);
  EXPECT_EQ(row.get_int("Moves_Guessed"), 5);
  EXPECT_EQ(row.get_int("First_Try_Success"), 5);
  EXPECT_EQ(row.get_int("Current_Move_Index"), 5);
  for (const std::string& e : events) EXPECT_EQ(e.find("mistake"), std::string::npos) << "the viewer makes no cards";
}

TEST_F(ViewModeTest, MoveLimitAppliesOnlyBelowTheGameLength) {
  // Limit to moves offered: 0 and the non-numeric x offer the whole game, 5 cuts it, and 12 and 40
  // are at or past the 12 moves, so 12.
  const std::vector<std::pair<std::string, int>> cases = {{"0", 12}, {"5", 5}, {"12", 12}, {"40", 12}, {"x", 12}};
  for (const auto& [limit, offered] : cases) {
    db->set_setting("view_moves_limit", limit);
    add_game(1, 12);
    ASSERT_TRUE(flow->view_game());
    EXPECT_EQ(view.feedback, fmt::format("Replay Game: move 1/{}", offered)) << limit;
    flow->navigate(NavStep::End);
    EXPECT_EQ(view.feedback, fmt::format("Replay Game: move {0}/{0}", offered));
    flow->view_back();
  }
}

TEST_F(ViewModeTest, AutomaticSteppingStopsAtTheLastMoveAndScoresNothing) {
  db->set_setting("view_auto_delay", "250");
  add_game(1, 4);
  ASSERT_TRUE(flow->view_game());
  // Switching on steps once at once and arms a timer of view_auto_delay, 250 ms; each firing steps
  // one more move.
  flow->view_toggle_auto();
  EXPECT_EQ(view.auto_text, "⏸ Pause");
  EXPECT_EQ(view.nav_index, 1) << "one step at once";
  EXPECT_EQ(view.fire(250), 1);
  EXPECT_EQ(view.fire(250), 1);
  EXPECT_EQ(view.fire(250), 1);
  // Three firings after the first step reach move 4, the last, where stepping stops by itself.
  EXPECT_EQ(view.nav_index, 4);
  EXPECT_EQ(view.auto_text, "▶ Auto");
  EXPECT_EQ(view.count_timers(250), 0);
  EXPECT_FALSE(flow->state.view_auto_playing);

  flow->view_toggle_auto();
  EXPECT_EQ(view.nav_index, 4);
  EXPECT_EQ(view.auto_text, "▶ Auto");
  EXPECT_EQ(view.count_timers(250), 0);
  // Automatic steps are not clicks, so nothing is counted or stored.
  EXPECT_EQ(flow->state.view_total_count, 0);
  EXPECT_TRUE(attempts().empty());
  EXPECT_TRUE(flow->state.is_studying) << "automatic steps do not finish the replay";

  flow->navigate(NavStep::Start);
  flow->view_toggle_auto();
  // Switching on and then off keeps the step to move 1 but drops the pending timer.
  flow->view_toggle_auto();
  EXPECT_EQ(view.nav_index, 1);
  EXPECT_EQ(view.count_timers(250), 0) << "switching off cancels the pending step";
  flow->view_toggle_auto();
  flow->finish_session();
  EXPECT_EQ(view.count_timers(250), 0) << "finishing leaves the viewer";
  EXPECT_FALSE(flow->state.view_mode);
}

TEST_F(ViewModeTest, ContinuingASavedReplay) {
  // With the hint off a wrong click steps on at once, so no timer is fired before index 41 is
  // checked.
  s.show_wrong_click_hint = false;
  add_game(1, 60);
  const std::int64_t id = db->start_session(1, 1, 25, 5, 3, MODE_VIEW_GAME);
  const std::vector<std::pair<bool, std::string>> cases = {{true, "Correct: 31/41 (76%)"},
                                                           {false, "Correct: 30/41 (73%)"}};
  for (const auto& [hit, stats] : cases) {
    // Each round resets the same session to 30 correct of 40 clicks at index 40; one more click
    // gives 31/41 (75.6%, shown 76%) or 30/41 (73.2%, shown 73%).
    db->update_session_progress(id, 60, 40, 30, 30, 40, 12.0);
    flow->continue_session();
    ASSERT_TRUE(flow->state.view_mode);
    EXPECT_EQ(view.nav_index, 40);
    EXPECT_EQ(view.feedback, "Replay Game: move 41/60");
    if (hit)
      click_next();
    else
      click_wrong();
    EXPECT_EQ(view.stats, stats);
    EXPECT_EQ(view.nav_index, 41);
    flow->view_back();
    EXPECT_TRUE(view.boxes.empty()) << "Back finishes without a summary";
    EXPECT_FALSE(view.view_buttons);
    EXPECT_EQ(session_row().get_int("Current_Move_Index"), 41);
    EXPECT_EQ(session_row().get_int("Moves_Attempted"), 41);
  }
  // Each continue_session call of the loop counts one continuation.
  EXPECT_EQ(session_row().get_int("Continuation_Count"), 2);
}

}  // namespace
}  // namespace tavo::test
