// The settings dialog on its own (every field's round trip, Reset, Cancel, the change rules,
// faulty input) and opened from the window during a study.
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include "study/localization/localization.h"
#include "study/ui/settings_dialog.h"
#include "ui/study_flow_fixture.h"

namespace tavo::test {
namespace {

// Fixture for the settings dialog: opens it on the test database, reads stored values through a
// separate handle, and drives controls found by their setting key.
class SettingsDialogTest : public StudyFlowWindowTest {
 protected:
  // Each call replaces db_ with a new handle and builds a parentless dialog on it, with the fake
  // dialog service for error messages.
  std::unique_ptr<StudySettingsDialog> open_dialog() {
    db_ = std::make_unique<StudyDatabase>(dir_ / "study.db");
    return std::make_unique<StudySettingsDialog>(nullptr, *db_, dialogs_);
  }
  std::string stored(const std::string& key) {
    StudyDatabase db(dir_ / "study.db");
    return db.get_setting(key).value_or("<none>");
  }
  // Spin boxes and check boxes carry the setting key as their object name. Radio buttons are named
  // key_value (see the round-trip test).
  static SettingSpinBox* spin(QWidget& d, const char* key) { return d.findChild<SettingSpinBox*>(key); }
  static QCheckBox* check(QWidget& d, const char* key) { return d.findChild<QCheckBox*>(key); }
  static QRadioButton* radio(QWidget& d, const std::string& name) {
    return d.findChild<QRadioButton*>(QString::fromStdString(name));
  }
  // Brings the tab holding the control to the front, as a person would before using it.
  static void reveal(QWidget* control) {
    // Stops at the nearest enclosing tab widget, so a tab widget nested further out is left as it
    // is.
    for (QWidget* p = control; p != nullptr; p = p->parentWidget())
      if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
        for (int i = 0; i < tabs->count(); ++i)
          if (tabs->widget(i)->isAncestorOf(control)) tabs->setCurrentIndex(i);
        return;
      }
  }
  // Types into a spin box as a person would: the old text selected and replaced.
  static void type(SettingSpinBox* box, const QString& text) {
    // Without focus on a visible tab, the key events below would not reach the spin box.
    reveal(box);
    box->setFocus();
    box->selectAll();
    // Clears the selected text, so an empty `text` leaves the field empty.
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }
  static void press(QWidget& d, const char* button) {
    QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton);
  }

  // Kept across open_dialog calls. Tests reset it before reading with stored() where they need
  // only one handle open.
  std::unique_ptr<StudyDatabase> db_;
};

// key, control kind, the value to put in (spin text, "true"/"false" or a choice value)
struct FieldCase {
  // Setting key: the object name of the spin or check box, and the prefix of a radio button's
  // name.
  const char* key;
  char kind;  // 's' spin, 'c' check, 'r' radio
  // The value is both what is put into the control and the exact text expected in the database
  // afterwards.
  const char* value;
};
// One entry per form field. Each value differs from the defaults, so a field that is not saved or
// not loaded shows up as a mismatch.
const FieldCase kFields[] = {
    {"diagram_mode", 'r', "moves"},        {"diagram_moves_count", 's', "40"},
    {"board1_size", 's', "1200"},          {"board2_size", 's', "800"},
    {"max_attempts", 's', "5"},            {"sessions_per_game", 's', "2"},
    {"games_per_day", 's', "9"},           {"auto_next_move", 'c', "true"},
    {"hide_move_numbers", 'c', "true"},    {"mistakes_enabled", 'c', "false"},
    {"hint_board1_enabled", 'c', "false"}, {"hint_board1_size", 's', "12"},
    {"hint_board2_enabled", 'c', "false"}, {"hint_board2_size", 's', "0"},
    {"hint_board2_after", 's', "4"},       {"hint_board2_reduce_per_attempt", 's', "3"},
    {"game_mode", 'r', "sequential_memorization"},
    {"play_as_color", 'r', "white"},       {"sequential_chunk_size", 's', "30"},
    {"diagram_continue_numbering", 'c', "true"},
    {"diagram_smart_digits", 'c', "false"},
    {"view_moves_limit", 's', "120"},      {"view_auto_delay", 's', "2500"},
    {"show_wrong_click_hint", 'c', "false"},
    {"wrong_click_keep_all", 'c', "true"}, {"show_coordinates", 'c', "false"},
    {"coordinate_style", 'r', "standard_letters"},
    {"last_move_marker", 'r', "cross"},    {"backup_keep_count", 's', "3"},
    {"study_orientation", 'r', "fixed"},   {"study_orientation_fixed", 'r', "mirror_anti_diagonal"},
    {"study_swap_colours", 'r', "random"},
};

