/*
 * Tests the server under faults: two clients syncing one account at once, a failure inside a
 * request, and a disk that takes no more bytes. The first two run on each store through StoreTest,
 * using its database_ handle to count rows or drop a table behind the running server. The
 * full-disk test makes a SQLite file first, then starts a StudyServer under a process-wide file
 * size limit from FileSizeLimit, and checks what is still answered and that the folder is
 * unchanged.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "server/study_server.h"
#include "server/store/sqlite/sqlite_store.h"
#include "support/http_client.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

using nlohmann::json;

// Schedule values are fixed and only game and move vary, so each (game, move) pair is a separate
// card.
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
  // Round r posts moves r*20 to r*20+19, so ten rounds give one game 200 distinct cards; a lost
  // merge shows up as fewer rows.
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
  // Different games so neither thread's cards replace the other's; std::ref is needed because
  // std::thread copies its arguments and the lambda takes int&.
  std::thread a(syncer, "s:1", std::ref(ok_a));
  std::thread b(syncer, "s:2", std::ref(ok_b));
  a.join();
  b.join();
  EXPECT_EQ(ok_a, kRounds);
  EXPECT_EQ(ok_b, kRounds);
  for (const char* game : {"s:1", "s:2"}) {
    // Counted in the table itself, not through the API: 10 rounds of 20 give 200 rows per game.
    EXPECT_EQ(database_.count(std::string("SELECT COUNT(*) FROM Progress_Cards WHERE Game_Key = '") + game + "'"),
              kRounds * kCardsPerRound)
        << game;
  }
}

TEST_P(ServerFaultsTest, AFailureInsideTheServerAnswers500WithAJsonError) {
  test::RunningServer server(false, on_this_store());
  // Dropped after startup, so looking up the token fails inside the server rather than finding it
  // unknown.
  database_.column("DROP TABLE Tokens");
  http::HttpClient client;
  http::Response r = client.post_json(server.url() + "/api/study/progress", "{}", {{"Authorization", "Bearer x"}});
  EXPECT_EQ(r.status, 500);
  // Exactly the generic message, with no detail of the failure.
  EXPECT_EQ(r.json().value_or(json()), json::parse(R"({"error": "Internal server error"})"));
}

// No file may grow past `bytes` while it lives: every write beyond fails as on a full disk.
class FileSizeLimit {
 public:
  // Saves the old limit and signal handler so the destructor can restore both; SIGXFSZ is ignored
  // so a write past the limit fails with an error instead of ending the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit stays, which lets the old soft limit be set
    // back.
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_signal_ = SIG_DFL;
};

// Name and size of each entry, sorted because directory_iterator gives no fixed order; two
// listings differ on any new, removed or resized file.
std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string() + ":" + std::to_string(std::filesystem::file_size(e.path())));
  std::sort(names.begin(), names.end());
  return names;
}

// Started on a disk that takes no more bytes, the server opens its database only to read:
// searches and games are answered, and every write gets 503 with a JSON error instead of the
// server not starting at all. Nothing is left behind in the folder.
TEST(ServerFullDiskTest, StartsServesReadsAndAnswersWrites503) {
  test::TempDir dir;
  const std::filesystem::path db = dir / "server.db";
  std::string token;
  {
    SqliteStore store(db, 1);
    store.put_collection({"league", "League", "Ліга", "", ""});
    GameFacts facts;
    facts.black_player = "Kai";
    facts.white_player = "Lee";
    ASSERT_TRUE(store.add_game("league", "(;GM[1]PB[Kai]PW[Lee];B[pd])", facts));
  }
  const std::vector<std::string> before = listing(dir.path());
  // The file already exceeds the 16 KiB limit set below, so it has no room left under that limit.
  ASSERT_GT(std::filesystem::file_size(db), 16u * 1024);
  ServerOptions options;
  options.db_path = db;
  options.password_cost = PasswordCost::minimal();
  std::vector<std::pair<int, std::string>> answers;
  {
    // The limit covers the whole process, server threads included, until the end of this block.
    FileSizeLimit full(16 * 1024);
    StudyServer server(options);
    EXPECT_TRUE(server.store().read_only());
    // Port 0 lets bind take a free port, and the one it returns goes into the URL.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.bind("127.0.0.1", 0));
    server.start();
    http::HttpClient client;
    const json account = {{"username", "kai"}, {"password", "secret-pw"}};
    // Responses are only collected here and checked after the block, once the limit is lifted and
    // the server stopped.
    for (const http::Response& r :
         {client.get(url + "/api/games/collections"), client.get(url + "/api/games", {{"player", "Kai"}}),
          client.get(url + "/api/games/1"), client.post_json(url + "/api/auth/register", account.dump()),
          client.post_json(url + "/api/games/1/report", json{{"message", "a wrong move"}}.dump()),
          client.post_json(url + "/api/study/progress", "{}", {{"Authorization", "Bearer x"}})}) {
      answers.emplace_back(r.status, r.body);
    }
    server.stop();
  }
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0].first, 200) << answers[0].second;
  EXPECT_EQ(json::parse(answers[0].second)["collections"][0]["total"], 1);
  EXPECT_EQ(answers[1].first, 200) << answers[1].second;
  EXPECT_EQ(json::parse(answers[1].second)["total"], 1);
  EXPECT_EQ(answers[2].first, 200) << answers[2].second;
  EXPECT_EQ(json::parse(answers[2].second)["sgf"], "(;GM[1]PB[Kai]PW[Lee];B[pd])");
  // Registering and reporting write; a sync with an unknown token is refused before any write.
  for (const std::size_t i : {3u, 4u}) {
    EXPECT_EQ(answers[i].first, 503) << i << " " << answers[i].second;
    // Parsed with exceptions off: a body that isn't JSON gives a discarded value and fails
    // is_object instead of throwing.
    const json body = json::parse(answers[i].second, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answers[i].second;
    EXPECT_NE(body.value("error", "").find("nothing can be saved now"), std::string::npos) << answers[i].second;
  }
  EXPECT_EQ(answers[5].first, 401) << answers[5].second;
  // Same names and sizes as before: the read-only server made and grew no file.
  EXPECT_EQ(listing(dir.path()), before);
  // With room again the same file opens for writing and takes the account.
  StudyServer again(options);
  EXPECT_FALSE(again.store().read_only());
}

}  // namespace
}  // namespace tavo::server
