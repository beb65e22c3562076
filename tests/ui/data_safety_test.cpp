// A start on a full disk, a read-only folder or a damaged file, and restoring the study history
// from the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/storage/db_health.h"
#include "study/storage/study_backups.h"
#include "study/ui/start_checks.h"
#include "main_window_fixture.h"

namespace tavo::test {
namespace {

namespace fs = std::filesystem;

void damage(const fs::path& file) {
  const auto size = fs::file_size(file);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size / 2) / 4096 * 4096);
  std::mt19937 random(11);
  for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random() & 0xff));
}

// The files beside the two databases (the test's data folder proper, "Tavo Study" under the
// same temporary home, is asked for by other parts of the window and left out).
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "Tavo Study") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DataSafetyTest : public MainWindowTest {
 protected:
  void make_history(const std::string& marker) {
    StudyDatabase db(study_path());
    db.set_setting("marker", marker);
    for (int i = 0; i < 300; ++i) db.start_session(500 + i);
  }
  std::string marker() {
    SQLite::Database db(study_path().string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT Value FROM Study_Settings WHERE Key = 'marker'");
    return q.executeStep() ? q.getColumn(0).getString() : "";
  }
};

// Nothing can be saved: the bar says why in the current language, the list shows the games,
// studies and imports are refused with the same reason, and no file appears in the folder.
TEST_F(DataSafetyTest, ReadOnlyStartShowsTheBarAndRefusesWrites) {
  const std::int64_t id = add_game(sgf_record("Abe", "Cho", ";B[pd];W[dd]"));
  make_history("kept");
  for (const char* language : {"en", "uk"}) {
    SCOPED_TRACE(language);
    Localization::set_language(language);
    const auto before = files_in(dir_.path());
    MainWindowOptions options = window_options();
    options.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::DiskFull, dir_.path()};
    window_ = std::make_unique<TestMainWindow>(nullptr, options);
    TestMainWindow& w = *window_;
    const std::string why = format_message(tr("read_only_disk_full"), {{"folder", dir_.path().string()}});
    QLabel* bar = find<QLabel>("readOnlyBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text().toStdString(), why);
    EXPECT_EQ(shown_game_ids(*find<QTreeView>("gamesTree")), std::vector<std::int64_t>{id});
    for (const char* name : {"fullStudyButton", "continueSessionButton"}) {
      auto* b = w.findChild<QPushButton*>(name);
      if (b != nullptr) {
        EXPECT_FALSE(b->isEnabled()) << name;
      }
    }
    dialogs_.clear_calls();
    w._start_study();
    ASSERT_NE(dialogs_.last(), nullptr);
    EXPECT_EQ(dialogs_.last()->kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last()->text, why);
    EXPECT_FALSE(w.is_studying);
    // Viewing works: its session goes to a database in memory, never to the files.
    auto* view_button = w.findChild<QPushButton*>("viewGameButton");
    ASSERT_NE(view_button, nullptr);
    EXPECT_TRUE(view_button->isEnabled());
    w._select_game_by_id(id);
    auto* summary = w.findChild<QLabel*>("statsSummaryLabel");
    ASSERT_NE(summary, nullptr);
    const QString summary_before = summary->text();
    dialogs_.clear_calls();
    w._view_game();
    EXPECT_TRUE(dialogs_.calls().empty());
    ASSERT_TRUE(w.view_mode);
    EXPECT_TRUE(w.current_session_id.has_value());
    auto* back = w.findChild<QPushButton*>("backButton");
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_FALSE(w.view_mode);
    EXPECT_EQ(summary->text(), summary_before) << "the summary counts the files, not the viewing";
    dialogs_.folder_answers = {dir_.path().string()};
    w._import_folder();
    EXPECT_EQ(dialogs_.last()->text, why);
    EXPECT_TRUE(dialogs_.folder_answers.size() == 1u) << "no folder was even asked for";
    window_.reset();
    EXPECT_EQ(files_in(dir_.path()), before);
  }
  EXPECT_EQ(marker(), "kept");
}

// A damaged history is named before the window opens; the user restores the latest copy, opens
// what can be read, or quits. Without a copy only the last two are offered.
TEST_F(DataSafetyTest, DamagedHistoryAtStartIsNamedAndRestoredOnRequest) {
  make_history("from the copy");
  storage::make_daily_backup(study_path(), "2026-12-16", 7);
  { StudyDatabase(study_path()).set_setting("marker", "lost with the damage"); }
  damage(study_path());
  ASSERT_TRUE(storage::check_study_db(study_path()).damaged);

  // Closing the box quits; nothing is touched.
  StartDecision d = check_before_start(dialogs_, nullptr, dir_.path(), games_path(), study_path(), "2026-12-17");
  EXPECT_TRUE(d.quit);
  ASSERT_EQ(dialogs_.last()->kind, DialogKind::Choice);
  EXPECT_NE(dialogs_.last()->text.find(study_path().string()), std::string::npos) << dialogs_.last()->text;
  EXPECT_NE(dialogs_.last()->text.find("2026-12-16"), std::string::npos);
  EXPECT_NE(dialogs_.last()->text.find("[Restore latest backup]"), std::string::npos);

  // Opening what can be read: read-only, naming the file, no copy of the damaged file made.
  dialogs_.choice_answers = {1};
  d = check_before_start(dialogs_, nullptr, dir_.path(), games_path(), study_path(), "2026-12-17");
  EXPECT_FALSE(d.quit);
  EXPECT_EQ(d.read_only, (storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, study_path()}));
  EXPECT_EQ(storage::list_study_backups(dir_.path()).size(), 1u);

  dialogs_.choice_answers = {0};
  d = check_before_start(dialogs_, nullptr, dir_.path(), games_path(), study_path(), "2026-12-17");
  EXPECT_FALSE(d.quit);
  EXPECT_FALSE(d.read_only.has_value());
  EXPECT_FALSE(storage::check_study_db(study_path()).damaged);
  EXPECT_EQ(marker(), "from the copy");
  // The start then goes on as usual, with today's copy of the restored history.
  EXPECT_EQ(storage::list_study_backups(dir_.path()).front().name, "study-2026-12-17.db");
  open_window();
  EXPECT_EQ(window().findChild<QLabel*>("readOnlyBar"), nullptr);
}

