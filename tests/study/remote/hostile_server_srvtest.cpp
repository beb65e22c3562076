// The clients against a server that answers to harm them: huge or deeply nested answers,
// records with forged stamps, and addresses a password must not go to.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "study/auth/auth_manager.h"
#include "study/core/mistakes.h"
#include "study/remote/progress_sync.h"
#include "study/remote/secure_server.h"
#include "study/remote/server_games.h"
#include "support/http_client.h"
#include "support/sqlite_row.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using nlohmann::json;
using test::ScriptedPeer;

TEST(HostileServerTest, OversizedAnswersStopAtTheCapWithAClearFailure) {
  ScriptedPeer peer;
  peer.answer(200, "[\"" + std::string(http::kMaxAnswerBytes, 'x') + "\"]");
  http::HttpClient client;
  const http::Response r = client.get(peer.url() + "/api/games/collections");
  EXPECT_EQ(r.failure, http::Failure::too_large);
  EXPECT_TRUE(r.body.empty());
  // The peer writes 32 MiB per answer: the usual 1 s time-out is too short on a loaded machine.
  remote::ServerConfig config = peer.config();
  config.timeout = std::chrono::seconds(30);
  try {
    server_games::collections(config);
    ADD_FAILURE() << "no failure";
  } catch (const server_games::ServerGamesError& e) {
    EXPECT_EQ(std::string(e.what()), "The answer of 127.0.0.1 is too large");
  }
}

TEST(HostileServerTest, DeeplyNestedAnswersAreRefusedWithoutACrash) {
  ScriptedPeer peer;
  const int depth = 300000;
  peer.answer(200, R"({"collections": )" + std::string(depth, '[') + std::string(depth, ']') + "}");
  try {
    server_games::collections(peer.config());
    ADD_FAILURE() << "no failure";
  } catch (const server_games::ServerGamesError& e) {
    EXPECT_EQ(std::string(e.what()), "The server sent an invalid answer");
  }
  // Brackets inside strings do not count, and ordinary depths parse.
  http::Response ok;
  ok.body = R"({"a": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "b": [[1]]})";
  EXPECT_TRUE(ok.json().has_value());
  http::Response deep;
  deep.body = std::string(http::kMaxJsonDepth + 1, '[') + std::string(http::kMaxJsonDepth + 1, ']');
  EXPECT_FALSE(deep.json().has_value());
}

TEST(HostileServerTest, ReceivedRecordsWithForgedStampsAreIgnored) {
  test::TempDir dir;
  const auto path = dir / "study.db";
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    MistakeStore store(db);
  }
  ScriptedPeer peer;
  auto card = [](int move, const std::string& due, const std::string& at) {
    return json{{"game", "s:1"}, {"move", move}, {"step", 0}, {"due", due}, {"lapses", 0}, {"active", true}, {"at", at}};
  };
  peer.answer(200, json{{"cards",
                         {card(1, "2026-03-02", "~"), card(2, "2026-02-30", "2026-03-01T10:00:00"),
                          card(3, "2026-03-02", "2026-03-01 10:00:00"), card(4, "2026-03-02", "2026-03-01T10:00:00")}},
                        {"games", {{{"game", "s:9"}, {"studied", 1}, {"moves", 3}, {"first_try", 1}, {"at", "9999"}}}}}
                       .dump());
  auto result = progress_sync::sync(path, std::string("token"), 2, peer.config());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.changed, 1);
  SQLite::Database db(path.string());
  EXPECT_EQ(db.execAndGet("SELECT group_concat(Move) FROM Mistake_Cards").getString(), "4");
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM Game_Progress").getInt(), 0);
}

TEST(HostileServerTest, CredentialsGoOnlyOverHttpsOrToThisComputer) {
  struct Case {
    std::string url;
    bool protects;
  };
  for (const Case& c : {Case{"https://go.example.org", true}, Case{"http://go.example.org", false},
                        Case{"http://10.0.0.5:8470", false}, Case{"http://127.0.0.1:8470", true},
                        Case{"http://localhost:8470", true}, Case{"http://[::1]:8470", true},
                        Case{"go.example.org", false}}) {
    EXPECT_EQ(remote::protects_credentials(remote::ServerConfig::from_url(c.url)), c.protects) << c.url;
  }
  test::TempDir home;
  // Nothing listens there, and nothing is tried: the answer comes before any request.
  auto remote_plain = remote::ServerConfig::from_url("http://192.0.2.1:9");
  AuthManager m(home / "auth.json", remote_plain, home / "cache.json");
  AuthResult login = m.login("ann", "secret-pw");
  EXPECT_FALSE(login.success);
  EXPECT_EQ(login.error, remote::insecure_server_text());
  EXPECT_EQ(m.register_user("ann", "secret-pw").error, remote::insecure_server_text());
  EXPECT_EQ(progress_sync::sync(home / "none.db", std::string("tok"), 1, remote_plain).error,
            remote::insecure_server_text());
}

class HostileServerStoreTest : public test::StoreTest {};
TAVO_ON_BOTH_STORES(HostileServerStoreTest);

TEST_P(HostileServerStoreTest, TheTokenStaysWithItsServerAndSignOutRevokesIt) {
  test::TempDir home;
  ScriptedPeer first;
  first.answer(200, R"({"status": "ok", "token": "tok-of-first", "username": "ann"})");
  {
    AuthManager m(home / "auth.json", first.config(), home / "cache.json");
    ASSERT_TRUE(m.login("ann", "secret-pw").success);
    EXPECT_EQ(m._server_client().get_cached_token(), "tok-of-first");
  }
  ScriptedPeer second;
  AuthManager elsewhere(home / "auth.json", second.config(), home / "cache.json");
  EXPECT_FALSE(elsewhere._server_client().get_cached_token().has_value());
  elsewhere.logout();
  EXPECT_TRUE(second.requests().empty());

  test::RunningServer server(false, on_this_store());
  AuthManager m(home / "auth2.json", server.config(), home / "cache2.json");
  ASSERT_TRUE(m.register_user("bea", "secret-pw").success);
  ASSERT_TRUE(m.login("bea", "secret-pw").success);
  const std::string token = *m._server_client().get_cached_token();
  http::HttpClient client;
  EXPECT_EQ(client.post_json(server.url() + "/api/study/progress", "{}", {{"Authorization", "Bearer " + token}}).status,
            200);
  m.logout();
  EXPECT_FALSE(m.is_logged_in());
  EXPECT_EQ(client.post_json(server.url() + "/api/study/progress", "{}", {{"Authorization", "Bearer " + token}}).status,
            401);
}

}  // namespace
}  // namespace tavo
