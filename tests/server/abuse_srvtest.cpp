/*
 * Exercises the server's guards on sign-in, registration, sessions and uploads end to end against
 * a real RunningServer on each store, plus direct unit checks of LoginThrottle, password hashing
 * and log_value. The AbuseTest fixture starts the server through start() with loopback as trusted
 * proxy, so each request can claim its own client address in X-Forwarded-For. It then sends JSON
 * through post(), login() and register_account(). Tests that depend on time freeze the clock with
 * clock::set_fixed_now before start() and step it with clock::advance; the destructor unfreezes it
 * so no other test inherits a fixed time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "server/credentials.h"
#include "server/login_throttle.h"
#include "server/peers.h"
#include "server/store_kinds.h"
#include "support/clock.h"
#include "support/http_client.h"

namespace tavo::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A server behind a trusted proxy on 127.0.0.1, so that tests can speak from many client
// addresses while every packet stays on loopback.
class AbuseTest : public test::StoreTest {
 protected:
  ~AbuseTest() override { clock::set_fixed_now(std::nullopt); }

  // Replaces any running server. The trusted proxy is set first and the store settings next, so a
  // test's adjust runs last and can override either.
  void start(const std::function<void(ServerOptions&)>& adjust = {}) {
    server_ = std::make_unique<test::RunningServer>(false, [&](ServerOptions& o) {
      o.limits.trusted_proxy = "127.0.0.1";
      on_this_store()(o);
      if (adjust) adjust(o);
    });
  }
  http::Response post(const std::string& path, const json& body, const std::string& from = "",
                      const http::Pairs& more = {}) {
    // more lets callers add headers such as Authorization. An empty from sends no forwarding
    // header, so the request counts for loopback itself. The leading entry is the same on every
    // request, yet the tests below lock one from-address while another stays free, so the limits
    // follow the last entry and not the first.
    http::Pairs headers = more;
    if (!from.empty()) headers.emplace_back("X-Forwarded-For", "198.51.100.200, " + from);
    return client_.post_json(server_->url() + path, body.dump(), headers);
  }
  int login(const std::string& name, const std::string& password, const std::string& from) {
    http::Response r = post("/api/auth/login", {{"username", name}, {"password", password}}, from);
    if (r.status != 200) return static_cast<int>(r.status);
    // A non-200 status, such as 429 when throttled or 400 for a refused name, is passed through
    // unchanged; the 1 or 0 otherwise returned cannot collide with a status code.
    return r.json().value()["status"] == "ok" ? 1 : 0;  // 1 signed in, 0 wrong password
  }
  int register_account(const std::string& name, const std::string& from = "") {
    // Every account gets the same password, which login() calls then pass as the right one.
    return static_cast<int>(post("/api/auth/register", {{"username", name}, {"password", "secret-pw"}}, from).status);
  }

  std::unique_ptr<test::RunningServer> server_;
  http::HttpClient client_;
};

// Instantiates each TEST_P once per store; tests that need one particular store skip on
// database_.postgresql().
TAVO_ON_BOTH_STORES(AbuseTest);

// Sixteen wrong guesses from one address race each other; exactly 5 are checked and 11 refused.
// That split holds only if each attempt is counted before its password is compared, so parallel
// guesses cannot all slip under the limit. The lock then stops even the right password from that
// address, while another address still signs in.
TEST_P(AbuseTest, ParallelGuessesAreCountedBeforeTheCheckAndLockOnlyTheGuessersAddress) {
  start();
  ASSERT_EQ(register_account("dora"), 201);
  std::atomic<int> checked{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 16; ++i) {
    guessers.emplace_back([&] {
      http::HttpClient client;
      http::Response r = client.post_json(server_->url() + "/api/auth/login",
                                          R"({"username": "dora", "password": "wrong-pw"})",
                                          {{"X-Forwarded-For", "203.0.113.9"}});
      (r.status == 429 ? refused : checked)++;
    });
  }
  for (auto& t : guessers) t.join();
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(refused, 11);
  EXPECT_EQ(login("dora", "secret-pw", "203.0.113.9"), 429);
  EXPECT_EQ(login("dora", "secret-pw", "192.0.2.1"), 1);
}

// With per_name at 10, ten wrong guesses from ten addresses shut the name to addresses it has
// never signed in from. The address of the earlier successful sign-in is still let in, which is
// why that first sign-in happens before the guessing.
TEST_P(AbuseTest, ManyAddressesGuessingOneNameDoNotShutOutTheAddressItSignsInFrom) {
  // Freezing time lets clock::advance below move past the window without sleeping.
  clock::set_fixed_now(std::chrono::system_clock::now());
  start([](ServerOptions& o) { o.throttle.per_name = 10; });
  ASSERT_EQ(register_account("emil"), 201);
  ASSERT_EQ(login("emil", "secret-pw", "192.0.2.1"), 1);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(login("emil", "wrong-pw", "203.0.113." + std::to_string(i)), 0);
  EXPECT_EQ(login("emil", "secret-pw", "203.0.113.77"), 429);
  EXPECT_EQ(login("emil", "secret-pw", "192.0.2.1"), 1);
  // Just past the window the per-name failures have aged out and the stranger gets in.
  clock::advance(15min + 1s);
  EXPECT_EQ(login("emil", "secret-pw", "203.0.113.77"), 1);
}

// Twenty failures on twenty names from one shared address pass the address's own limit, yet each
// name still gets one check from it. A second guess on a name already failed from there is
// refused. A name never failed on is still checked once, whether the password is right or wrong.
// The window lifts the refusal.
TEST_P(AbuseTest, AnAddressPastItsLimitKeepsOneGuessPerNameAndIsNotHeldBackOnNamesItNeverFailedOn) {
  clock::set_fixed_now(std::chrono::system_clock::now());
  start();
  ASSERT_EQ(register_account("nora", "192.0.2.40"), 201);
  const std::string shared = "198.51.100.7";  // many users behind one NAT, one of them guessing
  for (int i = 0; i < 20; ++i) EXPECT_EQ(login("user" + std::to_string(i), "wrong-pw", shared), 0) << i;
  EXPECT_EQ(login("user3", "wrong-pw", shared), 429);
  EXPECT_EQ(login("nora", "secret-pw", shared), 1);
  EXPECT_EQ(login("user-new", "wrong-pw", shared), 0);
  EXPECT_EQ(login("user-new", "wrong-pw", shared), 429);
  clock::advance(15min + 1s);
  EXPECT_EQ(login("user3", "wrong-pw", shared), 0);
}

// After ten strangers' failures, the next stranger must wait 2 seconds, reported in Retry-After,
// while the owner's known address is never slowed. One more stranger guess once that wait is over
// raises the next wait to 4 seconds. After those 4 seconds a stranger with the right password gets
// in.
TEST_P(AbuseTest, GuessingOneNameFromManyAddressesSlowsStrangersWithAGrowingDelayAndNeverTheOwner) {
  clock::set_fixed_now(std::chrono::system_clock::now());
  start([](ServerOptions& o) { o.throttle.per_name = 10; });
  ASSERT_EQ(register_account("omar"), 201);
  ASSERT_EQ(login("omar", "secret-pw", "192.0.2.1"), 1);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(login("omar", "wrong-pw", "203.0.113." + std::to_string(i)), 0);
  auto attempt = [&](const std::string& password, const std::string& from) {
    return post("/api/auth/login", {{"username", "omar"}, {"password", password}}, from);
  };
  http::Response slowed = attempt("secret-pw", "203.0.113.50");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.retry_after_seconds, 2);
  EXPECT_EQ(login("omar", "secret-pw", "192.0.2.1"), 1);
  // Each stranger's guess past the limit doubles the wait before the next.
  clock::advance(2s);
  EXPECT_EQ(login("omar", "wrong-pw", "203.0.113.51"), 0);
  http::Response longer = attempt("secret-pw", "203.0.113.52");
  EXPECT_EQ(longer.status, 429);
  EXPECT_EQ(longer.retry_after_seconds, 4);
  EXPECT_EQ(login("omar", "secret-pw", "192.0.2.1"), 1);
  clock::advance(4s);
  EXPECT_EQ(login("omar", "secret-pw", "203.0.113.52"), 1);
}

// Once an address has made its two accounts, every further registration from it gets the same 429
// and body, whether the name is taken, is a case or lookalike variant of a taken one, or is free.
// The answer therefore tells nothing about which names exist, while from another address the taken
// name is reported as 409.
TEST_P(AbuseTest, AnAddressPastItsRegistrationLimitLearnsNothingAboutNames) {
  start([](ServerOptions& o) { o.max_registrations_per_address = 2; });
  ASSERT_EQ(register_account("pia", "192.0.2.5"), 201);
  ASSERT_EQ(register_account("quinn", "192.0.2.5"), 201);
  const json expected = {{"error", "Too many new accounts from this address. Please try again later."}};
  for (const std::string name : {"pia", "PIA", "p1a", "rita"}) {
    http::Response r = post("/api/auth/register", {{"username", name}, {"password", "secret-pw"}}, "192.0.2.5");
    EXPECT_EQ(r.status, 429) << name;
    EXPECT_EQ(r.json().value_or(json()), expected) << name;
  }
  EXPECT_EQ(register_account("pia", "192.0.2.6"), 409);
}

// Two servers share one PostgreSQL database. Two registrations from one address, one on each
// server, use up its limit of 2 on both. Five wrong guesses alternating between the servers reach
// the per-address limit, so the right password is refused on either, which needs each server to
// see the other's counts.
TEST_P(AbuseTest, SignInAndRegistrationCountsAreSharedByEveryServerOnTheDatabase) {
  if (!database_.postgresql()) GTEST_SKIP() << "one SQLite database is served by one process";
  clock::set_fixed_now(std::chrono::system_clock::now());
  start([](ServerOptions& o) { o.max_registrations_per_address = 2; });
  // The second server repeats start()'s settings by hand, since calling start() would replace
  // server_.
  auto second = std::make_unique<test::RunningServer>(false, [&](ServerOptions& o) {
    o.limits.trusted_proxy = "127.0.0.1";
    on_this_store()(o);
    o.max_registrations_per_address = 2;
  });
  auto post_to = [&](test::RunningServer& s, const std::string& path, const json& body, const std::string& from) {
    return client_.post_json(s.url() + path, body.dump(), {{"X-Forwarded-For", from}});
  };
  const json sam = {{"username", "sam"}, {"password", "secret-pw"}};
  EXPECT_EQ(post_to(*server_, "/api/auth/register", sam, "192.0.2.5").status, 201);
  EXPECT_EQ(post_to(*second, "/api/auth/register", {{"username", "tess"}, {"password", "secret-pw"}}, "192.0.2.5")
                .status,
            201);
  EXPECT_EQ(post_to(*server_, "/api/auth/register", {{"username", "uma"}, {"password", "secret-pw"}}, "192.0.2.5")
                .status,
            429);
  const json wrong = {{"username", "sam"}, {"password", "wrong-pw"}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post_to(i % 2 ? *second : *server_, "/api/auth/login", wrong, "203.0.113.9").status, 200);
  }
  EXPECT_EQ(post_to(*second, "/api/auth/login", sam, "203.0.113.9").status, 429);
  EXPECT_EQ(post_to(*server_, "/api/auth/login", sam, "203.0.113.9").status, 429);
}

// A side transaction takes an advisory lock and row locks on the count rows that the earlier
// failed guess left for its address. Sign-ins and a registration from other addresses must still
// finish, which they could not if any of them waited on that lock or those rows. held.abort()
// releases both.
TEST_P(AbuseTest, ASignInWaitsOnNoLockButItsOwnSendersRows) {
  if (!database_.postgresql()) GTEST_SKIP() << "the SQLite store counts sign-ins in memory";
  start();
  ASSERT_EQ(register_account("vera"), 201);
  ASSERT_EQ(login("wim", "wrong-pw", "203.0.113.9"), 0);
  // Another session holds the lock every attempt once took, and the rows of another sender.
  pqxx::connection side(database_.db());
  pqxx::work held(side);
  held.exec("SELECT pg_advisory_xact_lock(" + std::to_string(0x7461766f04L) + ")");
  // Confirms the rows are really held: the one failed guess left exactly two rows whose keys
  // contain its address.
  EXPECT_EQ(held.exec("SELECT 1 FROM Sign_In_Counts WHERE Key LIKE '%203.0.113.9%' FOR UPDATE").size(), 2u);
  EXPECT_EQ(login("vera", "secret-pw", "192.0.2.1"), 1);
  EXPECT_EQ(login("vera", "wrong-pw", "192.0.2.2"), 0);
  EXPECT_EQ(register_account("xena", "192.0.2.3"), 201);
  held.abort();
}

// With max_entries at 8, forty rounds each add a new sign-in address and a new failed name. The
// tables must still stay within 8 + 1 known sign-ins and 4 * 8 + 4 counts, while the newest
// entries survive the pruning.
TEST_P(AbuseTest, SignInTablesStayBoundedUnderEndlessNewNamesAndAddresses) {
  if (!database_.postgresql()) GTEST_SKIP() << "the SQLite store counts sign-ins in memory (LoginThrottleTest)";
  clock::set_fixed_now(std::chrono::system_clock::now());
  start([](ServerOptions& o) { o.throttle.max_entries = 8; });
  ASSERT_EQ(register_account("yara"), 201);
  for (int i = 0; i < 40; ++i) {
    const std::string from = "198.51.100." + std::to_string(i);
    EXPECT_EQ(login("yara", "secret-pw", from), 1);
    EXPECT_EQ(login("name" + std::to_string(i), "wrong-pw", from), 0);
    clock::advance(1s);
  }
  EXPECT_LE(database_.count("SELECT COUNT(*) FROM Known_Sign_Ins"), 8 + 1);
  EXPECT_LE(database_.count("SELECT COUNT(*) FROM Sign_In_Counts"), 4 * 8 + 4);
  // The newest sign-in address is still known; the newest guess is still counted (for its pair and name).
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Known_Sign_Ins WHERE Pair_Key LIKE '%198.51.100.39%'"), 1);
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Sign_In_Counts WHERE Key LIKE '%name39' AND Failures = 1"), 2);
}

// Five wrong guesses from five IPv6 addresses sharing their first four groups count as one
// address's five and lock out another address in that range. An address differing in the fourth
// group still signs in.
TEST_P(AbuseTest, AnIpv6NetworkCountsAsOneAddressAndOnlyTheTrustedProxyNamesClients) {
  start();
  ASSERT_EQ(register_account("fay"), 201);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(login("fay", "wrong-pw", "2001:db8:7:7::" + std::to_string(i)), 0);
  EXPECT_EQ(login("fay", "secret-pw", "2001:db8:7:7:ffff::1"), 429);
  EXPECT_EQ(login("fay", "secret-pw", "2001:db8:7:8::1"), 1);

  // Without a trusted proxy the header names nobody: every guess counts for 127.0.0.1.
  server_ = std::make_unique<test::RunningServer>();
  ASSERT_EQ(register_account("gus"), 201);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(login("gus", "wrong-pw", "203.0.113." + std::to_string(i)), 0);
  EXPECT_EQ(login("gus", "secret-pw", "203.0.113.99"), 429);
}

// A 65-character name and a 3 MiB one get the same 400 and error text from both endpoints, so an
// oversized body is answered like any overlong name.
TEST_P(AbuseTest, OverlongNamesAreRefusedBeforeAnythingIsKept) {
  start();
  const std::string long_name(65, 'x');
  const std::string huge_name(3 * 1024 * 1024, 'y');
  for (const std::string* name : {&long_name, &huge_name}) {
    for (const char* path : {"/api/auth/login", "/api/auth/register"}) {
      http::Response r = post(path, {{"username", *name}, {"password", "secret-pw"}});
      EXPECT_EQ(r.status, 400) << path;
      EXPECT_EQ(r.json().value_or(json())["error"], "Username must be at most 64 characters") << path;
    }
  }
  // None of them counted as a failure of 127.0.0.1.
  ASSERT_EQ(register_account("hana"), 201);
  EXPECT_EQ(login("hana", "secret-pw", ""), 1);
}

// begin counts an attempt and says whether it may go ahead, and succeeded clears the count.
// Without that reset the four earlier begins plus five more would pass the limit. After it, five
// begins at t0 + 1s pass and the sixth fails. The failures still block one second before t0 + 1s +
// window and are gone exactly at that instant.
TEST(LoginThrottleTest, SuccessResetsTheCountAndFailuresAgeOutExactlyAtTheWindow) {
  ThrottleLimits limits;
  LoginThrottle throttle(limits);
  // An arbitrary fixed instant, so the unit tests never read the real clock.
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(throttle.begin("ida", "a", t0));
  throttle.succeeded("ida", "a", t0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(throttle.begin("ida", "a", t0 + 1s)) << i;
  EXPECT_FALSE(throttle.begin("ida", "a", t0 + 1s));
  EXPECT_FALSE(throttle.begin("ida", "a", t0 + 1s + limits.window - 1s));
  EXPECT_TRUE(throttle.begin("ida", "a", t0 + 1s + limits.window));
}

// Five thousand distinct name and address pairs within one minute may leave at most 300 entries,
// three times max_entries. A new pair a minute later is still allowed, so bounding the memory does
// not turn into refusing newcomers.
TEST(LoginThrottleTest, MemoryStaysBoundedUnderEndlessNewNamesAndAddresses) {
  ThrottleLimits limits;
  limits.max_entries = 100;
  LoginThrottle throttle(limits);
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  for (int i = 0; i < 5000; ++i) {
    throttle.begin("name" + std::to_string(i), "addr" + std::to_string(i), t0 + std::chrono::seconds(i % 60));
  }
  EXPECT_LE(throttle.entries(), 300u);
  EXPECT_TRUE(throttle.begin("fresh", "fresh", t0 + 61s));
}

// A registration under a taken name in another case is refused with 409 before any password hash
// is computed, as the unchanged counter shows. The first address then gets exactly one more
// account before its limit of 2 applies, while a third address is unaffected.
TEST_P(AbuseTest, RegistrationChecksTheNameBeforeHashingAndIsLimitedPerAddress) {
  start([](ServerOptions& o) { o.max_registrations_per_address = 2; });
  ASSERT_EQ(register_account("jan", "192.0.2.5"), 201);
  const std::size_t hashed = password_hash_stats().computed;
  http::Response again = post("/api/auth/register", {{"username", "JAN"}, {"password", "other-pw"}}, "192.0.2.6");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(password_hash_stats().computed, hashed);
  EXPECT_EQ(register_account("kim", "192.0.2.5"), 201);
  EXPECT_EQ(register_account("lou", "192.0.2.5"), 429);
  EXPECT_EQ(register_account("lou", "192.0.2.7"), 201);
}

// Eight threads hash at once; the process-wide high-water mark of simultaneous hashes must stay
// between 1 and kConcurrentPasswordHashes.
TEST(PasswordHashTest, AtMostTwoAreComputedAtOnce) {
  const PasswordCost cost{2, 8u << 20};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { hash_password("secret-pw", cost); });
  for (auto& t : threads) t.join();
  EXPECT_GE(password_hash_stats().most_at_once, 1);
  EXPECT_LE(password_hash_stats().most_at_once, kConcurrentPasswordHashes);
}

// The first account's name uses the composed form. The decomposed form then counts as a duplicate
// and also signs in, so names are normalised before both lookups.
TEST_P(AbuseTest, NamesAreNormalisedAndInvisibleOrConfusableNamesRefused) {
  start();
  ASSERT_EQ(register_account("Jos\xC3\xA9"), 201);  // é as one code point
  struct Case {
    std::string name;
    int status;
  };
  for (const Case& c : {
           Case{"Jose\xCC\x81", 409},              // the same name with a combining accent
           Case{"ann\xE2\x80\x8B" "a", 400},       // zero-width space
           Case{"\xE2\x80\xAE" "anna", 400},       // right-to-left override
           Case{"an\x7F" "na", 400},               // control character
           Case{"\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80", 400},  // only ideographic spaces
           Case{"   ", 400},
           Case{"\xD0\xB0nna", 201},               // Cyrillic a: no account like it yet
           Case{"anna", 409},                      // confusable with the one before
           Case{"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", 201},  // Cyrillic name
           Case{"\xE5\xB1\xB1\xE7\x94\xB0", 400},  // two characters are too few
           Case{"\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA", 201},
       }) {
    EXPECT_EQ(register_account(c.name), c.status) << c.name;
  }
  EXPECT_EQ(login("Jose\xCC\x81", "secret-pw", ""), 1);
}

// With a cap of 3, the account's first token plus three sign-ins make four, so the oldest is
// dropped. Logging out revokes the token used, and a second logout with it is unauthorised. The
// Tokens table ends with 4 - 1 dropped - 1 revoked = 2 rows.
TEST_P(AbuseTest, LogoutRevokesTheTokenAndTokensPerAccountAreCapped) {
  start([](ServerOptions& o) { o.max_tokens_per_account = 3; });
  const std::string first = server_->token_for("mia");
  std::vector<std::string> tokens{first};
  for (int i = 0; i < 3; ++i) {
    tokens.push_back(post("/api/auth/login", {{"username", "mia"}, {"password", "secret-pw"}}).json().value()["token"]);
  }
  // Any authorised call to the progress endpoint shows whether a token is still accepted.
  auto sync_status = [&](const std::string& token) {
    return post("/api/study/progress", json::object(), "", {{"Authorization", "Bearer " + token}}).status;
  };
  EXPECT_EQ(sync_status(first), 401);  // the oldest of four went
  EXPECT_EQ(sync_status(tokens[1]), 200);
  EXPECT_EQ(post("/api/auth/logout", json::object(), "", {{"Authorization", "Bearer " + tokens[1]}}).status, 200);
  EXPECT_EQ(sync_status(tokens[1]), 401);
  EXPECT_EQ(post("/api/auth/logout", json::object(), "", {{"Authorization", "Bearer " + tokens[1]}}).status, 401);
  EXPECT_EQ(sync_status(tokens[3]), 200);
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Tokens"), 2);
}

// Answers that carry a token or study records must say Cache-Control no-store. Only JSON bodies
// are accepted, with a media type parameter allowed. A present Origin that is not in
// allowed_origins, the literal null included, gets 403, and every answer, refusals included, is a
// JSON body. The raw httplib client lets the test set the content type and headers exactly.
TEST_P(AbuseTest, AnswersWithTokensOrRecordsAreNotCachedAndBrowsersAndOtherBodiesAreRefused) {
  start([](ServerOptions& o) { o.allowed_origins = {"https://club.example"}; });
  const std::string token = server_->token_for("nia");
  httplib::Client raw(server_->url());
  const std::string login_body = R"({"username": "nia", "password": "secret-pw"})";
  auto signed_in = raw.Post("/api/auth/login", login_body, "application/json");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->get_header_value("Cache-Control"), "no-store");
  auto synced = raw.Post("/api/study/progress", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->status, 200);
  EXPECT_EQ(synced->get_header_value("Cache-Control"), "no-store");

  struct Case {
    httplib::Headers headers;
    std::string type;
    int status;
  };
  for (const Case& c : {Case{{}, "text/plain", 400}, Case{{}, "application/x-www-form-urlencoded", 400},
                        Case{{{"Origin", "https://evil.example"}}, "application/json", 403},
                        Case{{{"Origin", "null"}}, "application/json", 403},
                        Case{{{"Origin", "https://club.example"}}, "application/json", 200},
                        Case{{}, "application/json; charset=utf-8", 200}}) {
    auto r = raw.Post("/api/auth/login", c.headers, login_body, c.type.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.type;
    EXPECT_FALSE(json::parse(r->body, nullptr, false).is_discarded()) << c.type;
  }
  // The origin check applies to a plain GET as well.
  auto from_page = raw.Get("/api/games/collections", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(from_page);
  EXPECT_EQ(from_page->status, 403);
}

TEST_P(AbuseTest, PagesAreClampedAndProgressStampsAndSizesChecked) {
  start([](ServerOptions& o) {
    o.max_progress_cards = 3;
    o.max_progress_games = 2;
  });
  // One game, so that a page whose offset wrapped around would show it.
  server_->store().put_collection({"c", "C", "C", "", ""});
  server_->store().add_game("c", "(;B[aa])", GameFacts{});
  // The largest 64-bit page number is reported back clamped to 1000000 and lists no games.
  http::Response far = client_.get(server_->url() + "/api/games", {{"page", "9223372036854775807"}, {"limit", "100"}});
  EXPECT_EQ(far.status, 200);
  EXPECT_EQ(far.json().value_or(json())["games"], json::array());
  EXPECT_EQ(far.json().value_or(json())["page"], 1000000);

  const std::string token = server_->token_for("ola");
  auto card = [](int move, const std::string& due, const std::string& at) {
    return json{{"game", "s:1"}, {"move", move}, {"step", 0}, {"due", due}, {"lapses", 0}, {"active", true}, {"at", at}};
  };
  auto game = [](const std::string& key, const std::string& at) {
    return json{{"game", key}, {"title", "t"}, {"studied", 1}, {"moves", 10}, {"first_try", 5}, {"at", at}};
  };
  const std::string at = "2026-03-01T10:00:00";
  // Malformed stamps are refused with 400: a stray character, month 13, a shortened date, or a
  // space in place of the T. Batches over the caps get 413, and the caps include records already
  // stored, so after the two cards and one game saved, two new cards would make four. The
  // fractional stamp with Z is accepted and replaces the stored card for move 2, leaving the
  // counts at 2 and 1.
  struct Case {
    std::string name;
    json body;
    int status;
  };
  for (const Case& c : {
           Case{"tilde stamp", {{"cards", {card(1, "2026-03-02", "~")}}}, 400},
           Case{"month 13", {{"cards", {card(1, "2026-13-02", at)}}}, 400},
           Case{"due cut short", {{"cards", {card(1, "2026-03-0", at)}}}, 400},
           Case{"game stamp", {{"games", {game("s:1", "2026-03-01 10:00")}}}, 400},
           Case{"four cards", {{"cards", {card(1, "2026-03-02", at), card(2, "2026-03-02", at),
                                          card(3, "2026-03-02", at), card(4, "2026-03-02", at)}}}, 413},
           Case{"three games", {{"games", {game("s:1", at), game("s:2", at), game("s:3", at)}}}, 413},
           Case{"within the caps", {{"cards", {card(1, "2026-03-02", at), card(2, "2026-03-02", at)}},
                                    {"games", {game("s:1", at)}}}, 200},
           Case{"past the caps with what is stored", {{"cards", {card(3, "2026-03-02", at), card(4, "2026-03-02", at)}}}, 413},
           Case{"fractions and Z", {{"cards", {card(2, "2026-03-02", "2026-03-01T10:00:01.5Z")}}}, 200},
       }) {
    http::Response r = post("/api/study/progress", c.body, "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Progress_Cards"), 2);
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Progress_Games"), 1);
}

// Bytes a client writes are capped per field and per account, so that no sync answer grows
// past what one account may store.
TEST_P(AbuseTest, ProgressBytesAreCappedPerFieldAndPerAccount) {
  // Per-field limits come first: a 17-byte key on a game or on a card, or a 33-byte title, is
  // refused against limits of 16 and 32 bytes. Two games fit the 400-byte budget, but a third
  // would bring it to 3 * (42 + 128) = 510 and is refused. Each successful answer is checked to
  // stay within the same 400 bytes.
  start([](ServerOptions& o) {
    o.max_game_key_bytes = 16;
    o.max_title_bytes = 32;
    // Two games of 3-byte keys, 20-byte titles and 19-byte stamps: 2 * (42 + 128) = 340.
    o.max_progress_bytes = 400;
  });
  const std::string token = server_->token_for("ola");
  const std::string at = "2026-03-01T10:00:00";
  auto game = [&](const std::string& key, const std::string& title) {
    return json{{"game", key}, {"title", title}, {"studied", 1}, {"moves", 10}, {"first_try", 5}, {"at", at}};
  };
  const json card = {{"game", std::string(17, 'k')}, {"move", 1}, {"step", 0}, {"due", "2026-03-02"},
                     {"lapses", 0},                  {"active", true}, {"at", at}};
  struct Case {
    std::string name;
    json body;
    int status;
    std::string error;
  };
  const std::string title(20, 't');
  for (const Case& c : {
           Case{"long key", {{"games", {game(std::string(17, 'k'), title)}}}, 413,
                "A study record's game is too large"},
           Case{"long card key", {{"cards", {card}}}, 413, "A study record's game is too large"},
           Case{"long title", {{"games", {game("s:1", std::string(33, 't'))}}}, 413,
                "A study record's title is too large"},
           Case{"two games", {{"games", {game("s:1", title), game("s:2", title)}}}, 200, ""},
           Case{"a third past the account's bytes", {{"games", {game("s:3", title)}}}, 413,
                "Too many study records for one account"},
       }) {
    http::Response r = post("/api/study/progress", c.body, "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.json().value_or(json())["error"], c.error) << c.name;
    }
    if (r.status == 200) {
      EXPECT_LE(r.body.size(), 400u) << c.name;
    }
  }
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Progress_Games"), 2);
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Progress_Cards"), 0);
}

// Reports need no account but are capped in size, counted per address and per account, bounded
// in all, and a report sent again with its id is kept once.
TEST_P(AbuseTest, ReportsAreCappedThrottledBoundedAndKeptOnce) {
  // Cases run in order against one store, and report_count after each shows what was kept. A
  // 101-byte message over the limit of 100 is stored nowhere. A resent report_id is accepted
  // without a second row even after the address hit its limit of 3, so repeats are recognised
  // before counting. Two signed-in reports from different addresses use up the account's 2, a
  // report without an id is stored, and the seventh distinct one would pass the table's 6 and gets
  // 503.
  start([](ServerOptions& o) {
    o.max_report_bytes = 100;
    o.max_reports_per_address = 3;
    o.max_reports_per_account = 2;
    o.max_reports = 6;
  });
  server_->store().put_collection({"c", "C", "C", "", ""});
  const std::int64_t id = server_->store().add_game("c", "(;B[aa])", GameFacts{}).value();
  const std::string token = server_->token_for("ola");
  const std::string path = "/api/games/" + std::to_string(id) + "/report";
  struct Case {
    std::string name;
    std::string message;
    std::string report_id;
    std::string from;
    bool signed_in;
    int status;
    std::int64_t stored;
  };
  for (const Case& c : {
           Case{"too long", std::string(101, 'x'), "r0", "192.0.2.1", false, 413, 0},
           Case{"first", "Wrong result", "r1", "192.0.2.1", false, 200, 1},
           Case{"sent again", "Wrong result", "r1", "192.0.2.1", false, 200, 1},
           Case{"second", "Wrong date", "r2", "192.0.2.1", false, 200, 2},
           Case{"third", "Wrong date", "r3", "192.0.2.1", false, 200, 3},
           Case{"past the address's limit", "Wrong date", "r4", "192.0.2.1", false, 429, 3},
           Case{"an old one again past the limit", "Wrong result", "r1", "192.0.2.1", false, 200, 3},
           Case{"signed in", "x", "r5", "192.0.2.2", true, 200, 4},
           Case{"signed in elsewhere", "x", "r6", "192.0.2.3", true, 200, 5},
           Case{"past the account's limit", "x", "r7", "192.0.2.4", true, 429, 5},
           Case{"no id", "x", "", "192.0.2.5", false, 200, 6},
           Case{"past the table's bound", "x", "r8", "192.0.2.6", false, 503, 6},
       }) {
    json body = {{"message", c.message}, {"move", nullptr}, {"source", "study_windows"}};
    if (!c.report_id.empty()) body["report_id"] = c.report_id;
    http::Pairs auth;
    if (c.signed_in) auth.emplace_back("Authorization", "Bearer " + token);
    http::Response r = post(path, body, c.from, auth);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_TRUE(r.json().value_or(json()).is_object()) << c.name;
    EXPECT_EQ(server_->store().report_count(), c.stored) << c.name;
  }
}

// Creating an account makes the store write, so the database file and its -wal and -shm files
// exist. Each must be readable and writable by its owner only, mode 0600.
TEST_P(AbuseTest, TheDatabaseIsPrivateToItsOwner) {
  if (database_.postgresql()) GTEST_SKIP() << "file modes are the SQLite store's; PostgreSQL guards its own files";
  start();
  server_->token_for("pia");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((database_.db() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

// log_value writes control characters and the backslash as \xNN, so a value cannot start a forged
// log line or pass for an escape. It cuts long values with '...': of 300 letters, 200 remain. Of
// 199 letters followed by two two-byte characters, the first of those characters is kept whole
// instead of being split.
TEST(LogValueTest, ControlCharactersAreEscapedAndLongValuesCut) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"ann", "ann"}, Case{"a\nINFO forged", "a\\x0aINFO forged"}, Case{"tab\there", "tab\\x09here"},
                        Case{"back\\slash", "back\\x5cslash"}, Case{std::string(300, 'z'), std::string(200, 'z') + "..."},
                        Case{std::string(199, 'z') + "\xC3\xA9\xC3\xA9", std::string(199, 'z') + "\xC3\xA9..."}}) {
    EXPECT_EQ(log_value(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tavo::server
