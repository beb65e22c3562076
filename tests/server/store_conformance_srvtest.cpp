// What every store must answer, run on each kind of store (SQLite and PostgreSQL): searches of
// every kind as the scan of the same games answers them, pages written as text, games added,
// refused, changed or removed in the database itself, and importers at once. The endpoint suites
// (auth, games, progress, abuse, faults) run on both stores too and say the same of accounts,
// tokens, sign-in counts, reports and progress. What only one kind of store does (its plans, its
// migrations) is in sqlite_store_srvtest.cpp and postgresql_store_srvtest.cpp.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "server/search_cases.h"
#include "server/store_kinds.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

using nlohmann::json;
using test::expect_answers_as_the_scan;
using test::expect_case_rules;
using test::facts;
using test::fill;
using test::total;

class StoreConformanceTest : public test::StoreTest {
 protected:
  // The store under test, opened on first use.
  ServerStore& store() {
    if (!store_) store_ = open_server_store(database_.db(), 4);
    return *store_;
  }
  void reopen() {
    store_.reset();
    store();
  }
  // The same games in a SQLite file of their own, searched by scanning every game.
  SqliteStore& scan() {
    if (!scan_) scan_ = std::make_unique<SqliteStore>(dir_ / "scan.db", 1);
    return *scan_;
  }
  // Every write goes to both.
  template <class F>
  void both(F f) {
    f(store());
    f(static_cast<ServerStore&>(scan()));
  }
  // A statement run in both databases themselves, past the stores.
  void change(const std::string& sql) {
    database_.column(sql);
    SQLite::Database db((dir_ / "scan.db").string(), SQLite::OPEN_READWRITE);
    db.exec(sql);
  }
  void expect_as_the_scan(const GameQuery& q, const std::string& what = "") {
    EXPECT_EQ(store().search(q), scan().search_by_scan(q))
        << what << " player '" << q.player << "' tournament '" << q.tournament << "' collection '" << q.collection
        << "' sort " << q.sort_by << (q.descending ? " desc" : " asc") << " page " << q.page;
  }

  test::TempDir dir_;
  std::unique_ptr<ServerStore> store_;
  std::unique_ptr<SqliteStore> scan_;
};

TAVO_ON_BOTH_STORES(StoreConformanceTest);

TEST_P(StoreConformanceTest, EverySearchAnswersAsTheScan) {
  both([](ServerStore& s) { fill(s); });
  expect_answers_as_the_scan(store(), scan());
  expect_case_rules(store());
}

TEST_P(StoreConformanceTest, CountsAndPagesFollowGamesAddedAndChangedAfterwards) {
  both([](ServerStore& s) { fill(s); });
  // More games of the same names through both ways in, a record already held among them.
  both([](ServerStore& s) {
    s.add_game("a", "(;B[aa]C[more])", facts("Lee Sedol", "Lee Sedol", "Samsung Cup", "1995-03-03", 77));
    EXPECT_FALSE(s.add_game("a", "(;B[aa]C[more])", facts("Lee Sedol", "Lee Sedol", "Samsung Cup", "", 1)));
    EXPECT_EQ(s.add_games("b", {{"(;B[aa]C[2])", facts("x", "y", "z", "", 1)},
                                {"(;B[aa]C[new])", facts("李昌镐", "Lee Sedol", "應氏杯", "1995-03-03", 60)}}),
              1u);
    // Characters with a meaning in an array's text or a pattern.
    s.add_games("a", {{"(;C[odd])", facts("Back\\slash {x},y", "NULL", "a\"b", "1999-01-01", 5)}});
  });
  expect_answers_as_the_scan(store(), scan());
  EXPECT_EQ(total(store(), "LEE SEDOL"), 4);
  EXPECT_EQ(total(store(), "slash {x},"), 1);
  EXPECT_EQ(total(store(), "null"), 1);
  EXPECT_EQ(total(store(), "", "A\"B"), 1);
  // Games changed and removed in the database itself keep the counts in step too.
  change("UPDATE Games SET Black_Player = 'Lee Sedol', Tournament = NULL, Game_Date = '1995-03-04' "
         "WHERE Black_Player = 'петров'");
  change("UPDATE Games SET Collection = 'a', White_Player = NULL WHERE Black_Player = '曺薰鉉'");
  change("DELETE FROM Games WHERE Num_Moves = 77");
  expect_answers_as_the_scan(store(), scan());
  reopen();
  expect_answers_as_the_scan(store(), scan());
  EXPECT_EQ(total(store(), "LEE SEDOL"), 3);
  EXPECT_EQ(total(store(), "", "кубок"), 1);  // "Кубок Европы" is left
  GameQuery years;
  years.collection = "b";
  years.date_from = "1990-01-01";
  years.date_to = "1999-12-31";
  EXPECT_EQ(store().search(years)["total"], 2);
}

