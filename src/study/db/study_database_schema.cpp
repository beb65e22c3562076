// Opening, schema creation and upgrade, and the settings table.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <map>

#include "study/db/study_database.h"
#include "support/read_only_db.h"
#include "support/clock.h"

namespace tavo {
namespace {

constexpr const char* kCreateTables[] = {
    R"(CREATE TABLE IF NOT EXISTS Guess_Attempts (
  Attempt_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Session_ID INTEGER NOT NULL,
  Move_Number INTEGER NOT NULL,
  Attempt_Number INTEGER NOT NULL,
  Is_Correct BOOLEAN,
  Hint_Used BOOLEAN DEFAULT 0,
  Hint_Size INTEGER,
  Time_Spent_Seconds REAL,
  Timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (Session_ID) REFERENCES Study_Sessions(Session_ID)
))",
    R"(CREATE TABLE IF NOT EXISTS Study_Settings (
  Key TEXT PRIMARY KEY,
  Value TEXT,
  Description TEXT,
  Modified_At TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS Study_Schedule (
  Schedule_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Game_ID INTEGER NOT NULL,
  Day_Number INTEGER,
  Session_Number INTEGER,
  Scheduled_Date DATE,
  Completed BOOLEAN DEFAULT 0,
  Completed_At TIMESTAMP,
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))",
    R"(CREATE TABLE IF NOT EXISTS SR_Sessions (
  SR_Session_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Session_Number INTEGER NOT NULL,
  Games_Per_Session INTEGER NOT NULL,
  Repetitions_Per_Game INTEGER NOT NULL,
  Game_Selection_Mode TEXT DEFAULT 'sequential',
  SR_Study_Mode TEXT DEFAULT 'full_study',
  Hint_Config_JSON TEXT,
  Game_Order_JSON TEXT,
  Started_At TIMESTAMP NOT NULL,
  Completed_At TIMESTAMP,
  Is_Completed BOOLEAN DEFAULT 0,
  Current_Slot_Index INTEGER DEFAULT 0,
  Current_Game_ID INTEGER,
  Current_Move_Index INTEGER DEFAULT 0,
  UNIQUE(Session_Number)
))",
    R"(CREATE TABLE IF NOT EXISTS SR_Slot_Progress (
  Progress_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  SR_Session_ID INTEGER NOT NULL,
  Slot_Index INTEGER NOT NULL,
  Game_ID INTEGER NOT NULL,
  Repetition_Number INTEGER NOT NULL,
  Started_At TIMESTAMP,
  Completed_At TIMESTAMP,
  Is_Completed BOOLEAN DEFAULT 0,
  Moves_Attempted INTEGER DEFAULT 0,
  Moves_Correct INTEGER DEFAULT 0,
  Total_Attempts INTEGER DEFAULT 0,
  FOREIGN KEY (SR_Session_ID) REFERENCES SR_Sessions(SR_Session_ID),
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))",
};

// Kept apart from kCreateTables because create_schema runs it first, then adds the kSessionColumns
// this table may lack, then runs kBackfillResumeIndex, which writes Current_Move_Index. On an
// existing file, CREATE TABLE IF NOT EXISTS does nothing, so an older file gets later columns only
// through the ALTER lists below.
constexpr const char* kCreateSessions = R"(CREATE TABLE IF NOT EXISTS Study_Sessions (
  Session_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Game_ID INTEGER NOT NULL,
  Session_Number INTEGER DEFAULT 1,
  Game_Mode TEXT DEFAULT 'full_study',
  Started_At TIMESTAMP NOT NULL,
  Completed_At TIMESTAMP,
  Duration_Seconds REAL,
  Total_Moves INTEGER,
  Moves_Attempted INTEGER DEFAULT 0,
  Moves_Guessed INTEGER DEFAULT 0,
  Completion_Percent REAL DEFAULT 0.0,
  Current_Move_Index INTEGER DEFAULT 0,
  Continuation_Count INTEGER DEFAULT 0,
  First_Try_Success INTEGER DEFAULT 0,
  Avg_Attempts_Per_Move REAL,
  Diagram_Step INTEGER,
  Hint_Size INTEGER,
  Max_Attempts INTEGER,
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))";

// Older files resume from the first non-null progress counter.
constexpr const char* kBackfillResumeIndex = R"(UPDATE Study_Sessions
SET Current_Move_Index = COALESCE(Moves_Attempted, Moves_Guessed)
WHERE (Current_Move_Index IS NULL OR Current_Move_Index = 0)
  AND COALESCE(Moves_Attempted, Moves_Guessed) > 0)";

