#pragma once
// What searches read of every game, kept in memory by a store and checked against the
// database's count of changes to its games on every request, and the pages picked from it. The
// store reads it (its own SQL) and finds the names a text matches; picking a page is the same
// for every store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/store/server_store.h"

namespace tavo::server {

// What a search reads of every game, kept in memory and shared by the store's connections: each
// value as its rank in the database's order (equal values share a rank; both stores order texts
// byte by byte), so that filtering and picking a page compare integers. Games lie in (collection, date, id) order,
// so one collection's date range is one run.
struct GamesMirror {
  static constexpr int kSorts = 5;  // Black_Player, White_Player, Result, Tournament, Num_Moves
  enum Kind : int { kNull = 0, kNumber = 1, kText = 2, kBlob = 3 };
  struct Game {
    std::int32_t collection;  // -1 for a value no query can name (not text)
    std::int32_t date;
    std::int32_t sort[kSorts];
    std::int32_t place;  // in `by_date`
    std::int64_t id;
  };
  // A value as the database orders it: kinds first (null, number, text, blob), then texts and
  // blobs byte by byte.
  struct Value {
    int kind = kNull;
    std::string bytes;
  };
  // Sort slots whose values are kept by rank, for finding a name's rank.
  static constexpr int kNamed[] = {0, 1, 3};  // Black_Player, White_Player, Tournament
  std::int64_t changes = 0;  // the database's count of changes to its games when read
  std::vector<Game> games;
  std::unordered_map<std::string, std::int32_t> collections;
  std::vector<Value> dates;  // by rank; rank 0 unused
  std::vector<Value> names[std::size(kNamed)];  // by rank, as dates
  // The same names as search texts are compared with them (text_fold.h); empty for values that
  // are no text (or blob).
  std::vector<std::string> folded[std::size(kNamed)];
  std::vector<std::int32_t> by_date;  // places in `games` in (date, id) order
  // Per named column, the games of each rank as places in `by_date`, ascending: those of rank r
  // are places[start[r] .. start[r + 1]).
  struct Postings {
    std::vector<std::int32_t> start, places;
  };
  Postings postings[std::size(kNamed)];
  // Per sort column, the places in `by_date` in (rank, id) order.
  std::vector<std::int32_t> by_sort[kSorts];
  // Each game's object in a page's answer, as the store writes it, in id order: that of
  // games[i] is summaries[summary_at[k] .. summary_at[k + 1]) with k = summary_of[i].
  std::string summaries;
  std::vector<std::size_t> summary_at;
  std::vector<std::int32_t> summary_of;
};

// The current mirror; replaced whole when the games change, so a request keeps the one it took.
struct MirrorHolder {
  std::mutex guard;  // for every member
  std::shared_ptr<const GamesMirror> current;
  bool building = false;
  std::thread rebuild;  // reading it again after a change

  // The held mirror when it is of `changes` (the count this request's snapshot sees); else null,
  // and the request asks the database. With none held yet `read_here(changes)` reads it now and
  // the caller waits; after a change `read_elsewhere` reads it on its own thread and hands it to
  // `install`, so that no request waits for it.
  template <class ReadHere>
  std::shared_ptr<const GamesMirror> take(std::int64_t changes, ReadHere read_here,
                                          const std::function<void()>& read_elsewhere) {
    std::unique_lock lock(guard);
    if (current && current->changes == changes) return current;
    // An older snapshot than the mirror's (the count only grows): the database answers it.
    if (building || (current && current->changes > changes)) return nullptr;
    building = true;
    if (current && read_elsewhere) {
      // The previous rebuild has ended (building was false): its thread only has to be joined.
      if (rebuild.joinable()) rebuild.join();
      try {
        rebuild = std::thread(read_elsewhere);
      } catch (...) {
        building = false;
        throw;
      }
      return nullptr;
    }
    lock.unlock();
    std::shared_ptr<const GamesMirror> m;
    try {
      m = read_here(changes);
    } catch (...) {
      lock.lock();
      building = false;
      throw;
    }
    lock.lock();
    current = m;
    building = false;
    return m;
  }

  // Ends a read made elsewhere: `m` (null when it failed) replaces an older mirror.
  void install(std::shared_ptr<const GamesMirror> m) {
    std::lock_guard lock(guard);
    if (m && (!current || current->changes < m->changes)) current = std::move(m);
    building = false;
  }

