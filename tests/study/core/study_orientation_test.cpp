// Studies in a turned, mirrored or colour-swapped orientation: the boards show the record so,
// and every stored figure is the one of the same study played as recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "study/core/orientation.h"
#include "study/core/study_flow_fixture.h"

namespace tavo::test {
namespace {

struct Variant {
  Symmetry symmetry;
  bool swap;
  std::string name() const { return std::string(symmetry_name(symmetry)) + (swap ? "+swap" : ""); }
};

std::vector<Variant> all_variants() {
  std::vector<Variant> out;
  for (int i = 0; i < SYMMETRY_COUNT; ++i)
    for (bool swap : {false, true}) out.push_back({static_cast<Symmetry>(i), swap});
  return out;
}

// Everything a study leaves behind that could depend on the orientation.
struct Outcome {
  std::vector<std::string> sessions;
  std::vector<std::string> attempts;
  std::vector<std::string> deck;  // what the flow handed to the mistake deck
  std::vector<std::string> boxes;
  std::string progress;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << ::testing::PrintToString(o.sessions) << ::testing::PrintToString(o.attempts)
      << ::testing::PrintToString(o.deck) << ::testing::PrintToString(o.boxes) << o.progress;
}

class StudyOrientationTest : public StudyFlowTest {
 protected:
  void set_orientation(const Variant& v) {
    const bool turned = v.symmetry != Symmetry::Identity;
    db->set_setting("study_orientation", turned ? ORIENTATION_FIXED : ORIENTATION_AS_RECORDED);
    if (turned) db->set_setting("study_orientation_fixed", symmetry_name(v.symmetry));
    db->set_setting("study_swap_colours", v.swap ? SWAP_ALWAYS : SWAP_NEVER);
  }

  // Every row of a table as text, without the columns the database stamps with its own clock.
  std::vector<std::string> table(const std::string& name) {
    SQLite::Statement q(db->connection(), "SELECT * FROM " + name + " ORDER BY 1");
    std::vector<std::string> out;
    for (const Row& r : fetch_rows(q)) {
      std::string line;
      for (const auto& [column, value] : r.values())
        if (column != "Timestamp") line += column + "=" + r.get_text(column, "null") + ";";
      out.push_back(line);
    }
    return out;
  }

