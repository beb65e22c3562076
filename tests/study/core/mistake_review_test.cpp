/*
 * Tests MistakeReview, which turns misses in studied games into cards in a MistakeStore and walks
 * the cards due today one by one. The fixture fixes the clock, so days move only through next_day.
 * A FakeReviewView records every call the review makes on the window. The flow is: start selects a
 * card's local game and starts a study; answer scores the card, saves it and schedules the next
 * card; firing the queued timer moves on. After the last card the review closes with an end box.
 * The file also checks leech texts, game-key parsing and BackgroundSync's one-job-at-a-time rule.
 */
#include "study/core/mistake_review.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include "study/localization/localization.h"
#include "support/clock.h"
#include "test_support/scoped_home.h"
#include "test_support/temp_dir.h"
#include "test_support/write_faults.h"

namespace tavo {
namespace {

// A key missing from local_games stands for a game that is gone. Ids in unselectable make
// select_local_game fail. events keeps the order of calls, because several tests compare the whole
// sequence.
class FakeReviewView : public MistakeReviewView {
 public:
  bool enabled = true;
  bool studying = false;
  std::map<std::string, std::int64_t> local_games;  // game key -> local id
  std::vector<std::int64_t> unselectable;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::string feedback;
  FeedbackColor colour = FeedbackColor::Blue;
  // Scheduled callbacks wait here until fire runs the oldest one, so a test decides exactly when
  // the review moves on. schedule also checks that every delay is NEXT_CARD_MS.
  std::deque<std::function<void()>> timers;
  int restored_to = -1;

  bool mistakes_enabled() const override { return enabled; }
  bool is_studying() const override { return studying; }
  void leave_study() override {
    events.push_back("leave");
    studying = false;
  }
  void finish_study_quietly() override {
    events.push_back("finish");
    studying = false;
  }
  std::optional<std::int64_t> local_game_for_key(const std::string& key) override {
    const auto it = local_games.find(key);
    if (it == local_games.end()) return std::nullopt;
    return it->second;
  }
  bool select_local_game(std::int64_t id) override {
    for (auto u : unselectable)
      if (u == id) return false;
    events.push_back("select " + std::to_string(id));
    return true;
  }
  // Holds one entry per started card: whether that card opened a new review run.
  std::vector<bool> new_runs;  // per started card: the first of its review run
  bool start_review_study(bool new_run) override {
    new_runs.push_back(new_run);
    events.push_back("start");
    studying = true;
    return true;
  }
  void restore_position(int moves) override { restored_to = moves; }
  void show_feedback(const std::string& text, FeedbackColor c) override {
    feedback = text;
    colour = c;
  }
  void information(const std::string& title, const std::string& text) override { boxes.emplace_back(title, text); }
  void update_mistakes_button() override { events.push_back("button"); }
  void sync_progress() override { events.push_back("sync"); }
  void schedule(int delay_ms, std::function<void()> fn) override {
    EXPECT_EQ(delay_ms, NEXT_CARD_MS);
    timers.push_back(std::move(fn));
  }
  std::int64_t threshold = DEFAULT_LEECH_THRESHOLD;
  std::map<std::string, std::string> titles;  // game key -> local title
  std::int64_t leech_threshold() const override { return threshold; }
  std::string local_game_title(const std::string& key) override {
    const auto it = titles.find(key);
    // An unknown key gives an empty title.
    return it == titles.end() ? std::string() : it->second;
  }
  void fire() {
    ASSERT_FALSE(timers.empty());
    auto fn = std::move(timers.front());
    timers.pop_front();
    fn();
  }
};

const std::optional<std::string> kReview = std::string(MODE_MISTAKE_REVIEW);

class MistakeReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace(dir_.path());
    Localization::set_language("en");
    clock::set_fixed_now(clock::parse_local_iso("2026-03-01T10:00:00"));
  }
  void TearDown() override {
    clock::set_fixed_now(std::nullopt);
    home_.reset();
  }
  void next_day() { clock::advance(std::chrono::hours(24)); }

