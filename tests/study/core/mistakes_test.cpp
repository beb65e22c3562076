// Cards are written with their seven members of old; suspension and misses stay unknown.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "study/core/mistakes.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "support/clock.h"
#include "support/sqlite_row.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono;
using nlohmann::json;
using nlohmann::ordered_json;

// 20:00 UTC is already the next morning in Tokyo: due dates are local, `at` stays UTC.
const clock::TimePoint kStart = sys_days{2024y / March / 10} + 20h;
// The local date of kStart in the fixture's JST-9 zone: 20:00 UTC on 2024-03-10 plus nine hours is
// 05:00 on 2024-03-11.
constexpr const char* kToday = "2024-03-11";
// kStart as the UTC stamp that changes made at kStart carry in their at member.
constexpr const char* kNowUtc = "2024-03-10T20:00:00";
constexpr const char* kGame = "h:0123456789abcdef";

// Gives the date offset days from kToday, computed through day numbers so month ends roll over:
// day(-3) is 2024-03-08 and day(21) is 2024-04-01.
std::string day(long offset) { return clock::date_from_days(*clock::parse_date_days(kToday) + offset); }

// Each test gets a fresh database in its own temporary folder, with the clock frozen at kStart. TZ
// is set to JST-9, so local dates run nine hours ahead of the UTC at stamps.
class MistakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "JST-9", 1);
    tzset();
    clock::set_fixed_now(kStart);
    db_ = std::make_unique<SQLite::Database>((dir_ / "study.db").string(),
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configure_connection(*db_);
    store_ = std::make_unique<MistakeStore>(*db_);
  }

  void TearDown() override {
    // The store is dropped before the database it was built on. Then the fixed clock is released
    // and the previous TZ is restored or removed, so later tests see the process as it was.
    store_.reset();
    db_.reset();
    clock::set_fixed_now(std::nullopt);
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // Reads the raw Synced flag of one card. -1 means no row, which tells a missing card apart from
  // an unsynced one.
  int64_t card_synced(const std::string& game, int64_t move) {
    SQLite::Statement q(*db_, "SELECT Synced FROM Mistake_Cards WHERE Game_Key = ? AND Move = ?");
    q.bind(1, game);
    q.bind(2, static_cast<int64_t>(move));
    return q.executeStep() ? q.getColumn(0).getInt64() : -1;
  }

  // Returns the whole Game_Progress row of one game, or nullopt when no summary is stored.
  std::optional<Row> summary(const std::string& game) {
    SQLite::Statement q(*db_, "SELECT * FROM Game_Progress WHERE Game_Key = ?");
    q.bind(1, game);
    auto rows = fetch_rows(q);
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }

  int64_t count_rows(const char* table) {
    return db_->execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
  }

  // A card stored as the account's (synced) version.
  void put_synced(const Card& c) { ASSERT_EQ(store_->merge(json{{"cards", json::array({card_record(c)})}}), 1); }

  test::TempDir dir_;
  std::unique_ptr<SQLite::Database> db_;
  std::unique_ptr<MistakeStore> store_;
  std::optional<std::string> old_tz_;
};

// ---------------------------------------------------------------- schedule

TEST_F(MistakesTest, ScheduleFollowsMissesAndFirstTryFinds) {
  enum Op { kMissed, kFound };
  struct Step {
    Op op;
    long today;  // days after kToday
    int64_t step;
    long due;  // days after kToday
    int64_t lapses;
    bool active;
    const char* at;  // UTC of the change: kStart + today days + today minutes
  } steps[] = {
      {kMissed, 0, 0, 1, 0, true, "2024-03-10T20:00:00"},  // a new card comes back tomorrow
      {kMissed, 1, 0, 2, 1, true, "2024-03-11T20:01:00"},  // missed again the next day: tomorrow again
      {kFound, 2, 1, 5, 1, true, "2024-03-12T20:02:00"},  // +3
      {kFound, 5, 2, 12, 1, true, "2024-03-15T20:05:00"},  // +7
      {kFound, 12, 3, 33, 1, true, "2024-03-22T20:12:00"},  // +21
      {kMissed, 20, 0, 21, 2, true, "2024-03-30T20:20:00"},  // a miss before it is due starts it over
      {kFound, 21, 1, 24, 2, true, "2024-03-31T20:21:00"},  // +3
      {kFound, 24, 2, 31, 2, true, "2024-04-03T20:24:00"},  // +7
      {kFound, 31, 3, 52, 2, true, "2024-04-10T20:31:00"},  // +21
      {kFound, 52, 4, 112, 2, true, "2024-05-01T20:52:00"},  // +60
      {kFound, 112, 5, 292, 2, true, "2024-06-30T21:52:00"},  // +180
      {kFound, 292, 6, 472, 2, false, "2024-12-28T00:52:00"},  // sixth find: learnt
      {kMissed, 400, 0, 401, 3, true, "2025-04-15T02:40:00"},  // a learnt card missed again is active again
  };
  // Read down the table, the intervals after finds on steps 1 to 6 are 3, 7, 21, 60, 180 and 180
  // days. A miss resets the step to 0 with a one-day interval and adds a lapse once the card
  // exists. The sixth find turns the card inactive.
  for (const Step& s : steps) {
    SCOPED_TRACE("today +" + std::to_string(s.today));
    // The clock moves by as many minutes as days, so every change has a distinct at. Day 112 gives
    // 2024-03-10T20:00 plus 112 days and 112 minutes, which is 2024-06-30T21:52:00.
    clock::set_fixed_now(kStart + days(s.today) + minutes(s.today));
    std::optional<Card> got = s.op == kMissed ? store_->missed(kGame, 37, day(s.today))
                                              : store_->found(kGame, 37, day(s.today));
    Card want{kGame, 37, s.step, day(s.due), s.lapses, s.active, s.at};
    want.suspended = false;
    want.misses = s.lapses + 1;  // the miss that made the card and every lapse
    ASSERT_EQ(got, want);
    EXPECT_EQ(store_->card(kGame, 37), want);
    // Every local answer leaves the card unsynced.
    EXPECT_EQ(card_synced(kGame, 37), 0);
  }
  // All thirteen answers update the one row keyed by game and move.
  EXPECT_EQ(count_rows("Mistake_Cards"), 1);
}

