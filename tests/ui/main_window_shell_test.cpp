// The shell of the main window: title and sign-in line, language switch, placement, closing,
// the user guide and the about box.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "main_window_fixture.h"

namespace tavo::test {
namespace {

TEST(WindowTitleTest, FollowsTheSignInState) {
  const struct {
    SignInState state;
    const char* language;
    std::string expected;
  } cases[] = {
      {{}, "en", "Tavo Study Games 2.0.1 - Professional Game Study Tool"},
      {{}, "uk", "Tavo Study Games 2.0.1 - Інструмент вивчення професійних партій"},
      {{"ann", false}, "en", "Tavo Study Games 2.0.1 - ann"},
      {{"ann", true}, "en", "Tavo Study Games 2.0.1 - ann (Offline)"},
  };
  for (const auto& c : cases) {
    Localization::set_language(c.language);
    EXPECT_EQ(StudyGamesMainWindow::window_title_for(c.state), c.expected);
  }
  Localization::set_language("en");
}

TEST_F(MainWindowTest, StartsOnTheGamesPanelWithTheNotSignedInForms) {
  TestMainWindow& w = open_window();
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - Professional Game Study Tool");
  EXPECT_EQ(w.size(), QSize(700, 820));
  EXPECT_EQ(w.minimumSize(), QSize(600, 600));
  EXPECT_FALSE(w.is_studying);
  EXPECT_FALSE(find<QWidget>("gamesPanel")->isHidden());
  EXPECT_TRUE(find<QWidget>("studyPanel")->isHidden());
  auto* line = find<QLabel>("userInfoLabel");
  EXPECT_TRUE(line->text().startsWith("👤 "));
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_TRUE(std::filesystem::exists(games_path()));
  EXPECT_TRUE(std::filesystem::exists(study_path()));
}

// A start that cannot open a database names the file, and leaves the file as it was.
TEST_F(MainWindowTest, ADatabaseThatCannotBeOpenedIsNamedInTheError) {
  const std::string notes = "These are my notes, not a database.\n";
  write_file(games_path(), notes);
  try {
    open_window();
    FAIL() << "the window opened a games file that is not a database";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(games_path().string() + ": ", 0), 0u) << what;
    EXPECT_NE(what.find("not a database"), std::string::npos) << what;
  }
  EXPECT_EQ(read_file(games_path()), notes);
}

TEST_F(MainWindowTest, SigningInAndOutRefreshesTitleLineAndMenu) {
  TestMainWindow& w = open_window();
  w.signed_in = SignInState{"ann", false};
  // The dialog is closed by its close box; whoever is signed in by then is shown.
  QTimer::singleShot(0, [] {
    if (QWidget* d = QApplication::activeModalWidget()) d->close();
  });
  w._show_login_dialog();
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - ann");
  auto* line = find<QLabel>("userInfoLabel");
  // A server account: the line also tells how its sync stands.
  EXPECT_EQ(line->text().toStdString(), "👤 ann ✓ · not synced yet");
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_EQ(menu_entries("fileMenu")[4], "Signed in: ann");
  EXPECT_FALSE(menu_action("fileMenu", "Signed in: ann")->isEnabled());
  EXPECT_TRUE(menu_action("fileMenu", "🚪 Logout")->isEnabled());
  EXPECT_TRUE(menu_action("fileMenu", "🔄 Sync now")->isEnabled());

  dialogs_.yes_no_answers = {false};
  w._logout();
  EXPECT_EQ(w.sign_outs, 0);
  EXPECT_EQ(dialogs_.last()->title, "🚪 Logout");
  EXPECT_EQ(dialogs_.last()->text, "Are you sure you want to logout?");

  dialogs_.yes_no_answers = {true};
  w._logout();
  EXPECT_EQ(w.sign_outs, 1);
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - Professional Game Study Tool");
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_FALSE(menu_action("fileMenu", "🚪 Logout")->isEnabled());
}

TEST_F(MainWindowTest, LanguageSwitchRebuildsTextsAndReselectsTheLastGame) {
  const std::int64_t first = add_game(sgf_record("Abe", "Cho", ";B[pd];W[dd]"));
  const std::int64_t second = add_game(sgf_record("Lee", "Kim", ";B[qd];W[dc]"));
  set_setting("last_game_id", std::to_string(first));
  TestMainWindow& w = open_window();
  ASSERT_EQ(w.selected_game_id(), first);
  ASSERT_TRUE(w._select_game_by_id(second));
  find<QLineEdit>("filterEntry")->setText("Lee");

  w._set_language("uk");
  EXPECT_EQ(find<QGroupBox>("gameSelectBox")->title().toStdString(), "Обрати партію");
  EXPECT_EQ(find<QPushButton>("fullStudyButton")->text().toStdString(), "📚 Повне вивчення");
  EXPECT_EQ(menu_titles().front(), "Файл");
  EXPECT_EQ(find<QLineEdit>("filterEntry")->text(), "");
  EXPECT_EQ(w.selected_game_id(), first);
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - Інструмент вивчення професійних партій");
}

TEST_F(MainWindowTest, LanguageSwitchKeepsTheChosenSource) {
  TestMainWindow& w = open_window();
  w.show();
  find<QRadioButton>("serverSourceRadio")->click();
  ASSERT_EQ(w.games_source, "server");
  w._set_language("uk");
  EXPECT_TRUE(find<QRadioButton>("serverSourceRadio")->isChecked());
  EXPECT_FALSE(find<QWidget>("collectionRow")->isHidden());
  EXPECT_TRUE(find<QWidget>("filterRow")->isHidden());
  find<QRadioButton>("localSourceRadio")->click();
  EXPECT_EQ(w.games_source, "local");
  EXPECT_FALSE(find<QWidget>("filterRow")->isHidden());
}

TEST_F(MainWindowTest, LanguageSwitchDuringAStudyChangesOnlyTheMenu) {
  TestMainWindow& w = open_window();
  w._show_study_panel();
  QPushButton* finish = w.finish_button;
  w._set_language("uk");
  EXPECT_EQ(menu_titles().front(), "Файл");
  EXPECT_EQ(w.finish_button, finish);
  EXPECT_EQ(finish->text().toStdString(), "✓ Finish Session");
  EXPECT_EQ(find<QGroupBox>("gameSelectBox")->title().toStdString(), "Select Game");
  EXPECT_TRUE(w.is_studying);
}

TEST_F(MainWindowTest, WindowsArePlacedSideBySideOrAloneCentred) {
  // Before a window manager has framed the diagram window, its title bar is taken as 40 px.
  constexpr int kTitleBar = 40;
  const struct {
    int board1, board2;
    QSize screen;
    bool diagram;
    QSize main_size;
    bool board_fits;  // else the board shrinks until the framed window fits the screen's height
  } cases[] = {
      {1000, 600, {1920, 1080}, true, {700, 900}, true},
      {1000, 600, {1920, 1040}, true, {700, 900}, false},  // a 1080 screen less its panel
      {1000, 600, {1280, 1024}, true, {700, 900}, false},  // narrower than the pair
      {600, 700, {1920, 1200}, true, {800, 1000}, true},
      {1000, 600, {1920, 1080}, false, {700, 900}, true},
      {1000, 800, {1024, 768}, false, {900, 1100}, true},
  };
  for (const auto& c : cases) {
    set_setting("board1_size", std::to_string(c.board1));
    set_setting("board2_size", std::to_string(c.board2));
    TestMainWindow& w = open_window(c.screen);
    auto* diagram = c.diagram ? new DiagramWindow(&w, c.board1) : nullptr;
    w.current_study_window = diagram;
    w._position_windows();
    const int sw = c.screen.width(), sh = c.screen.height();
    EXPECT_EQ(w.size(), c.main_size) << c.board2;
    if (!c.diagram) {
      EXPECT_EQ(w.pos(), QPoint(std::max(0, (sw - c.main_size.width()) / 2),
                                std::max(0, (sh - c.main_size.height()) / 2)));
      window_.reset();
      continue;
    }
    const int label = diagram->info_label->sizeHint().height();
    const int board = c.board_fits ? c.board1 : sh - kTitleBar - label - 12;
    const int side = board + label + 12;
    EXPECT_EQ(diagram->size(), QSize(side, side)) << c.board1 << " on " << sh;
    EXPECT_LE(diagram->height() + kTitleBar, sh);
    const int x = std::max(0, (sw - (c.main_size.width() + side + 20)) / 2);
    const int y = std::max(0, (sh - std::max(c.main_size.height(), side)) / 2);
    EXPECT_EQ(diagram->pos(), QPoint(x, y)) << c.board1;
    EXPECT_EQ(w.pos(), QPoint(x + side + 20, y)) << c.board2;
    diagram->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return diagram->board1_manager->board_size == board; }))
        << c.board1 << " on " << sh << ": " << diagram->board1_manager->board_size << " not " << board;
    EXPECT_EQ(w.board1_size, c.board1) << "the setting stays as chosen";
    window_.reset();
  }
}

