// Damaged files found before anything writes to them, the daily copies of the study history and
// restoring one, and databases opened only to read without leaving a file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "study/db/study_database.h"
#include "study/storage/db_health.h"
#include "study/storage/study_backups.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo::storage {
namespace {

namespace fs = std::filesystem;

// Writes 4 KB of random bytes over the file from `fraction` of its length on (page aligned).
void damage(const fs::path& file, double fraction) {
  const auto size = fs::file_size(file);
  auto at = static_cast<std::streamoff>(size * fraction) / 4096 * 4096;
  if (at == 0) at = 4096;
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  std::mt19937 random(7);
  for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random() & 0xff));
}

// Random bytes over one whole page (numbered from 1).
void damage_page(const fs::path& file, std::int64_t page) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
  std::mt19937 random(static_cast<unsigned>(page));
  for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random() & 0xff));
}

std::string setting_in(const fs::path& file, const std::string& key) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT Value FROM Study_Settings WHERE Key = ?");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : "";
}

// A study history of a few hundred sessions, so that its tables and indexes span many pages.
void fill_history(const fs::path& file, const std::string& marker) {
  StudyDatabase db(file);
  db.set_setting("marker", marker);
  for (int i = 0; i < 300; ++i) db.start_session(1000 + i);
}

TEST(StudyBackupsTest, OneCopyADayTheNewestKeptAndNothingPartialLeft) {
  test::TempDir dir;
  const fs::path study = dir / "study.db";
  EXPECT_FALSE(make_daily_backup(study, "2026-12-01", 7).has_value()) << "no history, no copy";
  fill_history(study, "first");
  for (int day = 1; day <= 9; ++day) {
    const std::string date = "2026-12-0" + std::to_string(day);
    ASSERT_TRUE(make_daily_backup(study, date, 7).has_value()) << date;
    EXPECT_FALSE(make_daily_backup(study, date, 7).has_value()) << "a second start the same day copies nothing";
  }
  std::vector<std::string> names;
  for (const StudyBackup& b : list_study_backups(dir.path())) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"study-2026-12-09.db", "study-2026-12-08.db", "study-2026-12-07.db",
                                             "study-2026-12-06.db", "study-2026-12-05.db", "study-2026-12-04.db",
                                             "study-2026-12-03.db"}));
  EXPECT_EQ(setting_in(dir / "backups" / "study-2026-12-09.db", "marker"), "first");
  for (const auto& e : fs::directory_iterator(dir / "backups"))
    EXPECT_EQ(e.path().extension(), ".db") << "left behind: " << e.path();
  // The number kept follows the setting.
  make_daily_backup(study, "2026-12-10", 2);
  EXPECT_EQ(list_study_backups(dir.path()).size(), 2u);
}

TEST(StudyBackupsTest, DamagedHistoryIsFoundAndTheLatestCopyRestoresIt) {
  test::TempDir dir;
  const fs::path study = dir / "study.db";
  fill_history(study, "saved");
  ASSERT_TRUE(make_daily_backup(study, "2026-12-16", 7).has_value());
  EXPECT_FALSE(check_study_db(study).damaged);
  { StudyDatabase(study).set_setting("marker", "after the copy"); }
  damage(study, 0.5);
  const DbHealth found = check_study_db(study);
  ASSERT_TRUE(found.damaged) << "damage missed";
  EXPECT_FALSE(found.detail.empty());

  restore_study_file(study, list_study_backups(dir.path()).front().file, "2026-12-17-101500");
  EXPECT_FALSE(check_study_db(study).damaged);
  EXPECT_EQ(setting_in(study, "marker"), "saved");
  EXPECT_TRUE(fs::exists(dir / "study.db.replaced-2026-12-17-101500")) << "the damaged file is kept";
  StudyDatabase reopened(study);
  EXPECT_EQ(reopened.get_setting("marker").value_or(""), "saved");
}

