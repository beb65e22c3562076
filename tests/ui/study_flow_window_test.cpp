// Studying a game in the real window: buttons, board clicks, keys, the diagram window's close
// box and the viewer's buttons.
#include <gtest/gtest.h>

#include <QGraphicsItem>
#include <QPointer>
#include <QShortcut>
#include <QTest>

#include "study/ui/main_window_widgets.h"
#include "ui/study_flow_fixture.h"

namespace tavo::test {
namespace {

// Six moves. One wrong guess on board 2 is followed by the right one on board 1, then the finish
// button is pressed.
TEST_F(StudyFlowWindowTest, FullStudyByClicksOnBothBoards) {
  const std::int64_t id = add_game(6);
  open_window();
  start("fullStudyButton", id);
  ASSERT_TRUE(w().is_studying);
  ASSERT_NE(diagram(), nullptr);
  EXPECT_TRUE(diagram()->isVisible());
  EXPECT_TRUE(find<QWidget>("studyPanel")->isVisible());
  EXPECT_EQ(text("gameInfoLabel"), "Lee vs Cho (B+R)");
  EXPECT_EQ(text("feedbackLabel"), "Click on Board 1 to guess the next move");
  EXPECT_EQ(colour("feedbackLabel"), ui::kBlue);
  // With the clock fixed, the label reads one second right after the start.
  EXPECT_EQ(text("timerLabel"), "Time: 00:01");
  EXPECT_TRUE(button("pauseButton")->isEnabled());
  EXPECT_TRUE(button("finishButton")->isEnabled());
  EXPECT_TRUE(button("navBackButton")->isEnabled());

  click_board2(18, 18);
  EXPECT_EQ(text("feedbackLabel"), "Wrong! Distance: 36.0 - Try again (Attempt 1)");
  EXPECT_EQ(colour("feedbackLabel"), ui::kRed);
  // A wrong guess leaves marks drawn on board 2.
  EXPECT_FALSE(w().board2_manager->canvas->items().isEmpty());
  const MoveRecord m = next_move();
  click_board1(m.x, m.y);
  EXPECT_EQ(w().game_controller->current_move_index, 1);
  // Two attempts: the wrong click plus this one. The time is 0.0s because the clock does not move.
  EXPECT_EQ(text("feedbackLabel"), "Correct! Move 1 in 2 attempts (0.0s)");
  EXPECT_EQ(colour("feedbackLabel"), ui::kGreen);
  EXPECT_EQ(w().board2_manager->navigation_move_index, 1);

  // One clock tick advances the shown time by one second, from 00:01 to 00:02.
  timers().fire(CLOCK_TICK_MS);
  EXPECT_EQ(text("timerLabel"), "Time: 00:02");
  const std::int64_t session_id = *w().current_session_id;
  QTest::mouseClick(button("finishButton"), Qt::LeftButton);
  EXPECT_FALSE(w().is_studying);
  EXPECT_TRUE(find<QWidget>("gamesPanel")->isVisible());
  EXPECT_FALSE(button("pauseButton")->isEnabled());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(diagram(), nullptr);
  EXPECT_EQ(dialogs_.calls().size(), 0u) << "the finish button shows no summary";
  // The finished session is stored at the move reached, 1.
  EXPECT_EQ(session(session_id).get_int("Current_Move_Index"), 1);
  // find returning 0 means the summary text begins with this line.
  EXPECT_EQ(text("statsSummaryLabel").find("\nSessions: 1\n"), 0u);
}

TEST_F(StudyFlowWindowTest, SpacePausesAndResumesEscapeDoesNothing) {
  const std::int64_t id = add_game(12);
  open_window();
  start("fullStudyButton", id);
  const MoveRecord m = next_move();
  click_board1(m.x, m.y);
  // After two correct guesses the navigation index is 2, which the left key below lowers to 1.
  click_board1(next_move().x, next_move().y);

  // Keys of a window reach its shortcuts while it is the active window.
  QApplication::setActiveWindow(&w());
  QTest::keyClick(&w(), Qt::Key_Space);
  EXPECT_TRUE(w().is_paused);
  EXPECT_EQ(button("pauseButton")->text().toStdString(), "▶ Resume");
  EXPECT_EQ(text("feedbackLabel"), "Session Paused - Use navigation buttons to review moves");
  EXPECT_EQ(colour("feedbackLabel"), ui::kOrange);
  QTest::keyClick(&w(), Qt::Key_Left);
  EXPECT_EQ(w().board2_manager->navigation_move_index, 1) << "navigation keys work while paused";
  // Escape on either window neither ends the study nor closes the diagram window, and the pause
  // stays.
  QTest::keyClick(&w(), Qt::Key_Escape);
  QTest::keyClick(diagram(), Qt::Key_Escape);
  EXPECT_TRUE(w().is_studying);
  EXPECT_TRUE(diagram()->isVisible());
  EXPECT_TRUE(w().is_paused);
  // With the diagram window active, its own Space shortcut resumes the study.
  QApplication::setActiveWindow(diagram());
  QTest::keyClick(diagram(), Qt::Key_Space);
  EXPECT_FALSE(w().is_paused);
  EXPECT_EQ(button("pauseButton")->text().toStdString(), "⏸ Pause");
  EXPECT_EQ(text("feedbackLabel"), "Session Resumed - Continue guessing moves");
}

TEST_F(StudyFlowWindowTest, ClosingTheDiagramWindowFinishesWithoutSummary) {
  const std::int64_t id = add_game(8);
  open_window();
  start("sequentialButton", id);
  ASSERT_NE(diagram(), nullptr);
  // In sequential mode the back button steps chunks. It returns to "Back" and is disabled once the
  // study ends.
  EXPECT_EQ(button("backButton")->text().toStdString(), "◀ Prev Chunk");
  EXPECT_TRUE(button("backButton")->isEnabled());
  const std::int64_t session_id = *w().current_session_id;
  // Closing the diagram window marks the session completed and shows no dialog.
  diagram()->close();
  EXPECT_FALSE(w().is_studying);
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_FALSE(session(session_id).is_null("Completed_At"));
  EXPECT_EQ(button("backButton")->text().toStdString(), "◀ Back");
  EXPECT_FALSE(button("backButton")->isEnabled());
}

TEST_F(StudyFlowWindowTest, GameEndShowsTheSummaryAfterHalfASecond) {
  const std::int64_t id = add_game(2);
  open_window();
  // This mode opens no diagram window, so the guesses go on board 2.
  start("guessNextButton", id);
  EXPECT_EQ(diagram(), nullptr);
  click_board2(next_move().x, next_move().y);
  click_board2(next_move().x, next_move().y);
  EXPECT_EQ(text("feedbackLabel"), "Game completed! Well done!");
  // A click after the last move is refused with an error text.
  click_board2(5, 5);
  EXPECT_EQ(text("feedbackLabel"), "Error: Game already completed");
  // The study stays open until the delayed finish runs.
  EXPECT_TRUE(w().is_studying);
  // Exactly one timer is due at this delay; it shows the summary and ends the study.
  EXPECT_EQ(timers().fire(FINISH_AFTER_GAME_MS), 1);
  ASSERT_EQ(dialogs_.count(DialogKind::Information), 1u);
  EXPECT_EQ(dialogs_.last()->title, "Session Result");
  EXPECT_FALSE(w().is_studying);
}

TEST_F(StudyFlowWindowTest, ViewerButtons) {
  const std::int64_t id = add_game(3);
  // The replay delay is read from settings when the window opens, so it is stored first.
  set_setting("view_auto_delay", "400");
  open_window();
  const std::string mode_before = w().game_mode;
  select_game(id);
  QTest::mouseClick(button("viewGameButton"), Qt::LeftButton);
  ASSERT_TRUE(w().view_mode);
  // Viewing a game leaves the chosen study mode untouched.
  EXPECT_EQ(w().game_mode, mode_before);
  EXPECT_EQ(text("feedbackLabel"), "Replay Game: move 1/3");
  QTest::mouseClick(button("autoButton"), Qt::LeftButton);
  EXPECT_EQ(button("autoButton")->text().toStdString(), "⏸ Pause");
  EXPECT_EQ(w().board2_manager->navigation_move_index, 1);
  // One fire at 400 ms reports one timer run, and the replay then stands at the last move, 3/3.
  EXPECT_EQ(timers().fire(400), 1);
  EXPECT_EQ(text("feedbackLabel"), "Replay Game: move 3/3");
  QTest::mouseClick(button("navBackButton"), Qt::LeftButton);
  EXPECT_EQ(text("feedbackLabel"), "Replay Game: move 2/3");
  // Leaving view mode disables the auto button, restores its label and leaves no replay timer
  // pending.
  QTest::mouseClick(button("backButton"), Qt::LeftButton);
  EXPECT_FALSE(w().view_mode);
  EXPECT_FALSE(w().is_studying);
  EXPECT_FALSE(button("autoButton")->isEnabled());
  EXPECT_EQ(button("autoButton")->text().toStdString(), "▶ Auto");
  EXPECT_EQ(timers().pending(400), 0);
}

TEST_F(StudyFlowWindowTest, CloseBoxDuringAStudyEndsTheStudyOnly) {
  const std::int64_t id = add_game(5);
  open_window();
  start("fullStudyButton", id);
  const std::int64_t session_id = *w().current_session_id;
  // close() returns false: the close is refused while a study runs, and the study is ended
  // instead.
  EXPECT_FALSE(w().close());
  EXPECT_FALSE(w().is_studying);
  EXPECT_TRUE(w().isVisible());
  EXPECT_FALSE(session(session_id).is_null("Completed_At"));
}

// The overlap panel stands over the top-right corner of the diagram board; the points under
// it must stay playable there, by a click on its lines or on its title.
TEST_F(StudyFlowWindowTest, PointsUnderTheOverlapPanelArePlayedOnTheDiagramBoard) {
  // Four stones are captured and their points taken again: the panel lists four overlaps,
  // tall enough to cover the first two lines of the board's right edge.
  GamesDatabase games(dir_ / "games.db");
  const std::int64_t id = games.add_game(
      "(;GM[1]FF[4]SZ[19]PB[Lee]PW[Cho];B[ba];W[aa];B[ab];B[bs];W[as];B[ar];B[rs];W[ss];B[sr];B[ai];B[ak]"
      ";W[aj];B[bj];B[aa];B[as];B[ss];B[aj];W[sa];B[sb];W[dd])");
  open_window();
  start("fullStudyButton", id);
  ASSERT_NE(diagram(), nullptr);
  Board1Manager& b = *diagram()->board1_manager;
  // These are the four overlaps of the recaptured points, in move order.
  ASSERT_EQ(b.overlap_overlay->lines(), (std::vector<std::string>{"14 at 2", "15 at 5", "16 at 8", "17 at 12"}));
  // Moves 1 to 17 are outside the panel and are played by plain clicks.
  for (int n = 1; n <= 17; ++n) {
    const MoveRecord m = next_move();
    click_board1(m.x, m.y);
  }
  ASSERT_EQ(w().game_controller->current_move_index, 17);

  for (int n = 18; n <= 19; ++n) {
    // Every redraw embeds the panel anew.
    QGraphicsItem* panel = b.canvas->item(b.overlap_overlay->canvas_window());
    ASSERT_NE(panel, nullptr);
    const MoveRecord m = next_move();
    const QPointF at(b.pixel(m.x), b.pixel(m.y));
    // Move 18 lies under the panel's title, move 19 under its lines.
    ASSERT_TRUE(panel->isVisible() && panel->sceneBoundingRect().contains(at))
        << "move " << n << " at " << at.x() << "," << at.y() << " is not under the panel "
        << panel->sceneBoundingRect().x() << "," << panel->sceneBoundingRect().y() << " "
        << panel->sceneBoundingRect().width() << "x" << panel->sceneBoundingRect().height();
    click_board1(m.x, m.y);
    QCoreApplication::processEvents();  // a click on the title reaches the board a turn later
    EXPECT_EQ(w().game_controller->current_move_index, n) << "move " << n;
  }

  // A wrong click on the panel leaves it drawn (and focused in its scene); closing the diagram
  // window then ends the study without harm.
  click_board1(18, 1);
  // The wrong click does not advance the study.
  EXPECT_EQ(w().game_controller->current_move_index, 19);
  diagram()->close();
  // Runs deferred deletions so the closed diagram window's objects are destroyed before the check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w().is_studying);
}

// The board the player sees keeps its size from one study to the next; only a size the player
// gives the diagram window is kept as the setting.
TEST_F(StudyFlowWindowTest, DiagramBoardKeepsItsSizeFromStudyToStudy) {
  const std::int64_t id = add_game(12);
  set_setting("board1_size", "600");
  open_window();
  // Full study, sequential, then full study again: each shows the stored 600 and leaves the
  // setting unchanged.
  for (const char* quick : {"fullStudyButton", "sequentialButton", "fullStudyButton"}) {
    start(quick, id);
    ASSERT_NE(diagram(), nullptr);
    // Processes the events that lay out the new diagram window before its board size is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(diagram()->board1_manager->board_size, 600) << quick;
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(setting("board1_size"), "600") << quick;
  }

  start("fullStudyButton", id);
  QCoreApplication::processEvents();
  const int label = diagram()->info_label->sizeHint().height();
  diagram()->resize(700, 500);  // the player drags the window; it turns square
  // The board expected after the drag is the window width less the info label's height and 12.
  // With a 20-pixel label that is 700 - 20 - 12 = 668.
  const int chosen = 700 - label - 12;
  // The resize reaches the board through events, so the test polls until the size arrives or the
  // wait times out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return diagram()->board1_manager->board_size == chosen; }));
  QTest::mouseClick(button("finishButton"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(setting("board1_size"), std::to_string(chosen));
  // Two more studies reuse the dragged size, and the setting keeps it.
  for (int i = 0; i < 2; ++i) {
    start("sequentialButton", id);
    QCoreApplication::processEvents();
    EXPECT_EQ(diagram()->board1_manager->board_size, chosen);
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(setting("board1_size"), std::to_string(chosen));
  }
}

// A board too big for the screen is shown smaller; the setting stays as the player chose it.
TEST_F(StudyFlowWindowTest, DiagramWindowFitsTheScreenAndTheSettingStays) {
  const std::int64_t id = add_game(12);
  set_setting("board1_size", "1000");
  // A screen 1040 pixels high cannot hold a 1000-pixel board with its window frame.
  open_window(QSize(1920, 1040));
  start("fullStudyButton", id);
  ASSERT_NE(diagram(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_LT(diagram()->board1_manager->board_size, 1000);
  // This leaves 40 pixels for the title bar above the window's height.
  EXPECT_LE(diagram()->height() + 40, 1040) << "with room for its title bar";
  EXPECT_LE(diagram()->y() + diagram()->height(), 1040);
  QTest::mouseClick(button("finishButton"), Qt::LeftButton);
  // Only the shown board shrank; the stored choice is still 1000.
  EXPECT_EQ(setting("board1_size"), "1000");
}

// The Game menu stays usable during a study: a start there first ends the running study.
TEST_F(StudyFlowWindowTest, AStartFromTheGameMenuEndsTheRunningStudyFirst) {
  const std::int64_t id = add_game(12);
  open_window();
  start("fullStudyButton", id);
  const std::int64_t full = *w().current_session_id;
  // QPointer becomes null when the first diagram window is deleted.
  QPointer<DiagramWindow> first_diagram = diagram();

  // Menu entries are matched by their icon plus the translated name.
  game_menu_action("👁 " + tavo::tr("view_game"))->trigger();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The window is deleted through deferred deletion, which is sent just above.
  EXPECT_TRUE(first_diagram.isNull()) << "the first study's diagram window is gone";
  EXPECT_FALSE(session(full).is_null("Completed_At"));
  ASSERT_TRUE(w().view_mode);
  const std::int64_t viewed = *w().current_session_id;
  // Viewing a game opens a session of its own, recorded as view_game.
  EXPECT_EQ(session(viewed).get_text("Game_Mode"), "view_game");
  EXPECT_TRUE(dialogs_.calls().empty()) << "no summary for a study that is left";

  game_menu_action("📚 " + tavo::tr("full_study"))->trigger();
  // Starting the full study ends the viewing session and turns the auto button off.
  EXPECT_FALSE(w().view_mode);
  EXPECT_FALSE(button("autoButton")->isEnabled());
  EXPECT_FALSE(session(viewed).is_null("Completed_At"));
  const std::int64_t second = *w().current_session_id;
  EXPECT_EQ(session(second).get_text("Game_Mode"), "full_study");
  ASSERT_NE(diagram(), nullptr);
  // The board 2 click is taken as a guess of the new study and counted in its session.
  click_board2(next_move().x, next_move().y);
  EXPECT_EQ(w().game_controller->current_move_index, 1) << "the click is a guess of the new study";
  EXPECT_EQ(session(second).get_int("Moves_Guessed"), 1);
  EXPECT_TRUE(dialogs_.calls().empty());
}

}  // namespace
}  // namespace tavo::test
