// Every write of a series' own records failed in turn: after each failure, and after the user
// tries again the ordinary way, the manager, the stored rows, the texts shown and what continuing
// offers must agree, and the series ends where a run without failures ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/core/spaced_repetition_flow_fixture.h"
#include "test_support/write_faults.h"

namespace tavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::vector<std::string> kSeriesTables = {"SR_Sessions", "SR_Slot_Progress"};

class SeriesFaultTest : public SeriesFlowTest {
 protected:
  void SetUp() override {
    SeriesFlowTest::SetUp();
    add_games(2, 3);
  }

  // A user action as the window runs it: what escapes is shown in an error box.
  template <typename Fn>
  void user(Fn fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      sr_view->error("Error", e.what());
    }
    agree();
  }
  // The loaded manager and its session row say the same.
  void agree() {
    const auto m = series->sr_manager;
    if (!m || !m->current_session_id) return;
    SQLite::Statement q(db->connection(), "SELECT * FROM SR_Sessions WHERE SR_Session_ID = ?");
    q.bind(1, static_cast<int64_t>(*m->current_session_id));
    const auto rows = fetch_rows(q);
    ASSERT_EQ(rows.size(), 1u) << "the loaded session has no row";
    const Row& row = rows.front();
    int done = 0;
    for (const Row& r : db->sr_get_session_games(*m->current_session_id)) done += static_cast<int>(r.get_int("Is_Completed"));
    EXPECT_EQ(done, m->current_slot_index);
    EXPECT_EQ(row.get_int("Is_Completed"), m->is_session_completed() ? 1 : 0);
    if (!m->is_session_completed()) {
      EXPECT_EQ(row.get_int("Current_Slot_Index"), m->current_slot_index);
      EXPECT_EQ(row.get_int("Current_Move_Index"), m->current_move_index);
    }
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const Box& b : sr_view->boxes)
      if (b.kind == "error") out.push_back(b.title + " / " + b.text);
    return out;
  }
  bool error_feedback() const {
    for (const std::string& f : view.feedback_log)
      if (f.find(std::string("Error: ")) != std::string::npos && f.find(INJECTED_FAULT) != std::string::npos)
        return true;
    return false;
  }
  // Plays a game move by move, each click as the window runs it; a completed game whose result
  // was not stored is taken up again through the continue entry, as its message says.
  void play_game() {
    const auto game = flow->state.game_controller;
    ASSERT_TRUE(game);
    while (flow->state.game_controller == game && !game->is_game_completed()) user([&] { right(); });
    if (series->sr_manager && !flow->state.is_studying) {
      EXPECT_THAT(errors().back(), HasSubstr("Failed to save the game's result: "));
      user([&] { series->continue_study(); });
    }
  }

  // Session 1 (one game), then session 2 continued through the choice dialog: its first game,
  // "Continue?" answered yes, one move of the second game and a pause. Each step is repeated
  // while what it had to store is missing.
  void scenario() {
    for (int tries = 0; tries < 2 && !series->sr_manager; ++tries) {
      sr_view->start_numbers = {1};
      user([&] { configure(2, 2); });
    }
    ASSERT_TRUE(flow->state.is_studying);
    play_game();
    ASSERT_FALSE(series->sr_manager) << "session 1 did not end";

    for (int tries = 0; tries < 2 && !flow->state.is_studying; ++tries) {
      sr_view->choices = {SrStartChoice::Continue};
      user([&] { series->start(); });
    }
    ASSERT_TRUE(flow->state.is_studying);
    sr_view->answers = {true};
    play_game();
    ASSERT_TRUE(flow->state.is_studying);
    ASSERT_EQ(flow->state.current_game_id, 1);
    user([&] { right(); });
    for (int tries = 0; tries < 2 && flow->state.is_studying; ++tries) {
      sr_view->answers = {true};
      user([&] { series->pause(); });
    }
    ASSERT_FALSE(flow->state.is_studying);
  }
};

