// What only the SQLite store does: its plans read indexes, not every game, and a file made
// before the search index gets it when opened. What every store answers is in
// store_conformance_srvtest.cpp.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "server/search_cases.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

using nlohmann::json;
using test::expect_answers_as_the_scan;
using test::facts;
using test::fill;
using test::total;

class SqliteSearchTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// A pass over every game or every distinct name, rather than a walk along an index.
bool plain_scan(const std::string& line) {
  for (const std::string table : {"SCAN Games", "SCAN Search_Values", "SCAN v"}) {
    if (line == table || (line.rfind(table + " ", 0) == 0 && line.find(" INDEX ") == std::string::npos)) return true;
  }
  return false;
}

TEST_F(SqliteSearchTest, TheBrowsersSearchesAndTheirCountsAreServedByIndexes) {
  SqliteStore store(dir_ / "server.db", 1);
  store.put_collection({"bench", "B", "Б", "", ""});
  std::vector<std::pair<std::string, GameFacts>> batch;
  const char* names[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie"};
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
    if (!q.player.empty() || !q.tournament.empty()) {
      // The distinct values of the field, through their own index (not every game).
      EXPECT_NE(text.find("SEARCH v USING COVERING INDEX"), std::string::npos) << text;
    }
  }
  // The old way scans the games; the check above would see it.
  EXPECT_TRUE(plain_scan("SCAN Games"));
}

// A collection's years sorted by a name: early pages walk the name's index, later ones read
// every match's key; both give the scan's page, and the dates' own order serves a date sort.
TEST_F(SqliteSearchTest, YearsPagesWalkOrReadTheKeysAndAnswerAsTheScan) {
  SqliteStore store(dir_ / "server.db", 1);
  store.put_collection({"a", "A", "А", "", ""});
  store.put_collection({"b", "B", "Б", "", ""});
  const char* names[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie", "", "Otake Hideo"};
  for (const char* collection : {"a", "b"}) {
    std::vector<std::pair<std::string, GameFacts>> batch;
    for (int i = 0; i < 300; ++i) {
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
        walked = walked || plan.find("idx_games_by_") != std::string::npos;
        read_keys = read_keys || plan.find("idx_games_collection_date_sorts") != std::string::npos;
        if (std::string(sort) == "date") {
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
  EXPECT_EQ(plan_text(first).find("idx_games_by_black"), std::string::npos) << plan_text(first);
  EXPECT_EQ(store.search(first), store.search_by_scan(first));
}

// While the mirror is read again SQLite's indexes answer: they too find names whose folding is
// longer than their letters ("Straße" holds "strasse", "ﬂoß" holds "floss"), as the scan does.
TEST_F(SqliteSearchTest, TheIndexesFindNamesWhoseFoldingIsLongerThanTheirLetters) {
  SqliteStore store(dir_ / "server.db", 1);
  store.put_collection({"a", "A", "А", "", ""});
  store.add_games("a", {{"(;C[1])", facts("Große Straße", "Lee Sedol", "Straßenpokal", "2001-01-01", 1)},
                        {"(;C[2])", facts("ΟΔΥΣΣΕΥΣ", "ﬁnn ﬂoß", "Οδυσσευς Cup", "2002-01-01", 2)},
                        {"(;C[3])", facts("STRASSE Karl", "Strauss", "Kisei", "2003-01-01", 3)}});
  struct Case {
    const char* player;
    const char* tournament;
    std::int64_t total;
  };
  for (const Case& c : {Case{"strasse", "", 2}, Case{"straße", "", 2}, Case{"STRASSE", "", 2}, Case{"große str", "", 1},
                        Case{"", "strassenpokal", 1}, Case{"οδυσσευσ", "", 1}, Case{"οδυσσευς", "", 1},
                        Case{"", "ΟΔΥΣΣΕΥΣ", 1}, Case{"finn flo", "", 1}, Case{"FLOSS", "", 1}, Case{"stra", "", 2},
                        Case{"sedol", "", 1}}) {
    for (const char* sort : {"date", "white"}) {
      GameQuery q;
      q.player = c.player;
      q.tournament = c.tournament;
      q.sort_by = sort;
      const std::string what = std::string(c.player) + " / " + c.tournament + " by " + sort;
      const json by_sql = store.search_by_sql(q);
      EXPECT_EQ(by_sql["total"], c.total) << what;
      EXPECT_EQ(by_sql, store.search_by_scan(q)) << what;
      EXPECT_EQ(store.search(q), by_sql) << what;
    }
  }
}

TEST_F(SqliteSearchTest, ADatabaseMadeBeforeTheIndexGetsItWhenOpened) {
  {
    SqliteStore store(dir_ / "server.db", 1);
    fill(store);
  }
  {
    // The database as it was before: no index, and a game added since.
    SQLite::Database db((dir_ / "server.db").string(), SQLite::OPEN_READWRITE);
    db.exec("DROP TRIGGER games_values_added; DROP TRIGGER games_values_changed; DROP TABLE Search_Trigrams; "
            "DROP TABLE Search_Values; DROP TRIGGER games_counted; DROP TRIGGER games_uncounted; "
            "DROP TRIGGER games_recounted; DROP TABLE Search_Counts; DROP TABLE Search_Dates");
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
  EXPECT_NE(text.find("SEARCH v USING COVERING INDEX"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavo::server