// Each uses IF NOT EXISTS, so create_schema can run these on every writable open without error.
constexpr const char* kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_study_sessions_game ON Study_Sessions(Game_ID)",
    "CREATE INDEX IF NOT EXISTS idx_guess_attempts_session ON Guess_Attempts(Session_ID)",
    "CREATE INDEX IF NOT EXISTS idx_schedule_date ON Study_Schedule(Scheduled_Date, Completed)",
};

struct AddedColumn {
  const char* table;
  const char* column;
  // The type and constraints that follow the column name in ADD COLUMN. SQLite refuses a NOT NULL
  // column there unless it has a non-null default, which is why the NOT NULL entries below carry
  // DEFAULT values.
  const char* declaration;
};

// Not tied to a version number: create_schema checks these on every writable open, and each one
// already present is skipped.
constexpr AddedColumn kSessionColumns[] = {
    {"Study_Sessions", "Game_Mode", "TEXT DEFAULT 'full_study'"},
    {"Study_Sessions", "Current_Move_Index", "INTEGER DEFAULT 0"},
    {"Study_Sessions", "Continuation_Count", "INTEGER DEFAULT 0"},
};
// Also checked on every writable open, after kCreateTables has made SR_Sessions, so the table
// exists when its columns are looked up.
constexpr AddedColumn kSrColumns[] = {
    {"SR_Sessions", "Game_Order_JSON", "TEXT"},
    {"SR_Sessions", "SR_Study_Mode", "TEXT DEFAULT 'full_study'"},
};

// Numbered upgrades after the tables exist; PRAGMA user_version holds the last one applied.
// Version 1: the card studies of one mistake review share Review_Run_ID; a series slot knows
// the study session of its game (one game, one record across pauses); a series order marked
// fixed is never rebuilt from the games list (rows of older files are rebuilt once).
constexpr AddedColumn kVersion1Columns[] = {
    {"Study_Sessions", "Review_Run_ID", "INTEGER"},
    {"SR_Slot_Progress", "Study_Session_ID", "INTEGER"},
    {"SR_Sessions", "Game_Order_Fixed", "INTEGER NOT NULL DEFAULT 0"},
};

// A format string whose "{}" takes the table name. It serves three uses: the version-2 rebuild
// fills in Mistake_Cards_Owned, create_schema fills in "IF NOT EXISTS Mistake_Cards", and
// MISTAKE_CARDS_TABLE exports it. Because a freshly made table already has Suspended and Misses,
// the version-3 step finds them and adds nothing.
constexpr const char* kMistakeCardsTable = R"(CREATE TABLE {} (
    Owner TEXT NOT NULL DEFAULT '',
    Game_Key TEXT NOT NULL,
    Move INTEGER NOT NULL,
    Step INTEGER NOT NULL DEFAULT 0,
    Due TEXT NOT NULL,
    Lapses INTEGER NOT NULL DEFAULT 0,
    Active INTEGER NOT NULL DEFAULT 1,
    Updated_At TEXT NOT NULL,
    Synced INTEGER NOT NULL DEFAULT 0,
    Suspended INTEGER,
    Misses INTEGER,
    PRIMARY KEY (Owner, Game_Key, Move)))";

// Used the same three ways as kMistakeCardsTable: as the rebuild target, for creation with IF NOT
// EXISTS, and as the exported GAME_PROGRESS_TABLE.
constexpr const char* kGameProgressTable = R"(CREATE TABLE {} (
    Owner TEXT NOT NULL DEFAULT '',
    Game_Key TEXT NOT NULL,
    Title TEXT,
    Studied INTEGER NOT NULL DEFAULT 0,
    Last_Studied TEXT,
    Moves INTEGER NOT NULL DEFAULT 0,
    First_Try INTEGER NOT NULL DEFAULT 0,
    Updated_At TEXT NOT NULL,
    Synced INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (Owner, Game_Key)))";

// Version 2: every study record belongs to one owner (a server account or the offline user,
// see study_owner.h). Rows of older files get UNCLAIMED_OWNER; the first server account that
// signs in takes them (StudyDatabase::use_owner).
constexpr AddedColumn kVersion2Columns[] = {
    {"Study_Sessions", "Owner", "TEXT NOT NULL DEFAULT ''"},
    {"Study_Schedule", "Owner", "TEXT NOT NULL DEFAULT ''"},
    {"SR_Slot_Progress", "Owner", "TEXT NOT NULL DEFAULT ''"},
};