TEST_F(MistakesTest, LearntCardIsCountedButNeverDue) {
  store_->missed(kGame, 37, day(0));
  long today = 1;
  // Each find falls on its due date, days 1, 4, 11, 32, 92 and 272, and the sixth makes the card
  // learnt.
  for (int interval : {3, 7, 21, 60, 180, 180}) {
    ASSERT_TRUE(store_->found(kGame, 37, day(today)));
    today += interval;
  }
  // DeckCounts holds due, active and learnt in that order. A learnt card counts only as learnt and
  // is not due even 1000 days later.
  EXPECT_EQ(store_->counts(day(today)), (DeckCounts{0, 0, 1}));
  EXPECT_TRUE(store_->due(day(today + 1000)).empty());
}

TEST_F(MistakesTest, FoundWithoutCardStoresNothing) {
  // found only updates an existing card. With none it returns nullopt and inserts nothing.
  EXPECT_EQ(store_->found(kGame, 12, kToday), std::nullopt);
  EXPECT_EQ(store_->card(kGame, 12), std::nullopt);
  EXPECT_EQ(count_rows("Mistake_Cards"), 0);
}

TEST_F(MistakesTest, DefaultTodayIsTheLocalDate) {
  // Without a date, missed takes the local date 2024-03-11 rather than the UTC date 2024-03-10,
  // while at stays in UTC.
  Card c = store_->missed(kGame, 5);
  EXPECT_EQ(c.due, "2024-03-12");  // the local tomorrow, a day later than in UTC
  EXPECT_EQ(c.at, kNowUtc);
  EXPECT_EQ(store_->counts(), (DeckCounts{0, 1, 0}));
}

TEST_F(MistakesTest, UnreadableTodayIsRefused) {
  // Dates that do not parse or do not exist throw std::invalid_argument, and the refused find
  // leaves the card at step 0.
  EXPECT_THROW(store_->missed(kGame, 5, "tomorrow"), std::invalid_argument);
  store_->missed(kGame, 5, kToday);
  EXPECT_THROW(store_->found(kGame, 5, "2024-02-30"), std::invalid_argument);
  EXPECT_EQ(store_->card(kGame, 5)->step, 0);
}

// Steps come from other clients unchecked; any value must still find an interval.
TEST_F(MistakesTest, FoundAfterReceivedStepOutsideTheRange) {
  // A negative step moves up by one with a one-day interval. A step of 6 or more gives the 180-day
  // interval and makes the card learnt. A step of kMax stays kMax instead of overflowing.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t received;
    int64_t step;
    bool active;
    long due;
  } cases[] = {
      {-3, -2, true, 1},
      {6, 7, false, 180},
      {kMax, kMax, false, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    // Each case uses its own move so the cards do not collide. The old at keeps the received
    // version older than the find.
    put_synced(Card{"h:x", c.received, c.received, day(0), 0, true, "2024-01-01T00:00:00"});
    auto got = store_->found("h:x", c.received, kToday);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->step, c.step);
    EXPECT_EQ(got->active, c.active);
    EXPECT_EQ(got->due, day(c.due));
  }
}

// ---------------------------------------------------------------- deck queries

TEST_F(MistakesTest, DueCardsAreOrderedByDateGameAndMove) {
  // Four of these cards are due by kToday (one overdue), one is due tomorrow and one is learnt
  // with a past due date.
  put_synced(Card{"s:9", 4, 1, day(0), 0, true, kNowUtc});
  put_synced(Card{"h:b", 2, 1, day(-3), 0, true, kNowUtc});
  put_synced(Card{"h:a", 30, 1, day(0), 0, true, kNowUtc});
  put_synced(Card{"h:a", 7, 1, day(0), 0, true, kNowUtc});
  put_synced(Card{"h:c", 1, 1, day(1), 0, true, kNowUtc});     // tomorrow
  put_synced(Card{"h:d", 1, 6, day(-9), 0, false, kNowUtc});   // learnt

  std::vector<std::pair<std::string, int64_t>> order;
  // The order is by date first, then game key, then move compared as a number, so move 7 precedes
  // move 30.
  for (const Card& c : store_->due(kToday)) order.emplace_back(c.game, c.move);
  const std::vector<std::pair<std::string, int64_t>> want = {{"h:b", 2}, {"h:a", 7}, {"h:a", 30}, {"s:9", 4}};
  EXPECT_EQ(order, want);
  // On kToday the counts are 4 due, 5 active (the tomorrow card included) and 1 learnt. A day
  // later the tomorrow card is due too.
  EXPECT_EQ(store_->counts(kToday), (DeckCounts{4, 5, 1}));
  EXPECT_EQ(store_->counts(day(1)), (DeckCounts{5, 5, 1}));
}

TEST_F(MistakesTest, ClearRetiresActiveCardsAsUnsyncedChanges) {
  put_synced(Card{"h:a", 1, 2, day(0), 1, true, "2024-01-01T00:00:00"});
  put_synced(Card{"h:b", 1, 6, day(0), 0, false, "2024-01-01T00:00:00"});
  // Moving the clock shows which cards get the new at.
  clock::advance(seconds(30));
  store_->clear();

  // clear makes each active card learnt: step 6, inactive, at set to the clock, due date kept and
  // Synced cleared. The card already learnt keeps its old at and its synced flag.
  EXPECT_EQ(store_->card("h:a", 1), (Card{"h:a", 1, 6, day(0), 1, false, "2024-03-10T20:00:30"}));
  EXPECT_EQ(card_synced("h:a", 1), 0);
  EXPECT_EQ(store_->card("h:b", 1)->at, "2024-01-01T00:00:00");
  EXPECT_EQ(card_synced("h:b", 1), 1);
  EXPECT_EQ(store_->counts(kToday), (DeckCounts{0, 0, 2}));
}

