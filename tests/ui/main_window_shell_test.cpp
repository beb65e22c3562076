// The shell of the main window: title and sign-in line, language switch, placement, closing,
// the user guide and the about box.
#include <QGroupBox>
#include <QHeaderView>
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

// The title is built from the global language and the sign-in state alone. A default state means
// no one is signed in and the tool's description follows the name. A signed-in name replaces that
// description, and setting the boolean to true adds the offline marker after the name.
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
  // Localization holds the language as global state, so English is put back to keep later tests
  // from starting in Ukrainian.
  Localization::set_language("en");
}

// A fresh window has its default and minimum sizes, shows the games panel with the study panel
// hidden, and shows a red sign-in line with the user icon. Both database files exist on disk once
// the window is open.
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
  // Plain text takes the place of the games database. Afterwards the file must read back
  // unchanged, so a failed open may neither initialize nor overwrite it.
  const std::string notes = "These are my notes, not a database.\n";
  write_file(games_path(), notes);
  try {
    open_window();
    FAIL() << "the window opened a games file that is not a database";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // rfind from position 0 can only match at the start, so this asserts that the message begins
    // with the path followed by ": ".
    EXPECT_EQ(what.rfind(games_path().string() + ": ", 0), 0u) << what;
    EXPECT_NE(what.find("not a database"), std::string::npos) << what;
  }
  EXPECT_EQ(read_file(games_path()), notes);
}

TEST_F(MainWindowTest, SigningInAndOutRefreshesTitleLineAndMenu) {
  TestMainWindow& w = open_window();
  // The sign-in state is set directly, as a successful login would set it. Closing the dialog then
  // lets _show_login_dialog return and refresh the title, line and menu from that state.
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
  // Green marks a signed-in line; the signed-out line is red.
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  // The fifth File menu entry names the account and is disabled, so it acts only as a label.
  EXPECT_EQ(menu_entries("fileMenu")[4], "Signed in: ann");
  EXPECT_FALSE(menu_action("fileMenu", "Signed in: ann")->isEnabled());
  EXPECT_TRUE(menu_action("fileMenu", "🚪 Logout")->isEnabled());
  EXPECT_TRUE(menu_action("fileMenu", "🔄 Sync now")->isEnabled());

  // The fake dialogs answer "no" to the confirmation. Nothing is signed out, yet the question is
  // still asked with this title and text.
  dialogs_.yes_no_answers = {false};
  w._logout();
  EXPECT_EQ(w.sign_outs, 0);
  EXPECT_EQ(dialogs_.last()->title, "🚪 Logout");
  EXPECT_EQ(dialogs_.last()->text, "Are you sure you want to logout?");

  // With a "yes" answer the window signs out exactly once, and title, line colour and menu return
  // to the signed-out look.
  dialogs_.yes_no_answers = {true};
  w._logout();
  EXPECT_EQ(w.sign_outs, 1);
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - Professional Game Study Tool");
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_FALSE(menu_action("fileMenu", "🚪 Logout")->isEnabled());
}

