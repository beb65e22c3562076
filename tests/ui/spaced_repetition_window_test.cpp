// The series in the main window: its dialogs, buttons and menu entries, over days and restarts.
// The series headers come before Qt's, whose "slots" keyword would hide a member of theirs.
#include "study/core/spaced_repetition.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "study/ui/sr_statistics_dialog.h"
#include "ui/study_flow_fixture.h"

namespace tavo::test {
namespace {

// Extends the study-flow window fixture with helpers for the spaced-repetition UI. Several series
// dialogs run their own event loops, so answers are queued as zero-delay timers with when_shown
// before the click that opens them. Yes/no questions are answered from dialogs_.yes_no_answers in
// order. State is checked through the Game menu (menu_state) and by reading study.db directly.
class SeriesWindowTest : public StudyFlowWindowTest {
 protected:
  // Runs `act` on the shown top-level window named `name` once control is in its event loop.
  // A window that never shows fails the test and closes every dialog, so nothing waits for ever.
  void when_shown(const char* name, std::function<void(QWidget*)> act) {
    // tries is shared so every rescheduled copy of the poll counts toward the same limit of 50.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, name, act, tries, poll] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) {
          act(w);
          return;
        }
      // Each retry is one more pass of the event loop, so a window gets up to 50 passes to appear.
      if (++*tries < 50) {
        QTimer::singleShot(0, [poll] { (*poll)(); });
        return;
      }
      ADD_FAILURE() << "no window " << name;
      // Closing the open dialogs ends their event loops, so the blocked click in the test returns
      // and the failure is reported.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) w->close();
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
  }
  void click_in(QWidget* w, const char* button) {
    auto* b = w->findChild<QPushButton*>(button);
    // An ASSERT here only leaves this helper; the calling test goes on with the failure recorded.
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QDialog* top(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
  }
  QAction* game_action(const QString& label) {
    // Only the menu bar's direct child named gameMenu is searched, and entries match their full
    // text, emoji prefix included.
    QMenu* menu = w().menuBar()->findChild<QMenu*>("gameMenu", Qt::FindDirectChildrenOnly);
    for (QAction* a : menu->actions())
      if (a->text() == label) return a;
    return nullptr;
  }
  // start, continue, stop, statistics
  std::vector<bool> menu_state() {
    std::vector<bool> out;
    for (const char* key : {"spaced_repetition_study", "continue_study", "stop_study", "study_statistics"}) {
      // Each label is prefix plus the current translation of the key, so the check still works
      // after a language switch.
      const QString prefix = std::string(key) == "spaced_repetition_study" ? "🎓 "
                             : std::string(key) == "continue_study"        ? "▶️ "
                             : std::string(key) == "stop_study"            ? "⏹ "
                                                                           : "📊 ";
      QAction* a = game_action(prefix + QString::fromStdString(tr(key)));
      EXPECT_NE(a, nullptr) << key;
      out.push_back(a != nullptr && a->isEnabled());
    }
    return out;
  }
  // A running or paused series: start is disabled and continue, stop and statistics are enabled;
  // kInactive is the reverse.
  const std::vector<bool> kActive{false, true, true, true};
  const std::vector<bool> kInactive{true, false, false, false};

  // Opens the configuration through the 🎓 button (answering the choice dialog first when one
  // comes), sets the scheme and confirms; the starting game number is answered with `first`.
  void configure(int m, int n, const char* selection = "sequential", int first = 1,
                 std::optional<const char*> choice = std::nullopt) {
    // Queued before the click, so the poll is already running when the choice dialog opens.
    if (choice) when_shown("srChoiceDialog", [this, c = *choice](QWidget* d) { click_in(d, c); });
    QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);
    QDialog* d = top("srConfigDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QSpinBox*>("gamesPerSessionSpin")->setValue(m);
    d->findChild<QSpinBox*>("repetitionsSpin")->setValue(n);
    d->findChild<QRadioButton*>(QString("selection_") + selection)->setChecked(true);
    // Answers the confirmation that the start button asks for before creating the series.
    dialogs_.yes_no_answers.push_back(true);  // "Confirm Study Scheme"
    // Only the sequential selection asks for a starting game, so only then is that dialog
    // answered.
    if (std::string(selection) == "sequential")
      when_shown("srStartingGameDialog", [this, first](QWidget* s) {
        s->findChild<QSpinBox*>("startingGameSpin")->setValue(first);
        click_in(s, "okButton");
      });
    // This one click runs the confirmation, the starting-game dialog if there is one, and the
    // first game of the series.
    click_in(d, "startButton");
  }
  // Plays the running game to its end (and no further: a next game may start at once).
  // The 🎓 button with a series in the database, answered "Continue Series".
  void continue_series() {
    when_shown("srChoiceDialog", [this](QWidget* d) { click_in(d, "continueSeriesButton"); });
    QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);
  }
  void play_to_end() {
    // The controller is kept so that the loop stops once a new controller replaces it, meaning the
    // next game has started.
    const std::shared_ptr<GameStudyController> game = w().game_controller;
    while (game && w().game_controller == game && !game->is_game_completed()) {
      const MoveRecord m = next_move();
      // The move is clicked on board 1 while a diagram is shown, and on board 2 otherwise.
      if (diagram() != nullptr)
        click_board1(m.x, m.y);
      else
        click_board2(m.x, m.y);
    }
  }
  void right(int k) {
    // Plays the next k moves correctly on board 1.
    for (int i = 0; i < k; ++i) click_board1(next_move().x, next_move().y);
  }
  StudyDatabase db() { return StudyDatabase(dir_ / "study.db"); }
  // One "session:game:repetition:completed" entry per slot, sessions in the order the history
  // returns them.
  std::vector<std::string> slot_rows() {
    StudyDatabase d = db();
    std::vector<std::string> out;
    for (const Row& s : d.sr_get_session_history())
      for (const Row& r : d.sr_get_session_games(s.get_int("SR_Session_ID")))
        out.push_back(fmt::format("{}:{}:{}:{}", s.get_int("Session_Number"), r.get_int("Game_ID"),
                                  r.get_int("Repetition_Number"), r.get_int("Is_Completed")));
    return out;
  }
  // "game:mode:completed" of every study session, oldest first.
  std::vector<std::string> study_sessions() {
    StudyDatabase d = db();
    // Completed_At IS NOT NULL comes back as 1 or 0, which gives the last field of each entry.
    SQLite::Statement q(d.connection(),
                        "SELECT Game_ID, Game_Mode, Completed_At IS NOT NULL FROM Study_Sessions ORDER BY Session_ID");
    std::vector<std::string> out;
    while (q.executeStep())
      out.push_back(fmt::format("{}:{}:{}", q.getColumn(0).getInt64(), q.getColumn(1).getString(),
                                q.getColumn(2).getInt()));
    return out;
  }
  void reopen() {
    window_.reset();
    // Objects queued with deleteLater are destroyed before a new window opens the same databases.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open_window();
  }
  // An empty string when no dialog has been recorded yet.
  std::string last_title() { return dialogs_.last() ? dialogs_.last()->title : ""; }
  // A window over the databases of another folder.
  FlowWindow& open_window_at(const std::filesystem::path& folder) {
    // Same dialogs recorder as the fixture's window, but both databases are taken from the given
    // folder.
    MainWindowOptions options;
    options.dialogs = &dialogs_;
    options.games_db_path = folder / "games.db";
    options.study_db_path = folder / "study.db";
    options.screen_size = QSize(1920, 1080);
    window_ = std::make_unique<FlowWindow>(nullptr, options);
    window_->study_timers().set_manual(true);
    window_->show();
    return *window_;
  }
};

TEST_F(SeriesWindowTest, ConfigurationDialogShowsStoredValuesAndPreview) {
  // Seven games give the preview "11 sessions needed"; two fewer repetitions give 9, as checked
  // below.
  for (int i = 0; i < 7; ++i) add_game(4 + i);
  set_setting("sr_game_selection_mode", "random");
  set_setting("sr_study_mode", "sequential_memorization");
  open_window();
  EXPECT_EQ(menu_state(), kInactive);
  QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);
  QDialog* d = top("srConfigDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle().toStdString(), "Spaced Repetition Study - Configuration");
  // The configuration dialog blocks the whole application but is found right after the click, so
  // the click returns while it is open.
  EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(d->findChild<QRadioButton*>("selection_random")->isChecked());
  EXPECT_TRUE(d->findChild<QRadioButton*>("studyMode_sequential_memorization")->isChecked());
  auto preview = [d] { return d->findChild<QPlainTextEdit*>("previewText")->toPlainText().toStdString(); };
  auto info = [d] { return d->findChild<QLabel*>("previewInfoLabel")->text().toStdString(); };
  EXPECT_NE(preview().find("Session 10: "), std::string::npos);
  EXPECT_EQ(preview().find("Session 11: "), std::string::npos);
  EXPECT_EQ(info(), "📊 Total: 7 games in database → 11 sessions needed | Mode: Sequential");
  // The study mode refreshes at once, the selection mode only with the button.
  d->findChild<QRadioButton*>("studyMode_full_study")->click();
  EXPECT_EQ(info(), "📊 Total: 7 games in database → 11 sessions needed | Mode: Full Study");
  d->findChild<QSpinBox*>("repetitionsSpin")->stepBy(-2);
  EXPECT_EQ(info(), "📊 Total: 7 games in database → 9 sessions needed | Mode: Full Study");
  // Cancel closes without a series.
  click_in(d, "cancelButton");
  // The closed dialog is deleted later, so deferred deletes are run before checking that it is
  // gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(top("srConfigDialog"), nullptr);
  EXPECT_FALSE(db().sr_get_latest_session());
}

TEST_F(SeriesWindowTest, ResetAsksTwiceAndDeletesOnlyAfterBoth) {
  add_game(4);
  {
    StudyDatabase d = db();
    // A paused series already in study.db, so the window loads it at start-up.
    d.sr_create_session(1, 5, 5);
  }
  // A paused series is loaded.
  open_window();
  ASSERT_TRUE(w().sr_manager());
  when_shown("srChoiceDialog", [this](QWidget* c) { click_in(c, "newSeriesButton"); });
  dialogs_.yes_no_answers = {true};  // New series? yes
  QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);
  QDialog* d = top("srConfigDialog");
  ASSERT_NE(d, nullptr);
  // A "no" to the first question, or a yes followed by a "no" to the second, leaves session 1 in
  // place.
  for (const std::deque<bool>& answers : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
    dialogs_.yes_no_answers = answers;
    click_in(d, "resetButton");
    EXPECT_EQ(db().sr_get_last_session_number(), 1);
  }
  // Only two yes answers delete the rows; the configuration dialog stays open for a new scheme.
  dialogs_.yes_no_answers = {true, true};
  click_in(d, "resetButton");
  EXPECT_EQ(db().sr_get_last_session_number(), 0);
  EXPECT_EQ(last_title(), "Progress Reset");
  EXPECT_TRUE(d->isVisible());
  // The loaded series went with its rows.
  EXPECT_FALSE(w().sr_manager());
  EXPECT_EQ(menu_state(), kInactive);
  click_in(d, "cancelButton");
}