// The server writes a page's text as it reads the rows; the bytes must be those the JSON tree
// gave, for every awkward text a record may carry.
TEST_P(StoreConformanceTest, TheWrittenPageHasTheBytesOfTheJsonTree) {
  both([](ServerStore& s) {
    fill(s);
    s.put_collection({"c", "C", "В", "", ""});
    GameFacts awkward = facts("Say \"hi\" \\ back\\slash", "tab\there\nline\r\x01\x1f\x7f end",
                              "Кубок 應氏杯 \xF0\x9F\x8E\x89", "1995-03-04", 77);
    awkward.black_rank = "\b\f/";
    awkward.result = "W+0.5";
    s.add_game("c", "(;C[awkward])", awkward);
  });
  if (!database_.postgresql()) {
    // Malformed UTF-8 (a stray byte, a cut sequence, a surrogate, an overlong form), which a
    // SQLite file may hold and PostgreSQL refuses.
    both([](ServerStore& s) {
      s.add_game("c", "(;C[malformed])", facts("bad \xFF\xFE end", "cut \xE6\x9D", "\xED\xA0\x80 half", "1996-01-01", 5));
      s.add_game("c", "(;C[overlong])", facts("\xC0\xAF over", "", "", "", 0));
    });
  }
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
    const std::string text = store().search_text(q);
    EXPECT_EQ(text, store().search(q).dump(-1, ' ', false, json::error_handler_t::replace))
        << q.player << q.tournament << q.collection;
    // Pages picked from memory are written from texts kept when the games were read.
    EXPECT_EQ(text, scan().search_by_scan(q).dump(-1, ' ', false, json::error_handler_t::replace))
        << q.player << q.tournament << q.collection;
  }
  // Not vacuous: the awkward texts are on the pages compared.
  const std::string page = store().search_text(queries[3]);
  for (const char* piece : {"\\\"hi\\\" \\\\ back", "\\t", "\\u0001", "\\u001f", "\\b\\f/", "Кубок"}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece << "\n" << page;
  }
  if (!database_.postgresql()) {
    EXPECT_NE(page.find("\xEF\xBF\xBD"), std::string::npos) << page;
  }
}

// A collection's years sorted by every column, early and deep pages, both directions.
TEST_P(StoreConformanceTest, YearsPagesAnswerAsTheScan) {
  const char* names[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie", "", "Otake Hideo"};
  both([&](ServerStore& s) {
    s.put_collection({"a", "A", "А", "", ""});
    s.put_collection({"b", "B", "Б", "", ""});
    for (const char* collection : {"a", "b"}) {
      std::vector<std::pair<std::string, GameFacts>> batch;
      for (int i = 0; i < 300; ++i) {
        GameFacts f = facts(names[i % 6], names[(i / 6) % 6], i % 4 ? "Honinbo" : "",
                            i % 7 ? std::to_string(1960 + i % 60) + "-05-0" + std::to_string(1 + i % 9) : "", i % 13);
        f.result = i % 5 ? "B+R" : "";
        batch.emplace_back(std::string("(;C[") + collection + std::to_string(i) + "])", f);
      }
      s.add_games(collection, batch);
    }
  });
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
        expect_as_the_scan(q);
      }
    }
  }
  GameQuery first;
  first.collection = "a";
  first.date_from = "1990-01-01";
  first.sort_by = "black";
  first.limit = 5;
  first.page = 20;
  expect_as_the_scan(first);
}

