// The mode dialogs, the quick starts and the choice of a session to continue.
#include <gtest/gtest.h>

#include <QDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "ui/study_flow_fixture.h"

namespace tavo::test {
namespace {

// Finds a spin box of the dialog by its object name. findChild returns null when there is none.
QSpinBox* spin(QDialog* d, const char* name) { return d->findChild<QSpinBox*>(name); }

// Each case opens the guess-next-move dialog afresh, checks the stored defaults and switches
// play-as to white. It then sets the three spins and presses cancel or save. Settings and window
// fields may change only on save.
TEST_F(StudyFlowWindowTest, GuessDialogShowsStoredValuesAndSavesOrCancels) {
  open_window();
  // The fields are the object name of the button to press, the values typed into the three spins,
  // and whether those values are expected to be stored.
  struct Case {
    const char* button;
    int initial, reduce, auto_after;
    bool saved;
  };
  // 12 is typed past the arrows' range: it is kept as typed.
  for (const Case& k : {Case{"cancelButton", 2, 0, 4, false}, Case{"saveButton", 12, 0, 0, true}}) {
    // The first case cancels, so the second pass still sees the defaults 5, 1, 3 and "both".
    w()._configure_guess_next_move();
    auto* d = w().findChild<QDialog*>("guessNextMoveDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle().toStdString(), "Guess Next Move Settings");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(spin(d, "initialHintSpin")->value(), 5);
    EXPECT_EQ(spin(d, "reduceHintSpin")->value(), 1);
    EXPECT_EQ(spin(d, "autoPlaceSpin")->value(), 3);
    EXPECT_TRUE(d->findChild<QRadioButton*>("playAs_both")->isChecked());
    d->findChild<QRadioButton*>("playAs_white")->setChecked(true);
    spin(d, "initialHintSpin")->setValue(k.initial);
    spin(d, "reduceHintSpin")->setValue(k.reduce);
    spin(d, "autoPlaceSpin")->setValue(k.auto_after);
    QTest::mouseClick(d->findChild<QPushButton*>(k.button), Qt::LeftButton);
    // Pending deferred deletions are run now, so a dialog closed with a later deletion is already
    // gone when it is looked up below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w().findChild<QDialog*>("guessNextMoveDialog"), nullptr);
    // A separate connection on the same file reads what the window stored.
    StudyDatabase db(dir_ / "study.db");
    if (k.saved) {
      EXPECT_EQ(db.get_setting("play_as_color"), "white");
      EXPECT_EQ(db.get_setting("guess_initial_hint_size"), "12");
      EXPECT_EQ(db.get_setting("guess_auto_place_after"), "0");
      EXPECT_EQ(w().play_as_color, "white");
      EXPECT_EQ(w().guess_initial_hint_size, 12);
      EXPECT_EQ(w().guess_hint_reduce_per_attempt, 0);
      EXPECT_EQ(w().guess_auto_place_after, 0);
    } else {
      // Cancel keeps "both" in storage and in the window, even though the white radio button was
      // checked.
      EXPECT_EQ(db.get_setting("play_as_color"), "both");
      EXPECT_EQ(w().play_as_color, "both");
      EXPECT_EQ(w().guess_initial_hint_size, 5);
    }
  }
}

// Stepping with the arrows is clamped to the range 5..30, while a value set directly is saved as
// given.
TEST_F(StudyFlowWindowTest, SpinArrowsStayInRange) {
  open_window();
  w()._configure_sequential();
  auto* d = w().findChild<QDialog*>("sequentialDialog");
  ASSERT_NE(d, nullptr);
  QSpinBox* chunk = spin(d, "chunkSizeSpin");
  EXPECT_EQ(chunk->value(), 10);
  chunk->setValue(29);
  // 29 + 5 = 34 is clamped to 30.
  chunk->stepBy(5);
  EXPECT_EQ(chunk->value(), 30);
  chunk->setValue(6);
  // 6 - 5 = 1 is clamped to 5.
  chunk->stepBy(-5);
  EXPECT_EQ(chunk->value(), 5);
  chunk->setValue(15);
  QTest::mouseClick(d->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
  EXPECT_EQ(w().sequential_chunk_size, 15);
  StudyDatabase db(dir_ / "study.db");
  EXPECT_EQ(db.get_setting("sequential_chunk_size"), "15");
}

// A game exists but none is selected. The quick start warns and does not study, yet it still
// switches game_mode and stores it.
TEST_F(StudyFlowWindowTest, QuickStartWithoutSelectionStoresTheMode) {
  add_game(5);
  open_window();
  QTest::mouseClick(button("sequentialButton"), Qt::LeftButton);
  EXPECT_FALSE(w().is_studying);
  EXPECT_EQ(w().game_mode, "sequential_memorization");
  ASSERT_EQ(dialogs_.count(DialogKind::Warning), 1u);
  EXPECT_EQ(dialogs_.last()->text, "Please select a game first");
  StudyDatabase db(dir_ / "study.db");
  EXPECT_EQ(db.get_setting("game_mode"), "sequential_memorization");
}

TEST_F(StudyFlowWindowTest, ContinueChoiceDialogPicksTheHighlightedSession) {
  const std::int64_t first = add_game(20, "A", "B");
  const std::int64_t second = add_game(21, "C", "D");
  open_window();
  std::vector<std::int64_t> sessions;
  for (std::int64_t g : {first, second}) {
    start("fullStudyButton", g);
    // One correct guess per game leaves each session at move 1 before it is finished.
    click_board1(next_move().x, next_move().y);
    sessions.push_back(*w().current_session_id);
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);
  }
  // The first session is the highlighted one that the dialog should continue.
  w().selected_stats_session = session(sessions[0]);

  std::string shown;
  // The continue button opens a modal dialog whose event loop holds the click below. A zero-delay
  // timer runs inside that loop, so it can read the title and answer the dialog.
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A failed assertion here returns only from the lambda, and shown then stays empty.
    ASSERT_NE(d, nullptr);
    shown = d->windowTitle().toStdString();
    QTest::mouseClick(d->findChild<QPushButton*>("continueHighlightedButton"), Qt::LeftButton);
  });
  QTest::mouseClick(button("continueSessionButton"), Qt::LeftButton);
  EXPECT_EQ(shown, "Continue Session");
  ASSERT_TRUE(w().is_studying);
  // The continued session is the highlighted one, resumed at the move where it stopped.
  EXPECT_EQ(w().current_session_id, sessions[0]);
  EXPECT_EQ(w().game_controller->current_move_index, 1);
  EXPECT_EQ(text("feedbackLabel"), "Continued session from move 1");
}

}  // namespace
}  // namespace tavo::test
