/*
 * Keeps accounts, sign-in tokens, sign-in throttle counts, game collections, game records, reports
 * and study progress in PostgreSQL, behind a pool of connections. The constructor opens the
 * connections and runs the schema on the first one, so every later method finds its tables in
 * place. Each method leases one connection for its whole call and runs either a single transaction
 * or a nontransaction. Steps that must not interleave across processes take an advisory
 * transaction lock or a row lock on the account or collection first. Search builds its SQL from
 * filters with numbered parameters and reads the trigger-kept Search_Values and Search_Counts
 * tables.
 */
#include "server/pg_store.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <pqxx/pqxx>

#include "server/connection_pool.h"
#include "server/credentials.h"
#include "server/login_throttle.h"
#include "study/core/mistakes.h"
#include "support/clock.h"
#include "support/sha256.h"
#include "support/utf8.h"

namespace tavo::server {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Text columns compare and sort byte by byte ("C"), as SQLite's BINARY collation does, so both
// stores put pages in one order. Names fold ASCII letters only, as SQLite's NOCASE does.
const char* const kSchema = R"SQL(
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE OR REPLACE FUNCTION tavo_ascii_fold(text) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  AS $$ SELECT translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') $$;
CREATE TABLE IF NOT EXISTS Accounts (
  Account_ID BIGSERIAL PRIMARY KEY,
  Username TEXT COLLATE "C" NOT NULL,
  Password_Hash TEXT NOT NULL,
  Email TEXT,
  Created_At TEXT NOT NULL,
  Skeleton TEXT COLLATE "C"
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_name ON Accounts (tavo_ascii_fold(Username));
CREATE INDEX IF NOT EXISTS idx_accounts_skeleton ON Accounts (Skeleton);
CREATE TABLE IF NOT EXISTS Tokens (
  Digest TEXT COLLATE "C" PRIMARY KEY,
  Account_ID BIGINT NOT NULL,
  Expires_At BIGINT NOT NULL,
  Issued BIGSERIAL
);
CREATE INDEX IF NOT EXISTS idx_tokens_expiry ON Tokens (Expires_At);
CREATE INDEX IF NOT EXISTS idx_tokens_account ON Tokens (Account_ID, Issued);
CREATE TABLE IF NOT EXISTS Sign_In_Attempts (
  Kind SMALLINT NOT NULL,
  Key TEXT COLLATE "C" NOT NULL,
  At BIGINT NOT NULL,
  Seq BIGSERIAL PRIMARY KEY
);
CREATE INDEX IF NOT EXISTS idx_attempts_key ON Sign_In_Attempts (Kind, Key, At);
CREATE INDEX IF NOT EXISTS idx_attempts_at ON Sign_In_Attempts (At);
CREATE TABLE IF NOT EXISTS Known_Sign_Ins (
  Pair_Key TEXT COLLATE "C" PRIMARY KEY,
  At BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_known_at ON Known_Sign_Ins (At);
CREATE TABLE IF NOT EXISTS Collections (
  Code TEXT COLLATE "C" PRIMARY KEY,
  Position BIGINT NOT NULL,
  Name_En TEXT NOT NULL,
  Name_Uk TEXT NOT NULL,
  About_En TEXT NOT NULL DEFAULT '',
  About_Uk TEXT NOT NULL DEFAULT '',
  Total BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS Games (
  Game_ID BIGSERIAL PRIMARY KEY,
  Collection TEXT COLLATE "C" NOT NULL,
  Black_Player TEXT COLLATE "C",
  Black_Rank TEXT COLLATE "C",
  White_Player TEXT COLLATE "C",
  White_Rank TEXT COLLATE "C",
  Result TEXT COLLATE "C",
  Game_Date TEXT COLLATE "C",
  Tournament TEXT COLLATE "C",
  Num_Moves BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS Game_Records (
  Game_ID BIGINT PRIMARY KEY,
  Collection TEXT COLLATE "C" NOT NULL,
  SGF_Digest TEXT COLLATE "C" NOT NULL,
  SGF TEXT NOT NULL,
  UNIQUE (Collection, SGF_Digest)
);
-- One index per sort column in the order of a page, nulls first as the pages put them (read
-- forwards for ascending pages, backwards for descending ones), carrying every filtered column:
-- a filtered page's ids come from a walk along the index alone, then its rows by id.
DROP INDEX IF EXISTS idx_games_date;
DROP INDEX IF EXISTS idx_games_black;
DROP INDEX IF EXISTS idx_games_white;
DROP INDEX IF EXISTS idx_games_tournament;
DROP INDEX IF EXISTS idx_games_result;
DROP INDEX IF EXISTS idx_games_moves;
CREATE INDEX IF NOT EXISTS idx_games_collection_date ON Games (Collection, Game_Date NULLS FIRST, Game_ID);
CREATE INDEX IF NOT EXISTS idx_games_by_date ON Games (Game_Date NULLS FIRST, Game_ID)
  INCLUDE (Black_Player, White_Player, Tournament, Collection);
CREATE INDEX IF NOT EXISTS idx_games_by_black ON Games (Black_Player NULLS FIRST, Game_ID)
  INCLUDE (White_Player, Tournament, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_white ON Games (White_Player NULLS FIRST, Game_ID)
  INCLUDE (Black_Player, Tournament, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_tournament ON Games (Tournament NULLS FIRST, Game_ID)
  INCLUDE (Black_Player, White_Player, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_result ON Games (Result NULLS FIRST, Game_ID)
  INCLUDE (Black_Player, White_Player, Tournament, Collection, Game_Date);
CREATE INDEX IF NOT EXISTS idx_games_by_moves ON Games (Num_Moves, Game_ID)
  INCLUDE (Black_Player, White_Player, Tournament, Collection, Game_Date);
-- Substring search by index: the distinct players (field 0) and tournaments (1) of all games,
-- with a trigram index over them. A search finds the few values that hold its text, then the
-- games through the columns' own indexes. Search_Counts keeps how many games each name has as
-- black (side 0) and white (1) and each tournament (2), so that counting a search is a sum over
-- a few rows. Both are kept by statement triggers, a bulk COPY included; values of games changed
-- or removed stay behind and only cost a look-up.
DROP INDEX IF EXISTS idx_games_black_trgm;
DROP INDEX IF EXISTS idx_games_white_trgm;
DROP INDEX IF EXISTS idx_games_tournament_trgm;
DO $$
BEGIN
  IF to_regclass('search_counts') IS NULL THEN
    CREATE TABLE Search_Values (
      Field SMALLINT NOT NULL,
      Value TEXT COLLATE "C" NOT NULL,
      PRIMARY KEY (Field, Value)
    );
    CREATE TABLE Search_Counts (
      Side SMALLINT NOT NULL,
      Value TEXT COLLATE "C" NOT NULL,
      Games BIGINT NOT NULL,
      PRIMARY KEY (Side, Value)
    );
    -- A database made before these tables gets them filled from its games.
    INSERT INTO Search_Values (Field, Value)
      SELECT DISTINCT f, v FROM (SELECT 0 AS f, Black_Player AS v FROM Games UNION ALL SELECT 0, White_Player FROM Games
                                 UNION ALL SELECT 1, Tournament FROM Games) s WHERE v IS NOT NULL;
    INSERT INTO Search_Counts (Side, Value, Games)
      SELECT 0, Black_Player, COUNT(*) FROM Games WHERE Black_Player IS NOT NULL GROUP BY Black_Player
      UNION ALL SELECT 1, White_Player, COUNT(*) FROM Games WHERE White_Player IS NOT NULL GROUP BY White_Player
      UNION ALL SELECT 2, Tournament, COUNT(*) FROM Games WHERE Tournament IS NOT NULL GROUP BY Tournament;
  END IF;
END $$;
CREATE INDEX IF NOT EXISTS idx_search_values_trgm ON Search_Values USING gin (tavo_ascii_fold(Value) gin_trgm_ops);
CREATE OR REPLACE FUNCTION tavo_games_counted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    UPDATE Search_Counts c SET Games = c.Games - o.Games FROM (
      SELECT 0 AS Side, Black_Player AS Value, COUNT(*) AS Games FROM old_games
        WHERE Black_Player IS NOT NULL GROUP BY Black_Player
      UNION ALL SELECT 1, White_Player, COUNT(*) FROM old_games WHERE White_Player IS NOT NULL GROUP BY White_Player
      UNION ALL SELECT 2, Tournament, COUNT(*) FROM old_games WHERE Tournament IS NOT NULL GROUP BY Tournament) o
    WHERE c.Side = o.Side AND c.Value = o.Value;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    -- In key order, so that importers meeting the same names take their row locks alike.
    INSERT INTO Search_Values (Field, Value)
      SELECT DISTINCT f, v FROM (SELECT 0 AS f, Black_Player AS v FROM new_games
                                 UNION ALL SELECT 0, White_Player FROM new_games
                                 UNION ALL SELECT 1, Tournament FROM new_games) s
      WHERE v IS NOT NULL ORDER BY 1, 2
      ON CONFLICT DO NOTHING;
    INSERT INTO Search_Counts (Side, Value, Games)
      SELECT * FROM (
        SELECT 0 AS Side, Black_Player AS Value, COUNT(*) AS Games FROM new_games
          WHERE Black_Player IS NOT NULL GROUP BY Black_Player
        UNION ALL SELECT 1, White_Player, COUNT(*) FROM new_games WHERE White_Player IS NOT NULL GROUP BY White_Player
        UNION ALL SELECT 2, Tournament, COUNT(*) FROM new_games WHERE Tournament IS NOT NULL GROUP BY Tournament) n
      ORDER BY 1, 2
      ON CONFLICT (Side, Value) DO UPDATE SET Games = Search_Counts.Games + EXCLUDED.Games;
  END IF;
  RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS games_added ON Games;
DROP TRIGGER IF EXISTS games_changed ON Games;
DROP TRIGGER IF EXISTS games_removed ON Games;
CREATE TRIGGER games_added AFTER INSERT ON Games REFERENCING NEW TABLE AS new_games
  FOR EACH STATEMENT EXECUTE FUNCTION tavo_games_counted();
CREATE TRIGGER games_changed AFTER UPDATE ON Games REFERENCING OLD TABLE AS old_games NEW TABLE AS new_games
  FOR EACH STATEMENT EXECUTE FUNCTION tavo_games_counted();
CREATE TRIGGER games_removed AFTER DELETE ON Games REFERENCING OLD TABLE AS old_games
  FOR EACH STATEMENT EXECUTE FUNCTION tavo_games_counted();
CREATE TABLE IF NOT EXISTS Reports (
  Report_ID BIGSERIAL PRIMARY KEY,
  Game_ID BIGINT NOT NULL,
  Account_ID BIGINT,
  Message TEXT NOT NULL,
  Move BIGINT,
  Source TEXT,
  Created_At TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS Progress_Cards (
  Account_ID BIGINT NOT NULL,
  Game_Key TEXT COLLATE "C" NOT NULL,
  Move BIGINT NOT NULL,
  Step BIGINT NOT NULL,
  Due TEXT NOT NULL,
  Lapses BIGINT NOT NULL,
  Active BOOLEAN NOT NULL,
  Updated_At TEXT COLLATE "C" NOT NULL,
  Position BIGSERIAL,
  PRIMARY KEY (Account_ID, Game_Key, Move)
);
CREATE TABLE IF NOT EXISTS Progress_Games (
  Account_ID BIGINT NOT NULL,
  Game_Key TEXT COLLATE "C" NOT NULL,
  Title TEXT,
  Studied BIGINT NOT NULL,
  Last_Studied TEXT,
  Moves BIGINT NOT NULL,
  First_Try BIGINT NOT NULL,
  Updated_At TEXT COLLATE "C" NOT NULL,
  Position BIGSERIAL,
  PRIMARY KEY (Account_ID, Game_Key)
);
)SQL";

// Keys of the advisory locks that put one process at a time through a step.
constexpr long kSchemaLock = 0x7461766f01;
// Each step has its own key, taken through pg_advisory_xact_lock, so the server holds it until the
// transaction commits or rolls back.
constexpr long kAccountsLock = 0x7461766f02;
constexpr long kCollectionsLock = 0x7461766f03;
constexpr long kImportLock = 0x7461766f05;
constexpr long kThrottleLock = 0x7461766f04;

// Sign_In_Attempts kinds: the three counts of the throttle.
constexpr int kByPair = 0;
// These values must match the literal kinds 0, 1 and 2 in PgThrottle::begin's count query;
// changing one here means changing that SQL too.
constexpr int kByAddress = 1;
constexpr int kByName = 2;

// The order of these columns is the order summary() reads by index (0 to 9); game() appends the
// SGF after them as column 10.
const char* const kSummaryColumns =
    "Game_ID, Black_Player, Black_Rank, White_Player, White_Rank, Result, Game_Date, Tournament, "
    "Num_Moves, Collection";

// Whole seconds since the epoch; token expiries are stored and compared in this unit.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Throttle rows use microseconds, so attempts made within the same second still fall on either
// side of a window edge correctly.
std::int64_t unix_micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// PostgreSQL text holds valid UTF-8 without NUL; a value outside that cannot be stored or match.
bool storable(const std::string& text) {
  // Lookups check this first and answer "not found" or empty, so such input never reaches a query.
  return utf8::first_invalid(text) == std::string::npos && text.find('\0') == std::string::npos;
}

// An empty fact goes to the database as SQL NULL, which is why the sort indexes and search order
// have to place nulls explicitly.
const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A NULL column becomes JSON null; any other value becomes its text.
json text_or_null(const pqxx::field& f) { return f.is_null() ? json(nullptr) : json(f.c_str()); }

json summary(const pqxx::row& r) {
  // The indexes follow kSummaryColumns; game_id and num_moves are NOT NULL integer columns, and
  // collection is NOT NULL, so those three are read without a null check.
  return json{{"game_id", r[0].as<std::int64_t>()},  {"black_player", text_or_null(r[1])},
              {"black_rank", text_or_null(r[2])},    {"white_player", text_or_null(r[3])},
              {"white_rank", text_or_null(r[4])},    {"result", text_or_null(r[5])},
              {"game_date", text_or_null(r[6])},     {"tournament", text_or_null(r[7])},
              {"num_moves", r[8].as<std::int64_t>()}, {"collection", r[9].c_str()}};
}

// ASCII letters in lower case, every other byte as it is.
std::string ascii_fold(std::string text) {
  // Only bytes 'A' to 'Z' change, so UTF-8 multibyte sequences (all bytes 0x80 and above) pass
  // untouched, matching tavo_ascii_fold in the schema: "Lee Ö" becomes "lee Ö".
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A statement's text with numbered parameters and their values.
struct Sql {
  // SQL with placeholders $1, $2 and so on, numbered in the order their values were added.
  std::string text;
  // Parameter values in placeholder order; values[0] fills $1.
  std::vector<std::string> values;

  // The placeholder of a new parameter.
  std::string param(std::string value) {
    values.push_back(std::move(value));
    // The number is the count after the push, so the first value is $1; a copy of an Sql keeps its
    // values, so parameters added to the copy continue the numbering (after two filters, LIMIT
    // becomes $3).
    return "$" + std::to_string(values.size());
  }
  pqxx::result run(pqxx::transaction_base& t) const {
    // The pointers point into values, which stay unchanged for this const call.
    std::vector<const char*> raw;
    for (const std::string& v : values) raw.push_back(v.c_str());
    // All parameters are sent as text; the server converts each to the type its position needs.
    return t.exec_params(text, pqxx::prepare::make_dynamic_params(raw));
  }
};

}  // namespace

// Each method holds a Lease for its whole call and reaches the pqxx connection through *db.
struct PgStore::Pool : ConnectionPool<pqxx::connection> {};

using Lease = PgStore::Pool::Lease;

namespace {

// Throttle counts in the database: every process on it sees every attempt. One decision at a
// time (an advisory lock), so parallel guesses through several processes cannot slip past.
class PgThrottle final : public SignInThrottle {
 public:
  // The throttle takes its connections from the same pool as the store that made it.
  PgThrottle(std::shared_ptr<PgStore::Pool> pool, ThrottleLimits limits) : pool_(std::move(pool)), limits_(limits) {}

  // Returns false when the pair count or the address count has reached its limit, or the name
  // count has and the pair has not signed in successfully within remember_sign_ins; a refused
  // attempt is not recorded, so repeated refusals do not push the counts higher. On success it
  // records one attempt under each of the three kinds.
  bool begin(const std::string& name_key, const std::string& address, TimePoint now) override {
    const std::string pair = throttle_pair_key(name_key, address);
    const std::int64_t at = unix_micros(now);
    // Rows at or before since lie outside the window; both the clean-up and the counts use this
    // edge.
    const std::int64_t since = unix_micros(now - limits_.window);
    Lease db(*pool_);
    pqxx::work t(*db);
    // Every decision, here and in succeeded, waits for the one before it, so two processes cannot
    // both read a count one below the limit and both pass.
    t.exec_params("SELECT pg_advisory_xact_lock($1)", kThrottleLock);
    // Stale rows go first, which keeps the tables as small as the window allows.
    t.exec_params("DELETE FROM Sign_In_Attempts WHERE At <= $1", since);
    // A remembered pair expires on its own schedule, apart from the attempt window.
    t.exec_params("DELETE FROM Known_Sign_Ins WHERE At <= $1", unix_micros(now - limits_.remember_sign_ins));
    const pqxx::row counts = t.exec_params1(
        "SELECT (SELECT COUNT(*) FROM Sign_In_Attempts WHERE Kind = 0 AND Key = $1 AND At > $4), "
        "(SELECT COUNT(*) FROM Sign_In_Attempts WHERE Kind = 1 AND Key = $2 AND At > $4), "
        "(SELECT COUNT(*) FROM Sign_In_Attempts WHERE Kind = 2 AND Key = $3 AND At > $4), "
        "EXISTS (SELECT 1 FROM Known_Sign_Ins WHERE Pair_Key = $1)",
        pair, address, name_key, since);
    // A pair in Known_Sign_Ins is spared only the per-name limit: with per_name 5 and five recent
    // failures on a name from elsewhere, a known pair still passes unless its own pair or address
    // count is full.
    const bool known = counts[3].as<bool>();
    if (counts[0].as<int>() >= limits_.per_name_and_address || counts[1].as<int>() >= limits_.per_address ||
        (!known && counts[2].as<int>() >= limits_.per_name)) {
      // Committing a refusal keeps the stale-row deletions made above.
      t.commit();
      return false;
    }
    // Parameter order: $1 pair kind, $2 pair key, $3 address kind, $4 address, $5 time shared by
    // all three rows, $6 name kind, $7 name key.
    t.exec_params("INSERT INTO Sign_In_Attempts (Kind, Key, At) VALUES ($1, $2, $5), ($3, $4, $5), ($6, $7, $5)",
                  kByPair, pair, kByAddress, address, at, kByName, name_key);
    t.commit();
    return true;
  }

  // Clears every attempt of the pair, takes back one attempt each for the address and the name,
  // and remembers the pair so it is later spared the per-name limit.
  void succeeded(const std::string& name_key, const std::string& address, TimePoint now) override {
    const std::string pair = throttle_pair_key(name_key, address);
    Lease db(*pool_);
    pqxx::work t(*db);
    t.exec_params("SELECT pg_advisory_xact_lock($1)", kThrottleLock);
    t.exec_params("DELETE FROM Sign_In_Attempts WHERE Kind = $1 AND Key = $2", kByPair, pair);
    for (const auto& [kind, key] : {std::pair{kByAddress, address}, std::pair{kByName, name_key}}) {
      // Seq is a BIGSERIAL, so MAX(Seq) is the newest row of that kind and key, normally the one
      // begin added for this sign-in; with no row the subquery is NULL and nothing is deleted.
      t.exec_params("DELETE FROM Sign_In_Attempts WHERE Seq = "
                    "(SELECT MAX(Seq) FROM Sign_In_Attempts WHERE Kind = $1 AND Key = $2)",
                    kind, key);
    }
    // A pair that signs in again gets its time refreshed, so its memory lasts remember_sign_ins
    // from its latest success.
    t.exec_params("INSERT INTO Known_Sign_Ins (Pair_Key, At) VALUES ($1, $2) "
                  "ON CONFLICT (Pair_Key) DO UPDATE SET At = excluded.At",
                  pair, unix_micros(now));
    t.commit();
  }

 private:
  std::shared_ptr<PgStore::Pool> pool_;
  ThrottleLimits limits_;
};

}  // namespace

// At least one connection is opened even when connections is 0. A failure to connect or to build
// the schema is rethrown as a runtime_error naming the database through printable_db.
PgStore::PgStore(const std::string& uri, std::size_t connections) : pool_(std::make_shared<Pool>()) {
  try {
    for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
      auto db = std::make_unique<pqxx::connection>(uri);
      // Only the first connection runs the schema; the rest open against the tables it made.
      if (i == 0) {
        pqxx::work t(*db);
        // Processes starting at once create the schema one after the other.
        t.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
        // The schema runs as one multi-statement text and can run again on an existing database:
        // it uses IF NOT EXISTS, OR REPLACE and DROP IF EXISTS, and the DO block fills the search
        // tables only when they are missing.
        t.exec(kSchema);
        t.commit();
      }
      pool_->idle.push_back(std::move(db));
    }
  } catch (const std::exception& e) {
    std::string why = e.what();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw std::runtime_error("Cannot open the PostgreSQL database " + printable_db(uri) + ": " + why);
  }
}

PgStore::~PgStore() = default;

// Matches on ASCII-folded names, as the unique index does: "ALICE" finds "alice", but letters
// outside ASCII must match byte for byte. The token hash is returned; token_account returns an
// empty one.
std::optional<Account> PgStore::find_account(const std::string& username) {
  if (!storable(username)) return std::nullopt;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  const pqxx::result r = t.exec_params(
      "SELECT Account_ID, Username, Password_Hash FROM Accounts WHERE tavo_ascii_fold(Username) = tavo_ascii_fold($1)",
      username);
  if (r.empty()) return std::nullopt;
  return Account{r[0][0].as<std::int64_t>(), r[0][1].c_str(), r[0][2].c_str()};
}

bool PgStore::skeleton_taken(const std::string& skeleton) {
  // A value PostgreSQL cannot store cannot be in the table, so it is never taken.
  if (!storable(skeleton)) return false;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return !t.exec_params("SELECT 1 FROM Accounts WHERE Skeleton = $1", skeleton).empty();
}

// Returns false when another account already has this skeleton or a username that folds to the
// same text; only a new row returns true. A missing email is stored as NULL.
bool PgStore::add_account(const std::string& username, const std::string& skeleton, const std::string& password_hash,
                          const std::optional<std::string>& email) {
  Lease db(*pool_);
  pqxx::work t(*db);
  // One registration at a time, so two processes cannot both pass the skeleton check.
  t.exec_params("SELECT pg_advisory_xact_lock($1)", kAccountsLock);
  // The NOT EXISTS check guards the skeleton under the lock; ON CONFLICT catches a clash on the
  // folded-name unique index. Either way no row goes in and the count stays 0.
  const pqxx::result r = t.exec_params(
      "INSERT INTO Accounts (Username, Password_Hash, Email, Created_At, Skeleton) "
      "SELECT $1, $2, $3, $4, $5 WHERE NOT EXISTS (SELECT 1 FROM Accounts WHERE Skeleton = $5) "
      "ON CONFLICT DO NOTHING",
      username, password_hash, email ? email->c_str() : nullptr, clock::utc_iso_seconds(clock::now()), skeleton);
  t.commit();
  return r.affected_rows() == 1;
}

// Inserts the new token, then keeps only the newest max_per_account tokens of the account by
// Issued. A cap of 0 acts as 1, so the token just added always survives. With cap 3 and tokens
// issued 10, 11 and 12, the new one gets 13 and token 10 is deleted.
void PgStore::add_token(const std::string& digest, std::int64_t account_id,
                        std::chrono::system_clock::time_point expires, std::size_t max_per_account) {
  Lease db(*pool_);
  pqxx::work t(*db);
  // Sign-ins of one account through several processes keep the cap one at a time.
  t.exec_params("SELECT 1 FROM Accounts WHERE Account_ID = $1 FOR UPDATE", account_id);
  t.exec_params("INSERT INTO Tokens (Digest, Account_ID, Expires_At) VALUES ($1, $2, $3)", digest, account_id,
                unix_seconds(expires));
  t.exec_params("DELETE FROM Tokens WHERE Account_ID = $1 AND Issued NOT IN "
                "(SELECT Issued FROM Tokens WHERE Account_ID = $1 ORDER BY Issued DESC LIMIT $2)",
                account_id, static_cast<std::int64_t>(std::max<std::size_t>(max_per_account, 1)));
  t.commit();
}

// True only when a row was actually deleted; an unknown or unstorable digest gives false.
bool PgStore::remove_token(const std::string& digest) {
  if (!storable(digest)) return false;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return t.exec_params("DELETE FROM Tokens WHERE Digest = $1", digest).affected_rows() > 0;
}

// A token counts only while Expires_At is strictly after now. The stored digest is compared again
// through equal_constant_time before the account is returned. The password hash field is left
// empty.
std::optional<Account> PgStore::token_account(const std::string& digest, std::chrono::system_clock::time_point now) {
  if (!storable(digest)) return std::nullopt;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  const pqxx::result r = t.exec_params(
      "SELECT a.Account_ID, a.Username, t.Digest FROM Tokens t "
      "JOIN Accounts a ON a.Account_ID = t.Account_ID WHERE t.Digest = $1 AND t.Expires_At > $2",
      digest, unix_seconds(now));
  if (r.empty() || !equal_constant_time(r[0][2].c_str(), digest)) return std::nullopt;
  return Account{r[0][0].as<std::int64_t>(), r[0][1].c_str(), ""};
}

void PgStore::remove_expired_tokens(std::chrono::system_clock::time_point now) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // Expiry is inclusive here, matching token_account, where a token at exactly now is already
  // invalid.
  t.exec_params("DELETE FROM Tokens WHERE Expires_At <= $1", unix_seconds(now));
}

std::unique_ptr<SignInThrottle> PgStore::sign_in_throttle(const ThrottleLimits& limits) {
  return std::make_unique<PgThrottle>(pool_, limits);
}

// A new code is placed after every existing collection (the first one gets Position 1); an
// existing code keeps its Position and Total, and only its names and descriptions change. The lock
// stops two new codes from reading the same MAX(Position).
void PgStore::put_collection(const Collection& c) {
  Lease db(*pool_);
  pqxx::work t(*db);
  t.exec_params("SELECT pg_advisory_xact_lock($1)", kCollectionsLock);
  t.exec_params("INSERT INTO Collections (Code, Position, Name_En, Name_Uk, About_En, About_Uk) "
                "VALUES ($1, (SELECT COALESCE(MAX(Position), 0) + 1 FROM Collections), $2, $3, $4, $5) "
                "ON CONFLICT (Code) DO UPDATE SET Name_En = $2, Name_Uk = $3, About_En = $4, About_Uk = $5",
                c.code, c.name_en, c.name_uk, c.about_en, c.about_uk);
  t.commit();
}

namespace {

// Importers take turns whatever their collection: every batch writes the search tables' shared
// rows, and turns keep two batches from ever waiting on each other's locks.
void begin_import(pqxx::work& t, const std::string& collection) {
  // The collection's row is locked as well; a missing collection throws, and the caller's
  // uncommitted work then rolls back when it goes out of scope.
  t.exec_params("SELECT pg_advisory_xact_lock($1)", kImportLock);
  if (t.exec_params("SELECT 1 FROM Collections WHERE Code = $1 FOR UPDATE", collection).empty()) {
    throw std::invalid_argument("No collection " + collection);
  }
}

// Inserts one record unless the collection holds it already: its id, or nothing.
std::optional<std::int64_t> insert_game(pqxx::work& t, const std::string& collection, const std::string& sgf,
                                        const GameFacts& f) {
  // Duplicates are judged by the SHA-256 of the SGF text within one collection, so the same record
  // may appear in two collections.
  begin_import(t, collection);
  const std::string digest = sha256_hex(sgf);
  if (!t.exec_params("SELECT 1 FROM Game_Records WHERE Collection = $1 AND SGF_Digest = $2", collection, digest)
           .empty()) {
    return std::nullopt;
  }
  // The Total change and the inserts share the transaction, so they commit or roll back together.
  t.exec_params("UPDATE Collections SET Total = Total + 1 WHERE Code = $1", collection);
  // The statement triggers on Games add the new names and tournament to Search_Values and
  // Search_Counts within this transaction.
  const auto id = t.exec_params1("INSERT INTO Games (Collection, Black_Player, Black_Rank, White_Player, White_Rank, "
                                 "Result, Game_Date, Tournament, Num_Moves) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
                                 "RETURNING Game_ID",
                                 collection, text_or_null(f.black_player), text_or_null(f.black_rank),
                                 text_or_null(f.white_player), text_or_null(f.white_rank), text_or_null(f.result),
                                 text_or_null(f.game_date), text_or_null(f.tournament), f.num_moves)[0]
                      .as<std::int64_t>();
  t.exec_params("INSERT INTO Game_Records (Game_ID, Collection, SGF_Digest, SGF) VALUES ($1, $2, $3, $4)", id,
                collection, digest, sgf);
  return id;
}

}  // namespace

std::optional<std::int64_t> PgStore::add_game(const std::string& collection, const std::string& sgf,
                                              const GameFacts& facts) {
  Lease db(*pool_);
  pqxx::work t(*db);
  const auto id = insert_game(t, collection, sgf, facts);
  // A duplicate leaves the transaction uncommitted; it rolls back when t goes out of scope, which
  // releases the import lock with nothing written.
  if (id) t.commit();
  return id;
}

// Returns how many records were added; records already held and repeats within the batch are
// skipped, and an empty batch touches no connection.
std::size_t PgStore::add_games(const std::string& collection,
                               const std::vector<std::pair<std::string, GameFacts>>& games) {
  if (games.empty()) return 0;
  Lease db(*pool_);
  pqxx::work t(*db);
  begin_import(t, collection);
  // A batch is a few statements whatever its size: the records already held are looked up at
  // once, the new ones get their ids at once and go in through COPY.
  std::vector<std::string> digests;
  std::string list;
  for (const auto& game : games) {
    digests.push_back(sha256_hex(game.first));
    // Builds a PostgreSQL array literal such as {d1,d2,d3}, with the digests unquoted.
    list += (list.empty() ? "{" : ",") + digests.back();
  }
  std::unordered_set<std::string> held;
  for (const pqxx::row& r : t.exec_params("SELECT SGF_Digest FROM Game_Records WHERE Collection = $1 AND "
                                          "SGF_Digest = ANY($2::text[])",
                                          collection, list + "}")) {
    held.insert(r[0].c_str());
  }
  std::vector<std::size_t> fresh;  // new records in the batch's order, the first of repeats
  for (std::size_t i = 0; i < games.size(); ++i) {
    // One set serves two purposes: held records are rejected, and a digest seen earlier in the
    // batch is rejected too. Batch A, B, A with A held gives fresh = [1]; with nothing held, fresh
    // = [0, 1].
    if (held.insert(digests[i]).second) fresh.push_back(i);
  }
  // Returning without commit rolls back and writes nothing.
  if (fresh.empty()) return 0;
  std::vector<std::int64_t> ids;
  // Reserves one id per new record from Games' own sequence in one statement; sorting gives ids
  // ascending in batch order.
  for (const pqxx::row& r : t.exec_params("SELECT nextval(pg_get_serial_sequence('games', 'game_id')) "
                                          "FROM generate_series(1, $1) ORDER BY 1",
                                          static_cast<std::int64_t>(fresh.size()))) {
    ids.push_back(r[0].as<std::int64_t>());
  }
  {
    // Rows go in through COPY, and the statement triggers still run once for the whole COPY. The
    // stream must be completed before the transaction runs another statement, and the braces end
    // its life right after.
    pqxx::stream_to rows(t, "games",
                         std::vector<std::string>{"game_id", "collection", "black_player", "black_rank", "white_player",
                                                  "white_rank", "result", "game_date", "tournament", "num_moves"});
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      const GameFacts& f = games[fresh[k]].second;
      // A nullptr from text_or_null is written as a NULL field.
      rows << std::make_tuple(ids[k], collection, text_or_null(f.black_player), text_or_null(f.black_rank),
                              text_or_null(f.white_player), text_or_null(f.white_rank), text_or_null(f.result),
                              text_or_null(f.game_date), text_or_null(f.tournament), f.num_moves);
    }
    rows.complete();
  }
  {
    pqxx::stream_to records(t, "game_records", std::vector<std::string>{"game_id", "collection", "sgf_digest", "sgf"});
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      records << std::make_tuple(ids[k], collection, digests[fresh[k]], games[fresh[k]].first);
    }
    records.complete();
  }
  // The Total rises by the number of records actually inserted, not the batch size.
  t.exec_params("UPDATE Collections SET Total = Total + $1 WHERE Code = $2", static_cast<std::int64_t>(fresh.size()),
                collection);
  t.commit();
  return fresh.size();
}

json PgStore::collections() {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  json list = json::array();
  for (const pqxx::row& r :
       t.exec("SELECT Code, Name_En, Name_Uk, About_En, About_Uk, Total FROM Collections ORDER BY Position")) {
    list.push_back({{"code", r[0].c_str()},
                    {"name_en", r[1].c_str()},
                    {"name_uk", r[2].c_str()},
                    {"about_en", r[3].c_str()},
                    {"about_uk", r[4].c_str()},
                    {"total", r[5].as<std::int64_t>()}});
  }
  return json{{"collections", list}};
}

// Limit is clamped to 1..100 and page to at least 1; pages is at least 1, so total 0 gives 1 page
// and total 250 with limit 100 gives 3.
json PgStore::search(const GameQuery& query) {
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);
  auto answer = [&](json games, std::int64_t total) {
    return json{{"games", std::move(games)},
                {"total", total},
                {"page", page},
                {"pages", std::max<std::int64_t>(1, (total + limit - 1) / limit)}};
  };
  for (const std::string* text : {&query.collection, &query.player, &query.tournament, &query.date_from,
                                  &query.date_to}) {
    // An unstorable filter cannot match anything, so the answer is empty without a query.
    if (!storable(*text)) return answer(json::array(), 0);
  }

  Lease db(*pool_);
  // The values, the count and the page read one state of the database.
  pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> t(*db);
  // The players or tournaments whose folded text holds the folded search text, found through
  // the trigram index over the distinct values (ASCII letters fold, as SQLite's LIKE folds
  // them), as an array parameter for the games' own indexes.
  auto values = [&](int field, const std::string& text) {
    std::string list;
    for (const pqxx::row& r : t.exec_params("SELECT Value FROM Search_Values WHERE Field = $1 AND "
                                            "tavo_ascii_fold(Value) LIKE $2",
                                            field, like_pattern(ascii_fold(text)))) {
      list += list.empty() ? "{\"" : ",\"";
      for (const char* c = r[0].c_str(); *c; ++c) {
        if (*c == '"' || *c == '\\') list += '\\';
        list += *c;
      }
      list += '"';
    }
    return list.empty() ? list : list + "}";
  };
  Sql where;
  auto add = [&](const std::string& condition) { where.text += (where.text.empty() ? " WHERE " : " AND ") + condition; };
  std::string players, tournaments;
  if (!query.player.empty()) {
    players = values(0, query.player);
    // No matching name means no games, answered before any count or page query runs.
    if (players.empty()) return answer(json::array(), 0);
    const std::string p = where.param(players) + "::text[]";
    // One parameter is referenced twice, so a game matches when either side's player is in the
    // set.
    add("(Black_Player = ANY(" + p + ") OR White_Player = ANY(" + p + "))");
  }
  if (!query.tournament.empty()) {
    tournaments = values(1, query.tournament);
    if (tournaments.empty()) return answer(json::array(), 0);
    add("Tournament = ANY(" + where.param(tournaments) + "::text[])");
  }
  if (!query.collection.empty()) add("Collection = " + where.param(query.collection));
  if (!query.date_from.empty()) add("Game_Date >= " + where.param(query.date_from));
  if (!query.date_to.empty()) add("Game_Date <= " + where.param(query.date_to));

  // SQLite puts nulls first in ascending order and last in descending; columns without nulls
  // keep the plain order, which their indexes (the key's included) have.
  const std::string column = sort_column(query.sort_by);
  // Game_ID and Num_Moves are NOT NULL, so they need no NULLS clause.
  const bool nullable = column != "Game_ID" && column != "Num_Moves";
  // For Game_Date ascending this gives " ORDER BY Game_Date ASC NULLS FIRST, Game_ID ASC"; Game_ID
  // breaks ties so pages never overlap or skip rows.
  const std::string order = " ORDER BY " + column + (query.descending ? " DESC" : " ASC") +
                            (!nullable ? "" : query.descending ? " NULLS LAST" : " NULLS FIRST") +
                            (query.descending ? ", Game_ID DESC" : ", Game_ID ASC");
  // True when only player or tournament filters are set, the cases the kept counts can answer
  // alone.
  const bool plain = query.date_from.empty() && query.date_to.empty() && query.collection.empty();
  Sql count;
  // With names {A, B}, A at 10 games as black and 7 as white and B at 3 as black, the sum is 20;
  // two games of A against B were counted on both sides, so the total is 18.
  if (!players.empty() && tournaments.empty() && plain) {
    // The kept counts as black and as white, less the games both of whose players match.
    const std::string p = count.param(players) + "::text[]";
    count.text = "SELECT (SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side IN (0, 1) AND Value = ANY(" + p +
                 ")) - (SELECT COUNT(*) FROM Games WHERE Black_Player = ANY(" + p + ") AND White_Player = ANY(" + p + "))";
  } else if (!tournaments.empty() && players.empty() && plain) {
    count.text = "SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side = 2 AND Value = ANY(" +
                 count.param(tournaments) + "::text[])";
  } else if (!players.empty() || !tournaments.empty() || !query.date_from.empty() || !query.date_to.empty()) {
    // The count reuses the filter's text and parameters, so its placeholders match.
    count = where;
    count.text = "SELECT COUNT(*) FROM Games" + where.text;
  } else if (query.collection.empty()) {
    // No filter at all: the sum of the collections' kept totals, with no scan of Games.
    count.text = "SELECT COALESCE(SUM(Total), 0) FROM Collections";
  } else {
    // A collection that does not exist returns no row, which becomes a total of 0 below.
    count.text = "SELECT Total FROM Collections WHERE Code = " + count.param(query.collection);
  }
  // The page's ids first (from an index alone where one carries the filtered columns), then
  // its rows by id.
  Sql rows = where;
  // The inner query picks the page's ids in sort order; the outer query orders again, because IN
  // does not keep the inner order.
  rows.text = std::string("SELECT ") + kSummaryColumns + " FROM Games WHERE Game_ID IN (SELECT Game_ID FROM Games" +
              where.text + order;
  rows.text += " LIMIT " + rows.param(std::to_string(limit));
  // Page 3 with limit 20 gives OFFSET 40; both numbers are sent as text parameters.
  rows.text += " OFFSET " + rows.param(std::to_string((page - 1) * limit)) + ")" + order;

  const pqxx::result counted = count.run(t);
  // An empty result or a NULL sum both count as 0.
  const std::int64_t total = counted.empty() || counted[0][0].is_null() ? 0 : counted[0][0].as<std::int64_t>();
  json games = json::array();
  for (const pqxx::row& r : rows.run(t)) games.push_back(summary(r));
  t.commit();
  return answer(std::move(games), total);
}

// Returns nothing for an unknown id; a game without a stored record gets an empty sgf. The
// tournament is repeated at the top level beside the full summary.
std::optional<json> PgStore::game(std::int64_t id) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  const pqxx::result r = t.exec_params(std::string("SELECT ") + kSummaryColumns +
                                           ", (SELECT SGF FROM Game_Records r WHERE r.Game_ID = Games.Game_ID) "
                                           "FROM Games WHERE Game_ID = $1",
                                       id);
  if (r.empty()) return std::nullopt;
  json info = summary(r[0]);
  return json{{"game_id", id}, {"sgf", r[0][10].is_null() ? "" : r[0][10].c_str()}, {"tournament", info["tournament"]},
              {"info", info}};
}

bool PgStore::has_game(std::int64_t id) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return !t.exec_params("SELECT 1 FROM Games WHERE Game_ID = $1", id).empty();
}

// Optional values go as text or as NULL, and the server converts the text to BIGINT for Account_ID
// and Move.
void PgStore::add_report(std::int64_t game_id, std::optional<std::int64_t> account_id, const std::string& message,
                         std::optional<std::int64_t> move, const std::string& source) {
  const std::string account = account_id ? std::to_string(*account_id) : "";
  const std::string move_text = move ? std::to_string(*move) : "";
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  t.exec_params("INSERT INTO Reports (Game_ID, Account_ID, Message, Move, Source, Created_At) "
                "VALUES ($1, $2, $3, $4, $5, $6)",
                game_id, account_id ? account.c_str() : nullptr, message, move ? move_text.c_str() : nullptr, source,
                clock::utc_iso_seconds(clock::now()));
}

std::int64_t PgStore::report_count() {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return t.exec("SELECT COUNT(*) FROM Reports")[0][0].as<std::int64_t>();
}

namespace {

// Rows come in Position order, that is, the order they were first inserted, because an upsert
// keeps a row's Position. A NULL title becomes "" and a NULL last-studied becomes JSON null.
ojson stored_progress(pqxx::transaction_base& t, std::int64_t account_id) {
  ojson stored = {{"cards", ojson::array()}, {"games", ojson::array()}};
  for (const pqxx::row& r : t.exec_params("SELECT Game_Key, Move, Step, Due, Lapses, Active, Updated_At "
                                          "FROM Progress_Cards WHERE Account_ID = $1 ORDER BY Position",
                                          account_id)) {
    stored["cards"].push_back(card_record(Card{r[0].c_str(), r[1].as<std::int64_t>(), r[2].as<std::int64_t>(),
                                               r[3].c_str(), r[4].as<std::int64_t>(), r[5].as<bool>(), r[6].c_str()}));
  }
  for (const pqxx::row& r : t.exec_params("SELECT Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At "
                                          "FROM Progress_Games WHERE Account_ID = $1 ORDER BY Position",
                                          account_id)) {
    ojson g;
    g["game"] = r[0].c_str();
    g["title"] = r[1].is_null() ? "" : r[1].c_str();
    g["studied"] = r[2].as<std::int64_t>();
    g["last"] = r[3].is_null() ? ojson() : ojson(r[3].c_str());
    g["moves"] = r[4].as<std::int64_t>();
    g["first_try"] = r[5].as<std::int64_t>();
    g["at"] = r[6].c_str();
    stored["games"].push_back(std::move(g));
  }
  return stored;
}

}  // namespace

// Returns nothing when the incoming lists, or the account's merged totals, exceed the caps;
// otherwise it returns everything stored for the account. A stored row is overwritten only when
// the incoming "at" sorts at or after its Updated_At, compared byte by byte, so an equal time also
// overwrites.
std::optional<nlohmann::ordered_json> PgStore::sync_progress(std::int64_t account_id, const json& received,
                                                             std::size_t max_cards, std::size_t max_games) {
  ojson incoming = incoming_progress(received);
  // The caps on incoming lists are checked before any connection is taken.
  if (incoming["cards"].size() > max_cards || incoming["games"].size() > max_games) return std::nullopt;
  // Texts PostgreSQL cannot hold make a record unreadable here, and such records are skipped.
  for (const char* kind : {"cards", "games"}) {
    ojson& list = incoming[kind];
    // A record is dropped when any of its string fields is unstorable; numbers and booleans are
    // not checked.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const ojson& r) {
                                for (const auto& [name, value] : r.items()) {
                                  if (value.is_string() && !storable(value.get<std::string>())) return true;
                                }
                                return false;
                              }),
               list.end());
  }

  Lease db(*pool_);
  {
    pqxx::work t(*db);
    // The account's row lock puts merges of one account through any process one after the
    // other, so neither loses the other's records and the caps hold.
    t.exec_params("SELECT 1 FROM Accounts WHERE Account_ID = $1 FOR UPDATE", account_id);
    for (const ojson& c : incoming["cards"]) {
      t.exec_params("INSERT INTO Progress_Cards (Account_ID, Game_Key, Move, Step, Due, Lapses, Active, Updated_At) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                    "ON CONFLICT (Account_ID, Game_Key, Move) DO UPDATE SET Step = excluded.Step, "
                    "Due = excluded.Due, Lapses = excluded.Lapses, Active = excluded.Active, "
                    "Updated_At = excluded.Updated_At WHERE excluded.Updated_At >= Progress_Cards.Updated_At",
                    account_id, c["game"].get<std::string>(), c["move"].get<std::int64_t>(),
                    c["step"].get<std::int64_t>(), c["due"].get<std::string>(), c["lapses"].get<std::int64_t>(),
                    c["active"].get<bool>(), c["at"].get<std::string>());
    }
    for (const ojson& g : incoming["games"]) {
      const std::string last = g["last"].is_string() ? g["last"].get<std::string>() : "";
      t.exec_params("INSERT INTO Progress_Games (Account_ID, Game_Key, Title, Studied, Last_Studied, Moves, "
                    "First_Try, Updated_At) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                    "ON CONFLICT (Account_ID, Game_Key) DO UPDATE SET Title = excluded.Title, "
                    "Studied = excluded.Studied, Last_Studied = excluded.Last_Studied, Moves = excluded.Moves, "
                    "First_Try = excluded.First_Try, Updated_At = excluded.Updated_At "
                    "WHERE excluded.Updated_At >= Progress_Games.Updated_At",
                    account_id, g["game"].get<std::string>(), g["title"].get<std::string>(),
                    g["studied"].get<std::int64_t>(), g["last"].is_string() ? last.c_str() : nullptr,
                    g["moves"].get<std::int64_t>(), g["first_try"].get<std::int64_t>(), g["at"].get<std::string>());
    }
    const pqxx::row held = t.exec_params1("SELECT (SELECT COUNT(*) FROM Progress_Cards WHERE Account_ID = $1), "
                                          "(SELECT COUNT(*) FROM Progress_Games WHERE Account_ID = $1)",
                                          account_id);
    // Caps are checked after merging, because new keys add rows while updates do not.
    if (held[0].as<std::int64_t>() > static_cast<std::int64_t>(max_cards) ||
        held[1].as<std::int64_t>() > static_cast<std::int64_t>(max_games)) {
      // Returning before commit rolls back every upsert of this call when t goes out of scope.
      return std::nullopt;  // rolled back
    }
    t.commit();
  }
  // A fresh snapshot after the commit, so the reply includes records other devices stored earlier
  // along with this merge.
  pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> read(*db);
  ojson stored = stored_progress(read, account_id);
  read.commit();
  return stored;
}

}  // namespace tavo::server