// Tables whose keys grow by the owner: SQLite cannot change a key in place, so each is made
// anew beside the old one, filled, and put in its place.
struct RebuiltTable {
  const char* table;
  const char* create;   // "{}" stands for the table name
  const char* columns;  // copied from the old table; Owner takes its default
};

// The SR_Sessions key becomes UNIQUE(Owner, Session_Number), and the card and progress keys gain
// Owner at their front. Owner is left out of every column list, so copied rows take its default.
// SR_Session_ID is copied as it stands, so SR_Slot_Progress rows keep pointing at the same series.
// The list names Game_Order_Fixed, which the version-1 step adds before this step runs. Old card
// rows are copied without Suspended and Misses, which stay null.
constexpr RebuiltTable kVersion2Rebuilt[] = {
    {"SR_Sessions", R"(CREATE TABLE {} (
  SR_Session_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Session_Number INTEGER NOT NULL,
  Games_Per_Session INTEGER NOT NULL,
  Repetitions_Per_Game INTEGER NOT NULL,
  Game_Selection_Mode TEXT DEFAULT 'sequential',
  SR_Study_Mode TEXT DEFAULT 'full_study',
  Hint_Config_JSON TEXT,
  Game_Order_JSON TEXT,
  Started_At TIMESTAMP NOT NULL,
  Completed_At TIMESTAMP,
  Is_Completed BOOLEAN DEFAULT 0,
  Current_Slot_Index INTEGER DEFAULT 0,
  Current_Game_ID INTEGER,
  Current_Move_Index INTEGER DEFAULT 0,
  Game_Order_Fixed INTEGER NOT NULL DEFAULT 0,
  Owner TEXT NOT NULL DEFAULT '',
  UNIQUE(Owner, Session_Number)
))",
     "SR_Session_ID, Session_Number, Games_Per_Session, Repetitions_Per_Game, Game_Selection_Mode, "
     "SR_Study_Mode, Hint_Config_JSON, Game_Order_JSON, Started_At, Completed_At, Is_Completed, "
     "Current_Slot_Index, Current_Game_ID, Current_Move_Index, Game_Order_Fixed"},
    {"Mistake_Cards", kMistakeCardsTable, "Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Synced"},
    {"Game_Progress", kGameProgressTable,
     "Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At, Synced"},
};

// Version 3: a card can be suspended (left out of the review) and counts its misses since they
// were last reset, for leeches. Null in both is "not known": a card of an older file or one
// received from an older client counts lapses + 1 misses and is not suspended.
constexpr AddedColumn kVersion3Columns[] = {
    {"Mistake_Cards", "Suspended", "INTEGER"},
    {"Mistake_Cards", "Misses", "INTEGER"},
};

// Tables whose rows the first signed-in account takes.
constexpr const char* kOwnedTables[] = {"Study_Sessions", "Study_Schedule", "SR_Sessions",
                                        "SR_Slot_Progress", "Mistake_Cards", "Game_Progress"};

// Both index the Owner columns, so upgrade_to_version_2 runs them only after kVersion2Columns has
// added Owner to these tables.
constexpr const char* kCreateOwnerIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_study_sessions_owner ON Study_Sessions(Owner, Game_ID)",
    "CREATE INDEX IF NOT EXISTS idx_sr_slot_owner ON SR_Slot_Progress(Owner, Game_ID)",
};

struct SeededSetting {
  const char* key;
  const char* value;
  const char* description;
};

