/*
 * Builds SQLite study database files in the old on-disk layouts for tests to open. kVersion1Schema
 * holds the table and index statements in run order. make_version1_study_db runs them, fills each
 * table with fixed rows in one transaction, and sets user_version to 1. make_version0_study_db
 * starts from that file, drops the three columns that version 1 added, and sets user_version to 0,
 * so both layouts carry the same rows.
 */
#pragma once
// A study.db exactly as the program wrote it at schema version 1 (before owners): the table and
// index definitions below are the file's own (sqlite_schema of a file the window made at that
// version, ALTER TABLE additions included), with rows in every table that carries study records.
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>

namespace tavo::test {

// The statements run in array order, and each table comes before the indexes that name it.
inline constexpr const char* kVersion1Schema[] = {
    R"sql(CREATE TABLE Study_Sessions (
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
  Max_Attempts INTEGER, Review_Run_ID INTEGER,
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))sql",
    R"sql(CREATE TABLE Guess_Attempts (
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
))sql",
    R"sql(CREATE TABLE Study_Settings (
  Key TEXT PRIMARY KEY,
  Value TEXT,
  Description TEXT,
  Modified_At TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))sql",
    R"sql(CREATE TABLE Study_Schedule (
  Schedule_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Game_ID INTEGER NOT NULL,
  Day_Number INTEGER,
  Session_Number INTEGER,
  Scheduled_Date DATE,
  Completed BOOLEAN DEFAULT 0,
  Completed_At TIMESTAMP,
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))sql",
    R"sql(CREATE TABLE SR_Sessions (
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
  Current_Move_Index INTEGER DEFAULT 0, Game_Order_Fixed INTEGER NOT NULL DEFAULT 0,
  UNIQUE(Session_Number)
))sql",
    R"sql(CREATE TABLE SR_Slot_Progress (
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
  Total_Attempts INTEGER DEFAULT 0, Study_Session_ID INTEGER,
  FOREIGN KEY (SR_Session_ID) REFERENCES SR_Sessions(SR_Session_ID),
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))sql",
    R"sql(CREATE INDEX idx_study_sessions_game ON Study_Sessions(Game_ID))sql",
    R"sql(CREATE INDEX idx_guess_attempts_session ON Guess_Attempts(Session_ID))sql",
    R"sql(CREATE INDEX idx_schedule_date ON Study_Schedule(Scheduled_Date, Completed))sql",
    R"sql(CREATE TABLE Mistake_Cards (
    Game_Key TEXT NOT NULL,
    Move INTEGER NOT NULL,
    Step INTEGER NOT NULL DEFAULT 0,
    Due TEXT NOT NULL,
    Lapses INTEGER NOT NULL DEFAULT 0,
    Active INTEGER NOT NULL DEFAULT 1,
    Updated_At TEXT NOT NULL,
    Synced INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (Game_Key, Move)))sql",
    R"sql(CREATE TABLE Game_Progress (
    Game_Key TEXT PRIMARY KEY,
    Title TEXT,
    Studied INTEGER NOT NULL DEFAULT 0,
    Last_Studied TEXT,
    Moves INTEGER NOT NULL DEFAULT 0,
    First_Try INTEGER NOT NULL DEFAULT 0,
    Updated_At TEXT NOT NULL,
    Synced INTEGER NOT NULL DEFAULT 0))sql",
};