  test::TempDir dir_;
  std::optional<test::ScopedHome> home_;
  SQLite::Database db_{(dir_ / "study.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
  MistakeStore store_{db_};
  FakeReviewView view_;
  MistakeReview review_{store_, view_};
};

TEST_F(MistakeReviewTest, OnlyMissesOfStudiedGamesWithTheDeckOnBecomeCards) {
  struct Case {
    bool enabled;
    int attempts;
    std::optional<std::string> mode;
    std::optional<std::string> key;
    bool card;
  };
  // Only the first two cases make a card: deck on, more than one attempt, and no mode or the
  // spaced-repetition mode. One attempt, deck off, view-game mode and a missing key each leave
  // nothing.
  const Case cases[] = {
      {true, 2, std::nullopt, "h:aa", true},
      {true, 3, std::string(MODE_SPACED_REPETITION), "h:ab", true},
      {true, 1, std::nullopt, "h:ac", false},
      {false, 3, std::nullopt, "h:ad", false},
      {true, 5, std::string(MODE_VIEW_GAME), "h:ae", false},
      {true, 2, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    view_.enabled = c.enabled;
    review_.note_mistake(c.key, 12, c.attempts, c.mode);
    // Without a key there is no card to look up.
    if (c.key) {
      EXPECT_EQ(store_.card(*c.key, 12).has_value(), c.card) << *c.key;
    }
  }
  const std::optional<Card> card = store_.card("h:aa", 12);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->step, 0);
  // A new card starts at step 0 with no lapses and is due the day after the miss.
  EXPECT_EQ(card->due, "2026-03-02");
  EXPECT_EQ(card->lapses, 0);
  EXPECT_EQ(store_.counts().active, 2);
}

TEST_F(MistakeReviewTest, NothingDueSaysWhatIsWaiting) {
  // A card made today is first due tomorrow, so start finds nothing due. It shows only the box
  // with the waiting and learnt counts and makes no other call on the window.
  store_.missed("h:aa", 5);
  review_.start();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].first, "Repeat my mistakes");
  EXPECT_EQ(view_.boxes[0].second,
            "Nothing to repeat today.\n\nMistakes waiting for a later day: 1; learnt: 0.");
  EXPECT_FALSE(review_.reviewing());
  EXPECT_TRUE(view_.events.empty());
}

TEST_F(MistakeReviewTest, AReviewWalksTheDueCardsAndSkipsGamesThatAreGone) {
  store_.missed("h:aa", 7);
  store_.missed("h:gone", 3);
  store_.missed("s:42", 20);
  view_.local_games = {{"h:aa", 1}, {"s:42", 2}};
  next_day();
  view_.studying = true;  // an ordinary study runs when the review starts

  review_.start();
  // A study is already running, so start leaves it before selecting local game 1 and starting the
  // review study. The position is restored to move 6, one before the move to find.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"leave", "select 1", "start"}));
  EXPECT_EQ(view_.restored_to, 6);
  EXPECT_EQ(view_.feedback, "Repeat my mistakes (1 of 3): find move 7");

  // Another move, or the card's move in a study the review did not start, is no answer.
  EXPECT_FALSE(review_.answer(6, 1, kReview));
  // answer returns false for a wrong move, and also when the mode is not the review mode.
  EXPECT_FALSE(review_.answer(7, 1, std::nullopt));
  ASSERT_TRUE(review_.answer(7, 1, kReview));
  EXPECT_EQ(view_.feedback, "Right! This move comes back later.");
  EXPECT_EQ(view_.colour, FeedbackColor::Green);
  EXPECT_EQ(store_.card("h:aa", 7)->step, 1);
  // Finding the move at the first try moves step 0 to 1, and the due date from 2026-03-02 to
  // 2026-03-05.
  EXPECT_EQ(store_.card("h:aa", 7)->due, "2026-03-05");

  view_.events.clear();
  view_.fire();  // h:gone has no local game; s:42 opens, counted as the third of three
  // Between cards the study is finished quietly instead of left.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"finish", "select 2", "start"}));
  EXPECT_EQ(view_.feedback, "Repeat my mistakes (3 of 3): find move 20");
  ASSERT_TRUE(review_.answer(20, 2, kReview));
  EXPECT_EQ(view_.feedback, "Not at the first try: this move comes back tomorrow.");
  EXPECT_EQ(view_.colour, FeedbackColor::Orange);
  const Card again = *store_.card("s:42", 20);
  // A miss (two attempts) puts the card back to step 0, adds a lapse and makes it due tomorrow.
  EXPECT_EQ(again.step, 0);
  EXPECT_EQ(again.lapses, 1);
  EXPECT_EQ(again.due, "2026-03-03");

  view_.events.clear();
  view_.fire();
  // After the last card the study is finished, the button refreshed and progress synced. The end
  // box follows, and the skipped h:gone still counts in the "of 3".
  EXPECT_EQ(view_.events, (std::vector<std::string>{"finish", "button", "sync"}));
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].second,
            "Repetition finished: 1 of 3 moves found at the first try.\nThe others come back tomorrow.");
  EXPECT_FALSE(review_.reviewing());
  EXPECT_EQ(store_.counts().due, 1);  // h:gone is still due
}

