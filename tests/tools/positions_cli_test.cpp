#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "games_db/games_db.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using test::run_cli;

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

TEST_F(PositionsCliTest, PrintsMatchesAndContinuationsAsJsonAndText) {
  test::write_file(dir / "corner.txt", "at 15 3\n.OO\n.XX\n");
  const auto r = run_cli({"positions", "--db", db(), "--pattern", (dir / "corner.txt").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({
    "matches": [{"game_id": 1, "move": 4, "next": "oc"}, {"game_id": 2, "move": 5, "next": "oc"}],
    "continuations": [{"point": "oc", "count": 2, "wins": 1}]})"));
  EXPECT_TRUE(std::filesystem::exists(dir / "games.db.positions"));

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
