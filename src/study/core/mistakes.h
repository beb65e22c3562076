#pragma once
// The mistake deck: moves missed during a study come back as cards on a fixed schedule,
// beside a short summary of every studied game. Both are synced with the user's account,
// so the schedule, the game keys and the record forms must agree on every client.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/db/study_database.h"
#include "support/clock.h"
#include "support/sqlite_row.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace tavo {

// Days until a card is due again, by step index (a card's step after a first-try find).
inline constexpr std::array<int, 6> INTERVALS = {1, 3, 7, 21, 60, 180};
// The step at which a card is learnt.
inline constexpr std::int64_t LEARNT_STEP = 6;

// One missed move of one game.
struct Card {
  std::string game;         // game key
  std::int64_t move = 0;    // 1 = first move of the main line
  std::int64_t step = 0;    // first-try finds since the last miss
  std::string due;          // local date "YYYY-MM-DD"
  std::int64_t lapses = 0;  // misses after the card was made
  bool active = true;       // false once learnt
  std::string at;           // UTC "YYYY-MM-DDTHH:MM:SS" of the last change
  // Left out of the review until resumed. None for a card received without it (from an older
  // client or server): not suspended, and a merge keeps what is known here.
  std::optional<bool> suspended;
  // Misses in all since the card was made or its misses were reset; none as for `suspended`,
  // which counts as lapses + 1.
  std::optional<std::int64_t> misses;

  bool is_suspended() const { return suspended.value_or(false); }
  std::int64_t miss_count() const;
  // A card missed `threshold` times or more; no card is one while the threshold is 0.
  bool is_leech(std::int64_t threshold) const { return threshold > 0 && miss_count() >= threshold; }

  bool operator==(const Card&) const = default;
};

// Misses that make a card a leech, unless the setting says otherwise; 0 turns leeches off.
inline constexpr std::int64_t DEFAULT_LEECH_THRESHOLD = 8;
inline constexpr char LEECH_THRESHOLD_SETTING[] = "leech_threshold";
// The setting's value: a whole number from 0 to 1000, else the default.
std::int64_t leech_threshold_from(const std::optional<std::string>& setting);

// The local date the card was last answered: its due date less the interval its step set.
std::string card_last_seen(const Card& card);

struct DeckCounts {
  std::int64_t due = 0;     // active cards due today or earlier
  std::int64_t active = 0;  // all active cards, the due ones included
  std::int64_t learnt = 0;  // inactive cards

  bool operator==(const DeckCounts&) const = default;
};

// The text a server game's local copy carries in `Source` before the server's game id.
// Formed from the host of the configured study server.
std::string deck_source_prefix();

// The name of a game that is the same on every client: "s:<id>" when `Source` is the
// prefix followed by decimal digits only, else "h:<Hash>" when the hash is not empty,
// else none (the game takes no part in the deck).
std::optional<std::string> game_key(const Row& game, const std::string& source_prefix = deck_source_prefix());

// The sync record of a card: game, move, step, due, lapses, active, at, in this order, then
// suspended and misses when known (older clients and servers read past them).
nlohmann::ordered_json card_record(const Card& card);
// {"due": n, "active": n, "learnt": n}
nlohmann::ordered_json counts_record(const DeckCounts& counts);

// The cards and game summaries of one owner (study_database.h) in one SQLite database: every
// read and write concerns that owner's rows only. The store does not own the
// connection; it must be used only on the thread that uses that connection. Every change
// commits before it returns. Database errors propagate as SQLite::Exception. The `today`
// arguments are local dates "YYYY-MM-DD"; an unreadable date throws std::invalid_argument.
class MistakeStore {
 public:
  // Creates the tables Mistake_Cards and Game_Progress when missing.
  explicit MistakeStore(SQLite::Database& db, std::string owner = OFFLINE_OWNER);

  const std::string& owner() const { return owner_; }
  // From now on the store reads and writes `owner`'s records.
  void set_owner(std::string owner) { owner_ = std::move(owner); }

  std::optional<Card> card(const std::string& game, std::int64_t move) const;

  // Makes the card, or starts an existing one over (active again, due tomorrow, one more lapse).
  Card missed(const std::string& game, std::int64_t move, const std::string& today = clock::today_local());
  // Advances an existing card after a first-try find; none (and nothing stored) without a card.
  std::optional<Card> found(const std::string& game, std::int64_t move,
                            const std::string& today = clock::today_local());

  // Active cards due on or before `today` and not suspended, by due date, then game key, then move.
  std::vector<Card> due(const std::string& today = clock::today_local()) const;
  // Suspended cards count as active, never as due.
  DeckCounts counts(const std::string& today = clock::today_local()) const;

  // Active cards that are leeches at `threshold`, and every suspended active card: most misses
  // first, then game key, then move.
  std::vector<Card> leeches(std::int64_t threshold) const;
  // Suspends or resumes a card; false (and nothing stored) when there is no such card.
  bool set_suspended(const std::string& game, std::int64_t move, bool suspended);
  // Counts the card's misses from zero again and resumes it: it is no longer a leech.
  bool reset_misses(const std::string& game, std::int64_t move);

  // Cards due on each of the `days` days from `today` (suspended and learnt ones left out);
  // the first day also holds the overdue ones.
  std::vector<std::int64_t> forecast(int days, const std::string& today = clock::today_local()) const;

  // The title the game's summary carries; empty when there is none.
  std::string game_title(const std::string& game) const;

  // Retires every active card as learnt (a change the account learns of at the next sync).
  void clear();

  // Records a finished study of a game.
  void studied(const std::string& game, const std::string& title, std::int64_t total_moves,
               std::int64_t first_try);

  // {"cards": [...], "games": [...]}: every record not yet synced, in table order.
  nlohmann::ordered_json unsynced() const;

  // Applies the account's records: a received record replaces a local one that is not newer.
  // Any JSON value is accepted; unreadable records are skipped. Returns the number of cards
  // that were new or changed.
  int merge(const nlohmann::json& received);
  int merge(const nlohmann::ordered_json& received);

  // Marks the records of a sent object as synced, each only while the stored version is
  // still exactly the one that was sent.
  void mark_synced(const nlohmann::json& sent);
  void mark_synced(const nlohmann::ordered_json& sent);

 private:
  template <class Json>
  int merge_impl(const Json& received);
  template <class Json>
  void mark_synced_impl(const Json& sent);

  SQLite::Database& db_;
  std::string owner_;
};

}  // namespace tavo