// ---------------------------------------------------------------- game keys

// ---------------------------------------------------------------- leeches

TEST_F(MistakesTest, MissesInAllMakeALeechAtTheThreshold) {
  struct Case {
    int misses;
    int64_t threshold;
    bool leech;
  } cases[] = {{7, 8, false}, {8, 8, true}, {9, 8, true}, {8, 0, false}, {1, 1, true}, {3, 4, false}};
  // A card is a leech when its misses reach the threshold, and a threshold of 0 makes no card a
  // leech. 8 misses against 8 is a leech; against 0 it is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.misses) + " misses, threshold " + std::to_string(c.threshold));
    // Each case starts from an empty table so misses from the previous case do not carry over.
    db_->exec("DELETE FROM Mistake_Cards");
    // Misses on different days, with first-try finds between them: only misses count.
    for (int i = 0; i < c.misses; ++i) {
      store_->missed(kGame, 12, day(2 * i));
      store_->found(kGame, 12, day(2 * i + 1));
    }
    const Card card = *store_->card(kGame, 12);
    // miss_count includes the first miss that made the card, so c.misses calls give exactly
    // c.misses.
    EXPECT_EQ(card.miss_count(), c.misses);
    EXPECT_EQ(card.is_leech(c.threshold), c.leech);
    EXPECT_EQ(store_->leeches(c.threshold).size(), c.leech ? 1u : 0u);
  }
}

TEST_F(MistakesTest, SuspendResumeAndResetOfALeech) {
  // Eight misses on one day make a single card with 8 misses and 7 lapses, a leech at threshold 8.
  // h:other is a plain one-miss card.
  for (int i = 0; i < 8; ++i) store_->missed(kGame, 12, kToday);
  store_->missed("h:other", 3, kToday);
  const std::string tomorrow = day(1);
  ASSERT_EQ(store_->due(tomorrow).size(), 2u);
  ASSERT_EQ(store_->leeches(8).size(), 1u);
  // Marking every card synced lets the test see that suspending clears the flag again.
  db_->exec("UPDATE Mistake_Cards SET Synced = 1");

  // Suspended: out of the review and the due count, still active and listed, and unsynced.
  clock::set_fixed_now(kStart + minutes(1));
  ASSERT_TRUE(store_->set_suspended(kGame, 12, true));
  EXPECT_EQ(store_->due(tomorrow), std::vector<Card>{*store_->card("h:other", 3)});
  // The suspended card is still active, so tomorrow's counts are 1 due, 2 active and 0 learnt.
  EXPECT_EQ(store_->counts(tomorrow), (DeckCounts{1, 2, 0}));
  EXPECT_TRUE(store_->card(kGame, 12)->is_suspended());
  EXPECT_EQ(store_->card(kGame, 12)->at, "2024-03-10T20:01:00");
  EXPECT_EQ(card_synced(kGame, 12), 0);
  // Listed at any threshold, also with leeches off, so that it can be resumed.
  EXPECT_EQ(store_->leeches(100).size(), 1u);
  EXPECT_EQ(store_->leeches(0).size(), 1u);
  // A miss in an ordinary study keeps it suspended.
  store_->missed(kGame, 12, kToday);
  EXPECT_TRUE(store_->card(kGame, 12)->is_suspended());
  EXPECT_EQ(store_->card(kGame, 12)->miss_count(), 9);

  // Resuming puts the card back into the due list and the leech list, with its 9 misses.
  ASSERT_TRUE(store_->set_suspended(kGame, 12, false));
  EXPECT_EQ(store_->due(tomorrow).size(), 2u);
  EXPECT_EQ(store_->leeches(8).size(), 1u);

  ASSERT_TRUE(store_->set_suspended(kGame, 12, true));
  // reset_misses also resumes the card, which is why it is suspended first.
  ASSERT_TRUE(store_->reset_misses(kGame, 12));
  const Card reset = *store_->card(kGame, 12);
  EXPECT_EQ(reset.miss_count(), 0);
  EXPECT_FALSE(reset.is_suspended());
  EXPECT_EQ(reset.lapses, 8);  // the schedule's own count stays
  EXPECT_TRUE(store_->leeches(8).empty());
  EXPECT_EQ(store_->due(tomorrow).size(), 2u);
  // Eight more misses make it a leech again.
  for (int i = 0; i < 7; ++i) store_->missed(kGame, 12, kToday);
  EXPECT_TRUE(store_->leeches(8).empty());
  store_->missed(kGame, 12, kToday);
  EXPECT_EQ(store_->leeches(8).size(), 1u);

  // Both calls report false for a card that does not exist, and neither creates a row.
  EXPECT_FALSE(store_->set_suspended(kGame, 99, true));
  EXPECT_FALSE(store_->reset_misses(kGame, 99));
  EXPECT_EQ(count_rows("Mistake_Cards"), 2);
}

TEST_F(MistakesTest, LeechesAreListedByMissesAndLearntOnesAreNot) {
  for (int i = 0; i < 9; ++i) store_->missed("h:b", 1, kToday);
  for (int i = 0; i < 8; ++i) store_->missed("h:a", 2, kToday);
  for (int i = 0; i < 8; ++i) store_->missed("h:c", 3, kToday);
  store_->missed("h:d", 4, kToday);
  for (int i = 0; i < 8; ++i) store_->missed("h:e", 5, kToday);
  db_->exec("UPDATE Mistake_Cards SET Active = 0 WHERE Game_Key = 'h:e'");
  // h:d has one miss and h:e is made inactive by hand, so neither is listed. The rest come out
  // most misses first, with h:a before h:c where the counts tie.
  std::vector<std::string> order;
  for (const Card& c : store_->leeches(8)) order.push_back(c.game + "/" + std::to_string(c.miss_count()));
  EXPECT_EQ(order, (std::vector<std::string>{"h:b/9", "h:a/8", "h:c/8"}));
  // Another owner's cards are not listed.
  MistakeStore other(*db_, "account:zoe");
  EXPECT_TRUE(other.leeches(1).empty());
  EXPECT_FALSE(other.set_suspended("h:b", 1, true));
  EXPECT_FALSE(store_->card("h:b", 1)->is_suspended());
}

