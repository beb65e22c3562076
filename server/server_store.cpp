#include "server/server_store.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <optional>
#include <functional>
#include <variant>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include "server/connection_pool.h"
#include "server/credentials.h"
#include "server/login_throttle.h"
#include "server/user_names.h"
#include "study/core/mistakes.h"
#include "support/clock.h"
#include "support/sha256.h"
#include "support/sqlite_row.h"
#include "support/utf8.h"

namespace tavo::server {
namespace {

using nlohmann::json;

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS Accounts (
  Account_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  Password_Hash TEXT NOT NULL,
  Email TEXT,
  Created_At TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS Tokens (
  Digest TEXT PRIMARY KEY,
  Account_ID INTEGER NOT NULL,
  Expires_At INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tokens_expiry ON Tokens(Expires_At);
CREATE TABLE IF NOT EXISTS Collections (
  Code TEXT PRIMARY KEY,
  Position INTEGER NOT NULL,
  Name_En TEXT NOT NULL,
  Name_Uk TEXT NOT NULL,
  About_En TEXT NOT NULL DEFAULT '',
  About_Uk TEXT NOT NULL DEFAULT '',
  Total INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS Games (
  Game_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Collection TEXT NOT NULL,
  Black_Player TEXT,
  Black_Rank TEXT,
  White_Player TEXT,
  White_Rank TEXT,
  Result TEXT,
  Game_Date TEXT,
  Tournament TEXT,
  Num_Moves INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS Game_Records (
  Game_ID INTEGER PRIMARY KEY,
  Collection TEXT NOT NULL,
  SGF_Digest TEXT NOT NULL,
  SGF TEXT NOT NULL,
  UNIQUE (Collection, SGF_Digest)
);
CREATE INDEX IF NOT EXISTS idx_games_collection_date ON Games(Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_black_white ON Games(Black_Player, White_Player);
-- Every sort column beside the collection and date, so that a page of a collection's years is
-- put in order from this index alone.
CREATE INDEX IF NOT EXISTS idx_games_collection_date_sorts
  ON Games(Collection, Game_Date, Black_Player, White_Player, Result, Tournament, Num_Moves);
CREATE TABLE IF NOT EXISTS Reports (
  Report_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Game_ID INTEGER NOT NULL,
  Account_ID INTEGER,
  Message TEXT NOT NULL,
  Move INTEGER,
  Source TEXT,
  Created_At TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS Progress_Cards (
  Account_ID INTEGER NOT NULL,
  Game_Key TEXT NOT NULL,
  Move INTEGER NOT NULL,
  Step INTEGER NOT NULL,
  Due TEXT NOT NULL,
  Lapses INTEGER NOT NULL,
  Active INTEGER NOT NULL,
  Updated_At TEXT NOT NULL,
  PRIMARY KEY (Account_ID, Game_Key, Move)
);
CREATE TABLE IF NOT EXISTS Progress_Games (
  Account_ID INTEGER NOT NULL,
  Game_Key TEXT NOT NULL,
  Title TEXT,
  Studied INTEGER NOT NULL,
  Last_Studied TEXT,
  Moves INTEGER NOT NULL,
  First_Try INTEGER NOT NULL,
  Updated_At TEXT NOT NULL,
  PRIMARY KEY (Account_ID, Game_Key)
);
)SQL";

// The kept counts of a game's values: added for a new row, taken away for an old one.
const std::string kCountNew = R"SQL(
  INSERT INTO Search_Counts (Side, Value, Games)
    SELECT 0, new.Black_Player, 1 WHERE new.Black_Player IS NOT NULL
    UNION ALL SELECT 1, new.White_Player, 1 WHERE new.White_Player IS NOT NULL
    UNION ALL SELECT 2, new.Tournament, 1 WHERE new.Tournament IS NOT NULL
    ON CONFLICT (Side, Value) DO UPDATE SET Games = Games + 1;
  INSERT INTO Search_Dates (Collection, Game_Date, Games)
    SELECT new.Collection, new.Game_Date, 1 WHERE new.Game_Date IS NOT NULL
    ON CONFLICT (Collection, Game_Date) DO UPDATE SET Games = Games + 1;
)SQL";
const std::string kUncountOld = R"SQL(
  UPDATE Search_Counts SET Games = Games - 1 WHERE (Side = 0 AND Value = old.Black_Player)
    OR (Side = 1 AND Value = old.White_Player) OR (Side = 2 AND Value = old.Tournament);
  UPDATE Search_Dates SET Games = Games - 1 WHERE Collection = old.Collection AND Game_Date = old.Game_Date;
)SQL";

// Substring search by index: the distinct players and tournaments of all games, kept in step
// by triggers, with a trigram index over them. A search finds the few values that contain its
// text and then the games through the columns' own indexes. Values of games changed or removed
// stay behind; they only cost a look-up.
const std::string kSearchSchema = R"SQL(
CREATE TABLE IF NOT EXISTS Search_Values (
  Value_ID INTEGER PRIMARY KEY,
  Field INTEGER NOT NULL,
  Value TEXT NOT NULL,
  UNIQUE (Field, Value)
);
CREATE VIRTUAL TABLE IF NOT EXISTS Search_Trigrams USING fts5(
  Value, content = 'Search_Values', content_rowid = 'Value_ID', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS search_values_added AFTER INSERT ON Search_Values BEGIN
  INSERT INTO Search_Trigrams (rowid, Value) VALUES (new.Value_ID, new.Value);
END;
CREATE TRIGGER IF NOT EXISTS search_values_removed AFTER DELETE ON Search_Values BEGIN
  INSERT INTO Search_Trigrams (Search_Trigrams, rowid, Value) VALUES ('delete', old.Value_ID, old.Value);
END;
CREATE TRIGGER IF NOT EXISTS games_values_added AFTER INSERT ON Games BEGIN
  INSERT OR IGNORE INTO Search_Values (Field, Value)
    SELECT 0, new.Black_Player WHERE new.Black_Player IS NOT NULL
    UNION ALL SELECT 0, new.White_Player WHERE new.White_Player IS NOT NULL
    UNION ALL SELECT 1, new.Tournament WHERE new.Tournament IS NOT NULL;
END;
CREATE TRIGGER IF NOT EXISTS games_values_changed AFTER UPDATE OF Black_Player, White_Player, Tournament ON Games BEGIN
  INSERT OR IGNORE INTO Search_Values (Field, Value)
    SELECT 0, new.Black_Player WHERE new.Black_Player IS NOT NULL
    UNION ALL SELECT 0, new.White_Player WHERE new.White_Player IS NOT NULL
    UNION ALL SELECT 1, new.Tournament WHERE new.Tournament IS NOT NULL;
END;
-- How many games each name has as black (side 0), as white (1) and each tournament (2), and
-- each collection per date, so that the count of a search by one kind of condition is a sum
-- over a few rows instead of a pass over thousands of index entries. Kept by triggers in the
-- same transaction as the game.
CREATE TABLE IF NOT EXISTS Search_Counts (
  Side INTEGER NOT NULL,
  Value TEXT NOT NULL,
  Games INTEGER NOT NULL,
  PRIMARY KEY (Side, Value)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS Search_Dates (
  Collection TEXT NOT NULL,
  Game_Date TEXT NOT NULL,
  Games INTEGER NOT NULL,
  PRIMARY KEY (Collection, Game_Date)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_search_dates_date ON Search_Dates(Game_Date, Games);
-- Bumped in the same transaction as any change of Games, by this process or another, so that
-- what is kept of the games in memory is known to be current with one look-up.
CREATE TABLE IF NOT EXISTS Games_Changes (
  Id INTEGER PRIMARY KEY CHECK (Id = 1),
  Changes INTEGER NOT NULL
);
INSERT OR IGNORE INTO Games_Changes (Id, Changes) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS games_change_added AFTER INSERT ON Games BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
END;
CREATE TRIGGER IF NOT EXISTS games_change_removed AFTER DELETE ON Games BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
END;
CREATE TRIGGER IF NOT EXISTS games_change_updated AFTER UPDATE ON Games BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
END;
)SQL"
    "CREATE TRIGGER IF NOT EXISTS games_counted AFTER INSERT ON Games BEGIN" + kCountNew + R"SQL(END;
CREATE TRIGGER IF NOT EXISTS games_uncounted AFTER DELETE ON Games BEGIN)SQL" + kUncountOld + R"SQL(END;
CREATE TRIGGER IF NOT EXISTS games_recounted
  AFTER UPDATE OF Black_Player, White_Player, Tournament, Collection, Game_Date ON Games BEGIN)SQL" +
    kUncountOld + kCountNew + R"SQL(END;
-- One index per sort column in the order of a page (the column, then the id), carrying every
-- filtered column, so that a filtered page walks it and reads only the games it shows.
DROP INDEX IF EXISTS idx_games_date;
DROP INDEX IF EXISTS idx_games_black;
DROP INDEX IF EXISTS idx_games_white;
DROP INDEX IF EXISTS idx_games_tournament;
DROP INDEX IF EXISTS idx_games_moves;
DROP INDEX IF EXISTS idx_games_result;
CREATE INDEX IF NOT EXISTS idx_games_by_date
  ON Games(Game_Date, Game_ID, Black_Player, White_Player, Tournament, Collection);
CREATE INDEX IF NOT EXISTS idx_games_by_black
  ON Games(Black_Player, Game_ID, White_Player, Tournament, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_white
  ON Games(White_Player, Game_ID, Black_Player, Tournament, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_tournament
  ON Games(Tournament, Game_ID, Black_Player, White_Player, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_moves
  ON Games(Num_Moves, Game_ID, Black_Player, White_Player, Tournament, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_result
  ON Games(Result, Game_ID, Black_Player, White_Player, Tournament, Collection, Game_Date);
)SQL";

// Fields of Search_Values.
constexpr int kPlayers = 0;
constexpr int kTournaments = 1;

// Sort names of the search and their columns; the only names that reach the SQL text.
const std::pair<const char*, const char*> kSortColumns[] = {
    {"id", "Game_ID"},         {"black", "Black_Player"}, {"white", "White_Player"},
    {"result", "Result"},      {"date", "Game_Date"},     {"tournament", "Tournament"},
    {"moves", "Num_Moves"},
};

// The index in page order of each sort column that carries the collection and date.
const std::pair<const char*, const char*> kWalkIndexes[] = {
    {"Black_Player", "idx_games_by_black"}, {"White_Player", "idx_games_by_white"},
    {"Tournament", "idx_games_by_tournament"}, {"Num_Moves", "idx_games_by_moves"},
    {"Result", "idx_games_by_result"},
};

const char* const kSummaryColumns =
    "Game_ID, Black_Player, Black_Rank, White_Player, White_Rank, Result, Game_Date, Tournament, "
    "Num_Moves, Collection";

json text_or_null(const SQLite::Column& c) { return c.isNull() ? json(nullptr) : json(c.getString()); }

json summary(SQLite::Statement& q) {
  return json{{"game_id", q.getColumn(0).getInt64()},   {"black_player", text_or_null(q.getColumn(1))},
              {"black_rank", text_or_null(q.getColumn(2))}, {"white_player", text_or_null(q.getColumn(3))},
              {"white_rank", text_or_null(q.getColumn(4))}, {"result", text_or_null(q.getColumn(5))},
              {"game_date", text_or_null(q.getColumn(6))},  {"tournament", text_or_null(q.getColumn(7))},
              {"num_moves", q.getColumn(8).getInt64()},     {"collection", q.getColumn(9).getString()}};
}

// The ESCAPE clause halves the speed of LIKE, so it is added only when the text needs it.
const char* like_escape(const std::string& text) {
  return text.find_first_of("%_\\") == std::string::npos ? "" : " ESCAPE '\\'";
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

nlohmann::ordered_json incoming_progress(const nlohmann::json& received) {
  // A scratch deck skips unreadable records and keeps the newest of repeats.
  SQLite::Database scratch(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  MistakeStore deck(scratch);
  deck.merge(received);
  scratch.exec("UPDATE Mistake_Cards SET Synced = 0; UPDATE Game_Progress SET Synced = 0");
  return deck.unsynced();
}

const char* sort_column(const std::string& name) {
  for (const auto& [sort_name, column] : kSortColumns) {
    if (name == sort_name) return column;
  }
  return "Game_Date";
}

std::string like_pattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

bool is_sort_column(const std::string& name) {
  for (const auto& [sort_name, column] : kSortColumns) {
    if (name == sort_name) return true;
  }
  return false;
}

namespace {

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

// What a page of a collection's years reads of every game, kept in memory and shared by the
// store's connections: each value as its rank in SQLite's order (equal values share a rank), so
// that filtering and picking a page compare integers. Games lie in (collection, date, id) order,
// so one collection's date range is one run.
struct GamesMirror {
  static constexpr int kSorts = 5;  // Black_Player, White_Player, Result, Tournament, Num_Moves
  struct Game {
    std::int32_t collection;  // -1 for a value no query can name (not text)
    std::int32_t date;
    std::int32_t sort[kSorts];
    std::int32_t place;  // in `by_date`
    std::int64_t id;
  };
  struct Value {
    int type = SQLITE_NULL;
    std::string bytes;
  };
  // Sort slots whose values are kept by rank, for finding a name's rank.
  static constexpr int kNamed[] = {0, 1, 3};  // Black_Player, White_Player, Tournament
  std::int64_t changes = 0;  // Games_Changes when read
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
  // Each game's object in a page's answer, as written by append_summary, in id order: that of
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

std::optional<std::int64_t> games_changes(SQLite::Database& db, StatementCache& cache);
std::shared_ptr<const GamesMirror> read_mirror(SQLite::Database& db, StatementCache& cache, std::int64_t changes);
void append_summary(std::string& out, sqlite3_stmt* q);

}  // namespace

struct SqliteStore::Pool : ConnectionPool<SQLite::Database> {
  MirrorHolder mirror;

  // One per connection, made with the pool and never changed after, so threads read the map
  // without a lock; a cache is used only by its connection's lease. Destroyed before the
  // connections, as the statements must be.
  std::unordered_map<sqlite3*, std::unique_ptr<StatementCache>> caches;

  StatementCache& cache(SQLite::Database& db) { return *caches.at(db.getHandle()); }
};

namespace {

// The database holds password hashes and token digests: only its owner may read it. SQLite
// gives its WAL and SHM files the mode of the database file.
void make_private(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    const std::filesystem::path p = file.string() + suffix;
    if (std::filesystem::exists(p, ignored)) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace, ignored);
    }
  }
}

// Older databases lack the confusable skeleton of each name; it is added and filled in.
void add_skeletons(SQLite::Database& db) {
  bool has = false;
  SQLite::Statement columns(db, "PRAGMA table_info(Accounts)");
  while (columns.executeStep()) has = has || columns.getColumn(1).getString() == "Skeleton";
  if (!has) db.exec("ALTER TABLE Accounts ADD COLUMN Skeleton TEXT");
  db.exec("CREATE INDEX IF NOT EXISTS idx_accounts_skeleton ON Accounts(Skeleton)");
  SQLite::Statement missing(db, "SELECT Account_ID, Username FROM Accounts WHERE Skeleton IS NULL");
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (missing.executeStep()) rows.emplace_back(missing.getColumn(0).getInt64(), missing.getColumn(1).getString());
  SQLite::Statement set(db, "UPDATE Accounts SET Skeleton = ? WHERE Account_ID = ?");
  for (const auto& [id, name] : rows) {
    set.reset();
    set.bind(1, name_skeleton(name));
    set.bind(2, id);
    set.exec();
  }
}

bool has_table(SQLite::Database& db, const char* name) {
  SQLite::Statement known(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  known.bind(1, name);
  return known.executeStep();
}

// Databases made before the search index get it here, filled from their games at once.
void add_search_index(SQLite::Database& db) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  const bool had_values = has_table(db, "Search_Values");
  const bool had_counts = has_table(db, "Search_Counts");
  const bool had_dates = has_table(db, "Search_Dates");
  db.exec(kSearchSchema);
  if (!had_values) {
    db.exec("INSERT OR IGNORE INTO Search_Values (Field, Value) "
            "SELECT 0, Black_Player FROM Games WHERE Black_Player IS NOT NULL "
            "UNION SELECT 0, White_Player FROM Games WHERE White_Player IS NOT NULL "
            "UNION SELECT 1, Tournament FROM Games WHERE Tournament IS NOT NULL");
  }
  if (!had_counts) {
    db.exec("INSERT INTO Search_Counts (Side, Value, Games) "
            "SELECT 0, Black_Player, COUNT(*) FROM Games WHERE Black_Player IS NOT NULL GROUP BY Black_Player "
            "UNION ALL SELECT 1, White_Player, COUNT(*) FROM Games WHERE White_Player IS NOT NULL GROUP BY White_Player "
            "UNION ALL SELECT 2, Tournament, COUNT(*) FROM Games WHERE Tournament IS NOT NULL GROUP BY Tournament");
  }
  if (!had_dates) {
    db.exec("INSERT INTO Search_Dates (Collection, Game_Date, Games) SELECT Collection, Game_Date, COUNT(*) "
            "FROM Games WHERE Game_Date IS NOT NULL GROUP BY Collection, Game_Date");
  }
  transaction.commit();
}

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file, std::size_t connections) : pool_(std::make_unique<Pool>()) {
  // SQLite's allocation counters take one lock for the whole process on every allocation, which
  // concurrent searches queue on; nothing here reads them. Only possible before SQLite's first
  // use: when it is too late this changes nothing.
  static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)uncounted;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  if (file != ":memory:") make_private(file);
  for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
    // A connection serves one lease at a time, so SQLite need not lock it on every call.
    auto db = std::make_unique<SQLite::Database>(file.string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
    configure_connection(*db);
    // Readers share the operating system's copy of the file instead of each caching its own.
    db->exec("PRAGMA mmap_size = 1073741824");
    db->exec("PRAGMA temp_store = MEMORY");
    // Without it, binding a new LIKE pattern makes SQLite compile the cached search statement
    // again on its next step, as if the schema had changed.
    sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    if (i == 0) {
      db->exec(kSchema);
      add_skeletons(*db);
      add_search_index(*db);
    }
    pool_->caches.emplace(db->getHandle(), std::make_unique<StatementCache>(db->getHandle()));
    pool_->idle.push_back(std::move(db));
  }
  rebuild_mirror_ = [pool = pool_.get()] {
    std::shared_ptr<const GamesMirror> m;
    try {
      Pool::Lease db(*pool);
      SQLite::Transaction read(*db, SQLite::TransactionBehavior::DEFERRED);
      if (const auto changes = games_changes(*db, pool->cache(*db))) m = read_mirror(*db, pool->cache(*db), *changes);
    } catch (const std::exception&) {
      // Requests keep asking SQLite; the next one that sees the games changed tries again.
    }
    std::lock_guard lock(pool->mirror.guard);
    if (m && (!pool->mirror.current || pool->mirror.current->changes < m->changes)) pool->mirror.current = m;
    pool->mirror.building = false;
  };
}

SqliteStore::~SqliteStore() { pool_->mirror.finish_rebuild(); }


std::unique_ptr<SignInThrottle> SqliteStore::sign_in_throttle(const ThrottleLimits& limits) {
  return std::make_unique<LoginThrottle>(limits);
}

std::optional<Account> SqliteStore::find_account(const std::string& username) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT Account_ID, Username, Password_Hash FROM Accounts WHERE Username = ?");
  q.bind(1, username);
  if (!q.executeStep()) return std::nullopt;
  return Account{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString()};
}

bool SqliteStore::skeleton_taken(const std::string& skeleton) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT 1 FROM Accounts WHERE Skeleton = ?");
  q.bind(1, skeleton);
  return q.executeStep();
}

bool SqliteStore::add_account(const std::string& username, const std::string& skeleton,
                              const std::string& password_hash, const std::optional<std::string>& email) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "INSERT INTO Accounts (Username, Password_Hash, Email, Created_At, Skeleton) "
                      "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM Accounts WHERE Skeleton = ?5) "
                      "ON CONFLICT (Username) DO NOTHING");
  q.bind(5, skeleton);
  q.bind(1, username);
  q.bind(2, password_hash);
  if (email) {
    q.bind(3, *email);
  } else {
    q.bind(3);
  }
  q.bind(4, clock::utc_iso_seconds(clock::now()));
  return q.exec() == 1;
}

void SqliteStore::add_token(const std::string& digest, std::int64_t account_id,
                            std::chrono::system_clock::time_point expires, std::size_t max_per_account) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement q(*db, "INSERT INTO Tokens (Digest, Account_ID, Expires_At) VALUES (?, ?, ?)");
  q.bind(1, digest);
  q.bind(2, account_id);
  q.bind(3, unix_seconds(expires));
  q.exec();
  // The newest tokens stay; rowid order is the order of issue.
  SQLite::Statement oldest(*db,
                           "DELETE FROM Tokens WHERE Account_ID = ?1 AND rowid NOT IN "
                           "(SELECT rowid FROM Tokens WHERE Account_ID = ?1 ORDER BY rowid DESC LIMIT ?2)");
  oldest.bind(1, account_id);
  oldest.bind(2, static_cast<std::int64_t>(std::max<std::size_t>(max_per_account, 1)));
  oldest.exec();
  transaction.commit();
}

bool SqliteStore::remove_token(const std::string& digest) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "DELETE FROM Tokens WHERE Digest = ?");
  q.bind(1, digest);
  return q.exec() > 0;
}

std::optional<Account> SqliteStore::token_account(const std::string& digest, std::chrono::system_clock::time_point now) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT a.Account_ID, a.Username, t.Digest FROM Tokens t "
                      "JOIN Accounts a ON a.Account_ID = t.Account_ID WHERE t.Digest = ? AND t.Expires_At > ?");
  q.bind(1, digest);
  q.bind(2, unix_seconds(now));
  if (!q.executeStep() || !equal_constant_time(q.getColumn(2).getString(), digest)) return std::nullopt;
  return Account{q.getColumn(0).getInt64(), q.getColumn(1).getString(), ""};
}

void SqliteStore::remove_expired_tokens(std::chrono::system_clock::time_point now) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "DELETE FROM Tokens WHERE Expires_At <= ?");
  q.bind(1, unix_seconds(now));
  q.exec();
}

void SqliteStore::put_collection(const Collection& c) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "INSERT INTO Collections (Code, Position, Name_En, Name_Uk, About_En, About_Uk) "
                      "VALUES (?1, (SELECT COALESCE(MAX(Position), 0) + 1 FROM Collections), ?2, ?3, ?4, ?5) "
                      "ON CONFLICT (Code) DO UPDATE SET Name_En = ?2, Name_Uk = ?3, About_En = ?4, About_Uk = ?5");
  q.bind(1, c.code);
  q.bind(2, c.name_en);
  q.bind(3, c.name_uk);
  q.bind(4, c.about_en);
  q.bind(5, c.about_uk);
  q.exec();
}

namespace {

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

// Inserts one record unless the collection holds it already; true when inserted. Records
// and their digests live apart from the summaries so that searches scan only short rows;
// the collection's total is kept with it so that unfiltered pages need no count. An import
// runs these four statements per game, so they are prepared once per connection.
bool insert_game(SQLite::Database& db, StatementCache& cache, const std::string& collection, const std::string& sgf,
                 const GameFacts& f) {
  sqlite3* handle = db.getHandle();
  const std::string digest = sha256_hex(sgf);
  {
    InUse known(cache, handle, "SELECT 1 FROM Game_Records WHERE Collection = ? AND SGF_Digest = ?");
    known.text(1, collection);
    known.text(2, digest);
    if (known.step()) return false;
  }
  {
    InUse total(cache, handle, "UPDATE Collections SET Total = Total + 1 WHERE Code = ?");
    total.text(1, collection);
    total.step();
    if (sqlite3_changes(handle) != 1) throw std::invalid_argument("No collection " + collection);
  }
  {
    InUse q(cache, handle,
            "INSERT INTO Games (Collection, Black_Player, Black_Rank, White_Player, White_Rank, Result, "
            "Game_Date, Tournament, Num_Moves) VALUES (?,?,?,?,?,?,?,?,?)");
    q.text(1, collection);
    int i = 2;
    for (const std::string* text : {&f.black_player, &f.black_rank, &f.white_player, &f.white_rank, &f.result,
                                    &f.game_date, &f.tournament}) {
      q.text(i++, *text, true);
    }
    q.number(i, f.num_moves);
    q.step();
  }
  const std::int64_t id = sqlite3_last_insert_rowid(handle);
  InUse record(cache, handle, "INSERT INTO Game_Records (Game_ID, Collection, SGF_Digest, SGF) VALUES (?, ?, ?, ?)");
  record.number(1, id);
  record.text(2, collection);
  record.text(3, digest);
  record.text(4, sgf);
  record.step();
  return true;
}

}  // namespace

std::optional<std::int64_t> SqliteStore::add_game(const std::string& collection, const std::string& sgf,
                                                  const GameFacts& f) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  if (!insert_game(*db, pool_->cache(*db), collection, sgf, f)) return std::nullopt;
  const std::int64_t id = (*db).getLastInsertRowid();
  transaction.commit();
  return id;
}

std::size_t SqliteStore::add_games(const std::string& collection,
                                   const std::vector<std::pair<std::string, GameFacts>>& games) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  StatementCache& cache = pool_->cache(*db);
  std::size_t added = 0;
  for (const auto& [sgf, facts] : games) added += insert_game(*db, cache, collection, sgf, facts) ? 1 : 0;
  transaction.commit();
  return added;
}

json SqliteStore::collections() {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT Code, Name_En, Name_Uk, About_En, About_Uk, Total FROM Collections ORDER BY Position");
  json list = json::array();
  while (q.executeStep()) {
    list.push_back({{"code", q.getColumn(0).getString()},
                    {"name_en", q.getColumn(1).getString()},
                    {"name_uk", q.getColumn(2).getString()},
                    {"about_en", q.getColumn(3).getString()},
                    {"about_uk", q.getColumn(4).getString()},
                    {"total", q.getColumn(5).getInt64()}});
  }
  return json{{"collections", list}};
}

namespace {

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

SQLite::Statement prepare(SQLite::Database& db, const Sql& sql, const std::string& prefix = "") {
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
std::int64_t single_number(SQLite::Database& db, StatementCache& cache, const Sql& sql) {
  CachedQuery q(db, cache, sql);
  return q.step() ? sqlite3_column_int64(q.get(), 0) : 0;
}

// The values of one field that `text` is part of, as LIKE '%text%' finds them (ASCII letters
// in any case, other characters as they are). Texts of three characters or more are looked up
// by trigram; the trigrams fold case beyond ASCII, so every candidate is checked again by the
// same LIKE. Shorter texts scan the distinct values, which are far fewer than the games.
Sql matching_values(int field, const std::string& text) {
  const std::string like = "v.Value LIKE ?" + std::string(like_escape(text));
  if (utf8::first_invalid(text) == std::string::npos && text.find('\0') == std::string::npos &&
      utf8::length(text) >= 3) {
    std::string phrase = "\"";
    for (char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += "\"";
    return Sql{}.add("SELECT v.Value FROM Search_Trigrams CROSS JOIN Search_Values v ON v.Value_ID = Search_Trigrams.rowid "
                     "WHERE Search_Trigrams MATCH ? AND v.Field = " + std::to_string(field) + " AND " + like,
                     {phrase, like_pattern(text)});
  }
  return Sql{}.add("SELECT v.Value FROM Search_Values v WHERE v.Field = " + std::to_string(field) + " AND " + like,
                   {like_pattern(text)});
}

// The collection and date conditions of a query, each starting with `prefix` (" AND " or
// " WHERE " for the first); `column_mark` goes before the columns ("+" keeps SQLite from
// taking their own indexes).
Sql plain_conditions(const GameQuery& query, const std::string& column_mark = "") {
  Sql where;
  auto add = [&](const std::string& text, const std::string& value) {
    where.add(std::string(where.text.empty() ? " WHERE " : " AND ") + column_mark + text, {value});
  };
  if (!query.collection.empty()) add("Collection = ?", query.collection);
  if (!query.date_from.empty()) add("Game_Date >= ?", query.date_from);
  if (!query.date_to.empty()) add("Game_Date <= ?", query.date_to);
  return where;
}

bool has_plain(const GameQuery& q) { return !q.collection.empty() || !q.date_from.empty() || !q.date_to.empty(); }

// The ids of the games a filtered query selects: one set per condition, each read from an
// index alone, and their intersection.
Sql selected_ids(const GameQuery& query) {
  std::vector<Sql> sets;
  if (!query.player.empty()) {
    const Sql players = Sql{}.add("SELECT Value FROM players");
    sets.push_back(Sql{}
                       .add("SELECT Game_ID FROM Games WHERE Black_Player IN (")
                       .add(players)
                       .add(") UNION SELECT Game_ID FROM Games WHERE White_Player IN (")
                       .add(players)
                       .add(")"));
  }
  if (!query.tournament.empty()) {
    sets.push_back(Sql{}.add("SELECT Game_ID FROM Games WHERE Tournament IN (")
                       .add("SELECT Value FROM tournaments")
                       .add(")"));
  }
  if (has_plain(query)) sets.push_back(Sql{}.add("SELECT Game_ID FROM Games").add(plain_conditions(query)));
  if (sets.size() == 1) return sets.front();
  Sql all;
  for (const Sql& set : sets) all.add(all.text.empty() ? "" : " INTERSECT ").add("SELECT Game_ID FROM (").add(set).add(")");
  return all;
}

// The same selection as conditions on each game, for walking the sort column's index, which
// carries every filtered column: the unary + keeps SQLite from taking the filters' own indexes.
Sql walk_conditions(const GameQuery& query) {
  Sql where = plain_conditions(query, "+");
  auto add = [&](const Sql& condition) { where.add(where.text.empty() ? " WHERE " : " AND ").add(condition); };
  if (!query.player.empty()) {
    const Sql players = Sql{}.add("SELECT Value FROM players");
    add(Sql{}.add("(+Black_Player IN (").add(players).add(") OR +White_Player IN (").add(players).add("))"));
  }
  if (!query.tournament.empty()) {
    add(Sql{}.add("+Tournament IN (").add("SELECT Value FROM tournaments").add(")"));
  }
  return where;
}

// The count of a filtered search. One kind of condition is answered by the kept counts:
// players as black plus as white, less the games where both are among them (read from the
// pair index); tournaments; dates. Several kinds intersect the ids each selects.
Sql filtered_count(const GameQuery& query) {
  const bool players = !query.player.empty();
  const bool tournaments = !query.tournament.empty();
  if (players && !tournaments && !has_plain(query)) {
    const Sql v = Sql{}.add("SELECT Value FROM players");
    return Sql{}
        .add("SELECT (SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side IN (0, 1) AND Value IN (").add(v)
        .add(")) - (SELECT COUNT(*) FROM Games WHERE Black_Player IN (").add(v)
        .add(") AND White_Player IN (").add(v).add("))");
  }
  if (tournaments && !players && !has_plain(query)) {
    return Sql{}.add(
        "SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side = 2 AND Value IN (SELECT Value FROM tournaments)");
  }
  if (!players && !tournaments && (!query.date_from.empty() || !query.date_to.empty())) {
    return Sql{}.add("SELECT COALESCE(SUM(Games), 0) FROM Search_Dates").add(plain_conditions(query));
  }
  return Sql{}.add("SELECT COUNT(*) FROM (").add(selected_ids(query)).add(")");
}

// One game's place in a page's order, read from an index.
struct SortKey {
  int type = 0;  // SQLite's order of kinds: null, number, text, blob
  std::int64_t integer = 0;
  double real = 0;
  bool is_integer = true;
  // Texts and blobs lie in one shared buffer (one allocation for all the keys, not one each).
  std::size_t text_at = 0, text_size = 0;
  std::int64_t id = 0;
};

bool key_less(const SortKey& a, const SortKey& b, const std::string& texts) {
  if (a.type != b.type) return a.type < b.type;
  if (a.type == 1) {
    if (a.is_integer && b.is_integer) {
      if (a.integer != b.integer) return a.integer < b.integer;
    } else {
      const double x = a.is_integer ? static_cast<double>(a.integer) : a.real;
      const double y = b.is_integer ? static_cast<double>(b.integer) : b.real;
      if (x != y) return x < y;
    }
  } else if (a.type > 1) {
    // BINARY collation: bytes, then length; char_traits<char> compares chars as unsigned.
    const std::string_view x(texts.data() + a.text_at, a.text_size);
    const int c = x.compare(std::string_view(texts.data() + b.text_at, b.text_size));
    if (c != 0) return c < 0;
  }
  return a.id < b.id;
}

// The ids of places [offset, offset + limit) of `keys` in `before`'s order: only the page is
// sorted, after the rest is split off around it.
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

// The ids of one page, in order, from (sort value, id) rows: SQLite would sort every match
// through a temporary b-tree; picking the page here costs a fraction of that.
std::vector<std::int64_t> page_ids(SQLite::Database& db, StatementCache& cache, const Sql& sql, std::int64_t total,
                                   bool descending, std::int64_t offset, std::int64_t limit) {
  std::vector<SortKey> all;
  all.reserve(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
  std::string texts;
  texts.reserve(all.capacity() * 16);
  // Read through the C interface: the wrapper's column objects cost more than the read itself.
  CachedQuery keys(db, cache, sql);
  sqlite3_stmt* raw = keys.get();
  while (keys.step()) {
    SortKey& k = all.emplace_back();
    k.id = sqlite3_column_int64(raw, 1);
    switch (sqlite3_column_type(raw, 0)) {
      case SQLITE_INTEGER:
        k.type = 1;
        k.integer = sqlite3_column_int64(raw, 0);
        break;
      case SQLITE_FLOAT:
        k.type = 1;
        k.is_integer = false;
        k.real = sqlite3_column_double(raw, 0);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        k.type = sqlite3_column_type(raw, 0) == SQLITE_TEXT ? 2 : 3;
        const auto* bytes = static_cast<const char*>(k.type == 2 ? static_cast<const void*>(sqlite3_column_text(raw, 0))
                                                                 : sqlite3_column_blob(raw, 0));
        k.text_at = texts.size();
        k.text_size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 0));
        if (bytes != nullptr) texts.append(bytes, k.text_size);
        break;
      }
      default:
        break;
    }
  }
  return pick_page(
      all, offset, limit,
      [descending, &texts](const SortKey& a, const SortKey& b) {
        return descending ? key_less(b, a, texts) : key_less(a, b, texts);
      },
      [](const SortKey& k) { return k.id; });
}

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
        kept->push_back({ranks.kind(), ranks.kind() == SQLITE_TEXT || ranks.kind() == SQLITE_BLOB ? ranks.bytes() : ""});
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

// Where a sort column's ranks are in a mirrored game; -1 for the id alone, -2 for the date.
int mirror_slot(std::string_view column) {
  if (column == "Game_Date") return -2;
  const char* const columns[GamesMirror::kSorts] = {"Black_Player", "White_Player", "Result", "Tournament", "Num_Moves"};
  for (int i = 0; i < GamesMirror::kSorts; ++i) {
    if (column == columns[i]) return i;
  }
  return -1;
}

// The values of `field` that `text` is part of (see matching_values()).
std::vector<GamesMirror::Value> matched_values(SQLite::Database& db, StatementCache& cache, int field,
                                               const std::string& text) {
  std::vector<GamesMirror::Value> values;
  CachedQuery q(db, cache, matching_values(field, text));
  sqlite3_stmt* raw = q.get();
  while (q.step()) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(raw, 0));
    values.push_back({sqlite3_column_type(raw, 0),
                      p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)))});
  }
  return values;
}

// SQLite's order of kinds: null, numbers, texts, blobs.
int kind_order(int type) {
  switch (type) {
    case SQLITE_NULL: return 0;
    case SQLITE_TEXT: return 2;
    case SQLITE_BLOB: return 3;
    default: return 1;
  }
}

// The ranks in a mirrored column of `values`, as IN compares them (same kind, same bytes). A
// value no game has there has no rank.
std::vector<std::int32_t> ranks_of(const std::vector<GamesMirror::Value>& by_rank,
                                   const std::vector<GamesMirror::Value>& values) {
  std::vector<std::int32_t> ranks;
  for (const GamesMirror::Value& v : values) {
    if (kind_order(v.type) < 2) continue;  // names are texts (or blobs)
    // Ranks run in SQLite's order; texts in BINARY order, which string_view's compare keeps.
    const auto it = std::partition_point(by_rank.begin() + 1, by_rank.end(), [&v](const GamesMirror::Value& r) {
      const int a = kind_order(r.type), b = kind_order(v.type);
      return a != b ? a < b : std::string_view(r.bytes) < std::string_view(v.bytes);
    });
    if (it != by_rank.end() && it->type == v.type && it->bytes == v.bytes) {
      ranks.push_back(static_cast<std::int32_t>(it - by_rank.begin()));
    }
  }
  return ranks;
}

// The games a query's player and tournament select, as one bit per place in date order; none
// when the query names neither.
struct MirrorFilter {
  bool any = false;
  std::vector<std::uint64_t> bits;
};

std::vector<std::uint64_t> posted(const GamesMirror& m, std::size_t named, const std::vector<std::int32_t>& ranks,
                                  std::vector<std::uint64_t> bits = {}) {
  bits.resize((m.by_date.size() + 63) / 64);
  const GamesMirror::Postings& p = m.postings[named];
  for (const std::int32_t r : ranks) {
    for (auto i = p.start[static_cast<std::size_t>(r)]; i < p.start[static_cast<std::size_t>(r) + 1]; ++i) {
      const auto place = static_cast<std::size_t>(p.places[static_cast<std::size_t>(i)]);
      bits[place / 64] |= std::uint64_t{1} << (place % 64);
    }
  }
  return bits;
}

MirrorFilter mirror_filter(const GamesMirror& m, SQLite::Database& db, StatementCache& cache, const GameQuery& query) {
  MirrorFilter f;
  if (!query.player.empty()) {
    const auto values = matched_values(db, cache, kPlayers, query.player);
    f.any = true;
    f.bits = posted(m, 1, ranks_of(m.names[1], values), posted(m, 0, ranks_of(m.names[0], values)));
  }
  if (!query.tournament.empty()) {
    auto tournaments = posted(m, 2, ranks_of(m.names[2], matched_values(db, cache, kTournaments, query.tournament)));
    if (f.any) {
      for (std::size_t w = 0; w < tournaments.size(); ++w) f.bits[w] &= tournaments[w];
    } else {
      f.bits = std::move(tournaments);
    }
    f.any = true;
  }
  return f;
}

// The games of a query's collection and dates. `first`..`last` are places in `games`: the
// collection's run when one is named (every game in it selected), else all games (their dates
// then checked against [lo, hi]). `dated_first`..`dated_last` are the places in `by_date` of the
// date range.
struct MirrorSelection {
  const GamesMirror& m;
  std::int32_t lo = 0, hi = 0;
  std::size_t first = 0, last = 0;
  std::size_t dated_first = 0, dated_last = 0;
  bool any_collection = true;
  // Calls `f` with every selected game, in the order they are stored.
  template <class F>
  void each(F f) const {
    for (std::size_t i = first; i < last; ++i) {
      const GamesMirror::Game& g = m.games[i];
      if (!any_collection || (g.date >= lo && g.date <= hi)) f(g);
    }
  }
};

MirrorSelection mirror_selection(const GamesMirror& m, const GameQuery& query) {
  MirrorSelection s{m};
  // A date against a text bound: numbers sort below every text, blobs above.
  auto compare = [](const GamesMirror::Value& v, const std::string& bound) {
    if (v.type == SQLITE_TEXT) return std::string_view(v.bytes).compare(bound);
    return v.type == SQLITE_BLOB ? 1 : -1;
  };
  // Ranks run in SQLite's order (null, numbers, texts, blobs): a null date, if any, is rank 1
  // and never matches a bound; each bound cuts the rest in two.
  const auto rank_at = [&m](auto it) { return static_cast<std::int32_t>(it - m.dates.begin()); };
  auto lo_it = m.dates.begin() + 1;
  auto hi_it = m.dates.end();
  if (!query.date_from.empty() || !query.date_to.empty()) {
    if (lo_it != hi_it && lo_it->type == SQLITE_NULL) ++lo_it;
  }
  if (!query.date_from.empty()) {
    lo_it = std::partition_point(lo_it, hi_it, [&](const GamesMirror::Value& v) { return compare(v, query.date_from) < 0; });
  }
  if (!query.date_to.empty()) {
    hi_it = std::partition_point(lo_it, hi_it, [&](const GamesMirror::Value& v) { return compare(v, query.date_to) <= 0; });
  }
  s.lo = rank_at(lo_it);
  s.hi = rank_at(hi_it) - 1;
  const auto date_of = [&m](std::int32_t place) { return m.games[static_cast<std::size_t>(place)].date; };
  s.dated_first = static_cast<std::size_t>(
      std::partition_point(m.by_date.begin(), m.by_date.end(), [&](std::int32_t p) { return date_of(p) < s.lo; }) -
      m.by_date.begin());
  s.dated_last = std::max(s.dated_first, static_cast<std::size_t>(std::partition_point(m.by_date.begin(), m.by_date.end(),
                                                                                       [&](std::int32_t p) {
                                                                                         return date_of(p) <= s.hi;
                                                                                       }) -
                                                                  m.by_date.begin()));
  if (query.collection.empty()) {
    s.last = m.games.size();
    return s;
  }
  s.any_collection = false;
  if (auto c = m.collections.find(query.collection); c != m.collections.end()) {
    const auto first = std::lower_bound(m.games.begin(), m.games.end(), std::pair(c->second, s.lo),
                                        [](const GamesMirror::Game& g, std::pair<std::int32_t, std::int32_t> at) {
                                          return std::tie(g.collection, g.date) < std::tie(at.first, at.second);
                                        });
    const auto last = std::upper_bound(first, m.games.end(), std::pair(c->second, s.hi),
                                       [](std::pair<std::int32_t, std::int32_t> at, const GamesMirror::Game& g) {
                                         return std::tie(at.first, at.second) < std::tie(g.collection, g.date);
                                       });
    s.first = static_cast<std::size_t>(first - m.games.begin());
    s.last = static_cast<std::size_t>(last - m.games.begin());
  }
  return s;
}

struct MirrorPage {
  std::vector<std::int32_t> games;  // places in `games`
  std::int64_t total = 0;  // the matches
};

// (sort rank, id, place in `games`) of a match.
using Key = std::tuple<std::int32_t, std::int64_t, std::int32_t>;

// The places in `games` of keys [offset, offset + limit) in the page's order.
std::vector<std::int32_t> pick_places(std::vector<Key>& keys, std::int64_t offset, std::int64_t limit, bool descending) {
  // Ids are unique, so the place never decides the order.
  const std::vector<std::int64_t> picked = pick_page(
      keys, offset, limit, [descending](const Key& a, const Key& b) { return descending ? b < a : a < b; },
      [](const Key& k) { return std::get<2>(k); });
  return {picked.begin(), picked.end()};
}

// The games of one page, in the scan's order, and the number of matches, picked from the mirror.
// `slot` is the sort column's place in a game's ranks; -1 sorts by id alone, -2 by date.
MirrorPage mirror_page(const GamesMirror& m, const GameQuery& query, const MirrorFilter& filter, int slot,
                       bool descending, std::int64_t offset, std::int64_t limit) {
  const MirrorSelection s = mirror_selection(m, query);
  MirrorPage page;
  const auto end = static_cast<std::size_t>(offset + limit);
  if (!filter.any) {
    if (slot == -2 && s.any_collection) {
      // The page is a slice of the date order.
      page.total = static_cast<std::int64_t>(s.dated_last - s.dated_first);
      for (auto i = static_cast<std::size_t>(offset); i < s.dated_last - s.dated_first && i < end; ++i) {
        const std::size_t place = descending ? s.dated_last - 1 - i : s.dated_first + i;
        page.games.push_back(m.by_date[place]);
      }
      return page;
    }
    if (slot == -2) {
      // A collection's run lies in date order already.
      page.total = static_cast<std::int64_t>(s.last - s.first);
      for (auto i = static_cast<std::size_t>(offset); i < s.last - s.first && i < end; ++i) {
        page.games.push_back(static_cast<std::int32_t>(descending ? s.last - 1 - i : s.first + i));
      }
      return page;
    }
    if (slot < 0) {
      std::vector<Key> keys;
      s.each([&](const GamesMirror::Game& g) { keys.emplace_back(0, g.id, static_cast<std::int32_t>(&g - m.games.data())); });
      page.total = static_cast<std::int64_t>(keys.size());
      page.games = pick_places(keys, offset, limit, descending);
      return page;
    }
  }
  // Every condition as one bit per place in date order.
  std::vector<std::uint64_t> bits((m.by_date.size() + 63) / 64, 0);
  const auto allowed = [&filter](std::size_t w) { return filter.any ? filter.bits[w] : ~std::uint64_t{0}; };
  if (s.any_collection) {
    for (std::size_t place = s.dated_first; place < s.dated_last;) {
      const std::size_t w = place / 64;
      const std::size_t to = std::min(s.dated_last, (w + 1) * 64);
      const std::uint64_t ones = to - place == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (to - place)) - 1) << (place % 64);
      bits[w] = allowed(w) & ones;
      place = to;
    }
  } else {
    for (std::size_t i = s.first; i < s.last; ++i) {
      const auto place = static_cast<std::size_t>(m.games[i].place);
      bits[place / 64] |= allowed(place / 64) & (std::uint64_t{1} << (place % 64));
    }
  }
  for (const std::uint64_t w : bits) page.total += std::popcount(w);
  const auto game_at = [&m](std::size_t place) { return m.by_date[place]; };
  const auto has = [&bits](std::size_t place) { return ((bits[place / 64] >> (place % 64)) & 1U) != 0; };
  if (slot == -2) {
    // In the page's direction, whole words skipped by their count until the page starts.
    std::int64_t skip = offset;
    for (std::size_t k = 0; k < bits.size() && static_cast<std::int64_t>(page.games.size()) < limit; ++k) {
      const std::size_t w = descending ? bits.size() - 1 - k : k;
      std::uint64_t word = bits[w];
      const int count = std::popcount(word);
      if (skip >= count) {
        skip -= count;
        continue;
      }
      while (word != 0 && static_cast<std::int64_t>(page.games.size()) < limit) {
        const int bit = descending ? 63 - std::countl_zero(word) : std::countr_zero(word);
        word &= ~(std::uint64_t{1} << bit);
        if (skip > 0) {
          --skip;
          continue;
        }
        page.games.push_back(game_at(w * 64 + static_cast<std::size_t>(bit)));
      }
    }
    return page;
  }
  const std::int64_t places = static_cast<std::int64_t>(m.by_date.size());
  if (slot >= 0 && page.total > 0 && (offset + limit) * places <= 8 * page.total * page.total) {
    // The sort column's order walked until the page is full: about (offset + limit) / share of
    // the games, each a test of one bit.
    const std::vector<std::int32_t>& order = m.by_sort[slot];
    std::int64_t seen = 0;
    for (std::size_t k = 0; k < order.size() && seen < offset + limit; ++k) {
      const auto place = static_cast<std::size_t>(order[descending ? order.size() - 1 - k : k]);
      if (has(place) && seen++ >= offset) page.games.push_back(game_at(place));
    }
    return page;
  }
  std::vector<Key> keys;
  keys.reserve(static_cast<std::size_t>(page.total));
  for (std::size_t w = 0; w < bits.size(); ++w) {
    for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
      const auto place = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
      const std::int32_t stored = m.by_date[place];
      const GamesMirror::Game& g = m.games[static_cast<std::size_t>(stored)];
      keys.emplace_back(slot < 0 ? 0 : g.sort[slot], g.id, stored);
    }
  }
  page.games = pick_places(keys, offset, limit, descending);
  return page;
}

struct SearchPlan {
  Sql count;
  // When set, (sort value, id) of every match: the page's ids are picked from these.
  std::optional<Sql> keys;
  // Given the count and the picked ids (when there are keys), the page's statement.
  std::function<Sql(std::int64_t total, const std::vector<std::int64_t>& ids)> page;
  // The count, when the plan needed it to choose and has run it already.
  std::optional<std::int64_t> total = std::nullopt;
};

// {"games", "total", "page", "pages"} with the rows of a page's statement.
json page_answer(SQLite::Statement& q, std::int64_t total, std::int64_t page, std::int64_t limit) {
  json games = json::array();
  while (q.executeStep()) games.push_back(summary(q));
  return json{{"games", games},
              {"total", total},
              {"page", page},
              {"pages", std::max<std::int64_t>(1, (total + limit - 1) / limit)}};
}

bool only_collection(const GameQuery& q) {
  return q.player.empty() && q.tournament.empty() && q.date_from.empty() && q.date_to.empty();
}

std::string page_order(const char* column, bool descending) {
  return std::string(" ORDER BY ") + column + (descending ? " DESC, Game_ID DESC" : " ASC, Game_ID ASC");
}

// The rows of picked ids in the page's order. The ids are bound, so that the statement's text
// repeats and its prepared form is reused.
Sql rows_by_id(const std::vector<std::int64_t>& ids, const std::string& order) {
  Sql page = Sql{}.add(std::string("SELECT ") + kSummaryColumns + " FROM Games NOT INDEXED WHERE Game_ID IN (");
  for (std::size_t i = 0; i < ids.size(); ++i) page.add(i == 0 ? "?" : ",?", {ids[i]});
  // By id only: left to itself SQLite would walk the sort column's index to skip the sort.
  return page.add(")" + order);
}

// A read transaction begun and ended by the connection's cached statements: a search is too
// short for parsing BEGIN and ROLLBACK anew each time not to show.
class ReadTransaction {
 public:
  ReadTransaction(SQLite::Database& db, StatementCache& cache) : db_(db), cache_(cache) {
    InUse begin(cache, db.getHandle(), "BEGIN DEFERRED");
    begin.step();
  }
  ~ReadTransaction() {
    try {
      InUse end(cache_, db_.getHandle(), "ROLLBACK");
      end.step();
    } catch (...) {
      // Nothing was written; a destructor does not throw.
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SQLite::Database& db_;
  StatementCache& cache_;
};

// The count of a search with no condition but the collection: the kept totals.
Sql plain_count(const GameQuery& query) {
  return query.collection.empty() ? Sql{}.add("SELECT SUM(Total) FROM Collections")
                                  : Sql{}.add("SELECT Total FROM Collections WHERE Code = ?", {query.collection});
}

SearchPlan plan_search(const GameQuery& query, SQLite::Database& db, StatementCache& cache) {
  const char* column = sort_column(query.sort_by);
  const std::string order = page_order(column, query.descending);
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t offset = (std::max<std::int64_t>(query.page, 1) - 1) * limit;
  const std::string select = std::string("SELECT ") + kSummaryColumns + " FROM Games";

  if (only_collection(query)) {
    // The kept totals answer the count; the sort column's index gives the page.
    Sql where;
    if (!query.collection.empty()) where.add(" WHERE Collection = ?", {query.collection});
    return {plain_count(query), std::nullopt, [=](std::int64_t, const std::vector<std::int64_t>&) {
              return Sql{}.add(select).add(where).add(order + " LIMIT ? OFFSET ?", {limit, offset});
            }};
  }

  const std::int64_t games = single_number(db, cache, Sql{}.add("SELECT COALESCE(SUM(Total), 0) FROM Collections"));

  if (query.player.empty() && query.tournament.empty()) {
    const Sql count = filtered_count(query);
    if (std::string_view(column) == "Game_Date") {
      // The date indexes hold the matches in page order: the page is a walk of offset + limit.
      return {count, std::nullopt, [=](std::int64_t, const std::vector<std::int64_t>&) {
                return Sql{}.add(select).add(plain_conditions(query)).add(order + " LIMIT ? OFFSET ?", {limit, offset});
              }};
    }
    const std::int64_t total = single_number(db, cache, count);
    const char* walk_index = nullptr;
    for (const auto& [sort_column, index] : kWalkIndexes) {
      if (std::string_view(column) == sort_column) walk_index = index;
    }
    // Walking the sort column's index, which carries the collection and date, reads about
    // (offset + limit) * games / total entries and stops at the page; reading every match's
    // key reads total entries and then sorts them. An entry costs about the same either way,
    // so early pages of a large selection walk and the rest read the keys.
    if (walk_index != nullptr && total > 0 && (offset + limit) * games < total * total) {
      return {count, std::nullopt,
              [=](std::int64_t, const std::vector<std::int64_t>&) {
                return Sql{}
                    .add(select + " INDEXED BY " + walk_index)
                    .add(plain_conditions(query, "+"))
                    .add(order + " LIMIT ? OFFSET ?", {limit, offset});
              },
              total};
    }
    // Every match's sort value and id come from one covering index, the page is picked from
    // them, then its rows read.
    const Sql keys = Sql{}.add(std::string("SELECT ") + column + ", Game_ID FROM Games").add(plain_conditions(query));
    return {count, keys, [=](std::int64_t, const std::vector<std::int64_t>& ids) { return rows_by_id(ids, order); },
            total};
  }

  const Sql ids = selected_ids(query);
  const Sql walk = walk_conditions(query);
  // The matching names are found once per statement and named for its parts.
  Sql with;
  if (!query.player.empty()) {
    with.add("WITH players (Value) AS MATERIALIZED (").add(matching_values(kPlayers, query.player)).add(")");
  }
  if (!query.tournament.empty()) {
    with.add(with.text.empty() ? "WITH " : ", ")
        .add("tournaments (Value) AS MATERIALIZED (")
        .add(matching_values(kTournaments, query.tournament))
        .add(")");
  }
  with.add(" ");
  return {Sql{}.add(with).add(filtered_count(query)), std::nullopt,
          [=](std::int64_t total, const std::vector<std::int64_t>&) {
            // Few matches: read them and sort. Many: walk the sort column's index and keep the
            // games of the set until the page is full, which reads about (offset + limit) *
            // games / total index entries; reading a row costs a few of those.
            const bool walk_index = total > 0 && (offset + limit) * (games / total) < 4 * total;
            Sql page = Sql{}.add(with).add(select);
            if (walk_index) {
              page.add(walk);
            } else {
              page.add(" WHERE Game_ID IN (").add(ids).add(")");
            }
            return page.add(order + " LIMIT ? OFFSET ?", {limit, offset});
          }};
}

// Runs an indexed search. A page picked from the mirror goes to `kept` with the page's places
// in its games; otherwise `answer` gets the page's statement, positioned before its first row.
// Both also get the count, page and pages.
template <class Answer, class Kept>
auto indexed_search(SQLite::Database& db, StatementCache& cache, MirrorHolder& mirror,
                    const std::function<void()>& rebuild_mirror, const GameQuery& query, Answer answer, Kept kept) {
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);
  // Every statement reads one state of the database.
  ReadTransaction read(db, cache);
  const char* column = sort_column(query.sort_by);
  const bool plain = only_collection(query);
  // The mirror answers every kind but plain pages sorted by another column than the date,
  // which a walk of that column's index answers as fast; while it is missing or being read
  // again, SQLite answers.
  const auto m = !plain || std::string_view(column) == "Game_Date" ? current_mirror(mirror, db, cache, rebuild_mirror)
                                                                   : nullptr;
  auto pages = [limit](std::int64_t total) { return std::max<std::int64_t>(1, (total + limit - 1) / limit); };
  if (m) {
    const MirrorPage picked = mirror_page(*m, query, mirror_filter(*m, db, cache, query), mirror_slot(column),
                                          query.descending, (page - 1) * limit, limit);
    // Plain pages count as the scan does, from the kept totals.
    const std::int64_t total = plain ? single_number(db, cache, plain_count(query)) : picked.total;
    return kept(*m, picked.games, total, page, pages(total));
  }
  const SearchPlan plan = plan_search(query, db, cache);
  const std::int64_t total = plan.total ? *plan.total : single_number(db, cache, plan.count);
  std::vector<std::int64_t> ids;
  if (plan.keys) ids = page_ids(db, cache, *plan.keys, total, query.descending, (page - 1) * limit, limit);
  CachedQuery rows(db, cache, plan.page(total, ids));
  return answer(rows, total, page, pages(total));
}

json text_or_null(sqlite3_stmt* q, int column) {
  if (sqlite3_column_type(q, column) == SQLITE_NULL) return nullptr;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(q, column)));
}

// One row of kSummaryColumns as the answer's object.
json summary(sqlite3_stmt* q) {
  return json{{"game_id", sqlite3_column_int64(q, 0)}, {"black_player", text_or_null(q, 1)},
              {"black_rank", text_or_null(q, 2)},      {"white_player", text_or_null(q, 3)},
              {"white_rank", text_or_null(q, 4)},      {"result", text_or_null(q, 5)},
              {"game_date", text_or_null(q, 6)},       {"tournament", text_or_null(q, 7)},
              {"num_moves", sqlite3_column_int64(q, 8)}, {"collection", text_or_null(q, 9)}};
}

void append_json_string(std::string& out, std::string_view text) {
  if (utf8::first_invalid(text) != std::string_view::npos) {
    // Malformed bytes are rare; the library's serializer replaces them by its own rules.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet written, that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 0xf];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_text_or_null(std::string& out, sqlite3_stmt* q, int column) {
  if (sqlite3_column_type(q, column) == SQLITE_NULL) {
    out += "null";
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(q, column));
  append_json_string(out, std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(q, column))));
}

// The same object as summary() in the serializer's text: members in name order, no blanks.
void append_summary(std::string& out, sqlite3_stmt* q) {
  const std::pair<const char*, int> members[] = {
      {"{\"black_player\":", 1}, {",\"black_rank\":", 2}, {",\"collection\":", 9}, {",\"game_date\":", 6},
      {",\"game_id\":", 0},      {",\"num_moves\":", 8},  {",\"result\":", 5},     {",\"tournament\":", 7},
      {",\"white_player\":", 3}, {",\"white_rank\":", 4}};
  for (const auto& [name, column] : members) {
    out += name;
    if (column == 0 || column == 8) {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(q, column)).ptr;
      out.append(digits, end);
    } else {
      append_text_or_null(out, q, column);
    }
  }
  out += '}';
}

void append_page_tail(std::string& out, std::int64_t total, std::int64_t page, std::int64_t pages) {
  out += "],\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages) +
         ",\"total\":" + std::to_string(total) + "}";
}

// A page picked from the mirror: its games' kept objects between the answer's head and tail.
std::string kept_page_text(const GamesMirror& m, const std::vector<std::int32_t>& games, std::int64_t total,
                           std::int64_t page, std::int64_t pages) {
  std::string out = "{\"games\":[";
  out.reserve(32 * 1024);
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (i != 0) out += ',';
    const auto at = static_cast<std::size_t>(m.summary_of[static_cast<std::size_t>(games[i])]);
    out.append(m.summaries, m.summary_at[at], m.summary_at[at + 1] - m.summary_at[at]);
  }
  append_page_tail(out, total, page, pages);
  return out;
}

}  // namespace

void SqliteStore::warm_up() {
  pool_->mirror.finish_rebuild();
  Pool::Lease db(*pool_);
  SQLite::Transaction read(*db, SQLite::TransactionBehavior::DEFERRED);
  current_mirror(pool_->mirror, *db, pool_->cache(*db), nullptr);
}

json SqliteStore::search(const GameQuery& query) {
  if (search_by_scan_) return search_by_scan(query);
  Pool::Lease db(*pool_);
  return indexed_search(*db, pool_->cache(*db), pool_->mirror, rebuild_mirror_, query,
                        [](auto& rows, std::int64_t total, std::int64_t page, std::int64_t pages) {
                          json games = json::array();
                          while (rows.step()) games.push_back(summary(rows.get()));
                          return json{{"games", games}, {"total", total}, {"page", page}, {"pages", pages}};
                        },
                        [](const GamesMirror& m, const std::vector<std::int32_t>& games, std::int64_t total,
                           std::int64_t page, std::int64_t pages) {
                          // The served text read back, so that every comparison of this answer checks it.
                          return json::parse(kept_page_text(m, games, total, page, pages));
                        });
}

std::string SqliteStore::search_text(const GameQuery& query) {
  if (search_by_scan_) return ServerStore::search_text(query);
  Pool::Lease db(*pool_);
  return indexed_search(
      *db, pool_->cache(*db), pool_->mirror, rebuild_mirror_, query,
      [](auto& rows, std::int64_t total, std::int64_t page, std::int64_t pages) {
        // Written as it is read: no tree of the page is built only to be printed.
        std::string out = "{\"games\":[";
        out.reserve(32 * 1024);
        bool first = true;
        while (rows.step()) {
          if (!first) out += ',';
          first = false;
          append_summary(out, rows.get());
        }
        append_page_tail(out, total, page, pages);
        return out;
      },
      kept_page_text);
}

std::vector<std::string> SqliteStore::search_plan(const GameQuery& query) {
  Pool::Lease db(*pool_);
  StatementCache& cache = pool_->cache(*db);
  const SearchPlan plan = plan_search(query, *db, cache);
  const std::int64_t total = plan.total ? *plan.total : single_number(*db, cache, plan.count);
  std::vector<Sql> statements = {plan.count, plan.page(total, {1})};
  if (plan.keys) statements.push_back(*plan.keys);
  std::vector<std::string> lines;
  for (const Sql& sql : statements) {
    SQLite::Statement explain = prepare(*db, sql, "EXPLAIN QUERY PLAN ");
    while (explain.executeStep()) lines.push_back(explain.getColumn(3).getString());
  }
  return lines;
}