// create_schema inserts these with INSERT OR IGNORE on each writable open. A key already in the
// file keeps its stored value, while a key newly added to this list reaches older files at their
// next open. All values are stored as text; flags are the words "true" and "false".
constexpr SeededSetting kSeededSettings[] = {
    {"diagram_mode", "all", "Diagram mode: all, 2, 3, 4 or moves"},
    {"diagram_moves_count", "25", "Moves per diagram when the diagram mode is moves"},
    {"board1_size", "1000", "Size of Board 1 (diagram board)"},
    {"board2_size", "600", "Size of Board 2 (replay board)"},
    {"hint_size", "5", "Hint region size (0-10, 0=disabled)"},
    {"max_attempts", "3", "Max attempts per move"},
    {"show_hint_after", "2", "Show hint after N attempts"},
    {"sessions_per_game", "5", "Number of times to review each game"},
    {"games_per_day", "5", "Games to study per day"},
    {"auto_next_move", "false", "Auto advance after correct guess"},
    {"hide_move_numbers", "false", "Hide move numbers after correct guess"},
    {"hint_board1_enabled", "true", "Enable hint on Board 1 (diagram)"},
    {"hint_board1_size", "5", "Hint size for Board 1 (0-12)"},
    {"hint_board2_enabled", "true", "Enable hint on Board 2 (replay)"},
    {"hint_board2_size", "5", "Hint size for Board 2 (0-12)"},
    {"hint_board2_after", "2", "Show Board 2 hint after N attempts (0=before first)"},
    {"hint_board2_reduce_per_attempt", "0", "Reduce Board 2 hint size after each failed attempt"},
    {"wrong_click_keep_all", "false", "Keep all wrong click circles until correct move"},
    {"show_coordinates", "true", "Show board coordinates"},
    {"coordinate_style", "numeric_alpha", "Coordinate style: numeric_alpha or standard_letters"},
    {"last_move_marker", "circle", "Last move marker: circle or cross"},
    {"game_mode", "full_study", "Game mode: full_study, guess_next_move, sequential_memorization"},
    {"play_as_color", "both", "Play as color for Guess Next Move: black, white, both"},
    {"sequential_chunk_size", "10", "Number of moves per chunk in Sequential Memorization (5-30)"},
    {"diagram_continue_numbering", "false", "Continue move numbering across diagrams"},
    {"diagram_smart_digits", "true", "Show compact move numbers on diagrams"},
    {"last_game_id", "", "Last game selected for study"},
    {"guess_initial_hint_size", "5",
     "Initial hint region size for Guess Next Move (0-10, 0=disabled)"},
    {"guess_hint_reduce_per_attempt", "1", "Reduce hint size by N after each wrong attempt (0-5)"},
    {"guess_auto_place_after", "3", "Auto-place correct move after N attempts (0=disabled, 1-10)"},
    {"sr_games_per_session", "5", "Spaced Repetition: games per session (M in M×N scheme)"},
    {"sr_repetitions_per_game", "5", "Spaced Repetition: repetitions per game (N in M×N scheme)"},
    {"sr_study_mode", "full_study",
     "Spaced Repetition study mode: full_study or sequential_memorization"},
    {"leech_threshold", "8", "Misses that make a mistake card a leech (0 = no leeches)"},
};

bool has_column(SQLite::Database& db, const char* table, const char* column) {
  SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  q.bind(1, table);
  q.bind(2, column);
  return q.executeStep();
}

template <std::size_t N>
void add_missing_columns(SQLite::Database& db, const AddedColumn (&columns)[N]) {
  for (const AddedColumn& c : columns) {
    if (has_column(db, c.table, c.column)) continue;
    // Names and declarations come from the fixed lists above, never from input.
    db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", c.table, c.column, c.declaration));
  }
}

// Keeps the low eight bits, so an extended code compares equal to its primary SQLITE_* constant;
// for example, SQLITE_IOERR_READ (266) becomes SQLITE_IOERR (10).
int primary_code(const SQLite::Exception& e) { return e.getErrorCode() & 0xff; }