// The end box names the cards of the review that are leeches now (a miss in this review may
// make one), by their game's title and move; a suspended card is not reviewed at all.
TEST_F(MistakeReviewTest, TheEndBoxNamesTheLeechesMetAndSuspendedCardsAreSkipped) {
  for (int i = 0; i < 7; ++i) store_.missed("h:aa", 7);   // one more miss makes it a leech
  for (int i = 0; i < 9; ++i) store_.missed("s:42", 20);  // a leech already
  store_.missed("h:bb", 3);
  for (int i = 0; i < 9; ++i) store_.missed("h:cc", 5);
  ASSERT_TRUE(store_.set_suspended("h:cc", 5, true));
  // studied stores the title for s:42, while h:aa's title comes from view_.titles; the end box
  // shows both.
  store_.studied("s:42", "Lee Sedol – Gu Li", 200, 150);
  view_.local_games = {{"h:aa", 1}, {"s:42", 2}, {"h:bb", 3}, {"h:cc", 4}};
  view_.titles = {{"h:aa", "Cho – Kobayashi"}};
  next_day();

  review_.start();
  EXPECT_EQ(review_.total(), 3);  // h:cc is suspended
  // The answers follow the order the review presents: h:aa is missed with 3 attempts and reaches 8
  // misses, then h:bb and s:42 are found. s:42 stays a leech with its 9 misses.
  ASSERT_TRUE(review_.answer(7, 3, kReview));
  view_.fire();
  ASSERT_TRUE(review_.answer(3, 1, kReview));
  view_.fire();
  ASSERT_TRUE(review_.answer(20, 1, kReview));
  view_.fire();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].second,
            "Repetition finished: 2 of 3 moves found at the first try.\nThe others come back tomorrow.\n\n"
            "2 leeches (missed 8 times or more in all); Game → Leeches… suspends them or counts their misses "
            "again:\n• Cho – Kobayashi, move 7 — 8 misses\n• Lee Sedol – Gu Li, move 20 — 9 misses");
  EXPECT_EQ(store_.card("h:cc", 5)->due, "2026-03-02");  // left as it was

  // With leeches off the box names none; in Ukrainian with the plural of one.
  view_.boxes.clear();
  // Two days on, h:aa, missed in the last review, is due again and comes first. Threshold 0 turns
  // the leech text off.
  next_day();
  next_day();
  view_.threshold = 0;
  review_.start();
  ASSERT_TRUE(review_.answer(7, 1, kReview));
  view_.fire();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].second.find("leech"), std::string::npos) << view_.boxes[0].second;

  Localization::set_language("uk");
  // The title function is null here, yet the row still carries the title that studied stored for
  // s:42.
  EXPECT_EQ(leeches_met_text(store_, {*store_.card("s:42", 20)}, 8, nullptr),
            "1 «п’явка» (помилка 8 разів і більше загалом); Партія → П’явки… призупиняє її або починає лік "
            "помилок заново:\n• Lee Sedol – Gu Li, хід 20 — 9 помилок");
  // h:bb has one miss, below the threshold, so the text is empty.
  EXPECT_EQ(leeches_met_text(store_, {*store_.card("h:bb", 3)}, 8, nullptr), "");
  Localization::set_language("en");
}

TEST_F(MistakeReviewTest, LeechRowsNameTheGameNeverByItsKey) {
  for (int i = 0; i < 8; ++i) store_.missed("h:aa", 7);
  for (int i = 0; i < 8; ++i) store_.missed("s:42", 20);
  store_.set_suspended("s:42", 20, true);
  // Every card at or above the threshold is listed, suspended ones included, and named through the
  // given function. An empty title becomes a fixed phrase, never the key. misses is text, and
  // last_seen is the day of the last miss.
  const auto rows = leech_rows(store_, 8, [](const std::string& key) {
    return key == "h:aa" ? std::string("Cho – Kobayashi") : std::string();
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].game, "Cho – Kobayashi");
  EXPECT_EQ(rows[0].misses, "8");
  EXPECT_EQ(rows[0].last_seen, "2026-03-01");
  EXPECT_EQ(rows[0].state, "In the review");
  EXPECT_EQ(rows[1].game, "a game not in the games list");
  EXPECT_EQ(rows[1].state, "Suspended");
  EXPECT_NE(leeches_intro_text(8, 2).find("missed 8 times"), std::string::npos);
  // The intro text changes when the count is 0 and when the threshold is 0.
  EXPECT_NE(leeches_intro_text(8, 0), leeches_intro_text(8, 2));
  EXPECT_NE(leeches_intro_text(0, 2), leeches_intro_text(8, 2));
}