TEST_F(SettingsDialogTest, EveryFieldMakesTheRoundTrip) {
  {
    auto d = open_dialog();
    for (const FieldCase& f : kFields) {
      SCOPED_TRACE(f.key);
      if (f.kind == 's') {
        ASSERT_NE(spin(*d, f.key), nullptr);
        // set_text_value writes the text directly, without typing, so no change rule runs.
        spin(*d, f.key)->set_text_value(f.value);
      } else if (f.kind == 'c') {
        ASSERT_NE(check(*d, f.key), nullptr);
        check(*d, f.key)->setChecked(std::string(f.value) == "true");
      } else {
        QRadioButton* r = radio(*d, std::string(f.key) + "_" + f.value);
        ASSERT_NE(r, nullptr);
        // click() goes through the button group, so the other choices of the same key are
        // unticked.
        r->click();
        ASSERT_TRUE(r->isChecked());
      }
    }
    // Save is pressed on a shown dialog: it must hide the dialog and leave it Accepted.
    d->show();
    press(*d, "saveButton");
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
  }
  db_.reset();
  for (const FieldCase& f : kFields) EXPECT_EQ(stored(f.key), f.value) << f.key;
  // These two keys have no control in the table, yet Save still writes them with these values.
  EXPECT_EQ(stored("hint_size"), "5");
  EXPECT_EQ(stored("show_hint_after"), "2");

  // A new dialog on the saved database must show every value back, and no error was reported along
  // the way.
  auto again = open_dialog();
  const SettingsValues shown = again->values();
  for (const FieldCase& f : kFields) EXPECT_EQ(shown.at(f.key), f.value) << f.key;
  EXPECT_TRUE(dialogs_.calls().empty());
}

// The fixed-orientation choices are enabled only while "fixed" is picked. As recorded (the
// default) and random keep them disabled.
TEST_F(SettingsDialogTest, TheFixedOrientationsAreOnlyOpenWhenOneIsToBeKept) {
  auto d = open_dialog();
  d->show();
  const auto fixed_open = [&] {
    QRadioButton* r = radio(*d, "study_orientation_fixed_mirror_left_right");
    return r != nullptr && r->isEnabled();
  };
  EXPECT_TRUE(radio(*d, "study_orientation_as_recorded")->isChecked());
  EXPECT_FALSE(fixed_open());
  radio(*d, "study_orientation_fixed")->click();
  EXPECT_TRUE(fixed_open());
  radio(*d, "study_orientation_random")->click();
  EXPECT_FALSE(fixed_open());
}

// Ukrainian captions and notes are longer: every row must still fit the default width (a
// horizontal scroll bar means a cut row end), and the Schedule boxes must stand in one column.
TEST_F(SettingsDialogTest, EveryTabFitsTheDefaultWidthInBothLanguages) {
  // Restores English in a destructor, so an ASSERT leaving the test early does not leak Ukrainian
  // into later tests.
  struct English {
    ~English() { Localization::set_language("en"); }
  } restore;
  for (const char* language : {"en", "uk"}) {
    SCOPED_TRACE(language);
    Localization::set_language(language);
    auto d = open_dialog();
    d->show();
    ASSERT_EQ(d->width(), 500);
    auto* tabs = d->findChild<QTabWidget*>("settingsTabs");
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      // Flushes pending layout requests, so the scroll bar range reflects the tab that was just
      // switched to.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
      auto* area = qobject_cast<QScrollArea*>(tabs->widget(i));
      ASSERT_NE(area, nullptr);
      // A maximum of 0 means the contents fit and no horizontal scrolling is possible.
      EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << tabs->tabText(i).toStdString();
    }
    // Equal x offsets in the dialog put both Schedule boxes in one column.
    EXPECT_EQ(spin(*d, "sessions_per_game")->mapTo(d.get(), QPoint()).x(),
              spin(*d, "games_per_day")->mapTo(d.get(), QPoint()).x());
  }
}