json SqliteStore::search_by_scan(const GameQuery& query) {
  std::string where;
  std::vector<std::string> values;
  auto add = [&](const std::string& condition, std::initializer_list<std::string> bound) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    values.insert(values.end(), bound);
  };
  if (!query.collection.empty()) add("Collection = ?", {query.collection});
  if (!query.player.empty()) {
    const std::string p = like_pattern(query.player);
    const std::string e = like_escape(query.player);
    add("(Black_Player LIKE ?" + e + " OR White_Player LIKE ?" + e + ")", {p, p});
  }
  if (!query.tournament.empty()) {
    add("Tournament LIKE ?" + std::string(like_escape(query.tournament)), {like_pattern(query.tournament)});
  }
  if (!query.date_from.empty()) add("Game_Date >= ?", {query.date_from});
  if (!query.date_to.empty()) add("Game_Date <= ?", {query.date_to});

  const char* column = "Game_Date";
  for (const auto& [sort_name, sort_column] : kSortColumns) {
    if (query.sort_by == sort_name) column = sort_column;
  }
  const char* order = query.descending ? " DESC" : " ASC";
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);

  Pool::Lease db(*pool_);
  // Without filters other than the collection, the kept totals answer at once.
  const bool unfiltered = values.size() == (query.collection.empty() ? 0u : 1u);
  SQLite::Statement count(*db, !unfiltered             ? "SELECT COUNT(*) FROM Games" + where
                               : query.collection.empty() ? std::string("SELECT SUM(Total) FROM Collections")
                                                          : std::string("SELECT Total FROM Collections WHERE Code = ?"));
  for (std::size_t i = 0; i < values.size(); ++i) count.bind(static_cast<int>(i + 1), values[i]);
  const std::int64_t total = count.executeStep() ? count.getColumn(0).getInt64() : 0;

  SQLite::Statement q(*db, std::string("SELECT ") + kSummaryColumns + " FROM Games" + where + " ORDER BY " + column +
                               order + ", Game_ID" + order + " LIMIT ? OFFSET ?");
  int index = 1;
  for (const std::string& v : values) q.bind(index++, v);
  q.bind(index++, limit);
  q.bind(index, (page - 1) * limit);
  return page_answer(q, total, page, limit);
}

std::optional<json> SqliteStore::game(std::int64_t id) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, std::string("SELECT ") + kSummaryColumns +
                               ", (SELECT SGF FROM Game_Records r WHERE r.Game_ID = Games.Game_ID) "
                               "FROM Games WHERE Game_ID = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  json info = summary(q);
  return json{{"game_id", id}, {"sgf", q.getColumn(10).getString()}, {"tournament", info["tournament"]}, {"info", info}};
}

bool SqliteStore::has_game(std::int64_t id) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT 1 FROM Games WHERE Game_ID = ?");
  q.bind(1, id);
  return q.executeStep();
}

void SqliteStore::add_report(std::int64_t game_id, std::optional<std::int64_t> account_id, const std::string& message,
                             std::optional<std::int64_t> move, const std::string& source) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "INSERT INTO Reports (Game_ID, Account_ID, Message, Move, Source, Created_At) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
  q.bind(1, game_id);
  if (account_id) {
    q.bind(2, *account_id);
  } else {
    q.bind(2);
  }
  q.bind(3, message);
  if (move) {
    q.bind(4, *move);
  } else {
    q.bind(4);
  }
  q.bind(5, source);
  q.bind(6, clock::utc_iso_seconds(clock::now()));
  q.exec();
}

std::int64_t SqliteStore::report_count() {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT COUNT(*) FROM Reports");
  q.executeStep();
  return q.getColumn(0).getInt64();
}

namespace {

using ojson = nlohmann::ordered_json;

ojson stored_progress(SQLite::Database& db, std::int64_t account_id) {
  ojson stored = {{"cards", ojson::array()}, {"games", ojson::array()}};
  SQLite::Statement cards(db,
                          "SELECT Game_Key, Move, Step, Due, Lapses, Active, Updated_At FROM Progress_Cards "
                          "WHERE Account_ID = ? ORDER BY rowid");
  cards.bind(1, account_id);
  while (cards.executeStep()) {
    stored["cards"].push_back(card_record(Card{cards.getColumn(0).getString(), cards.getColumn(1).getInt64(),
                                               cards.getColumn(2).getInt64(), cards.getColumn(3).getString(),
                                               cards.getColumn(4).getInt64(), cards.getColumn(5).getInt() != 0,
                                               cards.getColumn(6).getString()}));
  }
  SQLite::Statement games(db,
                          "SELECT Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At "
                          "FROM Progress_Games WHERE Account_ID = ? ORDER BY rowid");
  games.bind(1, account_id);
  while (games.executeStep()) {
    ojson g;
    g["game"] = games.getColumn(0).getString();
    g["title"] = games.getColumn(1).getString();
    g["studied"] = games.getColumn(2).getInt64();
    g["last"] = games.getColumn(3).isNull() ? ojson() : ojson(games.getColumn(3).getString());
    g["moves"] = games.getColumn(4).getInt64();
    g["first_try"] = games.getColumn(5).getInt64();
    g["at"] = games.getColumn(6).getString();
    stored["games"].push_back(std::move(g));
  }
  return stored;
}

std::int64_t count_rows(SQLite::Database& db, const char* table, std::int64_t account_id) {
  SQLite::Statement q(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE Account_ID = ?");
  q.bind(1, account_id);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace

std::optional<nlohmann::ordered_json> SqliteStore::sync_progress(std::int64_t account_id, const json& received,
                                                                 std::size_t max_cards, std::size_t max_games) {
  const ojson incoming = incoming_progress(received);
  if (incoming["cards"].size() > max_cards || incoming["games"].size() > max_games) return std::nullopt;

  Pool::Lease db(*pool_);
  {
    // The write itself: one row per received record, each replacing a stored one that is not
    // newer. One writer at a time, so two syncs of one account cannot lose each other's records.
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement add_card(*db,
                               "INSERT INTO Progress_Cards (Account_ID, Game_Key, Move, Step, Due, Lapses, Active, "
                               "Updated_At) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT (Account_ID, Game_Key, Move) DO UPDATE SET Step = excluded.Step, "
                               "Due = excluded.Due, Lapses = excluded.Lapses, Active = excluded.Active, "
                               "Updated_At = excluded.Updated_At WHERE excluded.Updated_At >= Updated_At");
    for (const ojson& c : incoming["cards"]) {
      add_card.reset();
      add_card.bind(1, account_id);
      add_card.bind(2, c["game"].get<std::string>());
      add_card.bind(3, c["move"].get<std::int64_t>());
      add_card.bind(4, c["step"].get<std::int64_t>());
      add_card.bind(5, c["due"].get<std::string>());
      add_card.bind(6, c["lapses"].get<std::int64_t>());
      add_card.bind(7, c["active"].get<bool>() ? 1 : 0);
      add_card.bind(8, c["at"].get<std::string>());
      add_card.exec();
    }
    SQLite::Statement add_game(*db,
                               "INSERT INTO Progress_Games (Account_ID, Game_Key, Title, Studied, Last_Studied, "
                               "Moves, First_Try, Updated_At) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT (Account_ID, Game_Key) DO UPDATE SET Title = excluded.Title, "
                               "Studied = excluded.Studied, Last_Studied = excluded.Last_Studied, "
                               "Moves = excluded.Moves, First_Try = excluded.First_Try, "
                               "Updated_At = excluded.Updated_At WHERE excluded.Updated_At >= Updated_At");
    for (const ojson& g : incoming["games"]) {
      add_game.reset();
      add_game.bind(1, account_id);
      add_game.bind(2, g["game"].get<std::string>());
      add_game.bind(3, g["title"].get<std::string>());
      add_game.bind(4, g["studied"].get<std::int64_t>());
      if (g["last"].is_string()) {
        add_game.bind(5, g["last"].get<std::string>());
      } else {
        add_game.bind(5);
      }
      add_game.bind(6, g["moves"].get<std::int64_t>());
      add_game.bind(7, g["first_try"].get<std::int64_t>());
      add_game.bind(8, g["at"].get<std::string>());
      add_game.exec();
    }
    if (count_rows(*db, "Progress_Cards", account_id) > static_cast<std::int64_t>(max_cards) ||
        count_rows(*db, "Progress_Games", account_id) > static_cast<std::int64_t>(max_games)) {
      return std::nullopt;  // rolled back
    }
    transaction.commit();
  }
  // Read in a transaction of its own, so that the answer is one consistent state.
  SQLite::Transaction read(*db, SQLite::TransactionBehavior::DEFERRED);
  return stored_progress(*db, account_id);
}

}  // namespace tavo::server
