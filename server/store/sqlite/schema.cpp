// The SQLite store's tables, how older files get what they lack, and opening the store.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "server/login_throttle.h"
#include "server/store/text_fold.h"
#include "server/store/sqlite/sqlite_internal.h"
#include "server/user_names.h"
#include "support/db_failure.h"
#include "support/log.h"
#include "support/read_only_db.h"
#include "support/sqlite_row.h"

namespace tavo::server {

using namespace sqlite_store;

namespace {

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

}  // namespace

// What adding one game keeps in step: its values among the distinct ones, the kept counts and
// the count of changes. Bulk imports drop these for their transaction and fill the same tables
// once from all their rows (games.cpp).
const std::string sqlite_store::kGamesAddedTriggers = R"SQL(
CREATE TRIGGER IF NOT EXISTS games_values_added AFTER INSERT ON Games BEGIN
  INSERT OR IGNORE INTO Search_Values (Field, Value)
    SELECT 0, new.Black_Player WHERE new.Black_Player IS NOT NULL
    UNION ALL SELECT 0, new.White_Player WHERE new.White_Player IS NOT NULL
    UNION ALL SELECT 1, new.Tournament WHERE new.Tournament IS NOT NULL;
END;
CREATE TRIGGER IF NOT EXISTS games_change_added AFTER INSERT ON Games BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
END;
CREATE TRIGGER IF NOT EXISTS games_counted AFTER INSERT ON Games BEGIN)SQL" + kCountNew + "END;\n";

namespace {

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
CREATE TRIGGER IF NOT EXISTS games_change_removed AFTER DELETE ON Games BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
END;
CREATE TRIGGER IF NOT EXISTS games_change_updated AFTER UPDATE ON Games BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
END;
)SQL" +
    kGamesAddedTriggers + R"SQL(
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

// tavo_holds(name, text): whether a name holds a search text, letters of every script in either
// case (text_fold.h). Used by queries only, never by the schema, so that the file stays usable
// by any SQLite. The text's folded form is kept with the statement while it runs.
void holds(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* name_bytes = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const std::string_view name(name_bytes, static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
  if (const auto* kept = static_cast<const std::string*>(sqlite3_get_auxdata(context, 1))) {
    sqlite3_result_int(context, name_holds(name, *kept) ? 1 : 0);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
  auto folded = std::make_unique<std::string>(
      fold_for_search(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(args[1])))));
  sqlite3_result_int(context, name_holds(name, *folded) ? 1 : 0);
  sqlite3_set_auxdata(context, 1, folded.release(), [](void* p) { delete static_cast<std::string*>(p); });
}