// The threshold's noun agrees with it in both languages, whatever the user sets.
TEST_F(MistakeReviewTest, TheLeechThresholdIsCountedInWordsThatAgree) {
  struct Case {
    const char* language;
    std::int64_t threshold;
    const char* words;
  };
  // Ukrainian needs three forms here: 1 and 21 share one, 2 takes another, and 8 a third. English
  // changes only between 1 and more.
  for (const Case& c : {Case{"en", 1, "missed 1 time or more"}, Case{"en", 8, "missed 8 times or more"},
                        Case{"uk", 1, "помилялися 1 раз і більше"}, Case{"uk", 2, "помилялися 2 рази і більше"},
                        Case{"uk", 8, "помилялися 8 разів і більше"}, Case{"uk", 21, "помилялися 21 раз і більше"}}) {
    Localization::set_language(c.language);
    EXPECT_NE(leeches_intro_text(c.threshold, 1).find(c.words), std::string::npos)
        << c.language << " " << c.threshold << ": " << leeches_intro_text(c.threshold, 1);
  }
  Localization::set_language("en");
}

TEST_F(MistakeReviewTest, TheButtonFollowsEveryAnswerAndTheCardsAreOneRun) {
  store_.missed("h:aa", 7);
  store_.missed("h:bb", 9);
  view_.local_games = {{"h:aa", 1}, {"h:bb", 2}};
  next_day();
  review_.start();
  view_.events.clear();
  ASSERT_TRUE(review_.answer(7, 1, kReview));
  // The due count is shown again at once, not only at the end of the review.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"button"}));
  EXPECT_EQ(store_.counts().due, 1);
  view_.fire();
  view_.events.clear();
  ASSERT_TRUE(review_.answer(9, 2, kReview));
  EXPECT_EQ(view_.events, (std::vector<std::string>{"button"}));
  EXPECT_EQ(store_.counts().due, 0);
  // The second card started with new_run false, so both cards belong to one run.
  EXPECT_EQ(view_.new_runs, (std::vector<bool>{true, false}));
  view_.fire();
  // The next review is a run of its own.
  next_day();
  // Step 1 put h:aa's due date three days out; this fresh miss makes it due the next day, so the
  // following start has a card again.
  store_.missed("h:aa", 7);
  next_day();
  review_.start();
  EXPECT_EQ(view_.new_runs, (std::vector<bool>{true, false, true}));
}

TEST_F(MistakeReviewTest, AGameThatCannotBeSelectedIsSkipped) {
  store_.missed("h:aa", 7);
  store_.missed("h:bb", 9);
  view_.local_games = {{"h:aa", 1}, {"h:bb", 2}};
  view_.unselectable = {1};
  next_day();
  review_.start();
  // Selecting game 1 fails, so that card is skipped without a start and h:bb shows as 2 of 2.
  // There is no leave, because no study was running.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"select 2", "start"}));
  EXPECT_EQ(view_.feedback, "Repeat my mistakes (2 of 2): find move 9");
}

TEST_F(MistakeReviewTest, TheDeckOffStartsNoReview) {
  store_.missed("h:aa", 7);
  next_day();
  view_.enabled = false;
  review_.start();
  // With the deck off, start returns without a box or any window call, even though a card is due.
  EXPECT_TRUE(view_.events.empty());
  EXPECT_TRUE(view_.boxes.empty());
}