TEST(StudyBackupsTest, CopyIntoAnOpenHistoryReplacesItWhole) {
  test::TempDir dir;
  fill_history(dir / "study.db", "old");
  make_daily_backup(dir / "study.db", "2026-12-16", 7);
  StudyDatabase db(dir / "study.db");
  db.set_setting("marker", "new");
  const fs::path kept = backup_now(db.connection(), dir.path(), "study-2026-12-16-120000-before-restore.db");
  copy_database_into(db.connection(), dir / "backups" / "study-2026-12-16.db");
  EXPECT_EQ(db.get_setting("marker").value_or(""), "old");
  db.set_setting("after", "yes");  // the connection writes on as before
  EXPECT_EQ(setting_in(kept, "marker"), "new");
  // A file that is no study history is refused and changes nothing.
  { GamesDatabase games(dir / "games.db"); }
  EXPECT_THROW(copy_database_into(db.connection(), dir / "games.db"), SQLite::Exception);
  EXPECT_EQ(db.get_setting("marker").value_or(""), "old");
}

TEST(DbHealthTest, CheapGamesCheckFindsDamageInTheListAndIndexes) {
  test::TempDir dir;
  const fs::path games = dir / "games.db";
  {
    GamesDatabase db(games);
    for (int i = 0; i < 400; ++i)
      db.add_game("(;GM[1]PB[Black " + std::to_string(i) + "]PW[White]EV[Cup " + std::to_string(i) + "];B[" +
                  std::string(1, char('a' + i % 19)) + std::string(1, char('a' + i / 19)) + "])");
  }
  EXPECT_FALSE(check_games_db(games).damaged);
  EXPECT_FALSE(check_games_db(dir / "missing.db").damaged);
  // The first page of every index in turn, then the file's header.
  std::vector<std::int64_t> roots;
  {
    SQLite::Database db(games.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT rootpage FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'Games'");
    while (q.executeStep()) roots.push_back(q.getColumn(0).getInt64());
  }
  ASSERT_GE(roots.size(), 4u);
  const std::string intact = test::read_file(games);
  for (const std::int64_t page : roots) {
    test::write_file(games, intact);
    damage_page(games, page);
    EXPECT_TRUE(check_games_db(games).damaged) << "page " << page;
  }
  test::write_file(games, intact);
  damage_page(games, 1);
  EXPECT_TRUE(check_games_db(games).damaged) << "header";
  test::write_file(games, intact);
  damage_page(games, roots.front());
  // The command-line tool names the file and what to do instead of the bare SQLite text.
  const test::CliRun r = test::run_cli({"stats", "--db", games.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(games.string() + " is damaged"), std::string::npos) << r.err;
}

// A child writes and is killed with its journal unfinished; a read-only opening sees its rows and
// leaves no file of its own (no journal, no lock file), and refuses writes.
TEST(ReadOnlyOpenTest, ReadsAnUnfinishedJournalAndLeavesNothingBehind) {
  test::TempDir dir;
  const fs::path file = dir / "games.db";
  { GamesDatabase db(file); }
  const pid_t child = fork();
  if (child == 0) {
    GamesDatabase db(file);
    db.conn->exec("PRAGMA wal_autocheckpoint = 0");
    db.add_game("(;GM[1]PB[Killed Writer];B[pd])");
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(dir / "games.db-wal"));
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string() + ":" + std::to_string(fs::file_size(e.path())));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  {
    GamesDatabase db(file, GamesDatabase::ReadOnly{});
    EXPECT_EQ(db.get_game_count(), 1) << "the killed writer's committed game";
    EXPECT_THROW(db.add_game("(;GM[1];B[dd])"), SQLite::Exception);
  }
  EXPECT_EQ(listing(), before);
  // Without a journal beside it, nothing is created either.
  { GamesDatabase(file).close(); }
  fs::remove(dir / "games.db-wal");
  fs::remove(dir / "games.db-shm");
  const auto clean = listing();
  {
    GamesDatabase db(file, GamesDatabase::ReadOnly{});
    StudyDatabase study(dir / "study.db", StudyDatabase::ReadOnly{});  // missing: reads as empty
    EXPECT_EQ(study.get_setting("hint_size").value_or(""), "5");
    EXPECT_EQ(db.get_game_count(), 1);
    EXPECT_EQ(listing(), clean);
  }
  EXPECT_EQ(listing(), clean);
}

}  // namespace
}  // namespace tavo::storage
