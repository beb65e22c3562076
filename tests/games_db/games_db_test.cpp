/*
 * Exercises GamesDatabase against a real SQLite file in a temporary folder: creating and upgrading
 * the table, adding records with their extracted metadata, move hash and duplicate check,
 * updating, deleting, closing and reopening, filtered and sorted searches, statistics and export.
 * Most tests use the GamesDbTest fixture, whose database opens when the fixture is built, so each
 * test starts from an empty Games table; GamesSearchTest adds four games in SetUp. Results are
 * read back through get_game, search_games or a second raw connection, so the tests check what was
 * stored and committed, not only what a call returned.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "games_db/games_db.h"
#include "games_db/games_filter.h"
#include "support/clock.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

const std::string kGameA = "(;GM[1]SZ[19]PB[Cho Chikun]PW[Ryu Shikun]RE[W+R]DT[1996-06-05]EV[Honinbo]"
                           "SO[archive];B[qd];W[dc];B[pq])";
const std::string kGameB = "(;GM[1]SZ[13]PB[Takemiya Masaki]PW[Cho Chikun]RE[B+2.5]DT[1996-09-18]"
                           "EV[Meijin];B[pd];W[dp])";

std::vector<std::string> column_names(SQLite::Database& db) {
  std::vector<std::string> out;
  SQLite::Statement q(db, "PRAGMA table_info(Games)");
  while (q.executeStep()) out.push_back(q.getColumn("name").getString());
  return out;
}

// Reduces rows to their Game_ID values in the order they came back, so search and sort
// expectations can be written as plain id lists.
std::vector<std::int64_t> ids(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  for (const Row& r : rows) out.push_back(r.get_int("Game_ID"));
  return out;
}

// Member order matters: dir is declared first, so the temporary folder exists before db opens
// games.db inside it, and it outlives db on destruction.
class GamesDbTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  GamesDatabase db{dir / "games.db"};
};

TEST_F(GamesDbTest, CreatesTableIndexesAndParentFolders) {
  EXPECT_EQ(column_names(*db.conn), games_columns());
  SQLite::Statement q(*db.conn, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Games' "
                                "AND sql IS NOT NULL ORDER BY name");
  std::map<std::string, std::string> indexes;
  while (q.executeStep()) indexes[q.getColumn(0).getString()] = q.getColumn(1).getString();
  // Indexes SQLite creates on its own for constraints have NULL sql and are left out, so exactly
  // the five declared indexes remain.
  ASSERT_EQ(indexes.size(), 5u);
  // idx_hash is partial, so rows without a hash take no room in it.
  EXPECT_NE(indexes["idx_hash"].find("WHERE Hash IS NOT NULL"), std::string::npos);
  EXPECT_NE(indexes["idx_players"].find("Black_Player, White_Player"), std::string::npos);

  // The games list must never read the records themselves: that costs seconds at 100,000 games.
  SQLite::Statement plan(*db.conn, std::string("EXPLAIN QUERY PLAN ") + kGameListQuery);
  std::string steps;
  while (plan.executeStep()) steps += plan.getColumn(3).getString() + "\n";
  EXPECT_NE(steps.find("COVERING INDEX idx_list"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;

  // Opening a path whose parent folders do not exist yet must create them.
  GamesDatabase nested(dir / "a" / "b" / "games.db");
  EXPECT_TRUE(std::filesystem::exists(dir / "a" / "b" / "games.db"));
}

TEST(GamesDbOpenTest, UpgradesAnEarlierTableKeepingItsRows) {
  test::TempDir dir;
  std::vector<std::string> earlier;
  // The earlier schema is today's column list without the three columns the upgrade must add.
  for (const std::string& c : games_columns())
    if (c != "Game_Record" && c != "Hash" && c != "Num_plays") earlier.push_back(c);
  {
    std::string columns;
    for (const std::string& c : earlier)
      columns += (columns.empty() ? "" : ", ") + c + (c == "Game_ID" ? " INTEGER PRIMARY KEY AUTOINCREMENT" : "");
    // Scoped so this connection is closed before GamesDatabase opens the same file.
    SQLite::Database old((dir / "old.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE Games (" + columns + ")");
    old.exec("INSERT INTO Games (SGF, Black_Player) VALUES ('(;B[pd])', 'Old')");
  }
  std::vector<std::string> upgraded = earlier;
  // The added columns are expected after all the existing ones, in this order.
  upgraded.insert(upgraded.end(), {"Game_Record", "Hash", "Num_plays"});
  // Opened twice: the second opening finds the columns already there and must neither fail nor add
  // them again.
  for (int opening = 0; opening < 2; ++opening) {
    GamesDatabase db(dir / "old.db");
    EXPECT_EQ(column_names(*db.conn), upgraded);
    auto row = db.get_game(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get_text("Black_Player"), "Old");
    // The old row keeps NULL in the new columns; the upgrade does not fill them from its SGF.
    EXPECT_TRUE(row->is_null("Game_Record"));
    EXPECT_TRUE(row->is_null("Hash"));
    EXPECT_TRUE(row->is_null("Num_plays"));
  }
}

TEST(GamesDbOpenTest, RefusesAFileThatIsNotADatabaseAndLeavesItAlone) {
  test::TempDir dir;
  const std::string junk(5000, 'x');
  test::write_file(dir / "notes.db", junk);
  // The file must be refused before anything is written to it, so its 5000 bytes are unchanged
  // afterwards.
  EXPECT_THROW(GamesDatabase(dir / "notes.db"), SQLite::Exception);
  EXPECT_EQ(test::read_file(dir / "notes.db"), junk);
}

TEST_F(GamesDbTest, AddStoresMetadataMovesAndHash) {
  const std::int64_t id = db.add_game(kGameA);
  auto row = db.get_game(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_text("SGF"), kGameA);
  // Game_Record keeps the move nodes after the root, each with its leading semicolon, without the
  // closing parenthesis.
  EXPECT_EQ(row->get_text("Game_Record"), ";B[qd];W[dc];B[pq]");
  EXPECT_EQ(row->get_text("Hash"), "31cd9b2b726e11cb");  // SHA-256 of "B[qd];W[dc];B[pq]"
  EXPECT_EQ(row->get_int("Num_plays"), 3);
  EXPECT_EQ(row->get_text("Black_Player"), "Cho Chikun");
  EXPECT_EQ(row->get_text("Source"), "archive");
  EXPECT_EQ(row->get_int("Board_Size"), 19);
  // The record gives no komi, and the column stays NULL rather than empty.
  EXPECT_TRUE(row->is_null("Komi"));
  EXPECT_TRUE(row->is_null("Tags"));
  // Filled by SQLite in UTC.
  EXPECT_EQ(row->get_text("Date_Added").size(), std::string("2024-01-01 00:00:00").size());
  EXPECT_EQ(db.get_game_count(), 1);
  // An id past the last stored one gives an empty result, not an exception.
  EXPECT_FALSE(db.get_game(id + 1));
}

TEST_F(GamesDbTest, ExtraFieldsReplaceExtractedOnes) {
  // false keeps the duplicate check on; the map writes over what the SGF yielded, and Tags, which
  // the record does not supply, is set by it alone.
  const std::int64_t id = db.add_game(kGameA, false, {{"Source", "game1.sgf"}, {"Event", "Study"}, {"Tags", "x"}});
  auto row = db.get_game(id);
  EXPECT_EQ(row->get_text("Source"), "game1.sgf");
  EXPECT_EQ(row->get_text("Event"), "Study");
  EXPECT_EQ(row->get_text("Tags"), "x");
}

TEST_F(GamesDbTest, ColumnNamesOutsideTheTableAreRefused) {
  // Column names are checked against the known columns, so this name with a quote and a second
  // statement is refused with invalid_argument and the count of zero shows the table survived.
  EXPECT_THROW(db.add_game(kGameA, false, {{"Source\" TEXT); DROP TABLE Games; --", "x"}}), std::invalid_argument);
  EXPECT_EQ(db.get_game_count(), 0);
  const std::int64_t id = db.add_game(kGameA);
  // update_game applies the same check to its field names.
  EXPECT_THROW(db.update_game(id, {{"Nope", "x"}}), std::invalid_argument);
}

TEST_F(GamesDbTest, SecondCopyIsADuplicateOfTheFirst) {
  const std::int64_t first = db.add_game(kGameA);
  db.add_game(kGameB);
  // Same moves, different metadata: still the same game.
  const std::string again = "(;PB[Someone]SZ[19];B[qd];W[dc];B[pq])";
  try {
    db.add_game(again);
    FAIL() << "duplicate accepted";
  } catch (const DuplicateGameError& e) {
    // The message carries the existing id after the DUPLICATE_FOUND: prefix, so a caller that sees
    // only the text can still find the earlier game.
    EXPECT_EQ(std::string(e.what()), "DUPLICATE_FOUND:" + std::to_string(first));
    EXPECT_EQ(e.existing_id(), first);
  }
  EXPECT_EQ(db.get_game_count(), 2);

  // true lets the copy in despite its matching hash, giving two rows with the same hash.
  const std::int64_t forced = db.add_game(again, true);
  EXPECT_EQ(db.get_game_count(), 3);
  // The first stored copy is the one named.
  auto dup = db.find_duplicate_by_hash(db.get_game(forced)->get_text("Hash"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->get_int("Game_ID"), first);
  // An empty hash, or one no row holds, finds nothing.
  EXPECT_FALSE(db.find_duplicate_by_hash(""));
  EXPECT_FALSE(db.find_duplicate_by_hash("0000000000000000"));
}

TEST_F(GamesDbTest, RecordsWithoutMovesAreNeverDuplicates) {
  // Text with no moves gets an empty hash, and an empty hash never counts as a duplicate, so the
  // identical second add succeeds.
  db.add_game("plain text, no record");
  const std::int64_t id = db.add_game("plain text, no record");
  auto row = db.get_game(id);
  // The second argument is what a NULL would give back, so these checks prove the columns hold
  // empty text and zero rather than NULL.
  EXPECT_EQ(row->get_text("Hash", "null"), "");
  EXPECT_EQ(row->get_text("Game_Record", "null"), "");
  EXPECT_EQ(row->get_int("Num_plays", -1), 0);
  EXPECT_EQ(db.get_game_count(), 2);
}

TEST_F(GamesDbTest, UpdateSetsFieldsAndLocalModificationTime) {
  const std::int64_t id = db.add_game(kGameA);
  // An empty field map changes nothing and reports false.
  EXPECT_FALSE(db.update_game(id, {}));
  // The clock is pinned so Date_Modified can be compared exactly; the extra 250 microseconds check
  // that the fraction is kept to six digits.
  clock::set_fixed_now(clock::TimePoint(std::chrono::seconds(1700000000)) + std::chrono::microseconds(250));
  EXPECT_TRUE(db.update_game(id, {{"Notes", "fight at move 40"}, {"Komi", 6.5}}));
  // Reset right after the update so later tests see the real clock.
  clock::set_fixed_now(std::nullopt);
  auto row = db.get_game(id);
  EXPECT_EQ(row->get_text("Notes"), "fight at move 40");
  EXPECT_EQ(row->get_real("Komi"), 6.5);
  EXPECT_EQ(row->get_text("Date_Modified"), "2023-11-15T11:58:20.000250");  // in the tests' zone
  // A missing id also reports false instead of throwing.
  EXPECT_FALSE(db.update_game(id + 1, {{"Notes", "x"}}));
}

TEST_F(GamesDbTest, DeleteRemovesOneRow) {
  const std::int64_t a = db.add_game(kGameA);
  db.add_game(kGameB);
  EXPECT_TRUE(db.delete_game(a));
  // A second delete of the same id finds no row and reports false.
  EXPECT_FALSE(db.delete_game(a));
  EXPECT_FALSE(db.get_game(a));
  EXPECT_EQ(db.get_game_count(), 1);
}

TEST_F(GamesDbTest, WritesAreCommittedForOtherConnections) {
  db.add_game(kGameA);
  // A separate read-only connection sees only committed data, so this checks that add_game commits
  // without any explicit save.
  SQLite::Database other((dir / "games.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM Games").getInt(), 1);
}

TEST_F(GamesDbTest, CloseIsIdempotentAndConnectReopens) {
  db.add_game(kGameA);
  db.close();
  db.close();
  EXPECT_FALSE(db.is_open());
  // Calls on a closed database throw logic_error instead of using a dead connection.
  EXPECT_THROW(db.get_game_count(), std::logic_error);
  // connect() reopens the same file, and the game added before closing is still there.
  db.connect();
  EXPECT_EQ(db.get_game_count(), 1);
}

// Search tests share four games whose Date_Added order is neither id order nor its reverse, so a
// sort that fell back to ids would show.
class GamesSearchTest : public GamesDbTest {
 protected:
  void SetUp() override {
    // Distinct Date_Added values in an order unlike the ids.
    add("(;PB[Cho Chikun]PW[Ryu Shikun]EV[51st Honinbo]DT[1996-06-05]RE[W+R];B[aa])", "2024-03-01 10:00:00");
    add("(;PB[Takemiya Masaki]PW[Cho Chikun]EV[21st Meijin]DT[1996-09-18]RE[B+2.5];B[bb])", "2024-01-01 10:00:00");
    add("(;PB[Kobayashi Koichi]PW[Takemiya Masaki]EV[Kisei 100%]DT[1995-01-20]RE[W+R];B[cc])", "2024-02-01 10:00:00");
    // The fourth game's names hold a quote and an underscore, characters that SQL strings and LIKE
    // patterns treat specially.
    add("(;PB[O'Meara]PW[Lee_Sedol]EV[Friendly]DT[2001-04-01]RE[Jigo];B[dd])", "2024-04-01 10:00:00");
  }
  // Date_Added passed as an extra field replaces the value SQLite would fill in.
  void add(const std::string& sgf, const std::string& added) { db.add_game(sgf, false, {{"Date_Added", added}}); }
  // Defaults sort by Game_ID ascending, so filter cases compare plain id lists.
  std::vector<std::int64_t> find(const GameSearchFilters& f, const std::string& sort = "Game_ID",
                                 const std::string& order = "ASC") {
    return ids(db.search_games(f, sort, order));
  }
};

TEST_F(GamesSearchTest, FiltersCombineWithAnd) {
  struct Case {
    GameSearchFilters filters;
    std::vector<std::int64_t> expected;
  };
  // Player and event filters match case-insensitive substrings, date bounds are inclusive, and the
  // result must match exactly, as the cases show.
  const Case cases[] = {
      {{}, {1, 2, 3, 4}},
      {{.player = "cho"}, {1, 2}},
      {{.player = "cho", .black_player = "Takemiya"}, {1, 2}},  // the any-player filter wins
      {{.black_player = "takemiya"}, {2}},
      {{.white_player = "Takemiya"}, {3}},
      {{.black_player = "Cho", .white_player = "Ryu"}, {1}},
      {{.event = "MEIJIN"}, {2}},
      {{.date_from = "1996-01-01"}, {1, 2, 4}},
      {{.date_from = "1996-06-05", .date_to = "1996-12-31"}, {1, 2}},
      {{.result = "W+R"}, {1, 3}},
      {{.result = "w+r"}, {}},  // exact match
      {{.player = "O'Meara"}, {4}},
      {{.player = "Lee_Sedol"}, {4}},
      {{.player = "_"}, {1, 2, 3, 4}},   // "_" is a LIKE wildcard
      {{.event = "100%"}, {3}},
      {{.player = "x' OR '1'='1"}, {}},
  };
  // The player and event are streamed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(find(c.filters), c.expected) << c.filters.player << c.filters.event;
}

TEST_F(GamesSearchTest, SortsByKnownColumnsOnly) {
  // Column names and directions are matched without regard to letter case.
  EXPECT_EQ(find({}, "Game_Date", "asc"), (std::vector<std::int64_t>{3, 1, 2, 4}));
  EXPECT_EQ(find({}, "Black_Player", "Desc"), (std::vector<std::int64_t>{2, 4, 3, 1}));
  // Unknown column or order: Date_Added, descending.
  EXPECT_EQ(find({}, "Komi", "ASC"), (std::vector<std::int64_t>{2, 3, 1, 4}));
  // Text carrying a second statement is just an unknown column, and the count afterwards shows the
  // table is intact.
  EXPECT_EQ(find({}, "Game_ID; DROP TABLE Games", "sideways"), (std::vector<std::int64_t>{4, 1, 3, 2}));
  EXPECT_EQ(db.get_game_count(), 4);
  // get_all_games uses the same default order, newest Date_Added first: 4, 1, 3, 2.
  EXPECT_EQ(ids(db.get_all_games()), (std::vector<std::int64_t>{4, 1, 3, 2}));
}

TEST_F(GamesSearchTest, PagesWithLimitAndOffset) {
  // Limit 2 with offset 1 skips id 1 and returns the next two.
  EXPECT_EQ(ids(db.search_games({}, "Game_ID", "ASC", 2, 1)), (std::vector<std::int64_t>{2, 3}));
  // Paging the default order 4, 1, 3, 2 with offset 3 leaves only id 2.
  EXPECT_EQ(ids(db.get_all_games(2, 3)), (std::vector<std::int64_t>{2}));
  // An offset past the end gives an empty page.
  EXPECT_EQ(db.search_games({}, "Game_ID", "ASC", 2, 10).size(), 0u);
}

TEST_F(GamesSearchTest, RowsHoldEveryColumn) {
  auto rows = db.search_games({.result = "Jigo"});
  ASSERT_EQ(rows.size(), 1u);
  // Search rows hold every column, not only the ones the filter used.
  for (const std::string& c : games_columns()) EXPECT_TRUE(rows[0].has(c)) << c;
  const auto json = game_to_json(rows[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, games_columns());
}

TEST_F(GamesDbTest, StatisticsCountSizesResultsAndTopPlayers) {
  db.add_game("(;SZ[19]PB[A]PW[B]RE[B+R];B[aa])");
  db.add_game("(;SZ[19]PB[A]PW[C]RE[W+R];B[bb])");
  db.add_game("(;SZ[13]PB[C]PW[B]RE[B+R];B[cc])");
  // Empty PB and RE count as missing: they appear neither among results nor among top players.
  db.add_game("(;PB[]RE[];B[dd])");
  db.add_game("(;SZ[9];B[ee])");
  // Eleven white players with one game each, plus B with two and C with one, so the top list must
  // stop at ten.
  for (int i = 0; i < 11; ++i) db.add_game("(;PW[P" + std::to_string(i) + "];B[f" + char('a' + i) + "])");

  const GamesStatistics s = db.get_statistics();
  EXPECT_EQ(s.total_games, 16);
  // Records without SZ count as 19: the two explicit 19s plus twelve unsized records make 14.
  EXPECT_EQ(s.by_board_size, (std::map<std::int64_t, std::int64_t>{{9, 1}, {13, 1}, {19, 14}}));
  EXPECT_EQ(s.by_result, (std::map<std::string, std::int64_t>{{"B+R", 2}, {"W+R", 1}}));
  EXPECT_EQ(s.top_black_players, (std::vector<PlayerCount>{{"A", 2}, {"C", 1}}));
  ASSERT_EQ(s.top_white_players.size(), 10u);
  EXPECT_EQ(s.top_white_players[0], (PlayerCount{"B", 2}));

  const auto json = statistics_to_json(s);
  // JSON object keys are strings, so board sizes appear as text keys.
  EXPECT_EQ(json["by_board_size"]["13"], 1);
  // Each top entry is an object naming the player under its column name, beside its count.
  EXPECT_EQ(json["top_black_players"][0], nlohmann::json({{"Black_Player", "A"}, {"count", 2}}));
  EXPECT_EQ(json["top_white_players"][0], nlohmann::json({{"White_Player", "B"}, {"count", 2}}));
}

TEST_F(GamesDbTest, ExportWritesTheStoredTextUnchanged) {
  // The carriage return and the non-ASCII bytes must come back byte for byte from the exported
  // file.
  const std::string sgf = "(;GM[1]C[caf\xc3\xa9\r\nline];B[pd])";
  const std::int64_t id = db.add_game(sgf);
  EXPECT_TRUE(db.export_sgf_file(id, dir / "out.sgf"));
  EXPECT_EQ(test::read_file(dir / "out.sgf"), sgf);
  // A missing id reports false and creates no file, while a path in a folder that does not exist
  // throws FileError.
  EXPECT_FALSE(db.export_sgf_file(id + 1, dir / "missing.sgf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sgf"));
  EXPECT_THROW(db.export_sgf_file(id, dir / "no such folder" / "out.sgf"), FileError);
}

}  // namespace
}  // namespace tavo