  // Plays a study of game 1 clicking where the record's moves are shown: move i is missed
  // kMisses[i] times first (three misses place it automatically).
  Outcome play(const Variant& v, const std::string& mode) {
    static const std::vector<int> kMisses = {0, 1, 0, 2, 3, 0, 1, 0, 0, 2, 0, 3, 0, 0};
    const std::vector<MoveRecord> record = distinct_moves(static_cast<int>(kMisses.size()));
    const Orientation shown(v.symmetry, v.swap);
    s.game_mode = mode;
    s.max_attempts = 3;
    s.guess_auto_place_after = 3;
    set_orientation(v);
    add_game(1, static_cast<int>(record.size()));
    EXPECT_TRUE(flow->start_study());
    EXPECT_EQ(flow->state.orientation, shown);
    // No move of the record is on its bottom row: that point, shown, is never the move.
    const Point miss = shown.to_view(Point{18, 18});
    for (std::size_t i = 0; i < record.size(); ++i) {
      const Point at = shown.to_view(Point{record[i].x, record[i].y});
      EXPECT_EQ(next_move().x, at.first) << "move " << i + 1;
      EXPECT_EQ(next_move().y, at.second) << "move " << i + 1;
      for (int k = 0; k < kMisses[i]; ++k) flow->board1_click(miss.first, miss.second);
      if (kMisses[i] < 3) flow->board1_click(at.first, at.second);
      // The stone stands where it is shown, in its shown colour.
      EXPECT_EQ(c().board_stones[at], v.swap ? (i % 2 == 0 ? StoneColor::WHITE : StoneColor::BLACK)
                                             : (i % 2 == 0 ? StoneColor::BLACK : StoneColor::WHITE));
    }
    view.ticks(30);
    view.fire(FINISH_AFTER_GAME_MS);  // the finish (and a wrong click's circle, on the same delay)
    Outcome o;
    o.sessions = table("Study_Sessions");
    o.attempts = table("Guess_Attempts");
    o.deck = events;
    for (const Box& b : view.boxes) o.boxes.push_back(b.kind + ": " + b.text);
    o.progress = store->unsynced().dump();
    return o;
  }
};

TEST_F(StudyOrientationTest, EveryVariantStoresWhatTheStudyAsRecordedStores) {
  for (const std::string mode : {MODE_FULL_STUDY, MODE_GUESS_NEXT_MOVE, MODE_SEQUENTIAL}) {
    start_over();
    const Outcome recorded = play({Symmetry::Identity, false}, mode);
    ASSERT_EQ(recorded.attempts.size(), 24u) << mode;  // 14 moves: 12 misses, 12 found, 2 placed
    ASSERT_EQ(recorded.boxes.size(), 1u) << "the session result";
    ASSERT_THAT(recorded.deck, ::testing::Contains("mistake 5 3"));
    for (const Variant& v : all_variants()) {
      SCOPED_TRACE(mode + " " + v.name());
      start_over();
      EXPECT_EQ(play(v, mode), recorded);
    }
  }
}

TEST_F(StudyOrientationTest, HintsAndAutomaticPlacementAreShownTurned) {
  // Move 1 of the record is at the top-left corner (0, 0), move 2 at (1, 0).
  set_orientation({Symmetry::Rotate90, true});
  s.max_attempts = 1;
  add_game(1, 10);
  ASSERT_TRUE(flow->start_study());
  ASSERT_TRUE(view.diagram_hint);
  EXPECT_EQ(view.diagram_hint->correct_x, 18);  // the top-left corner turned to the top right
  EXPECT_EQ(view.diagram_hint->correct_y, 0);
  EXPECT_GE(18, view.diagram_hint->region.min_x);
  EXPECT_LE(18, view.diagram_hint->region.max_x);
  EXPECT_GE(0, view.diagram_hint->region.min_y);
  EXPECT_LE(0, view.diagram_hint->region.max_y);

  flow->board1_click(0, 0);  // the point of the record is wrong here, and the move is placed
  EXPECT_EQ(attempts(), std::vector<std::string>{"1:1:0"});
  ASSERT_EQ(c().played_moves.size(), 1u);
  EXPECT_EQ(c().played_moves[0], (MoveRecord{18, 0, StoneColor::WHITE}));
  EXPECT_EQ(c().board_stones.count({0, 0}), 0u);
  EXPECT_EQ(view.diagram_hint->correct_x, 18);  // move 2 at (1, 0) is shown at (18, 1)
  EXPECT_EQ(view.diagram_hint->correct_y, 1);

  // The guess hint of the replay board, in a mirrored study.
  start_over();
  set_orientation({Symmetry::MirrorTopBottom, false});
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  add_game(1, 10);
  ASSERT_TRUE(flow->start_study());
  flow->board1_click(9, 9);
  ASSERT_TRUE(view.board2_hint);
  EXPECT_EQ(view.board2_hint->correct_x, 0);
  EXPECT_EQ(view.board2_hint->correct_y, 18);
  EXPECT_LE(view.board2_hint->region.min_y, 18);
  EXPECT_GE(view.board2_hint->region.max_y, 18);
  EXPECT_LE(view.board2_hint->region.min_x, 0);
}

TEST_F(StudyOrientationTest, TheViewerScoresClicksOnTheTurnedMoves) {
  set_orientation({Symmetry::Rotate180, true});
  add_game(1, 4);  // moves at (0, 0), (1, 0), (2, 0), (3, 0) as recorded
  ASSERT_TRUE(flow->view_game());
  ASSERT_EQ(c().played_moves.size(), 4u);
  EXPECT_EQ(c().played_moves[0], (MoveRecord{18, 18, StoneColor::WHITE}));
  flow->board2_click(18, 18);
  flow->board2_click(1, 0);  // move 2's point as recorded: wrong here
  view.fire(VIEW_WRONG_CLICK_MS);
  flow->board2_click(16, 18);
  EXPECT_EQ(view.stats, "Correct: 2/3 (67%)");
  EXPECT_EQ(attempts(), (std::vector<std::string>{"1:1:1", "2:1:0", "3:1:1"}));
}

TEST_F(StudyOrientationTest, SwappedColoursNameTheShownSidesAndPlayAsTheShownColour) {
  set_orientation({Symmetry::MirrorLeftRight, true});
  s.game_mode = MODE_GUESS_NEXT_MOVE;
  s.play_as_color = "black";
  add_game(1, 10, "Lee", "Cho", "B+R");
  ASSERT_TRUE(flow->start_study());
  EXPECT_EQ(view.game_info, "Cho vs Lee (W+R) - Play as: Black - Mirrored left to right, colours swapped");
  // Black on the board is the record's White: move 1 is placed, move 2 is the first to find.
  EXPECT_EQ(c().current_move_index, 1);
  EXPECT_EQ(next_move(), (MoveRecord{17, 0, StoneColor::BLACK}));
  flow->board1_click(17, 0);
  EXPECT_EQ(attempts(), std::vector<std::string>{"2:1:1"});
  ASSERT_TRUE(flow->shown_game());
  EXPECT_EQ(flow->shown_game()->get_text("Black_Player"), "Cho");
  flow->finish_session();
  // What is kept names the game as it is.
  EXPECT_EQ(store->unsynced()["games"][0]["title"], "Lee – Cho");
  EXPECT_FALSE(flow->shown_game());
}

TEST_F(StudyOrientationTest, ARandomOrientationHoldsForTheWholeStudy) {
  db->set_setting("study_orientation", ORIENTATION_RANDOM);
  db->set_setting("study_swap_colours", SWAP_RANDOM);
  add_game(1, 6);
  std::set<std::pair<int, bool>> drawn;
  for (int study = 0; study < 40; ++study) {
    ASSERT_TRUE(flow->start_study());
    const Orientation o = flow->state.orientation;
    drawn.insert({static_cast<int>(o.symmetry()), o.swaps_colours()});
    for (int k = 0; k < 5; ++k) {
      const MoveRecord m = next_move();
      const MoveRecord at = o.to_view(distinct_moves(6)[static_cast<std::size_t>(c().current_move_index)]);
      EXPECT_EQ(m, at);
      flow->board1_click(m.x, m.y);
      EXPECT_EQ(flow->state.orientation, o);
    }
    flow->finish_session();
  }
  EXPECT_GT(drawn.size(), 8u);
}

}  // namespace
}  // namespace tavo::test