TEST_F(MistakesTest, LastSeenIsTheDayOfTheLastAnswer) {
  // The last seen day follows each answer, miss or find.
  store_->missed(kGame, 12, day(0));
  EXPECT_EQ(card_last_seen(*store_->card(kGame, 12)), day(0));
  store_->found(kGame, 12, day(4));
  EXPECT_EQ(card_last_seen(*store_->card(kGame, 12)), day(4));
  store_->found(kGame, 12, day(9));
  EXPECT_EQ(card_last_seen(*store_->card(kGame, 12)), day(9));
  // Suspension is no answer.
  clock::set_fixed_now(kStart + days(20));
  // Suspending on day 20 changes the card's at, yet last seen stays on day 9.
  store_->set_suspended(kGame, 12, true);
  EXPECT_EQ(card_last_seen(*store_->card(kGame, 12)), day(9));
}

TEST_F(MistakesTest, LeechThresholdSetting) {
  // A missing setting gives 8, while 0 and 12 are taken as written. An empty value, a negative, a
  // non-number, trailing characters and 1001 all fall back to 8.
  EXPECT_EQ(leech_threshold_from(std::nullopt), 8);
  EXPECT_EQ(leech_threshold_from("0"), 0);
  EXPECT_EQ(leech_threshold_from("12"), 12);
  for (const char* bad : {"", "-1", "x", "8x", "1001"}) EXPECT_EQ(leech_threshold_from(bad), 8) << bad;
}

