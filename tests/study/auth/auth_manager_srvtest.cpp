/*
 * Tests AuthManager's sign-in state against a reference server on each store, a scripted peer and
 * a closed port. A server sign-in must write the session file and a token cache with mode 0600,
 * and a later manager must restore the session from these files with no request. Other tests check
 * that lengths are checked before anything is sent, that each server answer or transport failure
 * becomes its user text, that lockout waits are phrased from Retry-After, and that logout keeps
 * foreign keys. Broken files must leave nobody signed in. The last test covers ServerAuthClient's
 * change of password and its outcomes.
 */
#include "study/auth/auth_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "server/loopback.h"
#include "study/localization/localization.h"
#include "study/auth/server_auth.h"
#include "server/peers.h"
#include "server/store_kinds.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using nlohmann::json;
using test::RunningServer;
using test::ScriptedPeer;
using test::TempDir;

// Throws if the file is not valid JSON.
json file_json(const std::filesystem::path& p) { return json::parse(test::read_file(p)); }

// Returns only the permission bits; if stat fails, st stays zeroed and the result is 0.
unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class AuthManagerTest : public ::testing::Test {
 protected:
  // Both file paths point into the test's temporary home, so no test touches the user's real
  // files.
  std::unique_ptr<AuthManager> manager(const remote::ServerConfig& server) {
    return std::make_unique<AuthManager>(session_file(), server, token_file());
  }
  std::filesystem::path session_file() const { return home_ / ".tavo" / ".study_auth.json"; }
  std::filesystem::path token_file() const { return home_ / ".tavo" / ".study_token_cache.json"; }

  TempDir home_;
};

// Against the reference server, on each store.
class AuthManagerServerTest : public test::OnStore<AuthManagerTest> {};
TAVO_ON_BOTH_STORES(AuthManagerServerTest);

TEST_P(AuthManagerServerTest, ServerSignInIsStoredAndLastsAcrossARestartWithoutARequest) {
  auto server = std::make_unique<RunningServer>(false, on_this_store());
  auto m = manager(server->config());
  ASSERT_TRUE(m->register_user("Alice", "secret-pw", std::string("a@example.org")).success);
  // The server's spelling of the name wins over the typed one.
  AuthResult r = m->login("alice", "secret-pw");
  // value_or("") prints an empty text when there is no error.
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.username, "Alice");
  // The session file holds the name, mode and offline flag; the token lives only in the cache, 64
  // characters long, with a timestamp, the server's base URL and owner-only permissions.
  EXPECT_EQ(file_json(session_file()),
            json::parse(R"({"session": {"username": "Alice", "mode": "server", "offline": false}})"));
  json cache = file_json(token_file());
  EXPECT_EQ(cache["username"], "Alice");
  EXPECT_EQ(cache["token"].get<std::string>().size(), 64u);
  EXPECT_TRUE(cache["cached_at"].is_string());
  EXPECT_EQ(file_mode(token_file()), 0600u);

  EXPECT_EQ(cache["server"], server->config().base_url);

  const remote::ServerConfig same_address = server->config();
  // The server is gone before the second manager is made, so restoring the sign-in can rely on the
  // files alone.
  server.reset();  // the restart must not need the server
  auto again = manager(same_address);
  EXPECT_TRUE(again->is_logged_in());
  EXPECT_FALSE(again->is_offline_mode());
  EXPECT_EQ(again->get_current_user(), "Alice");
  // The restored client must carry exactly the token cached at sign-in.
  EXPECT_EQ(again->_server_client().get_cached_token(), cache["token"].get<std::string>());
}

