// tavo-study-cli sync against the reference server run as a process on 127.0.0.1, with the
// sign-in the program stored in a home folder of the test's own.
#ifdef TAVO_SERVER_PATH

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "study/auth/auth_manager.h"
#include "study/core/mistakes.h"
#include "study/db/study_database.h"
#include "study/remote/server_config.h"
#include "support/http_client.h"
#include "test_support/cli_run.h"
#include "test_support/scoped_home.h"
#include "test_support/server_process.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using nlohmann::json;

using test::ServerProcess;

// Each test gets its own study database, home folder and server process. SetUp points the study
// database at the test server and gives account lena one mistake card, missed eight times and then
// suspended, so the first sync has exactly one record to send.
class SyncCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / ".tavo");
    test::write_file(home_ / ".tavo" / "language_config.json", R"({"language": "en"})");
    StudyDatabase db(study_db());
    db.set_setting(remote::SERVER_URL_SETTING, server_.url());
    MistakeStore deck(db.connection(), account_owner("lena"));
    for (int i = 0; i < 8; ++i) deck.missed("h:ab", 12, "2026-03-01");
    deck.set_suspended("h:ab", 12, true);
  }

  std::string study_db() const { return (dir_ / "study.db").string(); }
  // HOME is set to the test's own home folder, where sign_in stored the session. --timeout 5
  // bounds each network wait.
  test::CliRun sync(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"sync", "--study-db", study_db(), "--timeout", "5"};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_cli(args, "HOME=" + test::shell_quote(home_.path().string()));
  }
  // Signs in as the program does, storing the session and the token in the home folder.
  std::string sign_in() {
    http::HttpClient client;
    const json lena = {{"username", "lena"}, {"password", "secret-pw"}};
    // Registration must answer 201, so the account exists before AuthManager logs in.
    EXPECT_EQ(client.post_json(server_.url() + "/api/auth/register", lena.dump(), {}).status, 201);
    // For this block, ScopedHome makes the login store its session under the test's home folder
    // instead of the real one.
    test::ScopedHome home(home_.path());
    AuthManager auth(std::nullopt, remote::ServerConfig::from_url(server_.url()));
    const AuthResult r = auth.login("lena", "secret-pw");
    EXPECT_TRUE(r.success) << r.error.value_or("");
    // An empty string means no token was cached, which the calling test asserts against.
    return auth._server_client().get_cached_token().value_or("");
  }

  test::TempDir dir_;
  test::TempDir home_;
  test::TempDir server_dir_;
  // Members start in declaration order, so server_dir_ already exists when the server process is
  // built on a database inside it.
  ServerProcess server_{(server_dir_ / "server.db").string()};
};

TEST_F(SyncCliTest, NotSignedInSaysSoAndExitsThree) {
  const test::CliRun text = sync();
  // Exit code 3 means not signed in. The text goes to stderr only, and the JSON form still prints
  // synced false on stdout.
  EXPECT_EQ(text.code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err,
            "Not signed in to a server account: sign in once in Tavo Study Games (File → Login / Register…), then run the "
            "sync again.\n");
  const test::CliRun as_json = sync({"--format", "json"});
  EXPECT_EQ(as_json.code, 3);
  EXPECT_EQ(json::parse(as_json.out)["synced"], false);
}

TEST_F(SyncCliTest, SyncsTheSignedInAccountAndSaysWhyNotOnceTheServerIsGone) {
  const std::string token = sign_in();
  ASSERT_FALSE(token.empty());

  const test::CliRun first = sync();
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "Synced with 127.0.0.1. Records sent: 1; cards changed: 0.\n");
  // The bearer token must not appear in the output, here or in the error paths below.
  EXPECT_EQ(first.out.find(token), std::string::npos);
  {
    SQLite::Database db(study_db(), SQLite::OPEN_READONLY);
    // After a successful sync the card is marked synced locally.
    EXPECT_EQ(db.execAndGet("SELECT Synced FROM Mistake_Cards WHERE Owner = 'account:lena'").getInt(), 1);
  }
  // The server kept the suspension: another computer of the account receives it.
  http::HttpClient client;
  const json held = client.post_json(server_.url() + "/api/study/progress", "{}", {{"Authorization", "Bearer " + token}})
                        .json()
                        .value_or(json());
  ASSERT_EQ(held["cards"].size(), 1u);
  EXPECT_EQ(held["cards"][0]["suspended"], true);
  EXPECT_EQ(held["cards"][0]["misses"], 8);

  // A second sync has nothing new to send, so sent and changed are both zero.
  const test::CliRun again = sync({"--format", "json"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out), json::parse(R"({"synced": true, "server": "127.0.0.1", "sent": 0, "changed": 0})"));

  server_.stop();
  const test::CliRun stopped = sync();
  // With the server stopped the exit code is 4, distinct from the not-signed-in 3. rfind at
  // position 0 checks that the message starts with the given prefix.
  EXPECT_EQ(stopped.code, 4);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err.rfind("Not synced with 127.0.0.1: ", 0), 0u) << stopped.err;
  EXPECT_EQ(stopped.err.find(token), std::string::npos);
  const test::CliRun stopped_json = sync({"--format", "json"});
  EXPECT_EQ(stopped_json.code, 4);
  EXPECT_EQ(json::parse(stopped_json.out)["synced"], false);
}

}  // namespace
}  // namespace tavo

#endif  // TAVO_SERVER_PATH