TEST_F(MistakesTest, AFailedSuspendOrResetChangesNothing) {
  for (int i = 0; i < 8; ++i) store_->missed(kGame, 12, kToday);
  const Card before = *store_->card(kGame, 12);
  // The trigger makes every UPDATE on Mistake_Cards fail, so both calls must throw.
  db_->exec("CREATE TRIGGER no_room BEFORE UPDATE ON Mistake_Cards BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_THROW(store_->set_suspended(kGame, 12, true), SQLite::Exception);
  EXPECT_THROW(store_->reset_misses(kGame, 12), SQLite::Exception);
  db_->exec("DROP TRIGGER no_room");
  // The card, the leech list and the due list are all as before, so neither failed call left a
  // partial write.
  EXPECT_EQ(store_->card(kGame, 12), before);
  EXPECT_EQ(store_->leeches(8).size(), 1u);
  EXPECT_EQ(store_->due(day(1)).size(), 1u);
}

TEST_F(MistakesTest, SuspensionAndMissesSyncAndOlderRecordsKeepThem) {
  for (int i = 0; i < 8; ++i) store_->missed(kGame, 12, kToday);
  store_->set_suspended(kGame, 12, true);
  // The unsynced record carries suspended and misses, and mark_synced with that same record sets
  // Synced to 1.
  const ordered_json sent = store_->unsynced();
  ASSERT_EQ(sent["cards"].size(), 1u);
  EXPECT_EQ(sent["cards"][0]["suspended"], true);
  EXPECT_EQ(sent["cards"][0]["misses"], 8);
  store_->mark_synced(sent);
  EXPECT_EQ(card_synced(kGame, 12), 1);

  // A newer record of an older client (no suspension, no misses): its schedule is taken, the
  // suspension and misses known here stay.
  json older = json::parse(R"({"game":"h:0123456789abcdef","move":12,"step":1,"due":"2024-03-15","lapses":7,)"
                           R"("active":true,"at":"2024-03-11T00:00:00"})");
  // This record's at is newer, so its step is taken. It lacks suspended and misses, so the local
  // values stay, and the card stays synced.
  EXPECT_EQ(store_->merge(json{{"cards", json::array({older})}}), 1);
  Card got = *store_->card(kGame, 12);
  EXPECT_EQ(got.step, 1);
  EXPECT_TRUE(got.is_suspended());
  EXPECT_EQ(got.miss_count(), 8);
  EXPECT_EQ(card_synced(kGame, 12), 1);

  // A newer record that carries them: resumed and reset elsewhere.
  json newer = older;
  newer["at"] = "2024-03-12T00:00:00";
  newer["suspended"] = false;
  newer["misses"] = 0;
  // This record carries both members, so they replace the local ones: resumed, misses 0, no longer
  // a leech.
  EXPECT_EQ(store_->merge(json{{"cards", json::array({newer})}}), 1);
  got = *store_->card(kGame, 12);
  EXPECT_FALSE(got.is_suspended());
  EXPECT_EQ(got.miss_count(), 0);
  EXPECT_TRUE(store_->leeches(8).empty());

  // A new card from an older client counts lapses + 1 misses.
  json fresh = json::parse(R"({"game":"h:new","move":4,"step":0,"due":"2024-03-15","lapses":9,"at":"2024-03-11T00:00:00"})");
  store_->merge(json{{"cards", json::array({fresh})}});
  // With no misses member the count is lapses + 1 = 10. suspended stays unknown, and card_record
  // leaves that member out.
  EXPECT_EQ(store_->card("h:new", 4)->miss_count(), 10);
  EXPECT_EQ(store_->card("h:new", 4)->suspended, std::nullopt);
  EXPECT_EQ(card_record(*store_->card("h:new", 4)).dump().find("suspended"), std::string::npos);
}

// ---------------------------------------------------------------- forecast

TEST_F(MistakesTest, ForecastCountsTheCardsDueOnEachDay) {
  // Overdue, today, tomorrow, twice on day 5, day 29 (the last shown) and day 30 (not shown).
  for (const auto& [key, due] : std::vector<std::pair<std::string, long>>{
           {"h:a", -3}, {"h:b", 0}, {"h:c", 1}, {"h:d", 5}, {"h:e", 5}, {"h:f", 29}, {"h:g", 30}})
    put_synced(Card{key, 1, 0, day(due), 0, true, kNowUtc});
  // The learnt card and the suspended card never appear in the forecast.
  put_synced(Card{"h:learnt", 1, 6, day(2), 0, false, kNowUtc});
  Card suspended{"h:suspended", 1, 0, day(3), 0, true, kNowUtc};
  suspended.suspended = true;
  put_synced(suspended);

  // Index i counts cards due on day(i). Index 0 holds the overdue h:a and h:b due today, 1 holds
  // h:c, 5 holds h:d and h:e, and 29 holds h:f. h:g on day 30 is past the 30 days shown.
  std::vector<int64_t> want(30, 0);
  want[0] = 2;
  want[1] = 1;
  want[5] = 2;
  want[29] = 1;
  EXPECT_EQ(store_->forecast(30, kToday), want);

  // Across days: four days on, the first day holds everything up to it.
  std::vector<int64_t> later(30, 0);
  later[0] = 3;
  later[1] = 2;
  later[25] = 1;
  later[26] = 1;
  // From day(4), index 0 adds up h:a, h:b and h:c. h:d and h:e move to index 1, h:f to 25, and
  // h:g, now inside, to 26.
  EXPECT_EQ(store_->forecast(30, day(4)), later);
  // A forecast of zero days is empty.
  EXPECT_EQ(store_->forecast(0, kToday), std::vector<int64_t>{});
  // The sum of the forecast over days 0..N-1 is what the due list holds on day N-1.
  const auto week = store_->forecast(7, kToday);
  EXPECT_EQ(std::accumulate(week.begin(), week.end(), int64_t{0}),
            static_cast<int64_t>(store_->due(day(6)).size()));
}

// A source key needs the prefix followed by one or more ASCII decimal digits. The digits are kept
// as text, so s:0012 keeps its zeros, and the source wins even with a null hash. Otherwise the key
// is h: plus the hash, and a null or empty hash gives no key.
TEST(GameKeyTest, ServerSourceWinsOverHashOnlyWithDigits) {
  const std::string p = "study.example #";
  struct Case {
    std::optional<std::string> source;
    std::optional<std::string> hash;
    std::optional<std::string> key;
  } cases[] = {
      {p + "1234", "aaaa", "s:1234"},
      {p + "0012", std::nullopt, "s:0012"},
      {p, "aaaa", "h:aaaa"},
      {p + "12a", "aaaa", "h:aaaa"},
      {p + " 12", "aaaa", "h:aaaa"},
      {p + "-5", "aaaa", "h:aaaa"},
      {p + "\u0661\u0662", "aaaa", "h:aaaa"},  // digits, but not decimal ASCII ones
      {"x " + p + "12", "aaaa", "h:aaaa"},
      {"127.0.0.1 #12", "aaaa", "h:aaaa"},  // another server's copy
      {"game1.sgf", "aaaa", "h:aaaa"},
      {"game1.sgf", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {p, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.value_or("<null>") + " / " + c.hash.value_or("<null>"));
    Row game;
    game.set("Game_ID", int64_t{1});
    // Optional members absent in the case become null Values in the row.
    game.set("Source", c.source ? Value(*c.source) : Value());
    game.set("Hash", c.hash ? Value(*c.hash) : Value());
    EXPECT_EQ(game_key(game, p), c.key);
  }
}

TEST(GameKeyTest, DefaultPrefixIsTheLoopbackHost) {
  Row game;
  game.set("Source", std::string("127.0.0.1 #77"));
  game.set("Hash", std::string("aaaa"));
  // Without a prefix argument the loopback prefix is used, so source number 77 gives s:77.
  EXPECT_EQ(deck_source_prefix(), "127.0.0.1 #");
  EXPECT_EQ(game_key(game), "s:77");
}

// ---------------------------------------------------------------- sync records

TEST_F(MistakesTest, UnsyncedRecordsHaveTheirMembersInOrder) {
  // Two new cards and one summary are unsynced; the card merged as the account's version is synced
  // and so left out.
  store_->missed("s:42", 37, kToday);
  store_->studied("s:42", "Lee – Cho", 211, 150);
  store_->missed("h:ab", 3, kToday);
  put_synced(Card{"h:zz", 1, 1, day(0), 0, true, kNowUtc});  // already synced: not sent

  // Card members come in the order game, move, step, due, lapses, active, at, suspended, misses.
  // s:42 precedes h:ab, so cards are not sorted by key. The summary has studied 1, with last and
  // at both the current UTC stamp.
  EXPECT_EQ(store_->unsynced().dump(),
            R"({"cards":[)"
            R"({"game":"s:42","move":37,"step":0,"due":"2024-03-12","lapses":0,"active":true,"at":"2024-03-10T20:00:00",)"
            R"("suspended":false,"misses":1},)"
            R"({"game":"h:ab","move":3,"step":0,"due":"2024-03-12","lapses":0,"active":true,"at":"2024-03-10T20:00:00",)"
            R"("suspended":false,"misses":1}],)"
            R"("games":[{"game":"s:42","title":"Lee – Cho","studied":1,"last":"2024-03-10T20:00:00","moves":211,)"
            R"("first_try":150,"at":"2024-03-10T20:00:00"}]})");
}

TEST_F(MistakesTest, NothingUnsyncedGivesTwoEmptyArrays) {
  // With nothing to send, both arrays are still present and empty.
  EXPECT_EQ(store_->unsynced().dump(), R"({"cards":[],"games":[]})");
}

TEST_F(MistakesTest, StudiedCountsStudiesAndBecomesUnsyncedAgain) {
  store_->studied("h:g", "A – B", 100, 40);
  store_->mark_synced(store_->unsynced());
  EXPECT_EQ(summary("h:g")->get_int("Synced"), 1);

  clock::advance(hours(2));
  // A second study overwrites title, moves and first-try count and adds one to Studied. It sets
  // Last_Studied and Updated_At to the clock and clears Synced so the summary is sent again.
  store_->studied("h:g", "A2 – B", 120, 90);
  Row s = *summary("h:g");
  EXPECT_EQ(s.get_text("Title"), "A2 – B");
  EXPECT_EQ(s.get_int("Studied"), 2);
  EXPECT_EQ(s.get_text("Last_Studied"), "2024-03-10T22:00:00");
  EXPECT_EQ(s.get_int("Moves"), 120);
  EXPECT_EQ(s.get_int("First_Try"), 90);
  EXPECT_EQ(s.get_text("Updated_At"), "2024-03-10T22:00:00");
  EXPECT_EQ(s.get_int("Synced"), 0);
}

// ---------------------------------------------------------------- merge: cards

TEST_F(MistakesTest, MergeCardRules) {
  // The local card made in the loop below, an unsynced version with no suspension or misses.
  const Card local{"h:a", 37, 2, "2024-03-20", 1, true, "2024-03-10T20:00:00"};
  struct Case {
    const char* name;
    bool has_local;
    const char* received;  // one card record
    Card stored;
    int changes;
    int64_t synced;
  } cases[] = {
      {"new card", false,
       R"({"game":"h:a","move":37,"step":3,"due":"2024-04-01","lapses":2,"active":true,"at":"2024-03-09T00:00:00"})",
       Card{"h:a", 37, 3, "2024-04-01", 2, true, "2024-03-09T00:00:00"}, 1, 1},
      {"received newer", true,
       R"({"game":"h:a","move":37,"step":3,"due":"2024-04-01","lapses":1,"active":true,"at":"2024-03-10T20:00:01"})",
       Card{"h:a", 37, 3, "2024-04-01", 1, true, "2024-03-10T20:00:01"}, 1, 1},
      {"received older", true,
       R"({"game":"h:a","move":37,"step":5,"due":"2024-09-01","lapses":0,"active":true,"at":"2024-03-10T19:59:59"})",
       local, 0, 0},
      {"equal at, same fields", true,
       R"({"game":"h:a","move":37,"step":2,"due":"2024-03-20","lapses":1,"active":true,"at":"2024-03-10T20:00:00"})",
       local, 0, 1},
      {"equal at, other step", true,
       R"({"game":"h:a","move":37,"step":4,"due":"2024-03-20","lapses":1,"active":true,"at":"2024-03-10T20:00:00"})",
       Card{"h:a", 37, 4, "2024-03-20", 1, true, "2024-03-10T20:00:00"}, 1, 1},
      {"fraction and zone cut", true,
       R"({"game":"h:a","move":37,"step":2,"due":"2024-03-20T00:00:00Z","lapses":1,"active":true,"at":"2024-03-10T20:00:00.999+09:00"})",
       local, 0, 1},
      {"no lapses, no active", false,
       R"({"game":"h:a","move":37,"step":1,"due":"2024-03-14","at":"2024-03-09T00:00:00"})",
       Card{"h:a", 37, 1, "2024-03-14", 0, true, "2024-03-09T00:00:00"}, 1, 1},
      {"null lapses, null active", false,
       R"({"game":"h:a","move":37,"step":1,"due":"2024-03-14","lapses":null,"active":null,"at":"2024-03-09T00:00:00"})",
       Card{"h:a", 37, 1, "2024-03-14", 0, false, "2024-03-09T00:00:00"}, 1, 1},
      {"active 0", false,
       R"({"game":"h:a","move":37,"step":6,"due":"2024-03-14","active":0,"at":"2024-03-09T00:00:00"})",
       Card{"h:a", 37, 6, "2024-03-14", 0, false, "2024-03-09T00:00:00"}, 1, 1},
      {"active 1", false,
       R"({"game":"h:a","move":37,"step":0,"due":"2024-03-14","active":1,"at":"2024-03-09T00:00:00"})",
       Card{"h:a", 37, 0, "2024-03-14", 0, true, "2024-03-09T00:00:00"}, 1, 1},
      {"numbers as text and whole floats", false,
       R"({"game":"h:a","move":"37","step":2.0,"due":"2024-03-14","lapses":"4","at":"2024-03-09T00:00:00"})",
       Card{"h:a", 37, 2, "2024-03-14", 4, true, "2024-03-09T00:00:00"}, 1, 1},
      {"game key as number", false,
       R"({"game":12,"move":37,"step":0,"due":"2024-03-14","at":"2024-03-09T00:00:00"})",
       Card{"12", 37, 0, "2024-03-14", 0, true, "2024-03-09T00:00:00"}, 1, 1},
  };
  // A received card wins when its at is newer, or equal with some field different. An older one
  // changes nothing and leaves the local card unsynced. An equal at with equal fields changes
  // nothing but marks the card synced. Stamps are compared cut to seconds, so 20:00:00.999+09:00
  // equals 20:00:00. Missing lapses reads 0; missing active reads true, null active false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->exec("DELETE FROM Mistake_Cards");
    if (c.has_local) {
      clock::set_fixed_now(kStart);
      // A miss on 2024-03-19 makes the card due on 2024-03-20, with at equal to kStart.
      store_->missed("h:a", 37, "2024-03-19");
      // The local card above, unsynced, as a version before suspension wrote it.
      db_->exec("UPDATE Mistake_Cards SET Step = 2, Lapses = 1, Suspended = NULL, Misses = NULL");
      ASSERT_EQ(store_->card("h:a", 37), local);
    }
    // merge returns how many cards it stored or replaced, and each case leaves exactly one row.
    EXPECT_EQ(store_->merge(json{{"cards", json::array({json::parse(c.received)})}}), c.changes);
    EXPECT_EQ(store_->card(c.stored.game, 37), c.stored);
    EXPECT_EQ(card_synced(c.stored.game, 37), c.synced);
    EXPECT_EQ(count_rows("Mistake_Cards"), 1);
  }
}

TEST_F(MistakesTest, MergeSkipsUnreadableCardRecords) {
  // Valid due and at members for building the records below.
  const std::string ok = R"("due":"2024-03-14","at":"2024-03-09T00:00:00")";
  // A record is skipped when game is missing, null or an object, or move is missing, null, a word,
  // a fraction, beyond int64, 1e300 or a boolean. It is also skipped when step is missing or an
  // array, lapses is unreadable, due or at is missing, null or an array, or it is not an object.
  const std::string skipped[] = {
      R"({"move":1,"step":0,)" + ok + "}",
      R"({"game":null,"move":1,"step":0,)" + ok + "}",
      R"({"game":"h:a","step":0,)" + ok + "}",
      R"({"game":"h:a","move":null,"step":0,)" + ok + "}",
      R"({"game":"h:a","move":"seven","step":0,)" + ok + "}",
      R"({"game":"h:a","move":3.5,"step":0,)" + ok + "}",
      R"({"game":"h:a","move":18446744073709551615,"step":0,)" + ok + "}",
      R"({"game":"h:a","move":1e300,"step":0,)" + ok + "}",
      R"({"game":"h:a","move":true,"step":0,)" + ok + "}",
      R"({"game":"h:a","move":1,)" + ok + "}",
      R"({"game":"h:a","move":1,"step":[0],)" + ok + "}",
      R"({"game":"h:a","move":1,"step":0,"lapses":"x",)" + ok + "}",
      R"({"game":"h:a","move":1,"step":0,"lapses":{},)" + ok + "}",
      R"({"game":"h:a","move":1,"step":0,"at":"2024-03-09T00:00:00"})",
      R"({"game":"h:a","move":1,"step":0,"due":null,"at":"2024-03-09T00:00:00"})",
      R"({"game":"h:a","move":1,"step":0,"due":"2024-03-14"})",
      R"({"game":"h:a","move":1,"step":0,"due":"2024-03-14","at":null})",
      R"({"game":{"k":"h:a"},"move":1,"step":0,)" + ok + "}",
      R"({"game":"h:a","move":1,"step":0,"due":["2024-03-14"],"at":"2024-03-09T00:00:00"})",
      R"(["h:a",1,0,"2024-03-14",0,true,"2024-03-09T00:00:00"])",
      R"("h:a")",
      R"(null)",
  };
  for (const std::string& rec : skipped) {
    SCOPED_TRACE(rec);
    EXPECT_EQ(store_->merge(json{{"cards", json::array({json::parse(rec)})}}), 0);
    EXPECT_EQ(count_rows("Mistake_Cards"), 0);
  }
  // Skipping one record does not stop the others.
  const json mixed = json::parse(R"({"cards":[{"game":"h:a","move":1,"step":0,)" + ok +
                                 R"(},{"game":"h:a"},{"game":"h:b","move":2,"step":0,)" + ok + "}]}");
  // The middle record has only a game, so two of the three are stored.
  EXPECT_EQ(store_->merge(mixed), 2);
  EXPECT_EQ(count_rows("Mistake_Cards"), 2);
}

// Any JSON value is taken without a crash or an exception.
TEST_F(MistakesTest, MergeSurvivesHostileValues) {
  // A hundred thousand nested brackets, used alone and inside otherwise valid records.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string card_ok = R"({"game":"h:a","move":1,"step":0,"due":"2024-03-14","at":"2024-03-09T00:00:00"})";
  const std::string texts[] = {
      "null", "5", "-1.5", R"("cards")", "true", "[]", "[1,2]", "{}",
      R"({"cards":5})", R"({"cards":"x"})", R"({"cards":null})", R"({"cards":{"game":"h:a"}})",
      R"({"games":5})", R"({"games":{}})",
      R"({"cards":[null,1,"x",[],{}]})", R"({"games":[null,1,"x",[],{}]})",
      R"({"cards":[)" + deep + "]}",
      R"({"cards":[{"game":)" + deep + R"(,"move":1,"step":0,"due":"d","at":"a"}]})",
      R"({"games":[{"game":"h:a","at":"a","last":)" + deep + "}]}",
      R"({"games":[{"game":"h:a","at":"a","title":[1]}]})",
      R"({"cards":[{"game":"h:a","move":-9.3e18,"step":0,"due":"d","at":"a"}]})",
      R"({"cards":[{"game":"h:a","move":1e19,"step":0,"due":"d","at":"a"}]})",
      R"({"cards":[{"cards":[)" + card_ok + "]}]}",
  };
  std::vector<json> hostile;
  for (const std::string& t : texts) hostile.push_back(json::parse(t));
  // Infinity and NaN cannot come from JSON text, so they are set on a parsed value directly.
  for (double odd : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    json v = json::parse(R"({"cards":[{"game":"h:a","step":0,"due":"d","at":"a"}],"games":[{"game":"h:a","at":"a"}]})");
    v["cards"][0]["move"] = odd;
    v["games"][0]["studied"] = odd;
    hostile.push_back(std::move(v));
  }
  json binary = json::parse(card_ok);
  // A binary value, also impossible in JSON text, stands where the at stamp should be.
  binary["at"] = json::binary({1, 2});
  hostile.push_back(json{{"cards", json::array({std::move(binary)})}});

  for (const json& value : hostile) {
    // merge must report 0 for every value and mark_synced must raise nothing.
    EXPECT_NO_THROW(EXPECT_EQ(store_->merge(value), 0));
    EXPECT_NO_THROW(store_->mark_synced(value));
  }
  EXPECT_EQ(count_rows("Mistake_Cards"), 0);
  EXPECT_EQ(count_rows("Game_Progress"), 0);
  // Values that read as records are still usable after all that.
  EXPECT_EQ(store_->merge(json::parse(R"({"cards":[)" + card_ok + "]}")), 1);
  EXPECT_NO_THROW(store_->unsynced().dump());
}

// A stamp with characters past its form is refused whole, not cut into something that reads.
TEST_F(MistakesTest, MergeRefusesStampsWithCharactersPastTheirForm) {
  // Both stamps start in their usual form but end in non-ASCII characters. Cut to length they
  // would read as stamps, so the whole record must be skipped instead.
  const json rec = {{"game", "h:a"}, {"move", 1},         {"step", 0},
                    {"due", "2024-03-1\u00e9\u00e9"},       {"at", "2024-03-09T00:00:0\u20ac\u20ac"}};
  EXPECT_EQ(store_->merge(json{{"cards", json::array({rec})}}), 0);
  EXPECT_FALSE(store_->card("h:a", 1).has_value());
}

// ---------------------------------------------------------------- merge: games

TEST_F(MistakesTest, MergeGameRules) {
  struct Case {
    const char* name;
    bool has_local;  // local summary: "Mine", studied 1, at 2024-03-10T20:00:00, unsynced
    const char* received;
    const char* title;  // stored title afterwards (nullptr: no summary)
    int64_t synced;
  } cases[] = {
      {"new summary", false,
       R"({"game":"h:g","title":"Theirs","studied":3,"last":"2024-03-01T10:00:00","moves":180,"first_try":99,"at":"2024-03-01T10:00:00"})",
       "Theirs", 1},
      {"received newer", true, R"({"game":"h:g","title":"Theirs","studied":3,"at":"2024-03-10T20:00:01Z"})", "Theirs", 1},
      {"received equal", true, R"({"game":"h:g","title":"Theirs","studied":3,"at":"2024-03-10T20:00:00.5"})", "Theirs",
       1},
      {"received older", true, R"({"game":"h:g","title":"Theirs","studied":3,"at":"2024-03-10T19:00:00"})", "Mine", 0},
      {"game missing", false, R"({"title":"Theirs","at":"2024-03-10T19:00:00"})", nullptr, -1},
      {"at null", false, R"({"game":"h:g","at":null})", nullptr, -1},
      {"studied unreadable", false, R"({"game":"h:g","studied":"many","at":"2024-03-10T19:00:00"})", nullptr, -1},
      {"moves unreadable", false, R"({"game":"h:g","moves":[1],"at":"2024-03-10T19:00:00"})", nullptr, -1},
  };
  // Unlike cards, a received summary also wins when its at equals the local one once cut to
  // seconds; an older one keeps the local summary unsynced. No game, a null at, or an unreadable
  // studied or moves stores nothing. merge returns 0 every time, so its count covers cards only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->exec("DELETE FROM Game_Progress");
    // The local summary is made at kStart, 2024-03-10T20:00:00, and is unsynced.
    if (c.has_local) store_->studied("h:g", "Mine", 150, 20);
    EXPECT_EQ(store_->merge(json{{"games", json::array({json::parse(c.received)})}}), 0);
    auto s = summary("h:g");
    if (!c.title) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_text("Title"), c.title);
    EXPECT_EQ(s->get_int("Synced"), c.synced);
  }
}