// Reads main.sqlite_schema directly, so a temporary view of the same name does not count as the
// table.
bool main_table_exists(SQLite::Database& db, const char* table) {
  SQLite::Statement q(db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?");
  q.bind(1, table);
  return q.executeStep();
}

// The second argument pins the lookup to main. Once shadow_missing_columns has made a view, an
// unqualified lookup could reach the view and report the column as present.
bool main_has_column(SQLite::Database& db, const char* table, const char* column) {
  SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info(?, 'main') WHERE name = ?");
  q.bind(1, table);
  q.bind(2, column);
  return q.executeStep();
}

// A file read without being upgraded may lack the columns of later versions: temporary views of
// the same names (which unqualified names reach first) give them their default values, so the
// reads see one schema. Rows without an owner read as the reader's own (temp.Reading_Owner,
// set by use_owner): they are the ones the first account takes. Nothing is written to the file.
void shadow_missing_columns(SQLite::Database& db) {
  // The temporary table lives only in this connection, so the reader's owner never touches the
  // file.
  db.exec("CREATE TEMP TABLE IF NOT EXISTS Reading_Owner (Owner TEXT NOT NULL)");
  // A row is added only when the table is empty. A repeat call on the same connection therefore
  // keeps exactly one row for the scalar subquery in the views to read.
  if (db.execAndGet("SELECT COUNT(*) FROM temp.Reading_Owner").getInt() == 0)
    db.exec("INSERT INTO temp.Reading_Owner VALUES ('')");
  // Gathers every missing column per table, so each table gets a single view. For example, an
  // SR_Sessions lacking Game_Order_Fixed and Owner becomes SELECT *, 0 AS Game_Order_Fixed,
  // (SELECT Owner FROM temp.Reading_Owner) AS Owner FROM main.SR_Sessions.
  std::map<std::string, std::string> added;  // table -> the view's extra columns
  for (const AddedColumn& c : kVersion1Columns) {
    if (!main_table_exists(db, c.table) || main_has_column(db, c.table, c.column)) continue;
    // Game_Order_Fixed reads as 0 to match its NOT NULL DEFAULT 0 declaration; the other version-1
    // columns have no default and read as NULL.
    const bool fixed = std::string(c.column) == "Game_Order_Fixed";
    added[c.table] += fmt::format(", {} AS {}", fixed ? "0" : "NULL", c.column);
  }
  for (const AddedColumn& c : kVersion3Columns) {
    if (!main_table_exists(db, c.table) || main_has_column(db, c.table, c.column)) continue;
    added[c.table] += fmt::format(", NULL AS {}", c.column);
  }
  // The subquery is evaluated each time the view is read, so a later use_owner that updates
  // Reading_Owner changes the owner these rows show.
  for (const char* table : kOwnedTables) {
    if (!main_table_exists(db, table) || main_has_column(db, table, "Owner")) continue;
    added[table] += ", (SELECT Owner FROM temp.Reading_Owner) AS Owner";
  }
  // Names come from the fixed lists above, never from input.
  for (const auto& [table, columns] : added)
    db.exec(fmt::format("CREATE TEMP VIEW IF NOT EXISTS {0} AS SELECT *{1} FROM main.{0}", table, columns));
}

// Every row of a file before owners, from the version-2 step: true when there is any.
bool has_owned_rows(SQLite::Database& d) {
  // Looks only at tables that exist and have no Owner column yet, and stops at the first one
  // holding a row. A freshly created file has only empty tables, so it yields false and no claim
  // flag is set.
  for (const char* table : kOwnedTables) {
    if (!d.tableExists(table) || has_column(d, table, "Owner")) continue;
    if (d.execAndGet(fmt::format("SELECT EXISTS (SELECT 1 FROM {})", table)).getInt() != 0) return true;
  }
  return false;
}

void upgrade_to_version_2(SQLite::Database& d) {
  // Measured first, because add_missing_columns adds Owner on the next line; after that,
  // has_owned_rows would skip every table and always return false.
  const bool rows_before = has_owned_rows(d);
  add_missing_columns(d, kVersion2Columns);
  for (const RebuiltTable& t : kVersion2Rebuilt) {
    // A table the file never had is created directly in its owner-keyed form; the IF NOT EXISTS
    // creations later in create_schema then leave it alone.
    if (!d.tableExists(t.table)) {
      d.exec(fmt::format(fmt::runtime(t.create), t.table));
      continue;
    }
    // A table that already has Owner is assumed to have the new key and is left as it is.
    if (has_column(d, t.table, "Owner")) continue;
    const std::string fresh = std::string(t.table) + "_Owned";
    // Clears any table of the temporary name first, so the CREATE TABLE without IF NOT EXISTS on
    // the next line cannot fail on it.
    d.exec(fmt::format("DROP TABLE IF EXISTS {}", fresh));
    d.exec(fmt::format(fmt::runtime(t.create), fresh));
    // Copies only the listed columns; for example, INSERT INTO Game_Progress_Owned (Game_Key, ...,
    // Synced) SELECT Game_Key, ..., Synced FROM Game_Progress.
    d.exec(fmt::format("INSERT INTO {0} ({2}) SELECT {2} FROM {1}", fresh, t.table, t.columns));
    d.exec(fmt::format("DROP TABLE {}", t.table));
    // After the old table is dropped, the rebuilt one takes its name, so the rest of the code sees
    // the same table name with the new key.
    d.exec(fmt::format("ALTER TABLE {} RENAME TO {}", fresh, t.table));
  }
  for (const char* sql : kCreateOwnerIndexes) d.exec(sql);
  // The flag is written only when older rows existed; use_owner reads it to decide whether an
  // account has anything to take.
  if (rows_before) {
    SQLite::Statement q(d, "INSERT OR REPLACE INTO Study_Settings (Key, Value, Description) VALUES (?, '1', ?)");
    q.bind(1, UNCLAIMED_RECORDS_SETTING);
    q.bind(2, "Study records made before accounts were kept apart wait for the first account");
    q.exec();
  }
}

}  // namespace

