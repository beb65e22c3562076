// The menu bar: captions in both languages and the initial states of its entries.
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "main_window_fixture.h"

namespace tavo::test {
namespace {

using Entries = std::vector<std::string>;

// The titles and order of every menu in English; "---" stands for a separator, as menu_entries
// writes it.
TEST_F(MainWindowTest, MenuCaptionsInEnglish) {
  open_window();
  EXPECT_EQ(menu_titles(), (Entries{"File", "Game", "Statistics", "Language", "Help"}));
  EXPECT_EQ(menu_entries("fileMenu"),
            (Entries{"Import SGF File...", "Import Folder...", "Restore study history…", "---", "Not signed in",
                     "Login / Register...", "🚪 Logout", "🔑 Change Password…", "🔄 Sync now", "---", "Exit"}));
  EXPECT_EQ(menu_entries("gameMenu"),
            (Entries{"📚 Full Study", "🎯 Guess Next Move", "  ⚙ Configure Guess Next Move...", "---",
                     "🧠 Sequential Memorization", "  ⚙ Configure Sequential...", "---",
                     "🎓 Spaced Repetition Study", "▶️ Continue Study", "⏹ Stop Study", "📊 Study Statistics",
                     "---", "Remember my mistakes for repetition", "🔁 Repeat my mistakes", "🩹 Leeches…", "---", "Random",
                     "👁 View Game", "🔍 Position search...", "---", "🚩 Report a bad game record…", "---", "⚙ Settings..."}));
  EXPECT_EQ(menu_entries("statisticsMenu"), (Entries{"Session Statistics..."}));
  // Each language under its own name, with a tick on the one in use.
  EXPECT_EQ(menu_entries("languageMenu"), (Entries{"English", "Українська"}));
  // The language in use carries the tick and the other does not.
  EXPECT_TRUE(menu_action("languageMenu", "English")->isChecked());
  EXPECT_FALSE(menu_action("languageMenu", "Українська")->isChecked());
  EXPECT_EQ(menu_entries("helpMenu"), (Entries{"How to Use", "About"}));
}

TEST_F(MainWindowTest, MenuCaptionsInUkrainian) {
  // Switching after the window is built must relabel the menus it has already made.
  open_window()._set_language("uk");
  EXPECT_EQ(menu_titles(), (Entries{"Файл", "Партія", "Статистика", "Мова", "Довідка"}));
  const Entries file = menu_entries("fileMenu");
  // Eleven entries, as in English; the separators at 3 and 9 are not checked by text.
  ASSERT_EQ(file.size(), 11u);
  EXPECT_EQ(file[0], "Імпортувати SGF...");
  EXPECT_EQ(file[2], "Відновити історію навчання…");
  EXPECT_EQ(file[4], "Вхід не виконано");
  EXPECT_EQ(file[5], "Вхід / реєстрація...");
  // Signing out and leaving the program read apart.
  EXPECT_EQ(file[6], "🚪 Вийти з облікового запису");
  EXPECT_EQ(file[7], "🔑 Змінити пароль…");
  EXPECT_EQ(file[8], "🔄 Синхронізувати зараз");
  EXPECT_EQ(file[10], "Закрити програму");
  EXPECT_EQ(menu_entries("gameMenu"),
            (Entries{"📚 Повне вивчення", "🎯 Вгадай наступний хід", "  ⚙ Налаштувати Вгадай наступний хід...",
                     "---", "🧠 Послідовне запам'ятовування", "  ⚙ Налаштувати послідовне запамʼятовування...",
                     "---", "🎓 Розподілене повторення", "▶️ Продовжити навчання", "⏹ Зупинити навчання",
                     "📊 Статистика навчання", "---", "Запам’ятовувати мої помилки для повторення",
                     "🔁 Повторити мої помилки", "🩹 П’явки…", "---", "Випадкова", "👁 Переглянути партію", "🔍 Пошук позиції...", "---",
                     "🚩 Повідомити про помилку в записі партії…", "---", "⚙ Налаштування..."}));
  EXPECT_EQ(menu_entries("languageMenu"), (Entries{"English", "Українська"}));
  // The tick has moved to the language just chosen.
  EXPECT_FALSE(menu_action("languageMenu", "English")->isChecked());
  EXPECT_TRUE(menu_action("languageMenu", "Українська")->isChecked());
  EXPECT_EQ(menu_entries("helpMenu"), (Entries{"Як користуватися", "Про програму"}));
}

TEST_F(MainWindowTest, MenuEntriesStartInTheirStates) {
  // The Remember entry's tick when no setting row exists, when it holds "true" and when it holds
  // "false".
  const struct {
    const char* mistakes_setting;  // nullptr: no row
    bool checked;
  } cases[] = {{nullptr, true}, {"true", true}, {"false", false}};
  // Cases run in order on the same study database: the missing case comes first, before any row is
  // written, and each later case overwrites the value before its own window opens.
  for (const auto& c : cases) {
    if (c.mistakes_setting) set_setting("mistakes_enabled", c.mistakes_setting);
    open_window();
    QAction* remember = menu_action("gameMenu", "Remember my mistakes for repetition");
    ASSERT_NE(remember, nullptr);
    EXPECT_TRUE(remember->isCheckable());
    EXPECT_EQ(remember->isChecked(), c.checked) << (c.mistakes_setting ? c.mistakes_setting : "missing");
    // Each case opens and drops its own window, so the setting is read afresh at start-up.
    window_.reset();
  }
  open_window();
  const struct {
    const char* menu;
    const char* entry;
    bool enabled;
  } states[] = {
      {"fileMenu", "Not signed in", false},         {"fileMenu", "🚪 Logout", false},
      {"fileMenu", "🔄 Sync now", false},
      {"fileMenu", "Login / Register...", true}, {"gameMenu", "🎓 Spaced Repetition Study", true},
      {"gameMenu", "▶️ Continue Study", false},      {"gameMenu", "⏹ Stop Study", false},
      {"gameMenu", "📊 Study Statistics", false},    {"gameMenu", "⚙ Settings...", true},
  };
  // With nobody signed in, the account entries other than Login are off, and so are the study
  // entries that need a running session.
  for (const auto& s : states) {
    QAction* a = menu_action(s.menu, s.entry);
    ASSERT_NE(a, nullptr) << s.entry;
    EXPECT_EQ(a->isEnabled(), s.enabled) << s.entry;
  }
  // Every key shown beside an entry is bound to it.
  EXPECT_EQ(menu_action("fileMenu", "Login / Register...")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  EXPECT_EQ(menu_action("fileMenu", "Exit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Qt shows a key for an entry written after a tab in its text; no entry text may hold a tab, so
  // every key shown comes from a shortcut bound to the action.
  for (const char* menu : {"fileMenu", "gameMenu", "statisticsMenu", "languageMenu", "helpMenu"})
    for (const std::string& entry : menu_entries(menu))
      EXPECT_EQ(entry.find('\t'), std::string::npos) << entry << ": a key shown but not bound";
}

TEST_F(MainWindowTest, ControlQEndsTheProgramAsExitDoes) {
  TestMainWindow& w = open_window();
  w.show();
  // Makes the window the active one, so the key press reaches its shortcuts.
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Counts emissions of the window's closed signal from here on.
  QSignalSpy closed(&w, &StudyGamesMainWindow::closed);
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  // One key press closes the window once and hides it, as the Exit entry does.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, LanguageEntriesSwitchTheInterfaceWhenClicked) {
  TestMainWindow& w = open_window();
  w.show();
  // Clicked as a person would: the menu that holds the entry is rebuilt under it.
  auto choose = [&](const char* entry) {
    QMenuBar* bar = w.menuBar();
    QMenu* language = bar->findChild<QMenu*>("languageMenu", Qt::FindDirectChildrenOnly);
    ASSERT_NE(language, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(language->menuAction()).center());
    ASSERT_TRUE(language->isVisible());
    QAction* action = menu_action("languageMenu", entry);
    ASSERT_NE(action, nullptr) << entry;
    QTest::mouseClick(language, Qt::LeftButton, {}, language->actionGeometry(action).center());
    // Runs the deferred deletions left when the menus are rebuilt, so later lookups find only the
    // new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  choose("Українська");
  // The whole interface follows the choice: the language setting, the last menu title and a button
  // label.
  EXPECT_EQ(Localization::get_language(), "uk");
  EXPECT_EQ(menu_titles().back(), "Довідка");
  EXPECT_EQ(find<QPushButton>("fullStudyButton")->text().toStdString(), "📚 Повне вивчення");
  choose("English");
  EXPECT_EQ(Localization::get_language(), "en");
  EXPECT_EQ(menu_titles().back(), "Help");
}

}  // namespace
}  // namespace tavo::test