TEST_P(AuthManagerServerTest, RegistrationChecksLengthsBeforeSendingAndDoesNotSignIn) {
  struct Case {
    std::string username, password, error;
  };
  // A closed port proves nothing was sent: a request would fail with the connection text.
  auto m = manager(test::closed_port_config());
  // "Юр" is 4 bytes but 2 characters and is refused, so lengths count characters, not bytes; a
  // valid pair reaches the network and fails with the connection text, which shows the checks run
  // before sending.
  for (const Case& c : {Case{"ab", "secret-pw", "Username must be at least 3 characters"},
                        Case{"Юр", "secret-pw", "Username must be at least 3 characters"},
                        Case{"abc", "12345", "Password must be at least 6 characters"},
                        Case{"abc", "123456", "Cannot connect to server. Check your internet connection."}}) {
    AuthResult r = m->register_user(c.username, c.password);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error) << c.username << " / " << c.password;
  }

  RunningServer server(false, on_this_store());
  auto live = manager(server.config());
  AuthResult created = live->register_user("Юрій", "123456");
  EXPECT_TRUE(created.success) << created.error.value_or("");
  EXPECT_EQ(created.message, "Account created successfully");
  // Registering does not sign in: no session file is written, and a second registration of the
  // same name is refused.
  EXPECT_FALSE(live->is_logged_in());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_EQ(live->register_user("Юрій", "123456").error, "Username already exists");
}

TEST_P(AuthManagerServerTest, WrongPasswordChangesNothing) {
  RunningServer server(false, on_this_store());
  auto m = manager(server.config());
  ASSERT_TRUE(m->login_offline("guest").success);
  // The session of the offline guest is captured byte for byte, to show the failed server sign-in
  // leaves it untouched.
  const std::string before = test::read_file(session_file());
  ASSERT_TRUE(m->register_user("bob", "secret-pw").success);
  AuthResult r = m->login("bob", "wrong-pw");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Invalid username or password");
  EXPECT_EQ(m->get_current_user(), "guest");
  EXPECT_TRUE(m->is_offline_mode());
  EXPECT_EQ(test::read_file(session_file()), before);
}

TEST_F(AuthManagerTest, ServerAnswersAndTransportFailuresBecomeTheirTexts) {
  struct Case {
    bool registration;
    int status;
    std::string body;
    std::string error;
  };
  ScriptedPeer peer;
  auto m = manager(peer.config());
  for (const Case& c : {
           // Failures with no usable error text become a fallback text: "Server error: N" for a
           // sign-in, "Registration failed" for a registration. A JSON "error" or "message" is
           // passed on as it is. A body that is not JSON, or a 200 without a token, becomes the
           // invalid-answer text. A 409 on registration means the name is taken. A 503, and a 429
           // without Retry-After, get the program's own texts, with 15, 5 or 60 as the wait.
           Case{false, 500, "", "Server error: 500"},
           Case{false, 502, "<html>bad gateway</html>", "Server error: 502"},
           Case{false, 403, R"({"error": "Account locked"})", "Account locked"},
           Case{false, 200, R"({"status": "error", "message": "Bad password"})", "Bad password"},
           Case{false, 200, R"({"status": "error"})", "Login failed"},
           Case{false, 200, "not json", "The server sent an invalid answer"},
           Case{false, 200, R"({"status": "ok"})", "The server sent an invalid answer"},
           // Locked out without a Retry-After: the server's counting window.
           Case{false, 429, R"({"error": "Too many sign-in attempts. Please wait a few minutes."})",
                "Too many sign-in attempts. Please wait up to 15 minutes before trying again."},
           Case{true, 500, R"({"error": "Disk full"})", "Disk full"},
           Case{true, 500, "", "Registration failed"},
           Case{true, 200, "{}", "Registration failed"},
           Case{true, 409, "", "Username already exists"},
           // The server's own "later" answers in the user's language, not the server's.
           Case{false, 503, R"({"error": "The server is busy"})", "The server is busy. Please try again in 5 seconds."},
           Case{true, 503, R"({"error": "The server is busy"})", "The server is busy. Please try again in 5 seconds."},
           Case{true, 429, R"({"error": "Too many registrations"})",
                "Too many new accounts from this address. Please wait 60 minutes before trying again."},
       }) {
    peer.answer(c.status, c.body);
    AuthResult r = c.registration ? m->register_user("carol", "secret-pw") : m->login("carol", "secret-pw");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error) << c.status << " " << c.body;
  }
  // None of the failures signed in or left a token.
  EXPECT_FALSE(m->is_logged_in());
  EXPECT_FALSE(m->_server_client().get_cached_token());

  auto refused = manager(test::closed_port_config());
  EXPECT_EQ(refused->login("carol", "secret-pw").error, "Cannot connect to server. Check your internet connection.");
  // After hang the peer takes the request but never answers, which must give the timeout text
  // instead of the connection text.
  peer.hang();
  // Sent but not answered: the server may have signed the user in.
  EXPECT_EQ(m->login("carol", "secret-pw").error,
            "The server did not answer in time; your request may have reached it. Please try again.");
}

