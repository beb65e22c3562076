/*
 * Tests the diagrams command by running the tool on a six-move record written into a scratch
 * folder, on a carried game record, or on a game stored in a games database, and checking its
 * JSON, text grid and SVG output. The JSON lists setup stones and moves as [x, y, colour] with
 * zero-based coordinates, and for each diagram its inclusive move range, numbered stones and "N at
 * M" footnotes for moves played on a point already taken. The failure cases check status 2 for bad
 * arguments and 1 for inputs that cannot be read, each with exactly one stderr line and nothing on
 * stdout.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "games_db/games_db.h"
#include "rendering/xml_check.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using test::CliRun;

// Prepends the subcommand, so each test passes only the command's own arguments.
CliRun run_diagrams(std::vector<std::string> args) {
  args.insert(args.begin(), "diagrams");
  return test::run_cli(args);
}

// getline drops each newline and yields nothing after a final one, so "a\nb\n" gives two lines,
// while a blank line in the middle stays as an empty element.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One setup stone; moves 1-3 capture white 2 at the corner; move 6 is played where move 4
// stood. With three moves a diagram: 1-3 and 4-6.
constexpr const char* kTinyRecord =
    "(;GM[1]SZ[19]PB[Cho & <Ryu>]PW[Ann \"O'Neil\"]AB[ss]\n"
    ";B[ba];W[aa];B[ab];W[dd];B[jj];W[dd])";

class DiagramsCliTest : public ::testing::Test {
 protected:
  // Every test starts from the small record freshly written into its own folder.
  void SetUp() override { test::write_file(tiny(), kTinyRecord); }
  std::string tiny() const { return (dir_ / "tiny.sgf").string(); }
  std::string honinbo() const {
    return (std::filesystem::path(TAVO_GAMES_DIR) / "honinbo-51-game-5.sgf").string();
  }

  test::TempDir dir_;
};

TEST_F(DiagramsCliTest, JsonOfAGameInFourDiagrams) {
  const CliRun r = run_diagrams({honinbo(), "--mode", "4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json out = json::parse(r.out);
  EXPECT_EQ(out["setup"], json::array());
  ASSERT_EQ(out["moves"].size(), 268u);
  EXPECT_EQ(out["moves"][0], json({16, 3, "B"}));    // B[qd]
  EXPECT_EQ(out["moves"][267], json({9, 4, "W"}));  // W[je], the last move of the main line

  const json& d = out["diagrams"];
  ASSERT_EQ(d.size(), 4u);
  // Ranges are 1-based and inclusive: four diagrams of 67 moves cover all 268.
  std::vector<std::pair<int, int>> ranges;
  for (const json& one : d) ranges.emplace_back(one["start_move"], one["end_move"]);
  EXPECT_THAT(ranges, ElementsAre(std::pair(1, 67), std::pair(68, 134), std::pair(135, 201), std::pair(202, 268)));
  // Every move of a diagram is either a stone or a footnote.
  for (const json& one : d)
    EXPECT_EQ(one["stones"].size() + one["footnotes"].size(),
              one["end_move"].get<std::size_t>() - one["start_move"].get<std::size_t>() + 1);

  // White 18 and 24 are both at kb (captured between them); black 7 and 31 both at kc.
  const json& first = d[0];
  EXPECT_THAT(first["footnotes"], ::testing::IsSupersetOf({json("24 at 18"), json("31 at 7")}));
  // Footnotes come sorted as strings.
  EXPECT_TRUE(std::is_sorted(first["footnotes"].begin(), first["footnotes"].end()));
  // A stone's fourth element is its move number; the first diagram begins with move 1.
  EXPECT_EQ(first["stones"][0], json({16, 3, "B", 1}));
  EXPECT_TRUE(std::find(first["stones"].begin(), first["stones"].end(), json({10, 1, "W", 18})) !=
              first["stones"].end());
  // The second diagram's first stone is move 68, so the JSON keeps the game's own move numbers,
  // unlike the text grid, which restarts at 1.
  EXPECT_EQ(d[1]["stones"][0][3], 68);
}

TEST_F(DiagramsCliTest, JsonModesCutTheMovesIntoRanges) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<int, int>> ranges;
  };
  // Six moves in mode 4 give single-move diagrams for moves 1 to 3 and put the rest, 4 to 6, in
  // the last; "--mode=2" shows the value may be joined with '='; with no options the whole game is
  // one diagram.
  const Case cases[] = {
      {{}, {{1, 6}}},
      {{"--mode", "moves"}, {{1, 6}}},
      {{"--mode", "moves", "--moves-per-diagram", "4"}, {{1, 4}, {5, 6}}},
      {{"--mode=2"}, {{1, 3}, {4, 6}}},
      {{"--mode", "4"}, {{1, 1}, {2, 2}, {3, 3}, {4, 6}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(tiny());
    const CliRun r = run_diagrams(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const json out = json::parse(r.out);
    std::vector<std::pair<int, int>> ranges;
    for (const json& one : out["diagrams"]) ranges.emplace_back(one["start_move"], one["end_move"]);
    EXPECT_EQ(ranges, c.ranges) << (c.args.empty() ? "" : c.args.front());
  }
  const CliRun r = run_diagrams({tiny(), "--mode", "2"});
  const json out = json::parse(r.out);
  // Setup AB[ss] is point 18,18; in the second diagram move 6 on dd becomes a footnote, leaving
  // move 4 and move 5 as the numbered stones.
  EXPECT_EQ(out["setup"], json::array({json({18, 18, "B"})}));
  EXPECT_EQ(out["diagrams"][1]["footnotes"], json::array({"6 at 4"}));
  EXPECT_EQ(out["diagrams"][1]["stones"], json({{3, 3, "W", 4}, {9, 9, "B", 5}}));
}

// The grid rows with single blanks between the points.
std::string squeezed(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) {
    std::istringstream in(row);
    std::string cell, line;
    while (in >> cell) line += (line.empty() ? "" : " ") + cell;
    out += line + "\n";
  }
  return out;
}

TEST_F(DiagramsCliTest, TextGridNumbersEachDiagramFromOne) {
  const CliRun r = run_diagrams({tiny(), "--mode", "moves", "--moves-per-diagram", "3", "--format", "text"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // Heading, 19 rows, blank; heading, 19 rows, one footnote.
  ASSERT_EQ(lines.size(), 20u + 1 + 20 + 1) << r.out;
  // The heading keeps the game's move range while the printed numbers start again at 1 in each
  // diagram.
  EXPECT_EQ(lines[0], "Diagram 1 of 2: moves 1-3, numbered 1-3");
  // In these rows white's numbered stones appear in parentheses and black's bare: white 2 on the
  // captured corner point, black 1 beside it and black 3 below.
  EXPECT_EQ(squeezed({lines[1], lines[2]}),
            "(2) 1 . . . . . . . . . . . . . . . . .\n"
            "3 . . . . . . . . . . . . . . . . . .\n");
  EXPECT_EQ(lines[20], "");

  EXPECT_EQ(lines[21], "Diagram 2 of 2: moves 4-6, numbered 1-3");
  const std::vector<std::string> grid(lines.begin() + 22, lines.begin() + 41);
  // The captured corner stone is gone; the stones before the diagram are plain; move 4 is
  // white 1 on a star point, move 6 on the same point is a footnote.
  EXPECT_EQ(squeezed(grid), R"(. X . . . . . . . . . . . . . . . . .
X . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . (1) . . . . . + . . . . . + . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . + . . . . . 2 . . . . . + . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . + . . . . . + . . . . . + . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . .
. . . . . . . . . . . . . . . . . . X
)");
  // Points are right-aligned in equal columns.
  for (const std::string& row : grid) EXPECT_EQ(row.size(), grid.front().size());
  // Each point takes a right-aligned column four characters wide, so "(1)" fills its column after
  // one leading blank.
  EXPECT_EQ(grid[3].substr(0, 16), "   .   .   . (1)");
  // Move 6, numbered 3 in this diagram, was played on the point of its 1.
  EXPECT_EQ(lines[41], "3 at 1");
}

// Text content of every <text> element, in document order.
std::vector<std::string> texts_of(const std::string& svg) {
  std::vector<std::string> out;
  for (const test::XmlElement& e : test::xml_elements(svg, "text")) out.push_back(e.text);
  return out;
}

TEST_F(DiagramsCliTest, SvgPagePerDiagramWithBookNumbersAndEscapedNames) {
  const auto folder = dir_ / "sheets";
  const CliRun r = run_diagrams({tiny(), "--mode", "moves", "--moves-per-diagram", "3", "--format", "svg", "--out", folder.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto first = folder / "diagram-01.svg";
  const auto second = folder / "diagram-02.svg";
  EXPECT_THAT(lines_of(r.out), ElementsAre(first.string(), second.string()));
  // Exactly two entries in the folder: one SVG per diagram and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);

  // The five XML special characters in the player names must come out as entities in the title.
  const std::string title = "Cho &amp; &lt;Ryu&gt; (Black) \xE2\x80\x93 Ann &quot;O&apos;Neil&quot; (White)";
  const std::string one = test::read_file(first);
  ASSERT_EQ(test::xml_fault(one), "") << one;
  EXPECT_THAT(texts_of(one),
              UnorderedElementsAre(title, "Diagram 1 of 2: moves 1-3, numbered 1-3", "1", "2", "3"));

  // Plain stones before the diagram carry no number; the footnote is its two stones, "at" between.
  const std::string two = test::read_file(second);
  ASSERT_EQ(test::xml_fault(two), "") << two;
  EXPECT_THAT(texts_of(two), UnorderedElementsAre(title, "Diagram 2 of 2: moves 4-6, numbered 1-3", "1", "2",
                                                  "3", "at", "1"));
  // Stones: three before the diagram, two of it, two in the footnote; nine star points.
  EXPECT_EQ(test::xml_elements(two, "ellipse").size(), 3u + 2 + 2 + 9);
}

// The record is the second game stored, so the tool must select it by id rather than take the
// first; its output must equal the output for the file byte for byte.
TEST_F(DiagramsCliTest, GameFromTheGamesDatabase) {
  const std::string db_file = (dir_ / "games.db").string();
  std::int64_t id = 0;
  {
    GamesDatabase db(db_file);
    db.add_game(test::carried_game("meijin-21-game-2.sgf"));
    id = db.add_game(kTinyRecord);
  }
  const CliRun from_db = run_diagrams({"--db", db_file, "--game", std::to_string(id), "--mode", "2"});
  ASSERT_EQ(from_db.code, 0) << from_db.err;
  const CliRun from_file = run_diagrams({tiny(), "--mode", "2"});
  EXPECT_EQ(from_db.out, from_file.out);

  // An id with no game exits 1 with stdout empty.
  const CliRun missing = run_diagrams({"--db", db_file, "--game", "99"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, ::testing::HasSubstr("no game 99"));
}

TEST_F(DiagramsCliTest, HelpNamesThePrintedNumbers) {
  const CliRun r = run_diagrams({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, ::testing::HasSubstr("usage: tavo-study-cli diagrams (FILE.sgf | --db PATH --game ID)"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("each diagram counts from 1 at its first"));
}

TEST_F(DiagramsCliTest, BadArgumentsAndUnreadableInputs) {
  test::write_file(dir_ / "notes.txt", "no game record here");
  test::write_file(dir_ / "taken", "a file, not a folder");
  const std::string t = tiny();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  // Status 2 cases are usage errors, decided before any input is read; status 1 cases are inputs
  // that cannot be used: a missing file, a folder, text with no record, a missing database and an
  // --out path that is a plain file.
  const Case cases[] = {
      {{}, 2, "FILE.sgf"},
      {{t, "--mode", "5"}, 2, "unknown mode '5'"},
      {{t, "--format", "pdf"}, 2, "unknown format 'pdf'"},
      {{t, "--moves-per-diagram", "0"}, 2, "--moves-per-diagram"},
      {{t, "--moves-per-diagram", "many"}, 2, "--moves-per-diagram"},
      {{t, "--format", "svg"}, 2, "--out"},
      {{t, "--out", (dir_ / "x").string()}, 2, "--out"},
      {{t, "--db", "games.db", "--game", "1"}, 2, "not both"},
      {{"--db", "games.db"}, 2, "--game"},
      {{"--db", "games.db", "--game", "first"}, 2, "--game"},
      {{t, t}, 2, "unexpected argument"},
      {{t, "--colour"}, 2, "unknown option --colour"},
      {{t, "--mode"}, 2, "needs a value"},
      {{(dir_ / "missing.sgf").string()}, 1, "missing.sgf"},
      {{dir_.path().string()}, 1, "folder"},
      {{(dir_ / "notes.txt").string()}, 1, "no SGF game record"},
      {{"--db", (dir_ / "missing.db").string(), "--game", "1"}, 1, "missing.db"},
      {{t, "--format", "svg", "--out", (dir_ / "taken").string()}, 1, "taken"},
  };
  for (const Case& c : cases) {
    const CliRun r = run_diagrams(c.args);
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.code, c.code) << label << ": " << r.err;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_THAT(r.err, ::testing::StartsWith("tavo-study-cli diagrams: ")) << label;
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.says)) << label;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << ": " << r.err;
  }
  // The failed run against a missing database must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));
}

}  // namespace
}  // namespace tavo
