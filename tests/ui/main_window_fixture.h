#pragma once
// A real main window on temporary databases, with scripted message boxes, a fixed screen
// size and a home folder of its own per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeView>

#include "games_db/games_db.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_list_model.h"
#include "study/ui/games_main_window.h"
#include "test_support/scoped_home.h"
#include "test_support/temp_dir.h"

namespace tavo::test {

// The window with its protected fields opened up and a sign-in state the test chooses.
class TestMainWindow : public StudyGamesMainWindow {
 public:
  using StudyGamesMainWindow::StudyGamesMainWindow;
  using StudyGamesMainWindow::board1_size;
  using StudyGamesMainWindow::board2_size;
  using StudyGamesMainWindow::current_study_window;
  using StudyGamesMainWindow::finish_button;
  using StudyGamesMainWindow::games_db;
  using StudyGamesMainWindow::games_source;
  using StudyGamesMainWindow::is_studying;

  std::optional<SignInState> signed_in;
  int sign_outs = 0;

 protected:
  SignInState _sign_in_state() const override { return signed_in.value_or(SignInState{}); }
  void _sign_out() override {
    ++sign_outs;
    signed_in.reset();
  }
};

// A small record whose moves make it a game of its own (its hash depends on `moves`).
inline std::string sgf_record(const std::string& black, const std::string& white, const std::string& moves,
                              const std::string& event = "Test Cup") {
  return "(;GM[1]FF[4]SZ[19]PB[" + black + "]PW[" + white + "]EV[" + event + "]RE[B+R]DT[2001-02-03]" +
         moves + ")";
}

// Ids of the rows a games list shows, top to bottom.
inline std::vector<std::int64_t> shown_game_ids(const QTreeView& tree) {
  std::vector<std::int64_t> ids;
  const QAbstractItemModel* model = tree.model();
  for (int row = 0; row < model->rowCount(); ++row)
    ids.push_back(model->index(row, 0).data(GamesListModel::GameIdRole).toLongLong());
  return ids;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace(dir_.path());
    Localization::set_language("en");
  }

  void TearDown() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    home_.reset();
  }

  std::filesystem::path games_path() const { return dir_ / "games.db"; }
  std::filesystem::path study_path() const { return dir_ / "study.db"; }

  // Adds a game before or while the window is open; returns its id.
  std::int64_t add_game(const std::string& sgf) {
    GamesDatabase db(games_path());
    return db.add_game(sgf);
  }
  void set_setting(const std::string& key, const std::string& value) {
    StudyDatabase db(study_path());
    db.set_setting(key, value);
  }

  // The test's databases, scripted boxes and screen size; the sign-in manager when given.
  MainWindowOptions window_options(QSize screen = {1920, 1080}, AuthManager* auth = nullptr) {
    MainWindowOptions options;
    options.dialogs = &dialogs_;
    options.games_db_path = games_path();
    options.study_db_path = study_path();
    options.screen_size = screen;
    options.auth_manager = auth;
    return options;
  }
  TestMainWindow& open_window(QSize screen = {1920, 1080}) {
    window_ = std::make_unique<TestMainWindow>(nullptr, window_options(screen));
    return *window_;
  }
  TestMainWindow& window() { return *window_; }

  template <class T>
  T* find(const char* name) {
    T* w = window_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << "no widget named " << name;
    return w;
  }

  // The entries of a menu of the bar: text, or "---" for a separator.
  std::vector<std::string> menu_entries(const char* menu_name) {
    std::vector<std::string> out;
    QMenu* menu = window_->menuBar()->findChild<QMenu*>(menu_name, Qt::FindDirectChildrenOnly);
    if (menu == nullptr) return out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
    return out;
  }
  QAction* menu_action(const char* menu_name, const std::string& text) {
    QMenu* menu = window_->menuBar()->findChild<QMenu*>(menu_name, Qt::FindDirectChildrenOnly);
    if (menu == nullptr) return nullptr;
    for (QAction* a : menu->actions())
      if (a->text().toStdString() == text) return a;
    return nullptr;
  }
  std::vector<std::string> menu_titles() {
    std::vector<std::string> out;
    for (QAction* a : window_->menuBar()->actions()) out.push_back(a->text().toStdString());
    return out;
  }

  TempDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<TestMainWindow> window_;

 private:
  std::optional<test::ScopedHome> home_;
};

}  // namespace tavo::test