// The rows: two studies of game 7 (one finished with two clicks, one a review card), a series with
// two slots, two mistake cards (one synced), one game summary, one schedule row, two settings.
inline void make_version1_study_db(const std::filesystem::path& path) {
  // The path is a fresh file, so every table starts empty and the AUTOINCREMENT ids of the inserts
  // below run 1, 2 and so on, in insert order.
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The WAL journal mode is a setting stored in the file itself, so later opens of this file use
  // it as well.
  db.exec("PRAGMA journal_mode=WAL");
  // Everything up to the commit lands together. If any statement throws, the transaction object
  // rolls back when destroyed, leaving no half-built tables.
  SQLite::Transaction txn(db);
  for (const char* sql : kVersion1Schema) db.exec(sql);
  // These rows receive Session_ID 1 and 2, which the guess attempts and the finished slot below
  // refer to.
  db.exec(
      "INSERT INTO Study_Sessions (Game_ID, Session_Number, Game_Mode, Started_At, Completed_At, "
      "Duration_Seconds, Total_Moves, Moves_Attempted, Moves_Guessed, Completion_Percent, Current_Move_Index, "
      "First_Try_Success, Diagram_Step, Hint_Size, Max_Attempts, Review_Run_ID) VALUES "
      "(7, 1, 'full_study', '2026-12-01T10:00:00.000000', '2026-12-01T10:20:00.000000', 1200.5, 40, 40, 38, 95.0, 40, "
      "30, 25, 5, 3, NULL), "
      "(7, 1, 'mistake_review', '2026-12-02T09:00:00.000000', '2026-12-02T09:01:00.000000', 60, 1, 1, 1, 100.0, 1, "
      "1, 25, 5, 3, 2)");
  // Session 1 has two clicks on move 1, wrong then correct. Session 2 has one correct click.
  db.exec(
      "INSERT INTO Guess_Attempts (Session_ID, Move_Number, Attempt_Number, Is_Correct, Hint_Used, Hint_Size, "
      "Time_Spent_Seconds) VALUES (1, 1, 1, 0, 0, 5, 2.5), (1, 1, 2, 1, 1, 5, 1.0), (2, 12, 1, 1, 0, 0, 3.0)");
  // One open series of two games, saved at slot 1, game 8, move 4. It receives SR_Session_ID 1,
  // which the slots use.
  db.exec(
      "INSERT INTO SR_Sessions (Session_Number, Games_Per_Session, Repetitions_Per_Game, Game_Selection_Mode, "
      "SR_Study_Mode, Hint_Config_JSON, Game_Order_JSON, Started_At, Is_Completed, Current_Slot_Index, "
      "Current_Game_ID, Current_Move_Index, Game_Order_Fixed) VALUES "
      "(1, 2, 1, 'sequential', 'full_study', NULL, '[7, 8]', '2026-12-03T08:00:00.000000', 0, 1, 8, 4, 1)");
  // Slot 0 is finished and linked to study session 1, while slot 1 is still open with zero counts.
  db.exec(
      "INSERT INTO SR_Slot_Progress (SR_Session_ID, Slot_Index, Game_ID, Repetition_Number, Started_At, "
      "Completed_At, Is_Completed, Moves_Attempted, Moves_Correct, Total_Attempts, Study_Session_ID) VALUES "
      "(1, 0, 7, 1, '2026-12-03T08:00:00.000000', '2026-12-03T08:10:00.000000', 1, 40, 38, 45, 1), "
      "(1, 1, 8, 1, '2026-12-03T08:00:00.000000', NULL, 0, 0, 0, 0, NULL)");
  db.exec(
      "INSERT INTO Study_Schedule (Game_ID, Day_Number, Session_Number, Scheduled_Date, Completed) VALUES "
      "(7, 1, 1, '2026-12-04', 0)");
  db.exec(
      "INSERT INTO Mistake_Cards (Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Synced) VALUES "
      "('h:7aa', 12, 0, '2026-12-03', 0, 1, '2026-12-02T08:00:00', 0), "
      "('s:42', 5, 2, '2026-12-20', 1, 1, '2026-12-01T08:00:00', 1)");
  db.exec(
      "INSERT INTO Game_Progress (Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At, Synced) "
      "VALUES ('h:7aa', 'Black7 vs White7', 1, '2026-12-01T08:20:00', 40, 30, '2026-12-01T08:20:00', 0)");
  db.exec(
      "INSERT INTO Study_Settings (Key, Value, Description) VALUES ('hint_size', '4', 'Hint region size'), "
      "('mistakes_enabled', 'true', NULL)");
  // Records the layout number in SQLite's user_version header field, inside the same transaction
  // as the data.
  db.exec("PRAGMA user_version = 1");
  // Nothing reaches the file before this commit. The connection closes when db goes out of scope
  // at the end of the call.
  txn.commit();
}

// The same file as the program wrote it before the schema was numbered (version 0): without the
// version-1 columns.
inline void make_version0_study_db(const std::filesystem::path& path) {
  // Reuses the version-1 builder so both files hold identical rows. Its connection is already
  // closed, so this one opens the file alone.
  make_version1_study_db(path);
  SQLite::Database old(path, SQLite::OPEN_READWRITE);
  // SQLite only drops a column that no index, UNIQUE or foreign key names, and none of these three
  // columns is named by one.
  old.exec("ALTER TABLE Study_Sessions DROP COLUMN Review_Run_ID");
  old.exec("ALTER TABLE SR_Slot_Progress DROP COLUMN Study_Session_ID");
  old.exec("ALTER TABLE SR_Sessions DROP COLUMN Game_Order_Fixed");
  // Zero marks the file as unnumbered, the state checked for files made before schema versions.
  old.exec("PRAGMA user_version = 0");
}

}  // namespace tavo::test
