/*
 * Tests StoneValue's text forms and GoBoard's rules: sizes and handicap points, writes outside the
 * board, captures, refused suicide, ko, display-only writes, the consistency check and long random
 * games. The parse and diagram helpers turn text diagrams into boards and back, so most cases give
 * a position before and after a stone and compare the result as text. Moves go through set_stone,
 * which returns false and leaves the board equal to a saved copy when it refuses; set_point places
 * a stone without playing it, so no capture or ko memory follows.
 */
#include "board/go_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/random.h"

namespace tavo {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Diagrams: one line per row from the top, points separated by spaces:
// "X" black, "O" white, "." empty. The text starts with a line break, as raw strings do.
GoBoard parse(const std::string& diagram) {
  // Lines with no points, such as the one before the first row, are dropped, so a raw string's
  // leading and trailing line breaks make no rows. The width comes from the first row, so every
  // row must have as many points; any character other than X or O stays empty.
  std::vector<std::vector<char>> rows;
  std::istringstream in(diagram);
  for (std::string line; std::getline(in, line);) {
    std::vector<char> row;
    for (char c : line)
      if (c != ' ') row.push_back(c);
    if (!row.empty()) rows.push_back(row);
  }
  // Row y = 1 is the top line of the diagram and x counts from the left, the same coordinates the
  // cases use for moves, so {3, 3} in a 5x5 diagram is the centre.
  GoBoard board(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()));
  for (int y = 1; y <= board.num_y(); ++y)
    for (int x = 1; x <= board.num_x(); ++x) {
      const char c = rows[y - 1][x - 1];
      if (c == 'X') board.set_point(x, y, StoneValue::black());
      if (c == 'O') board.set_point(x, y, StoneValue::white());
    }
  return board;
}

// Writes the form parse reads, starting with a line break so results compare directly with
// raw-string literals; '?' marks a stone that is neither plain black, plain white nor none, such
// as a numbered stone.
std::string diagram(const GoBoard& board) {
  std::string out = "\n";
  for (int y = 1; y <= board.num_y(); ++y) {
    for (int x = 1; x <= board.num_x(); ++x) {
      const StoneValue s = board.get_stone(x, y);
      out += s == StoneValue::black() ? 'X' : s == StoneValue::white() ? 'O' : s.is_none() ? '.' : '?';
      out += x < board.num_x() ? " " : "\n";
    }
  }
  return out;
}

