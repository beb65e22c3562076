// Reading the games' mirror from SQLite, and knowing when it must be read again.
#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "server/store/sqlite/sqlite_internal.h"

namespace tavo::server::sqlite_store {
namespace {

// Tells where a column's values change as rows come in SQLite's order of that column: equal
// values (by that order) share a rank.
class RankCounter {
 public:
  // The rank of this row's value in `column`.
  std::int32_t next(sqlite3_stmt* q, int column) {
    const int type = sqlite3_column_type(q, column);
    const int kind = type == SQLITE_FLOAT ? SQLITE_INTEGER : type;
    bool same = rank_ > 0 && kind == kind_;
    std::string_view bytes;
    if (kind == SQLITE_TEXT || kind == SQLITE_BLOB) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(q, column));
      bytes = p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(q, column)));
    }
    if (kind == SQLITE_INTEGER) {
      // As key_less(): integers exactly, a real against anything as doubles.
      const bool is_integer = type == SQLITE_INTEGER;
      const std::int64_t integer = sqlite3_column_int64(q, column);
      const double real = sqlite3_column_double(q, column);
      same = same && (is_integer && is_integer_ ? integer == integer_ : real == real_);
      is_integer_ = is_integer;
      integer_ = integer;
      real_ = real;
    } else if (kind == SQLITE_TEXT || kind == SQLITE_BLOB) {
      same = same && bytes == std::string_view(bytes_);
      bytes_.assign(bytes);
    }
    kind_ = kind;
    if (!same) ++rank_;
    return rank_;
  }
  const std::string& bytes() const { return bytes_; }
  int kind() const { return kind_; }

 private:
  std::int32_t rank_ = 0;
  int kind_ = SQLITE_NULL;
  bool is_integer_ = true;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string bytes_;
};

// The games' answer objects, read in id order. `stored` is each game's place in `games` by its
// place in id order.
void read_summaries(SQLite::Database& db, StatementCache& cache, const std::vector<std::int32_t>& stored, GamesMirror& m) {
  m.summary_at.reserve(stored.size() + 1);
  m.summaries.reserve(stored.size() * 224);
  {
    CachedQuery q(db, cache, Sql{}.add(std::string("SELECT ") + kSummaryColumns + " FROM Games ORDER BY Game_ID"));
    while (q.step()) {
      m.summary_at.push_back(m.summaries.size());
      append_summary(m.summaries, q.get());
    }
  }
  m.summary_at.push_back(m.summaries.size());
  // Read in the same snapshot as the rest, so it holds every game once.
  if (m.summary_at.size() != stored.size() + 1) throw std::runtime_error("The games changed while they were read.");
  if (m.summaries.capacity() > m.summaries.size() + m.summaries.size() / 8) m.summaries.shrink_to_fit();
  m.summary_of.resize(stored.size());
  for (std::size_t k = 0; k < stored.size(); ++k) m.summary_of[static_cast<std::size_t>(stored[k])] = static_cast<std::int32_t>(k);
}

}  // namespace

// Every game's collection, date and sort ranks, each column read in its own order from the
// index that keeps it sorted.
std::shared_ptr<const GamesMirror> read_mirror(SQLite::Database& db, StatementCache& cache, std::int64_t changes) {
  auto m = std::make_shared<GamesMirror>();
  m->changes = changes;
  {
    CachedQuery q(db, cache, Sql{}.add("SELECT Game_ID, Collection FROM Games"));
    sqlite3_stmt* raw = q.get();
    while (q.step()) {
      GamesMirror::Game& g = m->games.emplace_back();
      g.id = sqlite3_column_int64(raw, 0);
      g.collection = -1;
      if (sqlite3_column_type(raw, 1) == SQLITE_TEXT) {
        const std::string code(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        g.collection = m->collections.try_emplace(code, static_cast<std::int32_t>(m->collections.size())).first->second;
      }
    }
  }
  std::sort(m->games.begin(), m->games.end(),
            [](const GamesMirror::Game& a, const GamesMirror::Game& b) { return a.id < b.id; });
  auto game = [&m](std::int64_t id) -> GamesMirror::Game& {
    return *std::lower_bound(m->games.begin(), m->games.end(), id,
                             [](const GamesMirror::Game& g, std::int64_t at) { return g.id < at; });
  };
  const char* const columns[] = {"Game_Date", "Black_Player", "White_Player", "Result", "Tournament", "Num_Moves"};
  // Each column is read in (value, id) order: the games' places in id order, as read, give the
  // date order and the sort orders without sorting again.
  std::vector<std::int32_t> read_order[1 + GamesMirror::kSorts];
  for (int c = 0; c < 1 + GamesMirror::kSorts; ++c) {
    read_order[c].reserve(m->games.size());
    std::vector<GamesMirror::Value>* kept = c == 0 ? &m->dates : nullptr;
    for (std::size_t n = 0; n < std::size(GamesMirror::kNamed); ++n) {
      if (GamesMirror::kNamed[n] == c - 1) kept = &m->names[n];
    }
    if (kept != nullptr) kept->emplace_back();
    CachedQuery q(db, cache, Sql{}.add(std::string("SELECT Game_ID, ") + columns[c] + " FROM Games ORDER BY " +
                                       columns[c] + ", Game_ID"));
    sqlite3_stmt* raw = q.get();
    RankCounter ranks;
    while (q.step()) {
      const std::int32_t rank = ranks.next(raw, 1);
      GamesMirror::Game& g = game(sqlite3_column_int64(raw, 0));
      (c == 0 ? g.date : g.sort[c - 1]) = rank;
      read_order[c].push_back(static_cast<std::int32_t>(&g - m->games.data()));
      if (kept != nullptr && static_cast<std::size_t>(rank) == kept->size()) {
        kept->push_back({value_kind(ranks.kind()), ranks.kind() == SQLITE_TEXT || ranks.kind() == SQLITE_BLOB ? ranks.bytes() : ""});
      }
    }
    if (kept != nullptr) kept->shrink_to_fit();
  }
  for (std::size_t i = 0; i < m->games.size(); ++i) m->games[i].place = static_cast<std::int32_t>(i);  // id order, for now
  std::sort(m->games.begin(), m->games.end(), [](const GamesMirror::Game& a, const GamesMirror::Game& b) {
    return std::tie(a.collection, a.date, a.id) < std::tie(b.collection, b.date, b.id);
  });
  m->games.shrink_to_fit();
  std::vector<std::int32_t> stored(m->games.size());  // by place in id order
  for (std::size_t i = 0; i < m->games.size(); ++i) stored[static_cast<std::size_t>(m->games[i].place)] = static_cast<std::int32_t>(i);
  // Every read is of one snapshot, so each holds every game once.
  m->by_date.resize(m->games.size());
  for (std::size_t i = 0; i < m->by_date.size(); ++i) {
    m->by_date[i] = stored[static_cast<std::size_t>(read_order[0][i])];
    m->games[static_cast<std::size_t>(m->by_date[i])].place = static_cast<std::int32_t>(i);
  }
  for (int slot = 0; slot < GamesMirror::kSorts; ++slot) {
    std::vector<std::int32_t>& order = m->by_sort[slot];
    order.resize(m->games.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      order[i] = m->games[static_cast<std::size_t>(stored[static_cast<std::size_t>(read_order[slot + 1][i])])].place;
    }
  }
  for (std::size_t n = 0; n < std::size(GamesMirror::kNamed); ++n) {
    GamesMirror::Postings& p = m->postings[n];
    const int slot = GamesMirror::kNamed[n];
    p.start.assign(m->names[n].size() + 1, 0);
    for (const GamesMirror::Game& g : m->games) ++p.start[static_cast<std::size_t>(g.sort[slot]) + 1];
    for (std::size_t r = 1; r < p.start.size(); ++r) p.start[r] += p.start[r - 1];
    p.places.resize(m->games.size());
    std::vector<std::int32_t> next(p.start.begin(), p.start.end() - 1);
    for (std::size_t i = 0; i < m->by_date.size(); ++i) {
      const GamesMirror::Game& g = m->games[static_cast<std::size_t>(m->by_date[i])];
      p.places[static_cast<std::size_t>(next[static_cast<std::size_t>(g.sort[slot])]++)] = static_cast<std::int32_t>(i);
    }
  }
  read_summaries(db, cache, stored, *m);
  return m;
}

std::optional<std::int64_t> games_changes(SQLite::Database& db, StatementCache& cache) {
  CachedQuery q(db, cache, Sql{}.add("SELECT Changes FROM Games_Changes WHERE Id = 1"));
  if (!q.step()) return std::nullopt;
  return sqlite3_column_int64(q.get(), 0);
}

// The mirror of the games as this transaction sees them; null while it is being read (the
// request then asks SQLite). With no mirror yet the caller reads it; after a change the held one
// is read again by `rebuild_elsewhere` on its own thread, so no request waits for it.
std::shared_ptr<const GamesMirror> current_mirror(MirrorHolder& holder, SQLite::Database& db, StatementCache& cache,
                                                  const std::function<void()>& rebuild_elsewhere) {
  const auto changes = games_changes(db, cache);
  if (!changes) return nullptr;
  std::unique_lock lock(holder.guard);
  if (holder.current && holder.current->changes == *changes) return holder.current;
  // An older snapshot than the mirror's (the counter only grows): SQLite answers it.
  if (holder.building || (holder.current && holder.current->changes > *changes)) return nullptr;
  holder.building = true;
  if (holder.current && rebuild_elsewhere) {
    // The previous rebuild has ended (building was false): its thread only has to be joined.
    if (holder.rebuild.joinable()) holder.rebuild.join();
    try {
      holder.rebuild = std::thread(rebuild_elsewhere);
    } catch (...) {
      holder.building = false;
      throw;
    }
    return nullptr;
  }
  lock.unlock();
  std::shared_ptr<const GamesMirror> m;
  try {
    m = read_mirror(db, cache, *changes);
  } catch (...) {
    lock.lock();
    holder.building = false;
    throw;
  }
  lock.lock();
  holder.current = m;
  holder.building = false;
  return m;
}

}  // namespace tavo::server::sqlite_store
