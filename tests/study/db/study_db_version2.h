#pragma once
// A study.db exactly as the program wrote it at schema version 2 (records kept per owner, before
// suspended cards): the table and index definitions below are the file's own sqlite_schema, with
// a few cards of an account, one of them missed often.
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>

namespace tavo::test {

inline constexpr const char* kVersion2Schema[] = {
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
  Max_Attempts INTEGER, Review_Run_ID INTEGER, Owner TEXT NOT NULL DEFAULT '',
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
  Completed_At TIMESTAMP, Owner TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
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
  Total_Attempts INTEGER DEFAULT 0, Study_Session_ID INTEGER, Owner TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (SR_Session_ID) REFERENCES SR_Sessions(SR_Session_ID),
  FOREIGN KEY (Game_ID) REFERENCES Games(Game_ID)
))sql",
    "CREATE INDEX idx_study_sessions_game ON Study_Sessions(Game_ID)",
    "CREATE INDEX idx_guess_attempts_session ON Guess_Attempts(Session_ID)",
    "CREATE INDEX idx_schedule_date ON Study_Schedule(Scheduled_Date, Completed)",
    R"sql(CREATE TABLE "SR_Sessions" (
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
))sql",
    R"sql(CREATE TABLE Mistake_Cards (
    Owner TEXT NOT NULL DEFAULT '',
    Game_Key TEXT NOT NULL,
    Move INTEGER NOT NULL,
    Step INTEGER NOT NULL DEFAULT 0,
    Due TEXT NOT NULL,
    Lapses INTEGER NOT NULL DEFAULT 0,
    Active INTEGER NOT NULL DEFAULT 1,
    Updated_At TEXT NOT NULL,
    Synced INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (Owner, Game_Key, Move)))sql",
    R"sql(CREATE TABLE Game_Progress (
    Owner TEXT NOT NULL DEFAULT '',
    Game_Key TEXT NOT NULL,
    Title TEXT,
    Studied INTEGER NOT NULL DEFAULT 0,
    Last_Studied TEXT,
    Moves INTEGER NOT NULL DEFAULT 0,
    First_Try INTEGER NOT NULL DEFAULT 0,
    Updated_At TEXT NOT NULL,
    Synced INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (Owner, Game_Key)))sql",
    "CREATE INDEX idx_study_sessions_owner ON Study_Sessions(Owner, Game_ID)",
    "CREATE INDEX idx_sr_slot_owner ON SR_Slot_Progress(Owner, Game_ID)",
};

// Cards of the offline user: 'h:7aa' move 12 missed 8 times in all (7 lapses), 's:42' move 5
// missed twice, and one learnt card; one card of an account.
inline void make_version2_study_db(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode=WAL");
  SQLite::Transaction txn(db);
  for (const char* sql : kVersion2Schema) db.exec(sql);
  db.exec(
      "INSERT INTO Mistake_Cards (Owner, Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Synced) VALUES "
      "('offline', 'h:7aa', 12, 0, '2026-12-03', 7, 1, '2026-12-02T08:00:00', 1), "
      "('offline', 's:42', 5, 2, '2026-12-20', 1, 1, '2026-12-01T08:00:00', 0), "
      "('offline', 's:42', 9, 6, '2026-11-20', 9, 0, '2026-11-01T08:00:00', 1), "
      "('account:ann', 'h:7aa', 12, 1, '2026-12-05', 0, 1, '2026-12-02T09:00:00', 1)");
  db.exec(
      "INSERT INTO Game_Progress (Owner, Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At, "
      "Synced) VALUES ('offline', 'h:7aa', 'Black7 vs White7', 3, '2026-12-02T08:20:00', 40, 30, "
      "'2026-12-02T08:20:00', 1)");
  db.exec(
      "INSERT INTO Study_Settings (Key, Value, Description) VALUES ('hint_size', '4', 'Hint region size'), "
      "('mistakes_enabled', 'true', NULL)");
  db.exec("PRAGMA user_version = 2");
  txn.commit();
}

}  // namespace tavo::test