TEST(StoneValueTest, TextFormsRoundTrip) {
  struct Case {
    std::string text;
    StoneValue::Kind kind;
    bool black_disc;
    std::string number;
  };
  // Each text must parse and print back unchanged, leading zeros included, so "Move:W:007" keeps
  // 007. The old form without a colour letter still gets a disc colour: black for 5 and not for 12
  // here.
  const std::vector<Case> cases = {
      {"", StoneValue::Kind::None, false, ""},
      {"Black Stone", StoneValue::Kind::Black, true, ""},
      {"White Stone", StoneValue::Kind::White, false, ""},
      {"Move:B:12", StoneValue::Kind::NumberedBlack, true, "12"},
      {"Move:W:12", StoneValue::Kind::NumberedWhite, false, "12"},
      {"Move:W:007", StoneValue::Kind::NumberedWhite, false, "007"},
      {"Move:12", StoneValue::Kind::OldNumbered, false, "12"},
      {"Move:5", StoneValue::Kind::OldNumbered, true, "5"},
      {"Move:B:999999999", StoneValue::Kind::NumberedBlack, true, "999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<StoneValue> v = StoneValue::from_text(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(v->is_black_disc(), c.black_disc);
    EXPECT_EQ(v->number_text(), c.number);
    EXPECT_EQ(v->to_text(), c.text);
  }
  // The factories write the colour-tagged form for numbered stones and the colourless one for
  // old_numbered.
  EXPECT_EQ(StoneValue::numbered(true, 12).to_text(), "Move:B:12");
  EXPECT_EQ(StoneValue::numbered(false, 3).to_text(), "Move:W:3");
  EXPECT_EQ(StoneValue::old_numbered(40).to_text(), "Move:40");
}

TEST(StoneValueTest, OtherTextsAreNoStoneValue) {
  // Matching is exact and case-sensitive: a trailing blank, a missing or signed number, another
  // colour letter, a non-digit, an extra field or a blank all fail, and ten digits are refused
  // where nine are accepted above.
  for (const char* text : {"Empty", "black stone", "Black Stone ", "Move:", "Move:B:", "Move:X:3", "Move:B:1a",
                           "Move:-3", "Move:B:-3", "Move:1234567890", "Move:B:12:3", "Move: 4"}) {
    EXPECT_FALSE(StoneValue::from_text(text).has_value()) << text;
  }
}

TEST(GoBoardTest, NewBoardHasStarPointsOnlyForItsSize) {
  using Points = std::vector<BoardPoint>;
  const std::vector<std::tuple<int, int, Points>> cases = {
      {19, 19, {{4, 4}, {4, 10}, {4, 16}, {10, 4}, {10, 10}, {10, 16}, {16, 4}, {16, 10}, {16, 16}}},
      {13, 13, {{4, 4}, {4, 10}, {7, 7}, {10, 4}, {10, 10}}},
      {9, 9, {{3, 3}, {3, 7}, {5, 5}, {7, 3}, {7, 7}}},
      {15, 15, {}},
      {19, 13, {}},
  };
  for (const auto& [nx, ny, expected] : cases) {
    SCOPED_TRACE(testing::Message() << nx << "x" << ny);
    const GoBoard board(nx, ny);
    Points handicap;
    // Runs from 0 to size + 1, over the ring just outside the board too: point() returns an empty
    // record there, while -1 and nx + 2 lie beyond it and give nothing.
    for (int x = 0; x <= nx + 1; ++x)
      for (int y = 0; y <= ny + 1; ++y) {
        const std::optional<PointRecord> p = board.point(x, y);
        ASSERT_TRUE(p.has_value());
        EXPECT_TRUE(p->stone.is_none());
        EXPECT_EQ(p->markup, "");
        // Only the 19x19, 13x13 and 9x9 boards get handicap points; 15x15 and the rectangular
        // 19x13 get none.
        if (to_text(p->type) == "Handicap_Point") {
          handicap.push_back({x, y});
        } else {
          EXPECT_EQ(to_text(p->type), "Empty");
        }
      }
    EXPECT_THAT(handicap, UnorderedElementsAreArray(expected));
    EXPECT_FALSE(board.point(-1, 1).has_value());
    EXPECT_FALSE(board.point(nx + 2, 1).has_value());
    EXPECT_TRUE(board.captured_black().empty());
    EXPECT_TRUE(board.captured_white().empty());
    EXPECT_FALSE(board.has_previous_board());
  }
  // A default board is 19 by 19 and reports itself as a full board.
  EXPECT_EQ(GoBoard().board_type(), "Full Board");
  EXPECT_EQ(GoBoard().num_x(), 19);
  EXPECT_EQ(GoBoard().num_y(), 19);
}

TEST(GoBoardTest, RejectsSizesBelowOne) {
  EXPECT_THROW(GoBoard(0, 19), std::invalid_argument);
  EXPECT_THROW(GoBoard(19, -1), std::invalid_argument);
}

TEST(GoBoardTest, PointsOutsideTheBoardAreIgnored) {
  GoBoard board;
  board.set_stone(3, 3, "Black Stone");
  const GoBoard before = board;
  // 0 and 20 lie on the ring around a 19x19 board and -1 beyond it; set_stone refuses all of them
  // and the display writes change nothing, so the board still equals its copy.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 5}, {20, 5}, {5, 0}, {5, 20}, {-1, -1}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_FALSE(board.set_stone(x, y, "Black Stone"));
    board.set_point(x, y, StoneValue::white());
    board.set_markup(x, y, "A");
    EXPECT_TRUE(board.get_stone(x, y).is_none());
    EXPECT_TRUE(board.get(x, y).is_none());
  }
  EXPECT_EQ(board, before);
}

TEST(GoBoardTest, OnlyBlackOrWhiteStonesArePlayed) {
  GoBoard board(5, 5);
  const GoBoard before = board;
  // Numbered stones, no stone and their text forms are refused before anything changes; only the
  // two plain colours are moves.
  EXPECT_FALSE(board.set_stone(2, 2, StoneValue::numbered(true, 3)));
  EXPECT_FALSE(board.set_stone(2, 2, StoneValue()));
  EXPECT_FALSE(board.set_stone(2, 2, "Empty"));
  EXPECT_FALSE(board.set_stone(2, 2, "Move:B:3"));
  EXPECT_EQ(board, before);
  EXPECT_TRUE(board.set_stone(2, 2, "White Stone"));
  EXPECT_EQ(board.get_stone(2, 2), StoneValue::white());
}