// A study whose finish button returns to the games panel, as the study flow's finish does.
void start_fake_study(TestMainWindow& w) {
  w._show_study_panel();
  w.finish_button->setEnabled(true);
  QObject::connect(w.finish_button, &QPushButton::clicked, &w, [&w] { w._show_games_panel(); });
}

TEST_F(MainWindowTest, CloseBoxAndExitEndAStudyFirstAndCloseTheProgramSecond) {
  for (const bool use_exit : {false, true}) {
    TestMainWindow& w = open_window();
    w.show();
    QSignalSpy closed(&w, &StudyGamesMainWindow::closed);
    auto* diagram = new DiagramWindow(&w, 600);
    QPointer<QWidget> diagram_alive(diagram);
    start_fake_study(w);
    w.current_study_window = diagram;
    auto press = [&] {
      if (use_exit) menu_action("fileMenu", "Exit")->trigger();
      else w.close();
    };

    press();
    EXPECT_TRUE(w.isVisible()) << use_exit;
    EXPECT_FALSE(w.is_studying);
    EXPECT_FALSE(find<QWidget>("gamesPanel")->isHidden());
    EXPECT_EQ(closed.count(), 0);

    press();
    EXPECT_FALSE(w.isVisible()) << use_exit;
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(diagram_alive.isNull());
    window_.reset();
  }
}