// A years page follows games changed in the database by another connection or another store:
// what a store holds in memory is checked against the database on every search.
TEST_P(StoreConformanceTest, YearsPagesFollowGamesChangedElsewhere) {
  both([](ServerStore& s) {
    s.put_collection({"a", "A", "А", "", ""});
    s.put_collection({"b", "B", "Б", "", ""});
    for (const char* collection : {"a", "b"}) {
      std::vector<std::pair<std::string, GameFacts>> batch;
      for (int i = 0; i < (collection == std::string("a") ? 12 : 200); ++i) {
        batch.emplace_back(std::string("(;C[") + collection + std::to_string(i) + "])",
                           facts("Name " + std::to_string(i % 7), "", "", std::to_string(1990 + i % 10) + "-01-01", i));
      }
      s.add_games(collection, batch);
    }
  });
  GameQuery q;
  q.collection = "a";
  q.date_from = "1990-01-01";
  q.date_to = "1999-12-31";
  q.sort_by = "black";
  q.descending = false;
  q.limit = 5;
  auto first_black = [&] { return store().search(q)["games"][0]["black_player"]; };
  expect_as_the_scan(q);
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
    expect_as_the_scan(other, "bounds");
  }
  change("UPDATE Games SET Black_Player = 'Aaa' WHERE Game_ID = (SELECT MAX(Game_ID) FROM Games WHERE Collection = 'a')");
  expect_as_the_scan(q);
  EXPECT_EQ(first_black(), "Aaa");
  {
    auto other = open_server_store(database_.db(), 1);
    ASSERT_TRUE(other->add_game("a", "(;C[new])", facts("A", "", "", "1995-06-06", 1)));
    ASSERT_TRUE(scan().add_game("a", "(;C[new])", facts("A", "", "", "1995-06-06", 1)));
  }
  expect_as_the_scan(q);
  EXPECT_EQ(first_black(), "A");
  q.descending = true;
  q.page = 2;
  expect_as_the_scan(q);
  change("DELETE FROM Games WHERE Black_Player IN ('A', 'Name 6')");
  expect_as_the_scan(q);
  q.descending = false;
  q.page = 1;
  EXPECT_EQ(first_black(), "Aaa");
}

// Warmed up, then the games change: requests answer as the scan while what is kept in memory is
// read again, and after that.
TEST_P(StoreConformanceTest, PagesAfterWarmUpFollowChangedGames) {
  both([](ServerStore& s) {
    s.put_collection({"a", "A", "А", "", ""});
    std::vector<std::pair<std::string, GameFacts>> batch;
    for (int i = 0; i < 30; ++i) {
      batch.emplace_back("(;C[a" + std::to_string(i) + "])",
                         facts("Name " + std::to_string(i % 5), "", "", std::to_string(1990 + i % 10) + "-01-01", i));
    }
    s.add_games("a", batch);
  });
  store().warm_up();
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
  for (const GameQuery& q : queries) expect_as_the_scan(q);
  // With the renamed player's total after each change. A rank is no search column, but the rows show it.
  const std::pair<const char*, int> changes[] = {
      {"UPDATE Games SET Black_Player = 'Aaa', Tournament = 'Cup 1' WHERE Game_ID = 3", 1},
      {"DELETE FROM Games WHERE Black_Player = 'Aaa' OR Game_ID = 27", 0},
      {"UPDATE Games SET Black_Rank = '9p'", 0},
  };
  for (const auto& [sql, renamed_total] : changes) {
    change(sql);
    for (const GameQuery& q : queries) expect_as_the_scan(q, sql);
    store().warm_up();
    for (GameQuery& q : queries) {
      expect_as_the_scan(q, sql);
      q.descending = !q.descending;
      expect_as_the_scan(q, sql);
    }
    EXPECT_EQ(store().search(renamed)["total"], renamed_total) << sql;
  }
  EXPECT_NE(store().search_text(years).find("\"black_rank\":\"9p\""), std::string::npos);
}