  // Waits for a rebuild under way; its thread takes `guard` to finish, so it is joined outside.
  void finish_rebuild() {
    std::unique_lock lock(guard);
    std::thread running = std::move(rebuild);
    lock.unlock();
    if (running.joinable()) running.join();
  }
};

// Tells where a column's values change as rows come in the database's order of that column:
// equal values share a rank.
class RankCounter {
 public:
  // The rank of the next row's value: its kind, and its number (exact when an integer) or bytes.
  std::int32_t next(int kind, bool is_integer, std::int64_t integer, double real, std::string_view bytes);
  const std::string& bytes() const { return bytes_; }
  int kind() const { return kind_; }

 private:
  std::int32_t rank_ = 0;
  int kind_ = GamesMirror::kNull;
  bool is_integer_ = true;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string bytes_;
};

// Makes a mirror of what a store reads in one snapshot, in this order: every game, then each
// column in the database's (value, id) order, then every game's answer object in id order.
class MirrorBuilder {
 public:
  explicit MirrorBuilder(std::int64_t changes);
  // A game and its collection (null when the value is no text).
  void add_game(std::int64_t id, const std::string_view* collection);
  // Starts a column: 0 the date, 1 + slot a sort column (see mirror_slot()).
  void begin_column(int column);
  void column_row(std::int64_t id, int kind, bool is_integer, std::int64_t integer, double real, std::string_view bytes);
  // Then each game's answer object is appended to summaries(), and ended.
  void begin_summaries() {
    m_->summaries.reserve(m_->games.size() * 224);
    m_->summary_at.reserve(m_->games.size() + 1);
  }
  std::string& summaries() { return m_->summaries; }
  void end_summary();
  std::shared_ptr<const GamesMirror> finish();

 private:
  GamesMirror::Game& game(std::int64_t id);

  std::shared_ptr<GamesMirror> m_;
  std::vector<std::int32_t> read_order_[1 + GamesMirror::kSorts];  // places in id order, as read
  int column_ = -1;
  RankCounter ranks_;
  std::vector<GamesMirror::Value>* kept_ = nullptr;
};

// The places [offset, offset + limit) of `keys` in `before`'s order, as `id` gives them: only the
// page is sorted, after the rest is split off around it.
template <class Key, class Before, class Id>
std::vector<std::int64_t> pick_page(std::vector<Key>& keys, std::int64_t offset, std::int64_t limit, Before before,
                                    Id id) {
  const auto first = static_cast<std::size_t>(offset);
  if (first >= keys.size()) return {};
  const std::size_t last = std::min(keys.size(), static_cast<std::size_t>(offset + limit));
  const auto begin = keys.begin();
  std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(first), keys.end(), before);
  std::partial_sort(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last), keys.end(),
                    before);
  std::vector<std::int64_t> ids;
  for (std::size_t i = first; i < last; ++i) ids.push_back(id(keys[i]));
  return ids;
}

// Where a sort column's ranks are in a mirrored game; -1 for the id alone, -2 for the date.
int mirror_slot(std::string_view column);

// The ranks in mirrored names column `named` (0 black, 1 white, 2 tournament) of the names that
// hold `text` (text_fold.h).
std::vector<std::int32_t> ranks_holding(const GamesMirror& m, std::size_t named, const std::string& text);

// The games a query's player and tournament select, as one bit per place in date order; none
// when the query names neither.
struct MirrorFilter {
  bool any = false;
  std::vector<std::uint64_t> bits;
};

// The filter of a query whose player matched names of these ranks as black and as white, and
// whose tournament matched these (each ignored when the query names no such text).
MirrorFilter mirror_filter(const GamesMirror& m, const GameQuery& query, const std::vector<std::int32_t>& blacks,
                           const std::vector<std::int32_t>& whites, const std::vector<std::int32_t>& tournaments);
// The same with the names found in memory.
MirrorFilter mirror_filter(const GamesMirror& m, const GameQuery& query);

struct MirrorPage {
  std::vector<std::int32_t> games;  // places in `games`
  std::int64_t total = 0;  // the matches
};

// The games of one page, in the scan's order, and the number of matches, picked from the mirror.
// `slot` is the sort column's place in a game's ranks (mirror_slot()).
MirrorPage mirror_page(const GamesMirror& m, const GameQuery& query, const MirrorFilter& filter, int slot,
                       bool descending, std::int64_t offset, std::int64_t limit);

// A page picked from the mirror: its games' kept objects between the answer's head and tail.
std::string kept_page_text(const GamesMirror& m, const std::vector<std::int32_t>& games, std::int64_t total,
                           std::int64_t page, std::int64_t pages);

}  // namespace tavo::server