TEST_F(SeriesWindowTest, ChoiceDialogShowsTheSummaryAndDetails) {
  add_game(4);
  open_window();
  {
    StudyDatabase d = db();
    // A session with a random selection and one slot, which gives the summary row checked below.
    const auto s = d.sr_create_session(1, 2, 3, "random");
    d.sr_create_slot(s, 0, 1, 1);
  }
  std::vector<std::string> row;
  std::string details;
  when_shown("srChoiceDialog", [&](QWidget* c) {
    auto* table = c->findChild<QTreeWidget*>("seriesSummaryTable");
    for (int i = 0; i < 7; ++i) {
      row.push_back(table->topLevelItem(0)->text(i).toStdString());
      // No value is cut off.
      EXPECT_GE(table->columnWidth(i), table->fontMetrics().horizontalAdvance(table->topLevelItem(0)->text(i)));
    }
    EXPECT_EQ(table->columnWidth(0), 70);
    // The details dialog also runs its own loop, so its poll is queued from inside the choice
    // dialog's callback.
    when_shown("srSeriesDetailsDialog", [&](QWidget* det) {
      details = det->findChild<QPlainTextEdit*>("seriesDetailsText")->toPlainText().toStdString();
      click_in(det, "closeButton");
      // Cancel on the choice dialog, clicked after the details are closed, leaves the whole chain
      // without opening the configuration.
      click_in(c, "cancelButton");
    });
    click_in(c, "detailsButton");
  });
  QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);
  EXPECT_EQ(row, (std::vector<std::string>{"#1", "2×3", "random / Full Study", "0/1", "0/1", "1", "active, last #1"}));
  EXPECT_EQ(details.substr(0, 40), "Sessions: 1 total, 0 completed, 1 active");
  EXPECT_EQ(top("srConfigDialog"), nullptr) << "Cancel opens nothing";
}

