/*
 * Tests the import, search, stats and export commands by running the built tool as a child process
 * on a games database in a per-test scratch folder, then checking exit status, the printed summary
 * or JSON, stderr text, and what GamesDatabase reads back. The statuses checked are 0 for success,
 * 1 for an unreadable input or database, 2 for bad arguments with exactly one stderr line, and 3
 * for an import stopped by failing writes. Every test gets its own TempDir, so no database carries
 * over between tests.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "games_db/games_db.h"
#include "support/zip_reader.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using test::CliRun;
using test::run_cli;
using test::shell_quote;

// Records A and B contain the player the search test filters on; C alone sets a 13-line board; A
// and C both end W+R, B ends B+2.5 and D ends B+R.
const std::string kGameA = "(;GM[1]PB[Cho Chikun]PW[Ryu Shikun]RE[W+R]DT[1996-06-05];B[qd];W[dc])";
const std::string kGameB = "(;GM[1]PB[Takemiya Masaki]PW[Cho Chikun]RE[B+2.5]DT[1996-09-18];B[pd];W[dp])";
const std::string kGameC = "(;GM[1]SZ[13]PB[Kobayashi Koichi]PW[Otake Hideo]RE[W+R];B[cc];W[dd])";
const std::string kGameD = "(;GM[1]PB[Ishida Yoshio]PW[Kato Masao]RE[B+R];B[ee];W[ff])";

class CliGamesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string db() const { return (dir / "games.db").string(); }
};

// Expected counts: from the folder only A.SGF is taken (notes.txt and the nested folder's file are
// not), plus single.sgf and the archive's c.sgf make 3; the archive's copy of A is the one
// duplicate and garbled.sgf the one error.
TEST_F(CliGamesTest, ImportsFilesFoldersAndArchives) {
  std::filesystem::create_directories(dir / "folder" / "nested");
  test::write_file(dir / "folder" / "A.SGF", kGameA);
  test::write_file(dir / "folder" / "notes.txt", kGameD);
  test::write_file(dir / "folder" / "nested" / "deep.sgf", kGameD);
  test::write_file(dir / "single.sgf", kGameB);
  test::write_file(dir / "garbled.sgf", "(;PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[aa])");  // no encoding reads it
  write_zip(dir / "games.zip", {{"c.sgf", kGameC}, {"again.sgf", kGameA}});

  const CliRun r = run_cli({"import", "--db", db(), (dir / "folder").string(), (dir / "single.sgf").string(),
                          (dir / "games.zip").string(), (dir / "garbled.sgf").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.last_line(), "imported 3, duplicates 1, errors 1");
  EXPECT_NE(r.err.find("garbled.sgf: not valid UTF-8"), std::string::npos) << r.err;

  GamesDatabase games(dir / "games.db");
  std::vector<std::string> sources;
  // Game_ID order follows import order, so the folder comes before the single file and the
  // archive, and archive members get an "ZIP: archive / member" source.
  for (const Row& g : games.search_games({}, "Game_ID", "ASC")) sources.push_back(g.get_text("Source"));
  EXPECT_EQ(sources, (std::vector<std::string>{"A.SGF", "single.sgf", "ZIP: games.zip / c.sgf"}));
}

// Three errors: the missing path, the archive that is not a zip, and b.txt, which counts as an
// error when named explicitly; a.sgf, given last, is still imported, and any error makes the
// status 1.
TEST_F(CliGamesTest, ImportFailsWhenAPathCannotBeReadButImportsTheRest) {
  test::write_file(dir / "a.sgf", kGameA);
  test::write_file(dir / "broken.zip", "PK not really");
  test::write_file(dir / "b.txt", kGameB);
  const CliRun r = run_cli({"import", "--db", db(), (dir / "missing.sgf").string(), (dir / "broken.zip").string(),
                          (dir / "b.txt").string(), (dir / "a.sgf").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.last_line(), "imported 1, duplicates 0, errors 3");
  EXPECT_NE(r.err.find("missing.sgf"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.zip"), std::string::npos) << r.err;
}

// The second run of the same file counts as a duplicate; the flag makes the third run store it
// again.
TEST_F(CliGamesTest, SkipDuplicateCheckStoresRepeats) {
  test::write_file(dir / "a.sgf", kGameA);
  EXPECT_EQ(run_cli({"import", "--db", db(), (dir / "a.sgf").string()}).last_line(),
            "imported 1, duplicates 0, errors 0");
  EXPECT_EQ(run_cli({"import", "--db", db(), (dir / "a.sgf").string()}).last_line(),
            "imported 0, duplicates 1, errors 0");
  EXPECT_EQ(run_cli({"import", "--db", db(), "--skip-duplicate-check", (dir / "a.sgf").string()}).last_line(),
            "imported 1, duplicates 0, errors 0");
}

TEST_F(CliGamesTest, SearchPrintsEveryColumnInOrder) {
  {
    GamesDatabase games(dir / "games.db");
    // Added in this order, so A to D get Game_IDs 1 to 4.
    for (const std::string& g : {kGameA, kGameB, kGameC, kGameD}) games.add_game(g);
  }
  CliRun r = run_cli({"search", "--db", db(), "--player", "cho", "--sort", "Game_ID", "--order", "ASC"});
  ASSERT_EQ(r.code, 0) << r.err;
  // ordered_json keeps the keys in printed order, so their list can be compared with
  // games_columns().
  const auto games = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0]["Game_ID"], 1);
  EXPECT_EQ(games[1]["Black_Player"], "Takemiya Masaki");
  std::vector<std::string> keys;
  for (const auto& [k, v] : games[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, games_columns());

  // W+R matches A (1) and C (3), so descending with limit 1 gives 3; skipping three of four
  // ascending leaves only 4; the order is accepted in lower case.
  r = run_cli({"search", "--db", db(), "--result", "W+R", "--sort", "Game_ID", "--order", "desc", "--limit", "1"});
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["Game_ID"], 3);
  r = run_cli({"search", "--db", db(), "--sort", "Game_ID", "--order", "asc", "--offset", "3"});
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["Game_ID"], 4);
}

TEST_F(CliGamesTest, StatsPrintsAJsonObject) {
  {
    GamesDatabase games(dir / "games.db");
    for (const std::string& g : {kGameA, kGameB, kGameC}) games.add_game(g);
  }
  const CliRun r = run_cli({"stats", "--db", db()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto stats = nlohmann::json::parse(r.out);
  EXPECT_EQ(stats["total_games"], 3);
  // A and B carry no SZ, so they count under 19.
  EXPECT_EQ(stats["by_board_size"], nlohmann::json::parse(R"({"13": 1, "19": 2})"));
  EXPECT_EQ(stats["by_result"], nlohmann::json::parse(R"({"B+2.5": 1, "W+R": 2})"));
  EXPECT_EQ(stats["top_white_players"][0], nlohmann::json::parse(R"({"White_Player": "Cho Chikun", "count": 1})"));
}

TEST_F(CliGamesTest, ExportWritesTheRecord) {
  { GamesDatabase(dir / "games.db").add_game(kGameA); }
  const auto out = (dir / "out.sgf").string();
  // Export writes the stored text byte for byte; an id with no game exits 1 and names it on
  // stderr.
  EXPECT_EQ(run_cli({"export", "--db", db(), "1", out}).code, 0);
  EXPECT_EQ(test::read_file(out), kGameA);
  const CliRun missing = run_cli({"export", "--db", db(), "2", (dir / "none.sgf").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("game 2 not found"), std::string::npos) << missing.err;
}

TEST_F(CliGamesTest, BadArgumentsExitTwoWithOneLine) {
  // Each case must exit 2 with one stderr line: no paths, --db without its value, an unknown
  // option, a sort column or order outside the allowed ones, a limit that is not a non-negative
  // number, a stray operand, and export missing its output or given a non-numeric id.
  const std::vector<std::vector<std::string>> cases = {
      {"import", "--db", db()},
      {"import", "--db"},
      {"import", "--bogus", "a.sgf"},
      {"search", "--db", db(), "--sort", "Komi"},
      {"search", "--db", db(), "--order", "up"},
      {"search", "--db", db(), "--limit", "ten"},
      {"search", "--db", db(), "--limit", "-1"},
      {"search", "--db", db(), "stray"},
      {"stats", "--db", db(), "extra"},
      {"export", "--db", db(), "1"},
      {"export", "--db", db(), "one", "out.sgf"},
  };
  for (const auto& args : cases) {
    const CliRun r = run_cli(args);
    // The command and last argument label the failing case.
    EXPECT_EQ(r.code, 2) << args[0] << " " << args.back();
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(CliGamesTest, HelpForEveryCommand) {
  for (const char* command : {"import", "search", "stats", "export"}) {
    const CliRun r = run_cli({command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    // rfind at position 0 checks that the help text starts with the usage line.
    EXPECT_EQ(r.out.rfind(std::string("usage: tavo-study-cli ") + command, 0), 0u) << r.out;
  }
}

TEST_F(CliGamesTest, FileThatIsNotADatabaseIsRefusedUntouched) {
  // 3000 bytes of one letter carry no SQLite header; the run must fail with status 1 and leave the
  // file byte for byte as written.
  const std::string junk(3000, 'j');
  test::write_file(dir / "games.db", junk);
  test::write_file(dir / "a.sgf", kGameA);
  const CliRun r = run_cli({"import", "--db", db(), (dir / "a.sgf").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot open games database"), std::string::npos) << r.err;
  EXPECT_EQ(test::read_file(dir / "games.db"), junk);
  EXPECT_EQ(run_cli({"stats", "--db", db()}).code, 1);
}

TEST_F(CliGamesTest, DefaultDatabaseIsInTheDataFolder) {
  test::write_file(dir / "a.sgf", kGameA);
  // Both variables point at separate folders under the scratch folder, and the check reads only
  // the APPDATA one, which pins which variable the tool follows.
  const std::string env = "HOME=" + shell_quote((dir / "home").string()) + " APPDATA=" + shell_quote((dir / "appdata").string());
  EXPECT_EQ(run_cli({"import", (dir / "a.sgf").string()}, env).code, 0);
  GamesDatabase games(dir / "appdata" / "Tavo Study" / "games.db");
  EXPECT_EQ(games.get_game_count(), 1);
}

// The file size limit stands for a full disk: every write past it fails alike. The import stops
// at the first such failure with status 3, keeps what it committed and tries nothing after it
// (the second path is not begun).
TEST_F(CliGamesTest, ImportStopsAtAWriteThatKeepsFailingAndExitsThree) {
  { GamesDatabase games(dir / "games.db"); }
  std::filesystem::create_directories(dir / "many");
  // 80 records of about 3 KB, each with its own player and first move so none is a duplicate; n %
  // 19 and n / 19 give distinct points for every n below 361.
  for (int n = 0; n < 80; ++n) {
    const std::string moves = ";B[" + std::string(1, static_cast<char>('a' + n % 19)) +
                              std::string(1, static_cast<char>('a' + n / 19)) + "]";
    test::write_file(dir / "many" / ("g" + std::to_string(n) + ".sgf"),
                     "(;GM[1]PB[P" + std::to_string(n) + "]GC[" + std::string(3000, 'x') + "]" + moves + ")");
  }
  // The 81st record, after the folder; the import must stop before reaching it.
  test::write_file(dir / "later.sgf", kGameA);
  // 400 blocks of 512 bytes (dash) or 1 KiB: room for a few games at most beside the empty database.
  const CliRun r = run_cli({"import", "--db", db(), (dir / "many").string(), (dir / "later.sgf").string()},
                           "trap '' XFSZ; ulimit -f 400;");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("stopped: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(db()), std::string::npos) << "the message names the file: " << r.err;
  GamesDatabase games(dir / "games.db");
  const std::int64_t stored = games.get_game_count();
  EXPECT_LT(stored, 80);
  // left counts the 80 folder records plus later.sgf, minus those stored: with 5 stored it prints
  // left 76.
  EXPECT_EQ(r.last_line(), "imported " + std::to_string(stored) + ", duplicates 0, errors 0, left " +
                               std::to_string(81 - stored));
  // Counts the lines carrying the tool's import prefix; only the stop message may carry it.
  std::size_t tool_lines = 0;
  for (std::size_t at = r.err.find("tavo-study-cli import:"); at != std::string::npos;
       at = r.err.find("tavo-study-cli import:", at + 1))
    ++tool_lines;
  EXPECT_EQ(tool_lines, 1u) << "one line for the stop, none for the records left: " << r.err;
}

TEST_F(CliGamesTest, HelpDocumentsTheExitCodes) {
  const CliRun r = run_cli({"import", "--help"});
  // Each exit code must appear in the help as the digit with two spaces on each side.
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "})
    EXPECT_NE(r.out.find(code), std::string::npos) << code;
}

}  // namespace
}  // namespace tavo