const char* const MISTAKE_CARDS_TABLE = kMistakeCardsTable;
const char* const GAME_PROGRESS_TABLE = kGameProgressTable;

// Turns a server user name into its owner string; for example, "user1" becomes "account:user1".
std::string account_owner(const std::string& username) { return "account:" + username; }

// Creates the parent folders first so SQLite can create the file. A folder that cannot be made is
// reported with SQLITE_CANTOPEN as its code.
StudyDatabase::StudyDatabase(std::filesystem::path path) : path_(std::move(path)) {
  try {
    // A bare file name has no parent path, so nothing is created and the current folder is used.
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  } catch (const std::filesystem::filesystem_error& e) {
    throw StudyDatabaseError(
        fmt::format("Cannot create the folder of the study database {}: {}", path_.string(),
                    e.code().message()),
        SQLITE_CANTOPEN);
  }
  // use_owner reads Study_Settings, which create_schema guarantees exists, so the call order here
  // matters.
  try {
    open_connection();
    create_schema();
    use_owner(OFFLINE_OWNER);
  } catch (const SQLite::Exception& e) {
    // Drops the connection so an object whose construction failed keeps no half-set-up handle.
    db_.reset();
    const int code = primary_code(e);
    // The codes are compared after masking, so extended forms of these errors take the same
    // branches.
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
      throw StudyDatabaseError(
          fmt::format("{} is not a study database: {}", path_.string(), e.what()), code);
    // Only these access errors get the hint about write permission appended to the message.
    const bool access = code == SQLITE_CANTOPEN || code == SQLITE_READONLY ||
                        code == SQLITE_PERM || code == SQLITE_AUTH;
    throw StudyDatabaseError(
        fmt::format("Cannot open the study database {}: {}{}", path_.string(), e.what(),
                    access ? " (check that the file and its folder can be written)" : ""),
        code);
  }
}

StudyDatabase::~StudyDatabase() = default;

// Never runs create_schema on a file that exists, so the file is read as it is; open_connection
// supplies the views or, for a missing file, an in-memory schema. The error code is passed on
// unmasked.
StudyDatabase::StudyDatabase(std::filesystem::path path, ReadOnly) : path_(std::move(path)), read_only_(true) {
  try {
    open_connection();
    use_owner(OFFLINE_OWNER);
  } catch (const SQLite::Exception& e) {
    db_.reset();
    throw StudyDatabaseError(fmt::format("Cannot read the study database {}: {}", path_.string(), e.what()),
                             e.getErrorCode());
  }
}

