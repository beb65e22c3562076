// Each write of the games database refused once: the error reaches the caller, the stored games
// are as before, and the same call succeeds once the disk takes it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "test_support/temp_dir.h"
#include "test_support/write_faults.h"

namespace tavo {
namespace {

using ::testing::HasSubstr;

const std::string kGame1 = "(;GM[1]SZ[19]PB[Cho Chikun]PW[Ryu Shikun];B[qd];W[dc];B[pq])";
const std::string kGame2 = "(;GM[1]SZ[19]PB[Takemiya Masaki]PW[Cho Chikun];B[pd];W[dp])";

// Every column of every game, in id order.
std::string dump(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT * FROM Games ORDER BY Game_ID");
  std::string out;
  while (q.executeStep()) {
    for (int i = 0; i < q.getColumnCount(); ++i) out += q.getColumn(i).getString() + "|";
    out += "\n";
  }
  return out;
}

TEST(GamesDbFaultTest, EachWriteRefusedOnceChangesNothingAndWorksAgain) {
  struct Case {
    const char* name;
    const char* kind;
    std::function<void(GamesDatabase&)> write;
  };
  const Case cases[] = {
      {"add", "insert", [](GamesDatabase& db) { db.add_game(kGame2); }},
      {"update", "update", [](GamesDatabase& db) { EXPECT_TRUE(db.update_game(1, {{"Notes", "ko at 40"}})); }},
      {"delete", "delete", [](GamesDatabase& db) { EXPECT_TRUE(db.delete_game(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    GamesDatabase db(dir / "games.db");
    ASSERT_EQ(db.add_game(kGame1), 1);
    const std::string before = dump(*db.conn);
    test::WriteFaults faults(*db.conn, {"Games"});
    faults.fail_next("Games", c.kind);
    try {
      c.write(db);
      ADD_FAILURE() << "the refused write reported success";
    } catch (const SQLite::Exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(test::INJECTED_FAULT));
    }
    EXPECT_EQ(faults.fired(), 1);
    EXPECT_EQ(dump(*db.conn), before);
    // Nothing of the failure stays in the connection or its cached statements.
    c.write(db);
    EXPECT_NE(dump(*db.conn), before);
    SQLite::Database other((dir / "games.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(dump(other), dump(*db.conn)) << "not committed";
  }
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// A record of its own moves (game n) with a comment long enough to take about a page.
std::string padded_game(int n) {
  const char letters[] = "abcdefghijklmnopqrs";
  std::string moves;
  for (int k = n; k > 0; k /= 19) moves += std::string(";B[") + letters[k % 19] + letters[(k / 19) % 19] + "]";
  return "(;GM[1]SZ[19]PB[Player " + std::to_string(n) + "]GC[" + std::string(3000, 'x') + "]" + moves + ";W[aa])";
}

std::int64_t stored_games(const std::filesystem::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT count(*) FROM Games").getInt64();
}

// A full disk (the database may not grow past a few pages) or a read-only connection stops the
// import at the first refused write: what was committed stays, the rest is counted as left and
// nothing is tried after it. A record that is bad on its own is still skipped and the import
// goes on.
TEST(GamesDbFaultTest, ImportStopsAtTheFirstLastingWriteFailure) {
  struct Case {
    const char* name;
    const char* pragma;  // applied to the import's connection just before it starts
    DbFailure expected;
    bool some_imported;
  };
  const Case cases[] = {
      {"disk full", "PRAGMA max_page_count = {pages}", DbFailure::DiskFull, true},
      {"read-only", "PRAGMA query_only = 1", DbFailure::ReadOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (int n = 1; n <= 60; ++n) {
      files.push_back(dir / ("g" + std::to_string(n) + ".sgf"));
      // The second file is not text in any encoding: an error of its own, not a stop.
      test::write_file(files.back(), n == 2 ? std::string("(;GM[1]PB[\x81\xff\xfe\x80];B[aa])") : padded_game(n));
    }
    GamesDatabase db(dir / "games.db");
    const int pages = db.conn->execAndGet("PRAGMA page_count").getInt();
    std::string pragma = c.pragma;
    if (const auto at = pragma.find("{pages}"); at != std::string::npos)
      pragma.replace(at, 7, std::to_string(pages + 20));
    db.conn->exec(pragma);

    const ImportStats stats = db.import_sgf_files(files);
    EXPECT_EQ(stats.stopped, c.expected);
    EXPECT_FALSE(stats.stop_message.empty());
    EXPECT_EQ(stats.imported > 0, c.some_imported) << stats.imported;
    EXPECT_GT(stats.left, 0);
    // Every file is imported, skipped for itself or left; none is counted twice.
    EXPECT_EQ(stats.imported + stats.duplicates + static_cast<int>(stats.errors.size()) + stats.left, 60);
    EXPECT_LE(stats.errors.size(), 1u) << "records after the stop were tried";
    db.close();
    EXPECT_EQ(stored_games(dir / "games.db"), stats.imported);
  }
}

}  // namespace
}  // namespace tavo