TEST_F(SeriesFaultTest, TheScenarioWritesEachSiteOnce) {
  WriteFaults faults(db->connection(), kSeriesTables);
  scenario();
  EXPECT_THAT(faults.writes(),
              ElementsAre("SR_Sessions insert", "SR_Slot_Progress insert",                              // start 1
                          "SR_Slot_Progress update",                                                    // its record
                          "SR_Sessions update", "SR_Sessions update", "SR_Sessions update",             // moves
                          "SR_Slot_Progress update", "SR_Sessions update",                              // end of 1
                          "SR_Sessions insert", "SR_Slot_Progress insert", "SR_Slot_Progress insert",  // start 2
                          "SR_Slot_Progress update",                                                    // its record
                          "SR_Sessions update", "SR_Sessions update", "SR_Sessions update",             // moves
                          "SR_Slot_Progress update", "SR_Sessions update",                              // next game
                          "SR_Slot_Progress update",                                                    // its record
                          "SR_Sessions update",                                                         // a move
                          "SR_Sessions update"));                                                       // pause
  EXPECT_EQ(faults.fired(), 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(SeriesFaultTest, EachWriteFailedOnceLeavesTheSeriesWhereACleanRunLeavesIt) {
  const int kWrites = 20;
  for (int site = 1; site <= kWrites; ++site) {
    SCOPED_TRACE("failed write " + std::to_string(site));
    start_over();
    {
      WriteFaults faults(db->connection(), kSeriesTables);
      faults.fail_at(static_cast<std::size_t>(site));
      scenario();
      EXPECT_EQ(faults.fired(), 1);
    }
    if (HasFatalFailure()) return;

    // The user was told, once: a box, or the red line of a move whose progress was not saved.
    const std::vector<std::string> shown = errors();
    if (shown.empty()) {
      EXPECT_TRUE(error_feedback()) << "a failure nobody was told of";
    } else {
      EXPECT_EQ(shown.size(), 1u);
      EXPECT_THAT(shown[0], HasSubstr(INJECTED_FAULT));
    }

    // The rows of a clean run.
    const std::vector<Row> sessions = sr_sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1].get_int("Is_Completed"), 1);
    EXPECT_EQ(slots(sessions[1].get_int("SR_Session_ID")), (std::vector<std::string>{"2:1:1"}));
    const Row s2 = active();
    EXPECT_EQ(s2.get_int("Session_Number"), 2);
    EXPECT_EQ(slots(s2.get_int("SR_Session_ID")), (std::vector<std::string>{"2:2:1", "1:1:0"}));
    EXPECT_EQ(s2.get_int("Current_Slot_Index"), 1);
    EXPECT_EQ(s2.get_int("Current_Game_ID"), 1);
    EXPECT_EQ(s2.get_int("Current_Move_Index"), 1);
    for (const Row& r : db->sr_get_session_games(sessions[1].get_int("SR_Session_ID")))
      EXPECT_EQ(r.get_int("Moves_Correct"), 3) << "the result of the game played";

    // The paused series in memory, and after a restart: continuing resumes game 1 at move 1.
    ASSERT_TRUE(series->sr_manager);
    EXPECT_EQ(series->sr_manager->current_slot_index, 1);
    EXPECT_EQ(series->sr_manager->current_move_index, 1);
    restart();
    ASSERT_TRUE(series->sr_manager);
    series->continue_study();
    ASSERT_TRUE(flow->state.is_studying);
    EXPECT_EQ(flow->state.current_game_id, 1);
    EXPECT_EQ(c().current_move_index, 1);
  }
}

TEST_F(SeriesFaultTest, AResultNotStoredBeforeARestartIsStoredWhenTheGameIsContinued) {
  sr_view->start_numbers = {1};
  configure(2, 2);
  {
    WriteFaults faults(db->connection(), kSeriesTables);
    faults.fail_next("SR_Slot_Progress", "update");
    user([&] { right(3); });
    EXPECT_EQ(faults.fired(), 1);
  }
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_THAT(errors(), ElementsAre(HasSubstr("Error / Failed to save the game's result: ")));
  EXPECT_EQ(sr_view->menu, true);
  EXPECT_EQ(active().get_int("Current_Move_Index"), 3);

  // Memory is gone; the stored move is the game's end, so continuing ends the game.
  restart();
  series->continue_study();
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_EQ(last_box().title, "Session Complete! 🎉");
  const Row s1 = sr_sessions().front();
  EXPECT_EQ(s1.get_int("Is_Completed"), 1);
  EXPECT_EQ(slots(s1.get_int("SR_Session_ID")), (std::vector<std::string>{"2:1:1"}));
  EXPECT_FALSE(series->sr_manager);
}

}  // namespace
}  // namespace tavo::test
