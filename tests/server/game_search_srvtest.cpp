/*
 * Tests that the indexed search of ServerStore, on SQLite and PostgreSQL, returns exactly what
 * search_by_scan returns for the same games. The comparison covers player and tournament text,
 * case rules, collections, date ranges, every sort in both directions, and pages. Other tests read
 * query plans to make sure the browser's searches avoid plain scans and compare search_text byte
 * for byte with the dumped JSON. They also follow counts and in-memory pages through games changed
 * outside the store, concurrent importers, refused adds, and a database that predates the index
 * tables. fill() splits kGames across add_game into "a" and one add_games batch into "b", so both
 * ways of adding are covered by every comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "server/server_store.h"
#include "server/store_kinds.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

using nlohmann::json;

// Sets the five searchable facts; the rank and result stay as GameFacts leaves them.
GameFacts facts(const std::string& black, const std::string& white, const std::string& tournament,
                const std::string& date, std::int64_t moves) {
  GameFacts f;
  f.black_player = black;
  f.white_player = white;
  f.tournament = tournament;
  f.game_date = date;
  f.num_moves = moves;
  return f;
}

// Names where the old search's case rules matter: ASCII folds, Cyrillic and CJK do not.
const GameFacts kGames[] = {
    facts("Lee Sedol", "lee changho", "Samsung Cup", "2004-05-01", 211),
    facts("Иван Петров", "ПЕТРОВА Анна", "Кубок Европы", "2010-07-12", 180),
    facts("петров", "Lee Sedol", "кубок европы", "2010-07-13", 95),
    facts("李昌镐", "李世石", "第1回 應氏杯", "1988-09-01", 250),
    facts("曺薰鉉", "李昌镐", "應氏杯", "1992-05-05", 301),
    facts("Cho 50%_off", "O\"Neil", "Samsung Cup", "2004-05-02", 120),
    facts("", "", "", "", 10),
    facts("Sedol Lee", "Cho 50x off", "SAMSUNG CUP", "", 150),
};

class GameSearchTest : public ::testing::Test {
 protected:
  // i++ % 2 tests the value before the increment. Games 0, 2, 4 and 6 therefore go to "b" as one
  // batch, and 1, 3, 5 and 7 go to "a" one at a time. C[i] keeps every SGF distinct so that none
  // is skipped as a duplicate.
  void fill(ServerStore& store) {
    store.put_collection({"a", "A", "А", "", ""});
    store.put_collection({"b", "B", "Б", "", ""});
    std::vector<std::pair<std::string, GameFacts>> batch;
    int i = 0;
    for (const GameFacts& f : kGames) {
      const std::string sgf = "(;B[aa]C[" + std::to_string(i) + "])";
      if (i++ % 2) {
        store.add_game("a", sgf, f);
      } else {
        batch.emplace_back(sgf, f);
      }
    }
    store.add_games("b", batch);
  }

  // A fresh directory per test holds the SQLite file, which some tests reopen or edit directly.
  test::TempDir dir_;
};

// Searches of every kind, compared with the scan the server answered them by before (of the
// same games in `scan`).
void expect_answers_as_the_scan(ServerStore& store, SqliteStore& scan) {
  std::vector<GameQuery> queries;
  // "50%" and "%_o" hold LIKE wildcards that must match literally. "ee s" spans a space inside a
  // name, and the CJK entries check substrings without case.
  for (const char* player : {"lee", "LEE SEDOL", "Петров", "петров", "ПЕТРОВ", "李昌镐", "昌镐", "李", "50%", "%_o",
                             "O\"N", "e", "nobody", "ee s"}) {
    GameQuery q;
    q.player = player;
    queries.push_back(q);
  }
  for (const char* tournament : {"cup", "Кубок", "кубок", "應氏杯", "第1回", "x"}) {
    GameQuery q;
    q.tournament = tournament;
    q.sort_by = "moves";
    q.descending = false;
    queries.push_back(q);
  }
  // Player and tournament together must intersect, not union.
  GameQuery both;
  both.player = "sedol";
  both.tournament = "samsung";
  queries.push_back(both);
  // Player only, narrowed by collection and an inclusive date range whose upper bound is a game's
  // exact date.
  GameQuery narrowed = both;
  narrowed.tournament.clear();
  narrowed.collection = "b";
  narrowed.date_from = "2004-01-01";
  narrowed.date_to = "2010-07-12";
  queries.push_back(narrowed);
  GameQuery years;
  years.collection = "a";
  years.date_from = "1990-01-01";
  years.sort_by = "black";
  years.descending = false;
  queries.push_back(years);
  // Each sort runs over all games in both directions, so the order of empty names and missing
  // dates is compared too. The pages 1 to 3 with limit 1 then compare offsets one row at a time.
  for (const char* sort : {"id", "black", "white", "result", "date", "tournament", "moves"}) {
    for (bool descending : {false, true}) {
      // Every game: where the empty names and dates go.
      GameQuery all;
      all.sort_by = sort;
      all.descending = descending;
      queries.push_back(all);
    }
    for (std::int64_t page : {1, 2, 3}) {
      GameQuery q;
      q.player = "Lee";
      q.sort_by = sort;
      q.limit = 1;
      q.page = page;
      queries.push_back(q);
      q.player.clear();
      q.tournament = "cup";
      queries.push_back(q);
      q.tournament.clear();
      q.date_to = "2010-12-31";
      queries.push_back(q);
    }
  }
  for (const GameQuery& q : queries) {
    const std::string what = "player '" + q.player + "' tournament '" + q.tournament + "' sort " + q.sort_by +
                             " page " + std::to_string(q.page);
    // The full JSON is compared, so totals, order and row contents must all agree. scan may be the
    // same store as store.
    EXPECT_EQ(store.search(q), scan.search_by_scan(q)) << what;
  }
}

std::int64_t total(ServerStore& store, const std::string& player, const std::string& tournament = "") {
  GameQuery q;
  q.player = player;
  q.tournament = tournament;
  return store.search(q)["total"].get<std::int64_t>();
}

// The answers are not vacuous: the case rules of the scan hold.
void expect_case_rules(ServerStore& store) {
  struct Case {
    std::string player, tournament;
    std::int64_t total;
  };
  // Worked counts: "LEE SEDOL" matches kGames 0 and 2 through ASCII folding, but not "Sedol Lee".
  // Each Cyrillic case matches one name exactly, as Cyrillic is not folded. "50%" matches only
  // "Cho 50%_off"; a wildcard would also match "Cho 50x off". "samsung cup" matches kGames 0, 5
  // and 7.
  for (const Case& c : {Case{"LEE SEDOL", "", 2}, Case{"Петров", "", 1}, Case{"петров", "", 1}, Case{"ПЕТРОВ", "", 1},
                        Case{"李昌镐", "", 2}, Case{"50%", "", 1}, Case{"O\"Neil", "", 1}, Case{"", "кубок", 1},
                        Case{"", "應氏杯", 2}, Case{"", "samsung cup", 3}}) {
    EXPECT_EQ(total(store, c.player, c.tournament), c.total) << c.player << c.tournament;
  }
}

TEST_F(GameSearchTest, TheIndexAnswersEverySearchAsTheScanDid) {
  SqliteStore store(dir_ / "server.db", 1);
  fill(store);
  // The same store answers both ways, indexed and by scan.
  expect_answers_as_the_scan(store, store);
  expect_case_rules(store);
}

// The same games on PostgreSQL: the same answers, orders, pages and counts.
TEST_F(GameSearchTest, PostgresqlAnswersEverySearchAsTheSqliteScan) {
  test::TestDatabase pg(test::StoreKind::postgresql);
  // Skipped when no PostgreSQL server is available to the tests.
  if (!pg.unavailable().empty()) GTEST_SKIP() << pg.unavailable();
  SqliteStore sqlite(dir_ / "server.db", 1);
  fill(sqlite);
  const auto store = open_server_store(pg.db(), 2);
  fill(*store);
  // Both databases are filled in the same order, and the PostgreSQL answers are compared against
  // the SQLite scan.
  expect_answers_as_the_scan(*store, sqlite);
  expect_case_rules(*store);
}

// Two importers at once, into two collections with the same names: every game counted once.
TEST_F(GameSearchTest, PostgresqlImportersAtOnceKeepEveryCount) {
  test::TestDatabase pg(test::StoreKind::postgresql);
  if (!pg.unavailable().empty()) GTEST_SKIP() << pg.unavailable();
  auto store = open_server_store(pg.db(), 4);
  const std::vector<std::string> names = {"Ann", "Bob", "Cid", "Dee"};
  std::map<std::string, std::int64_t> expected;
  // One list of ten 40-game batches for each of the two collections.
  std::vector<std::vector<std::pair<std::string, GameFacts>>> batches[2];
  for (int side = 0; side < 2; ++side) {
    const std::string code = side ? "b" : "a";
    store->put_collection({code, code, code, "", ""});
    for (int b = 0; b < 10; ++b) {
      auto& batch = batches[side].emplace_back();
      for (int i = 0; i < 40; ++i) {
        // The second importer meets the names in the opposite order.
        const int k = side ? 39 - i : i;
        // Black is k%4 and white is (k/4+1)%4. For example, k=0 gives Ann against Bob, and k=1
        // gives Bob against Bob. A game with the same name on both sides is expected once for that
        // name.
        const std::string& black = names[static_cast<std::size_t>(k % 4)];
        const std::string& white = names[static_cast<std::size_t>((k / 4 + 1) % 4)];
        // The tournament follows the black name, so each name is the tournament of 10 games in
        // every batch of 40, which makes 100 per side and 200 in all.
        batch.emplace_back("(;C[" + code + std::to_string(b * 40 + i) + "])", facts(black, white, "T" + black, "", i));
        ++expected[black];
        if (white != black) ++expected[white];
      }
    }
  }
  std::vector<std::thread> importers;
  for (int side = 0; side < 2; ++side) {
    importers.emplace_back([&, side] {
      // Each thread adds its own side's batches in order through the same store.
      for (const auto& batch : batches[side]) store->add_games(side ? "b" : "a", batch);
    });
  }
  for (auto& t : importers) t.join();
  for (const std::string& name : names) {
    EXPECT_EQ(total(*store, name), expected[name]) << name;
    // The lower-case "t" still finds "T"+name through ASCII folding.
    EXPECT_EQ(total(*store, "", "t" + name), 200) << name;
  }
  EXPECT_EQ(store->search({})["total"], 800);
}

// Games changed or removed in the PostgreSQL database itself keep its values and counts in step,
// and a database made before them gets them when opened.
TEST_F(GameSearchTest, PostgresqlCountsFollowGamesChangedInTheDatabase) {
  test::TestDatabase pg(test::StoreKind::postgresql);
  if (!pg.unavailable().empty()) GTEST_SKIP() << pg.unavailable();
  SqliteStore sqlite(dir_ / "server.db", 1);
  fill(sqlite);
  auto store = open_server_store(pg.db(), 1);
  fill(*store);
  // Characters with a meaning in an array's text.
  for (ServerStore* s : {static_cast<ServerStore*>(&sqlite), store.get()}) {
    // The same odd game goes into both databases, so the scan comparison below still sees
    // identical games.
    s->add_games("a", {{"(;C[odd])", facts("Back\\slash {x},y", "NULL", "a\"b", "1999-01-01", 5)}});
  }
  EXPECT_EQ(total(*store, "slash {x},"), 1);
  // "null" finds the name NULL through folding; the text is a name, not a missing value.
  EXPECT_EQ(total(*store, "null"), 1);
  EXPECT_EQ(total(*store, "", "A\"B"), 1);
  SQLite::Database file((dir_ / "server.db").string(), SQLite::OPEN_READWRITE);
  // Each change runs on both databases directly, outside the store, so PostgreSQL's own triggers
  // must keep its counts in step.
  for (const char* change :
       {"UPDATE Games SET Black_Player = 'Lee Sedol', Tournament = NULL, Game_Date = '1995-03-04' "
        "WHERE Black_Player = 'петров'",
        "UPDATE Games SET Collection = 'a', White_Player = NULL WHERE Black_Player = '曺薰鉉'",
        "DELETE FROM Games WHERE Num_Moves = 211"}) {
    file.exec(change);
    pg.column(change);
  }
  expect_answers_as_the_scan(*store, sqlite);
  EXPECT_EQ(total(*store, "LEE SEDOL"), 1);
  EXPECT_EQ(total(*store, "", "кубок"), 0);

  // Closes the store before the index tables are dropped underneath it.
  store.reset();
  // Drops the index triggers and tables to mimic a database made before them. The row inserted
  // next is then unknown to any index until the store is reopened.
  pg.column("DROP TRIGGER games_added ON Games; DROP TRIGGER games_changed ON Games; "
            "DROP TRIGGER games_removed ON Games; DROP TABLE Search_Values; DROP TABLE Search_Counts");
  const char* added = "INSERT INTO Games (Collection, Black_Player, White_Player, Tournament) "
                      "VALUES ('a', 'Shin Jinseo', 'Ke Jie', 'Ing Cup')";
  file.exec(added);
  pg.column(added);
  store = open_server_store(pg.db(), 1);
  EXPECT_EQ(total(*store, "jinseo"), 1);
  EXPECT_EQ(total(*store, "", "ing cup"), 1);
  expect_answers_as_the_scan(*store, sqlite);
}

TEST_F(GameSearchTest, CountsAndPagesFollowGamesAddedAndChangedAfterwards) {
  const auto file = dir_ / "server.db";
  {
    SqliteStore store(file, 1);
    fill(store);
    // More games of the same names through both ways in, a record already held among them.
    store.add_game("a", "(;B[aa]C[more])", facts("Lee Sedol", "Lee Sedol", "Samsung Cup", "1995-03-03", 77));
    EXPECT_FALSE(store.add_game("a", "(;B[aa]C[more])", facts("Lee Sedol", "Lee Sedol", "Samsung Cup", "", 1)));
    // "(;B[aa]C[2])" was already added by fill, so only the new record counts.
    EXPECT_EQ(store.add_games("b", {{"(;B[aa]C[2])", facts("x", "y", "z", "", 1)},
                                    {"(;B[aa]C[new])", facts("李昌镐", "Lee Sedol", "應氏杯", "1995-03-03", 60)}}),
              1u);
    expect_answers_as_the_scan(store, store);
    // Four games: kGames 0 and 2, the 77-move game counted once despite Lee Sedol playing both
    // sides, and the new 60-move game.
    EXPECT_EQ(total(store, "LEE SEDOL"), 4);
  }
  {
    // Games changed and removed in the file itself keep the counts in step too.
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE Games SET Black_Player = 'Lee Sedol', Tournament = NULL, Game_Date = '1995-03-04' "
            "WHERE Black_Player = 'петров'");
    db.exec("UPDATE Games SET Collection = 'a', White_Player = NULL WHERE Black_Player = '曺薰鉉'");
    db.exec("DELETE FROM Games WHERE Num_Moves = 77");
  }
  SqliteStore store(file, 1);
  expect_answers_as_the_scan(store, store);
  // The петров game already had Lee Sedol as white, so renaming its black adds no game. Deleting
  // the 77-move game drops one, so 4 becomes 3.
  EXPECT_EQ(total(store, "LEE SEDOL"), 3);
  // The only lower-case кубок belonged to the петров game, whose tournament is now NULL.
  EXPECT_EQ(total(store, "", "кубок"), 0);
  GameQuery years;
  years.collection = "b";
  years.date_from = "1990-01-01";
  years.date_to = "1999-12-31";
  // Collection "b" in the 1990s holds the петров game (now 1995-03-04) and the new 60-move game.
  // 曺薰鉉's 1992 game was moved to "a".
  EXPECT_EQ(store.search(years)["total"], 2);
}

// A pass over every game or every distinct name, rather than a walk along an index.
bool plain_scan(const std::string& line) {
  for (const std::string table : {"SCAN Games", "SCAN Search_Values", "SCAN v"}) {
    // A line counts as a plain scan if it is exactly one of these scans, or begins with one and
    // names no index. "SCAN Games USING INDEX ..." therefore passes.
    if (line == table || (line.rfind(table + " ", 0) == 0 && line.find(" INDEX ") == std::string::npos)) return true;
  }
  return false;
}

// The server writes a page's text as it reads the rows; the bytes must be those the JSON tree
// gave, for every awkward text a record may carry.
TEST_F(GameSearchTest, TheWrittenPageHasTheBytesOfTheJsonTree) {
  SqliteStore store(dir_ / "server.db", 1);
  fill(store);
  store.put_collection({"c", "C", "В", "", ""});
  // Quotes, backslashes, control characters, DEL, Cyrillic, CJK and a four-byte character all need
  // escaping or pass-through in the written JSON.
  GameFacts awkward = facts("Say \"hi\" \\ back\\slash", "tab\there\nline\r\x01\x1f\x7f end",
                            "Кубок 應氏杯 \xF0\x9F\x8E\x89", "1995-03-04", 77);
  awkward.black_rank = "\b\f/";
  awkward.result = "W+0.5";
  store.add_game("c", "(;C[awkward])", awkward);
  // Malformed UTF-8: a stray byte, a cut sequence, a surrogate, an overlong form.
  store.add_game("c", "(;C[malformed])",
                 facts("bad \xFF\xFE end", "cut \xE6\x9D", "\xED\xA0\x80 half", "1996-01-01", 5));
  store.add_game("c", "(;C[overlong])", facts("\xC0\xAF over", "", "", "", 0));

  std::vector<GameQuery> queries(7);
  queries[0].sort_by = "id";
  queries[1].player = "\"hi\"";
  queries[2].tournament = "Кубок";
  queries[3].collection = "c";
  queries[3].date_from = "1990-01-01";
  queries[3].sort_by = "black";
  queries[4].player = "nobody";
  queries[5].page = 9;
  queries[6].collection = "c";
  queries[6].sort_by = "white";
  for (const GameQuery& q : queries) {
    const std::string text = store.search_text(q);
    // With an indent of -1, a space as indent character, ensure_ascii false and the replace
    // handler, this is the compact form the page text must match byte for byte.
    EXPECT_EQ(text, store.search(q).dump(-1, ' ', false, json::error_handler_t::replace))
        << q.player << q.tournament << q.collection;
    // Pages picked from memory are written from texts kept when the games were read.
    EXPECT_EQ(text, store.search_by_scan(q).dump(-1, ' ', false, json::error_handler_t::replace))
        << q.player << q.tournament << q.collection;
  }
  // Not vacuous: the awkward texts are on the pages compared.
  const std::string page = store.search_text(queries[3]);
  // The last piece is the character the replace handler writes for bytes that are not valid UTF-8.
  for (const char* piece : {"\\\"hi\\\" \\\\ back", "\\t", "\\u0001", "\\u001f", "\\b\\f/", "Кубок", "\xEF\xBF\xBD"}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece << "\n" << page;
  }
}

TEST_F(GameSearchTest, TheBrowsersSearchesAndTheirCountsAreServedByIndexes) {
  SqliteStore store(dir_ / "server.db", 1);
  store.put_collection({"bench", "B", "Б", "", ""});
  std::vector<std::pair<std::string, GameFacts>> batch;
  const char* names[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie"};
  // 400 games are enough that the plan reflects indexes rather than a trivially small table.
  for (int i = 0; i < 400; ++i) {
    batch.emplace_back("(;C[" + std::to_string(i) + "])",
                       facts(names[i % 4], names[(i / 4) % 4], i % 3 ? "Honinbo" : "Meijin",
                             std::to_string(1950 + i % 70) + "-01-01", i % 300));
  }
  store.add_games("bench", batch);
  GameQuery by_date;
  by_date.page = 3;
  GameQuery player;
  player.player = "Lee Sedol";
  GameQuery tournament;
  tournament.tournament = "Honinbo";
  tournament.sort_by = "moves";
  tournament.descending = false;
  GameQuery years;
  years.collection = "bench";
  years.date_from = "1990-01-01";
  years.date_to = "1999-12-31";
  years.sort_by = "black";
  years.descending = false;
  years.page = 2;
  for (const GameQuery& q : {by_date, player, tournament, years}) {
    const auto plan = store.search_plan(q);
    ASSERT_FALSE(plan.empty());
    std::string text;
    for (const std::string& line : plan) text += line + "\n";
    for (const std::string& line : plan) EXPECT_FALSE(plain_scan(line)) << text;
    // Player and tournament text goes through the trigram virtual table.
    if (!q.player.empty() || !q.tournament.empty()) {
      EXPECT_NE(text.find("Search_Trigrams VIRTUAL TABLE INDEX"), std::string::npos) << text;
    }
  }
  // The old way scans the games; the check above would see it.
  EXPECT_TRUE(plain_scan("SCAN Games"));
}

// A collection's years sorted by a name: early pages walk the name's index, later ones read
// every match's key; both give the scan's page, and the dates' own order serves a date sort.
TEST_F(GameSearchTest, YearsPagesWalkOrReadTheKeysAndAnswerAsTheScan) {
  SqliteStore store(dir_ / "server.db", 1);
  store.put_collection({"a", "A", "А", "", ""});
  store.put_collection({"b", "B", "Б", "", ""});
  const char* names[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie", "", "Otake Hideo"};
  for (const char* collection : {"a", "b"}) {
    std::vector<std::pair<std::string, GameFacts>> batch;
    for (int i = 0; i < 300; ++i) {
      // The empty name, missing tournaments (i%4==0), missing dates (i%7==0) and missing results
      // (i%5==0) all have to sort the same way as in the scan.
      GameFacts f = facts(names[i % 6], names[(i / 6) % 6], i % 4 ? "Honinbo" : "",
                          i % 7 ? std::to_string(1960 + i % 60) + "-05-0" + std::to_string(1 + i % 9) : "", i % 13);
      f.result = i % 5 ? "B+R" : "";
      batch.emplace_back(std::string("(;C[") + collection + std::to_string(i) + "])", f);
    }
    store.add_games(collection, batch);
  }
  auto plan_text = [&](const GameQuery& q) {
    std::string text;
    for (const std::string& line : store.search_plan(q)) text += line + "\n";
    return text;
  };
  bool walked = false;
  bool read_keys = false;
  for (const char* sort : {"black", "white", "tournament", "moves", "result", "date", "id"}) {
    for (bool descending : {false, true}) {
      for (std::int64_t page : {1, 2, 5, 9, 30}) {
        GameQuery q;
        q.collection = "a";
        q.date_from = "1990-01-01";
        q.date_to = "2009-12-31";
        q.sort_by = sort;
        q.descending = descending;
        q.limit = 5;
        q.page = page;
        const std::string what = std::string(sort) + (descending ? " desc" : " asc") + " page " + std::to_string(page);
        EXPECT_EQ(store.search(q), store.search_by_scan(q)) << what;
        const std::string plan = plan_text(q);
        // Across the loop, some pages must walk a name index and others must read the date-sorted
        // keys, so both ways are compared with the scan.
        walked = walked || plan.find("idx_games_by_") != std::string::npos;
        read_keys = read_keys || plan.find("idx_games_collection_date_sorts") != std::string::npos;
        if (std::string(sort) == "date") {
          // A date sort must use the dates' own index order, not a temporary sort.
          EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        }
      }
    }
  }
  EXPECT_TRUE(walked);
  EXPECT_TRUE(read_keys);
  GameQuery first;
  first.collection = "a";
  first.date_from = "1990-01-01";
  first.sort_by = "black";
  first.limit = 5;
  EXPECT_NE(plan_text(first).find("idx_games_by_black"), std::string::npos) << plan_text(first);
  first.page = 20;
  // At page 20 with limit 5, the offset is 95. The plan no longer walks the black-name index, yet
  // the answer must still match the scan.
  EXPECT_EQ(plan_text(first).find("idx_games_by_black"), std::string::npos) << plan_text(first);
  EXPECT_EQ(store.search(first), store.search_by_scan(first));
}

// A years page picked from memory follows games changed in the file by another connection or
// another store: what is held is checked against the file on every search.
TEST_F(GameSearchTest, YearsPagesFollowGamesChangedElsewhereInTheFile) {
  const auto file = dir_ / "server.db";
  // Collection "a" has 12 games and "b" 200, so a years search in "a" reads the few matching keys
  // rather than walking a name index, as the assertion on the plan confirms.
  SqliteStore store(file, 2);
  store.put_collection({"a", "A", "А", "", ""});
  store.put_collection({"b", "B", "Б", "", ""});
  for (const char* collection : {"a", "b"}) {
    std::vector<std::pair<std::string, GameFacts>> batch;
    for (int i = 0; i < (collection == std::string("a") ? 12 : 200); ++i) {
      batch.emplace_back(std::string("(;C[") + collection + std::to_string(i) + "])",
                         facts("Name " + std::to_string(i % 7), "", "", std::to_string(1990 + i % 10) + "-01-01", i));
    }
    store.add_games(collection, batch);
  }
  GameQuery q;
  q.collection = "a";
  q.date_from = "1990-01-01";
  q.date_to = "1999-12-31";
  q.sort_by = "black";
  q.descending = false;
  q.limit = 5;
  auto first_black = [&] { return store.search(q)["games"][0]["black_player"]; };
  ASSERT_NE(store.search_plan(q).back().find("idx_games_collection_date_sorts"), std::string::npos);
  EXPECT_EQ(store.search(q), store.search_by_scan(q));
  // Bounds equal to games' dates, one side open, and every collection.
  const std::array<std::array<const char*, 3>, 4> bounds = {{{"a", "1991-01-01", "1995-01-01"},
                                                             {"a", "", "1993-01-01"},
                                                             {"", "1998-01-01", ""},
                                                             {"", "1990", "1990-01-01"}}};
  for (const auto& [collection, from, to] : bounds) {
    GameQuery other = q;
    other.collection = collection;
    other.date_from = from;
    other.date_to = to;
    EXPECT_EQ(store.search(other), store.search_by_scan(other)) << collection << " " << from << " " << to;
  }
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    // The highest Game_ID in "a" is game 11, dated 1991. Renaming it "Aaa" sorts it before every
    // "Name n", and the change must show up on the next search.
    db.exec("UPDATE Games SET Black_Player = 'Aaa' WHERE Game_ID = (SELECT MAX(Game_ID) FROM Games WHERE Collection = 'a')");
  }
  EXPECT_EQ(store.search(q), store.search_by_scan(q));
  EXPECT_EQ(first_black(), "Aaa");
  {
    SqliteStore other(file, 1);
    // Another store adds "A", which sorts before "Aaa".
    ASSERT_TRUE(other.add_game("a", "(;C[new])", facts("A", "", "", "1995-06-06", 1)));
  }
  EXPECT_EQ(store.search(q), store.search_by_scan(q));
  EXPECT_EQ(first_black(), "A");
  q.descending = true;
  q.page = 2;
  EXPECT_EQ(store.search(q), store.search_by_scan(q));
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    // With A and every "Name 6" deleted, "Aaa" is first again.
    db.exec("DELETE FROM Games WHERE Black_Player IN ('A', 'Name 6')");
  }
  EXPECT_EQ(store.search(q), store.search_by_scan(q));
  q.descending = false;
  q.page = 1;
  EXPECT_EQ(first_black(), "Aaa");
}

// Warmed up, then the games change: requests answer as the scan while the mirror is read again
// on its own thread, and from the new mirror once that has ended.
TEST_F(GameSearchTest, YearsPagesAfterWarmUpFollowChangedGames) {
  const auto file = dir_ / "server.db";
  SqliteStore store(file, 2);
  store.put_collection({"a", "A", "А", "", ""});
  std::vector<std::pair<std::string, GameFacts>> batch;
  for (int i = 0; i < 30; ++i) {
    batch.emplace_back("(;C[a" + std::to_string(i) + "])",
                       facts("Name " + std::to_string(i % 5), "", "", std::to_string(1990 + i % 10) + "-01-01", i));
  }
  store.add_games("a", batch);
  // Loads the mirror before the games change.
  store.warm_up();
  GameQuery years;
  years.collection = "a";
  years.date_from = "1991-01-01";
  years.date_to = "1996-01-01";
  years.sort_by = "black";
  years.limit = 4;
  GameQuery renamed;
  renamed.player = "aaa";
  GameQuery player;
  player.player = "name 1";
  player.limit = 4;
  GameQuery tournament;
  tournament.tournament = "cup 1";
  tournament.sort_by = "moves";
  tournament.limit = 4;
  GameQuery plain;
  plain.limit = 4;
  plain.page = 2;
  std::vector<GameQuery> queries = {years, renamed, player, tournament, plain};
  for (const GameQuery& q : queries) EXPECT_EQ(store.search(q), store.search_by_scan(q));
  // With the renamed player's total after each change. A rank is no search column, but the rows show it.
  const std::pair<const char*, int> changes[] = {
      {"UPDATE Games SET Black_Player = 'Aaa', Tournament = 'Cup 1' WHERE Game_ID = 3", 1},
      {"DELETE FROM Games WHERE Black_Player = 'Aaa' OR Game_ID = 27", 0},
      {"UPDATE Games SET Black_Rank = '9p'", 0},
  };
  for (const auto& [change, renamed_total] : changes) {
    {
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
      db.exec(change);
    }
    // Right after a change, before warm_up, answers must already match the scan.
    for (const GameQuery& q : queries) EXPECT_EQ(store.search(q), store.search_by_scan(q)) << change;
    store.warm_up();
    for (GameQuery& q : queries) {
      EXPECT_EQ(store.search(q), store.search_by_scan(q)) << change << " " << q.player << q.tournament;
      // The flipped direction stays on each query, so the next change is checked with the opposite
      // direction.
      q.descending = !q.descending;
      EXPECT_EQ(store.search(q), store.search_by_scan(q)) << change << " " << q.player << q.tournament;
    }
    EXPECT_EQ(store.search(renamed)["total"], renamed_total) << change;
  }
  // The rank is not a search column, yet the rows held for pages must show it after the change.
  EXPECT_NE(store.search_text(years).find("\"black_rank\":\"9p\""), std::string::npos);
}

// Player and tournament searches picked from memory: names that differ only in case, Cyrillic
// and CJK, a name only ever white, missing and empty names, short texts, and a name that is
// only left behind by a renamed game.
TEST_F(GameSearchTest, PlayerAndTournamentPagesFromMemoryAnswerAsTheScan) {
  const auto file = dir_ / "server.db";
  SqliteStore store(file, 1);
  store.put_collection({"a", "A", "А", "", ""});
  store.put_collection({"b", "B", "Б", "", ""});
  const char* blacks[] = {"Lee Sedol", "lee sedol", "LEE SEDOL", "Иван Петров", "иван петров", "李昌镐", "", "Cho Chikun"};
  const char* whites[] = {"Only White", "李世石", "Lee Sedol", "", "Cho Chikun"};
  const char* events[] = {"Samsung Cup", "samsung cup", "", "應氏杯", "Кубок Европы", "LG Cup"};
  for (const char* collection : {"a", "b"}) {
    std::vector<std::pair<std::string, GameFacts>> batch;
    for (int i = 0; i < 120; ++i) {
      batch.emplace_back(std::string("(;C[") + collection + std::to_string(i) + "])",
                         facts(blacks[i % 8], whites[(i / 3) % 5], events[(i / 2) % 6],
                               i % 11 ? std::to_string(1980 + i % 30) + "-03-0" + std::to_string(1 + i % 7) : "",
                               i % 17));
    }
    store.add_games(collection, batch);
  }
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    // Direct updates make NULL tournaments and black names from a Game_ID pattern. Game 5 is
    // renamed twice, so "Ghost Name" exists only in passing and must leave nothing behind.
    db.exec("UPDATE Games SET Tournament = NULL WHERE Game_ID % 9 = 0");
    db.exec("UPDATE Games SET Black_Player = NULL WHERE Game_ID % 13 = 0");
    db.exec("UPDATE Games SET Black_Player = 'Ghost Name' WHERE Game_ID = 5");
    db.exec("UPDATE Games SET Black_Player = 'Cho Chikun' WHERE Game_ID = 5");
  }
  store.warm_up();
  std::vector<GameQuery> queries;
  for (const char* text : {"lee sedol", "LEE", "ee", "e", "Петров", "петров", "李", "昌镐", "Only White", "ONLY",
                           "Ghost", "nobody", "%", ""}) {
    for (const char* tournament : {"", "cup", "杯", "Кубок", "x"}) {
      // A query with neither player nor tournament belongs to the other tests.
      if (text[0] == '\0' && tournament[0] == '\0') continue;
      GameQuery q;
      q.player = text;
      q.tournament = tournament;
      queries.push_back(q);
    }
  }
  GameQuery narrowed;
  narrowed.player = "lee";
  narrowed.collection = "b";
  narrowed.date_from = "1985-01-01";
  narrowed.date_to = "2001-03-03";
  queries.push_back(narrowed);
  narrowed.tournament = "cup";
  narrowed.collection = "nowhere";
  queries.push_back(narrowed);
  narrowed.collection.clear();
  queries.push_back(narrowed);
  for (const GameQuery& base : queries) {
    for (const char* sort : {"date", "white", "moves", "id"}) {
      for (bool descending : {false, true}) {
        for (std::int64_t page : {1, 3, 12}) {
          GameQuery q = base;
          q.sort_by = sort;
          q.descending = descending;
          q.limit = 7;
          q.page = page;
          EXPECT_EQ(store.search(q), store.search_by_scan(q))
              << q.player << " / " << q.tournament << " / " << q.collection << " " << sort << " page " << page;
        }
      }
    }
  }
  // Not vacuous: every case of a name, the white-only name, none for the name left behind.
  GameQuery lee;
  lee.player = "LEE";
  EXPECT_EQ(total(store, "lee sedol"), store.search_by_scan(lee)["total"]);
  EXPECT_GT(total(store, "lee sedol"), 90);
  // White is "Only White" when (i/3)%5 is 0, which happens for 24 values of i in each collection
  // of 120, making 48 in all.
  EXPECT_EQ(total(store, "only white"), 48);
  // No game still holds "Ghost Name", so it finds nothing, even though the name once existed.
  EXPECT_EQ(total(store, "ghost"), 0);
}

// Adding reuses its statements: a refused game leaves them fit for the next, and nothing of it
// is kept.
TEST_F(GameSearchTest, GamesForAnUnknownCollectionAreRefusedAndTheNextAddsStillWork) {
  SqliteStore store(dir_ / "server.db", 1);
  fill(store);
  const json before = store.search(GameQuery{});
  // An unknown collection is refused with invalid_argument, for a single game and for a batch
  // alike.
  EXPECT_THROW(store.add_game("zz", "(;C[new])", facts("New Name", "", "", "", 1)), std::invalid_argument);
  const std::vector<std::pair<std::string, GameFacts>> batch = {{"(;C[n1])", facts("New Name", "", "", "", 1)},
                                                                 {"(;C[n2])", facts("New Name", "", "", "", 2)}};
  EXPECT_THROW(store.add_games("zz", batch), std::invalid_argument);
  // The refused adds change nothing the search returns.
  EXPECT_EQ(store.search(GameQuery{}), before);
  EXPECT_EQ(total(store, "new name"), 0);
  // add_game returns a value for a stored game and none for a duplicate; add_games returns how
  // many it stored.
  EXPECT_TRUE(store.add_game("a", "(;C[new])", facts("New Name", "", "", "", 1)).has_value());
  EXPECT_FALSE(store.add_game("a", "(;C[new])", facts("New Name", "", "", "", 1)).has_value());
  EXPECT_EQ(store.add_games("b", batch), 2u);
  EXPECT_EQ(store.add_games("b", batch), 0u);
  // One game from add_game and two from the batch.
  EXPECT_EQ(total(store, "new name"), 3);
  expect_answers_as_the_scan(store, store);
}

TEST_F(GameSearchTest, ADatabaseMadeBeforeTheIndexGetsItWhenOpened) {
  {
    SqliteStore store(dir_ / "server.db", 1);
    fill(store);
  }
  {
    // The database as it was before: no index, and a game added since.
    SQLite::Database db((dir_ / "server.db").string(), SQLite::OPEN_READWRITE);
    // Drops every index table and trigger to mimic a database made before them.
    db.exec("DROP TRIGGER games_values_added; DROP TRIGGER games_values_changed; DROP TABLE Search_Trigrams; "
            "DROP TABLE Search_Values; DROP TRIGGER games_counted; DROP TRIGGER games_uncounted; "
            "DROP TRIGGER games_recounted; DROP TABLE Search_Counts; DROP TABLE Search_Dates");
    // Inserted with no triggers in place, so only the rebuild on opening can index it.
    db.exec("INSERT INTO Games (Collection, Black_Player, White_Player, Tournament) "
            "VALUES ('a', 'Shin Jinseo', 'Ke Jie', 'Ing Cup')");
  }
  SqliteStore store(dir_ / "server.db", 1);
  EXPECT_EQ(total(store, "jinseo"), 1);
  EXPECT_EQ(total(store, "", "ing cup"), 1);
  expect_answers_as_the_scan(store, store);
  GameQuery q;
  q.player = "Ke Jie";
  std::string text;
  for (const std::string& line : store.search_plan(q)) text += line + "\n";
  // After the rebuild, player searches go through the trigram table again.
  EXPECT_NE(text.find("Search_Trigrams"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavo::server