TEST_F(SeriesWindowTest, SeriesGameHasPauseAndEditHintsAndTheMenuFollows) {
  add_game(30);
  add_game(31);
  open_window();
  // Two games per session and three repetitions; sequential selection from game 1.
  configure(2, 3);
  ASSERT_TRUE(w().is_studying);
  EXPECT_EQ(button("finishButton")->text().toStdString(), "⏸ Pause Session");
  QPushButton* edit = button("editHintsButton");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isVisible());
  EXPECT_EQ(menu_state(), kActive);
  // The feedback line names the study mode and the repetition number of the running slot.
  EXPECT_EQ(text("feedbackLabel"), "Full Study (Repetition #1) - Use navigation buttons");
  // A language switch rebuilds the menu in the same state.
  w()._set_language("uk");
  EXPECT_EQ(menu_state(), kActive);
  w()._set_language("en");

  right(3);
  // Confirms the pause question that the finish button asks in a series game.
  dialogs_.yes_no_answers = {true};
  QTest::mouseClick(button("finishButton"), Qt::LeftButton);
  EXPECT_FALSE(w().is_studying);
  EXPECT_EQ(last_title(), "Session Paused");
  EXPECT_EQ(button("finishButton")->text().toStdString(), "✓ Finish Session");
  // A paused series keeps Continue and Stop enabled, even though the button shows Finish again.
  EXPECT_EQ(menu_state(), kActive);
  game_action("▶️ Continue Study")->trigger();
  ASSERT_TRUE(w().is_studying);
  // Continuing restores move 3 in both the controller and the board-2 navigation.
  EXPECT_EQ(w().game_controller->current_move_index, 3);
  EXPECT_EQ(w().board2_manager->navigation_move_index, 3);

  // A normal study after the series has the user's own finish button and no Edit Hints.
  dialogs_.yes_no_answers = {true};
  game_action("⏹ Stop Study")->trigger();
  EXPECT_EQ(last_title(), "Study Stopped");
  EXPECT_EQ(menu_state(), kInactive);
  // A plain Full Study game must not inherit the series' pause button or its Edit Hints button.
  start("fullStudyButton", 2);
  EXPECT_EQ(button("finishButton")->text().toStdString(), "✓ Finish Session");
  EXPECT_FALSE(edit->isVisible());
}

