// The review's answer write refused once: the card in memory, the stored card, the texts shown
// and the deck's due dates agree, and the review goes on to the next card and can be taken again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/core/mistake_review.h"
#include "study/localization/localization.h"
#include "support/clock.h"
#include "test_support/scoped_home.h"
#include "test_support/temp_dir.h"
#include "test_support/write_faults.h"

namespace tavo {
namespace {

using ::testing::HasSubstr;

// Records what the review asks of the window; every game can be studied.
class ReviewWindow : public MistakeReviewView {
 public:
  std::vector<std::string> feedback;
  std::vector<std::string> boxes;
  std::deque<std::function<void()>> timers;
  bool studying = false;

  bool mistakes_enabled() const override { return true; }
  bool is_studying() const override { return studying; }
  void leave_study() override { studying = false; }
  void finish_study_quietly() override { studying = false; }
  std::optional<std::int64_t> local_game_for_key(const std::string&) override { return 1; }
  bool select_local_game(std::int64_t) override { return true; }
  bool start_review_study() override { return studying = true; }
  void restore_position(int) override {}
  void show_feedback(const std::string& text, FeedbackColor) override { feedback.push_back(text); }
  void information(const std::string&, const std::string& text) override { boxes.push_back(text); }
  void update_mistakes_button() override {}
  void sync_progress() override {}
  void schedule(int, std::function<void()> fn) override { timers.push_back(std::move(fn)); }
  void fire() {
    ASSERT_FALSE(timers.empty());
    auto fn = std::move(timers.front());
    timers.pop_front();
    fn();
  }
};

class MistakeReviewFaultTest : public ::testing::Test {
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

  test::TempDir dir_;
  std::optional<test::ScopedHome> home_;
  SQLite::Database db_{(dir_ / "study.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
  MistakeStore store_{db_};
  ReviewWindow view_;
  MistakeReview review_{store_, view_};
};

const std::optional<std::string> kReview = std::string(MODE_MISTAKE_REVIEW);

TEST_F(MistakeReviewFaultTest, ARefusedAnswerLeavesTheCardDueAndTheReviewGoesOn) {
  // Found at the first try, or missed again: either answer's write refused once.
  for (const int attempts : {1, 3}) {
    SCOPED_TRACE(std::to_string(attempts) + " attempts");
    db_.exec("DELETE FROM Mistake_Cards");
    clock::set_fixed_now(clock::parse_local_iso("2026-03-01T10:00:00"));
    store_.missed("h:aa", 7);
    store_.missed("h:bb", 9);
    clock::set_fixed_now(clock::parse_local_iso("2026-03-02T10:00:00"));
    const Card before = *store_.card("h:aa", 7);
    view_ = ReviewWindow();

    review_.start();
    ASSERT_EQ(review_.card()->game, "h:aa");
    {
      test::WriteFaults faults(db_, {"Mistake_Cards"});
      faults.fail_next("Mistake_Cards", "update");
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
    EXPECT_THAT(view_.feedback.back(), HasSubstr("Mistake card not saved"));
    EXPECT_THAT(view_.feedback.back(), HasSubstr(test::INJECTED_FAULT));

    // The next card follows and is saved.
    view_.fire();
    ASSERT_TRUE(review_.card().has_value());
    EXPECT_EQ(review_.card()->game, "h:bb");
    ASSERT_TRUE(review_.answer(9, 1, kReview));
    EXPECT_EQ(view_.feedback.back(), "Right! This move comes back later.");
    EXPECT_EQ(store_.card("h:bb", 9)->step, 1);
    view_.fire();
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_FALSE(review_.reviewing());
    // The end box does not promise tomorrow for the card that stays due today.
    EXPECT_EQ(view_.boxes[0],
              "Repetition finished: 1 of 2 moves found at the first try.\n"
              "Answers not saved: 1; those moves are still due today. The others come back tomorrow.");

    // The refused card is still due today: the next review asks for it again.
    EXPECT_EQ(store_.counts().due, 1);
    review_.start();
    ASSERT_TRUE(review_.card().has_value());
    EXPECT_EQ(review_.card()->game, "h:aa");
    ASSERT_TRUE(review_.answer(7, 1, kReview));
    EXPECT_EQ(store_.card("h:aa", 7)->step, before.step + 1);
    view_.fire();
    EXPECT_EQ(store_.counts().due, 0);
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[1], "Repetition finished: 1 of 1 moves found at the first try.\nThe others come back tomorrow.");
  }
}

}  // namespace
}  // namespace tavo