// The answer's write refused once: the card in memory, the stored card, the texts shown and the
// deck's due dates agree, and the review goes on to the next card and can be taken again.
TEST_F(MistakeReviewTest, ARefusedAnswerLeavesTheCardDueAndTheReviewGoesOn) {
  view_.local_games = {{"h:aa", 1}, {"h:bb", 2}};
  // Found at the first try, or missed again: either answer's write refused once.
  for (const int attempts : {1, 3}) {
    SCOPED_TRACE(std::to_string(attempts) + " attempts");
    // Each round clears the cards and resets the clock, so both rounds start from the same two due
    // cards.
    db_.exec("DELETE FROM Mistake_Cards");
    clock::set_fixed_now(clock::parse_local_iso("2026-03-01T10:00:00"));
    store_.missed("h:aa", 7);
    store_.missed("h:bb", 9);
    next_day();
    const Card before = *store_.card("h:aa", 7);
    view_.boxes.clear();

    review_.start();
    ASSERT_EQ(review_.card()->game, "h:aa");
    {
      // The next update of Mistake_Cards is refused once, and fired confirms the refusal happened.
      // The fault lasts only for this block.
      test::WriteFaults faults(db_, {"Mistake_Cards"});
      faults.fail_next("Mistake_Cards", "update");
      // answer still returns true: the move was the right answer, and only the save failed.
      ASSERT_TRUE(review_.answer(7, attempts, kReview));
      EXPECT_EQ(faults.fired(), 1);
    }
    // The stored card is as it was, memory holds no answered card, and the player is told.
    const Card stored = *store_.card("h:aa", 7);
    EXPECT_EQ(stored.step, before.step);
    EXPECT_EQ(stored.due, before.due);
    EXPECT_EQ(stored.lapses, before.lapses);
    EXPECT_EQ(stored.at, before.at);
    EXPECT_FALSE(review_.card().has_value());
    EXPECT_EQ(review_.found_count(), 0);
    // The refused save is counted, and the end box reports that count.
    EXPECT_EQ(review_.unsaved_count(), 1);
    EXPECT_NE(view_.feedback.find("Mistake card not saved"), std::string::npos) << view_.feedback;
    EXPECT_NE(view_.feedback.find(test::INJECTED_FAULT), std::string::npos) << view_.feedback;

    // The next card follows and is saved.
    view_.fire();
    ASSERT_TRUE(review_.card().has_value());
    EXPECT_EQ(review_.card()->game, "h:bb");
    ASSERT_TRUE(review_.answer(9, 1, kReview));
    EXPECT_EQ(view_.feedback, "Right! This move comes back later.");
    EXPECT_EQ(store_.card("h:bb", 9)->step, 1);
    view_.fire();
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_FALSE(review_.reviewing());
    // The end box does not promise tomorrow for the card that stays due today.
    EXPECT_EQ(view_.boxes[0].second,
              "Repetition finished: 1 of 2 moves found at the first try.\n"
              "Answers not saved: 1; those moves are still due today. The others come back tomorrow.");

    // The refused card is still due today: the next review asks for it again.
    EXPECT_EQ(store_.counts().due, 1);
    review_.start();
    ASSERT_TRUE(review_.card().has_value());
    EXPECT_EQ(review_.card()->game, "h:aa");
    ASSERT_TRUE(review_.answer(7, 1, kReview));
    // Saved this time, the card moves one step up from its unchanged stored state.
    EXPECT_EQ(store_.card("h:aa", 7)->step, before.step + 1);
    view_.fire();
    EXPECT_EQ(store_.counts().due, 0);
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[1].second,
              "Repetition finished: 1 of 1 moves found at the first try.\nThe others come back tomorrow.");
  }
}

// A server id needs "s:" followed only by decimal digits that fit in int64. A hash needs "h:" and
// a non-empty rest. Empty rests, a sign, letters, overflow and other prefixes all give nothing.
TEST(GameKeys, ServerIdsAndHashesComeOnlyFromTheirOwnKeys) {
  struct Case {
    const char* key;
    std::optional<std::int64_t> server;
    std::optional<std::string> hash;
  };
  const Case cases[] = {
      {"s:1234", 1234, std::nullopt},     {"s:", std::nullopt, std::nullopt},
      {"s:12a", std::nullopt, std::nullopt}, {"s:-1", std::nullopt, std::nullopt},
      {"s:99999999999999999999999", std::nullopt, std::nullopt},
      {"h:00ff", std::nullopt, "00ff"},  {"h:", std::nullopt, std::nullopt},
      {"x:12", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_id_of_key(c.key), c.server) << c.key;
    EXPECT_EQ(hash_of_key(c.key), c.hash) << c.key;
  }
}

TEST(BackgroundSync, OneSyncAtATime) {
  std::vector<std::function<void()>> jobs;
  // The runner only stores each job, so the test decides when the sync actually runs.
  BackgroundSync sync([&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); });
  int runs = 0;
  auto fn = [&runs] {
    ++runs;
    progress_sync::SyncResult r;
    r.error = "Not signed in";
    return r;
  };
  // While a job is pending, start refuses a second one and take gives nothing.
  EXPECT_TRUE(sync.start(fn));
  EXPECT_FALSE(sync.start(fn));
  EXPECT_FALSE(sync.take());
  EXPECT_TRUE(sync.running());
  jobs.at(0)();
  // Once the job has run, take returns its result and running turns false, so start may queue
  // again. runs stays 1 because that second job is never run.
  const auto result = sync.take();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error, "Not signed in");
  EXPECT_FALSE(sync.running());
  EXPECT_TRUE(sync.start(fn));
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavo
