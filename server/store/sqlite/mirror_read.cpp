// Reading the games' mirror from SQLite, and knowing when it must be read again.
#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "server/store/sqlite/sqlite_internal.h"

namespace tavo::server::sqlite_store {

// Every game's collection, date and sort ranks, each column read in its own order from the
// index that keeps it sorted, and every game's answer object.
std::shared_ptr<const GamesMirror> read_mirror(SQLite::Database& db, StatementCache& cache, std::int64_t changes) {
  // The builder is seeded with the change counter, so the finished mirror records which state of
  // the games it reflects.
  MirrorBuilder build(changes);
  {
    CachedQuery q(db, cache, Sql{}.add("SELECT Game_ID, Collection FROM Games"));
    sqlite3_stmt* raw = q.get();
    while (q.step()) {
      // A non-text Collection is passed as nullptr. The view points into SQLite's row buffer and
      // is valid only until the next step.
      if (sqlite3_column_type(raw, 1) == SQLITE_TEXT) {
        const std::string_view code(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        build.add_game(sqlite3_column_int64(raw, 0), &code);
      } else {
        build.add_game(sqlite3_column_int64(raw, 0), nullptr);
      }
    }
  }
  const char* const columns[] = {"Game_Date", "Black_Player", "White_Player", "Result", "Tournament", "Num_Moves"};
  // Reads 1 + kSorts entries of columns, with c as the index into the array. Sorting ties by
  // Game_ID gives a stable total order within each column.
  for (int c = 0; c < 1 + GamesMirror::kSorts; ++c) {
    build.begin_column(c);
    CachedQuery q(db, cache, Sql{}.add(std::string("SELECT Game_ID, ") + columns[c] + " FROM Games ORDER BY " +
                                       columns[c] + ", Game_ID"));
    sqlite3_stmt* raw = q.get();
    while (q.step()) {
      const int type = sqlite3_column_type(raw, 1);
      std::string_view bytes;
      // Only text and blob values carry bytes. For other types the view stays empty, and the
      // integer flag with both numeric readings carries the value.
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(raw, 1));
        if (p != nullptr) bytes = std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
      }
      build.column_row(sqlite3_column_int64(raw, 0), value_kind(type), type == SQLITE_INTEGER,
                       sqlite3_column_int64(raw, 1), sqlite3_column_double(raw, 1), bytes);
    }
  }
  {
    build.begin_summaries();
    // Summaries arrive in Game_ID order.
    CachedQuery q(db, cache, Sql{}.add(std::string("SELECT ") + kSummaryColumns + " FROM Games ORDER BY Game_ID"));
    while (q.step()) {
      append_summary(build.summaries(), q.get());
      build.end_summary();
    }
  }
  return build.finish();
}

std::optional<std::int64_t> games_changes(SQLite::Database& db, StatementCache& cache) {
  CachedQuery q(db, cache, Sql{}.add("SELECT Changes FROM Games_Changes WHERE Id = 1"));
  // A missing counter row gives nullopt, and current_mirror then returns null.
  if (!q.step()) return std::nullopt;
  return sqlite3_column_int64(q.get(), 0);
}

std::shared_ptr<const GamesMirror> current_mirror(MirrorHolder& holder, SQLite::Database& db, StatementCache& cache,
                                                  const std::function<void()>& rebuild_elsewhere) {
  const auto changes = games_changes(db, cache);
  if (!changes) return nullptr;
  // The reader passed to holder.take captures db and cache by reference, and it reads the mirror
  // at whatever counter value it is handed.
  return holder.take(
      *changes, [&](std::int64_t at) { return read_mirror(db, cache, at); }, rebuild_elsewhere);
}

}  // namespace tavo::server::sqlite_store