TEST_F(MainWindowTest, UserGuideOpensInEnglishAndSwitchesWholeTexts) {
  TestMainWindow& w = open_window();
  w._set_language("uk");
  QWidget* help = w._show_help();
  EXPECT_EQ(help->windowTitle().toStdString(), "Tavo Study Games - Help");
  EXPECT_EQ(help->size(), QSize(800, 600));
  auto* text = help->findChild<QPlainTextEdit*>("helpText");
  auto content = [&] { return text->toPlainText().toStdString(); };
  EXPECT_EQ(content().rfind("═", 0), 0u);
  EXPECT_NE(content().find("TAVO STUDY GAMES - USER GUIDE"), std::string::npos);
  EXPECT_NE(content().find("Hint 5, Reduce 1, Auto 3"), std::string::npos);

  help->findChild<QPushButton*>("helpUkrainianButton")->click();
  EXPECT_NE(content().find("TAVO STUDY GAMES - ПОСІБНИК КОРИСТУВАЧА"), std::string::npos);
  EXPECT_EQ(content().find("USER GUIDE"), std::string::npos);

  help->findChild<QPushButton*>("helpEnglishButton")->click();
  EXPECT_NE(content().find("USER GUIDE"), std::string::npos);
  EXPECT_EQ(content().find("ПОСІБНИК"), std::string::npos);
}

TEST_F(MainWindowTest, AboutBoxListsVersionFeaturesAndReleaseDate) {
  TestMainWindow& w = open_window();
  w._show_about();
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Information);
  EXPECT_EQ(dialogs_.last()->title, "About");
  EXPECT_EQ(dialogs_.last()->text,
            "\nTavo Study Games 2.0.1\n\nProfessional Game Study Tool\n\n"
            "Uses spaced repetition and active learning\nto help you master professional Go games.\n\n"
            "Features:\n"
            "• 4 Study Modes (Full, Guess, Sequential, Spaced Repetition)\n"
            "• Local games and the games of the study server\n"
            "• Per-repetition hint configuration\n"
            "• Game filtering and sorting\n"
            "• Session tracking and statistics\n"
            "• Customizable study settings\n"
            "• Multi-language help (English, Ukrainian)\n\n2026-10");
}

}  // namespace
}  // namespace tavo::test
