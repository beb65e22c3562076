/*
 * Checks sync(), which sends a program's unsynced study records to a server, merges the account's
 * cards from the answer, and reports how many records it sent and how many cards changed. Each
 * test builds two programs, a_ and b_, with their own databases in a temporary directory under a
 * fixed clock, so the dates given to missed, found and studied line up with the server's view of
 * time. The server tests run once per store kind and pass records between a_ and b_ through one
 * account. The other tests script a peer's answers and inspect the requests it received, or point
 * at a closed port.
 */
#include "study/remote/progress_sync.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "support/clock.h"
#include "support/sqlite_row.h"
#include "test_support/study_program.h"
#include "test_support/temp_dir.h"

namespace tavo::progress_sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RunningServer;
using test::ScriptedPeer;

using Program = test::StudyProgram;

class ProgressSyncTest : public ::testing::Test {
 protected:
  // The clock is fixed at one known moment so the dates the tests pass and the token lifetimes are
  // deterministic; the destructor clears the fixed time so no later test inherits it.
  ProgressSyncTest() { clock::set_fixed_now(clock::parse_local_iso("2026-03-01T10:00:00")); }
  ~ProgressSyncTest() override { clock::set_fixed_now(std::nullopt); }

  // Declared before a_ and b_, so the directory exists before their databases are opened in it and
  // is removed only after they are gone.
  test::TempDir dir_;
  Program a_{dir_ / "a.db"};
  Program b_{dir_ / "b.db"};
};

// Against the reference server, on each store.
class ProgressSyncServerTest : public test::OnStore<ProgressSyncTest> {
 protected:
  // The first argument turns TLS off, as the TLS test passes true in that place.
  RunningServer server_{false, on_this_store()};
};
TAVO_ON_BOTH_STORES(ProgressSyncServerTest);

// a_ has two misses and one studied game, so its first sync sends 3 records; b_ then receives the
// 2 cards, since changed counts cards only. A day later each side adds one change, and after b_,
// a_ and b_ sync in turn, both hold the same due list.
TEST_P(ProgressSyncServerTest, TwoProgramsConvergeThroughOneServer) {
  RunningServer& server = server_;
  const std::string token = server.token_for("ivy");
  a_.store.missed("s:1234", 37, "2026-03-01");
  a_.store.missed("h:00ff00ff00ff00ff", 5, "2026-03-01");
  a_.store.studied("s:1234", "Cho U – Iyama Yuta", 210, 150);

  SyncResult first = sync(a_.path, token, 5, server.config());
  ASSERT_TRUE(first.success) << first.error;
  EXPECT_EQ(first.sent, 3);
  EXPECT_EQ(first.changed, 0);
  EXPECT_EQ(a_.unsynced_count(), 0);

  SyncResult second = sync(b_.path, token, 5, server.config());
  ASSERT_TRUE(second.success) << second.error;
  EXPECT_EQ(second.sent, 0);
  EXPECT_EQ(second.changed, 2);
  EXPECT_EQ(b_.store.card("s:1234", 37), a_.store.card("s:1234", 37));
  EXPECT_EQ(b_.unsynced_count(), 0);

  // One day on, so the found and the second miss carry the next day's date.
  clock::advance(std::chrono::hours(24));
  ASSERT_TRUE(b_.store.found("s:1234", 37, "2026-03-02"));
  a_.store.missed("h:00ff00ff00ff00ff", 6, "2026-03-02");
  EXPECT_EQ(sync(b_.path, token, 5, server.config()).sent, 1);
  SyncResult back = sync(a_.path, token, 5, server.config());
  EXPECT_EQ(back.sent, 1);
  EXPECT_EQ(back.changed, 1);
  // b_ merges the one card it still lacks, a_'s miss on move 6.
  EXPECT_EQ(sync(b_.path, token, 5, server.config()).changed, 1);
  EXPECT_EQ(a_.store.due("2027-01-01"), b_.store.due("2027-01-01"));
  // The found made on b_ has reached a_ through the server.
  EXPECT_EQ(a_.store.card("s:1234", 37)->step, 1);

  // Another account sees none of it.
  Program c(dir_ / "c.db");
  // A token for another account gets back none of ivy's cards, yet the sync itself succeeds.
  SyncResult other = sync(c.path, server.token_for("jon"), 5, server.config());
  EXPECT_TRUE(other.success);
  EXPECT_EQ(other.changed, 0);
}

