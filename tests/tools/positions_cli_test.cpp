/*
 * Runs the `positions` command of the CLI against a three-game database and checks its JSON and
 * text output, its exit codes and its stderr. The fixture writes the games, and each test writes a
 * pattern file and runs the tool. Most runs go through run_cli; run_cli_through_terminal is used
 * when what a terminal shows matters. The first run creates a games.db.positions index beside the
 * database, and one test deletes it so that indexing happens again.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "games_db/games_db.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using test::run_cli;

// What a terminal shows while `command` runs in it (util-linux `script`).
std::string run_cli_through_terminal(const std::string& command) {
  test::TempDir scratch;
  const auto typescript = scratch / "terminal.txt";
  // `script -q -e -c` runs the command in a new pseudo-terminal, records what it shows in the
  // typescript file and returns the command's exit status. Stdin and script's own output go to
  // /dev/null, so only the file holds what appeared on the terminal.
  const std::string cmd = "script -qec " + test::shell_quote(command) + " " + test::shell_quote(typescript.string()) +
                          " </dev/null >/dev/null 2>&1";
  // Because of -e, zero here means the CLI itself exited with zero, not just that script ran.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return test::read_file(typescript);
}

class PositionsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GamesDatabase games(dir / "games.db");
    // The same corner shape, once as played and once mirrored with colours swapped.
    games.add_game("(;GM[1]SZ[19]RE[B+R];B[pd];W[qc];B[qd];W[pc];B[oc])");
    games.add_game("(;GM[1]SZ[19]RE[B+R];B[dd];W[dp];B[cp];W[dq];B[cq];W[co])");
    games.add_game("(;GM[1]SZ[19]RE[W+R];B[jj];W[kk])");
  }
  test::TempDir dir;
  std::string db() const { return (dir / "games.db").string(); }
};

// Progress of the first indexing goes to a terminal only; piped stderr stays clean.
TEST_F(PositionsCliTest, ShowsIndexingProgressOnATerminalOnly) {
  test::write_file(dir / "corner.txt", "at 15 3\n.OO\n.XX\n");
  const auto piped = run_cli({"positions", "--db", db(), "--pattern", (dir / "corner.txt").string()});
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");

  // Without the index left by the piped run, the next run must index again, so progress has a
  // chance to appear.
  std::filesystem::remove(dir / "games.db.positions");
  // `script` gives the tool a terminal; its stdout goes to a file, so the terminal holds stderr.
  const auto out = dir / "out.json";
  const std::string cli = test::shell_quote(TAVO_CLI_PATH) + " positions --db " + test::shell_quote(db()) +
                          " --pattern " + test::shell_quote((dir / "corner.txt").string()) + " >" +
                          test::shell_quote(out.string());
  const auto tty = run_cli_through_terminal(cli);
  // The sequence \r\x1b[K goes back to the start of the line and erases it before each update;
  // [3/3] counts the three fixture games.
  EXPECT_NE(tty.find("\r\x1b[K[3/3] indexing games"), std::string::npos) << tty;
  // The progress line is erased again after the search ends, leaving no stale progress text.
  EXPECT_NE(tty.find("games searched\r\x1b[K"), std::string::npos) << tty;
  EXPECT_EQ(nlohmann::json::parse(test::read_file(out))["matches"].size(), 2u);
}

TEST_F(PositionsCliTest, PrintsMatchesAndContinuationsAsJsonAndText) {
  test::write_file(dir / "corner.txt", "at 15 3\n.OO\n.XX\n");
  const auto r = run_cli({"positions", "--db", db(), "--pattern", (dir / "corner.txt").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Game 2's next move W[co] is reported as oc, in the pattern's orientation. wins counts games
  // won by the player who made the continuation: game 1's Black played oc and Black won, while
  // game 2's White played it and Black won, so 1 of 2.
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({
    "matches": [{"game_id": 1, "move": 4, "next": "oc"}, {"game_id": 2, "move": 5, "next": "oc"}],
    "continuations": [{"point": "oc", "count": 2, "wins": 1, "black_wins": 1, "white_wins": 1}]})"));
  EXPECT_TRUE(std::filesystem::exists(dir / "games.db.positions"));

  // With --fixed-colours, game 2 no longer matches because its colours are swapped, so only game 1
  // is listed.
  const auto fixed = run_cli({"positions", "--db", db(), "--pattern", (dir / "corner.txt").string(), "--fixed-colours",
                              "--format", "text"});
  ASSERT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_EQ(fixed.out,
            "1 matching game\ngame 1: move 4, next oc (Black)\ncontinuations:\noc: 1 game, 1 won by the player\n");
}

TEST_F(PositionsCliTest, BadInputGetsAMessageAndAFailingExit) {
  test::write_file(dir / "bad.txt", "XO\nX?\n");
  test::write_file(dir / "ragged.txt", "XO\nX\n");
  test::write_file(dir / "off.txt", "at 19 1\nXO\n");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--pattern", (dir / "bad.txt").string()}, "unknown character '?' at line 2, column 2"},
      {{"--pattern", (dir / "ragged.txt").string()}, "line 2 has 1 points"},
      {{"--pattern", (dir / "off.txt").string()}, "does not fit on the 19 x 19 board"},
      {{"--pattern", (dir / "missing.txt").string()}, "cannot read the pattern file"},
      {{"--pattern", (dir / "bad.txt").string(), "--next", "X"}, "--next needs B or W"},
      {{}, "--pattern FILE is required"},
  };
  // Every case must exit above zero, name the problem on stderr and print nothing on stdout. The
  // --next case also passes the bad pattern file, yet the --next message is the one expected.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"positions", "--db", db()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_cli(args);
    EXPECT_GT(r.code, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace tavo
