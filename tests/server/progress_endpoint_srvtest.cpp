/*
 * Checks the study progress endpoint over HTTP on a RunningServer set up by on_this_store(), with
 * one signed-in account. Each sync posts a JSON body of cards and games to /api/study/progress,
 * merges it into the account and answers with the whole account, so each call sees what the
 * earlier ones stored. The tests cover which copy of a card is kept when two share a game and
 * move, the fields an older client leaves out, and the status codes for a missing sign-in or a
 * malformed body.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "support/http_client.h"

namespace tavo::server {
namespace {

using nlohmann::json;

class ProgressEndpointTest : public test::StoreTest {
 protected:
  // An empty token sends no Authorization header at all, which is how the 401 cases test a request
  // with no sign-in.
  http::Response post(const std::string& body, const std::string& token) {
    http::Pairs headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return client_.post_json(server_.url() + "/api/study/progress", body, headers);
  }
  // Posts with the fixture's token and expects 200; a body that isn't JSON gives a null json, so
  // the comparisons fail instead of the test throwing.
  json sync(const std::string& body) {
    http::Response r = post(body, token_);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value_or(json());
  }

  // Declared before client_ and token_, and members start in declaration order, so the server is
  // already running when token_'s initializer registers "lena".
  test::RunningServer server_{false, on_this_store()};
  http::HttpClient client_;
  std::string token_ = server_.token_for("lena");
};

TAVO_ON_BOTH_STORES(ProgressEndpointTest);

TEST_P(ProgressEndpointTest, TheNewerRecordWinsAndTheAnswerHoldsTheWholeAccount) {
  const std::string card_v1 =
      R"({"game": "s:1", "move": 3, "step": 1, "due": "2026-03-04", "lapses": 0, "active": true, "at": "2026-03-01T10:00:00"})";
  const std::string card_old =
      R"({"game": "s:1", "move": 3, "step": 0, "due": "2026-03-02", "lapses": 2, "active": true, "at": "2026-02-01T10:00:00"})";
  const std::string game_v1 =
      R"({"game": "s:1", "title": "A – B", "studied": 2, "last": "2026-03-01T10:00:00", "moves": 200, "first_try": 90, "at": "2026-03-01T10:00:00"})";
  // A new account's first sync answers with exactly the posted card and game, field for field.
  json first = sync(R"({"cards": [)" + card_v1 + R"(], "games": [)" + game_v1 + "]}");
  EXPECT_EQ(first["cards"], json::array({json::parse(card_v1)}));
  EXPECT_EQ(first["games"], json::array({json::parse(game_v1)}));

  // card_old has card_v1's game and move but an earlier "at" (February against March), so the
  // stored copy stays; the second card is new and lacks "lapses", and the third has nothing but
  // "game".
  json second = sync(R"({"cards": [)" + card_old +
                     R"(, {"game": "h:ab", "move": 1, "step": 0, "due": "2026-03-02", "at": "2026-03-01T11:00:00"},
                          {"game": "broken"}]})");
  // Two cards, not three: the record with only a game is left out, while the request as a whole
  // still gets 200.
  ASSERT_EQ(second["cards"].size(), 2u);
  EXPECT_EQ(second["cards"][0], json::parse(card_v1));  // the older copy did not replace it
  EXPECT_EQ(second["cards"][1]["game"], "h:ab");
  // The "lapses" the card was sent without comes back as 0.
  EXPECT_EQ(second["cards"][1]["lapses"], 0);
  // No games were posted this time, yet the answer still holds the game from the first sync.
  EXPECT_EQ(second["games"].size(), 1u);

  // An empty body changes nothing and answers with the same account as before.
  EXPECT_EQ(sync("{}"), second);
  // Another account's token sees none of lena's records.
  json other = json::parse(post("{}", server_.token_for("max")).body);
  EXPECT_EQ(other, json::parse(R"({"cards": [], "games": []})"));
}

// Suspension and misses are kept beside the schedule; a newer record of an older client (which
// knows neither) changes the schedule and leaves them as they were.
TEST_P(ProgressEndpointTest, SuspensionAndMissesAreKeptAcrossRecordsOfOlderClients) {
  const std::string suspended =
      R"({"game": "s:1", "move": 3, "step": 0, "due": "2026-03-02", "lapses": 7, "active": true, )"
      R"("at": "2026-03-01T10:00:00", "suspended": true, "misses": 8})";
  const std::string older_client =
      R"({"game": "s:1", "move": 3, "step": 1, "due": "2026-03-05", "lapses": 7, "active": true, )"
      R"("at": "2026-03-02T10:00:00"})";
  const std::string plain = R"({"game": "h:ab", "move": 1, "step": 0, "due": "2026-03-02", "at": "2026-03-01T11:00:00"})";
  json first = sync(R"({"cards": [)" + suspended + "," + plain + "]}");
  ASSERT_EQ(first["cards"].size(), 2u);
  EXPECT_EQ(first["cards"][0], json::parse(suspended));
  // A card never sent with them goes back without them, as older servers answer.
  EXPECT_FALSE(first["cards"][1].contains("suspended"));
  EXPECT_FALSE(first["cards"][1].contains("misses"));

  // older_client has a later "at" (03-02 against 03-01) and omits both fields, so step 1 and due
  // 03-05 are taken while suspended true and misses 8 stay.
  json second = sync(R"({"cards": [)" + older_client + "]}");
  json want = json::parse(older_client);
  want["suspended"] = true;
  want["misses"] = 8;
  EXPECT_EQ(second["cards"][0], want);

  // Resumed and reset on a newer client.
  json resumed = want;
  // A later "at" again, now carrying both fields, so false and 0 replace the kept values.
  resumed["at"] = "2026-03-03T10:00:00";
  resumed["suspended"] = false;
  resumed["misses"] = 0;
  json third = sync(json{{"cards", json::array({resumed})}}.dump());
  EXPECT_EQ(third["cards"][0], resumed);
}

TEST_P(ProgressEndpointTest, SignInAndWellFormedRecordsAreRequired) {
  struct Case {
    std::string body;
    std::string token;
    int status;
  };
  // No token or an unknown one gives 401; a string for cards, an object for games or a top-level
  // array gives 400; a null cards is taken as absent and gives 200.
  for (const Case& c : {Case{"{}", "", 401}, Case{"{}", "not-a-token", 401}, Case{R"({"cards": "x"})", token_, 400},
                        Case{R"({"games": {}})", token_, 400}, Case{"[]", token_, 400},
                        Case{R"({"cards": null})", token_, 200}}) {
    http::Response r = post(c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.body << " " << c.token;
    // Each refused request still answers with a JSON object carrying an "error" string.
    if (c.status != 200) {
      EXPECT_TRUE(r.json().value_or(json())["error"].is_string());
    }
  }
}

}  // namespace
}  // namespace tavo::server
