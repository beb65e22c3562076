#pragma once
// The window's side of the mistake deck without a window: missed moves become cards, the
// review walks the cards due today (each in a study of its game, opened just before the
// move to find), and the deck's background sync never overlaps itself. The window carries
// out the effects through MistakeReviewView.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "study/core/background_job.h"
#include "study/core/mistakes.h"
#include "study/core/study_flow.h"
#include "study/remote/progress_sync.h"

namespace tavo {

inline constexpr int NEXT_CARD_MS = 1200;
inline constexpr int SYNC_POLL_MS = 300;
inline constexpr int SYNC_AFTER_START_MS = 1500;

// The server's game id of an "s:<digits>" game key; none for any other key.
std::optional<std::int64_t> server_id_of_key(const std::string& key);
// The hash of an "h:<hash>" game key; none for any other key.
std::optional<std::string> hash_of_key(const std::string& key);

// "🔁 Repeat my mistakes (N)" in the interface language.
std::string mistakes_button_text(std::int64_t due);

// How a card is named to the user: "<game title>, move N"; a game without a known title is
// named as such, never by its key.
std::string card_label(const std::string& title, std::int64_t move);
// The title of a card's game: its summary's, else the local game's through `local_title`.
std::string card_game_title(const MistakeStore& store, const std::string& key,
                            const std::function<std::string(const std::string&)>& local_title);

// One line of the Leeches window, its texts in the interface language.
struct LeechRow {
  Card card;
  std::string game;       // the game's title, or that it is not known
  std::string misses;     // the number
  std::string last_seen;  // local date
  std::string state;      // suspended, or in the review
};
// The owner's leeches at `threshold` and every suspended card, as leeches() orders them.
std::vector<LeechRow> leech_rows(const MistakeStore& store, std::int64_t threshold,
                                 const std::function<std::string(const std::string&)>& local_title);
// The window's line above the list.
std::string leeches_intro_text(std::int64_t threshold, std::size_t rows);
// "8 times" / "8 разів": the leech threshold with its noun agreeing in the current language.
std::string leech_times_text(std::int64_t threshold);

// The paragraph of the review's end box that names the leeches among `answered` as they are
// stored now (suspended ones are not named); empty when there is none.
std::string leeches_met_text(const MistakeStore& store, const std::vector<Card>& answered, std::int64_t threshold,
                             const std::function<std::string(const std::string&)>& local_title);

// What the review asks of the window. Every call comes on the interface thread.
class MistakeReviewView {
 public:
  virtual ~MistakeReviewView() = default;
  virtual bool mistakes_enabled() const = 0;
  virtual bool is_studying() const = 0;
  // Ends the running study as its finish button would.
  virtual void leave_study() = 0;
  // Ends the running study without a summary.
  virtual void finish_study_quietly() = 0;
  // The local game of a card's game key (a server game is copied first); none when there is none.
  virtual std::optional<std::int64_t> local_game_for_key(const std::string& key) = 0;
  // The same handed to `then`: at once, or later for a server game fetched in the background
  // (the window keeps taking input meanwhile); a wait the user cancelled gives none.
  virtual void find_local_game(const std::string& key, std::function<void(std::optional<std::int64_t>)> then) {
    then(local_game_for_key(key));
  }
  // Shows the local games and selects the game; false when it cannot be selected.
  virtual bool select_local_game(std::int64_t game_id) = 0;
  // Starts a study of the selected game in guess-next-move mode for both colours, recorded as
  // a review; `new_run` for the first card of a review, whose studies are one run of their
  // own. False when it did not start.
  virtual bool start_review_study(bool new_run) = 0;
  // Takes the running study back to the position after `moves_played` moves and redraws it.
  virtual void restore_position(int moves_played) = 0;
  virtual void show_feedback(const std::string& text, FeedbackColor color) = 0;
  virtual void information(const std::string& title, const std::string& text) = 0;
  virtual void update_mistakes_button() = 0;
  // Misses that make a card a leech (the setting); 0 for none.
  virtual std::int64_t leech_threshold() const { return DEFAULT_LEECH_THRESHOLD; }
  // The title of a card's game in the local games database; empty when it is not there. Never
  // asks the server.
  virtual std::string local_game_title(const std::string& /*key*/) { return {}; }
  virtual void sync_progress() = 0;
  // A one-shot timer on the interface thread.
  virtual void schedule(int delay_ms, std::function<void()> fn) = 0;
};

class MistakeReview {
 public:
  MistakeReview(MistakeStore& store, MistakeReviewView& view);

  // A completed move that took `attempts` clicks: a miss (more than one click) makes or
  // restarts the card of the game, unless the deck is off or the game is only viewed.
  void note_mistake(const std::optional<std::string>& game_key, int move, int attempts,
                    const std::optional<std::string>& session_mode);

  // Starts a review of the cards due today, replacing any earlier one.
  void start();
  // Opens the next card's game, or ends the review.
  void next();
  // A completed move of a study: true when it answered the review card, which is then found
  // (one click) or missed again, and the next card follows after NEXT_CARD_MS.
  // Only a study the review itself started can answer: a card whose study the user ended by
  // hand is left for the next review, and later ordinary studies do not touch it.
  bool answer(int move, int attempts, const std::optional<std::string>& session_mode);

  bool reviewing() const { return card_.has_value() || !queue_.empty() || looking_up_; }
  const std::optional<Card>& card() const { return card_; }
  std::size_t cards_left() const { return queue_.size(); }
  int total() const { return total_; }
  int found_count() const { return found_; }
  // Answers of this review whose card could not be saved (those cards stay due today).
  int unsaved_count() const { return unsaved_; }
  // The cards of this review answered so far, in order.
  const std::vector<Card>& answered() const { return answered_; }

 private:
  void clear();
  // Looks up the front card's game and opens it, or ends the review when none is left.
  void open_next();
  void open(const Card& card, std::optional<std::int64_t> game);
  void finish();

  MistakeStore& store_;
  MistakeReviewView& view_;
  std::deque<Card> queue_;
  int total_ = 0;
  int found_ = 0;
  int unsaved_ = 0;
  std::vector<Card> answered_;
  bool run_started_ = false;
  std::optional<Card> card_;
  // Counts reviews started, so that a game found for an earlier one is not opened.
  std::uint64_t generation_ = 0;
  bool looking_up_ = false;
};

// The background sync of the deck: at most one at a time, its result read on the interface
// thread by polling.
class BackgroundSync {
 public:
  using SyncFn = std::function<progress_sync::SyncResult()>;
  explicit BackgroundSync(BackgroundRunner runner = run_on_worker_thread) : runner_(std::move(runner)) {}

  bool running() const { return box_ != nullptr; }
  // Starts `sync` on a worker; false (and nothing started) while one is running.
  bool start(SyncFn sync);
  // The result once it has arrived; the sync then no longer runs.
  std::optional<progress_sync::SyncResult> take();
  // Forgets the running sync: its result, when it comes, is read by nobody.
  void abandon() { box_.reset(); }

 private:
  BackgroundRunner runner_;
  std::shared_ptr<Mailbox<progress_sync::SyncResult>> box_;
};

}  // namespace tavo