// Player and tournament searches: names that differ only in case, Cyrillic and CJK, a name only
// ever white, missing and empty names, short texts, and a name that is only left behind by a
// renamed game.
TEST_P(StoreConformanceTest, PlayerAndTournamentPagesAnswerAsTheScan) {
  const char* blacks[] = {"Lee Sedol", "lee sedol", "LEE SEDOL", "Иван Петров", "иван петров", "李昌镐", "", "Cho Chikun"};
  const char* whites[] = {"Only White", "李世石", "Lee Sedol", "", "Cho Chikun"};
  const char* events[] = {"Samsung Cup", "samsung cup", "", "應氏杯", "Кубок Европы", "LG Cup"};
  both([&](ServerStore& s) {
    s.put_collection({"a", "A", "А", "", ""});
    s.put_collection({"b", "B", "Б", "", ""});
    for (const char* collection : {"a", "b"}) {
      std::vector<std::pair<std::string, GameFacts>> batch;
      for (int i = 0; i < 120; ++i) {
        batch.emplace_back(std::string("(;C[") + collection + std::to_string(i) + "])",
                           facts(blacks[i % 8], whites[(i / 3) % 5], events[(i / 2) % 6],
                                 i % 11 ? std::to_string(1980 + i % 30) + "-03-0" + std::to_string(1 + i % 7) : "",
                                 i % 17));
      }
      s.add_games(collection, batch);
    }
  });
  change("UPDATE Games SET Tournament = NULL WHERE Game_ID % 9 = 0");
  change("UPDATE Games SET Black_Player = NULL WHERE Game_ID % 13 = 0");
  change("UPDATE Games SET Black_Player = 'Ghost Name' WHERE Game_ID = 5");
  change("UPDATE Games SET Black_Player = 'Cho Chikun' WHERE Game_ID = 5");
  store().warm_up();
  std::vector<GameQuery> queries;
  for (const char* text : {"lee sedol", "LEE", "ee", "e", "Петров", "петров", "李", "昌镐", "Only White", "ONLY",
                           "Ghost", "nobody", "%", ""}) {
    for (const char* tournament : {"", "cup", "杯", "Кубок", "x"}) {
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
          expect_as_the_scan(q);
        }
      }
    }
  }
  // Not vacuous: every case of a name, the white-only name, none for the name left behind.
  GameQuery lee;
  lee.player = "LEE";
  EXPECT_EQ(total(store(), "lee sedol"), scan().search_by_scan(lee)["total"]);
  EXPECT_GT(total(store(), "lee sedol"), 90);
  EXPECT_EQ(total(store(), "only white"), 48);
  EXPECT_EQ(total(store(), "ghost"), 0);
}

// Letters fold in every script, the same on every store and on every way a search is answered
// (from memory, and by the database while a change is read again); marks and CJK match as they
// are.
TEST_P(StoreConformanceTest, SearchFoldsLetterCaseInEveryScript) {
  both([](ServerStore& s) {
    s.put_collection({"a", "A", "А", "", ""});
    s.add_games("a", {{"(;C[1])", facts("Шевченко Тарас", "Їжакевич Ґанна", "Кубок України", "2001-01-01", 10)},
                      {"(;C[2])", facts("Παπαδόπουλος Νίκος", "Lee Sedol", "Κύπελλο Ελλάδας", "2002-02-02", 20)},
                      {"(;C[3])", facts("Ölmez Çağrı", "Łukasz Żółw", "Große Straße Cup", "2003-03-03", 30)},
                      {"(;C[4])", facts("李昌镐", "Olmez", "應氏杯", "2004-04-04", 40)}});
  });
  struct Case {
    const char* player;
    const char* tournament;
    std::int64_t total;
  };
  const Case cases[] = {
      {"шевченко", "", 1},     {"ШЕВЧЕНКО", "", 1},    {"Шевченко", "", 1},         {"ЇЖАКЕВИЧ ҐАННА", "", 1},
      {"παπαδόπουλος", "", 1}, {"ΠΑΠΑΔΌΠΟΥΛΟΣ", "", 1}, {"νίκοσ", "", 1},           {"ölmez", "", 1},
      {"ÖLMEZ", "", 1},        {"olmez", "", 1},        {"çağ", "", 1},              {"łukasz", "", 1},
      {"ŻÓŁW", "", 1},         {"李昌镐", "", 1},        {"昌", "", 1},               {"LEE SEDOL", "", 1},
      {"lee", "", 1},          {"", "КУБОК", 1},       {"", "ΚΎΠΕΛΛΟ", 1},          {"", "STRASSE", 1},
      {"", "große", 1},        {"", "應氏", 1},         {"шевченко", "україни", 1}, {"ШЕВЧЕНКО", "кубок еллади", 0},
  };
  auto check = [&](const std::string& when, bool totals = true) {
    for (const Case& c : cases) {
      GameQuery q;
      q.player = c.player;
      q.tournament = c.tournament;
      if (totals) {
        EXPECT_EQ(store().search(q)["total"], c.total) << when << " " << c.player << " / " << c.tournament;
      }
      expect_as_the_scan(q, when);
      q.sort_by = "white";
      expect_as_the_scan(q, when);
    }
  };
  check("first");
  store().warm_up();
  check("from memory");
  // Right after a change the database answers, while what is kept is read again.
  change("UPDATE Games SET White_Player = 'ΣΩΚΡΆΤΗΣ Ölmez' WHERE Num_Moves = 40");
  GameQuery renamed;
  renamed.player = "σωκράτησ ölmez";
  EXPECT_EQ(store().search(renamed)["total"], 1);
  expect_as_the_scan(renamed, "changed");
  check("changed", false);
  store().warm_up();
  EXPECT_EQ(store().search(renamed)["total"], 1);
  check("changed, from memory", false);
}