TEST_F(AuthManagerTest, ALockOutSaysHowLongToWait) {
  // Shared and atomic because the handler is copied into the server and runs on its thread while
  // the loop changes the wait.
  auto wait = std::make_shared<std::atomic<long>>(0);
  auto s = std::make_unique<httplib::Server>();
  s->Post("/api/auth/login", [wait](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", std::to_string(wait->load()));
    res.set_content(R"({"error": "Too many sign-in attempts. Please wait a few minutes."})", "application/json");
  });
  test::LoopbackServer server(std::move(s));
  remote::ServerConfig config = remote::ServerConfig::from_url(server.url());
  config.timeout = std::chrono::seconds(5);
  struct Case {
    long seconds;
    std::string wait;
  };
  // One second is singular; 600 s reads as 10 minutes and 601 s rounds up to 11.
  for (const Case& c : {Case{30, "30 seconds"}, Case{1, "1 second"}, Case{600, "10 minutes"}, Case{601, "11 minutes"}}) {
    wait->store(c.seconds);
    auto m = manager(config);
    const AuthResult r = m->login("carol", "secret-pw");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Too many sign-in attempts. Please wait " + c.wait + " before trying again.") << c.seconds;
    EXPECT_FALSE(m->is_logged_in());
  }
}

TEST_F(AuthManagerTest, NoPasswordOrTokenIsWrittenOutsideTheTokenCache) {
  ScriptedPeer peer;
  peer.answer(200, R"({"status": "ok", "token": "tok-123456", "username": "dave"})");
  auto m = manager(peer.config());
  ASSERT_TRUE(m->login("dave", "pw-in-clear").success);
  // The login request body must hold exactly the name and password.
  const auto sent = json::parse(peer.requests().back().body);
  EXPECT_EQ(sent, json::parse(R"({"username": "dave", "password": "pw-in-clear"})"));
  EXPECT_EQ(peer.requests().back().target, "/api/auth/login");
  const std::string session = test::read_file(session_file());
  const std::string cache = test::read_file(token_file());
  // The password is in neither file, and the token appears only in the cache.
  EXPECT_EQ(session.find("pw-in-clear"), std::string::npos);
  EXPECT_EQ(session.find("tok-123456"), std::string::npos);
  EXPECT_EQ(cache.find("pw-in-clear"), std::string::npos);
  EXPECT_NE(cache.find("tok-123456"), std::string::npos);

  m->register_user("erin", "secret-pw");
  // A registration without an email sends email as JSON null.
  EXPECT_EQ(json::parse(peer.requests().back().body)["email"], nullptr);
}

TEST_F(AuthManagerTest, LogoutForgetsSessionAndTokenButKeepsOtherKeys) {
  std::filesystem::create_directories(session_file().parent_path());
  // The "theme" key belongs to no sign-in and must survive logout.
  test::write_file(session_file(), R"({"theme": "dark", "session": {"username": "frank", "mode": "server"}})");
  test::write_file(token_file(), R"({"token": "t", "username": "frank", "cached_at": "2026-03-01T14:05:09.123456"})");
  // A closed port shows the session is read from the files alone.
  auto m = manager(test::closed_port_config());
  EXPECT_EQ(m->get_current_user(), "frank");
  EXPECT_FALSE(m->is_offline_mode());  // "offline" missing counts as false
  EXPECT_EQ(m->get_last_username(), "frank");

  m->logout();
  EXPECT_FALSE(m->is_logged_in());
  EXPECT_FALSE(m->get_last_username());
  // Logout removes only the "session" key and empties the token cache to {}.
  EXPECT_EQ(file_json(session_file()), json::parse(R"({"theme": "dark"})"));
  EXPECT_EQ(file_json(token_file()), json::object());
  EXPECT_FALSE(m->_server_client().get_cached_token());
}

