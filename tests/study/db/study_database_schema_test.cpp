/*
 * Tests the study database in four areas: the schema and seeded settings it gives a fresh file,
 * how settings are stored, how it closes and reconnects, and how it treats files it cannot open or
 * write. Most tests cover upgrades of files written by older schemas (the unnumbered one, version
 * 1 and version 2), which must either finish in one go or leave the file as it was. Helpers read a
 * table's column list, dump every table's SQL and rows as JSON so two openings can be compared
 * exactly, and list rows or owners of record tables. The StudyDbTest fixture provides conn() and
 * db(); other tests build their own files in a TempDir, often with the make_version*_study_db
 * builders, and force failures with a second connection's lock, blocked paths or a FileSizeLimit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "study/core/mistakes.h"
#include "study/db/study_db_fixture.h"
#include "study/db/study_db_version1.h"
#include "study/db/study_db_version2.h"

namespace tavo::test {
namespace {

using ::testing::HasSubstr;

std::string columns_of(SQLite::Database& db, const std::string& table) {
  SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  q.bind(1, table);
  std::string out;
  while (q.executeStep()) out += (out.empty() ? "" : ",") + q.getColumn(0).getString();
  return out;
}

// Every table's definition and rows, to show that an opening changed nothing.
std::string dump(const std::filesystem::path& path) {
  // Opened read-only so that taking the dump cannot itself change the file it is meant to compare.
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  // Internal objects whose names start with sqlite_, such as automatic indexes and the
  // AUTOINCREMENT counter table, are left out. Ordering by name keeps two dumps of one file
  // identical.
  SQLite::Statement tables(db,
                           "SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                           "ORDER BY name");
  std::string out;
  while (tables.executeStep()) {
    const std::string name = tables.getColumn(0).getString();
    // The definition goes first, so a schema change shows even for a table with no rows.
    out += tables.getColumn(1).getString() + "\n";
    // Indexes are also listed in sqlite_master; they add only their SQL, since they have no rows
    // to select.
    if (!db.tableExists(name)) continue;
    // Ordering by rowid keeps the row order stable between dumps. The name is spliced in as text
    // because identifiers cannot be bound as parameters.
    SQLite::Statement rows(db, "SELECT * FROM " + name + " ORDER BY rowid");
    // Each row becomes one JSON line, so any changed value shows up as a text difference.
    for (const Row& r : fetch_rows(rows)) out += row_to_json(r).dump() + "\n";
  }
  return out;
}

// Comparing the full comma-joined list checks both which columns exist and their order, so a
// renamed, missing or misplaced column fails here.
TEST_F(StudyDbTest, FreshFileGetsEveryTableAndIndexInColumnOrder) {
  const std::pair<const char*, const char*> expected[] = {
      {"Study_Sessions",
       "Session_ID,Game_ID,Session_Number,Game_Mode,Started_At,Completed_At,Duration_Seconds,"
       "Total_Moves,Moves_Attempted,Moves_Guessed,Completion_Percent,Current_Move_Index,"
       "Continuation_Count,First_Try_Success,Avg_Attempts_Per_Move,Diagram_Step,Hint_Size,"
       "Max_Attempts,Review_Run_ID,Owner"},
      {"Guess_Attempts",
       "Attempt_ID,Session_ID,Move_Number,Attempt_Number,Is_Correct,Hint_Used,Hint_Size,"
       "Time_Spent_Seconds,Timestamp"},
      {"Study_Settings", "Key,Value,Description,Modified_At"},
      {"Study_Schedule",
       "Schedule_ID,Game_ID,Day_Number,Session_Number,Scheduled_Date,Completed,Completed_At,Owner"},
      {"SR_Sessions",
       "SR_Session_ID,Session_Number,Games_Per_Session,Repetitions_Per_Game,Game_Selection_Mode,"
       "SR_Study_Mode,Hint_Config_JSON,Game_Order_JSON,Started_At,Completed_At,Is_Completed,"
       "Current_Slot_Index,Current_Game_ID,Current_Move_Index,Game_Order_Fixed,Owner"},
      {"SR_Slot_Progress",
       "Progress_ID,SR_Session_ID,Slot_Index,Game_ID,Repetition_Number,Started_At,Completed_At,"
       "Is_Completed,Moves_Attempted,Moves_Correct,Total_Attempts,Study_Session_ID,Owner"},
      {"Mistake_Cards", "Owner,Game_Key,Move,Step,Due,Lapses,Active,Updated_At,Synced,Suspended,Misses"},
      {"Game_Progress", "Owner,Game_Key,Title,Studied,Last_Studied,Moves,First_Try,Updated_At,Synced"},
  };
  // A table that was never created gives an empty list, so it fails as a mismatch rather than with
  // an exception.
  for (const auto& [table, columns] : expected) EXPECT_EQ(columns_of(conn(), table), columns);
  // A fresh file carries the current schema version, the same number the upgrade tests expect
  // after an opening.
  EXPECT_EQ(conn().execAndGet("PRAGMA user_version").getInt(), STUDY_SCHEMA_VERSION);

  // Each index is checked by name and by its table; the indexed columns are not checked.
  const std::pair<const char*, const char*> indexes[] = {
      {"idx_study_sessions_game", "Study_Sessions"},
      {"idx_guess_attempts_session", "Guess_Attempts"},
      {"idx_schedule_date", "Study_Schedule"},
      {"idx_study_sessions_owner", "Study_Sessions"},
      {"idx_sr_slot_owner", "SR_Slot_Progress"},
  };
  for (const auto& [index, table] : indexes) {
    SQLite::Statement q(conn(), "SELECT tbl_name FROM sqlite_master WHERE type='index' AND name=?");
    q.bind(1, index);
    // A missing index makes executeStep return false, and the ASSERT stops this test with the
    // index's name.
    ASSERT_TRUE(q.executeStep()) << index;
    EXPECT_EQ(q.getColumn(0).getString(), table);
  }
}

TEST(StudyDbOpenTest, CreatesMissingFoldersOfTheFile) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so opening has to create both folders before the file.
  const auto path = dir / "a" / "b" / "study.db";
  StudyDatabase db(path);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // Reading a seeded value shows the new file got its defaults as well as its tables.
  EXPECT_EQ(db.get_setting("board2_size"), "600");
}

TEST_F(StudyDbTest, SeedsEachDefaultWithItsDescription) {
  struct Seed {
    const char* key;
    const char* value;
    const char* description;  // nullptr: our own wording, checked for shape only
  };
  const Seed seeds[] = {
      {"diagram_mode", "all", nullptr},
      {"diagram_moves_count", "25", nullptr},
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
  // Rows are keyed by Key, so each seed can be looked up regardless of the order the query
  // returns.
  SQLite::Statement q(conn(), "SELECT Key, Value, Description, Modified_At FROM Study_Settings");
  std::map<std::string, Row> stored;
  for (Row& r : fetch_rows(q)) stored[r.get_text("Key")] = r;
  // Equal counts, together with every seed being found below, mean the table holds exactly these
  // keys and no others.
  EXPECT_EQ(stored.size(), std::size(seeds));  // the unseeded keys have no row
  for (const Seed& s : seeds) {
    SCOPED_TRACE(s.key);
    ASSERT_TRUE(stored.count(s.key));
    const Row& r = stored[s.key];
    EXPECT_EQ(r.get_text("Value"), s.value);
    const std::string description = r.get_text("Description");
    // A seed with a given wording must match it exactly; the rest need only a non-empty
    // description on a single line.
    if (s.description) {
      EXPECT_EQ(description, s.description);
    } else {
      EXPECT_FALSE(description.empty());
      EXPECT_EQ(description.find('\n'), std::string::npos);
    }
    // Every seeded row gets a time stamp, even though the seeds list none.
    EXPECT_FALSE(r.is_null("Modified_At"));
  }
}

TEST_F(StudyDbTest, SettingsReadWithDefaultsAndSaveWithoutDescription) {
  // Without a default, a missing key gives nullopt; with one, the default is returned only when no
  // row exists.
  EXPECT_EQ(db().get_setting("view_auto_delay"), std::nullopt);
  EXPECT_EQ(db().get_setting("view_auto_delay", "1000"), "1000");
  EXPECT_EQ(db().get_setting("max_attempts", "9"), "3");  // a stored row wins over the default

  // The test clock is moved on so that the Modified_At written by set_setting has a known value,
  // checked at the end.
  clock::advance(std::chrono::seconds(5));
  db().set_setting("max_attempts", "4");
  db().set_setting("view_auto_delay", "1500");
  // An empty value is stored, and it reads back as an empty string rather than as missing.
  db().set_setting("last_game_id", "");

  // get_all_settings returns the saved changes together with untouched seeds such as board1_size.
  auto all = db().get_all_settings();
  EXPECT_EQ(all["max_attempts"], "4");
  EXPECT_EQ(all["view_auto_delay"], "1500");
  EXPECT_EQ(all["last_game_id"], "");
  EXPECT_EQ(all["board1_size"], "1000");
  EXPECT_EQ(db().get_setting("view_auto_delay"), "1500");

  // set_setting writes no description, even for a key that was seeded with one: the row's
  // Description becomes NULL.
  Row r = one("SELECT * FROM Study_Settings WHERE Key = 'max_attempts'");
  EXPECT_TRUE(r.is_null("Description"));
  // The stamp is taken from the advanced test clock and written with six fractional digits.
  EXPECT_EQ(r.get_text("Modified_At"), "2024-03-06T03:52:14.250000");
}

TEST_F(StudyDbTest, CloseIsIdempotentAndConnectReopensTheSameConnectionObject) {
  // The address of the connection object is kept to show that connect reuses it rather than making
  // a new one.
  SQLite::Database* before = &db().connection();
  db().set_setting("hint_size", "8");
  db().close();
  // A second close must do nothing. While closed, both reads and writes throw StudyDatabaseError
  // instead of touching a dead connection.
  db().close();
  EXPECT_FALSE(db().is_open());
  EXPECT_THROW(db().get_setting("hint_size"), StudyDatabaseError);
  EXPECT_THROW(db().set_setting("hint_size", "1"), StudyDatabaseError);

  db().connect();
  // Connecting twice is also harmless. The reopened connection sees the value written before the
  // close, so that write had been committed.
  db().connect();
  EXPECT_EQ(&db().connection(), before);
  EXPECT_EQ(db().get_setting("hint_size"), "8");
  // The busy timeout and synchronous mode are set again on reconnect, not only at construction.
  EXPECT_EQ(before->execAndGet("PRAGMA busy_timeout").getInt(), 5000);
  EXPECT_EQ(before->execAndGet("PRAGMA synchronous").getInt(), 2) << "FULL: a commit is on disk when it returns";
}

TEST(StudyDbUpgradeTest, OldFileGainsColumnsBackFillsAndThenStaysPut) {
  TempDir dir;
  const auto path = dir / "study.db";
  {
    // The scope closes this raw connection before StudyDatabase opens the same file.
    SQLite::Database old(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // This old layout lacks Game_Mode, Current_Move_Index, Continuation_Count and Owner in
    // Study_Sessions, and SR_Study_Mode, Game_Order_JSON and Game_Order_Fixed in SR_Sessions. The
    // rows mix NULL and zero counts so the back-fill meets each case.
    old.exec(R"(
      CREATE TABLE Games (Game_ID INTEGER PRIMARY KEY AUTOINCREMENT, SGF TEXT NOT NULL);
      INSERT INTO Games (SGF) VALUES ('(;GM[1];B[pd])');
      CREATE TABLE Study_Sessions (
        Session_ID INTEGER PRIMARY KEY AUTOINCREMENT, Game_ID INTEGER NOT NULL,
        Session_Number INTEGER DEFAULT 1, Started_At TIMESTAMP NOT NULL, Completed_At TIMESTAMP,
        Duration_Seconds REAL, Total_Moves INTEGER, Moves_Attempted INTEGER DEFAULT 0,
        Moves_Guessed INTEGER DEFAULT 0, Completion_Percent REAL DEFAULT 0.0,
        First_Try_Success INTEGER DEFAULT 0, Avg_Attempts_Per_Move REAL, Diagram_Step INTEGER,
        Hint_Size INTEGER, Max_Attempts INTEGER);
      INSERT INTO Study_Sessions (Session_ID, Game_ID, Started_At, Moves_Attempted, Moves_Guessed)
        VALUES (1, 5, '2023-01-01T10:00:00', 12, 10), (2, 5, '2023-01-02T10:00:00', NULL, 7),
               (3, 6, '2023-01-03T10:00:00', 0, 5), (4, 6, '2023-01-04T10:00:00', NULL, NULL);
      CREATE TABLE Study_Settings (Key TEXT PRIMARY KEY, Value TEXT, Description TEXT,
        Modified_At TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
      INSERT INTO Study_Settings (Key, Value)
        VALUES ('hint_size', '7'), ('mistakes_enabled', 'false');
      CREATE TABLE SR_Sessions (
        SR_Session_ID INTEGER PRIMARY KEY AUTOINCREMENT, Session_Number INTEGER NOT NULL,
        Games_Per_Session INTEGER NOT NULL, Repetitions_Per_Game INTEGER NOT NULL,
        Game_Selection_Mode TEXT DEFAULT 'sequential', Hint_Config_JSON TEXT,
        Started_At TIMESTAMP NOT NULL, Completed_At TIMESTAMP, Is_Completed BOOLEAN DEFAULT 0,
        Current_Slot_Index INTEGER DEFAULT 0, Current_Game_ID INTEGER,
        Current_Move_Index INTEGER DEFAULT 0, UNIQUE(Session_Number));
      INSERT INTO SR_Sessions (Session_Number, Games_Per_Session, Repetitions_Per_Game, Started_At)
        VALUES (1, 3, 2, '2023-01-01T09:00:00');
    )");
  }
  {
    // The upgrade happens here, in the opening.
    StudyDatabase db(path);
    SQLite::Statement q(db.connection(), "SELECT * FROM Study_Sessions ORDER BY Session_ID");
    const auto rows = fetch_rows(q);
    ASSERT_EQ(rows.size(), 4u);
    // The first non-null of attempted and guessed, only when above 0.
    const std::int64_t resume[] = {12, 7, 0, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      // Traced: row 1 has 12 attempted, giving 12; row 2 has NULL attempted and 7 guessed, giving
      // 7; row 3 has 0 attempted, which is not NULL, so its 5 guessed is ignored and the result is
      // 0; row 4 has both NULL, giving 0.
      EXPECT_EQ(rows[i].get_optional_int("Current_Move_Index"), resume[i]);
      // Rows from before game modes read as full_study, with no continuations.
      EXPECT_EQ(rows[i].get_text("Game_Mode"), "full_study");
      EXPECT_EQ(rows[i].get_optional_int("Continuation_Count"), 0);
    }
    auto sr = db.sr_get_latest_session();
    ASSERT_TRUE(sr);
    // The old series gains SR_Study_Mode with its default, and a Game_Order_JSON column that stays
    // NULL because the old file had no order to keep.
    EXPECT_EQ(sr->get_text("SR_Study_Mode"), "full_study");
    EXPECT_TRUE(sr->has("Game_Order_JSON"));
    EXPECT_TRUE(sr->is_null("Game_Order_JSON"));
    // Of the 36 settings counted below, 34 are the seeds (hint_size among them, which keeps the
    // file's value 7), one is the file's mistakes_enabled and one is the unclaimed mark.
    EXPECT_EQ(db.get_setting("hint_size"), "7");
    EXPECT_EQ(db.get_setting("mistakes_enabled"), "false");
    EXPECT_EQ(db.get_setting("board1_size"), "1000");
    // The seeded ones, the file's mistakes_enabled, and the mark that its records wait for the
    // first account.
    EXPECT_EQ(db.get_all_settings().size(), 36u);
    EXPECT_EQ(db.get_setting(UNCLAIMED_RECORDS_SETTING), "1");

    // A resume point set since then is never overwritten by the back-fill.
    db.update_session_progress(1, 50, 12, 10, 4, 3);
    // This changed setting must also survive the later openings, which shows that re-seeding never
    // overwrites a stored value.
    db.set_setting("board1_size", "1100");
  }
  // The dump after the first, upgrading opening is the baseline; two more openings must leave it
  // identical.
  const std::string after_first = dump(path);
  for (int i = 0; i < 2; ++i) {
    StudyDatabase again(path);
    // update_session_progress set session 1's resume point to 3 after the back-fill. A back-fill
    // run a second time would bring back 12.
    EXPECT_EQ(again.get_session_stats(1)->get_int("Current_Move_Index"), 3);
    EXPECT_EQ(again.get_setting("board1_size"), "1100");
    EXPECT_EQ(again.get_setting("hint_size"), "7");
  }
  EXPECT_EQ(dump(path), after_first);
}

TEST(StudyDbOpenTest, FileThatIsNotADatabaseIsRefusedAndLeftAlone) {
  TempDir dir;
  const auto path = dir / "study.db";
  std::string content = "These are my notes, not a database.\n";
  while (content.size() < 8192) content += content;
  write_file(path, content);
  // The modification time is kept to show the refused opening never wrote to the file, not even
  // the same bytes.
  const auto mtime = std::filesystem::last_write_time(path);

  try {
    StudyDatabase db(path);
    FAIL() << "opened a file that is not a database";
  } catch (const StudyDatabaseError& e) {
    // The message names the path, so the user can tell which file was refused.
    EXPECT_THAT(e.what(), HasSubstr(path.string()));
    EXPECT_THAT(e.what(), HasSubstr("is not a study database"));
  }
  EXPECT_EQ(read_file(path), content);
  EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
  // The refused opening leaves no write-ahead log beside the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "study.db-wal"));
}

TEST(StudyDbLockTest, WriteBlockedPastTheBusyTimeoutFailsWholeAndClearly) {
  TempDir dir;
  const auto path = dir / "study.db";
  StudyDatabase db(path);
  // A series with one slot holding game 10 gives a row whose update the lock can block.
  const auto sr = db.sr_create_session(1, 2, 2);
  db.sr_create_slot(sr, 0, 10, 1);

  // The lock is held for the whole attempt, so any wait ends the same way: keep it short.
  db.connection().setBusyTimeout(50);
  SQLite::Database other(path, SQLite::OPEN_READWRITE);
  // The second connection's exclusive lock stops every other connection from writing until it
  // ends.
  other.exec("BEGIN EXCLUSIVE");
  try {
    db.sr_update_slot_game(sr, 0, 99, "[99]");
    FAIL() << "wrote through another connection's exclusive lock";
  } catch (const StudyDatabaseError& e) {
    // The low byte of an extended SQLite result code is the primary code, so any SQLITE_BUSY
    // variant passes.
    EXPECT_EQ(e.getErrorCode() & 0xff, SQLITE_BUSY);
    EXPECT_THAT(e.what(), HasSubstr(path.string()));
    EXPECT_THAT(e.what(), HasSubstr("locked"));
  }
  // The lock is released without the other connection writing anything.
  other.exec("ROLLBACK");

  // The failed update changed neither the slot's game nor the series' Game_Order_JSON, so both
  // parts of that write were undone together.
  EXPECT_EQ(db.sr_get_session_games(sr).at(0).get_int("Game_ID"), 10);
  EXPECT_TRUE(db.sr_get_latest_session()->is_null("Game_Order_JSON"));
  db.sr_update_slot_game(sr, 0, 99, "[99]");  // the connection is usable again
  EXPECT_EQ(db.sr_get_session_games(sr).at(0).get_int("Game_ID"), 99);
}

TEST(StudyDbOpenTest, PlaceThatCannotBeWrittenGivesAClearErrorAndLosesNothing) {
  // Faults that stop every user, root included, so the test runs wherever the suite runs.
  enum class Fault { FileAsFolder, FileAsGrandparent, FolderAsWal };
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"the folder is a regular file", Fault::FileAsFolder},
      {"a parent of the folder is a regular file", Fault::FileAsGrandparent},
      {"a folder stands where the WAL file goes", Fault::FolderAsWal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The blocker takes the place of the database's folder, or of a folder above it, or it is the
    // real folder when the WAL path is blocked instead.
    const auto blocker = dir / "data";
    std::filesystem::path path;
    switch (c.fault) {
      case Fault::FileAsFolder:
        write_file(blocker, "not a folder");
        path = blocker / "study.db";
        break;
      case Fault::FileAsGrandparent:
        write_file(blocker, "not a folder");
        path = blocker / "sub" / "study.db";
        break;
      case Fault::FolderAsWal:
        std::filesystem::create_directory(blocker);
        path = blocker / "study.db";
        // A temporary StudyDatabase writes a setting and is destroyed at once, so the file exists
        // with data before its log path is blocked.
        StudyDatabase(path).set_setting("hint_size", "9");
        // A folder with the log's name stops the next opening, because the log file cannot be
        // created or opened at that path.
        std::filesystem::create_directory(blocker / "study.db-wal");
        break;
    }
    try {
      StudyDatabase db(path);
      ADD_FAILURE() << "opened a database that cannot be written";
    } catch (const StudyDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path.string()));
    }
    // Once the blocking folder is removed, the setting written earlier is still there. In the
    // other cases, the blocking file was neither removed nor rewritten.
    if (c.fault == Fault::FolderAsWal) {
      std::filesystem::remove(blocker / "study.db-wal");
      EXPECT_EQ(StudyDatabase(path).get_setting("hint_size"), "9");
    } else {
      EXPECT_EQ(read_file(blocker), "not a folder");
    }
  }
}

// A file written before the schema was numbered (version 0): every later column is added in the
// opening transaction, every row is kept, and a second opening changes nothing.
TEST(StudyDbUpgradeTest, FileOfTheUnnumberedSchemaGainsEveryVersionAndKeepsItsRows) {
  TempDir dir;
  const auto path = dir / "study.db";
  make_version0_study_db(path);
  {
    StudyDatabase db(path);
    // Opening an unnumbered file stamps it with the current version.
    EXPECT_EQ(db.connection().execAndGet("PRAGMA user_version").getInt(), STUDY_SCHEMA_VERSION);
    const Row session = *db.get_session_stats(1);
    EXPECT_EQ(session.get_int("Game_ID"), 7);
    EXPECT_DOUBLE_EQ(session.get_real("Duration_Seconds"), 1200.5);
    // Columns added by the upgrade read as NULL in old rows.
    EXPECT_TRUE(session.is_null("Review_Run_ID"));
    EXPECT_EQ(db.get_session_attempt_count(1), 2);
    const Row sr = *db.sr_get_latest_session();
    EXPECT_EQ(sr.get_text("Game_Order_JSON"), "[7, 8]");
    EXPECT_EQ(sr.get_int("Game_Order_Fixed"), 0) << "an order of the old program is rebuilt once";
    const std::vector<Row> slots = db.sr_get_session_game_studies(sr.get_int("SR_Session_ID"));
    ASSERT_EQ(slots.size(), 2u);
    // Slots of the old series have no linked study session, since that column did not exist.
    EXPECT_TRUE(slots.front().is_null("Study_Session_ID"));
    // New rows use the new columns.
    const auto next = db.sr_create_session(2, 2, 2);
    db.sr_link_slot_study(next, 0, 1);
    EXPECT_EQ(db.sr_get_latest_session()->get_int("Game_Order_Fixed"), 1);
  }
  // The second opening must find nothing left to upgrade or back-fill.
  const std::string after_first = dump(path);
  StudyDatabase again(path);
  EXPECT_EQ(dump(path), after_first);
}

// The rows of a table in the columns it had at version 1, in a fixed order.
std::vector<std::string> rows_of(SQLite::Database& db, const std::string& table, const std::string& columns) {
  // Ordering by every listed column gives a fixed order that does not depend on rowid, so row
  // lists from before and after an upgrade compare equal when the rows are the same.
  SQLite::Statement q(db, "SELECT " + columns + " FROM " + table + " ORDER BY " + columns);
  std::vector<std::string> out;
  for (const Row& r : fetch_rows(q)) out.push_back(row_to_json(r).dump());
  return out;
}

// Lists each distinct Owner value in a table; the tests expect a single empty string while the
// records are unclaimed.
std::vector<std::string> owners_of(SQLite::Database& db, const std::string& table) {
  SQLite::Statement q(db, "SELECT DISTINCT Owner FROM " + table + " ORDER BY Owner");
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// The tables that hold study records, with their version-1 columns.
const std::pair<const char*, const char*> kRecordTables[] = {
    {"Study_Sessions",
     "Session_ID, Game_ID, Session_Number, Game_Mode, Started_At, Completed_At, Duration_Seconds, Total_Moves, "
     "Moves_Attempted, Moves_Guessed, Completion_Percent, Current_Move_Index, Continuation_Count, "
     "First_Try_Success, Avg_Attempts_Per_Move, Diagram_Step, Hint_Size, Max_Attempts, Review_Run_ID"},
    {"Guess_Attempts",
     "Attempt_ID, Session_ID, Move_Number, Attempt_Number, Is_Correct, Hint_Used, Hint_Size, Time_Spent_Seconds, "
     "Timestamp"},
    {"SR_Sessions",
     "SR_Session_ID, Session_Number, Games_Per_Session, Repetitions_Per_Game, Game_Selection_Mode, SR_Study_Mode, "
     "Hint_Config_JSON, Game_Order_JSON, Started_At, Completed_At, Is_Completed, Current_Slot_Index, "
     "Current_Game_ID, Current_Move_Index, Game_Order_Fixed"},
    {"SR_Slot_Progress",
     "Progress_ID, SR_Session_ID, Slot_Index, Game_ID, Repetition_Number, Started_At, Completed_At, Is_Completed, "
     "Moves_Attempted, Moves_Correct, Total_Attempts, Study_Session_ID"},
    {"Study_Schedule", "Schedule_ID, Game_ID, Day_Number, Session_Number, Scheduled_Date, Completed, Completed_At"},
    {"Mistake_Cards", "Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Synced"},
    {"Game_Progress", "Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At, Synced"},
};

// A file of version 1 (before owners) keeps every row unclaimed; the offline user works on them
// until the first account signs in and takes them all, once; after that each owner sees only
// its own records.
TEST(StudyDbUpgradeTest, FileOfVersionOneKeepsEveryRowAndTheFirstAccountTakesThemOnce) {
  TempDir dir;
  const auto path = dir / "study.db";
  make_version1_study_db(path);
  std::map<std::string, std::vector<std::string>> before;
  {
    SQLite::Database v1(path, SQLite::OPEN_READONLY);
    // The rows are read through a plain read-only connection before StudyDatabase ever touches the
    // file.
    for (const auto& [table, columns] : kRecordTables) before[table] = rows_of(v1, table, columns);
  }
  EXPECT_EQ(before["Mistake_Cards"].size(), 2u);
  EXPECT_EQ(before["Guess_Attempts"].size(), 3u);

  StudyDatabase db(path);
  SQLite::Database& c = db.connection();
  EXPECT_EQ(c.execAndGet("PRAGMA user_version").getInt(), STUDY_SCHEMA_VERSION);
  for (const auto& [table, columns] : kRecordTables) {
    SCOPED_TRACE(table);
    // Every version-1 column keeps its values. Every table but Guess_Attempts gains an Owner
    // column, all set to the empty string; Guess_Attempts has no Owner column.
    EXPECT_EQ(rows_of(c, table, columns), before[table]);
    if (std::string(table) != "Guess_Attempts") EXPECT_EQ(owners_of(c, table), std::vector<std::string>{""});
  }
  // The unclaimed mark is set, and the file's own hint_size of 4 is kept.
  EXPECT_EQ(db.get_setting(UNCLAIMED_RECORDS_SETTING), "1");
  EXPECT_EQ(db.get_setting("hint_size"), "4");

  // Before any account: the offline user works on them.
  EXPECT_EQ(db.owner(), UNCLAIMED_OWNER);
  EXPECT_EQ(db.get_session_history_details().size(), 2u);
  EXPECT_EQ(db.sr_get_active_session()->get_int("Session_Number"), 1);
  // Before any account, the unclaimed owner sees the file's two mistake cards.
  EXPECT_EQ(MistakeStore(c, db.owner()).counts("2026-12-31"), (DeckCounts{2, 2, 0}));

  // The first account takes them all.
  EXPECT_TRUE(db.use_owner(account_owner("ann")));
  for (const auto& [table, columns] : kRecordTables) {
    SCOPED_TRACE(table);
    if (std::string(table) != "Guess_Attempts")
      EXPECT_EQ(owners_of(c, table), std::vector<std::string>{"account:ann"});
  }
  // Claiming changes only Owner; the version-1 columns keep their values.
  EXPECT_EQ(rows_of(c, "Study_Sessions", kRecordTables[0].second), before["Study_Sessions"]);
  // The unclaimed mark is removed, and the claiming account is recorded in its place.
  EXPECT_FALSE(db.get_setting(UNCLAIMED_RECORDS_SETTING));
  EXPECT_EQ(db.get_setting(RECORDS_CLAIMED_BY_SETTING), "account:ann");
  MistakeStore ann(c, db.owner());
  EXPECT_EQ(ann.due("2026-12-31").size(), 2u);
  // All of them go up to ann's account, also those synced before with whichever account.
  EXPECT_EQ(ann.unsynced()["cards"].size(), 2u);
  EXPECT_EQ(ann.unsynced()["games"].size(), 1u);
  EXPECT_EQ(db.get_overall_stats().total_sessions, 2);

  // The offline user and another account start with nothing of ann's, and their own records
  // take the same keys without touching hers.
  for (const std::string owner : {std::string(OFFLINE_OWNER), account_owner("ben")}) {
    SCOPED_TRACE(owner);
    // The records were claimed once already, so later owners get false and none of them.
    EXPECT_FALSE(db.use_owner(owner)) << "taken once only";
    EXPECT_EQ(db.owner(), owner);
    EXPECT_TRUE(db.get_session_history_details().empty());
    EXPECT_FALSE(db.get_session_stats(1));
    EXPECT_FALSE(db.get_latest_session_to_continue());
    EXPECT_TRUE(db.get_game_sessions(7).empty());
    EXPECT_EQ(db.get_overall_stats().total_sessions, 0);
    EXPECT_FALSE(db.sr_get_latest_session());
    EXPECT_EQ(db.sr_get_last_session_number(), 0);
    EXPECT_EQ(db.sr_get_overall_stats({7, 8}).games_remaining, 2);
    MistakeStore store(c, owner);
    EXPECT_EQ(store.counts("2026-12-31"), DeckCounts{});
    EXPECT_TRUE(store.unsynced()["cards"].empty());
    EXPECT_TRUE(store.unsynced()["games"].empty());
    // This owner's writes reuse keys ann also holds (card h:7aa move 12, series number 1), to show
    // that rows with equal keys stay separate per owner.
    store.missed("h:7aa", 12, "2026-12-20");
    EXPECT_GT(db.sr_create_session(1, 1, 1), 1) << "series numbers count per owner";
    // Resetting all progress affects only this owner's rows.
    db.sr_reset_all_progress();
    EXPECT_FALSE(store.card("s:42", 5));
  }
  // Back to ann: false again, since nothing is left to claim.
  EXPECT_FALSE(db.use_owner(account_owner("ann")));
  EXPECT_EQ(db.get_session_history_details().size(), 2u);
  EXPECT_EQ(db.sr_get_active_session()->get_int("Session_Number"), 1) << "another's reset left ann's series";
  EXPECT_EQ(ann.card("h:7aa", 12)->lapses, 0) << "another's card of the same move is its own";
  // Four cards: ann's two, plus one h:7aa move 12 card for each of the other two owners.
  EXPECT_EQ(rows_of(c, "Mistake_Cards", "Owner, Game_Key, Move").size(), 4u);

  const std::string settled = dump(path);
  StudyDatabase again(path);
  // Claimed records and the second owners' rows make no further change when the file is opened
  // again.
  EXPECT_EQ(dump(path), settled) << "a second opening changes nothing";
}

// Files older than owners read without being upgraded: the new columns come from temporary
// views, their rows read as the reader's own, and the file stays byte for byte as it was.
TEST(StudyDbUpgradeTest, OlderFilesReadOnlyReadAsTheCurrentVersionWithoutChange) {
  for (const int version : {0, 1}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const auto path = dir / "study.db";
    if (version == 0) make_version0_study_db(path);
    else make_version1_study_db(path);
    // Both the dump and the raw bytes are kept: the dump catches schema or row changes, the bytes
    // catch a rewrite that changes nothing visible.
    const std::string before = dump(path);
    const std::string bytes_before = read_file(path);
    {
      // ReadOnly opens the file without upgrading it.
      StudyDatabase db(path, StudyDatabase::ReadOnly{});
      for (const std::string owner : {std::string(OFFLINE_OWNER), account_owner("ann")}) {
        SCOPED_TRACE(owner);
        // Whichever owner is chosen, the old rows read as that owner's own.
        db.use_owner(owner);
        const std::vector<Row> history = db.get_session_history_details();
        ASSERT_EQ(history.size(), 2u);
        // Version 0 has no Review_Run_ID, so the fallback 0 is read; the version-1 file stores 2.
        EXPECT_EQ(history.front().get_int("Review_Run_ID", 0), version == 0 ? 0 : 2);
        EXPECT_EQ(db.sr_get_latest_session()->get_int("Game_Order_Fixed"), version == 0 ? 0 : 1);
        EXPECT_EQ(db.sr_get_session_game_studies(1).front().is_null("Study_Session_ID"), version == 0);
        EXPECT_EQ(db.sr_slot_study(1, 0).has_value(), version == 1);
        MistakeStore store(db.connection(), db.owner());
        EXPECT_EQ(store.counts("2026-12-31"), (DeckCounts{2, 2, 0}));
        EXPECT_EQ(store.unsynced()["games"].size(), 1u);
        // Any write attempt in read-only mode throws.
        EXPECT_THROW(db.start_session(7), StudyDatabaseError);
      }
    }
    EXPECT_EQ(dump(path), before) << "reading changes nothing";
    EXPECT_EQ(read_file(path), bytes_before);
  }
}

// Files larger than `bytes` cannot be written while it lives, as on a full disk; this holds for
// root too. The signal such a write raises is ignored, so the write fails with EFBIG instead.
class FileSizeLimit {
 public:
  // The old limits and SIGXFSZ handler are saved before anything changes, so the destructor can
  // restore both. Only the soft limit (rlim_cur) is lowered and the hard limit stays, so raising
  // it back needs no privilege.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the test
    // process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored first and the handler second, so no write can meet the lowered limit
  // while the default handler is back.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the saved limits and handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// The upgrade's writes fail part way (the disk is full): the opening fails naming the file, the
// file keeps its version-1 schema and every row, and the next opening upgrades it.
TEST(StudyDbUpgradeTest, AnUpgradeWhoseWritesFailLeavesTheFileAsItWas) {
  TempDir dir;
  const auto path = dir / "study.db";
  make_version1_study_db(path);
  const std::string before = dump(path);
  {
    // Keeps the write-ahead log's index in place, so that only the upgrade's own writes meet
    // the limit: three pages of log and no more.
    SQLite::Database holder(path, SQLite::OPEN_READONLY);
    // The read makes the holder open the log, so its existing size is counted in the limit below.
    holder.execAndGet("SELECT COUNT(*) FROM Study_Sessions");
    const auto wal = std::filesystem::path(path.string() + "-wal");
    // Worked: with no log file the limit is 32 + 3 × 4120 = 12392 bytes; an existing log's size is
    // added on top, so only new growth is limited.
    const rlim_t limit = (std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0) + 32 + 3 * 4120;
    try {
      // The limit applies only while StudyDatabase opens. It is lifted during unwinding, before
      // the catch block runs.
      FileSizeLimit full(limit);
      StudyDatabase db(path);
      ADD_FAILURE() << "opened although the upgrade could not be written";
    } catch (const StudyDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path.string()));
    }
  }
  // The dump is taken after holder has closed, and it must equal the one taken before the failed
  // upgrade.
  EXPECT_EQ(dump(path), before);
  {
    SQLite::Database v1(path, SQLite::OPEN_READONLY);
    // user_version is still 1, so the version stamp was rolled back together with the schema
    // changes.
    EXPECT_EQ(v1.execAndGet("PRAGMA user_version").getInt(), 1);
  }
  // With the limit gone and holder closed, the same file upgrades normally.
  StudyDatabase db(path);
  EXPECT_EQ(db.connection().execAndGet("PRAGMA user_version").getInt(), STUDY_SCHEMA_VERSION);
  EXPECT_EQ(db.get_session_history_details().size(), 2u);
  EXPECT_EQ(MistakeStore(db.connection(), db.owner()).counts("2026-12-31"), (DeckCounts{2, 2, 0}));
}

// A file of version 2 gets suspension and misses beside every card it holds: nothing is
// suspended, and a card counts its lapses and the miss that made it.
TEST(StudyDbUpgradeTest, FileOfVersionTwoKeepsItsCardsAndTheirMissesMakeLeeches) {
  TempDir dir;
  const auto path = dir / "study.db";
  make_version2_study_db(path);
  const std::string cards = "Owner, Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Synced";
  std::vector<std::string> before;
  {
    SQLite::Database v2(path, SQLite::OPEN_READONLY);
    before = rows_of(v2, "Mistake_Cards", cards.c_str());
  }
  StudyDatabase db(path);
  SQLite::Database& c = db.connection();
  EXPECT_EQ(c.execAndGet("PRAGMA user_version").getInt(), STUDY_SCHEMA_VERSION);
  EXPECT_EQ(rows_of(c, "Mistake_Cards", cards.c_str()), before);
  // Existing cards get NULL in both new columns rather than a stored default.
  EXPECT_EQ(c.execAndGet("SELECT COUNT(*) FROM Mistake_Cards WHERE Suspended IS NULL AND Misses IS NULL").getInt(), 4);
  EXPECT_EQ(db.get_setting("hint_size"), "4");
  // The file's hint_size of 4 stays, and the new leech threshold is added with its seed value of
  // 8.
  EXPECT_EQ(db.get_setting(LEECH_THRESHOLD_SETTING), "8");

  MistakeStore store(c, OFFLINE_OWNER);
  EXPECT_EQ(store.counts("2026-12-31"), (DeckCounts{2, 2, 1}));
  // With threshold 8, only the h:7aa card is a leech, its lapses plus the miss that made it adding
  // up to 8.
  const std::vector<Card> leeches = store.leeches(8);
  ASSERT_EQ(leeches.size(), 1u);
  EXPECT_EQ(leeches[0].game, "h:7aa");
  EXPECT_EQ(leeches[0].miss_count(), 8);
  EXPECT_EQ(store.game_title("h:7aa"), "Black7 vs White7");
  ASSERT_TRUE(store.set_suspended("h:7aa", 12, true));
  // Suspending drops that card from the due list, leaving one of the two.
  EXPECT_EQ(store.due("2026-12-31").size(), 1u);
  // Unsynced records of the file go out as they were, without members nobody set.
  const auto unsynced = store.unsynced();
  EXPECT_EQ(unsynced["cards"].size(), 2u);
  // The flag just set is sent. The other card's JSON has no suspended or misses members, because
  // both columns are NULL for it.
  EXPECT_EQ(unsynced["cards"][0]["suspended"], true);
  EXPECT_EQ(unsynced["cards"][1].dump(),
            R"({"game":"s:42","move":5,"step":2,"due":"2026-12-20","lapses":1,"active":true,"at":"2026-12-01T08:00:00"})");
  // The account's card is untouched.
  EXPECT_FALSE(MistakeStore(c, account_owner("ann")).card("h:7aa", 12)->suspended.has_value());
}

// Read without being upgraded, a version-2 file shows suspension and misses by their defaults
// and stays as it was.
TEST(StudyDbUpgradeTest, FileOfVersionTwoReadOnlyReadsLeechesWithoutChange) {
  TempDir dir;
  const auto path = dir / "study.db";
  make_version2_study_db(path);
  const std::string before = dump(path);
  {
    StudyDatabase db(path, StudyDatabase::ReadOnly{});
    MistakeStore store(db.connection(), db.owner());
    // Without the new columns, the leech and due reads still give the same cards as after an
    // upgrade.
    EXPECT_EQ(store.leeches(8).size(), 1u);
    EXPECT_EQ(store.due("2026-12-31").size(), 2u);
    EXPECT_EQ(store.forecast(30, "2026-12-01")[2], 1);
    // The read-only connection refuses the write with a SQLite::Exception.
    EXPECT_THROW(store.set_suspended("h:7aa", 12, true), SQLite::Exception);
  }
  EXPECT_EQ(dump(path), before);
  SQLite::Database v2(path, SQLite::OPEN_READONLY);
  // The file keeps version 2 after being read.
  EXPECT_EQ(v2.execAndGet("PRAGMA user_version").getInt(), 2);
}

// The disk fills during the upgrade: the opening fails naming the file, the file stays at
// version 2 with every row, and the next opening upgrades it.
TEST(StudyDbUpgradeTest, AVersionTwoUpgradeWhoseWritesFailLeavesTheFileAsItWas) {
  TempDir dir;
  const auto path = dir / "study.db";
  make_version2_study_db(path);
  const std::string before = dump(path);
  {
    SQLite::Database holder(path, SQLite::OPEN_READONLY);
    holder.execAndGet("SELECT COUNT(*) FROM Mistake_Cards");
    const auto wal = std::filesystem::path(path.string() + "-wal");
    // The margin here is one page instead of three: with no log file, 32 + 4120 = 4152 bytes.
    const rlim_t limit = (std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0) + 32 + 4120;
    try {
      FileSizeLimit full(limit);
      StudyDatabase db(path);
      ADD_FAILURE() << "opened although the upgrade could not be written";
    } catch (const StudyDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path.string()));
    }
  }
  EXPECT_EQ(dump(path), before);
  StudyDatabase db(path);
  EXPECT_EQ(db.connection().execAndGet("PRAGMA user_version").getInt(), STUDY_SCHEMA_VERSION);
  // After the later, successful upgrade, the leech is still found.
  EXPECT_EQ(MistakeStore(db.connection(), OFFLINE_OWNER).leeches(8).size(), 1u);
}

TEST(StudyDbUpgradeTest, FileOfANewerProgramKeepsItsVersion) {
  TempDir dir;
  const auto path = dir / "study.db";
  { StudyDatabase made(path); }
  {
    SQLite::Database newer(path, SQLite::OPEN_READWRITE);
    // The file is stamped with a version above the current one, as a newer program would leave it.
    newer.exec("PRAGMA user_version = 7");
  }
  StudyDatabase db(path);
  // The opening neither lowers the version nor refuses the file, and reads still work.
  EXPECT_EQ(db.connection().execAndGet("PRAGMA user_version").getInt(), 7);
  EXPECT_TRUE(db.sr_get_session_history().empty());
}

}  // namespace
}  // namespace tavo::test
