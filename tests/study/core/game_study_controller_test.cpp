/*
 * Tests GameStudyController. load_game reads SGF text with StudySettings. check_guess counts
 * attempts without moving the position, and advance_move places a move and reports it through two
 * callbacks, one per move and one per diagram change. restore_to_move jumps to any move and resets
 * the guess state. The tests also cover sequential chunks, the two hint boards and displayed move
 * numbers. The fixture fixes the clock at T0 and seeds the random source, so start times compare
 * exactly and random hint regions repeat from run to run.
 */
#include "study/core/game_study_controller.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "study/core/sgf_text.h"
#include "support/clock.h"
#include "support/random.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using ::testing::ElementsAre;

constexpr StoneColor B = StoneColor::BLACK;
constexpr StoneColor W = StoneColor::WHITE;
const clock::TimePoint T0{std::chrono::seconds(1'700'000'000)};

// mode "all" makes one diagram; "moves" makes diagrams of `per` moves. A number given as the mode,
// such as "4", splits the game into that many diagrams.
StudySettings full_study(const std::string& mode = "all", int per = 25) {
  StudySettings s;
  s.diagram_mode = mode;
  s.moves_per_diagram = per;
  return s;
}

StudySettings sequential(int chunk) {
  StudySettings s;
  s.game_mode = "sequential_memorization";
  s.sequential_chunk_size = chunk;
  return s;
}

StudySettings guess_next(const std::string& play_as) {
  StudySettings s;
  s.game_mode = "guess_next_move";
  s.play_as_color = play_as;
  return s;
}

// White moves first after two handicap stones.
const char* const kHandicapGame = "(;GM[1]HA[2]AB[dd][pp];W[qd];B[dc];W[pq];B[cp];W[qq])";

class ControllerTest : public ::testing::Test {
 protected:
  // A fixed clock makes move_start_time equal to T0 after a load, and it only moves with
  // clock::advance.
  void SetUp() override {
    clock::set_fixed_now(T0);
    random::seed(11);
  }
  // Returns the clock to real time so later tests are not affected.
  void TearDown() override { clock::set_fixed_now(std::nullopt); }

  // Plays the next k moves of the record as found moves (one attempt, 2.5 s each).
  void play(int k) {
    for (int i = 0; i < k; ++i) {
      // The renderer's moves are counted from 1, so the next move is current_move_index + 1.
      const auto m = c.diagram_renderer->get_move_at(c.current_move_index + 1);
      ASSERT_TRUE(m);
      c.advance_move(m->x, m->y, m->color, 1, 2.5);
    }
  }

  // Fails if nothing is thrown. Exceptions other than runtime_error are not caught and end the
  // test.
  void expect_error(const std::function<void()>& f, const std::string& message) {
    try {
      f();
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }

  int diagram_events() const {
    int n = 0;
    // rfind at position 0 matches only a prefix, so this counts the events that start with
    // "diagram".
    for (const auto& e : events) n += e.rfind("diagram", 0) == 0;
    return n;
  }

  std::vector<std::string> events;
  // The move callback records current_move_index at the moment of the call. This shows whether the
  // index and any reply were already updated when it ran.
  GameStudyController c{
      [this](int n, int x, int y, StoneColor col, int attempts, double t) {
        events.push_back(fmt::format("move {} at {},{} colour {} attempts {} time {} (index {})", n, x, y,
                                     static_cast<int>(col), attempts, t, c.current_move_index));
      },
      [this](int index, int count) { events.push_back(fmt::format("diagram {}/{}", index, count)); }};
};

TEST_F(ControllerTest, CheckGuessFailures) {
  // With no game loaded, and with a game of no moves, which counts as completed at once, a guess
  // throws rather than returning a result.
  expect_error([&] { c.check_guess(0, 0); }, "No game loaded");

  c.load_game(test::sgf_game({}));
  EXPECT_TRUE(c.is_game_completed());
  expect_error([&] { c.check_guess(0, 0); }, "Game already completed");

  c.load_game(test::sgf_game(test::distinct_moves(3)));
  // The controller expects 5 moves but the record has 3. At index 3 the guess looks for move 4 and
  // throws, and the failed guess is not counted as an attempt.
  c.total_moves = 5;  // a record shorter than the controller believes
  c.restore_to_move(3);
  expect_error([&] { c.check_guess(0, 0); }, "No move at index 4");
  EXPECT_EQ(c.move_guesser.total_moves_attempted, 0);
}

TEST_F(ControllerTest, EmptyControllerAndEmptyGame) {
  EXPECT_FALSE(c.auto_play_next_move());
  // A default controller clamps the restore target to 0, cannot auto-play and offers no hint.
  c.restore_to_move(4);
  EXPECT_EQ(c.current_move_index, 0);
  EXPECT_FALSE(c.get_hint_board1());
  EXPECT_FALSE(c.get_hint_board2());

  StudySettings s = full_study();
  // Even with the second hint allowed from zero attempts, an empty game has no move to hint.
  s.hint_board2_after = 0;
  c.load_game(test::sgf_game({}), s);
  EXPECT_TRUE(c.is_game_completed());
  EXPECT_FALSE(c.auto_play_next_move());
  EXPECT_FALSE(c.get_hint_board1());
  EXPECT_FALSE(c.get_hint_board2());
  ASSERT_NE(c.get_current_diagram(), nullptr);
  EXPECT_EQ(c.get_current_diagram()->start_move, 0);
  // Diagrams are shown counted from 1, so the empty game reads as diagram 1 of 1 with 0 of 0
  // moves.
  const ProgressInfo p = c.get_progress_info();
  EXPECT_EQ((std::vector<int>{p.current_move, p.total_moves, p.current_diagram, p.total_diagrams}),
            (std::vector<int>{0, 0, 1, 1}));
}

TEST_F(ControllerTest, GuessesAreCountedAndNeverMoveThePosition) {
  StudySettings s;
  s.max_attempts = 4;
  c.load_game(test::sgf_game(test::distinct_moves(5)), s);
  EXPECT_EQ(c.move_start_time, T0);
  EXPECT_EQ(c.move_guesser.max_attempts, 4);

  const GuessResult wrong = c.check_guess(3, 4);
  EXPECT_FALSE(wrong.is_correct);
  // The real move is at (0,0), so the guess at (3,4) is 3 + 4 = 7 away. The result reports the
  // real move's colour, number and point.
  EXPECT_EQ(wrong.distance, 7);
  EXPECT_EQ(wrong.color, B);
  EXPECT_EQ(wrong.move_num, 1);
  EXPECT_EQ(std::make_pair(wrong.x, wrong.y), std::make_pair(0, 0));

  EXPECT_TRUE(c.check_guess(0, 0).is_correct);
  EXPECT_TRUE(c.check_guess(0, 0).is_correct);
  // Correct guesses still leave the position alone: three guesses mean three attempts at index 0.
  EXPECT_EQ(c.current_move_index, 0);
  EXPECT_EQ(c.move_guesser.current_attempts, 3);

  clock::advance(std::chrono::seconds(9));
  // The reported time is the 4.5 passed in, not the 9 seconds on the clock. The callback already
  // sees index 1, and the attempts are reset while move_start_time moves to the current time.
  c.advance_move(0, 0, B, 3, 4.5);
  EXPECT_THAT(events, ElementsAre("move 1 at 0,0 colour 1 attempts 3 time 4.5 (index 1)"));
  EXPECT_EQ(c.current_move_index, 1);
  EXPECT_EQ(c.move_guesser.current_attempts, 0);
  EXPECT_EQ(c.move_guesser.total_moves_attempted, 3);
  EXPECT_EQ(c.move_start_time, T0 + std::chrono::seconds(9));
  EXPECT_THAT(c.get_played_moves(), ElementsAre(MoveRecord{0, 0, B}));
  EXPECT_EQ(c.board_stones, (std::map<Point, StoneColor>{{{0, 0}, B}}));

  const GuessResult next = c.check_guess(1, 0);
  EXPECT_TRUE(next.is_correct);
  EXPECT_EQ(next.color, W);
  EXPECT_EQ(next.move_num, 2);
}

TEST_F(ControllerTest, DiagramChangesBeforeTheMoveIsReported) {
  // 60 moves in diagrams of 25 make three: 1–25, 26–50 and 51–60.
  c.load_game(test::sgf_game(test::distinct_moves(60)), full_study("moves", 25));
  ASSERT_EQ(c.diagrams.size(), 3u);
  play(24);
  EXPECT_EQ(diagram_events(), 0);
  play(1);
  ASSERT_GE(events.size(), 2u);
  // Finishing move 25 moves on to diagram index 1 (starting at move 26). That change is reported
  // before the move itself.
  EXPECT_EQ(events[events.size() - 2], "diagram 1/3");
  EXPECT_THAT(events.back(), ::testing::StartsWith("move 25 "));
  EXPECT_EQ(c.diagram_index, 1);
  EXPECT_EQ(c.get_current_diagram()->start_move, 26);

  play(35);
  // After all 60 moves there have been two diagram changes and the last diagram stays current.
  EXPECT_EQ(diagram_events(), 2);
  EXPECT_EQ(c.get_current_diagram(), &c.diagrams.back());
  EXPECT_TRUE(c.is_game_completed());
}

TEST_F(ControllerTest, GuessNextMovePlaysTheOtherColour) {
  // The setup stones dd and pp are (3,3) and (15,15). The user plays black, so in guess_next_move
  // mode there are no diagrams.
  c.load_game(kHandicapGame, guess_next("black"));
  EXPECT_TRUE(c.diagrams.empty());
  EXPECT_EQ(c.get_current_diagram(), nullptr);
  EXPECT_THAT(c.diagram_renderer->setup, ElementsAre(MoveRecord{3, 3, B}, MoveRecord{15, 15, B}));
  // The white first move is on the board at once.
  EXPECT_EQ(c.current_move_index, 1);
  EXPECT_THAT(c.get_played_moves(), ElementsAre(MoveRecord{16, 3, W}));

  const GuessResult g = c.check_guess(3, 2);
  ASSERT_TRUE(g.is_correct);
  EXPECT_EQ(g.move_num, 2);
  // The white reply pq at (15,16) is placed before the callback runs, which is why the black move
  // 2 is reported with index 3.
  c.advance_move(3, 2, B, 1, 1.5);
  // The reply is placed before the callback, which still reports the black move.
  EXPECT_THAT(events, ElementsAre("move 2 at 3,2 colour 1 attempts 1 time 1.5 (index 3)"));
  EXPECT_EQ(c.played_moves.back(), (MoveRecord{15, 16, W}));
  EXPECT_EQ(c.check_guess(2, 15).move_num, 4);

  // Move 4 at cp, (2,15), is followed by the last white move qq, so the game completes at index 5.
  c.advance_move(2, 15, B, 2, 3);
  EXPECT_TRUE(c.is_game_completed());
  EXPECT_EQ(c.current_move_index, 5);
}

TEST_F(ControllerTest, WhoseMovesArePlayedOnLoad) {
  const std::string white_first = "(;GM[1];W[aa];B[bb];W[cc])";
  const std::string black_first = "(;GM[1];B[aa];W[bb];B[cc])";
  const struct {
    const std::string& sgf;
    const char* play_as;
    int index;
  } cases[] = {
      {white_first, "black", 1}, {white_first, "white", 0}, {white_first, "both", 0},
      {white_first, "", 0},      {black_first, "white", 1}, {black_first, "anything", 1},
      {black_first, "black", 0}, {black_first, "both", 0},
  };
  // On load, the opponent's first move is played when it is not the user's colour. White moves
  // first: only playing "black" plays it. Black moves first: "white" and the unknown "anything"
  // both play it, while "black" and "both" do not.
  for (const auto& c_ : cases) {
    c.load_game(c_.sgf, guess_next(c_.play_as));
    EXPECT_EQ(c.current_move_index, c_.index) << c_.sgf << " " << c_.play_as;
  }
  // Only guess_next_move plays automatically.
  StudySettings s = full_study();
  s.play_as_color = "black";
  c.load_game(white_first, s);
  EXPECT_EQ(c.current_move_index, 0);
}

TEST_F(ControllerTest, SequentialChunksAndGoingBack) {
  // 23 moves in chunks of 10 make three diagrams, the last with 3 moves. Each chunk() row is chunk
  // start, chunk size, moves placed and diagram index.
  c.load_game(test::sgf_game(test::distinct_moves(23)), sequential(10));
  auto chunk = [&] {
    const auto ch = c.get_current_sequential_chunk();
    return ch ? std::vector<int>{ch->chunk_start, ch->chunk_size, ch->placed_count, c.diagram_index}
              : std::vector<int>{};
  };
  ASSERT_EQ(c.diagrams.size(), 3u);
  EXPECT_EQ(chunk(), (std::vector<int>{0, 10, 0, 0}));

  // Nothing of the first chunk is placed: going back does nothing, not even an attempt reset.
  c.check_guess(5, 5);
  c.sequential_go_back_chunk();
  EXPECT_EQ(c.move_guesser.current_attempts, 1);

  play(10);
  // Finishing a chunk moves to the next chunk and its diagram (starting at move 11) without firing
  // the diagram callback.
  EXPECT_EQ(chunk(), (std::vector<int>{10, 10, 0, 1}));
  EXPECT_EQ(c.get_current_diagram()->start_move, 11);
  EXPECT_EQ(diagram_events(), 0);

  // At the start of a chunk with nothing placed, going back returns to the start of the chunk
  // before it.
  c.sequential_go_back_chunk();
  EXPECT_EQ(c.current_move_index, 0);
  EXPECT_EQ(chunk(), (std::vector<int>{0, 10, 0, 0}));

  play(13);
  EXPECT_EQ(chunk(), (std::vector<int>{10, 10, 3, 1}));
  // With 3 moves of a chunk placed, going back returns to that chunk's own start and trims
  // played_moves to 10.
  c.sequential_go_back_chunk();
  EXPECT_EQ(c.current_move_index, 10);
  EXPECT_EQ(c.played_moves.size(), 10u);
  EXPECT_EQ(chunk(), (std::vector<int>{10, 10, 0, 1}));

  // The last, shorter chunk never completes; the game just ends.
  play(13);
  EXPECT_TRUE(c.is_game_completed());
  // The last chunk keeps size 10 though it has only 3 moves, and 3 placed ends the game.
  EXPECT_EQ(chunk(), (std::vector<int>{20, 10, 3, 2}));
  EXPECT_EQ(diagram_events(), 0);
}

TEST_F(ControllerTest, AfterTheLastFullChunkTheLastDiagramStays) {
  c.load_game(test::sgf_game(test::distinct_moves(20)), sequential(10));
  play(20);
  EXPECT_TRUE(c.is_game_completed());
  // With 20 moves in chunks of 10, the chunk start moves on to 20, but no diagram follows the last
  // one, so it stays current.
  EXPECT_EQ(c.current_chunk_start, 20);
  EXPECT_EQ(c.get_current_diagram(), &c.diagrams.back());
}

TEST_F(ControllerTest, OtherModesHaveNoChunks) {
  for (const StudySettings& s : {full_study(), guess_next("both")}) {
    c.load_game(test::sgf_game(test::distinct_moves(12)), s);
    EXPECT_FALSE(c.get_current_sequential_chunk());
    play(3);
    // Outside sequential mode there is no chunk, and going back leaves the position as it was.
    c.sequential_go_back_chunk();
    EXPECT_EQ(c.current_move_index, 3);
  }
}

TEST_F(ControllerTest, RestoreToMove) {
  const auto moves = test::distinct_moves(60);
  c.load_game(test::sgf_game(moves), full_study("moves", 25));
  const struct {
    int target, index, diagram;
  } cases[] = {{-5, 0, 0}, {0, 0, 0}, {24, 24, 0}, {25, 25, 1}, {59, 59, 2}, {60, 60, 2}, {999, 60, 2}};
  for (const auto& t : cases) {
    // The guess makes the attempts non-zero and the clock moves on by a second, so each restore
    // visibly resets both.
    if (!c.is_game_completed()) c.check_guess(18, 18);
    clock::advance(std::chrono::seconds(1));
    c.restore_to_move(t.target);
    EXPECT_EQ(c.current_move_index, t.index) << t.target;
    EXPECT_EQ(c.diagram_index, t.diagram) << t.target;
    EXPECT_EQ(c.get_current_diagram(), &c.diagrams[static_cast<std::size_t>(t.diagram)]);
    EXPECT_EQ(c.played_moves, std::vector<MoveRecord>(moves.begin(), moves.begin() + t.index));
    EXPECT_EQ(c.board_stones.size(), static_cast<std::size_t>(t.index));
    EXPECT_EQ(c.is_game_completed(), t.index == 60);
    EXPECT_EQ(c.move_guesser.current_attempts, 0);
    EXPECT_EQ(c.move_start_time, clock::now());
  }
  // Restoring never fires a callback.
  EXPECT_TRUE(events.empty());

  c.restore_to_move(30);
  const ProgressInfo p = c.get_progress_info();
  // At move 30 the position is in the second diagram of 3. It is shown as diagram 2, counted from
  // 1.
  EXPECT_EQ((std::vector<int>{p.current_move, p.total_moves, p.current_diagram, p.total_diagrams}),
            (std::vector<int>{30, 60, 2, 3}));
}

TEST_F(ControllerTest, RestoreSkipsEmptyDiagramsAndSetsChunks) {
  // Four diagrams from two moves: restoring to 0 lands on index 3, passing over diagrams that hold
  // no move.
  c.load_game(test::sgf_game(test::distinct_moves(2)), full_study("4"));
  c.restore_to_move(0);
  EXPECT_EQ(c.diagram_index, 3);

  c.load_game(test::sgf_game(test::distinct_moves(23)), sequential(10));
  const struct {
    int target, start, placed, diagram;
  } cases[] = {{23, 20, 3, 2}, {10, 10, 0, 1}, {15, 10, 5, 1}, {9, 0, 9, 0}, {-1, 0, 0, 0}};
  for (const auto& t : cases) {
    c.restore_to_move(t.target);
    EXPECT_EQ(std::vector<int>({c.current_chunk_start, c.chunk_placed_count, c.diagram_index}),
              std::vector<int>({t.start, t.placed, t.diagram}))
        << t.target;
  }
}

TEST_F(ControllerTest, RestoreDoesNotPlayTheOpponent) {
  c.load_game(kHandicapGame, guess_next("black"));
  // Unlike load_game, restoring does not play the opponent's move: index 2 and index 0 stay as
  // asked, though a load would put the game at 1.
  c.restore_to_move(2);
  EXPECT_EQ(c.current_move_index, 2);
  c.restore_to_move(0);
  EXPECT_EQ(c.current_move_index, 0);
}

TEST_F(ControllerTest, AutoPlayDoesNoBookkeeping) {
  c.load_game(test::sgf_game(test::distinct_moves(12)), sequential(5));
  c.check_guess(18, 18);
  // Auto-play moves the position and played_moves on but leaves chunk placements, the diagram
  // index and attempts alone, and it fires no callback.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(c.auto_play_next_move());
  EXPECT_EQ(c.current_move_index, 7);
  EXPECT_EQ(c.played_moves.size(), 7u);
  EXPECT_EQ(c.chunk_placed_count, 0);
  EXPECT_EQ(c.diagram_index, 0);
  EXPECT_EQ(c.move_guesser.current_attempts, 1);
  EXPECT_TRUE(events.empty());
  for (int i = 0; i < 5; ++i) c.auto_play_next_move();
  // All 12 moves are played, so no further move can be auto-played.
  EXPECT_FALSE(c.auto_play_next_move());
  EXPECT_EQ(c.current_move_index, 12);
}

TEST_F(ControllerTest, DisplayMoveNumbers) {
  c.load_game(test::sgf_game(test::distinct_moves(5)), guess_next("both"));  // no diagram
  // Each row gives continue_numbering, smart digits, the diagram, the move and the number shown.
  // With smart digits, numbers above 100 wrap: 101 shows 1, 150 shows 50, 200 shows 100 and 201
  // shows 1. Without a diagram, smart digits still wrap 125 to 25.
  const StaticDiagram from101(101, 200), from1(1, 250);
  const struct {
    bool continue_numbering, smart;
    const StaticDiagram* diagram;
    int move, shown;
  } cases[] = {
      {false, true, &from101, 125, 25}, {true, true, &from101, 125, 25}, {true, false, &from101, 125, 125},
      {false, true, &from1, 101, 1},    {false, true, &from1, 150, 50},  {false, true, &from1, 200, 100},
      {false, true, &from1, 201, 1},    {false, true, &from1, 100, 100}, {false, false, &from1, 150, 150},
      {false, true, nullptr, 125, 25},  {false, false, nullptr, 125, 125},
  };
  for (const auto& t : cases) {
    c.settings.diagram_continue_numbering = t.continue_numbering;
    c.settings.diagram_smart_digits = t.smart;
    EXPECT_EQ(c.get_display_move_number(t.move, t.diagram), t.shown)
        << t.move << " continue " << t.continue_numbering << " smart " << t.smart;
  }

  // Without a diagram argument the current diagram counts.
  c.load_game(test::sgf_game(test::distinct_moves(150)), full_study("moves", 100));
  c.settings.diagram_smart_digits = false;
  c.restore_to_move(100);
  EXPECT_EQ(c.get_display_move_number(125), 25);
  EXPECT_EQ(c.get_display_move_number(125, &c.diagrams[0]), 125);
}

TEST_F(ControllerTest, ReplayBoardHintShrinksWithAttempts) {
  // The first move lies in the middle so that the region is placed at random.
  const std::string sgf = "(;GM[1];B[jj];W[aa];B[bb])";
  StudySettings s;
  s.hint_board2_size = 5;
  s.hint_board2_after = 2;
  s.hint_board2_reduce_per_attempt = 1;
  c.load_game(sgf, s);
  // Every row fits size − (attempts − after) × reduce. Nothing is shown before attempt 2, and at
  // attempt 7 the size would be 0, so nothing is shown then either.
  const std::optional<int> expected[] = {std::nullopt, std::nullopt, 5, 4, 3, 2, 1, std::nullopt};
  for (int attempts = 0; attempts < 8; ++attempts) {
    ASSERT_EQ(c.move_guesser.current_attempts, attempts);
    const auto h = c.get_hint_board2();
    ASSERT_EQ(h.has_value(), expected[attempts].has_value()) << attempts;
    if (h) {
      EXPECT_EQ(h->size, *expected[attempts]);
      EXPECT_EQ(h->region.size, *expected[attempts]);
      EXPECT_EQ(std::make_pair(h->correct_x, h->correct_y), std::make_pair(9, 9));
      EXPECT_TRUE(h->region.contains(9, 9));
    }
    c.check_guess(0, 18);
  }

  // Settings changed on the running controller count at once.
  const struct {
    bool enabled;
    int size, after, reduce;
    std::optional<int> at_seven;  // size shown after seven attempts
    std::optional<int> at_zero;
  } settings_cases[] = {
      {true, 5, 2, 0, 5, std::nullopt}, {true, 5, 0, 0, 5, 5},       {false, 5, 0, 0, std::nullopt, std::nullopt},
      {true, 0, 0, 0, std::nullopt, std::nullopt}, {true, 12, 0, 1, 5, 12}, {true, 4, 8, 1, std::nullopt, std::nullopt},
  };
  for (const auto& t : settings_cases) {
    c.settings.hint_board2_enabled = t.enabled;
    c.settings.hint_board2_size = t.size;
    c.settings.hint_board2_after = t.after;
    c.settings.hint_board2_reduce_per_attempt = t.reduce;
    // Restoring resets the attempts to zero, so each row counts from zero attempts. For example,
    // size 12 after 0 with reduce 1 gives 12 at first and 12 − 7 = 5 after seven attempts.
    c.restore_to_move(0);
    const auto zero = c.get_hint_board2();
    for (int i = 0; i < 7; ++i) c.check_guess(0, 18);
    const auto seven = c.get_hint_board2();
    EXPECT_EQ(zero ? std::optional<int>(zero->size) : std::nullopt, t.at_zero) << t.size << "/" << t.after;
    EXPECT_EQ(seven ? std::optional<int>(seven->size) : std::nullopt, t.at_seven) << t.size << "/" << t.after;
  }
}

TEST_F(ControllerTest, DiagramBoardHintIsNewOnEveryCall) {
  c.load_game("(;GM[1];B[jj];W[aa])");
  std::set<std::array<int, 4>> placements;
  // The region always holds the answer, but its placement is drawn anew on each call. Forty calls
  // give more than one placement.
  for (int i = 0; i < 40; ++i) {
    const auto h = c.get_hint_board1();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->size, 5);
    EXPECT_EQ(std::make_pair(h->correct_x, h->correct_y), std::make_pair(9, 9));
    ASSERT_TRUE(h->region.contains(9, 9));
    placements.insert(h->region.get_bounds());
  }
  EXPECT_GT(placements.size(), 1u);

  c.settings.hint_board1_size = 12;
  // A size of 12 gives the bounds 9,9 to 18,18 here.
  EXPECT_EQ(c.get_hint_board1()->region.get_bounds(), (std::array<int, 4>{9, 9, 18, 18}));
  c.settings.hint_board1_size = 0;
  EXPECT_FALSE(c.get_hint_board1());
  c.settings.hint_board1_size = 3;
  c.settings.hint_board1_enabled = false;
  EXPECT_FALSE(c.get_hint_board1());
  c.settings.hint_board1_enabled = true;
  // At move 2 the game is complete and there is no move left to hint.
  c.restore_to_move(2);
  EXPECT_FALSE(c.get_hint_board1());
}

TEST_F(ControllerTest, ReloadingStartsAfresh) {
  c.load_game(test::sgf_game(test::distinct_moves(30)), sequential(10));
  play(12);
  c.check_guess(18, 18);
  // Loading again resets the position, the guess counts, the chunk state and the diagrams. "2"
  // gives two diagrams for the new game.
  c.load_game(test::sgf_game(test::distinct_moves(8)), full_study("2"));
  EXPECT_EQ(c.current_move_index, 0);
  EXPECT_TRUE(c.played_moves.empty());
  EXPECT_TRUE(c.board_stones.empty());
  EXPECT_EQ(c.move_guesser.total_moves_attempted, 0);
  EXPECT_EQ(c.current_chunk_start, 0);
  EXPECT_EQ(c.chunk_placed_count, 0);
  EXPECT_EQ(c.diagram_index, 0);
  EXPECT_EQ(c.get_current_diagram(), &c.diagrams.front());
  EXPECT_EQ(c.diagrams.size(), 2u);
}

TEST_F(ControllerTest, SampleGameInFourDiagrams) {
  c.load_game(test::carried_game("honinbo-51-game-5.sgf"), full_study("4"));
  EXPECT_EQ(c.total_moves, 268);
  std::vector<std::pair<int, int>> ranges;
  for (const auto& d : c.diagrams) ranges.emplace_back(d.start_move, d.end_move);
  // 268 moves in four diagrams are 67 each. The first move is at (16,3).
  EXPECT_THAT(ranges, ElementsAre(std::pair(1, 67), std::pair(68, 134), std::pair(135, 201), std::pair(202, 268)));
  EXPECT_TRUE(c.check_guess(16, 3).is_correct);
}

TEST(GameStudyController, WorksWithoutCallbacks) {
  // A controller built without callbacks must still advance. 30 moves in diagrams of 10 end on
  // diagram index 2.
  GameStudyController c;
  c.load_game(test::sgf_game(test::distinct_moves(30)), full_study("moves", 10));
  for (int i = 0; i < 30; ++i) {
    const auto m = c.diagram_renderer->get_move_at(i + 1);
    c.advance_move(m->x, m->y, m->color, 1, 0);
  }
  EXPECT_TRUE(c.is_game_completed());
  EXPECT_EQ(c.diagram_index, 2);
}

}  // namespace
}  // namespace tavo