TEST_P(AuthManagerServerTest, ContinuingOfflineKeepsTheCachedToken) {
  RunningServer server(false, on_this_store());
  auto m = manager(server.config());
  ASSERT_TRUE(m->register_user("gina", "secret-pw").success);
  ASSERT_TRUE(m->login("gina", "secret-pw").success);
  const auto token = m->_server_client().get_cached_token();
  // Continuing offline under another name changes the session but keeps the server token cached.
  AuthResult r = m->login_offline("gina-local");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.username, "gina-local");
  EXPECT_TRUE(m->is_offline_mode());
  EXPECT_EQ(m->_server_client().get_cached_token(), token);

  // A fresh manager on a closed port must still read the offline session from the file.
  auto again = manager(test::closed_port_config());
  EXPECT_EQ(again->get_current_user(), "gina-local");
  EXPECT_TRUE(again->is_offline_mode());
  EXPECT_EQ(file_json(session_file())["session"]["mode"], "offline");
}

TEST_F(AuthManagerTest, BrokenFilesLeaveNobodySignedInAndNoToken) {
  std::filesystem::create_directories(session_file().parent_path());
  // Invalid JSON, an array instead of an object, and an empty username must each leave nobody
  // signed in and no token.
  for (const char* broken : {"{not json", "[1, 2]", R"({"session": {"username": ""}})"}) {
    test::write_file(session_file(), broken);
    test::write_file(token_file(), broken);
    auto m = manager(test::closed_port_config());
    EXPECT_FALSE(m->is_logged_in()) << broken;
    EXPECT_FALSE(m->_server_client().get_cached_token()) << broken;
  }
}

TEST_F(AuthManagerTest, DefaultFilesLiveInTheHiddenFolderOfHome) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  // HOME points at the temporary folder while the manager has no explicit paths, and is set back
  // afterwards.
  setenv("HOME", home_.path().c_str(), 1);
  {
    AuthManager m(std::nullopt, test::closed_port_config());
    // The folder must already exist after construction, before anything is written.
    EXPECT_TRUE(std::filesystem::is_directory(home_ / ".tavo"));
    m.login_offline("hana");
    m.logout();
  }
  setenv("HOME", saved.c_str(), 1);
  // After the offline sign-in and logout, both default files exist and hold an empty object.
  EXPECT_EQ(file_json(home_ / ".tavo" / ".study_auth.json"), json::object());
  EXPECT_EQ(file_json(home_ / ".tavo" / ".study_token_cache.json"), json::object());
}


// The program's change of password: each answer of the server as the user is told it.
TEST_P(AuthManagerServerTest, ChangeOfPasswordTellsEachOutcomeAndEndsOtherSignIns) {
  auto server = std::make_unique<RunningServer>(false, on_this_store());
  // Two sign-ins of the same account, so the test can see whether changing the password ends the
  // other one.
  const std::string here = server->token_for("ivy");
  const std::string elsewhere = server->token_for("ivy");
  struct Case {
    const char* name;
    std::string token, current, fresh;
    std::string error;  // empty: changed
  };
  // The cases run in order: a wrong current password and a missing token change nothing; the right
  // one changes it; the other sign-in's token is then refused as signed out.
  for (const Case& c : {Case{"wrong current", here, "guess-pw", "better-pw", tr("change_password_wrong")},
                        Case{"not signed in", "", "secret-pw", "better-pw", tr("change_password_signed_out")},
                        Case{"right", here, "secret-pw", "better-pw", ""},
                        Case{"the other sign-in ended", elsewhere, "better-pw", "best-pw", tr("change_password_signed_out")}}) {
    const ServerAuthResult r = ServerAuthClient::request_change_password(server->config(), c.token, c.current, c.fresh);
    EXPECT_EQ(r.success, c.error.empty()) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  // The new password must work for a fresh sign-in.
  EXPECT_TRUE(ServerAuthClient::request_login(server->config(), "ivy", "better-pw").success);
  // A disabled account is told so, not that its password is wrong.
  server->store().set_account_disabled(server->store().find_account("ivy")->id, true);
  EXPECT_EQ(ServerAuthClient::request_login(server->config(), "ivy", "better-pw").error, tr("auth_account_disabled"));
  // Nothing is sent to a server that does not answer: the user is told, the window is not held.
  const ServerAuthResult closed =
      ServerAuthClient::request_change_password(test::closed_port_config(), here, "better-pw", "best-pw");
  EXPECT_FALSE(closed.success);
  EXPECT_EQ(closed.error, tr("auth_cannot_connect"));
}

}  // namespace
}  // namespace tavo
