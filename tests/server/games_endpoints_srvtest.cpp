/*
 * Runs the games HTTP endpoints against a server seeded with 120 games. It checks that search
 * parameters are validated and the page size capped, that unknown game ids get 404, and that
 * malformed reports are refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "support/http_client.h"

namespace tavo::server {
namespace {

using nlohmann::json;

// Each test gets a fresh server whose store holds 120 games in one collection: odd indexes have
// black player "a_b", even ones "axb", and each game has its own comment.
class GamesEndpointsTest : public test::StoreTest {
 protected:
  GamesEndpointsTest() {
    server_.store().put_collection({"league", "League", "Ліга", "", ""});
    for (int i = 0; i < 120; ++i) {
      GameFacts f;
      f.black_player = i % 2 ? "a_b" : "axb";
      f.game_date = "2001-01-01";
      server_.store().add_game("league", "(;B[aa]C[" + std::to_string(i) + "])", f);
    }
  }
  http::Response get(const std::string& target) { return client_.get(server_.url() + target); }

  // Declared before client_ and built before the constructor body runs, so the store can be seeded
  // there; false turns TLS off, and on_this_store() adjusts the options for the store under test.
  test::RunningServer server_{false, on_this_store()};
  http::HttpClient client_;
};

TAVO_ON_BOTH_STORES(GamesEndpointsTest);

TEST_P(GamesEndpointsTest, SearchParametersAreCheckedAndTheLimitCapped) {
  struct Case {
    std::string target;
    int status;
    std::int64_t page_size;
  };
  // A page_size of -1 marks a case that must fail with a JSON error. The others expect 120 in
  // total, a default and cap of 100 rows (limit=1000 still gives 100), and an empty page past the
  // end (page=99).
  for (const Case& c : {Case{"/api/games", 200, 100}, Case{"/api/games?limit=1000", 200, 100},
                        Case{"/api/games?limit=7&page=0", 200, 7}, Case{"/api/games?page=99", 200, 0},
                        Case{"/api/games?sort_by=Game_ID;DROP", 400, -1}, Case{"/api/games?sort_order=up", 400, -1},
                        Case{"/api/games?page=two", 400, -1}}) {
    http::Response r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    auto j = r.json().value_or(json());
    if (c.page_size >= 0) {
      EXPECT_EQ(j["games"].size(), static_cast<std::size_t>(c.page_size)) << c.target;
      EXPECT_EQ(j["total"], 120);
    } else {
      EXPECT_TRUE(j["error"].is_string()) << c.target;
    }
  }
  // "_" in a name is matched as itself, not as any character.
  EXPECT_EQ(get("/api/games?player=a_b").json().value()["total"], 60);
}

TEST_P(GamesEndpointsTest, UnknownGamesAndEmptyReportsAreRefused) {
  EXPECT_EQ(get("/api/games/123456").status, 404);
  // An id beyond the signed 64-bit range must also yield 404.
  EXPECT_EQ(get("/api/games/99999999999999999999").status, 404);
  const std::string game = server_.url() + "/api/games/1/report";
  struct Case {
    std::string body;
    int status;
  };
  // Only the first body is valid, a message with a null move; the others (empty or missing
  // message, non-integer move, non-JSON, NUL in message or source) are refused, so report_count
  // ends at 1.
  for (const Case& c : {Case{R"({"message": "Wrong result", "move": null})", 200},
                        Case{R"({"message": ""})", 400}, Case{R"({"move": 3})", 400},
                        Case{R"({"message": "x", "move": "three"})", 400}, Case{"nonsense", 400},
                        Case{R"({"message": "Move\u0000 12"})", 400},
                        Case{R"({"message": "x", "source": "study\u0000"})", 400}}) {
    EXPECT_EQ(client_.post_json(game, c.body).status, c.status) << c.body;
  }
  EXPECT_EQ(server_.store().report_count(), 1);
  EXPECT_EQ(client_.post_json(game, R"({"message": "Move\u0000 12"})").json().value()["error"],
            "Reports may not hold NUL characters");
}

}  // namespace
}  // namespace tavo::server
