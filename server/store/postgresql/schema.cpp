// The PostgreSQL store's tables, indexes and triggers (a database made by an older version gets
// what it lacks), and opening the store.
#include <algorithm>
#include <stdexcept>

#include "server/store/postgresql/pg_internal.h"
#include "server/user_names.h"

namespace tavo::server {

using namespace pg_store;

namespace {

// Text columns compare and sort byte by byte ("C"), as SQLite's BINARY collation does, so both
// stores put pages in one order. Names fold ASCII letters only, as SQLite's NOCASE does.
const char* const kSchema = R"SQL(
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
ALTER TABLE Accounts ADD COLUMN IF NOT EXISTS Name_Fold TEXT COLLATE "C";
CREATE INDEX IF NOT EXISTS idx_accounts_fold ON Accounts (Name_Fold);
CREATE TABLE IF NOT EXISTS Tokens (
  Digest TEXT COLLATE "C" PRIMARY KEY,
  Account_ID BIGINT NOT NULL,
  Expires_At BIGINT NOT NULL,
  Issued BIGSERIAL
);
CREATE INDEX IF NOT EXISTS idx_tokens_expiry ON Tokens (Expires_At);
CREATE INDEX IF NOT EXISTS idx_tokens_account ON Tokens (Account_ID, Issued);
DROP TABLE IF EXISTS Sign_In_Attempts;
CREATE TABLE IF NOT EXISTS Sign_In_Counts (
  Kind SMALLINT NOT NULL,
  Key TEXT COLLATE "C" NOT NULL,
  Failures INTEGER NOT NULL,
  Last_At BIGINT NOT NULL,
  PRIMARY KEY (Kind, Key)
);
CREATE INDEX IF NOT EXISTS idx_sign_in_counts_last ON Sign_In_Counts (Last_At);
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
-- The distinct players (field 0) and tournaments (1) of all games: a search while this process
-- reads its games again checks them for its text, then reaches the games through the columns'
-- own indexes. Search_Counts keeps how many games each name has as black (side 0) and white (1)
-- and each tournament (2), so that counting a search is a sum over a few rows. Both are kept by
-- statement triggers, once per statement over all its rows (an import's COPY of a whole batch
-- included); values of games changed or removed stay behind and only cost a look-up.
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
-- Searches no longer read the values by trigram (letters fold in every script, which the
-- trigrams did not); the index only cost writes. The pg_trgm extension stays where it was.
DROP INDEX IF EXISTS idx_search_values_trgm;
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
-- What admins and the report limits read: the client's report id with its sender (one report
-- kept however often it is sent), the sender's address group, the resolution; an account's
-- disabled mark.
ALTER TABLE Reports ADD COLUMN IF NOT EXISTS Report_Key TEXT COLLATE "C";
ALTER TABLE Reports ADD COLUMN IF NOT EXISTS Address TEXT COLLATE "C";
ALTER TABLE Reports ADD COLUMN IF NOT EXISTS Resolved_At TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_reports_key ON Reports (Report_Key);
CREATE INDEX IF NOT EXISTS idx_reports_address ON Reports (Address, Created_At);
CREATE INDEX IF NOT EXISTS idx_reports_account ON Reports (Account_ID, Created_At);
ALTER TABLE Accounts ADD COLUMN IF NOT EXISTS Disabled BOOLEAN NOT NULL DEFAULT FALSE;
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
-- Bumped in the same transaction as any change of Games, by any process or by hand, so that what
-- a process keeps of the games in memory is known to be current with one look-up.
CREATE TABLE IF NOT EXISTS Games_Changes (
  Id SMALLINT PRIMARY KEY CHECK (Id = 1),
  Changes BIGINT NOT NULL
);
INSERT INTO Games_Changes (Id, Changes) VALUES (1, 0) ON CONFLICT DO NOTHING;
CREATE OR REPLACE FUNCTION tavo_games_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1;
  RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS games_change_counted ON Games;
CREATE TRIGGER games_change_counted AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON Games
  FOR EACH STATEMENT EXECUTE FUNCTION tavo_games_changed();
)SQL";

// Accounts of an older database lack the case-folded form of their names and have skeletons
// taken the old way (folded before the skeleton); both are filled in from the names.
void fill_name_keys(pqxx::work& t) {
  // Picks only the rows missing either key, and then rewrites both keys for them. This runs inside
  // the schema transaction under the advisory lock, so concurrent starts do not fill the same rows
  // twice. Once every row has both keys, the query finds nothing.
  const pqxx::result r = t.exec("SELECT Account_ID, Username FROM Accounts WHERE Name_Fold IS NULL OR Skeleton IS NULL");
  for (const auto& row : r) {
    // The name is copied out because name_skeleton and name_key take a std::string.
    const std::string name = row[1].c_str();
    // One UPDATE per account, keyed by Account_ID. Each row gets both keys from the same name, so
    // Skeleton and Name_Fold never come from different names.
    t.exec_params("UPDATE Accounts SET Skeleton = $1, Name_Fold = $2 WHERE Account_ID = $3", name_skeleton(name),
                  name_key(name), row[0].as<std::int64_t>());
  }
}

}  // namespace

// Opens max(connections, 1) connections and puts all of them in the pool's idle list. Only the
// first connection, before any other is opened, brings the schema up to date.
PgStore::PgStore(const std::string& uri, std::size_t connections) : pool_(std::make_shared<Pool>()) {
  try {
    // A count of 0 still opens one connection, since every call needs one to borrow. A count of 8
    // opens eight, the first also running the schema.
    for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
      auto db = std::make_unique<pqxx::connection>(uri);
      // Any failure on the first connection stops the constructor before other connections are
      // opened.
      if (i == 0) {
        // If a statement throws, the work is rolled back, so the schema and the key filling apply
        // together or not at all. The advisory lock is released either way.
        pqxx::work t(*db);
        // Processes starting at once create the schema one after the other.
        t.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
        // Without parameters, the whole multi-statement text goes in one call. Every statement is
        // written to repeat harmlessly: IF NOT EXISTS, DROP IF EXISTS, CREATE OR REPLACE, ON
        // CONFLICT DO NOTHING, and triggers dropped and created again. The search tables are
        // created and filled from Games only when search_counts does not exist yet.
        t.exec(kSchema);
        // This comes after the schema, which adds the Name_Fold column the keys are written to.
        fill_name_keys(t);
        // Committing makes the schema visible and ends the transaction, releasing the advisory
        // lock so the next starting process goes on.
        t.commit();
      }
      // Every opened connection, the schema one included, stays open in the pool for the store's
      // lifetime.
      pool_->idle.push_back(std::move(db));
    }
  } catch (const std::exception& e) {
    // Trailing newlines and spaces are stripped so the reason ends the one-line message cleanly.
    // For example, "refused\n " becomes "refused".
    std::string why = e.what();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    // Whatever the first error type, it is reported as std::runtime_error, with the URI's password
    // masked by printable_db. The connections already pushed go with pool_ when the constructor
    // exits by this throw.
    throw std::runtime_error("Cannot open the PostgreSQL database " + printable_db(uri) + ": " + why);
  }
}

// Runs before pool_ is released. search_from_mirror hands the mirror a rebuild that holds only a
// plain Pool pointer, so the rebuild is finished here, while the pool still exists.
PgStore::~PgStore() { pool_->mirror.finish_rebuild(); }

}  // namespace tavo::server
