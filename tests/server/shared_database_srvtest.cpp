/*
 * Runs two server processes on one PostgreSQL database and checks they act as one server, skipping
 * when no such database is available. Accounts, tokens and failed sign-in counts made through one
 * process hold in the other, and concurrent merges of one account through both lose no card. The
 * second test fills games through a store first, then checks that both processes give the same
 * search answers and see games added or renamed outside them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/store/server_store.h"
#include "server/store_kinds.h"
#include "support/http_client.h"
#include "test_support/server_process.h"

namespace tavo::server {
namespace {

using nlohmann::json;

using test::ServerProcess;

// A new client for each call, so the syncing threads never share one; an empty token sends no
// Authorization header.
http::Response post(const std::string& url, const json& body, const std::string& token = "") {
  http::HttpClient client;
  http::Pairs headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return client.post_json(url, body.dump(), headers);
}

// Only game and move vary, so each (game, move) pair is its own card.
json card(const std::string& game, int move) {
  return json{{"game", game}, {"move", move}, {"step", 0}, {"due", "2026-03-02"},
              {"lapses", 0}, {"active", true}, {"at", "2026-03-01T10:00:00"}};
}

TEST(SharedDatabaseTest, TwoServerProcessesOnOnePostgresqlDatabaseServeTheSameAccounts) {
  test::TestDatabase database(test::StoreKind::postgresql);
  if (!database.unavailable().empty()) GTEST_SKIP() << database.unavailable();
  ServerProcess a(database.db());
  ServerProcess b(database.db());

  // An account made through one is there for the other, and so is its token.
  const json tom = {{"username", "tom"}, {"password", "secret-pw"}};
  ASSERT_EQ(post(a.url() + "/api/auth/register", tom).status, 201);
  // The name registered through a is taken when registering through b, so b sees the account.
  EXPECT_EQ(post(b.url() + "/api/auth/register", tom).status, 409);
  const json signed_in = post(a.url() + "/api/auth/login", tom).json().value_or(json());
  ASSERT_EQ(signed_in.value("status", ""), "ok");
  const std::string token = signed_in["token"];
  // The token a issued is accepted by b.
  EXPECT_EQ(post(b.url() + "/api/study/progress", json::object(), token).status, 200);
  // A 64-character token that was never issued is refused.
  EXPECT_EQ(post(b.url() + "/api/study/progress", json::object(), std::string(64, 'a')).status, 401);

  // Failures are counted over both: five wrong passwords in all, then even the right one waits.
  const json wrong = {{"username", "tom"}, {"password", "wrong-pw"}};
  // The five wrong attempts go a, b, a, b, a, so neither process saw five alone; each still
  // answers 200 with status "error".
  for (int i = 0; i < 5; ++i) {
    http::Response r = post((i % 2 ? b : a).url() + "/api/auth/login", wrong);
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.json().value_or(json()).value("status", ""), "error") << i;
  }
  // Even the right password now gets 429 through both, so the failures are counted across
  // processes.
  EXPECT_EQ(post(a.url() + "/api/auth/login", tom).status, 429);
  EXPECT_EQ(post(b.url() + "/api/auth/login", tom).status, 429);

  // Merges of one account through both at once lose no card.
  constexpr int kRounds = 8;
  constexpr int kCardsPerRound = 15;
  // Each thread merges 8 rounds of 15 distinct cards for its own game into the same account.
  auto syncer = [&](const std::string& url, const std::string& game, int& ok) {
    for (int round = 0; round < kRounds; ++round) {
      json cards = json::array();
      for (int i = 0; i < kCardsPerRound; ++i) cards.push_back(card(game, round * kCardsPerRound + i));
      if (post(url + "/api/study/progress", json{{"cards", cards}}, token).status == 200) ++ok;
    }
  };
  int ok_a = 0;
  int ok_b = 0;
  std::thread through_a(syncer, a.url(), "s:1", std::ref(ok_a));
  std::thread through_b(syncer, b.url(), "s:2", std::ref(ok_b));
  through_a.join();
  through_b.join();
  EXPECT_EQ(ok_a, kRounds);
  EXPECT_EQ(ok_b, kRounds);
  // An empty sync answers with the whole account: 2 × 8 × 15 = 240 cards.
  const json all = post(a.url() + "/api/study/progress", json::object(), token).json().value_or(json());
  ASSERT_TRUE(all.contains("cards"));
  EXPECT_EQ(all["cards"].size(), 2u * kRounds * kCardsPerRound);
  for (const char* game : {"s:1", "s:2"}) {
    EXPECT_EQ(database.count(std::string("SELECT COUNT(*) FROM Progress_Cards WHERE Game_Key = '") + game + "'"),
              kRounds * kCardsPerRound)
        << game;
  }
}

// The year's last digit is moves % 10: moves 3 gives 2003-01-01, moves 10 gives 2000-01-01.
GameFacts named(const std::string& black, const std::string& white, const std::string& tournament, int moves) {
  GameFacts f;
  f.black_player = black;
  f.white_player = white;
  f.tournament = tournament;
  f.game_date = "200" + std::to_string(moves % 10) + "-01-01";
  f.num_moves = moves;
  return f;
}

// Each process keeps the games in memory for searches; a change made through another process is
// in both processes' next answers, and the two answer alike.
TEST(SharedDatabaseTest, TwoServerProcessesOnOnePostgresqlDatabaseAnswerSearchesAlikeAndSeeChanges) {
  test::TestDatabase database(test::StoreKind::postgresql);
  if (!database.unavailable().empty()) GTEST_SKIP() << database.unavailable();
  {
    auto store = open_server_store(database.db(), 1);
    store->put_collection({"a", "A", "А", "", ""});
    std::vector<std::pair<std::string, GameFacts>> batch;
    // i % 3 == 0 (20 games) makes Lee Sedol black, the other 40 have Шевченко; odd i get the
    // tournament Кубок.
    for (int i = 0; i < 60; ++i) {
      batch.emplace_back("(;C[" + std::to_string(i) + "])",
                         named(i % 3 ? "Шевченко" : "Lee Sedol", "Cho Chikun", i % 2 ? "Кубок" : "Cup", i));
    }
    store->add_games("a", batch);
  }
  ServerProcess a(database.db());
  ServerProcess b(database.db());
  http::HttpClient client;
  auto answer = [&](const ServerProcess& p, const http::Pairs& q) {
    const http::Response r = client.get(p.url() + "/api/games", q);
    EXPECT_EQ(r.status, 200);
    return r.body;
  };
  // Cyrillic in other cases than stored, a paged tournament search, a date-filtered sort by moves,
  // and a name no game has yet.
  const std::vector<http::Pairs> queries = {
      {{"player", "шевченко"}, {"sort_by", "white"}},
      {{"tournament", "КУБОК"}, {"page", "2"}, {"limit", "7"}},
      {{"collection", "a"}, {"date_from", "2003-01-01"}, {"sort_by", "moves"}, {"sort_order", "asc"}},
      {{"player", "new name"}},
  };
  auto total = [](const std::string& body) { return json::parse(body)["total"].get<std::int64_t>(); };
  for (const auto& q : queries) EXPECT_EQ(answer(a, q), answer(b, q));
  // The 40 Шевченко games, found in lower case.
  EXPECT_EQ(total(answer(a, queries[0])), 40);
  EXPECT_EQ(total(answer(b, queries[3])), 0);

  // Games added through another process, then one renamed in the database itself.
  open_server_store(database.db(), 1)
      ->add_games("a", {{"(;C[new1])", named("New Name", "Шевченко", "Кубок", 3)},
                        {"(;C[new2])", named("new name", "x", "y", 4)}});
  // The two new games, one with each case of the name, show in both processes' next answers.
  EXPECT_EQ(total(answer(a, queries[3])), 2);
  EXPECT_EQ(total(answer(b, queries[3])), 2);
  // The first new game has Шевченко as white, so 40 becomes 41.
  EXPECT_EQ(total(answer(b, queries[0])), 41);
  // Bypasses both processes: the game with moves 0 is game 0, Lee Sedol's as black, so "new name"
  // rises to 3 while the Шевченко total stays 41.
  database.column("UPDATE Games SET Black_Player = 'NEW NAME' WHERE Num_Moves = 0");
  for (const ServerProcess* p : {&b, &a}) {
    EXPECT_EQ(total(answer(*p, queries[3])), 3);
    EXPECT_EQ(total(answer(*p, queries[0])), 41);
  }
  // After all the changes both processes again give identical bodies for every query.
  for (const auto& q : queries) EXPECT_EQ(answer(a, q), answer(b, q));
}

}  // namespace
}  // namespace tavo::server