TEST_F(DataSafetyTest, DamagedGamesDatabaseIsNamedAndOpenedToRead) {
  for (int i = 0; i < 400; ++i)
    add_game(sgf_record("Black" + std::to_string(i), "White", ";B[" + std::string(1, char('a' + i % 19)) +
                                                               std::string(1, char('a' + i / 19)) + "]"));
  // The first page of the players' index: damage the cheap check is there to find.
  std::int64_t page = 0;
  {
    SQLite::Database db(games_path().string(), SQLite::OPEN_READONLY);
    page = db.execAndGet("SELECT rootpage FROM sqlite_schema WHERE name = 'idx_players'").getInt64();
  }
  {
    std::fstream f(games_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
    std::mt19937 random(5);
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random() & 0xff));
  }
  ASSERT_TRUE(storage::check_games_db(games_path()).damaged);
  StartDecision d = check_before_start(dialogs_, nullptr, dir_.path(), games_path(), study_path(), "2026-12-17");
  EXPECT_TRUE(d.quit);
  EXPECT_NE(dialogs_.last()->text.find(games_path().string()), std::string::npos);
  EXPECT_EQ(dialogs_.last()->text.find("[Restore latest backup]"), std::string::npos);
  dialogs_.choice_answers = {0};
  d = check_before_start(dialogs_, nullptr, dir_.path(), games_path(), study_path(), "2026-12-17");
  EXPECT_EQ(d.read_only, (storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, games_path()}));
}

// "Open what can be read" of a games database damaged in its list index and in a page of games:
// the window starts, lists every game that can be read, and says how many could not be.
TEST_F(DataSafetyTest, DamagedGamesListStartsWithWhatCanBeRead) {
  const std::string comment(300, 'c');
  for (int i = 0; i < 300; ++i)
    add_game(sgf_record("Black" + std::to_string(i), "White", "GC[" + comment + "];B[" +
                                                               std::string(1, char('a' + i % 19)) +
                                                               std::string(1, char('a' + i / 19)) + "]"));
  std::vector<std::int64_t> damaged;
  {
    SQLite::Database db(games_path().string(), SQLite::OPEN_READONLY);
    for (const char* name : {"idx_list", "Games"}) {
      SQLite::Statement q(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno");
      q.bind(1, name);
      std::vector<std::int64_t> pages;
      while (q.executeStep()) pages.push_back(q.getColumn(0).getInt64());
      ASSERT_GE(pages.size(), 3u) << name;
      damaged.push_back(pages[pages.size() / 2]);
    }
  }
  for (const std::int64_t page : damaged) {
    std::fstream f(games_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
    std::mt19937 random(static_cast<unsigned>(page));
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random() & 0xff));
  }
  for (const char* language : {"en", "uk"}) {
    SCOPED_TRACE(language);
    Localization::set_language(language);
    dialogs_.clear_calls();
    MainWindowOptions options = window_options();
    options.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, games_path()};
    window_ = std::make_unique<TestMainWindow>(nullptr, options);
    QCoreApplication::processEvents();
    const std::size_t shown = shown_game_ids(*find<QTreeView>("gamesTree")).size();
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, 300u);
    ASSERT_NE(dialogs_.last(), nullptr);
    EXPECT_EQ(dialogs_.last()->kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last()->text,
              format_message(tr("games_list_damaged_text"), {{"file", games_path().string()},
                                                             {"read", std::to_string(shown)},
                                                             {"unreadable", std::to_string(300 - shown)}}));
    window_.reset();
  }
}

// File → Restore study history…: the chosen copy replaces the history in the running window and
// the history as it was is kept as a copy too.
TEST_F(DataSafetyTest, RestoreFromTheWindowReplacesTheHistoryAndKeepsTheOldOne) {
  make_history("copied");
  storage::make_daily_backup(study_path(), "2026-12-16", 7);
  { StudyDatabase(study_path()).set_setting("marker", "current"); }
  open_window();
  dialogs_.choice_answers = {0};
  dialogs_.yes_no_answers = {true};
  menu_action("fileMenu", "Restore study history…")->trigger();
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Information) << dialogs_.last()->text;
  EXPECT_EQ(marker(), "copied");
  const auto copies = storage::list_study_backups(dir_.path());
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies.front().name.find("before-restore"), std::string::npos);
  SQLite::Database kept(copies.front().file.string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(kept.execAndGet("SELECT Value FROM Study_Settings WHERE Key = 'marker'").getString(), "current");

  // No copy at all: said so, nothing changes.
  fs::remove_all(storage::backups_dir(dir_.path()));
  menu_action("fileMenu", "Restore study history…")->trigger();
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Information);
  EXPECT_NE(dialogs_.last()->text.find(storage::backups_dir(dir_.path()).string()), std::string::npos);
}

}  // namespace
}  // namespace tavo::test