// One capture scenario: the board before, the point and stone played, the board after as diagram
// text, and the removed points by colour, captured_black holding the black stones taken.
struct CaptureCase {
  const char* name;
  const char* before;
  BoardPoint move;
  const char* stone;
  const char* after;
  std::vector<BoardPoint> captured_black;
  std::vector<BoardPoint> captured_white;
};

TEST(GoBoardTest, AcceptedStonesCaptureGroupsWithoutLiberties) {
  // In the first case black at (3, 3) takes the last liberty of the white stone at (2, 3). The two
  // replacement cases show a stone may be set on an occupied point, and the replaced stone is not
  // listed as captured.
  const std::vector<CaptureCase> cases = {
      {"last liberty of one neighbouring group", R"(
. . . . .
. X O . .
X O . O .
. X O . .
. . . . .
)",
       {3, 3}, "Black Stone", R"(
. . . . .
. X O . .
X . X O .
. X O . .
. . . . .
)",
       {}, {{2, 3}}},
      {"two separate groups", R"(
. X O X .
. X O X .
X O . . .
. X . . .
. . . . .
)",
       {3, 3}, "Black Stone", R"(
. X . X .
. X . X .
X . X . .
. X . . .
. . . . .
)",
       {}, {{2, 3}, {3, 1}, {3, 2}}},
      {"group touching the stone on two sides", R"(
. X X . .
X O O X .
X O . X .
. X X . .
. . . . .
)",
       {3, 3}, "Black Stone", R"(
. X X . .
X . . X .
X . X X .
. X X . .
. . . . .
)",
       {}, {{2, 2}, {3, 2}, {2, 3}}},
      {"stone replaces a stone already there", R"(
. . .
. X .
. . .
)",
       {2, 2}, "White Stone", R"(
. . .
. O .
. . .
)",
       {}, {}},
      {"replacing a stone can capture", R"(
O X .
O . .
. . .
)",
       {1, 2}, "Black Stone", R"(
. X .
X . .
. . .
)",
       {}, {{1, 1}}},
      {"white stone captures a black group", R"(
X X . .
O O . .
. . . .
)",
       {3, 1}, "White Stone", R"(
. . O .
O O . .
. . . .
)",
       {{1, 1}, {2, 1}}, {}},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    GoBoard board = parse(c.before);
    ASSERT_TRUE(board.set_stone(c.move.x, c.move.y, c.stone));
    // Comparing as text shows every point at once when a case fails.
    EXPECT_EQ(diagram(board), c.after);
    EXPECT_THAT(board.captured_black(), UnorderedElementsAreArray(c.captured_black));
    EXPECT_THAT(board.captured_white(), UnorderedElementsAreArray(c.captured_white));
  }
}

TEST(GoBoardTest, CapturedGroupsAreListedInNeighbourOrder) {
  GoBoard board = parse(R"(
. X O X .
. X O X .
X O . . .
. X . . .
. . . . .
)");
  ASSERT_TRUE(board.set_stone(3, 3, "Black Stone"));
  // (x - 1, y) is examined before (x, y - 1); a group's stones stay together.
  ASSERT_EQ(board.captured_white().size(), 3u);
  // The left neighbour (2, 3) is looked at first, so its one-stone group leads the list, ahead of
  // the group at (3, 2) and (3, 1) above.
  EXPECT_EQ(board.captured_white()[0], (BoardPoint{2, 3}));
}

TEST(GoBoardTest, SuicideIsRefusedAndChangesNothing) {
  // Each refused stone has no liberty of its own, or fills its group's last one, and takes no
  // opposing stone that would free a liberty.
  const std::vector<std::tuple<const char*, const char*, BoardPoint, const char*>> cases = {
      {"single stone among four white stones with liberties", R"(
. . . . .
. . O . .
. O . O .
. . O . .
. . . . .
)",
       {3, 3}, "Black Stone"},
      {"stone joining a group to fill its last liberty", R"(
. O O . .
O X . O .
. O O . .
)",
       {3, 2}, "Black Stone"},
      {"white in a black-walled corner", R"(
. X . .
X . . .
)",
       {1, 1}, "White Stone"},
  };
  for (const auto& [name, position, move, stone] : cases) {
    SCOPED_TRACE(name);
    GoBoard board = parse(position);
    const int x = board.num_x(), y = board.num_y();
    ASSERT_TRUE(board.set_stone(x, y, "White Stone"));  // leaves a ko memory to keep
    const GoBoard before = board;
    EXPECT_FALSE(board.set_stone(move.x, move.y, stone));
    EXPECT_EQ(board, before);
    // The refused move leaves the ko memory from the corner stone untouched: in that remembered
    // position the corner was still empty.
    EXPECT_TRUE(board.has_previous_board());
    EXPECT_EQ(board.previous_stone(x, y), StoneValue());
  }
}

