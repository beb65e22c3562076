// What an administrator has: the admin commands beside a running server, the health answer, the
// audit log, a signed-in user's change of password, and reports kept once in the database.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "server/admin_cli.h"
#include "server/peers.h"
#include "server/server_cli.h"
#include "server/store_kinds.h"
#include "support/http_client.h"
#include "support/log.h"

namespace tavo::server {
namespace {

using nlohmann::json;

struct Outcome {
  int code;
  std::string out, err;
};

class AdminTest : public test::StoreTest {
 protected:
  void start(const std::function<void(ServerOptions&)>& adjust = {}) {
    server_.reset();
    server_ = std::make_unique<test::RunningServer>(false, [&](ServerOptions& o) {
      o.limits.trusted_proxy = "127.0.0.1";
      on_this_store()(o);
      if (adjust) adjust(o);
    });
  }
  // The database option goes after the subcommand: {"disable", "--user", "ANN"} becomes {"admin",
  // "disable", "--db", <db>, "--user", "ANN"}. The exit code and both streams are captured so a
  // failing check can print the error text.
  Outcome admin(std::vector<std::string> args) {
    args.insert(args.begin(), "admin");
    args.insert(args.begin() + 2, {"--db", database_.db()});
    std::ostringstream out, err;
    const int code = run_command(args, out, err);
    return {code, out.str(), err.str()};
  }
  http::Response post(const std::string& path, const json& body, const std::string& token = "",
                      const std::string& from = "192.0.2.1") {
    http::Pairs headers = {{"X-Forwarded-For", from}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return client_.post_json(server_->url() + path, body.dump(), headers);
  }
  // 1 signed in, 0 wrong password, else the status.
  int login(const std::string& name, const std::string& password) {
    http::Response r = post("/api/auth/login", {{"username", name}, {"password", password}});
    if (r.status != 200) return static_cast<int>(r.status);
    return r.json().value()["status"] == "ok" ? 1 : 0;
  }
  // Whether a token is still taken: a sync of nothing answers 200 only when it is.
  bool token_works(const std::string& token) { return post("/api/study/progress", json::object(), token).status == 200; }
  // The counter makes each game's text differ, e.g. C[1] on the first call and C[2] on the second,
  // so no two games in one test share the same text. The same collection "c" is put again on every
  // call.
  std::int64_t add_game() {
    server_->store().put_collection({"c", "C", "C", "", ""});
    return server_->store().add_game("c", "(;B[aa]C[" + std::to_string(++games_) + "])", GameFacts{}).value();
  }
  // report_id is sent only when it is not empty. It is the key the tests use to check that a
  // report is stored once, however often it is sent.
  http::Response report(std::int64_t game, const std::string& message, const std::string& id,
                        const std::string& token = "", const std::string& from = "192.0.2.1") {
    json body = {{"message", message}, {"move", 3}, {"source", "study_windows"}};
    if (!id.empty()) body["report_id"] = id;
    return post("/api/games/" + std::to_string(game) + "/report", body, token, from);
  }

  std::unique_ptr<test::RunningServer> server_;
  http::HttpClient client_;
  int games_ = 0;
};

TAVO_ON_BOTH_STORES(AdminTest);

// Each admin command runs in this process against the same database while the server keeps
// serving, so every effect is checked through the live HTTP endpoints and the store.
TEST_P(AdminTest, AccountCommandsWorkBesideTheRunningServer) {
  start();
  const std::string ann = server_->token_for("ann");
  const std::string bob = server_->token_for("bob");
  const std::int64_t game = add_game();
  // Bob's report, made while he still exists, is what the delete step below checks is kept.
  ASSERT_EQ(report(game, "Wrong date", "b1", bob).status, 200);

  // Disabled: no sign-in with the right password, its token stops; the others are untouched.
  Outcome r = admin({"disable", "--user", "ANN"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A disabled account answers 403 even with the right password, unlike a wrong password, which
  // answers 200 with an error status.
  EXPECT_EQ(login("ann", "secret-pw"), 403);
  EXPECT_FALSE(token_works(ann));
  EXPECT_TRUE(token_works(bob));
  EXPECT_EQ(admin({"disable", "--user", "ann"}).code, 0);  // already: nothing changes
  EXPECT_EQ(admin({"enable", "--user", "ann"}).code, 0);
  EXPECT_EQ(login("ann", "secret-pw"), 1);

  // Revoked: every token of the account, the account itself still signs in.
  const std::string ann2 = server_->token_for("ann");
  r = admin({"revoke-tokens", "--user", "ann"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(token_works(ann2));
  EXPECT_EQ(login("ann", "secret-pw"), 1);

  // Reset: the printed password signs in, the old one no more, sign-ins end.
  const std::string ann3 = server_->token_for("ann");
  r = admin({"reset-password", "--user", "ann"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto at = r.out.find(": ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The new password is read as the 16 characters after the first ": " in the command's output;
  // the size check catches output that ends too early.
  const std::string fresh = r.out.substr(at + 2, 16);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_FALSE(token_works(ann3));
  EXPECT_EQ(login("ann", "secret-pw"), 0);
  EXPECT_EQ(login("ann", fresh), 1);

  // Deleted: gone with its tokens; its report stays without a sender.
  r = admin({"delete", "--user", "bob"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(login("bob", "secret-pw"), 0);
  EXPECT_FALSE(token_works(bob));
  // The report outlives its sender, and its Account_ID is cleared rather than the row being
  // removed.
  EXPECT_EQ(server_->store().report_count(), 1);
  EXPECT_EQ(database_.count("SELECT COUNT(*) FROM Reports WHERE Account_ID IS NULL"), 1);

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Code 1 covers a well-formed command whose user or report does not exist, including a second
  // delete of bob and an unknown report id. Code 2 covers a malformed command line: a missing
  // --user, an unknown command, or an id that is not a number.
  for (const Case& c : {Case{{"disable", "--user", "nobody"}, 1}, Case{{"delete", "--user", "bob"}, 1},
                        Case{{"disable"}, 2}, Case{{"frobnicate", "--user", "ann"}, 2},
                        Case{{"resolve-report", "--id", "x"}, 2}, Case{{"resolve-report", "--id", "999"}, 1}}) {
    EXPECT_EQ(admin(c.args).code, c.code) << c.args.front();
  }
}

TEST_P(AdminTest, ReportsAreListedResolvedAndPurged) {
  start();
  const std::int64_t game = add_game();
  const std::string cid = server_->token_for("cid");
  ASSERT_EQ(report(game, "Wrong result", "r1").status, 200);
  // The message holds a newline followed by text shaped like a log line, to check that the listing
  // keeps it inside one quoted line.
  ASSERT_EQ(report(game, "Line one\nINFO forged", "r2", cid).status, 200);
  Outcome r = admin({"reports"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"Wrong result\""), std::string::npos) << r.out;
  // A line break in a message stays inside its line.
  EXPECT_NE(r.out.find("\"Line one\\nINFO forged\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from \"cid\""), std::string::npos) << r.out;
  // The smallest id is the "Wrong result" report, because it was stored first.
  const std::int64_t first = std::stoll(database_.column("SELECT MIN(Report_ID) FROM Reports").at(0));

  EXPECT_EQ(admin({"resolve-report", "--id", std::to_string(first)}).code, 0);
  // Resolving twice fails, so the command reports a change only once.
  EXPECT_EQ(admin({"resolve-report", "--id", std::to_string(first)}).code, 1);  // already resolved
  r = admin({"reports"});
  EXPECT_EQ(r.out.find("Wrong result"), std::string::npos) << r.out;
  // With --all, resolved reports are listed again and marked "(resolved)" on the line above their
  // message.
  EXPECT_NE(admin({"reports", "--all"}).out.find("(resolved)\n  \"Wrong result\""), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::int64_t left;
  };
  // Without --all, purging removes only the resolved report and leaves the open one. A second run
  // removes nothing and still exits 0, and --all empties the table.
  for (const Case& c : {Case{{"purge-reports"}, 1}, Case{{"purge-reports"}, 1}, Case{{"purge-reports", "--all"}, 0}}) {
    EXPECT_EQ(admin(c.args).code, 0);
    EXPECT_EQ(server_->store().report_count(), c.left);
  }
}

TEST_P(AdminTest, HealthSaysTheStoreAndCountsAndNoSecret) {
  start();
  const std::string token = server_->token_for("dee");
  add_game();
  http::Response r = client_.get(server_->url() + "/api/health");
  ASSERT_EQ(r.status, 200) << r.body;
  const json body = r.json().value();
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["store"], database_.postgresql() ? "postgresql" : "sqlite");
  EXPECT_FALSE(body["version"].get<std::string>().empty());
  // Only dee has an account and one game was added, so the counts are 1, 1 and 0.
  EXPECT_EQ(body["accounts"], 1);
  EXPECT_EQ(body["games"], 1);
  EXPECT_EQ(body["open_reports"], 0);
  // Neither the token, the user name, the database path nor the word argon2 may appear in the
  // public health answer.
  for (const std::string& secret : {token, std::string("dee"), database_.db(), std::string("argon2")}) {
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  }
}

TEST_P(AdminTest, ChangingThePasswordAsksTheOldOneAndEndsOtherSignIns) {
  start();
  // Two tokens for one account: the one used for the change must survive it, and the other must
  // not.
  const std::string here = server_->token_for("eva");
  const std::string elsewhere = server_->token_for("eva");
  struct Case {
    std::string name, token, old_password, new_password;
    int status;
  };
  // The cases run in order, so the last one changes the password and every earlier case is checked
  // against the old one. A missing or malformed token gives 401 before the old password is looked
  // at, a wrong old password gives 403, and a short new one gives 400.
  for (const Case& c : {Case{"no token", "", "secret-pw", "better-pw", 401},
                        Case{"a token that is not one", "nope", "secret-pw", "better-pw", 401},
                        Case{"wrong old password", here, "guess-pw", "better-pw", 403},
                        Case{"new one too short", here, "secret-pw", "short", 400},
                        Case{"right", here, "secret-pw", "better-pw", 200}}) {
    http::Response r =
        post("/api/auth/password", {{"old_password", c.old_password}, {"new_password", c.new_password}}, c.token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Every answer, success or failure, has a JSON object body.
    EXPECT_TRUE(r.json().value_or(json()).is_object()) << c.name;
  }
  EXPECT_TRUE(token_works(here));
  EXPECT_FALSE(token_works(elsewhere));
  EXPECT_EQ(login("eva", "secret-pw"), 0);
  EXPECT_EQ(login("eva", "better-pw"), 1);
  // A token alone cannot guess the password for long.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(post("/api/auth/password", {{"old_password", "g"}, {"new_password", "newer-pw"}}, here).status, 403);
  }
  // After four more wrong old passwords on the same token, even the right old password answers
  // 429.
  EXPECT_EQ(post("/api/auth/password", {{"old_password", "better-pw"}, {"new_password", "newer-pw"}}, here).status, 429);
}

// The report's id and the counts of the limits live in the database: a restarted server (or
// another process on the same database) knows them.
TEST_P(AdminTest, ReportsAreKeptOnceAndCountedAcrossARestart) {
  // Two reports per address are allowed; the account limit is set high enough that it is never
  // reached in this test.
  auto limits = [](ServerOptions& o) {
    o.max_reports_per_address = 2;
    o.max_reports_per_account = 50;
  };
  start(limits);
  const std::int64_t game = add_game();
  ASSERT_EQ(report(game, "Wrong result", "r1").status, 200);
  ASSERT_EQ(report(game, "Wrong date", "r2", "", "192.0.2.9").status, 200);
  start(limits);
  struct Case {
    std::string name, id, from;
    int status;
    std::int64_t stored;
  };
  for (const Case& c : {Case{"sent again after the restart", "r1", "192.0.2.1", 200, 2},
                        Case{"sent again from another address", "r2", "192.0.2.1", 200, 2},
                        Case{"second from the address", "r3", "192.0.2.1", 200, 3},
                        Case{"third from the address", "r4", "192.0.2.1", 429, 3}}) {
    EXPECT_EQ(report(game, "Text " + c.id, c.id, "", c.from).status, c.status) << c.name;
    EXPECT_EQ(server_->store().report_count(), c.stored) << c.name;
  }
  start(limits);
  EXPECT_EQ(report(game, "Text r5", "r5").status, 429);
}

// A SQLite database made before reports were keyed gets the columns, keeps its reports and
// refuses a second copy of a keyed one.
TEST(AdminMigrationTest, AnOlderSqliteDatabaseGetsReportKeysAndDisabledMarks) {
  test::TempDir dir;
  const std::string file = (dir.path() / "old.db").string();
  {
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The tables are built without the report key and disabled columns that newer code uses, with
    // one account and one report already in them.
    db.exec("CREATE TABLE Accounts (Account_ID INTEGER PRIMARY KEY AUTOINCREMENT, Username TEXT NOT NULL UNIQUE "
            "COLLATE NOCASE, Password_Hash TEXT NOT NULL, Email TEXT, Created_At TEXT NOT NULL);"
            "CREATE TABLE Reports (Report_ID INTEGER PRIMARY KEY AUTOINCREMENT, Game_ID INTEGER NOT NULL, "
            "Account_ID INTEGER, Message TEXT NOT NULL, Move INTEGER, Source TEXT, Created_At TEXT NOT NULL);"
            "INSERT INTO Accounts (Username, Password_Hash, Created_At) VALUES ('old', 'x', '2020-01-01T00:00:00Z');"
            "INSERT INTO Reports (Game_ID, Message, Created_At) VALUES (1, 'kept', '2020-01-01T00:00:00Z');");
  }
  auto store = open_server_store(file, 1);
  EXPECT_EQ(store->report_count(), 1);
  EXPECT_FALSE(store->find_account("old")->disabled);
  // The same report, with key "/k1", is added twice: the first add succeeds and the second is
  // refused, so the count goes from the one old report to 2.
  NewReport r{1, std::nullopt, "192.0.2.1", "/k1", "text", std::nullopt, ""};
  EXPECT_TRUE(store->add_report(r));
  EXPECT_FALSE(store->add_report(r));
  EXPECT_EQ(store->report_count(), 2);
  // The migrated table must accept a disabled mark; the account starts out enabled.
  EXPECT_TRUE(store->set_account_disabled(store->find_account("old")->id, true));
  EXPECT_TRUE(store->find_account("old")->disabled);
}

TEST(AdminBackupTest, BacksUpAServedSqliteDatabaseWhileItIsWritten) {
  test::RunningServer server;
  server.token_for("fay");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // Registrations keep writing to the database until the backup is done or 200 have been tried.
  // Each one that answers 201 is counted.
  std::thread writer([&] {
    http::HttpClient client;
    for (int i = 0; !stop && i < 200; ++i) {
      const json body = {{"username", "w" + std::to_string(i)}, {"password", "secret-pw"}};
      if (client.post_json(server.url() + "/api/auth/register", body.dump()).status == 201) ++written;
    }
  });
  while (written < 3) std::this_thread::yield();
  const std::string copy = (server.db_path().parent_path() / "copy.db").string();
  std::ostringstream out, err;
  const int code = run_command({"admin", "backup", "--db", server.db_path().string(), "--to", copy}, out, err);
  stop = true;
  writer.join();
  ASSERT_EQ(code, 0) << err.str();
  // The copy is written under a ".partial" name first, and that file must be gone whether the
  // backup succeeds or fails.
  EXPECT_FALSE(std::filesystem::exists(copy + ".partial"));
  SQLite::Database db(copy, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM Accounts WHERE Username = 'fay'").getInt(), 1);
  // At least fay and one registration from the writer made it into the copy.
  EXPECT_GE(db.execAndGet("SELECT COUNT(*) FROM Accounts").getInt(), 2);

  struct Case {
    std::string db, to;
    int code;
  };
  // An unwritable target and a missing source file exit 1, while a PostgreSQL address is refused
  // with exit 2 as a usage error.
  for (const Case& c : {Case{server.db_path().string(), "/nonexistent-folder/copy.db", 1},
                        Case{"postgresql://nobody@127.0.0.1/none", copy, 2},
                        Case{(server.db_path().parent_path() / "missing.db").string(), copy + "2", 1}}) {
    std::ostringstream o, e;
    EXPECT_EQ(run_command({"admin", "backup", "--db", c.db, "--to", c.to}, o, e), c.code) << c.db << " " << c.to;
    EXPECT_FALSE(std::filesystem::exists(c.to + ".partial")) << c.to;
  }
}

TEST(AuditTextTest, NamesCannotBreakTheLineOrPassForAnotherField) {
  struct Case {
    std::string in, out;
  };
  // Quotes, carriage returns, escape and newline characters, the other multi-byte sequences and
  // the invalid byte all come out as lowercase \xNN escapes. The Cyrillic name passes through
  // unchanged.
  for (const Case& c : {Case{"ann", "\"ann\""}, Case{"a\nINFO signed in", "\"a\\x0aINFO signed in\""},
                        Case{"a\" from=\"10.0.0.1", "\"a\\x22 from=\\x2210.0.0.1\""},
                        Case{"a\r\x1b[2K", "\"a\\x0d\\x1b[2K\""},
                        Case{"next\xC2\x85line", "\"next\\xc2\\x85line\""},
                        Case{"para\xE2\x80\xA8graph", "\"para\\xe2\\x80\\xa8graph\""},
                        Case{"rtl\xE2\x80\xAEnimda", "\"rtl\\xe2\\x80\\xaenimda\""},
                        Case{"bad\xFFutf", "\"bad\\xffutf\""}, Case{"Олена", "\"Олена\""}}) {
    EXPECT_EQ(audit_text(c.in), c.out) << c.in;
  }
}

// Sign-ins, failures, refusals, registrations and reports reach the log at the default level,
// names escaped and no password in it.
TEST(AuditLogTest, AccountEventsAreLoggedAtTheDefaultLevelWithoutSecrets) {
  // A level set through the environment could hide info lines, so the test skips rather than
  // fails.
  if (std::getenv("TAVO_LOG_LEVEL")) GTEST_SKIP() << "TAVO_LOG_LEVEL sets the level";
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  // The pattern puts the logger name and the level before each message, which lets the test check
  // that every captured line is an info line from "audit".
  sink->set_pattern("%n %l %v");
  auto audit = audit_log();
  audit->sinks().push_back(sink);
  {
    test::RunningServer server;
    http::HttpClient client;
    // The steps are one registration with a sign-in, a failed sign-in whose name imitates another
    // log line, a report, and then a refused sign-in after the account is disabled.
    const std::string token = server.token_for("gus", "gus-secret-pw");
    client.post_json(server.url() + "/api/auth/login",
                     json{{"username", "gus\nINFO signed in user=\"root\""}, {"password", "wrong-secret"}}.dump());
    server.store().put_collection({"c", "C", "C", "", ""});
    const auto game = server.store().add_game("c", "(;B[aa])", GameFacts{}).value();
    client.post_json(server.url() + "/api/games/" + std::to_string(game) + "/report",
                     json{{"message", "Wrong"}, {"report_id", "q1"}}.dump(), {{"Authorization", "Bearer " + token}});
    server.store().set_account_disabled(server.store().find_account("gus")->id, true);
    client.post_json(server.url() + "/api/auth/login", json{{"username", "gus"}, {"password", "gus-secret-pw"}}.dump());
  }
  // The sink is removed after the server is gone, so no later test writes into this stream.
  audit->sinks().pop_back();
  const std::string log = lines.str();
  for (const char* expected :
       {"audit info account created user=\"gus\" from=\"127.0.0.1\"\n", "audit info signed in user=\"gus\"",
        "audit info sign-in failed user=\"gus\\x0aINFO signed in user=\\x22root\\x22\"",
        "audit info report game=", "audit info sign-in refused: disabled user=\"gus\""}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
  std::istringstream each(log);
  // Each line must start with "audit info ", so the injected newline never starts a line of its
  // own.
  for (std::string line; std::getline(each, line);) EXPECT_EQ(line.rfind("audit info ", 0), 0u) << line;
  for (const char* secret : {"gus-secret-pw", "wrong-secret"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

}  // namespace
}  // namespace tavo::server
