/*
 * Tests the sign-up and sign-in endpoints of a running server on each store kind. The answers to
 * malformed registrations are checked, along with look-alike and case-folded names and the
 * re-keying of names stored by older code. Tokens must be kept only as SHA-256 digests and
 * passwords as argon2id hashes, and failed sign-ins are throttled per name and per address. A
 * fixed clock lets the throttling windows be passed without waiting; the destructor clears it so
 * later tests see real time again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "support/clock.h"
#include "support/http_client.h"
#include "support/sha256.h"

namespace tavo::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class AuthEndpointsTest : public test::StoreTest {
 protected:
  ~AuthEndpointsTest() override { clock::set_fixed_now(std::nullopt); }

  http::Response post(const std::string& path, const std::string& body) {
    return client_.post_json(server_.url() + path, body);
  }
  http::Response login(const std::string& name, const std::string& password) {
    return post("/api/auth/login", json{{"username", name}, {"password", password}}.dump());
  }

  test::RunningServer server_{false, on_this_store()};
  http::HttpClient client_;
};

TAVO_ON_BOTH_STORES(AuthEndpointsTest);

TEST_P(AuthEndpointsTest, RegistrationAnswers) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The cases share one server and run in order, so the second case hits the "ann" stored by the
  // first; the name differs only in case and answers 409. After that, every case fails validation
  // and stores nothing.
  for (const Case& c : {
           Case{R"({"username": "ann", "password": "secret-pw", "email": null})", 201, ""},
           Case{R"({"username": "ANN", "password": "other-pw", "email": "x@example.org"})", 409,
                "Username already exists"},
           Case{R"({"username": "an", "password": "secret-pw"})", 400, "Username must be at least 3 characters"},
           Case{R"({"username": "ben", "password": "12345"})", 400, "Password must be at least 6 characters"},
           Case{R"({"username": "b\nen", "password": "secret-pw"})", 400,
                "Username contains characters that are not allowed"},
           Case{R"({"username": 7, "password": "secret-pw"})", 400, "Username, password and email are expected"},
           Case{R"({"username": "ben", "password": "secret-pw", "email": 5})", 400,
                "Username, password and email are expected"},
           Case{R"(["ben", "secret-pw"])", 400, "The request body is not a JSON object"},
           Case{R"({"username": "ben", )", 400, "The request body is not a JSON object"},
       }) {
    http::Response r = post("/api/auth/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.json().value_or(json())["error"], c.error) << c.body;
    }
  }
}

// Names that look alike as written are one name; names that only share letters in another case
// sign in to the same account, in every script.
TEST_P(AuthEndpointsTest, LookAlikeNamesAreRefusedAndSignInFoldsEveryScript) {
  // Many registrations come from one address here, so this server raises that limit to 100 instead
  // of using the fixture's server.
  test::RunningServer server(false, [this](ServerOptions& o) {
    on_this_store()(o);
    o.max_registrations_per_address = 100;
  });
  auto reg = [&](const std::string& name) {
    return client_.post_json(server.url() + "/api/auth/register",
                             json{{"username", name}, {"password", "secret-pw"}}.dump());
  };
  struct Pair {
    std::string first;
    std::string second;
  };
  // Each first name is registered, then its partner must be refused as the same name. The pairs
  // cover look-alike letters and digits, Greek and Cyrillic capitals, doubled spaces and a
  // difference only in case.
  for (const Pair& p : {Pair{"lan", "Ian"}, Pair{"b0b", "bob"}, Pair{"0lga", "olga"}, Pair{"annI", "ann1"},
                        Pair{"ΒΕΝ1", "ben1"}, Pair{"ΜΑΧ", "max"}, Pair{"ТОМ", "tom"}, Pair{"a  b", "a b"},
                        Pair{"josé", "JOSÉ"}}) {
    ASSERT_EQ(reg(p.first).status, 201) << p.first;
    const http::Response r = reg(p.second);
    EXPECT_EQ(r.status, 409) << p.first << " / " << p.second;
  }
  // Different names stay different.
  for (const std::string name : {"anna", "olgA2", "tim", "ab", "bobby", "maks"}) {
    // "ab" is refused with 400 for being too short, not as a duplicate; every other name here is
    // new.
    EXPECT_EQ(reg(name).status, name == std::string("ab") ? 400 : 201) << name;
  }
  for (const std::string name : {"JOSÉ", "jOSé", "josé"}) {
    const json j = client_.post_json(server.url() + "/api/auth/login",
                                     json{{"username", name}, {"password", "secret-pw"}}.dump())
                       .json()
                       .value();
    // Every case form signs in to the stored account and gets back its name as it was registered.
    EXPECT_EQ(j["status"], "ok") << name;
    EXPECT_EQ(j["username"], "josé") << name;
  }
  // A database whose names were keyed the old way gets them keyed again when opened.
  database_.column("UPDATE Accounts SET Skeleton = 'ian', Name_Fold = NULL WHERE Username = 'lan'");
  test::RunningServer reopened(false, [this](ServerOptions& o) {
    on_this_store()(o);
    o.max_registrations_per_address = 100;
  });
  EXPECT_EQ(client_.post_json(reopened.url() + "/api/auth/register",
                              json{{"username", "1an"}, {"password", "secret-pw"}}.dump())
                .status,
            409);
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Accounts WHERE Name_Fold IS NULL"), 0);
}

TEST_P(AuthEndpointsTest, SignInHandsOutATokenKeptOnlyAsADigestAndPasswordsAsArgon2id) {
  ASSERT_EQ(post("/api/auth/register", R"({"username": "Cleo", "password": "secret-pw"})").status, 201);
  json wrong = login("cleo", "wrong-pw").json().value();
  // A wrong password and an unknown name get the same answer, with status "error".
  EXPECT_EQ(wrong, json::parse(R"({"status": "error", "message": "Invalid username or password"})"));
  EXPECT_EQ(login("nobody", "secret-pw").json().value()["status"], "error");

  json ok = login("cleo", "secret-pw").json().value();
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_EQ(ok["username"], "Cleo");
  const std::string token = ok["token"];
  EXPECT_EQ(token.size(), 64u);
  // Each sign-in makes a new token instead of handing out the earlier one.
  EXPECT_NE(login("cleo", "secret-pw").json().value()["token"], token);

  // The table holds the SHA-256 hex digest of the token, never the token itself.
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Tokens WHERE Digest = '" + sha256_hex(token) + "'"), 1);
  for (const std::string& digest : database_.column("SELECT Digest FROM Tokens")) EXPECT_NE(digest, token);
  const std::string hash = database_.column("SELECT Password_Hash FROM Accounts").at(0);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find("secret-pw"), std::string::npos);
}

TEST_P(AuthEndpointsTest, RepeatedFailuresForOneNameAreThrottledUntilTheWindowPasses) {
  clock::set_fixed_now(std::chrono::system_clock::now());
  ASSERT_EQ(post("/api/auth/register", R"({"username": "dora", "password": "secret-pw"})").status, 201);
  ASSERT_EQ(post("/api/auth/register", R"({"username": "emil", "password": "secret-pw"})").status, 201);
  // Failed sign-ins still answer 200, with an error in the body, until the limit for the name is
  // reached.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("dora", "wrong-pw").status, 200);
  // The sixth attempt is refused even with the right password and a differently cased name, so the
  // count is kept per folded name. Another name is not affected.
  http::Response throttled = login("DORA", "secret-pw");
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.json().value()["error"], "Too many sign-in attempts. Please wait a few minutes.");
  EXPECT_EQ(login("emil", "secret-pw").json().value()["status"], "ok");

  // Moving the fixed clock 16 minutes ahead passes the window, and the next sign-in succeeds.
  clock::advance(16min);
  EXPECT_EQ(login("dora", "secret-pw").json().value()["status"], "ok");
}

TEST_P(AuthEndpointsTest, OneAddressGuessingManyNamesIsThrottled) {
  clock::set_fixed_now(std::chrono::system_clock::now());
  // Twenty different names fail from one address, which reaches that address's limit.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(login("user" + std::to_string(i), "wrong-pw").status, 200);
  // Past its limit the address gets one guess per name: a name it failed on is refused.
  http::Response refused = login("user7", "wrong-pw");
  EXPECT_EQ(refused.status, 429);
  EXPECT_GT(refused.retry_after_seconds.value_or(0), 0);
  // A name the address has not yet tried gets one attempt; the second attempt on it is refused.
  EXPECT_EQ(login("user-next", "wrong-pw").status, 200);
  EXPECT_EQ(login("user-next", "wrong-pw").status, 429);
}

TEST_P(AuthEndpointsTest, OversizedBodiesAndUnknownPathsAnswerJsonErrors) {
  // A 5 MiB body is refused with 413 and a JSON error.
  http::Response big = post("/api/auth/register", std::string(5 * 1024 * 1024, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.json().value_or(json())["error"], "The request body is too large");
  http::Response missing = client_.get(server_.url() + "/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json().value_or(json())["error"], "Not found");
}

}  // namespace
}  // namespace tavo::server
