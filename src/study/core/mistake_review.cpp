/*
 * Turns study events into mistake-deck changes and drives a review of due cards through
 * MistakeReviewView. note_mistake records a miss. start loads the due cards into queue_, then
 * next, open_next, the find_local_game callback and open select each card's game, start a review
 * study and rewind to just before the card's move. answer saves the card as found or missed and
 * schedules next after NEXT_CARD_MS, so the cycle repeats until the queue is empty and finish
 * shows the end box. generation_ stops an asynchronous lookup from a replaced review, and clear
 * resets all review state. BackgroundSync keeps at most one worker's mailbox.
 */
#include "study/core/mistake_review.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "study/localization/localization.h"
#include "support/log.h"

namespace tavo {
namespace {

auto logger() { return log::get("mistake_review"); }

// True only when at least one character follows `from` and every one of them is an ASCII digit;
// for example "s:" gives false and "s:12" gives true.
bool all_digits(const std::string& s, std::size_t from) {
  if (s.size() <= from) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

// For example "s:42" gives 42, while "s:", "s:4a" and "h:42" give none. The 20-character limit
// leaves at most 18 digits for stoll.
std::optional<std::int64_t> server_id_of_key(const std::string& key) {
  // Longer than any id the server hands out would overflow: such a key names no server game.
  if (key.rfind("s:", 0) != 0 || !all_digits(key, 2) || key.size() > 20) return std::nullopt;
  return std::stoll(key.substr(2));
}

// The hash is everything after the "h:" prefix and its contents are not checked; "h:" alone gives
// none, so an empty hash is never returned.
std::optional<std::string> hash_of_key(const std::string& key) {
  if (key.rfind("h:", 0) != 0 || key.size() == 2) return std::nullopt;
  return key.substr(2);
}

std::string mistakes_button_text(std::int64_t due) {
  return "🔁 " + tr("repeat_mistakes") + " (" + std::to_string(due) + ")";
}

// An empty title is replaced by the translated "unknown game" text, so a card is never labelled by
// a blank.
std::string card_label(const std::string& title, std::int64_t move) {
  return trf("card_label", {{"title", title.empty() ? tr("card_game_unknown") : title},
                            {"move", std::to_string(move)}});
}

// The stored Game_Progress title wins. `local_title` is asked only when that title is empty and a
// callback was given, so an empty function is allowed.
std::string card_game_title(const MistakeStore& store, const std::string& key,
                            const std::function<std::string(const std::string&)>& local_title) {
  std::string title = store.game_title(key);
  if (title.empty() && local_title) title = local_title(key);
  return title;
}

// Each (game, move) is looked at once, so a card answered twice in one review is named once. Each
// card is read again from the store, so its state after this review's answers decides. Cards that
// have since been removed, are not leeches at `threshold`, or are suspended are left out. For
// example, answered A3, B7, A3 checks A3 and B7 only.
std::string leeches_met_text(const MistakeStore& store, const std::vector<Card>& answered, std::int64_t threshold,
                             const std::function<std::string(const std::string&)>& local_title) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::int64_t>> seen;
  for (const Card& a : answered) {
    if (std::find(seen.begin(), seen.end(), std::pair{a.game, a.move}) != seen.end()) continue;
    seen.emplace_back(a.game, a.move);
    const std::optional<Card> now = store.card(a.game, a.move);
    if (!now || !now->is_leech(threshold) || now->is_suspended()) continue;
    names.push_back("• " + card_label(card_game_title(store, now->game, local_title), now->move) + " — " +
                    trp("leech_misses", now->miss_count(), {{"count", std::to_string(now->miss_count())}}));
  }
  // With no leech the result is empty, and finish then appends nothing to its text.
  if (names.empty()) return {};
  std::string list;
  for (const std::string& n : names) list += "\n" + n;
  // The heading is pluralised by the number of names. Each name starts on a new line beneath it.
  return trp("review_leeches_met", static_cast<long long>(names.size()),
             {{"count", std::to_string(names.size())}, {"times", leech_times_text(threshold)}}) +
         list;
}

// Rows keep the order that store.leeches returns. A title that cannot be found shows the
// translated "unknown game" text instead of the key.
std::vector<LeechRow> leech_rows(const MistakeStore& store, std::int64_t threshold,
                                 const std::function<std::string(const std::string&)>& local_title) {
  std::vector<LeechRow> rows;
  for (const Card& c : store.leeches(threshold)) {
    const std::string title = card_game_title(store, c.game, local_title);
    rows.push_back({c, title.empty() ? tr("card_game_unknown") : title, std::to_string(c.miss_count()),
                    card_last_seen(c), tr(c.is_suspended() ? "leech_state_suspended" : "leech_state_in_review")});
  }
  return rows;
}

std::string leech_times_text(std::int64_t threshold) {
  return trp("times_count", threshold, {{"count", std::to_string(threshold)}});
}

std::string leeches_intro_text(std::int64_t threshold, std::size_t rows) {
  // The "off" text wins whenever the threshold is 0 or below, even when `rows` is not zero because
  // suspended cards are still listed.
  if (threshold <= 0) return tr("leeches_intro_off");
  if (rows == 0) return trf("leeches_none", {{"times", leech_times_text(threshold)}});
  return trf("leeches_intro", {{"times", leech_times_text(threshold)}});
}

MistakeReview::MistakeReview(MistakeStore& store, MistakeReviewView& view) : store_(store), view_(view) {}

// One attempt is a right first click, not a miss. Nothing is recorded when the deck is off, the
// game is only being viewed, or it has no key. A failure of the store is caught, so the study
// keeps running.
void MistakeReview::note_mistake(const std::optional<std::string>& game_key, int move, int attempts,
                                 const std::optional<std::string>& session_mode) {
  if (!view_.mistakes_enabled() || attempts <= 1 || session_mode == MODE_VIEW_GAME || !game_key) return;
  try {
    store_.missed(*game_key, move);
  } catch (const std::exception& e) {
    // The study goes on; the move is simply not remembered, and the player is told so.
    logger()->error("Mistake card not saved: {}", e.what());
    view_.show_feedback(format_message(tr("review_not_saved"), {{"error", e.what()}}), FeedbackColor::Red);
  }
}

// Bumping generation_ makes a find_local_game callback still pending for the previous review
// return without opening anything.
void MistakeReview::clear() {
  ++generation_;
  looking_up_ = false;
  queue_.clear();
  card_.reset();
  total_ = 0;
  found_ = 0;
  unsaved_ = 0;
  answered_.clear();
  run_started_ = false;
}

// With nothing due, only an information box with the deck counts appears, and any running review
// or study is left as it is. Otherwise the running study is left before clear, so that its own
// finish runs first.
void MistakeReview::start() {
  if (!view_.mistakes_enabled()) return;
  const std::vector<Card> due = store_.due();
  if (due.empty()) {
    const DeckCounts counts = store_.counts();
    view_.information(tr("repeat_mistakes"),
                      format_message(tr("no_mistakes_due"), {{"active", std::to_string(counts.active)},
                                                             {"learnt", std::to_string(counts.learnt)}}));
    return;
  }
  if (view_.is_studying()) view_.leave_study();
  clear();
  queue_.assign(due.begin(), due.end());
  total_ = static_cast<int>(due.size());
  next();
}

// Called from the timer that answer sets, and also as the review's entry point through start.
void MistakeReview::next() {
  // The previous card's study, still open so that its answer could be seen.
  if (view_.is_studying()) view_.finish_study_quietly();
  card_.reset();
  open_next();
}

// The card is popped before its lookup, so a game that cannot be opened is skipped rather than
// retried. looking_up_ keeps reviewing() true while the lookup is pending, and `generation` is
// captured by value so that the callback can detect a newer review.
void MistakeReview::open_next() {
  if (queue_.empty()) return finish();
  const Card card = queue_.front();
  queue_.pop_front();
  looking_up_ = true;
  const std::uint64_t generation = generation_;
  view_.find_local_game(card.game, [this, card, generation](std::optional<std::int64_t> game) {
    if (generation != generation_) return;  // a newer review replaced this one
    looking_up_ = false;
    open(card, game);
  });
}

// A card whose game cannot be found or selected, or whose study does not start, is skipped without
// calling found or missed, so it stays due for the next review. Only the first study that actually
// starts passes new_run as true. Restoring to move - 1 leaves the card's move as the next one to
// play. For example, with total 5 and 4 cards still queued, the feedback says card 1 of 5.
void MistakeReview::open(const Card& card, std::optional<std::int64_t> game) {
  if (!game || !view_.select_local_game(*game)) return open_next();
  card_ = card;
  if (!view_.start_review_study(!run_started_)) {
    card_.reset();
    return open_next();
  }
  run_started_ = true;
  view_.restore_position(static_cast<int>(card.move) - 1);
  view_.show_feedback(format_message(tr("review_find_move"),
                                     {{"move", std::to_string(card.move)},
                                      {"number", std::to_string(total_ - static_cast<int>(queue_.size()))},
                                      {"total", std::to_string(total_)}}),
                      FeedbackColor::Blue);
}

// The counters and answers are copied before clear(), because clear() zeroes them. The end box
// appears only when a review had cards, while the button update and sync_progress run every time.
// A failed leech read is logged and leaves the summary without its leech paragraph.
void MistakeReview::finish() {
  const int total = total_;
  const int found = found_;
  const int unsaved = unsaved_;
  const std::vector<Card> answered = answered_;
  clear();
  view_.update_mistakes_button();
  // A card whose answer was not saved is still due today: the end box must not promise tomorrow.
  if (total != 0) {
    std::string text = format_message(tr(unsaved == 0 ? "review_done" : "review_done_unsaved"),
                                      {{"found", std::to_string(found)},
                                       {"total", std::to_string(total)},
                                       {"unsaved", std::to_string(unsaved)}});
    std::string leeches;
    try {
      leeches = leeches_met_text(store_, answered, view_.leech_threshold(),
                                 [this](const std::string& key) { return view_.local_game_title(key); });
    } catch (const std::exception& e) {
      logger()->error("Leeches of the review not read: {}", e.what());
    }
    if (!leeches.empty()) text += "\n\n" + leeches;
    view_.information(tr("repeat_mistakes"), text);
  }
  view_.sync_progress();
}

// An answer is accepted only for the current card's move in a review-mode study. card_ is reset
// before saving, so a second completed move cannot answer the same card again, and answered_
// records the card even when saving fails.
bool MistakeReview::answer(int move, int attempts, const std::optional<std::string>& session_mode) {
  if (!card_ || card_->move != move || session_mode != MODE_MISTAKE_REVIEW) return false;
  const Card card = *card_;
  card_.reset();
  answered_.push_back(card);
  try {
    if (attempts <= 1) {
      store_.found(card.game, card.move);
      ++found_;
      view_.show_feedback(tr("review_right"), FeedbackColor::Green);
    } else {
      store_.missed(card.game, card.move);
      view_.show_feedback(tr("review_again"), FeedbackColor::Orange);
    }
  } catch (const std::exception& e) {
    // The card stays as it was, due again at the next review.
    ++unsaved_;
    logger()->error("Mistake card not saved: {}", e.what());
    view_.show_feedback(format_message(tr("review_not_saved"), {{"error", e.what()}}), FeedbackColor::Red);
  }
  // The due count on the button follows each answer, not only the end of the review.
  view_.update_mistakes_button();
  // The lambda captures this, so the MistakeReview must outlive the timer. The next card opens
  // only after the answer's feedback has been shown.
  view_.schedule(NEXT_CARD_MS, [this] { next(); });
  return true;
}

// box_ stays set from start until take() delivers a result or abandon() is called, so running() is
// true for that whole span.
bool BackgroundSync::start(SyncFn sync) {
  if (running()) return false;
  box_ = start_job<progress_sync::SyncResult>(runner_, std::move(sync));
  return true;
}

// box_ is kept while the mailbox gives nothing yet, and reset once a result has arrived, which
// lets start() launch the next sync.
std::optional<progress_sync::SyncResult> BackgroundSync::take() {
  if (!box_) return std::nullopt;
  std::optional<progress_sync::SyncResult> result = box_->take();
  if (result) box_.reset();
  return result;
}

}  // namespace tavo