// A language switch rebuilds the games panel's texts and clears the filter. It then reselects the
// game stored as last_game_id, not the one chosen after opening.
TEST_F(MainWindowTest, LanguageSwitchRebuildsTextsAndReselectsTheLastGame) {
  const std::int64_t first = add_game(sgf_record("Abe", "Cho", ";B[pd];W[dd]"));
  const std::int64_t second = add_game(sgf_record("Lee", "Kim", ";B[qd];W[dc]"));
  // Storing the first record as the last game makes the window start with it selected.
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

// The source choice lives in games_source and survives the rebuild. The server radio stays
// checked, the collection row stays shown and the filter row stays hidden, and the rebuilt local
// radio still switches back.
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

// During a study only the menu is translated. The finish button is the same object and keeps its
// English text, and the hidden games panel keeps its English title.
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

// Each case gives both board sizes through settings, a screen size, where the user put the main
// window, and whether a diagram window is open.
TEST_F(MainWindowTest, StudyWindowsGoBesideTheMainWindowWhichStaysAndComesBack) {
  // Before a window manager has framed a window, its title bar is taken as 40 px.
  constexpr int kTitleBar = 40;
  const struct {
    int board1, board2;
    QSize screen;
    QPoint main_at;
    bool diagram;
    bool board_fits;  // else the board shrinks until the framed window fits
    bool apart;       // the diagram window does not cover the main window
  } cases[] = {
      {1000, 600, {1920, 1080}, {0, 0}, true, true, true},
      {800, 600, {1920, 1080}, {1100, 60}, true, true, true},  // room on the left only
      {1000, 600, {1920, 1040}, {0, 0}, true, false, true},    // a 1080 screen less its panel
      {1000, 600, {1366, 768}, {0, 0}, true, false, true},
      {1000, 600, {1366, 768}, {1000, 300}, true, false, true},  // partly off the screen
      {1000, 600, {1920, 1080}, {200, 100}, false, true, true},
      {1000, 800, {1024, 768}, {0, 0}, false, true, true},
  };
  for (const auto& c : cases) {
    set_setting("board1_size", std::to_string(c.board1));
    set_setting("board2_size", std::to_string(c.board2));
    TestMainWindow& w = open_window(c.screen);
    w.move(c.main_at);
    const QRect before(w.pos(), w.size());
    auto* diagram = c.diagram ? new DiagramWindow(&w, c.board1) : nullptr;
    w.current_study_window = diagram;
    w._position_windows();
    w._show_study_panel();
    const QRect screen(QPoint(0, 0), c.screen);
    // The main window's rectangle includes the assumed title bar before it is checked against the
    // screen.
    const QRect main(w.pos(), w.size() + QSize(0, kTitleBar));
    EXPECT_TRUE(screen.contains(main)) << c.screen.width() << "x" << c.screen.height();
    // The main window stands where the user put it, unless the screen needs it moved in.
    const QRect wanted(c.main_at, QSize(c.board2 + 100, c.board2 + 300 + kTitleBar));
    // The test's estimate of the study-time main window uses board2. For 600 that is 700 wide and
    // 600 + 300 + 40 = 940 high, which fits a 1920x1080 screen at (0, 0), so the position must not
    // change.
    if (screen.contains(wanted)) EXPECT_EQ(w.pos(), c.main_at);
    if (diagram != nullptr) {
      const QRect framed(diagram->pos(), diagram->size() + QSize(0, kTitleBar));
      EXPECT_TRUE(screen.contains(framed)) << c.board1 << " on " << c.screen.width() << "x" << c.screen.height();
      // apart is true in every case, so the framed diagram window must never overlap the framed
      // main window.
      EXPECT_EQ(!framed.intersects(main), c.apart) << c.board1 << " at " << c.main_at.x();
      diagram->show();
      // For a board that fits, the wait lasts until the size reaches board1. Otherwise it waits
      // for the size read before showing, and that size must then be below board1.
      const int board = diagram->board1_manager->board_size;
      EXPECT_TRUE(QTest::qWaitFor([&] { return diagram->board1_manager->board_size == (c.board_fits ? c.board1 : board); }));
      if (c.board_fits) EXPECT_EQ(diagram->board1_manager->board_size, c.board1);
      else EXPECT_LT(diagram->board1_manager->board_size, c.board1);
      // The window's board1_size keeps the chosen value even when the shown board had to shrink.
      EXPECT_EQ(w.board1_size, c.board1) << "the setting stays as chosen";
    }
    // Back on the games panel the window is where and as large as it was.
    w._show_games_panel();
    EXPECT_EQ(QRect(w.pos(), w.size()), before);
    // Dropping the window lets the next case open a fresh one with its own settings and screen.
    window_.reset();
  }
}

TEST_F(MainWindowTest, StartsWithTheLastStudiedGameInView) {
  // Each of the 150 games gets its own first move, column i % 19 and row i / 19. Game 20, for
  // example, plays ";B[bb]". The last game added is stored as the last studied one.
  std::int64_t last = 0;
  for (int i = 0; i < 150; ++i)
    last = add_game(sgf_record("B" + std::to_string(i), "W", ";B[" + std::string(1, char('a' + i % 19)) +
                                                                  std::string(1, char('a' + i / 19)) + "]"));
  set_setting("last_game_id", std::to_string(last));
  TestMainWindow& w = open_window({1366, 768});
  w.show();
  // A short wait lets the shown tree lay out and scroll before the current row's rectangle is
  // checked.
  QTest::qWait(20);
  auto* tree = find<QTreeView>("gamesTree");
  const QModelIndex current = tree->currentIndex();
  ASSERT_TRUE(current.isValid());
  EXPECT_EQ(current.data(GamesListModel::GameIdRole).toLongLong(), last);
  EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(current))) << "the row is scrolled into view";
}