TEST_F(SettingsDialogTest, FreshDatabaseShowsSeededPairAndUnseededDefaultsThatSaveStores) {
  set_setting("hint_size", "7");  // no control: written back as read
  auto d = open_dialog();
  EXPECT_TRUE(check(*d, "hint_board1_enabled")->isChecked());
  EXPECT_EQ(spin(*d, "hint_board2_after")->text_value(), "2");
  EXPECT_TRUE(check(*d, "show_wrong_click_hint")->isChecked());
  EXPECT_EQ(spin(*d, "view_moves_limit")->text_value(), "0");
  EXPECT_EQ(spin(*d, "view_auto_delay")->text_value(), "1000");
  EXPECT_TRUE(check(*d, "mistakes_enabled")->isChecked());
  EXPECT_EQ(stored("view_auto_delay"), "<none>");
  d->show();
  press(*d, "saveButton");
  EXPECT_EQ(stored("show_wrong_click_hint"), "true");
  EXPECT_EQ(stored("view_moves_limit"), "0");
  EXPECT_EQ(stored("view_auto_delay"), "1000");
  EXPECT_EQ(stored("mistakes_enabled"), "true");
  EXPECT_EQ(stored("hint_size"), "7");
}

// Change rules: a non-zero "show after" unticks the board 1 hint, 0 ticks it, and an empty field
// changes nothing. Ticking board 1 sets "after" to 0, and unticking it leaves "after" alone.
TEST_F(SettingsDialogTest, ShowAfterAndBoardOneHintsFollowEachOther) {
  auto d = open_dialog();
  d->show();
  SettingSpinBox* after = spin(*d, "hint_board2_after");
  QCheckBox* board1 = check(*d, "hint_board1_enabled");
  type(after, "3");
  EXPECT_FALSE(board1->isChecked());
  type(after, "0");
  EXPECT_TRUE(board1->isChecked());
  type(after, "");
  EXPECT_TRUE(board1->isChecked()) << "an empty field changes nothing";
  QTest::keyClick(after, Qt::Key_Up);
  EXPECT_EQ(after->text_value(), "0") << "from an empty field the arrow starts at the bottom";
  QTest::keyClick(after, Qt::Key_Up);
  EXPECT_EQ(after->text_value(), "1");
  EXPECT_FALSE(board1->isChecked());
  reveal(board1);
  // Clicks near the left edge, where the check box indicator is drawn.
  QTest::mouseClick(board1, Qt::LeftButton, {}, QPoint(5, board1->height() / 2));
  EXPECT_TRUE(board1->isChecked());
  EXPECT_EQ(after->text_value(), "0");
  QTest::mouseClick(board1, Qt::LeftButton, {}, QPoint(5, board1->height() / 2));
  EXPECT_FALSE(board1->isChecked());
  EXPECT_EQ(after->text_value(), "0") << "unticking changes nothing else";
}