// A refused game leaves the store fit for the next, and nothing of it is kept.
TEST_P(StoreConformanceTest, GamesForAnUnknownCollectionAreRefusedAndTheNextAddsStillWork) {
  both([](ServerStore& s) { fill(s); });
  const json before = store().search(GameQuery{});
  const std::vector<std::pair<std::string, GameFacts>> batch = {{"(;C[n1])", facts("New Name", "", "", "", 1)},
                                                                 {"(;C[n2])", facts("New Name", "", "", "", 2)}};
  both([&](ServerStore& s) {
    EXPECT_THROW(s.add_game("zz", "(;C[new])", facts("New Name", "", "", "", 1)), std::invalid_argument);
    EXPECT_THROW(s.add_games("zz", batch), std::invalid_argument);
  });
  EXPECT_EQ(store().search(GameQuery{}), before);
  EXPECT_EQ(total(store(), "new name"), 0);
  both([&](ServerStore& s) {
    EXPECT_TRUE(s.add_game("a", "(;C[new])", facts("New Name", "", "", "", 1)).has_value());
    EXPECT_FALSE(s.add_game("a", "(;C[new])", facts("New Name", "", "", "", 1)).has_value());
    EXPECT_EQ(s.add_games("b", batch), 2u);
    EXPECT_EQ(s.add_games("b", batch), 0u);
  });
  EXPECT_EQ(total(store(), "new name"), 3);
  expect_answers_as_the_scan(store(), scan());
}

// Two importers at once, into two collections with the same names: every game counted once.
TEST_P(StoreConformanceTest, ImportersAtOnceKeepEveryCount) {
  const std::vector<std::string> names = {"Ann", "Bob", "Cid", "Dee"};
  std::map<std::string, std::int64_t> expected;
  std::vector<std::vector<std::pair<std::string, GameFacts>>> batches[2];
  for (int side = 0; side < 2; ++side) {
    const std::string code = side ? "b" : "a";
    store().put_collection({code, code, code, "", ""});
    for (int b = 0; b < 10; ++b) {
      auto& batch = batches[side].emplace_back();
      for (int i = 0; i < 40; ++i) {
        // The second importer meets the names in the opposite order.
        const int k = side ? 39 - i : i;
        const std::string& black = names[static_cast<std::size_t>(k % 4)];
        const std::string& white = names[static_cast<std::size_t>((k / 4 + 1) % 4)];
        batch.emplace_back("(;C[" + code + std::to_string(b * 40 + i) + "])", facts(black, white, "T" + black, "", i));
        ++expected[black];
        if (white != black) ++expected[white];
      }
    }
  }
  std::vector<std::thread> importers;
  for (int side = 0; side < 2; ++side) {
    importers.emplace_back([&, side] {
      for (const auto& batch : batches[side]) store().add_games(side ? "b" : "a", batch);
    });
  }
  for (auto& t : importers) t.join();
  for (const std::string& name : names) {
    EXPECT_EQ(total(store(), name), expected[name]) << name;
    EXPECT_EQ(total(store(), "", "t" + name), 200) << name;
  }
  EXPECT_EQ(store().search({})["total"], 800);
}

}  // namespace
}  // namespace tavo::server