TEST_F(MainWindowTest, OpensWithinASmallScreenAndWideEnoughForTheListsColumns) {
  add_game(sgf_record("Takemiya Masaki", "Kobayashi Koichi", ";B[pd];W[dp]", "21st Meijin League"));
  // On both screens the window plus an assumed 40 px title bar must fit the height, and the window
  // must fit the width.
  for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
    TestMainWindow& w = open_window(screen);
    EXPECT_LE(w.height() + 40, screen.height());
    EXPECT_LE(w.width(), screen.width());
    w.show();
    QApplication::processEvents();
    auto* tree = find<QTreeView>("gamesTree");
    const QFontMetrics cells(tree->font());
    // Names in full, and the history columns inside the list's view.
    EXPECT_GE(tree->columnWidth(GamesListModel::Black), cells.horizontalAdvance("Takemiya Masaki"));
    EXPECT_GE(tree->columnWidth(GamesListModel::White), cells.horizontalAdvance("Kobayashi Koichi"));
    // This is the right edge of the Last column in viewport coordinates. It must not pass the
    // viewport's width, so the column is visible without scrolling sideways.
    const int last = tree->header()->sectionViewportPosition(GamesListModel::Last) + tree->columnWidth(GamesListModel::Last);
    EXPECT_LE(last, tree->viewport()->width()) << screen.width();
    window_.reset();
  }
}

// A study whose finish button returns to the games panel, as the study flow's finish does.
void start_fake_study(TestMainWindow& w) {
  w._show_study_panel();
  // Enabled so that a click reaches the slot. The lambda holds the window by reference, and the &w
  // context drops the connection when the window goes.
  w.finish_button->setEnabled(true);
  QObject::connect(w.finish_button, &QPushButton::clicked, &w, [&w] { w._show_games_panel(); });
}

TEST_F(MainWindowTest, CloseBoxAndExitEndAStudyFirstAndCloseTheProgramSecond) {
  // For both the close box and Exit, the first press ends the study, leaves the window visible and
  // emits no closed. The second press closes the window, emits closed once and deletes the diagram
  // window.
  for (const bool use_exit : {false, true}) {
    TestMainWindow& w = open_window();
    w.show();
    QSignalSpy closed(&w, &StudyGamesMainWindow::closed);
    auto* diagram = new DiagramWindow(&w, 600);
    // The QPointer turns null when the diagram widget is destroyed, which shows that the final
    // close deleted it.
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

TEST_F(MainWindowTest, UserGuideOpensInTheInterfaceLanguageAndSwitchesWholeTexts) {
  TestMainWindow& w = open_window();
  // Help opens in the current interface language. In Ukrainian it is 800 by 600, and its English
  // button swaps in the whole English text instead of mixing both.
  QWidget* english = w._show_help();
  EXPECT_EQ(english->windowTitle().toStdString(), "Tavo Study Games - Help");
  auto* english_text = english->findChild<QPlainTextEdit*>("helpText");
  // rfind at position 0 checks that the English guide begins with that frame character.
  EXPECT_EQ(english_text->toPlainText().toStdString().rfind("═", 0), 0u);
  EXPECT_NE(english_text->toPlainText().toStdString().find("TAVO STUDY GAMES - USER GUIDE"), std::string::npos);
  EXPECT_NE(english_text->toPlainText().toStdString().find("Hint 5, Reduce 1, Auto 3"), std::string::npos);
  english->close();

  w._set_language("uk");
  QWidget* help = w._show_help();
  EXPECT_EQ(help->windowTitle().toStdString(), "Tavo Study Games — довідка");
  EXPECT_EQ(help->size(), QSize(800, 600));
  auto* text = help->findChild<QPlainTextEdit*>("helpText");
  auto content = [&] { return text->toPlainText().toStdString(); };
  EXPECT_NE(content().find("TAVO STUDY GAMES - ПОСІБНИК КОРИСТУВАЧА"), std::string::npos);
  EXPECT_EQ(content().find("USER GUIDE"), std::string::npos);

  help->findChild<QPushButton*>("helpEnglishButton")->click();
  EXPECT_NE(content().find("USER GUIDE"), std::string::npos);
  EXPECT_EQ(content().find("ПОСІБНИК"), std::string::npos);
}

TEST_F(MainWindowTest, AboutBoxListsVersionFeaturesAndReleaseDate) {
  TestMainWindow& w = open_window();
  // The about box is recorded by the fake dialogs as an information dialog. Its text is compared
  // whole, including the leading blank line.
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