// A backlog larger than one request body (4 MiB) goes in parts, all of it accepted.
TEST_P(ProgressSyncServerTest, ALargeBacklogGoesInPartsThatFitTheBodyLimit) {
  const std::string token = server_.token_for("ivy");
  constexpr int kCards = 36'000;
  a_.db.exec("PRAGMA synchronous=OFF");  // each miss is a commit of its own; the disk need not see them
  // Game ids run upward from h:1000000000000, one per card, and moves cycle through 1 to 300; at i
  // = 300 the move is 1 again but on a new game, so no two records share a key.
  for (int i = 0; i < kCards; ++i) a_.store.missed("h:" + std::to_string(1'000'000'000'000 + i), 1 + i % 300, "2026-03-01");
  ASSERT_EQ(a_.unsynced_count(), kCards);
  // Guards the premise: if the records fit in one part under MAX_REQUEST_BYTES, the test would not
  // exercise splitting.
  ASSERT_GT(split_into_parts(a_.store.unsynced(), MAX_REQUEST_BYTES).size(), 1u);
  SyncResult r = sync(a_.path, token, 60, server_.config());
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.sent, kCards);
  EXPECT_EQ(a_.unsynced_count(), 0);
  SyncResult other = sync(b_.path, token, 60, server_.config());
  ASSERT_TRUE(other.success) << other.error;
  // Every part was stored: b_ on the same account merges all 36,000 cards.
  EXPECT_EQ(other.changed, kCards);
}

// An unknown token and a real one that has expired both get 401, and the pending miss stays
// unsynced each time.
TEST_P(ProgressSyncServerTest, RejectedTokensLeaveEverythingUnsynced) {
  RunningServer& server = server_;
  const std::string token = server.token_for("kim");
  a_.store.missed("s:1", 1, "2026-03-01");
  for (const std::string& bad : {std::string("forged"), token}) {
    // Only the second pass advances the clock, so the forged token is tried while the real one is
    // still valid, and the clock stays advanced afterwards.
    if (bad == token) clock::advance(std::chrono::hours(24 * 31));  // past the token's life
    SyncResult r = sync(a_.path, bad, 5, server.config());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "The server answered 401");
    EXPECT_EQ(a_.unsynced_count(), 1);
  }
}

// Neither an absent nor an empty token reaches the database or the network: the error comes first,
// so the database file is never created.
TEST_F(ProgressSyncTest, WithoutATokenNothingIsOpened) {
  const auto missing = dir_ / "never.db";
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SyncResult r = sync(missing, token, 1, test::closed_port_config());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Not signed in");
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// With nothing pending, the request carries empty card and game arrays, and the card in the answer
// is still merged.
TEST_F(ProgressSyncTest, AnEmptyRequestStillFetchesAndMergesTheAccountsCards) {
  ScriptedPeer peer;
  peer.answer(200, R"({"cards": [{"game": "s:9", "move": 4, "step": 2, "due": "2026-03-05",
                                  "at": "2026-02-01T08:00:00.123Z"}]})");
  SyncResult r = sync(a_.path, std::string("tok"), 1, peer.config());
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.sent, 0);
  EXPECT_EQ(r.changed, 1);
  const auto sent = peer.requests().back();
  EXPECT_EQ(sent.target, "/api/study/progress");
  EXPECT_EQ(sent.authorization, "Bearer tok");
  EXPECT_EQ(sent.body, R"({"cards":[],"games":[]})");
  auto card = a_.store.card("s:9", 4);
  ASSERT_TRUE(card);
  // The stored time drops the milliseconds and the trailing Z of the answer's timestamp.
  EXPECT_EQ(card->at, "2026-02-01T08:00:00");
  // lapses and active were absent from the answer and take 0 and true.
  EXPECT_EQ(card->lapses, 0);
  EXPECT_TRUE(card->active);
  EXPECT_EQ(a_.unsynced_count(), 0);
}

