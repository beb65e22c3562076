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