// board1_size steps by 100: 1000 → 1100, and ten more presses stop at 1500. From the default 3,
// nine Down presses on max_attempts stop at 1.
TEST_F(SettingsDialogTest, ArrowsStayInRangeAndStepByTheirStep) {
  auto d = open_dialog();
  d->show();
  SettingSpinBox* board1 = spin(*d, "board1_size");
  reveal(board1);
  QTest::keyClick(board1, Qt::Key_Up);
  EXPECT_EQ(board1->text_value(), "1100");
  for (int i = 0; i < 10; ++i) QTest::keyClick(board1, Qt::Key_Up);
  EXPECT_EQ(board1->text_value(), "1500");
  SettingSpinBox* attempts = spin(*d, "max_attempts");
  reveal(attempts);
  for (int i = 0; i < 9; ++i) QTest::keyClick(attempts, Qt::Key_Down);
  EXPECT_EQ(attempts->text_value(), "1");
  // The "x" is refused, so only "7" is left in the field.
  type(attempts, "x7");
  EXPECT_EQ(attempts->text_value(), "7") << "letters cannot be typed";
}

// Reset loads the form defaults without running change rules. So "after" is 2 while board 1 stays
// ticked, a pair the typing rule would not produce. Cancel then stores nothing.
TEST_F(SettingsDialogTest, ResetThenCancelStoresNothing) {
  set_setting("board1_size", "1400");
  set_setting("coordinate_style", "standard_letters");
  auto d = open_dialog();
  d->show();
  EXPECT_EQ(spin(*d, "board1_size")->text_value(), "1400");
  type(spin(*d, "hint_board2_after"), "4");
  press(*d, "resetButton");
  EXPECT_EQ(d->values(), settings_form_defaults());
  EXPECT_TRUE(check(*d, "hint_board1_enabled")->isChecked()) << "Reset runs no change rule";
  EXPECT_EQ(spin(*d, "hint_board2_after")->text_value(), "2");
  press(*d, "cancelButton");
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(stored("board1_size"), "1400");
  EXPECT_EQ(stored("coordinate_style"), "standard_letters");
  EXPECT_EQ(stored("view_auto_delay"), "<none>");
}

// Three failures: empty, below the minimum, and above the maximum. Each must name the field and
// its range in one error box, keep the dialog open with the typed text, and store nothing, not
// even the valid max_attempts change.
TEST_F(SettingsDialogTest, FaultyFieldIsNamedKeptAndNothingIsStored) {
  struct Case {
    const char* key;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"board2_size", "", "Failed to save settings: Board 2 (Replay) needs a whole number from 400 to 1000, not \"\""},
      {"view_auto_delay", "50", "Failed to save settings: Auto delay (ms) needs a whole number from 100 to 5000, not \"50\""},
      {"hint_board1_size", "13",
       "Failed to save settings: Board 1 (Diagram) Hints – Size needs a whole number from 0 to 12, not \"13\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The call log is cleared per case, so the count of 1 refers to this case's Save only.
    dialogs_.clear_calls();
    auto d = open_dialog();
    d->show();
    spin(*d, "max_attempts")->set_text_value("4");
    type(spin(*d, c.key), c.text);
    press(*d, "saveButton");
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.last()->kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last()->title, "Error");
    EXPECT_EQ(dialogs_.last()->text, c.message);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(spin(*d, c.key)->text_value(), c.text) << "the field keeps what was typed";
    // Releases the dialog's handle before stored() opens its own. The value stays at 3 because the
    // 4 was never saved.
    db_.reset();
    EXPECT_EQ(stored("max_attempts"), "3");
  }
}