// Opens the connection for either mode and, when one already exists, replaces it in place.
void StudyDatabase::open_connection() {
  if (read_only_) {
    std::error_code ec;
    std::unique_ptr<SQLite::Database> opened;
    if (std::filesystem::exists(path_, ec)) {
      opened = open_read_only(path_);
    } else {
      // For a missing file the read-only mode opens an empty in-memory database, so the file is
      // never created.
      opened = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
    }
    // Assigns into the existing object when there is one, so a SQLite::Database& taken from
    // connection() before a close refers to the live connection again after a reconnect.
    if (db_)
      *db_ = std::move(*opened);
    else
      db_ = std::move(opened);
    // The in-memory database gets the full schema and seeded settings, so reads find empty tables.
    // An existing file gets the temporary views instead.
    if (!std::filesystem::exists(path_, ec)) {
      create_schema();
    } else {
      shadow_missing_columns(*db_);
    }
    return;
  }
  // OPEN_CREATE makes a new file when none exists; create_schema then fills it.
  SQLite::Database opened(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // A click is a small commit of its own; a crash or power loss may lose only the one under way.
  configure_connection(opened);
  opened.exec("PRAGMA synchronous=FULL");
  if (db_)
    *db_ = std::move(opened);
  else
    db_ = std::make_unique<SQLite::Database>(std::move(opened));
}

// Runs in one IMMEDIATE transaction, so either every step and the new user_version land together
// or none do. Each step checks before it changes anything, so repeating this on an up-to-date file
// changes nothing.
void StudyDatabase::create_schema() {
  SQLite::Database& d = db();
  SQLite::Transaction txn(d, SQLite::TransactionBehavior::IMMEDIATE);
  d.exec(kCreateSessions);
  add_missing_columns(d, kSessionColumns);
  d.exec(kBackfillResumeIndex);
  for (const char* sql : kCreateTables) d.exec(sql);
  add_missing_columns(d, kSrColumns);
  for (const char* sql : kCreateIndexes) d.exec(sql);
  // Read after the base steps; every numbered step below compares against this one value. For
  // example, a version-1 file skips the version-1 columns, runs the version-2 rebuild, gains the
  // version-3 columns, and is then stamped with STUDY_SCHEMA_VERSION.
  const int version = d.execAndGet("PRAGMA user_version").getInt();
  if (version < 1) add_missing_columns(d, kVersion1Columns);
  if (version < 2) upgrade_to_version_2(d);
  // The placeholder takes "IF NOT EXISTS Mistake_Cards", which gives CREATE TABLE IF NOT EXISTS
  // Mistake_Cards (...). This makes the table for files already at version 2 or later that lack
  // it.
  d.exec(fmt::format(fmt::runtime(kMistakeCardsTable), "IF NOT EXISTS Mistake_Cards"));
  d.exec(fmt::format(fmt::runtime(kGameProgressTable), "IF NOT EXISTS Game_Progress"));
  // Runs after the card table exists. Only a card table rebuilt by the version-2 step, which lacks
  // these columns, gets anything added.
  if (version < 3) add_missing_columns(d, kVersion3Columns);
  // A file written by a newer program keeps its number; its extra columns are left alone.
  if (version < STUDY_SCHEMA_VERSION) d.exec(fmt::format("PRAGMA user_version = {}", STUDY_SCHEMA_VERSION));
  // Prepared once and reset after each row, so the same statement is reused for every seeded
  // setting.
  SQLite::Statement seed(d,
                         "INSERT OR IGNORE INTO Study_Settings (Key, Value, Description) "
                         "VALUES (?, ?, ?)");
  for (const SeededSetting& s : kSeededSettings) {
    seed.bind(1, s.key);
    seed.bind(2, s.value);
    seed.bind(3, s.description);
    seed.exec();
    seed.reset();
  }
  txn.commit();
}

// Sets owner_ for every later read and write, and returns true only when it handed unclaimed rows
// to an account.
bool StudyDatabase::use_owner(const std::string& owner) {
  SQLite::Database& d = db();
  // A missing setting gives nullopt, which value_or turns into "", so only a stored "1" counts as
  // unclaimed.
  const bool unclaimed = get_setting(UNCLAIMED_RECORDS_SETTING).value_or("") == "1";
  // The offline user on a file with unclaimed rows works as UNCLAIMED_OWNER, so the older rows
  // stay visible offline until an account takes them.
  owner_ = owner == OFFLINE_OWNER && unclaimed ? std::string(UNCLAIMED_OWNER) : owner;
  if (read_only_) {
    // A file older than owners reads its rows as the reader's own.
    if (d.execAndGet("SELECT COUNT(*) FROM temp.sqlite_schema WHERE name = 'Reading_Owner'").getInt() > 0) {
      SQLite::Statement q(d, "UPDATE temp.Reading_Owner SET Owner = ?");
      q.bind(1, owner_);
      q.exec();
    }
    return false;
  }
  // There is nothing to hand over when no flag is set, or when the owner is itself the offline
  // user or UNCLAIMED_OWNER.
  if (!unclaimed || owner == OFFLINE_OWNER || owner == UNCLAIMED_OWNER) return false;
  // The owner updates, the flag removal and the record of who claimed the rows commit together. If
  // any of them fails, the flag stays and a later sign-in tries again.
  write("give the earlier study records to the account", [&](SQLite::Database& w) {
    for (const char* table : kOwnedTables) {
      // A row the account already has with the same key stays unclaimed rather than replace it.
      // Cards and summaries go up to the account at its next sync, also those an account synced
      // before: which account that was, the file does not say.
      const bool synced = std::string(table) == "Mistake_Cards" || std::string(table) == "Game_Progress";
      SQLite::Statement q(w, fmt::format("UPDATE OR IGNORE {} SET Owner = ?{} WHERE Owner = ?", table,
                                         synced ? ", Synced = 0" : ""));
      q.bind(1, owner);
      q.bind(2, UNCLAIMED_OWNER);
      q.exec();
    }
    // Removing the flag means later sign-ins by other accounts take nothing and fall through at
    // the early return.
    SQLite::Statement done(w, "DELETE FROM Study_Settings WHERE Key = ?");
    done.bind(1, UNCLAIMED_RECORDS_SETTING);
    done.exec();
    // Records the claiming owner and the local time of the claim.
    SQLite::Statement by(w, "INSERT OR REPLACE INTO Study_Settings (Key, Value, Modified_At) VALUES (?, ?, ?)");
    by.bind(1, RECORDS_CLAIMED_BY_SETTING);
    by.bind(2, owner);
    by.bind(3, clock::now_local_iso());
    by.exec();
  });
  return true;
}

// Does nothing when already open. A reopen does not run create_schema again; a read-only reopen
// rebuilds the temporary views on the new connection.
void StudyDatabase::connect() {
  if (is_open()) return;
  try {
    open_connection();
  } catch (const SQLite::Exception& e) {
    throw StudyDatabaseError(
        fmt::format("Cannot open the study database {}: {}", path_.string(), e.what()),
        e.getErrorCode());
  }
}

void StudyDatabase::close() {
  if (!is_open()) return;
  // Moving the handle out closes it here while *db_ stays the same (now empty) object.
  SQLite::Database closing = std::move(*db_);
}

// True only when the object exists and holds a handle; after close the object remains but its
// handle is null.
bool StudyDatabase::is_open() const { return db_ && db_->getHandle() != nullptr; }

SQLite::Database& StudyDatabase::connection() { return db(); }

// Every member reaches the connection through here, so any use after close throws a
// StudyDatabaseError with SQLITE_MISUSE.
SQLite::Database& StudyDatabase::db() {
  if (!is_open())
    throw StudyDatabaseError(fmt::format("The study database {} is closed", path_.string()),
                             SQLITE_MISUSE);
  return *db_;
}

// IMMEDIATE takes the write lock when the transaction begins, so a busy database fails before the
// body runs rather than partway through it. If body throws, the uncommitted Transaction rolls back
// as it is destroyed. Only SQLite::Exception is rewrapped; the text in what completes the phrase
// "Could not ...".
void StudyDatabase::write(const std::string& what,
                          const std::function<void(SQLite::Database&)>& body) {
  SQLite::Database& d = db();
  try {
    SQLite::Transaction txn(d, SQLite::TransactionBehavior::IMMEDIATE);
    body(d);
    txn.commit();
  } catch (const SQLite::Exception& e) {
    throw StudyDatabaseError(
        fmt::format("Could not {} in {}: {}", what, path_.string(), e.what()), e.getErrorCode());
  }
}

// Has three outcomes: a missing key gives def, a key stored with a NULL value gives nullopt
// whatever def is, and any other key gives its text.
std::optional<std::string> StudyDatabase::get_setting(const std::string& key,
                                                      std::optional<std::string> def) {
  SQLite::Statement q(db(), "SELECT Value FROM Study_Settings WHERE Key = ?");
  q.bind(1, key);
  if (!q.executeStep()) return def;
  if (q.getColumn(0).isNull()) return std::nullopt;
  return q.getColumn(0).getString();
}

// The timestamp is taken before the transaction opens and becomes Modified_At; an existing key's
// row is replaced.
void StudyDatabase::set_setting(const std::string& key, const std::string& value) {
  const std::string now = clock::now_local_iso();
  write("save the setting " + key, [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "INSERT OR REPLACE INTO Study_Settings (Key, Value, Modified_At) "
                        "VALUES (?, ?, ?)");
    q.bind(1, key);
    q.bind(2, value);
    q.bind(3, now);
    q.exec();
  });
}

// Every pair is saved in one transaction under one timestamp. When a key appears twice in values,
// the later pair wins; an empty vector commits an empty transaction.
void StudyDatabase::set_settings(const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string now = clock::now_local_iso();
  write("save the settings", [&](SQLite::Database& d) {
    SQLite::Statement q(d,
                        "INSERT OR REPLACE INTO Study_Settings (Key, Value, Modified_At) "
                        "VALUES (?, ?, ?)");
    for (const auto& [key, value] : values) {
      q.bind(1, key);
      q.bind(2, value);
      q.bind(3, now);
      q.exec();
      q.reset();
    }
  });
}

// Returns every stored key in key order, since std::map sorts them.
std::map<std::string, std::string> StudyDatabase::get_all_settings() {
  SQLite::Statement q(db(), "SELECT Key, Value FROM Study_Settings");
  std::map<std::string, std::string> out;
  while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
  return out;
}

}  // namespace tavo
