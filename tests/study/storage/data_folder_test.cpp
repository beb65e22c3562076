/*
 * Tests for finding the user's data folder and filling its games database from older copies. The
 * fixture points HOME at a fresh temp folder and clears APPDATA before each test, and saves both
 * so it can put them back afterwards, which makes user_dir and games_db_path resolve inside the
 * temp tree. make_db builds SQLite files that each hold one named table, and has_table and
 * seed_file then judge those files as usable or not. The tests follow the chain from the folder
 * choice, through the table check and seeding, to the candidate list and the full games path.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/storage/data_folder.h"
#include "test_support/temp_dir.h"

namespace tavo::storage {
namespace {

namespace fs = std::filesystem;

// Points HOME and APPDATA at a temp folder for one test and restores them afterwards.
class DataFolderTest : public ::testing::Test {
 protected:
  // The old values are saved before the overrides so TearDown can restore them. APPDATA is unset
  // so the HOME branch is taken unless a test sets it.
  void SetUp() override {
    save("HOME", old_home_);
    save("APPDATA", old_appdata_);
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    unsetenv("APPDATA");
    fs::create_directories(tmp_ / "home");
  }
  void TearDown() override {
    restore("HOME", old_home_);
    restore("APPDATA", old_appdata_);
  }

  // An unset variable leaves the slot empty, and restore then turns that back into unsetenv rather
  // than setting an empty value.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) setenv(name, slot->c_str(), 1);
    else unsetenv(name);
  }

  // An SQLite file holding one empty table of the given name.
  static void make_db(const fs::path& p, const std::string& table) {
    // Parent folders are created first because OPEN_CREATE makes the file but not any missing
    // directories.
    fs::create_directories(p.parent_path());
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE " + table + " (x INTEGER)");
  }

  // The old_* slots stay nullopt when the variable was unset before the test.
  test::TempDir tmp_;
  std::optional<std::string> old_home_, old_appdata_;
};

TEST_F(DataFolderTest, FolderFollowsAppdataElseHome) {
  EXPECT_EQ(user_dir(), tmp_ / "home" / ".tavo_study");
  // An empty APPDATA counts as absent, so the folder stays under HOME.
  setenv("APPDATA", "", 1);
  EXPECT_EQ(user_dir(), tmp_ / "home" / ".tavo_study");
  setenv("APPDATA", (tmp_ / "roaming").c_str(), 1);
  // With APPDATA set, the folder moves under it, and the next check shows that user_dir creates
  // it.
  EXPECT_EQ(user_dir(), tmp_ / "roaming" / "Tavo Study");
  EXPECT_TRUE(fs::is_directory(tmp_ / "roaming" / "Tavo Study"));
}

TEST_F(DataFolderTest, TableCheckCreatesNoFileAndRejectsNonDatabases) {
  // has_table must not create a missing file as a side effect.
  EXPECT_FALSE(has_table(tmp_ / "none.db", "Games"));
  EXPECT_FALSE(fs::exists(tmp_ / "none.db"));
  test::write_file(tmp_ / "text.db", "not a database at all, just some words");
  // A file of plain text gives false rather than an exception.
  EXPECT_FALSE(has_table(tmp_ / "text.db", "Games"));
  make_db(tmp_ / "g.db", "Games");
  EXPECT_TRUE(has_table(tmp_ / "g.db", "Games"));
  EXPECT_FALSE(has_table(tmp_ / "g.db", "Study_Sessions"));
}

TEST_F(DataFolderTest, SeedsFromFirstUsableCandidateOnceKeepingItsTime) {
  fs::path no_table = tmp_ / "a" / "games.db", good = tmp_ / "b" / "games.db", later = tmp_ / "c" / "games.db";
  make_db(no_table, "Other");
  make_db(good, "Games");
  make_db(later, "Games");
  // Backdating by 48 hours makes a preserved modification time different from one the copy would
  // set.
  auto stamp = fs::last_write_time(good) - std::chrono::hours(48);
  fs::last_write_time(good, stamp);

  fs::path target = tmp_ / "data" / "games.db";
  fs::create_directories(target.parent_path());
  // Candidates are tried in order. The missing file and the one without a Games table are skipped,
  // so good is copied and returned, and later is never used.
  EXPECT_EQ(seed_file(target, {tmp_ / "missing.db", no_table, good, later}, "Games"), good);
  EXPECT_EQ(test::read_file(target), test::read_file(good));
  EXPECT_EQ(fs::last_write_time(target), stamp);

  // A user's file is never overwritten, even an emptied one.
  test::write_file(target, "");
  // An existing target, even one zero bytes long, is left alone and an empty path is returned.
  EXPECT_TRUE(seed_file(target, {good}, "Games").empty());
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(DataFolderTest, NothingUsableLeavesNoFile) {
  fs::path target = tmp_ / "games.db";
  // The only candidate is the target itself, which does not exist, so nothing is copied and no
  // file is made.
  EXPECT_TRUE(seed_file(target, {target}, "Games").empty());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DataFolderTest, CarriedCopiesMostSpecificFirst) {
  fs::path prefix = tmp_ / "opt";
  fs::path exe = prefix / "bin" / "tavo-study-games";
  fs::path installed = prefix / "share" / "tavo-study-games";
  make_db(installed / ".tavo" / "games.db", "Games");
  make_db(prefix / "bin" / ".tavo" / "games.db", "Games");
  make_db(tmp_ / "home" / ".tavo" / "games.db", "Games");
  EXPECT_EQ(resource_dir_for(exe), installed);
  // The order is the installed share folder, then the folder beside the executable, then the home
  // folder, each under .tavo.
  EXPECT_EQ(carried_copies("games.db", exe, tmp_ / "home"),
            (std::vector<fs::path>{installed / ".tavo" / "games.db", prefix / "bin" / ".tavo" / "games.db",
                                   tmp_ / "home" / ".tavo" / "games.db"}));
  // A development run without installed resources uses the executable's folder.
  fs::path dev_exe = tmp_ / "build" / "app" / "tavo-study-games";
  // No share folder exists beside this path, so resource_dir_for falls back to the executable's
  // parent.
  EXPECT_EQ(resource_dir_for(dev_exe), dev_exe.parent_path());
  EXPECT_EQ(earlier_study_file(exe), installed / "tavo_games_db" / "data" / "go_games.db");
}

TEST_F(DataFolderTest, GamesPathSeedsFromHomeCopy) {
  make_db(tmp_ / "home" / ".tavo" / "games.db", "Games");
  // The home copy made above is the only candidate present, so games_db_path fills its file from
  // it.
  fs::path p = games_db_path();
  EXPECT_EQ(p, tmp_ / "home" / ".tavo_study" / "games.db");
  EXPECT_TRUE(has_table(p, "Games"));
}

}  // namespace
}  // namespace tavo::storage
