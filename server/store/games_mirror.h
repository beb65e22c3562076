#pragma once
// What searches read of every game, kept in memory by a store and checked against the
// database's count of changes to its games on every request, and the pages picked from it. The
// store reads it (its own SQL) and finds the names a text matches; picking a page is the same
// for every store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/store/server_store.h"

namespace tavo::server {

// What a search reads of every game, kept in memory and shared by the store's connections: each value as its rank in SQLite's order (equal values share a rank), so
// that filtering and picking a page compare integers. Games lie in (collection, date, id) order,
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

  // Waits for a rebuild under way; its thread takes `guard` to finish, so it is joined outside.
  void finish_rebuild() {
    std::unique_lock lock(guard);
    std::thread running = std::move(rebuild);
    lock.unlock();
    if (running.joinable()) running.join();
  }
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

// The ranks in a mirrored column of `values`, as IN compares them (same kind, same bytes). A
// value no game has there has no rank.
std::vector<std::int32_t> ranks_of(const std::vector<GamesMirror::Value>& by_rank,
                                   const std::vector<GamesMirror::Value>& values);

// The games a query's player and tournament select, as one bit per place in date order; none
// when the query names neither.
struct MirrorFilter {
  bool any = false;
  std::vector<std::uint64_t> bits;
};

// The filter of a query whose player matched `players` and tournament `tournaments` (the
// distinct values found by the store; ignored when the query names no such text).
MirrorFilter mirror_filter(const GamesMirror& m, const GameQuery& query, const std::vector<GamesMirror::Value>& players,
                           const std::vector<GamesMirror::Value>& tournaments);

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
