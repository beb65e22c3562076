#include "study/core/static_diagram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "study/core/sgf_text.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr StoneColor B = StoneColor::BLACK;
constexpr StoneColor W = StoneColor::WHITE;

// Nodes written back as ";ID[v][v]..." so that whole structures compare as text.
std::string render(const std::vector<SgfNode>& nodes) {
  std::string s;
  for (const SgfNode& node : nodes) {
    s += ";";
    for (const SgfProperty& p : node) {
      s += p.id;
      for (const std::string& v : p.values) s += "[" + v + "]";
    }
  }
  return s;
}

TEST(SgfMainLineNodes, ReadsTheFirstVariationAtEveryFork) {
  const struct {
    const char* sgf;
    const char* nodes;
  } cases[] = {
      {"(;B[pd];W[dd](;B[pq];W[dp])(;B[dp]))", ";B[pd];W[dd];B[pq];W[dp]"},
      {"(;B[aa](;W[bb](;B[cc])(;B[dd]))(;W[ee]))", ";B[aa];W[bb];B[cc]"},
      // A second game tree continues the list.
      {"(;B[aa])(;W[bb])", ";B[aa];W[bb]"},
      // Brackets and parentheses inside values are text, also in a skipped variation.
      {"(;B[aa](;W[bb])(;W[cc]C[x(]))(;B[dd])", ";B[aa];W[bb];B[dd]"},
      {"(;C[a\\]b(;W[aa\\])]B[cc])", ";C[a\\]b(;W[aa\\])]B[cc]"},
      // Values in a row join one property when only blanks or line breaks separate them.
      {"(;AB[aa] [bb]\n[cc]\t[dd]\r[ee][ff])", ";AB[aa][bb][cc][dd][ee][ff]"},
      {"(;AB[aa]x[bb])", ";AB[aa]AB[bb]"},
      {"(;AB[aa]AW[bb]AB[cc])", ";AB[aa]AW[bb]AB[cc]"},
      // A value with no node or no identifier is dropped; ';' clears the identifier.
      {"[aa](;[bb]B[cc];[dd])", ";B[cc];"},
      // An unterminated value runs to the end of the text.
      {"(;B[aa];C[open", ";B[aa];C[open]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(sgf_main_line_nodes(c.sgf)), c.nodes) << c.sgf;
}

TEST(ParseMainLine, SkipsTheSecondVariation) {
  const MainLine line = parse_main_line("(;GM[1];B[pd];W[dd](;B[pq];W[dp])(;B[dp]))");
  EXPECT_THAT(line.moves, ElementsAre(MoveRecord{15, 3, B}, MoveRecord{3, 3, W}, MoveRecord{15, 16, B},
                                      MoveRecord{3, 15, W}));
  EXPECT_THAT(line.setup, IsEmpty());
}

TEST(ParseMainLine, SetupStonesIncludingCompressedLists) {
  const MainLine line = parse_main_line("(;AB[dd][pp]AW[dc:dd];B[qd])");
  EXPECT_THAT(line.setup, ElementsAre(MoveRecord{3, 3, B}, MoveRecord{15, 15, B}, MoveRecord{3, 2, W},
                                      MoveRecord{3, 3, W}));
  EXPECT_THAT(line.moves, ElementsAre(MoveRecord{16, 3, B}));
}

TEST(ParseMainLine, SetupRules) {
  const struct {
    const char* sgf;
    std::vector<MoveRecord> setup;
  } cases[] = {
      // Rectangle: columns from the smaller, and rows from the smaller within each column.
      {"(;AB[eb:da])", {{3, 0, B}, {3, 1, B}, {4, 0, B}, {4, 1, B}}},
      // Setup in a later node still counts before the first move, not after it.
      {"(;GM[1];AW[cc];B[dd];AB[ee])", {{2, 2, W}}},
      {"(;AB[aa];B[dd]AB[ee][ff])", {{0, 0, B}}},
      // Values that are no point, and ranges with a bad end, are dropped.
      {"(;AB[tt][a][abc][zz][aa:tt][aa:][ss])", {{18, 18, B}}},
      // Repeats of a listed stone add nothing; the other colour on the same point is kept.
      {"(;AB[aa:bb][aa]AW[aa];AB[aa:bb])", {{0, 0, B}, {0, 1, B}, {1, 0, B}, {1, 1, B}, {0, 0, W}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_main_line(c.sgf).setup, c.setup) << c.sgf;
}

TEST(ParseMainLine, PassesAndOffGridPointsTakeNoNumber) {
  const MainLine line = parse_main_line("(;B[aa];W[];B[tt];W[zz];B[s];W[ss][aa];B[AB];W[bb])");
  EXPECT_THAT(line.moves, ElementsAre(MoveRecord{0, 0, B}, MoveRecord{18, 18, W}, MoveRecord{1, 1, W}));
}

TEST(ParseMainLine, WithPassesKeepsThemInTheLineAndReadsTheRestAlike) {
  constexpr int P = PASS_COORD;
  const struct {
    const char* sgf;
    std::vector<MoveRecord> setup;
    std::vector<MoveRecord> moves;
  } cases[] = {
      {"(;B[aa];W[];B[tt];W[zz];B[s];W[ss][aa];B[AB];W[bb])",
       {},
       {{0, 0, B}, {P, P, W}, {P, P, B}, {P, P, W}, {P, P, B}, {18, 18, W}, {P, P, B}, {1, 1, W}}},
      // A pass places no stone: setup after it still counts, setup after a stone does not.
      {"(;B[];AB[cc];W[dd];AW[ee])", {{2, 2, B}}, {{P, P, B}, {3, 3, W}}},
      // The first line at every branch, as without passes.
      {"(;B[aa](;W[](;B[cc])(;B[dd]))(;W[ee]))", {}, {{0, 0, B}, {P, P, W}, {2, 2, B}}},
  };
  for (const auto& c : cases) {
    const MainLine line = parse_main_line_with_passes(c.sgf);
    EXPECT_EQ(line.setup, c.setup) << c.sgf;
    EXPECT_EQ(line.moves, c.moves) << c.sgf;
    // Without its passes it is parse_main_line's line.
    std::vector<MoveRecord> placed;
    for (const MoveRecord& m : line.moves)
      if (!is_pass(m)) placed.push_back(m);
    EXPECT_EQ(placed, parse_main_line(c.sgf).moves) << c.sgf;
    EXPECT_EQ(line.setup, parse_main_line(c.sgf).setup) << c.sgf;
  }
}

TEST(ParseMainLine, DeepNestingIsReadWithoutRecursion) {
  const int depth = 100000;
  // One long main line through nested first variations, each fork with a second variation.
  std::string nested;
  for (int i = 0; i < depth; ++i) nested += i == 0 ? "(;B[aa]" : "(";
  for (int i = 0; i < depth; ++i) nested += ")(;W[bb])";
  // Bare parentheses, open and never closed.
  const std::string open(depth, '(');
  EXPECT_THAT(parse_main_line(nested).moves, ElementsAre(MoveRecord{0, 0, B}, MoveRecord{1, 1, W}));
  EXPECT_EQ(sgf_main_line_nodes(nested).size(), 2u);
  EXPECT_THAT(sgf_main_line_nodes(open + ";B[cc]"), ::testing::SizeIs(1));
  EXPECT_THAT(parse_main_line(std::string(depth, ')') + open + ";W[dd]").moves, ElementsAre(MoveRecord{3, 3, W}));
}

TEST(ParseMainLine, FiftyMegabyteRecord) {
  // 300 nested main-line moves, each with a long comment full of structure characters and a
  // second variation; about 50 MB in all.
  const int moves = 300;
  const std::string comment = [] {
    std::string c;
    while (c.size() < 84000) c += "(;B[aa\\]) \\] [tt\\] ;W[bb\\] ";
    return c;
  }();
  std::string sgf = "(;GM[1]SZ[19]";
  for (int i = 0; i < moves; ++i)
    sgf += std::string(i == 0 ? "" : "(") + (i % 2 == 0 ? ";B[" : ";W[") + test::sgf_point(i % 19, i / 19) +
           "]C[" + comment + "]";
  for (int i = moves - 1; i >= 0; --i) sgf += i == 0 ? ")" : ")(;B[ss]C[" + comment + "])";
  ASSERT_GT(sgf.size(), 50u * 1000 * 1000);

  const MainLine line = parse_main_line(sgf);
  EXPECT_EQ(line.moves, test::distinct_moves(moves));
  const auto nodes = sgf_main_line_nodes(sgf);
  ASSERT_EQ(nodes.size(), moves + 1u);
  EXPECT_EQ(nodes.back().back().values, std::vector<std::string>{comment});
}

TEST(ParseMainLine, SampleGameRecords) {
  const struct {
    const char* file;
    std::size_t moves;
    std::vector<MoveRecord> first;
    MoveRecord last;
  } cases[] = {
      // The round "5 (final)" holds parentheses inside a value.
      {"honinbo-51-game-5.sgf", 268, {{16, 3, B}, {3, 3, W}, {5, 2, B}}, {9, 4, W}},
      {"meijin-21-game-2.sgf", 101, {{15, 3, B}, {3, 15, W}, {15, 15, B}}, {10, 12, B}},
  };
  for (const auto& c : cases) {
    const StaticDiagramRenderer r(test::carried_game(c.file));
    ASSERT_EQ(r.moves.size(), c.moves) << c.file;
    EXPECT_EQ(r.total_moves, static_cast<int>(c.moves));
    EXPECT_EQ(std::vector<MoveRecord>(r.moves.begin(), r.moves.begin() + 3), c.first) << c.file;
    EXPECT_EQ(r.moves.back(), c.last) << c.file;
    EXPECT_THAT(r.setup, IsEmpty());
  }
}

TEST(StaticDiagramRenderer, SampleGameFootnotesReferToTheFirstMoveAtThePoint) {
  const StaticDiagramRenderer r(test::carried_game("honinbo-51-game-5.sgf"));
  const auto diagrams = r.generate_diagrams("all");
  ASSERT_EQ(diagrams.size(), 1u);
  // kc is played at 7 and again at 31; kb at 18, 24, 34 and later.
  EXPECT_THAT(diagrams[0].get_footnotes(), ::testing::IsSupersetOf({"24 at 18", "31 at 7", "34 at 18"}));
  EXPECT_EQ(diagrams[0].stones.at({10, 1}), (DiagramStone{W, 18}));
}

TEST(StaticDiagramRenderer, CutsDiagrams) {
  using Ranges = std::vector<std::pair<int, int>>;
  const struct {
    int n;
    const char* mode;
    int per;
    Ranges ranges;  // (start_move, end_move)
  } cases[] = {
      {100, "3", 25, {{1, 33}, {34, 66}, {67, 100}}},
      {53, "moves", 25, {{1, 25}, {26, 50}, {51, 53}}},
      {50, "moves", 25, {{1, 25}, {26, 50}}},
      {50, "all", 25, {{1, 50}}},
      {11, "2", 25, {{1, 5}, {6, 11}}},
      {7, "4", 25, {{1, 1}, {2, 2}, {3, 3}, {4, 7}}},
      // Fewer moves than diagrams: empty diagrams ahead of the last one.
      {2, "4", 25, {{1, 0}, {1, 0}, {1, 0}, {1, 2}}},
      {0, "all", 25, {{0, 0}}},
      {0, "4", 25, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {0, "moves", 25, {}},
      {5, "moves", 0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {5, "5", 25, {}},
      {5, "", 25, {}},
      {5, "All", 25, {}},
  };
  for (const auto& c : cases) {
    const StaticDiagramRenderer r(test::sgf_game(test::distinct_moves(c.n)));
    Ranges got;
    int next = 1;
    for (const StaticDiagram& d : r.generate_diagrams(c.mode, c.per)) {
      got.emplace_back(d.start_move, d.end_move);
      for (const DiagramMove& m : d.moves) EXPECT_EQ(m.move_number, next++) << c.mode << " " << c.n;
    }
    EXPECT_EQ(got, c.ranges) << c.mode << " " << c.n;
  }
}

TEST(StaticDiagramRenderer, DiagramOverARangeAndMovesByNumber) {
  const auto moves = test::distinct_moves(30);
  const StaticDiagramRenderer r(test::sgf_game(moves));
  const StaticDiagram d = r._create_diagram(10, 20);
  EXPECT_EQ(d.start_move, 11);
  EXPECT_EQ(d.end_move, 20);
  ASSERT_EQ(d.moves.size(), 10u);
  EXPECT_EQ(d.moves.front(), (DiagramMove{moves[10].x, moves[10].y, moves[10].color, 11}));
  EXPECT_EQ(d.stones.at({moves[19].x, moves[19].y}), (DiagramStone{moves[19].color, 20}));

  EXPECT_EQ(r.get_move_at(1), moves.front());
  EXPECT_EQ(r.get_move_at(30), moves.back());
  EXPECT_EQ(r.get_move_at(0), std::nullopt);
  EXPECT_EQ(r.get_move_at(31), std::nullopt);
  EXPECT_EQ(r.get_move_at(-1), std::nullopt);
}

TEST(StaticDiagram, KoRetakenThreeTimesGivesTwoFootnotes) {
  auto moves = test::distinct_moves(40);
  for (int n : {30, 34, 38}) moves[n - 1] = {5, 5, StoneColor::BLACK};
  const StaticDiagramRenderer r(test::sgf_game(moves));
  const StaticDiagram d = r.generate_diagrams("all").at(0);
  EXPECT_EQ(d.stones.at({5, 5}), (DiagramStone{B, 30}));
  EXPECT_EQ(d.overlaps.at({5, 5}), (std::vector<int>{30, 34, 38}));
  EXPECT_EQ(d.overlaps.size(), 1u);
  EXPECT_THAT(d.get_footnotes(), ElementsAre("34 at 30", "38 at 30"));
  EXPECT_EQ(d.moves.size(), 40u);
  EXPECT_EQ(d.moves[33], (DiagramMove{5, 5, B, 34}));
}

TEST(StaticDiagram, FootnotesSortAsText) {
  StaticDiagram d(1, 200);
  d.add_move(1, 1, B, 14);
  d.add_move(2, 2, W, 33);
  d.add_move(1, 1, W, 89);
  d.add_move(2, 2, B, 105);
  EXPECT_THAT(d.get_footnotes(), ElementsAre("105 at 33", "89 at 14"));
  EXPECT_EQ(d.stones.at({1, 1}), (DiagramStone{B, 14}));
  EXPECT_THAT(StaticDiagram(1, 3).get_footnotes(), IsEmpty());
}

}  // namespace
}  // namespace tavo