TEST_F(MistakesTest, MergedGameSummaryTakesDefaultsForMissingMembers) {
  store_->studied("h:g", "Mine", 150, 20);
  // This newer summary has a null title and no other members. Each missing member takes its
  // default, and the stamp is kept without fraction or zone.
  store_->merge(json::parse(R"({"games":[{"game":"h:g","title":null,"at":"2024-03-11T00:00:00.000Z"}]})"));
  Row s = *summary("h:g");
  EXPECT_EQ(s.get_text("Title", "<null>"), "");
  EXPECT_EQ(s.get_int("Studied", -1), 0);
  EXPECT_TRUE(s.is_null("Last_Studied"));
  EXPECT_EQ(s.get_int("Moves", -1), 0);
  EXPECT_EQ(s.get_int("First_Try", -1), 0);
  EXPECT_EQ(s.get_text("Updated_At"), "2024-03-11T00:00:00");
  EXPECT_EQ(s.get_int("Synced"), 1);
}

// ---------------------------------------------------------------- marking

TEST_F(MistakesTest, MarkSyncedOnlyWhatIsUnchangedSinceSending) {
  struct Case {
    const char* name;
    seconds later;  // time between sending and the change
    bool change;
    int64_t synced;
  } cases[] = {
      {"unchanged", 0s, false, 1},
      {"changed a minute later", 60s, true, 0},
      {"changed within the same second", 0s, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds two cards and a summary and sends all three. A change after sending keeps
    // that row unsynced, even within the same second when the at stamp does not move. Rows
    // untouched since sending are marked synced.
    db_->exec("DELETE FROM Mistake_Cards; DELETE FROM Game_Progress");
    clock::set_fixed_now(kStart);
    store_->missed("h:a", 1, kToday);
    store_->missed("h:a", 2, kToday);
    store_->studied("h:g", "A – B", 100, 50);
    const ordered_json sent = store_->unsynced();
    if (c.change) {
      clock::advance(c.later);
      store_->missed("h:a", 1, kToday);  // one more lapse
      store_->studied("h:g", "A – B", 100, 60);
    }
    store_->mark_synced(sent);
    EXPECT_EQ(card_synced("h:a", 1), c.synced);
    EXPECT_EQ(card_synced("h:a", 2), 1);
    EXPECT_EQ(summary("h:g")->get_int("Synced"), c.synced);
  }
}

TEST_F(MistakesTest, TablesSurviveAReopenedStore) {
  store_->missed(kGame, 3, kToday);
  // A second store on the same connection finds the existing tables and card rather than empty
  // ones.
  MistakeStore again(*db_);
  EXPECT_EQ(again.card(kGame, 3)->due, "2024-03-12");
}

}  // namespace
}  // namespace tavo