// White at (2, 2) has one liberty at (3, 2). Black there captures it, and white's retake at (2, 2)
// would capture the lone black stone at (3, 2) and bring back the previous position.
const char* const KO_POSITION = R"(
. X O . . .
X O . O . .
. X O . . .
. . . . . .
)";

TEST(GoBoardTest, ImmediateKoRetakeIsRefused) {
  GoBoard board = parse(KO_POSITION);
  ASSERT_TRUE(board.set_stone(3, 2, "Black Stone"));
  EXPECT_THAT(board.captured_white(), ElementsAre(BoardPoint{2, 2}));
  const GoBoard after_capture = board;
  // The refusal keeps the ko memory, so the second attempt is refused too and the board stays the
  // same.
  EXPECT_FALSE(board.set_stone(2, 2, "White Stone"));
  EXPECT_EQ(board, after_capture);
  EXPECT_FALSE(board.set_stone(2, 2, "White Stone"));
  EXPECT_EQ(diagram(board), R"(
. X O . . .
X . X O . .
. X O . . .
. . . . . .
)");
}

TEST(GoBoardTest, KoRetakeIsAllowedAfterOneOtherStone) {
  // Any accepted stone between the capture and the retake, of either colour, replaces the ko
  // memory, so the retake becomes legal; the stone at (6, 4) sits in the last row's right corner.
  for (const char* other : {"Black Stone", "White Stone"}) {
    SCOPED_TRACE(other);
    GoBoard board = parse(KO_POSITION);
    ASSERT_TRUE(board.set_stone(3, 2, "Black Stone"));
    ASSERT_TRUE(board.set_stone(6, 4, other));
    ASSERT_TRUE(board.set_stone(2, 2, "White Stone"));
    EXPECT_THAT(board.captured_black(), ElementsAre(BoardPoint{3, 2}));
    const std::string last_row = std::string(". . . . . ") + (other[0] == 'B' ? "X" : "O") + "\n";
    EXPECT_EQ(diagram(board), std::string(R"(
. X O . . .
X O . O . .
. X O . . .
)") + last_row);
    // The retake is itself a ko capture: black's immediate recapture is refused.
    EXPECT_FALSE(board.set_stone(3, 2, "Black Stone"));
  }
}

// The edge gives no liberty: the corner stone at (1, 1) has two neighbours, and two black stones
// take it.
TEST(GoBoardTest, CornerStoneIsCapturedOnTheFullBoard) {
  GoBoard board;
  ASSERT_TRUE(board.set_stone(1, 1, "White Stone"));
  ASSERT_TRUE(board.set_stone(2, 1, "Black Stone"));
  EXPECT_TRUE(board.captured_white().empty());
  ASSERT_TRUE(board.set_stone(1, 2, "Black Stone"));
  EXPECT_THAT(board.captured_white(), ElementsAre(BoardPoint{1, 1}));
  EXPECT_TRUE(board.get_stone(1, 1).is_none());
  EXPECT_EQ(board.check_consistency(), "");
}

TEST(GoBoardTest, KoMemoryHoldsThePositionBeforeTheLastStone) {
  GoBoard board = parse(KO_POSITION);
  const GoBoard start = board;
  ASSERT_TRUE(board.set_stone(3, 2, "Black Stone"));
  // previous_stone gives the position before the last accepted stone, here the starting diagram at
  // every point.
  for (int x = 1; x <= board.num_x(); ++x)
    for (int y = 1; y <= board.num_y(); ++y) EXPECT_EQ(board.previous_stone(x, y), start.get_stone(x, y));
}

TEST(GoBoardTest, DisplayWritesAndClearBoard) {
  GoBoard board;
  board.set_markup(4, 4, "A");
  EXPECT_EQ(board.point(4, 4)->markup, "A");
  // set_point writes a numbered stone for display, clears that point's markup and records no
  // previous board, since it is no move.
  board.set_point(4, 4, StoneValue::numbered(false, 23));
  EXPECT_EQ(board.get_stone(4, 4).to_text(), "Move:W:23");
  EXPECT_EQ(board.point(4, 4)->markup, "");
  EXPECT_FALSE(board.has_previous_board());  // display writes are no moves

  board.set_markup(5, 5, "B");
  ASSERT_TRUE(board.set_stone(1, 1, "White Stone"));
  ASSERT_TRUE(board.set_stone(2, 1, "Black Stone"));
  ASSERT_TRUE(board.set_stone(1, 2, "Black Stone"));
  // clear_board resets stones, markup, capture lists and ko memory, so the board equals a new
  // default one.
  board.clear_board();
  EXPECT_EQ(board, GoBoard());
}

TEST(GoBoardTest, ConsistencyCheckReportsAGroupWithoutLiberties) {
  // set_point skips capture, so this board can hold a group without a liberty; the message gives
  // the group's colour and a point of it, here its only stone.
  GoBoard board = parse(R"(
X O .
O . .
)");
  EXPECT_EQ(board.check_consistency(), "Black Stone group at (1, 1) has no liberty");
}

// Random games: every accepted stone keeps the invariants, every refused one changes nothing.
TEST(GoBoardTest, RandomGamesKeepTheInvariants) {
  // A fixed seed makes the games repeatable. Games alternate between 9x9 and 5x5 boards, and each
  // plays up to 150 stones on random empty points.
  random::seed(20240611);
  int refused = 0, captured = 0;
  for (int game = 0; game < 30; ++game) {
    const int size = game % 2 == 0 ? 9 : 5;
    GoBoard board(size, size);
    int played_black = 0, played_white = 0;
    bool black = true;
    for (int move = 0; move < 150; ++move) {
      std::vector<BoardPoint> empty;
      for (int x = 1; x <= size; ++x)
        for (int y = 1; y <= size; ++y)
          if (board.get_stone(x, y).is_none()) empty.push_back({x, y});
      if (empty.empty()) break;
      const BoardPoint p = empty[random::uniform_int(0, static_cast<long>(empty.size()) - 1)];
      const StoneValue stone = black ? StoneValue::black() : StoneValue::white();
      const GoBoard before = board;
      if (!board.set_stone(p.x, p.y, stone)) {
        ++refused;
        ASSERT_EQ(board, before);
        // Suicide and ko retakes both need every neighbour occupied.
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          if (board.is_playable(p.x + dx, p.y + dy)) {
            ASSERT_FALSE(board.get_stone(p.x + dx, p.y + dy).is_none());
          }
        }
        black = !black;  // the other colour moves instead
        continue;
      }
      (black ? played_black : played_white)++;
      ASSERT_EQ(board.get_stone(p.x, p.y), stone);
      ASSERT_EQ(board.check_consistency(), "");
      int on_board_black = 0, on_board_white = 0;
      for (int x = 1; x <= size; ++x)
        for (int y = 1; y <= size; ++y) {
          ASSERT_EQ(board.previous_stone(x, y), before.get_stone(x, y));
          on_board_black += board.get_stone(x, y) == StoneValue::black();
          on_board_white += board.get_stone(x, y) == StoneValue::white();
        }
      ASSERT_EQ(on_board_black + static_cast<int>(board.captured_black().size()), played_black);
      ASSERT_EQ(on_board_white + static_cast<int>(board.captured_white().size()), played_white);
      const auto& own = black ? board.captured_black() : board.captured_white();
      const auto& own_before = black ? before.captured_black() : before.captured_white();
      ASSERT_EQ(own, own_before);  // a stone never captures its own colour
      const auto& theirs = black ? board.captured_white() : board.captured_black();
      const auto& theirs_before = black ? before.captured_white() : before.captured_black();
      // Only the entries this stone appended are checked: each held an opposing stone before and
      // is empty now.
      for (size_t i = theirs_before.size(); i < theirs.size(); ++i) {
        ASSERT_EQ(before.get_stone(theirs[i].x, theirs[i].y), black ? StoneValue::white() : StoneValue::black());
        ASSERT_TRUE(board.get_stone(theirs[i].x, theirs[i].y).is_none());
        ++captured;
      }
      black = !black;
    }
  }
  // Both must happen at least once, or the run would not have covered refusals and captures.
  EXPECT_GT(refused, 0);
  EXPECT_GT(captured, 0);
}

}  // namespace
}  // namespace tavo
