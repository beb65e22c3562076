#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "support/http_client.h"

namespace tavo::server {
namespace {

using nlohmann::json;

json card(const std::string& game, int move) {
  return json{{"game", game}, {"move", move}, {"step", 0}, {"due", "2026-03-02"},
              {"lapses", 0}, {"active", true}, {"at", "2026-03-01T10:00:00"}};
}

using ServerFaultsTest = test::StoreTest;
TAVO_ON_BOTH_STORES(ServerFaultsTest);

TEST_P(ServerFaultsTest, TwoSyncsOfOneAccountAtOnceLoseNeitherRecords) {
  test::RunningServer server(false, on_this_store());
  const std::string token = server.token_for("kai");
  constexpr int kRounds = 10;
  constexpr int kCardsPerRound = 20;
  auto syncer = [&](const std::string& game, int& ok) {
    http::HttpClient client;  // a connection of its own
    for (int round = 0; round < kRounds; ++round) {
      json cards = json::array();
      for (int i = 0; i < kCardsPerRound; ++i) cards.push_back(card(game, round * kCardsPerRound + i));
      http::Response r = client.post_json(server.url() + "/api/study/progress", json{{"cards", cards}}.dump(),
                                          {{"Authorization", "Bearer " + token}});
      if (r.status == 200) ++ok;
    }
  };
  int ok_a = 0;
  int ok_b = 0;
  std::thread a(syncer, "s:1", std::ref(ok_a));
  std::thread b(syncer, "s:2", std::ref(ok_b));
  a.join();
  b.join();
  EXPECT_EQ(ok_a, kRounds);
  EXPECT_EQ(ok_b, kRounds);
  for (const char* game : {"s:1", "s:2"}) {
    EXPECT_EQ(database_.count(std::string("SELECT COUNT(*) FROM Progress_Cards WHERE Game_Key = '") + game + "'"),
              kRounds * kCardsPerRound)
        << game;
  }
}

TEST_P(ServerFaultsTest, AFailureInsideTheServerAnswers500WithAJsonError) {
  test::RunningServer server(false, on_this_store());
  database_.column("DROP TABLE Tokens");
  http::HttpClient client;
  http::Response r = client.post_json(server.url() + "/api/study/progress", "{}", {{"Authorization", "Bearer x"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json().value_or(json()), json::parse(R"({"error": "Internal server error"})"));
}

}  // namespace
}  // namespace tavo::server