TEST_F(SettingsDialogTest, SaveDuringFullStudyResizesReplayBoardAndRetunesHints) {
  const std::int64_t id = add_game(12);
  // Tall enough for the 800-px board's study panel.
  open_window(QSize(1920, 1200));  // tall enough for the 800-px board's study panel
  start("fullStudyButton", id);
  const QPoint before = w().pos();
  ASSERT_TRUE(w().is_studying);
  // Opens the dialog without modality. A second call keeps a single dialog instead of creating
  // another.
  w()._open_settings();
  auto* d = w().findChild<StudySettingsDialog*>("studySettingsDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  w()._open_settings();
  EXPECT_EQ(w().findChildren<StudySettingsDialog*>().size(), 1);

  spin(*d, "board2_size")->set_text_value("800");
  spin(*d, "max_attempts")->set_text_value("5");
  spin(*d, "hint_board2_size")->set_text_value("7");
  check(*d, "diagram_smart_digits")->setChecked(false);
  // diagram_moves_count takes effect from the next start only, so moves_per_diagram keeps its 25.
  spin(*d, "diagram_moves_count")->set_text_value("40");  // from the next start only
  check(*d, "mistakes_enabled")->setChecked(false);
  press(*d, "saveButton");

  GameStudyController& c = *w().game_controller;
  // The new attempt limit reaches both the stored settings and the live move guesser.
  EXPECT_EQ(c.settings.max_attempts, 5);
  EXPECT_EQ(c.move_guesser.max_attempts, 5);
  EXPECT_EQ(c.settings.hint_board2_size, 7);
  EXPECT_FALSE(c.settings.diagram_smart_digits);
  EXPECT_EQ(c.settings.moves_per_diagram, 25);
  Board2Manager& b = *w().board2_manager;
  EXPECT_EQ(b.board_size, 800);
  EXPECT_EQ(b.margin, 24);
  // (800 − 2 × 24) / 18 = 752 / 18, which integer division truncates to 41.
  EXPECT_EQ(b.cell_size, (800 - 48) / 18);
  EXPECT_EQ(w().size(), QSize(900, 1100));
  // The main window grows where it stands; the diagram window stays beside it.
  ASSERT_NE(w().current_study_window, nullptr);
  EXPECT_EQ(w().pos(), before);
  EXPECT_FALSE(w().frameGeometry().intersects(w().current_study_window->frameGeometry()));
  bool remember_checked = true;
  // The remember-mistakes menu action must follow the saved mistakes_enabled = false.
  for (QAction* a : w().findChildren<QAction*>())
    if (a->text() == QString::fromStdString(tr("remember_mistakes"))) remember_checked = a->isChecked();
  EXPECT_FALSE(remember_checked);
  // Flushes deferred deletes, showing that Save scheduled the dialog for deletion. The study keeps
  // running.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w().findChild<StudySettingsDialog*>("studySettingsDialog"), nullptr);
  EXPECT_TRUE(w().is_studying);
}

// Closing with the close box works like Cancel: the controller, the board, the window size and the
// stored board2_size (600) stay unchanged.
TEST_F(SettingsDialogTest, CancelDuringStudyLeavesTheStudyAsItWas) {
  const std::int64_t id = add_game(12);
  open_window();
  start("guessNextButton", id);
  ASSERT_TRUE(w().is_studying);
  const QSize before = w().size();
  w()._open_settings();
  auto* d = w().findChild<StudySettingsDialog*>("studySettingsDialog");
  ASSERT_NE(d, nullptr);
  spin(*d, "board2_size")->set_text_value("900");
  spin(*d, "max_attempts")->set_text_value("1");
  d->close();  // the close box
  EXPECT_EQ(w().game_controller->settings.max_attempts, 3);
  EXPECT_EQ(w().board2_manager->board_size, 600);
  EXPECT_EQ(w().size(), before);
  EXPECT_EQ(stored("board2_size"), "600");
}

// In guess mode, saving board2_size 400 still rebuilds the replay board (margin 20) and shrinks
// the window to 600×700.
TEST_F(SettingsDialogTest, BoardSizeChangeInGuessModeAlsoRecomputesTheReplayBoard) {
  const std::int64_t id = add_game(12);
  open_window();
  start("guessNextButton", id);
  w()._open_settings();
  auto* d = w().findChild<StudySettingsDialog*>("studySettingsDialog");
  ASSERT_NE(d, nullptr);
  spin(*d, "board2_size")->set_text_value("400");
  press(*d, "saveButton");
  EXPECT_EQ(w().board2_manager->board_size, 400);
  EXPECT_EQ(w().board2_manager->margin, 20);
  EXPECT_EQ(w().size(), QSize(600, 700));
}

}  // namespace
}  // namespace tavo::test
