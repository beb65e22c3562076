// The sync's own writes failed in turn, and the window's connection holding a write while the
// sync marks and merges: no record may be marked as synced that the account does not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "server/peers.h"
#include "server/store_kinds.h"
#include "study/core/mistakes.h"
#include "study/remote/progress_sync.h"
#include "support/clock.h"
#include "support/sqlite_row.h"
#include "test_support/study_program.h"
#include "test_support/temp_dir.h"
#include "test_support/write_faults.h"

namespace tavo::progress_sync {
namespace {

using ::testing::HasSubstr;
using test::RunningServer;

// A program's study.db as the window holds it: its own connection and mistake store.
struct Window : test::StudyProgram {
  using StudyProgram::StudyProgram;
  // "game/move step at synced" of every card.
  std::vector<std::string> cards() {
    SQLite::Statement q(db, "SELECT Game_Key, Move, Step, Updated_At, Synced FROM Mistake_Cards ORDER BY Game_Key, Move");
    std::vector<std::string> out;
    for (const Row& r : fetch_rows(q))
      out.push_back(r.get_text("Game_Key") + "/" + r.get_text("Move") + " " + r.get_text("Step") + " " +
                    r.get_text("Updated_At") + " " + r.get_text("Synced"));
    return out;
  }
  std::vector<Card> synced_cards() {
    std::vector<Card> out;
    SQLite::Statement q(db, "SELECT Game_Key, Move FROM Mistake_Cards WHERE Synced = 1 ORDER BY Game_Key, Move");
    while (q.executeStep()) out.push_back(*store.card(q.getColumn(0).getString(), q.getColumn(1).getInt64()));
    return out;
  }
};

class SyncFaultTest : public test::StoreTest {
 protected:
  SyncFaultTest() {
    using namespace std::chrono;
    clock::set_fixed_now(sys_days{2026y / March / 1} + 10h);  // UTC, as the cards' stamps
  }
  ~SyncFaultTest() override { clock::set_fixed_now(std::nullopt); }

  // The account holds a card and a game from another program; this one has two new cards and
  // a studied game of its own.
  void prepare(RunningServer& server, const std::string& token, Window& w) {
    Window other(dir_ / ("other" + std::to_string(++files_) + ".db"));
    other.store.missed("s:2", 5, "2026-03-01");
    other.store.studied("s:2", "C – D", 150, 90);
    ASSERT_TRUE(sync(other.path, token, 5, server.config()).success);
    w.store.missed("s:1", 1, "2026-03-01");
    w.store.missed("s:1", 2, "2026-03-01");
    w.store.studied("s:1", "A – B", 200, 120);
  }

  test::TempDir dir_;
  int files_ = 0;
};
TAVO_ON_BOTH_STORES(SyncFaultTest);

TEST_P(SyncFaultTest, EachWriteOfASyncFailedOnceMarksNothingTheAccountLacks) {
  RunningServer server(false, on_this_store());
  std::size_t writes = 0;
  {
    const std::string token = server.token_for("clean");
    Window w(dir_ / "clean.db");
    prepare(server, token, w);
    test::WriteFaults faults(w.db, {"Mistake_Cards", "Game_Progress"});
    ASSERT_TRUE(sync(w.path, token, 5, server.config()).success);
    writes = faults.writes().size();
    // Marking the three sent records, then merging what the account holds.
    ASSERT_GE(writes, 5u);
  }
  for (std::size_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("failed write " + std::to_string(n));
    const std::string token = server.token_for("user" + std::to_string(n));
    Window w(dir_ / ("w" + std::to_string(n) + ".db"));
    prepare(server, token, w);
    if (HasFatalFailure()) return;
    {
      test::WriteFaults faults(w.db, {"Mistake_Cards", "Game_Progress"});
      faults.fail_at(n);
      const SyncResult failed = sync(w.path, token, 5, server.config());
      EXPECT_EQ(faults.fired(), 1);
      EXPECT_FALSE(failed.success);
      EXPECT_THAT(failed.error, HasSubstr(test::INJECTED_FAULT));
    }
    // Every card marked as synced is exactly what the account gives a new program.
    Window fresh(dir_ / ("fresh" + std::to_string(n) + ".db"));
    ASSERT_TRUE(sync(fresh.path, token, 5, server.config()).success);
    for (const Card& c : w.synced_cards()) EXPECT_EQ(fresh.store.card(c.game, c.move), c) << c.game << c.move;

    // The next sync completes what the failed one left.
    const SyncResult again = sync(w.path, token, 5, server.config());
    ASSERT_TRUE(again.success) << again.error;
    EXPECT_EQ(w.unsynced_count(), 0);
    EXPECT_EQ(w.cards(), (std::vector<std::string>{"s:1/1 0 2026-03-01T10:00:00 1", "s:1/2 0 2026-03-01T10:00:00 1",
                                                   "s:2/5 0 2026-03-01T10:00:00 1"}));
    EXPECT_EQ(w.db.execAndGet("SELECT COUNT(*) FROM Game_Progress WHERE Synced = 1").getInt(), 2);
  }
}

TEST_P(SyncFaultTest, AWriteHeldByTheWindowMakesTheSyncWaitAndMarksOnlyWhatWasSent) {
  RunningServer server(false, on_this_store());
  const std::string token = server.token_for("ivy");
  Window w(dir_ / "study.db");
  prepare(server, token, w);
  ASSERT_FALSE(HasFatalFailure());

  test::LockWaits waits;  // before the sync opens its connection
  // The window changes card s:1/1 in a write it has not committed when the sync comes to mark.
  w.db.exec("BEGIN IMMEDIATE");
  w.db.exec("UPDATE Mistake_Cards SET Step = 1, Updated_At = '2026-03-01T10:00:07', Synced = 0 "
            "WHERE Game_Key = 's:1' AND Move = 1");
  std::future<SyncResult> result =
      std::async(std::launch::async, [&] { return sync(w.path, token, 5, server.config()); });
  const bool waited = waits.wait_for_waits(1);
  w.db.exec("COMMIT");
  const SyncResult r = result.get();
  ASSERT_TRUE(waited) << "the sync did not wait for the window's write";
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.sent, 3);
  EXPECT_EQ(r.changed, 1);
  // The change made while the sync ran stays to be sent; everything else is marked.
  EXPECT_EQ(w.cards(), (std::vector<std::string>{"s:1/1 1 2026-03-01T10:00:07 0", "s:1/2 0 2026-03-01T10:00:00 1",
                                                 "s:2/5 0 2026-03-01T10:00:00 1"}));
  EXPECT_EQ(w.unsynced_count(), 1);
  ASSERT_TRUE(sync(w.path, token, 5, server.config()).success);
  EXPECT_EQ(w.unsynced_count(), 0);
}

}  // namespace
}  // namespace tavo::progress_sync