// An answer with no cards member counts as success with nothing merged, and both sent records are
// marked synced.
TEST_F(ProgressSyncTest, AnAnswerWithoutRecordsMarksEverythingSent) {
  ScriptedPeer peer;
  peer.answer(200, "{}");
  a_.store.missed("s:1", 1, "2026-03-01");
  a_.store.studied("s:1", "A – B", 100, 50);
  SyncResult r = sync(a_.path, std::string("tok"), 1, peer.config());
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.sent, 2);
  EXPECT_EQ(r.changed, 0);
  EXPECT_EQ(a_.unsynced_count(), 0);
  const json body = json::parse(peer.requests().back().body);
  EXPECT_EQ(body["cards"][0]["game"], "s:1");
  EXPECT_EQ(body["games"][0]["title"], "A – B");
}

TEST_F(ProgressSyncTest, ACardChangedDuringTheRequestStaysUnsynced) {
  ScriptedPeer peer;
  peer.answer(200, "{}");
  a_.store.missed("s:1", 1, "2026-03-01");
  a_.store.missed("s:1", 2, "2026-03-01");
  // Runs while the request is in flight: a found on move 1, five seconds after the miss that was
  // sent, so the stored record no longer matches what went out.
  peer.before_answer([this] {
    clock::advance(5s);
    a_.store.found("s:1", 1, "2026-03-02");  // the interface thread's connection
  });
  ASSERT_TRUE(sync(a_.path, std::string("tok"), 1, peer.config()).success);
  // Only move 1 stays pending, now carrying the found's step 1; move 2 was marked as sent.
  auto left = a_.store.unsynced()["cards"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["move"], 1);
  EXPECT_EQ(left[0]["step"], 1);
}

TEST_F(ProgressSyncTest, FailuresChangeNothing) {
  struct Case {
    int status;
    std::string body;
    std::string error;
    bool marked;
  };
  ScriptedPeer peer;
  a_.store.missed("s:1", 1, "2026-03-01");
  // A status other than 200 or a body that is not JSON leaves the miss pending; a JSON array is
  // also an error, yet the miss counts as delivered afterwards.
  for (const Case& c : {Case{500, "", "The server answered 500", false},
                        Case{200, "<html>", "The server sent an invalid answer", false},
                        Case{200, R"([{"cards": []}])", "The server sent an invalid answer", true}}) {
    peer.answer(c.status, c.body);
    SyncResult r = sync(a_.path, std::string("tok"), 1, peer.config());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(a_.unsynced_count(), c.marked ? 0 : 1) << c.body;
  }
  // A fresh pending card, so the refused connection and the hang can be shown to leave exactly one
  // record unsynced.
  a_.store.missed("s:1", 2, "2026-03-01");
  EXPECT_EQ(sync(a_.path, std::string("tok"), 1, test::closed_port_config()).error,
            "Cannot connect to the server (connection refused)");
  peer.hang();
  EXPECT_EQ(sync(a_.path, std::string("tok"), 1, peer.config()).error, "The server did not answer in time");
  EXPECT_EQ(a_.unsynced_count(), 1);
  // A hostile answer beyond what an account may hold is merged not at all.
  std::string planted = R"({"cards": [)";
  // i runs from 0 to MAX_CARDS inclusive, one card more than an account may hold.
  for (std::size_t i = 0; i <= MAX_CARDS; ++i)
    planted += std::string(i == 0 ? "" : ",") + R"({"game":"h:)" + std::to_string(i) +
               R"(","move":1,"step":0,"due":"2026-03-02","lapses":0,"at":"2026-03-01T00:00:00Z"})";
  ScriptedPeer hostile_peer;
  hostile_peer.answer(200, planted + "]}");
  // Every card is due before 2100-01-01, so this counts all the cards held.
  const std::size_t cards_before = a_.store.due("2100-01-01").size();
  remote::ServerConfig patient = hostile_peer.config();
  // The large answer gets a thirty-second timeout in the config.
  patient.timeout = std::chrono::seconds(30);
  SyncResult hostile = sync(a_.path, std::string("tok"), 30, patient);
  EXPECT_FALSE(hostile.success);
  EXPECT_EQ(hostile.error, "The server sent more study records than an account can hold");
  EXPECT_EQ(a_.store.due("2100-01-01").size(), cards_before);
  // A database path under a directory that doesn't exist cannot be opened, and that too ends as a
  // failure with a message.
  SyncResult broken = sync(dir_ / "missing" / "study.db", std::string("tok"), 1, peer.config());
  EXPECT_FALSE(broken.success);
  EXPECT_FALSE(broken.error.empty());
}

}  // namespace
}  // namespace tavo::progress_sync
