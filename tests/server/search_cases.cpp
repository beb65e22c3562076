/*
 * Gives the store tests shared games and checks. fill() puts the same eight games into any store
 * in the same order, so a store under test and a SqliteStore filled alike hold the same games and
 * can be compared query by query. expect_answers_as_the_scan() builds a fixed list of queries and
 * compares each whole answer with search_by_scan; total() and expect_case_rules() pin counts so
 * the comparisons can't pass on empty answers.
 */
#include "server/search_cases.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo::test {

using server::GameFacts;
using server::GameQuery;
using server::ServerStore;
using server::SqliteStore;

// Sets only these five fields; every other GameFacts field keeps its default, the same for each
// game.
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

namespace {

// Names where case rules matter: the same names in Cyrillic and Latin in other cases, CJK.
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

}  // namespace

void fill(ServerStore& store) {
  store.put_collection({"a", "A", "А", "", ""});
  store.put_collection({"b", "B", "Б", "", ""});
  std::vector<std::pair<std::string, GameFacts>> batch;
  int i = 0;
  for (const GameFacts& f : kGames) {
    // Each game's SGF carries its index, so no two games have the same text.
    const std::string sgf = "(;B[aa]C[" + std::to_string(i) + "])";
    // Tested before the increment: odd indexes 1, 3, 5, 7 go one at a time into "a", even ones 0,
    // 2, 4, 6 are batched into "b", so both add_game and add_games are used and each collection
    // holds four games.
    if (i++ % 2) {
      store.add_game("a", sgf, f);
    } else {
      batch.emplace_back(sgf, f);
    }
  }
  // Added after the loop, so all of a's games are stored before any of b's.
  store.add_games("b", batch);
}

// Searches of every kind, compared with the scan the server answered them by before (of the
// same games in `scan`).
void expect_answers_as_the_scan(ServerStore& store, SqliteStore& scan) {
  std::vector<GameQuery> queries;
  // Substrings in several cases and scripts, '%' and '_' that have to match as plain characters, a
  // quote, a single letter, a name no game has, and a fragment spanning the space between two
  // words.
  for (const char* player : {"lee", "LEE SEDOL", "Петров", "петров", "ПЕТРОВ", "李昌镐", "昌镐", "李", "50%", "%_o",
                             "O\"N", "e", "nobody", "ee s"}) {
    GameQuery q;
    q.player = player;
    queries.push_back(q);
  }
  for (const char* tournament : {"cup", "Кубок", "кубок", "應氏杯", "第1回", "x"}) {
    GameQuery q;
    q.tournament = tournament;
    // Tournament searches are sorted by moves, ascending, unlike the player searches.
    q.sort_by = "moves";
    q.descending = false;
    queries.push_back(q);
  }
  GameQuery both;
  both.player = "sedol";
  both.tournament = "samsung";
  queries.push_back(both);
  // Drops the tournament, keeps player "sedol", and narrows to collection "b" with an upper date
  // equal to one game's date (2010-07-12).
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
  // For every sort key: both directions over all games, then pages 1 to 3 of one game each under
  // three filters, so the exact position of each game in the order is compared.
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
      // q is reused: push_back stores a copy, then the next filter replaces the previous one while
      // sort, limit and page stay.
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
    // Whole JSON answers are compared, so totals, page contents and their order must all agree.
    EXPECT_EQ(store.search(q), scan.search_by_scan(q)) << what;
  }
}

std::int64_t total(ServerStore& store, const std::string& player, const std::string& tournament) {
  GameQuery q;
  q.player = player;
  q.tournament = tournament;
  // Reads only the "total" field; get<> throws if the answer has no number there.
  return store.search(q)["total"].get<std::int64_t>();
}

// The answers are not vacuous: letters fold in every script, other characters match as they are.
void expect_case_rules(ServerStore& store) {
  struct Case {
    std::string player, tournament;
    std::int64_t total;
  };
  // Traced on fill()'s games: "LEE SEDOL" matches games 0 and 2 (not "Sedol Lee"); "50%" matches
  // "Cho 50%_off" but not "Cho 50x off"; "samsung cup" matches games 0, 5 and 7, the last in
  // capitals.
  for (const Case& c : {Case{"LEE SEDOL", "", 2}, Case{"Петров", "", 2}, Case{"петров", "", 2}, Case{"ПЕТРОВ", "", 2},
                        Case{"李昌镐", "", 2}, Case{"50%", "", 1}, Case{"O\"Neil", "", 1}, Case{"", "кубок", 2},
                        Case{"", "應氏杯", 2}, Case{"", "samsung cup", 3}}) {
    EXPECT_EQ(total(store, c.player, c.tournament), c.total) << c.player << c.tournament;
  }
}

}  // namespace tavo::test