void add_search_functions(SQLite::Database& db) {
  if (sqlite3_create_function_v2(db.getHandle(), "tavo_holds", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, holds, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw SQLite::Exception(db.getHandle(), sqlite3_errcode(db.getHandle()));
  }
}

// Older databases lack the confusable skeleton and the case-folded form of each name, or have
// skeletons taken the old way (folded before the skeleton); both are filled in from the names.
void add_name_keys(SQLite::Database& db) {
  bool has_skeleton = false;
  bool has_fold = false;
  SQLite::Statement columns(db, "PRAGMA table_info(Accounts)");
  while (columns.executeStep()) {
    const std::string column = columns.getColumn(1).getString();
    has_skeleton = has_skeleton || column == "Skeleton";
    has_fold = has_fold || column == "Name_Fold";
  }
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  if (!has_skeleton) db.exec("ALTER TABLE Accounts ADD COLUMN Skeleton TEXT");
  if (!has_fold) db.exec("ALTER TABLE Accounts ADD COLUMN Name_Fold TEXT");
  db.exec("CREATE INDEX IF NOT EXISTS idx_accounts_skeleton ON Accounts(Skeleton)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_accounts_fold ON Accounts(Name_Fold)");
  SQLite::Statement missing(db, "SELECT Account_ID, Username FROM Accounts WHERE Skeleton IS NULL OR Name_Fold IS NULL");
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (missing.executeStep()) rows.emplace_back(missing.getColumn(0).getInt64(), missing.getColumn(1).getString());
  SQLite::Statement set(db, "UPDATE Accounts SET Skeleton = ?, Name_Fold = ? WHERE Account_ID = ?");
  for (const auto& [id, name] : rows) {
    set.reset();
    set.bind(1, name_skeleton(name));
    set.bind(2, name_key(name));
    set.bind(3, id);
    set.exec();
  }
  transaction.commit();
}

std::vector<std::string> table_columns(SQLite::Database& db, const char* table) {
  std::vector<std::string> names;
  SQLite::Statement columns(db, std::string("PRAGMA table_info(") + table + ")");
  while (columns.executeStep()) names.push_back(columns.getColumn(1).getString());
  return names;
}

// Older databases lack what admins and the report limits read: an account's disabled mark, and
// a report's key (client id and sender), sender's address and resolution.
void add_admin_columns(SQLite::Database& db) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  const auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto accounts = table_columns(db, "Accounts");
  if (!has(accounts, "Disabled")) db.exec("ALTER TABLE Accounts ADD COLUMN Disabled INTEGER NOT NULL DEFAULT 0");
  const auto reports = table_columns(db, "Reports");
  if (!has(reports, "Report_Key")) db.exec("ALTER TABLE Reports ADD COLUMN Report_Key TEXT");
  if (!has(reports, "Address")) db.exec("ALTER TABLE Reports ADD COLUMN Address TEXT");
  if (!has(reports, "Resolved_At")) db.exec("ALTER TABLE Reports ADD COLUMN Resolved_At TEXT");
  db.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_reports_key ON Reports(Report_Key)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_reports_address ON Reports(Address, Created_At)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_reports_account ON Reports(Account_ID, Created_At)");
  transaction.commit();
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
  const std::size_t count = std::max<std::size_t>(connections, 1);
  std::error_code ignored;
  const bool existed = file != ":memory:" && std::filesystem::exists(file, ignored);
  const std::filesystem::path wal = file.string() + "-wal";
  const std::filesystem::path shm = file.string() + "-shm";
  const bool had_wal = std::filesystem::exists(wal, ignored);
  const bool had_shm = std::filesystem::exists(shm, ignored);
  try {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    if (file != ":memory:") make_private(file);
    for (std::size_t i = 0; i < count; ++i) {
      // A connection serves one lease at a time, so SQLite need not lock it on every call.
      add_connection(std::make_unique<SQLite::Database>(
                         file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX),
                     i == 0);
    }
  } catch (const std::exception& e) {
    // On a full disk or in a read-only folder an existing file is still served for reading:
    // writes then fail alike and are answered 503.
    const DbFailure failure = lasting_failure(e);
    if (!existed || (failure != DbFailure::DiskFull && failure != DbFailure::DiskError && failure != DbFailure::ReadOnly))
      throw;
    pool_->caches.clear();
    pool_->idle.clear();
    // Only what this opening created goes; a journal that was there holds committed work.
    if (!had_wal) std::filesystem::remove(wal, ignored);
    if (!had_shm) std::filesystem::remove(shm, ignored);
    log::get("study_server")->warn("{} cannot be written ({}): serving it for reading only", file.string(), e.what());
    for (std::size_t i = 0; i < count; ++i) add_connection(open_read_only(file), false, /*read_only=*/true);
    read_only_ = true;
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
    pool->mirror.install(m);
  };
}

void SqliteStore::add_connection(std::unique_ptr<SQLite::Database> db, bool first, bool read_only) {
  if (read_only) {
    db->setBusyTimeout(5000);
  } else {
    configure_connection(*db);
  }
  // Readers share the operating system's copy of the file instead of each caching its own.
  db->exec("PRAGMA mmap_size = 1073741824");
  db->exec("PRAGMA temp_store = MEMORY");
  // Without it, binding a new LIKE pattern makes SQLite compile the cached search statement
  // again on its next step, as if the schema had changed.
  sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  add_search_functions(*db);
  if (first) {
    db->exec(kSchema);
    add_name_keys(*db);
    add_admin_columns(*db);
    add_search_index(*db);
  }
  pool_->caches.emplace(db->getHandle(), std::make_unique<StatementCache>(db->getHandle()));
  pool_->idle.push_back(std::move(db));
}

SqliteStore::~SqliteStore() { pool_->mirror.finish_rebuild(); }


std::unique_ptr<SignInThrottle> SqliteStore::sign_in_throttle(const ThrottleLimits& limits) {
  return std::make_unique<LoginThrottle>(limits);
}

}  // namespace tavo::server
