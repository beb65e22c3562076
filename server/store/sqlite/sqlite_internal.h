#pragma once
// The SQLite store's pieces share these: the connections with their prepared statements, the
// statements' texts and values, and the functions one piece calls in another.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "server/connection_pool.h"
#include "server/store/games_mirror.h"
#include "server/store/sqlite/sqlite_store.h"

namespace tavo::server::sqlite_store {

// Fields of Search_Values.
constexpr int kPlayers = 0;
constexpr int kTournaments = 1;

// The triggers that keep the search tables in step with each game added (schema.cpp), and
// their names.
extern const std::string kGamesAddedTriggers;
const char* const kDropGamesAddedTriggers =
    "DROP TRIGGER IF EXISTS games_values_added; DROP TRIGGER IF EXISTS games_change_added; "
    "DROP TRIGGER IF EXISTS games_counted;";

const char* const kSummaryColumns =
    "Game_ID, Black_Player, Black_Rank, White_Player, White_Rank, Result, Game_Date, Tournament, "
    "Num_Moves, Collection";

// Statements prepared once per connection and reused: a search runs the same few shapes of
// statement over and over, and preparing them cost as much as stepping some.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement of this text, reset and without bindings.
  sqlite3_stmt* get(const std::string& text) {
    if (auto it = statements_.find(text); it != statements_.end()) return it->second;
    // Texts come in a bounded number of shapes; the bound only guards against surprises.
    if (statements_.size() >= 256) clear();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      throw SQLite::Exception(db_, sqlite3_errcode(db_));
    }
    statements_.emplace(text, stmt);
    return stmt;
  }

 private:
  void clear() {
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// A statement of the cache in use: reset and its values cleared when done with. Should its
// text already be running (one statement nested in another), it gets a statement of its own.
class InUse {
 public:
  InUse(StatementCache& cache, sqlite3* db, const std::string& text) : db_(db), stmt_(cache.get(text)) {
    if (sqlite3_stmt_busy(stmt_)) {
      stmt_ = nullptr;
      if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt_, nullptr) != SQLITE_OK) {
        throw SQLite::Exception(db_, sqlite3_errcode(db_));
      }
      own_ = true;
    }
  }
  ~InUse() {
    if (own_) {
      sqlite3_finalize(stmt_);
    } else {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

  // Binds a text that outlives the statement's use; an empty one as null when asked.
  void text(int index, const std::string& value, bool empty_is_null = false) {
    if (empty_is_null && value.empty()) {
      sqlite3_bind_null(stmt_, index);
    } else {
      sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
  }
  void number(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  // True with a row, false when done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SQLite::Exception(db_, rc);
    return rc == SQLITE_ROW;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool own_ = false;
};

using Bound = std::variant<std::string, std::int64_t>;

// A statement's text with the values bound to its ? in order.
struct Sql {
  std::string text;
  std::vector<Bound> values;

  Sql& add(const std::string& more, std::initializer_list<Bound> bound = {}) {
    text += more;
    values.insert(values.end(), bound);
    return *this;
  }
  Sql& add(const Sql& other) {
    text += other.text;
    values.insert(values.end(), other.values.begin(), other.values.end());
    return *this;
  }
};

inline SQLite::Statement prepare(SQLite::Database& db, const Sql& sql, const std::string& prefix = "") {
  SQLite::Statement q(db, prefix + sql.text);
  int index = 1;
  for (const Bound& v : sql.values) {
    if (const auto* text = std::get_if<std::string>(&v)) {
      q.bind(index++, *text);
    } else {
      q.bind(index++, std::get<std::int64_t>(v));
    }
  }
  return q;
}

// A statement of the connection's cache with a text's values bound.
class CachedQuery : public InUse {
 public:
  CachedQuery(SQLite::Database& db, StatementCache& cache, const Sql& sql) : InUse(cache, db.getHandle(), sql.text) {
    int index = 1;
    for (const Bound& v : sql.values) {
      if (const auto* text = std::get_if<std::string>(&v)) {
        // The query's values may go before the statement is done with.
        sqlite3_bind_text(get(), index++, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        number(index++, std::get<std::int64_t>(v));
      }
    }
  }
};

// The first column of a one-row statement as a number (0 without a row).
std::int64_t single_number(SQLite::Database& db, StatementCache& cache, const Sql& sql);

// A read transaction begun and ended by the connection's cached statements: a search is too
// short for parsing BEGIN and ROLLBACK anew each time not to show.
class ReadTransaction {
 public:
  ReadTransaction(SQLite::Database& db, StatementCache& cache);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SQLite::Database& db_;
  StatementCache& cache_;
};

// SQLite's order of kinds (null, numbers, texts, blobs) as the mirror keeps it.
inline int value_kind(int type) {
  switch (type) {
    case SQLITE_NULL: return GamesMirror::kNull;
    case SQLITE_TEXT: return GamesMirror::kText;
    case SQLITE_BLOB: return GamesMirror::kBlob;
    default: return GamesMirror::kNumber;
  }
}

nlohmann::json text_or_null(const SQLite::Column& c);
// One row of kSummaryColumns as the answer's object.
nlohmann::json summary(SQLite::Statement& q);
nlohmann::json summary(sqlite3_stmt* q);
// The same object as summary() in the serializer's text: members in name order, no blanks.
void append_summary(std::string& out, sqlite3_stmt* q);

// The values of one field that `text` is part of, as the search matches them (search_sql.cpp).
Sql matching_values(int field, const std::string& text);

// Searches answered by SQLite's indexes (search_sql.cpp).
struct SearchPlan {
  Sql count;
  // When set, (sort value, id) of every match: the page's ids are picked from these.
  std::optional<Sql> keys;
  // Given the count and the picked ids (when there are keys), the page's statement.
  std::function<Sql(std::int64_t total, const std::vector<std::int64_t>& ids)> page;
  // The count, when the plan needed it to choose and has run it already.
  std::optional<std::int64_t> total = std::nullopt;
};
SearchPlan plan_search(const GameQuery& query, SQLite::Database& db, StatementCache& cache);
// The ids of one page, in order, from (sort value, id) rows.
std::vector<std::int64_t> page_ids(SQLite::Database& db, StatementCache& cache, const Sql& sql, std::int64_t total,
                                   bool descending, std::int64_t offset, std::int64_t limit);
bool only_collection(const GameQuery& q);
// The count of a search with no condition but the collection: the kept totals.
Sql plain_count(const GameQuery& query);

// The mirror (mirror_read.cpp).
std::optional<std::int64_t> games_changes(SQLite::Database& db, StatementCache& cache);
std::shared_ptr<const GamesMirror> read_mirror(SQLite::Database& db, StatementCache& cache, std::int64_t changes);
// The mirror of the games as this transaction sees them; null while it is being read (the
// request then asks SQLite). With no mirror yet the caller reads it; after a change the held one
// is read again by `rebuild_elsewhere` on its own thread, so no request waits for it.
std::shared_ptr<const GamesMirror> current_mirror(MirrorHolder& holder, SQLite::Database& db, StatementCache& cache,
                                                  const std::function<void()>& rebuild_elsewhere);

}  // namespace tavo::server::sqlite_store

namespace tavo::server {

struct SqliteStore::Pool : ConnectionPool<SQLite::Database> {
  MirrorHolder mirror;

  // One per connection, made with the pool and never changed after, so threads read the map
  // without a lock; a cache is used only by its connection's lease. Destroyed before the
  // connections, as the statements must be.
  std::unordered_map<sqlite3*, std::unique_ptr<sqlite_store::StatementCache>> caches;

  sqlite_store::StatementCache& cache(SQLite::Database& db) { return *caches.at(db.getHandle()); }
};

}  // namespace tavo::server