TEST_F(SeriesWindowTest, HintsEditorShowsEveryRepetitionAndValidates) {
  add_game(20);
  open_window();
  // Seven repetitions, so the editor shows one region spin box per repetition: 7 in all.
  configure(1, 7);
  QTest::mouseClick(button("editHintsButton"), Qt::LeftButton);
  QDialog* d = top("srHintsEditorDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle().toStdString(), "SR Hints Configuration");
  EXPECT_EQ(d->findChildren<QSpinBox*>().size(), 7);
  // The "&" is shown, not taken for a shortcut mark.
  const QString save = d->findChild<QPushButton*>("saveButton")->text();
  EXPECT_TRUE(QKeySequence::mnemonic(save).isEmpty());
  EXPECT_EQ(QString(save).replace("&&", "&").toStdString(), "✓ Save & Apply");
  auto spin = [d](int r) { return d->findChild<QSpinBox*>(QString("regionSpin_%1").arg(r)); };
  auto hide = [d](int r) { return d->findChild<QCheckBox*>(QString("hideCheck_%1").arg(r)); };
  EXPECT_EQ(spin(4)->value(), 10);
  EXPECT_FALSE(hide(4)->isChecked());
  // Sizes stay within 0 .. 10 whatever is typed.
  spin(6)->setValue(25);
  EXPECT_EQ(spin(6)->value(), 10);
  spin(7)->setValue(-3);
  EXPECT_EQ(spin(7)->value(), 0);
  hide(6)->setChecked(false);
  dialogs_.yes_no_answers = {true};
  // Reset, confirmed, brings the defaults back: repetitions 6 and 7 get size 0 and hidden.
  click_in(d, "resetButton");
  for (int r : {6, 7}) {
    EXPECT_EQ(spin(r)->value(), 0);
    EXPECT_TRUE(hide(r)->isChecked());
  }
  spin(1)->setValue(3);
  hide(1)->setChecked(false);
  click_in(d, "saveButton");
  EXPECT_EQ(last_title(), "Hints Updated");
  // One [size, hide] pair per repetition; only the first pair carries the edited values (3,
  // false).
  EXPECT_EQ(db().sr_get_active_session()->get_text("Hint_Config_JSON"),
            "[[3, false], [7, true], [8, true], [10, false], [0, true], [0, true], [0, true]]");
  EXPECT_EQ(w().board2_manager != nullptr, true);
}

TEST_F(SeriesWindowTest, StatisticsWindowListsSessionsAndTheirGames) {
  add_game(4);
  add_game(5);
  open_window();
  {
    StudyDatabase d = db();
    // Session 1 holds one completed slot, completed with 3 of 4 moves right, and is itself
    // completed; session 2 is left open with two slots.
    const auto s1 = d.sr_create_session(1, 2, 2);
    d.sr_create_slot(s1, 0, 1, 1);
    d.sr_complete_slot(s1, 0, 4, 3, 6);
    d.sr_complete_session(s1);
    const auto s2 = d.sr_create_session(2, 2, 2);
    d.sr_create_slot(s2, 0, 1, 2);
    d.sr_create_slot(s2, 1, 2, 1);
  }
  StudyDatabase d = db();
  SpacedRepetitionManager manager(d);
  SRStatisticsDialog* s = open_sr_statistics(&w(), d, manager, nullptr);
  QDialog* win = s->window();
  EXPECT_EQ(win->windowTitle().toStdString(), "Spaced Repetition Statistics");
  auto* tree = win->findChild<QTreeWidget*>("sessionsTree");
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  ASSERT_EQ(tree->columnCount(), 9);
  auto texts = [](QTreeWidgetItem* it) {
    std::vector<std::string> out;
    // Column 0 is left out; the checks read columns 1 to 8, which match the eight headings.
    for (int c = 1; c < 9; ++c) out.push_back(it->text(c).toStdString());
    return out;
  };
  std::vector<std::string> headings;
  for (int c = 1; c < 9; ++c) headings.push_back(tree->headerItem()->text(c).toStdString());
  EXPECT_EQ(headings, (std::vector<std::string>{"Session #", "Started At", "Completed At", "Duration", "Games", "Moves",
                                                "Accuracy", "Status"}));
  QTreeWidgetItem* latest = tree->topLevelItem(0);
  EXPECT_EQ(latest->text(1).toStdString(), "2");
  EXPECT_EQ(texts(latest)[2], "-");
  EXPECT_EQ(texts(latest)[3], "-");
  EXPECT_EQ(texts(latest)[4], "2");
  EXPECT_EQ(texts(latest)[7], "⏸ Paused");
  // Each value under its own heading: the moves under Moves, the accuracy under Accuracy.
  const std::vector<std::string> done = texts(tree->topLevelItem(1)->child(0));
  EXPECT_EQ(done[0], "  Game #1 (Rep 1)");
  EXPECT_EQ(done[1], "-") << "no study record";
  EXPECT_NE(done[2], "-") << "the slot's end";
  EXPECT_EQ(std::vector<std::string>(done.begin() + 3, done.end()),
            (std::vector<std::string>{"-", "", "3/4", "75.0%", "✓"}));
  EXPECT_EQ(texts(latest->child(1)),
            (std::vector<std::string>{"  Game #2 (Rep 1)", "-", "-", "-", "", "0/0", "-", "⏸"}));
  EXPECT_FALSE(latest->isExpanded());
  for (bool expanded : {true, false}) {
    // Each click on the row toggles its expansion: open on the first click, closed on the second.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(latest).center());
    EXPECT_EQ(latest->isExpanded(), expanded);
  }
  const std::string overall = win->findChild<QPlainTextEdit*>("overallText")->toPlainText().toStdString();
  // Without a games database the games of the series are the available ones.
  EXPECT_NE(overall.find("Total Sessions: 1\n  • Unique Games Studied: 1\n  • Total Game Views: 1\n"
                         "  • Games Not Yet Studied: 1\n"),
            std::string::npos);
  // One of the two sessions is completed, which gives 50.0%.
  EXPECT_NE(overall.find("Completion Rate: 50.0%"), std::string::npos);
  click_in(win, "closeButton");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two games, three repetitions, over days and restarts, as a user meets it.
TEST_F(SeriesWindowTest, SeriesLivesAcrossDaysAndRestarts) {
  const std::int64_t a = add_game(8, "A", "B");
  const std::int64_t b = add_game(9, "C", "D");  // newest: first in the list
  open_window();

  // Day 1, session 1: game b (the list's first), repetition 1.
  configure(2, 3);
  EXPECT_EQ(w().selected_game_id(), b);
  play_to_end();
  EXPECT_EQ(slot_rows(), (std::vector<std::string>{"1:" + std::to_string(b) + ":1:1"}));
  EXPECT_EQ(last_title(), "Session Complete! 🎉");
  EXPECT_EQ(db().sr_get_latest_session()->get_int("Is_Completed"), 1);
  EXPECT_EQ(study_sessions(), (std::vector<std::string>{std::to_string(b) + ":spaced_repetition:1"}));
  EXPECT_EQ(menu_state(), kInactive);

  // Restart; the next day, continue: session 2 = b (rep 2), a (rep 1).
  reopen();
  // Moving the fixed clock a day ahead makes the next session due.
  clock::set_fixed_now(clock::now() + std::chrono::hours(24));
  EXPECT_EQ(menu_state(), kInactive) << "no unfinished session";
  continue_series();
  ASSERT_TRUE(w().is_studying);
  EXPECT_EQ(w().selected_game_id(), b);
  EXPECT_EQ(db().sr_get_active_session()->get_int("Session_Number"), 2);
  // After b's game, a yes answer goes straight on to a in the same session.
  dialogs_.yes_no_answers = {true};  // Game Complete: continue
  play_to_end();
  EXPECT_EQ(w().selected_game_id(), a);

  // Edit the hints of the running game at move 3.
  right(3);
  QTest::mouseClick(button("editHintsButton"), Qt::LeftButton);
  QDialog* editor = top("srHintsEditorDialog");
  ASSERT_NE(editor, nullptr);
  editor->findChild<QSpinBox*>("regionSpin_1")->setValue(2);
  click_in(editor, "saveButton");
  EXPECT_EQ(w().game_controller->current_move_index, 3);
  // Three repetitions give three pairs; only region 1 changed, to 2, and the saved game stays at
  // move 3.
  EXPECT_EQ(db().sr_get_active_session()->get_text("Hint_Config_JSON"), "[[2, true], [7, true], [8, true]]");

  // Pause at move 5, restart, continue at move 5.
  right(2);
  dialogs_.yes_no_answers = {true};
  QTest::mouseClick(button("finishButton"), Qt::LeftButton);
  // The pause stores move 5 in the active session, which a restart then reads back.
  EXPECT_EQ(db().sr_get_active_session()->get_int("Current_Move_Index"), 5);
  reopen();
  EXPECT_EQ(menu_state(), kActive);
  game_action("▶️ Continue Study")->trigger();
  ASSERT_TRUE(w().is_studying);
  EXPECT_EQ(w().selected_game_id(), a);
  EXPECT_EQ(w().game_controller->current_move_index, 5);

  // Stop, and start a new series over the old one.
  dialogs_.yes_no_answers = {true};
  game_action("⏹ Stop Study")->trigger();
  // Stop completes the session, so the old series no longer counts as unfinished.
  EXPECT_EQ(db().sr_get_latest_session()->get_int("Is_Completed"), 1);
  dialogs_.yes_no_answers = {true};  // "New Spaced Repetition Series"
  // A new series of 2 per session and 2 repetitions starting at game 2, which is a; answering the
  // choice dialog with New Series.
  configure(2, 2, "sequential", 2, "newSeriesButton");
  // The new-series question comes just before the last recorded call.
  EXPECT_EQ(dialogs_.calls()[dialogs_.calls().size() - 2].title, "New Spaced Repetition Series");
  EXPECT_EQ(slot_rows(), (std::vector<std::string>{"1:" + std::to_string(a) + ":1:0"}));
  play_to_end();
  EXPECT_EQ(last_title(), "Session Complete! 🎉");

  // The last session of the new series: a at its second repetition.
  clock::set_fixed_now(clock::now() + std::chrono::hours(24));
  continue_series();
  EXPECT_EQ(w().selected_game_id(), a);
  play_to_end();
  // After the next day's session, both of a's slots in the new series are completed; only the new
  // series' rows remain, newest session first.
  EXPECT_EQ(slot_rows(), (std::vector<std::string>{"2:" + std::to_string(a) + ":2:1",
                                                   "1:" + std::to_string(a) + ":1:1"}));
  const std::vector<std::string> studied = study_sessions();
  // Every study-session record made along the way has the spaced_repetition mode.
  EXPECT_EQ(std::count_if(studied.begin(), studied.end(),
                          [](const std::string& s) { return s.find(":spaced_repetition:") != std::string::npos; }),
            static_cast<long>(studied.size()));
  EXPECT_EQ(studied.back(), std::to_string(a) + ":spaced_repetition:1");
}

TEST_F(SeriesWindowTest, HandPickedSlotIsChosenInTheGamesList) {
  add_game(10);
  const std::int64_t second = add_game(11);
  open_window();
  // The choose mode opens a non-modal game chooser whose callback runs while the configuration
  // start is still under way.
  when_shown("srChooseGameDialog", [this, second](QWidget* c) {
    EXPECT_EQ(c->windowTitle().toStdString(), "Choose Game (Repetition #1)");
    EXPECT_FALSE(qobject_cast<QDialog*>(c)->isModal());
    // Nothing may start a study or reset the series under the waiting window.
    for (const char* name : {"spacedRepetitionButton", "fullStudyButton", "guessNextButton", "sequentialButton"})
      EXPECT_FALSE(button(name)->isEnabled()) << name;
    EXPECT_FALSE(game_action("🎓 Spaced Repetition Study")->isEnabled());
    EXPECT_FALSE(game_action("📚 Full Study")->isEnabled());
    EXPECT_FALSE(game_action("🎯 Guess Next Move")->isEnabled());
    // With no game selected, the chooser warns instead of starting.
    w().findChild<QTreeView*>()->selectionModel()->clear();
    click_in(c, "selectGameButton");
    EXPECT_EQ(last_title(), "Warning");
    select_game(second);
    click_in(c, "selectGameButton");
  });
  configure(2, 2, "choose");
  ASSERT_TRUE(w().is_studying);
  EXPECT_EQ(w().selected_game_id(), second);
  for (const char* name : {"spacedRepetitionButton", "fullStudyButton", "guessNextButton", "sequentialButton"})
    EXPECT_TRUE(button(name)->isEnabled()) << name;
  EXPECT_TRUE(game_action("📚 Full Study")->isEnabled());
  EXPECT_EQ(menu_state(), kActive);
  // The chosen id starts right after the opening bracket of the stored order, so it is first.
  EXPECT_EQ(db().sr_get_active_session()->get_text("Game_Order_JSON").find(std::to_string(second)), 1u);
}

TEST_F(SeriesWindowTest, ExitDuringASeriesGamePausesItAndEndsTheProgram) {
  add_game(12);
  const std::string newest = std::to_string(add_game(13));  // the list's first: the series' first game
  open_window();
  configure(2, 2);
  right(3);
  // Counts the window's closed signal, which marks the end of the program.
  QSignalSpy closed(&w(), &StudyGamesMainWindow::closed);
  QMenu* file = w().menuBar()->findChild<QMenu*>("fileMenu", Qt::FindDirectChildrenOnly);
  ASSERT_NE(file, nullptr);
  QAction* exit = nullptr;
  for (QAction* a : file->actions())
    if (a->text() == "Exit") exit = a;
  ASSERT_NE(exit, nullptr);
  // Exit in the middle of a series game pauses the game at move 3 before closing.
  exit->trigger();
  EXPECT_EQ(closed.count(), 1) << "the program ends";
  EXPECT_FALSE(w().isVisible());
  StudyDatabase d = db();
  EXPECT_EQ(d.sr_get_active_session()->get_int("Current_Move_Index"), 3);
  // Paused: the game's record stays open and is continued at the next start.
  EXPECT_EQ(study_sessions(), (std::vector<std::string>{newest + ":spaced_repetition:0"}));
  reopen();
  game_action("▶️ Continue Study")->trigger();
  ASSERT_TRUE(w().is_studying);
  EXPECT_EQ(w().game_controller->current_move_index, 3);
  EXPECT_EQ(study_sessions(), (std::vector<std::string>{newest + ":spaced_repetition:0"}));
}

// The child half of the crash test below: this test program, started again by the parent,
// studies a series game and waits to be killed. Skipped when run on its own.
TEST_F(SeriesWindowTest, DISABLED_CrashChild) {
  // Both values come from the parent test's environment; without them the test skips, as it does
  // in a normal run.
  const char* folder = std::getenv("TAVO_SR_CRASH_DIR");
  const char* fd = std::getenv("TAVO_SR_CRASH_FD");
  if (folder == nullptr || fd == nullptr) GTEST_SKIP() << "started only by the crash test";
  open_window_at(folder);
  configure(2, 3);
  ASSERT_TRUE(w().is_studying);
  right(2);
  QTest::mouseClick(button("editHintsButton"), Qt::LeftButton);
  QDialog* editor = top("srHintsEditorDialog");
  ASSERT_NE(editor, nullptr);
  editor->findChild<QSpinBox*>("regionSpin_1")->setValue(2);
  editor->findChild<QCheckBox*>("hideCheck_1")->setChecked(false);
  click_in(editor, "saveButton");
  right(2);
  // Two moves, a saved hints edit for repetition 1, then two more moves: the state the parent
  // expects after the kill.
  ASSERT_EQ(w().game_controller->current_move_index, 4);
  const int out = std::atoi(fd);
  // One byte tells the parent the move is reached; if that fails, _Exit ends at once without
  // running any clean shutdown.
  if (write(out, "k", 1) != 1) std::_Exit(4);
  // Waits for the SIGKILL, so only what was already written to the database survives.
  for (;;) pause();
}

TEST_F(SeriesWindowTest, SeriesGameKilledMidGameIsRestoredAtItsMoveWithItsHints) {
  add_game(20, "A", "B");
  const std::int64_t newest = add_game(21, "C", "D");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Everything the child needs is made before the fork: it only execs.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("TAVO_SR_CRASH_DIR=" + dir_.path().string());
  env_text.push_back("TAVO_SR_CRASH_FD=" + std::to_string(fds[1]));
  std::vector<char*> env;
  for (std::string& t : env_text) env.push_back(t.data());
  env.push_back(nullptr);
  // The child runs this same test binary, filtered to the disabled child test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SeriesWindowTest.DISABLED_CrashChild";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    execve(self.c_str(), argv, env.data());
    _exit(127);
  }
  // The parent closes its write end, so read returns 0 instead of blocking if the child dies
  // without writing.
  close(fds[1]);
  char mark = 0;
  const ssize_t got = read(fds[0], &mark, 1);  // blocks until the child reached its move
  close(fds[0]);
  // SIGKILL allows no cleanup, just like a crash.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the child ended early with status " << status;
  // The child must have died from the signal, not exited on its own.
  ASSERT_TRUE(WIFSIGNALED(status));

  // A new window over the same folder must find the series at move 4, with repetition 1's region
  // size 2 and its hide box off.
  open_window();
  EXPECT_EQ(menu_state(), kActive);
  EXPECT_EQ(db().sr_get_active_session()->get_int("Current_Move_Index"), 4);
  game_action("▶️ Continue Study")->trigger();
  ASSERT_TRUE(w().is_studying);
  EXPECT_EQ(w().selected_game_id(), newest);
  EXPECT_EQ(w().game_controller->current_move_index, 4);
  EXPECT_EQ(w().game_controller->settings.hint_board2_size, 2);
  EXPECT_FALSE(w().game_controller->settings.hide_move_numbers);
  EXPECT_EQ(button("finishButton")->text().toStdString(), "⏸ Pause Session");
}

}  // namespace
}  // namespace tavo::test
