// The series flow over a real study database and a recording stand-in for the windows.
#include "study/core/spaced_repetition_flow.h"

#include <gmock/gmock.h>

#include "study/core/spaced_repetition_flow_fixture.h"

namespace tavo::test {
namespace {

// "2026-03-07 09:05" of a stored time.
std::string minute_text_for_test(std::string t) {
  // Keeps up to 16 characters and puts a space at index 10, so "YYYY-MM-DDTHH:MM:SS.ffffff" and
  // the space-separated form both become "YYYY-MM-DD HH:MM".
  t = t.substr(0, 16);
  if (t.size() > 10) t[10] = ' ';
  return t;
}

// The table shows the repetition's hint replacing the user's board fields: board 1 goes off, the
// second board's delay becomes 0, its size is the hint's size, hide_move_numbers takes the hint's
// flag, and board 2 stays on only when the user had it on and the size is not 0; an empty mode
// falls back to Full Study.
TEST(SeriesTexts, GameFieldsFollowTheRepetitionsHints) {
  const SrStudyFields on{MODE_GUESS_NEXT_MOVE, false, true, true, 3, 2};
  SrStudyFields off = on;
  off.hint_board2_enabled = false;
  struct Case {
    SrStudyFields own;
    std::string mode;
    SRHint hint;
    SrStudyFields expected;
  };
  const Case cases[] = {
      {on, MODE_FULL_STUDY, {5, true}, {MODE_FULL_STUDY, true, false, true, 5, 0}},
      {on, MODE_SEQUENTIAL, {10, false}, {MODE_SEQUENTIAL, false, false, true, 10, 0}},
      {on, "", {0, true}, {MODE_FULL_STUDY, true, false, false, 0, 0}},
      {off, MODE_FULL_STUDY, {7, true}, {MODE_FULL_STUDY, true, false, false, 7, 0}},
  };
  for (const Case& k : cases) EXPECT_EQ(sr_game_fields(k.own, k.mode, k.hint), k.expected) << k.mode;
  // Known mode keys get their label, an empty key gets Full Study, and any other key is shown
  // unchanged.
  EXPECT_EQ(sr_study_mode_label("full_study"), "Full Study");
  EXPECT_EQ(sr_study_mode_label("sequential_memorization"), "Sequential");
  EXPECT_EQ(sr_study_mode_label(""), "Full Study");
  EXPECT_EQ(sr_study_mode_label("other"), "other");
}

// Durations count whole minutes with seconds dropped: 09:05:01 to 11:21:00 is 2h 15m 59s, shown
// "2h 15m", and a 59-second span shows "0m". An empty start shows "-", an unreadable start is
// shown as given, and either case, or an empty end, gives "-" for the duration.
TEST(SeriesTexts, TimesAndDurations) {
  struct Case {
    std::string start, end, shown_start, duration;
  };
  const Case cases[] = {
      {"2026-03-07T09:05:01.123456", "2026-03-07T11:21:00.5", "2026-03-07 09:05", "2h 15m"},
      {"2026-03-07T23:59:30", "2026-03-08T00:00:29", "2026-03-07 23:59", "0m"},
      {"2026-03-07 09:05:00", "2026-03-07 09:12:59", "2026-03-07 09:05", "7m"},
      {"", "2026-03-07T09:05:00", "-", "-"},
      {"yesterday", "2026-03-07T09:05:00", "yesterday", "-"},
      {"2026-03-07T09:05:00", "", "2026-03-07 09:05", "-"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(sr_format_datetime(k.start), k.shown_start) << k.start;
    EXPECT_EQ(sr_calculate_duration(k.start, k.end), k.duration) << k.start << " " << k.end;
  }
}

// With 5 games per session, 3 repetitions and only games 11 and 12, game j first appears in
// session j and repeats in the two sessions after it, so the schedule runs out after session 4 and
// session 5 shows the warning.
TEST(SeriesTexts, PreviewInformationAndOverall) {
  const std::string preview = sr_config_preview_text(5, 3, {11, 12}, SrOverallStats{1, 2, 3, 4, false});
  EXPECT_EQ(preview.substr(0, preview.find("\n═")),
            "📅 Spaced Repetition Schedule: 5×3\n\nSession 1: Game #11 (#1)\nSession 2: Game #11 (#2), Game #12 (#1)\n"
            "Session 3: Game #11 (#3), Game #12 (#2)\nSession 4: Game #12 (#3)\n"
            "Session 5: ⚠ No games (need more games in database)");
  EXPECT_NE(preview.find("• Completed sessions: 1\n• Unique games studied: 2\n• Total game views: 3\n"
                         "• Games not yet studied: 4\n\nHow it works:\n• Each session: study up to 5 games\n"
                         "• Each game: reviewed 3 times total\n"),
            std::string::npos);
  // The closing line is plain ASCII, so its 44 bytes are exactly its 44 characters including the
  // newline.
  EXPECT_EQ(preview.substr(preview.size() - 44), "You can pause at any move and resume later!\n");
  // Seven games at five repetitions need 7 + 5 - 1 = 11 sessions, since one new game enters per
  // session and the last needs four more.
  EXPECT_EQ(sr_config_info_line(7, 5, MODE_SEQUENTIAL),
            "📊 Total: 7 games in database → 11 sessions needed | Mode: Sequential");
  // With nothing studied the rate and average are 0.0; further on, 3 unique games against 2 in the
  // database give 150.0 % and 5 views over 3 games give 1.7.
  const std::string none = sr_overall_text(SrOverallStats{0, 0, 0, 3, false}, 3);
  EXPECT_NE(none.find("  • Games Not Yet Studied: 3\n\nProgress:\n  • Completion Rate: 0.0%\n"
                      "  • Average Repetitions per Game: 0.0\n"),
            std::string::npos);
  EXPECT_NE(none.find("master all 3 games"), std::string::npos);
  // Games studied and since deleted still count: the rate may pass 100 %.
  EXPECT_NE(sr_overall_text(SrOverallStats{2, 3, 5, 0, true}, 2).find("Completion Rate: 150.0%\n  • Average "
                                                                       "Repetitions per Game: 1.7"),
            std::string::npos);
  // Random selection is spelled out as shuffled order, and the 9 passed in is printed as the
  // available game count.
  EXPECT_EQ(sr_confirm_scheme_text(SrConfigChoice{3, 4, "random", MODE_FULL_STUDY}, 9),
            "Start Spaced Repetition Study?\n\nScheme: 3×4\n• 3 games per session\n• 4 repetitions per game\n"
            "• Game selection: Random order (shuffled)\n\n• Study mode: Full Study\nAvailable games: 9\n\nReady to begin?");
}

// Writes both sessions straight through the database, so the texts are checked without any flow or
// view taking part.
TEST_F(SeriesFlowTest, SummaryAndDetailsDescribeTheStoredSeries) {
  EXPECT_EQ(format_sr_series_details(*db), "No Spaced Repetition sessions yet.");
  const auto s1 = db->sr_create_session(1, 2, 3, "choose", "sequential_memorization");
  db->sr_create_slot(s1, 0, 17, 1);
  // Game 17 with 6 of 8 moves right and 11 attempts: the details line shows 6/8, 75.0 % and 11.
  db->sr_complete_slot(s1, 0, 8, 6, 11);
  db->sr_complete_session(s1);
  // Moving the fixed clock a day on gives session 2 the later start, so the history, newest first,
  // has session 2 at its front and session 1 at its back, as the start texts below rely on.
  clock::set_fixed_now(kFlowT0 + std::chrono::hours(24));
  const auto s2 = db->sr_create_session(2, 2, 3, "choose", "sequential_memorization");
  db->sr_create_slot(s2, 0, 17, 2);
  db->sr_create_slot(s2, 1, 0, 1);
  // Progress is stored at slot index 0, which the details show as "current slot 1", with move 12.
  db->sr_update_session_progress(s2, 0, 17, 12);

  EXPECT_EQ(sr_series_summary(*db),
            (SrSeriesSummary{"#1", "2×3", "choose / Sequential", "1/2", "1/3", "1", "active, last #2"}));
  const std::string start1 = minute_text_for_test(db->sr_get_session_history().back().get_text("Started_At"));
  const std::string start2 = minute_text_for_test(db->sr_get_session_history().front().get_text("Started_At"));
  const std::string end1 = minute_text_for_test(db->sr_get_session_history().back().get_text("Completed_At"));
  EXPECT_EQ(format_sr_series_details(*db),
            "Sessions: 2 total, 1 completed, 1 active\n"
            "Selection mode: choose\n"
            "Study mode: Sequential\n\n"
            "Session #1 [completed] started " + start1 + ", ended " + end1 + "\n"
            "  Slot | Game # | Rep | Status    | Moves       | Accuracy | Attempts\n"
            "  -----+--------+-----+-----------+-------------+----------+---------\n"
            "     1 |     17 |   1 | done      |     6/8     |    75.0% |       11\n\n"
            "Session #2 [active] started " + start2 + ", current slot 1, move 12\n"
            "  Slot | Game # | Rep | Status    | Moves       | Accuracy | Attempts\n"
            "  -----+--------+-----+-----------+-------------+----------+---------\n"
            "     1 |     17 |   2 | pending   |     0/0     |     0.0% |        0\n"
            "     2 |      0 |   1 | pending   |     0/0     |     0.0% |        0\n\n");
  // The shown start has minute precision and a space separator, whatever separator the stored time
  // uses.
  EXPECT_EQ(start2.size(), 16u);
  EXPECT_EQ(start2[10], ' ');
}

// With no stored session the choice is skipped and the configuration opens at once.
TEST_F(SeriesFlowTest, StartAsksTheChoiceOnlyWhenASeriesExists) {
  add_games(3);
  series->start();
  EXPECT_EQ(sr_view->calls, (std::vector<std::string>{"config"}));

  db->sr_create_session(1, 5, 5);
  struct Case {
    SrStartChoice choice;
    std::optional<bool> new_answer;
    std::vector<std::string> calls;
  };
  // Cancel stops at the choice; New asks a yes/no question and opens the configuration only on
  // Yes. The dialog is never confirmed, so the stored session number stays 1 in every case.
  const Case cases[] = {
      {SrStartChoice::Cancel, std::nullopt, {"choice"}},
      {SrStartChoice::New, false, {"choice"}},
      {SrStartChoice::New, true, {"choice", "config"}},
  };
  for (const Case& k : cases) {
    sr_view->calls.clear();
    sr_view->boxes.clear();
    sr_view->on_confirm = nullptr;
    sr_view->choices = {k.choice};
    if (k.new_answer) sr_view->answers = {*k.new_answer};
    series->start();
    EXPECT_EQ(sr_view->calls, k.calls);
    EXPECT_EQ(sr_view->boxes.size(), k.new_answer ? 1u : 0u);
    if (k.new_answer) {
      EXPECT_EQ(last_box().title, "New Spaced Repetition Series");
    }
    EXPECT_EQ(db->sr_get_last_session_number(), 1) << "nothing is reset before the confirmation";
  }
}

TEST_F(SeriesFlowTest, SequentialSeriesStartsAtTheChosenGameWithTheSeriesFields) {
  add_games(7);
  // The starting number is one-based: 3 is stored as index "2" in sr_sequential_start.
  sr_view->start_numbers = {3};
  configure(5, 5);
  EXPECT_EQ(sr_view->calls.back(), "start number of 7");
  EXPECT_EQ(db->get_setting("sr_sequential_start"), "2");
  EXPECT_EQ(db->get_setting("sr_games_per_session"), "5");
  EXPECT_EQ(db->get_setting("sr_game_selection_mode"), "sequential");
  // The list shows 7, 6, 5, ...: its third game is game 5.
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(flow->state.current_game_id, 5);
  EXPECT_EQ(slots(active().get_int("SR_Session_ID")), (std::vector<std::string>{"5:1:0"}));
  EXPECT_EQ(session_row().get_text("Game_Mode"), "spaced_repetition");
  // The series applies repetition 1's hint (size 5) over the user's fields and keeps the user's
  // own values in saved_settings for later.
  EXPECT_EQ(fields(), (SrStudyFields{MODE_FULL_STUDY, true, false, true, 5, 0}));
  EXPECT_EQ(series->saved_settings, own());
  EXPECT_TRUE(view.board2_hint.has_value()) << "the region is there before the first guess";
  EXPECT_EQ(view.game_info, "Session 1 | Slot 1/1 | Unique games: 0/1 | Current: Game #5 (Rep 1) | Lee vs Cho (B+R)");
  EXPECT_EQ(view.feedback, "Full Study (Repetition #1) - Use navigation buttons");
  EXPECT_EQ(view.nav_index, 0);
  EXPECT_TRUE(sr_view->series_buttons);
  EXPECT_EQ(sr_view->menu, true);
}

// The stored orientation settings also apply to series games: colours swapped turns "Lee vs Cho
// (B+R)" into "Cho vs Lee (W+R)".
TEST_F(SeriesFlowTest, ASeriesGameNamesItsPlayersOnTheShownColours) {
  db->set_setting("study_orientation", "fixed");
  db->set_setting("study_orientation_fixed", "mirror_top_bottom");
  db->set_setting("study_swap_colours", "always");
  add_games(7);
  sr_view->start_numbers = {3};
  configure(5, 5);
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(view.game_info,
            "Session 1 | Slot 1/1 | Unique games: 0/1 | Current: Game #5 (Rep 1) | Cho vs Lee (W+R)"
            " - Mirrored top to bottom, colours swapped");
  EXPECT_EQ(flow->state.orientation, Orientation(Symmetry::MirrorTopBottom, true));
}

TEST_F(SeriesFlowTest, CompletedGameStoresTheSlotAndAsksForTheNext) {
  add_games(3);
  // Number 1 is the first game in the list, game 3, since the list shows the newest first.
  sr_view->start_numbers = {1};
  configure(2, 2);
  ASSERT_EQ(flow->state.current_game_id, 3);
  const auto study_session = *flow->state.current_session_id;
  // One wrong guess before four right ones gives 4 correct of 4 attempted and 5 attempts in the
  // slot.
  wrong();
  finish_game();
  // Session 1 holds one game: its end is the session's end.
  const Row done = db->sr_get_session_history().front();
  EXPECT_EQ(done.get_int("Is_Completed"), 1);
  EXPECT_EQ(slots(done.get_int("SR_Session_ID")), (std::vector<std::string>{"3:1:1"}));
  const Row slot = db->sr_get_session_games(done.get_int("SR_Session_ID")).front();
  EXPECT_EQ(slot.get_int("Moves_Attempted"), 4);
  EXPECT_EQ(slot.get_int("Moves_Correct"), 4);
  EXPECT_EQ(slot.get_int("Total_Attempts"), 5);
  const Row study_row = *db->get_session_stats(study_session);
  EXPECT_EQ(study_row.get_int("Moves_Guessed"), 4);
  EXPECT_FALSE(study_row.is_null("Completed_At"));
  std::vector<std::string> titles;
  for (const Box& b : sr_view->boxes) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Session Result", "Session Complete! 🎉"}));
  EXPECT_EQ(last_box().text, "Session 1 completed!\n\nGreat job! Start next session to continue.");
  EXPECT_FALSE(series->sr_manager);
  EXPECT_EQ(sr_view->menu, false);
  EXPECT_FALSE(flow->state.is_studying);

  // Session 2: game 3 again (rep 2), then the new game 2; "No" after the first ends the series.
  sr_view->boxes.clear();
  // Repetition 2 uses a hint of size 7 where repetition 1 used 5; answering No after the game
  // leaves the session at slot index 1 with game 2 next and unloads the series.
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(flow->state.current_game_id, 3);
  EXPECT_EQ(fields().hint_board2_size, 7);
  sr_view->answers = {false};
  finish_game();
  EXPECT_EQ(last_box().title, "Game Complete");
  EXPECT_EQ(last_box().text, "Game completed! 🎉\n\nNext: Game #2 (Repetition #1)\n\nContinue?");
  EXPECT_FALSE(series->sr_manager);
  const Row s2 = active();
  EXPECT_EQ(s2.get_int("Session_Number"), 2);
  EXPECT_EQ(s2.get_int("Current_Slot_Index"), 1);
  EXPECT_EQ(s2.get_int("Current_Game_ID"), 2);
  EXPECT_EQ(slots(s2.get_int("SR_Session_ID")), (std::vector<std::string>{"3:2:1", "2:1:0"}));

  // A normal study afterwards uses the user's own fields again.
  selected = 1;
  // With a normal study after the series, its override is gone and the user's fields, saved in the
  // series, come back.
  flow->start_study();
  EXPECT_EQ(fields(), own());
  EXPECT_FALSE(series->saved_settings);
  EXPECT_EQ(session_row().get_text("Game_Mode"), MODE_GUESS_NEXT_MOVE);
}

// Yes after game 3's second repetition starts game 2 at once, with repetition 1's hint size of 5
// again.
TEST_F(SeriesFlowTest, YesGoesOnWithTheNextSlotsGameAndHints) {
  add_games(3);
  sr_view->start_numbers = {1};
  configure(2, 2);
  finish_game();
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  sr_view->answers = {true};
  finish_game();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(flow->state.current_game_id, 2);
  EXPECT_EQ(fields().hint_board2_size, 5);
  EXPECT_EQ(view.game_info.substr(0, 57), "Session 2 | Slot 2/2 | Unique games: 1/2 | Current: Game ");
}

TEST_F(SeriesFlowTest, ProgressIsStoredAtEveryMoveAndContinueReplaysIt) {
  // Games of ten moves leave room to pause mid-game; the stored move index follows each move.
  add_games(2, 10);
  sr_view->start_numbers = {1};
  configure(2, 2);
  right(3);
  EXPECT_EQ(active().get_int("Current_Move_Index"), 3);
  // Pause: the study ends, the series stays.
  sr_view->answers = {true};
  right(2);
  series->pause();
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_EQ(active().get_int("Current_Move_Index"), 5);
  EXPECT_TRUE(series->sr_manager);
  EXPECT_EQ(sr_view->menu, true);
  EXPECT_FALSE(sr_view->series_buttons);
  EXPECT_EQ(last_box().title, "Session Paused");

  // The study record tied to slot 0; continuing must reuse this row rather than open another.
  const std::int64_t record = *db->sr_slot_study(active().get_int("SR_Session_ID"), 0)->get_optional_int("Session_ID");
  EXPECT_TRUE(session_row().is_null("Completed_At")) << "a pause finishes no study";

  series->continue_study();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(c().current_move_index, 5);
  EXPECT_EQ(view.nav_index, 5);
  // One game, one record: the same row goes on with its counters.
  EXPECT_EQ(flow->state.current_session_id, record);
  EXPECT_EQ(session_row().get_int("Moves_Guessed"), 5);
  EXPECT_EQ(flow->state.successful_moves, 5);

  // Through the choice dialog too the game goes on where it was paused.
  sr_view->answers = {true};
  // One more move takes the game to move 6; continuing through the start choice must resume there
  // in the same record.
  right(1);
  series->pause();
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(c().current_move_index, 6);
  EXPECT_EQ(flow->state.current_session_id, record);
}

TEST_F(SeriesFlowTest, RestartRestoresTheSeriesAndContinuesAtTheStoredMove) {
  add_games(2, 10);
  sr_view->start_numbers = {1};
  // Three repetitions per game; number 1 picks game 2, the first of the two in the list.
  configure(2, 3);
  right(4);
  restart();  // no pause: as after a crash
  EXPECT_EQ(sr_view->menu, std::nullopt) << "the menu follows 100 ms later";
  EXPECT_TRUE(series->menu_active);
  ASSERT_EQ(sr_view->timers.size(), 1u);
  // Running the one scheduled callback by hand stands for the delay passing and turns the menu on.
  sr_view->timers.front()();
  EXPECT_EQ(sr_view->menu, true);
  series->continue_study();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(flow->state.current_game_id, 2);
  EXPECT_EQ(c().current_move_index, 4);
}

TEST_F(SeriesFlowTest, StopCompletesTheSessionAndTheNextStartGoesOn) {
  add_games(3);
  sr_view->start_numbers = {1};
  // Three per session with three games: session 2 holds game 3 again and game 2.
  configure(3, 3);
  finish_game();  // session 1 done
  sr_view->choices = {SrStartChoice::Continue};
  series->start();  // session 2, slot 1 of 2
  sr_view->answers = {false};
  // stop asks first; No leaves both the game and the session running.
  series->stop();
  EXPECT_TRUE(flow->state.is_studying) << "No keeps the game";
  sr_view->answers = {true};
  series->stop();
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_FALSE(series->sr_manager);
  EXPECT_EQ(sr_view->menu, false);
  EXPECT_EQ(last_box().title, "Study Stopped");
  EXPECT_FALSE(db->sr_get_active_session());
  EXPECT_EQ(db->sr_get_latest_session()->get_int("Is_Completed"), 1);

  // Session 2 was closed with its second slot never played; the next start makes session 3, led by
  // game 3.
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(active().get_int("Session_Number"), 3);
  EXPECT_EQ(flow->state.current_game_id, 3);
}

TEST_F(SeriesFlowTest, NewSeriesOverTheOldResetsOnlyAfterConfirmation) {
  add_games(3);
  sr_view->start_numbers = {1};
  configure(2, 2);
  sr_view->answers = {true};
  // Pausing keeps session 1 stored, so the New choice must go through its confirmation before
  // anything is replaced.
  series->pause();
  sr_view->choices = {SrStartChoice::New};
  sr_view->answers = {true};
  sr_view->start_numbers = {2};
  configure(1, 2, "sequential", MODE_SEQUENTIAL);
  const std::vector<Row> all = sr_sessions();
  // The old series is gone: one session row remains, with the new 1-per-session scheme and
  // sequential mode.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.front().get_int("Session_Number"), 1);
  EXPECT_EQ(all.front().get_int("Games_Per_Session"), 1);
  EXPECT_EQ(all.front().get_text("SR_Study_Mode"), MODE_SEQUENTIAL);
  EXPECT_EQ(flow->state.current_game_id, 2);
  EXPECT_EQ(fields().game_mode, MODE_SEQUENTIAL);
}

// In choose mode the view is asked only for a game's first repetition; a later repetition reuses
// the game already chosen.
TEST_F(SeriesFlowTest, HandPickedSeriesAsksOnlyForNewGames) {
  add_games(3);
  sr_view->picks = {1};
  configure(2, 2, "choose");
  EXPECT_EQ(sr_view->calls.back(), "choose for rep 1");
  EXPECT_EQ(flow->state.current_game_id, 1);
  finish_game();
  sr_view->calls.clear();
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(sr_view->calls, (std::vector<std::string>{"choice"})) << "repetition 2 keeps game 1";
  EXPECT_EQ(flow->state.current_game_id, 1);
  sr_view->answers = {true};
  sr_view->picks = {3};
  // Game 1's second repetition ends with Yes, and the next slot is a first repetition, so the view
  // is asked and the queued pick 3 is used.
  finish_game();
  EXPECT_EQ(sr_view->boxes[sr_view->boxes.size() - 1].text,
            "Game completed! 🎉\n\nNext: Choose a new game (Repetition #1)\n\nContinue?");
  EXPECT_EQ(sr_view->calls.back(), "choose for rep 1");
  EXPECT_EQ(flow->state.current_game_id, 3);
  EXPECT_EQ(slots(active().get_int("SR_Session_ID")), (std::vector<std::string>{"1:2:1", "3:1:0"}));
  // Game k of the series is at k - 1 of the order: the picks are games 1 and 2.
  EXPECT_EQ(active().get_text("Game_Order_JSON").substr(0, 6), "[1, 3,");
}

TEST_F(SeriesFlowTest, CancelledGamePickStartsNothing) {
  add_games(2);
  // No pick is queued, so choose_game returns nullopt and the game pick counts as cancelled.
  configure(2, 2, "choose");
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_FALSE(series->sr_manager);
  EXPECT_EQ(active().get_int("Session_Number"), 1) << "the planned session stays for the next start";
}

TEST_F(SeriesFlowTest, EditedHintsAreStoredAndTheGameRestartsAtTheSameMove) {
  add_games(2, 10);
  sr_view->start_numbers = {1};
  configure(2, 3);
  right(3);
  const auto first_session = *flow->state.current_session_id;
  // The editor gets the series' three-repetition hint config; on_apply must be called to apply the
  // edit.
  series->edit_hints();
  ASSERT_TRUE(sr_view->editor_config);
  EXPECT_EQ(sr_view->editor_config->repetition_count(), 3);
  SRHintConfig edited = *sr_view->editor_config;
  // Changes repetition 1 to size 2 without hidden move numbers; the stored text shows repetitions
  // 2 and 3 keeping sizes 7 and 8.
  edited.update_hint(1, 2, false);
  sr_view->on_apply(edited);
  EXPECT_EQ(active().get_text("Hint_Config_JSON"), "[[2, false], [7, true], [8, true]]");
  EXPECT_EQ(fields().hint_board2_size, 2);
  EXPECT_FALSE(fields().hide_move_numbers);
  EXPECT_EQ(c().current_move_index, 3);
  EXPECT_EQ(view.nav_index, 3);
  // The restart goes on in the same record, every counter carried on.
  EXPECT_EQ(*flow->state.current_session_id, first_session);
  EXPECT_EQ(flow->state.successful_moves, 3);
  EXPECT_TRUE(session_row().is_null("Completed_At"));
  EXPECT_EQ(last_box().title, "Hints Updated");
  // The stored hints come back after a restart.
  restart();
  // The restarted series reads the edited hint back from the stored config text.
  EXPECT_EQ(series->sr_manager->hint_config->get_hint_for_repetition(1), (SRHint{2, false}));
}

TEST_F(SeriesFlowTest, HostileStoredDataGivesAMessageAndKeepsTheRows) {
  add_games(2);
  sr_view->picks = {1};
  configure(2, 2, "choose");
  sr_view->answers = {true};
  series->pause();

  // A damaged game order: a new one is built and the stored text is kept.
  SQLite::Statement(db->connection(), "UPDATE SR_Sessions SET Game_Order_JSON = '[1, oops'").exec();
  // The unreadable order text is left as stored, and the series still loads after the restart.
  restart();
  ASSERT_TRUE(series->sr_manager);
  EXPECT_EQ(active().get_text("Game_Order_JSON"), "[1, oops");

  // No games at all.
  order.clear();
  // With order empty the view offers no games, so both Continue and a confirmed new configuration
  // end in the same message.
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(last_box().text, "No games in database!");
  sr_view->choices = {SrStartChoice::New};
  sr_view->answers = {true};
  series->start();
  sr_view->on_confirm(SrConfigChoice{});
  EXPECT_EQ(last_box().text, "No games in database!");
}

TEST_F(SeriesFlowTest, SeriesWithoutGamesLeftSaysItIsCompleted) {
  add_games(1);
  sr_view->start_numbers = {1};
  // One game and one repetition: session 1 covers the whole series, and session 2 has nothing to
  // study.
  configure(1, 1);
  finish_game();  // the only game, its only repetition
  sr_view->choices = {SrStartChoice::Continue};
  series->start();
  EXPECT_EQ(last_box().text, "Session 2 is already completed.");
  sr_view->choices = {SrStartChoice::Continue};
  // A second Continue gives the same message, so no further session is made.
  series->start();
  EXPECT_EQ(last_box().text, "Session 2 is already completed.");
  EXPECT_FALSE(flow->state.is_studying);
  // The menu entry finds the restored empty session complete.
  restart();
  series->continue_study();
  EXPECT_EQ(last_box().text, "Current session is complete!\n\nStart a new session to continue studying.");
  EXPECT_EQ(sr_view->menu, false);
}

TEST_F(SeriesFlowTest, StatisticsAndContinueNeedALoadedSeries) {
  // With no series loaded, statistics and continue each give only a message box.
  series->show_statistics();
  EXPECT_EQ(last_box().title, "No Data");
  series->continue_study();
  EXPECT_EQ(last_box().title, "No Active Session");
  add_games(2);
  sr_view->start_numbers = {1};
  configure(2, 2);
  series->show_statistics();
  EXPECT_EQ(sr_view->calls.back(), "statistics");
}

TEST_F(SeriesFlowTest, ResetOfAllProgressDropsALoadedSeries) {
  add_games(2);
  sr_view->start_numbers = {1};
  configure(2, 2);
  right();
  sr_view->answers = {true};
  series->pause();
  ASSERT_TRUE(series->sr_manager);
  // The tables are emptied first and the series then told, so it must drop its manager without
  // writing back.
  db->sr_reset_all_progress();
  series->progress_reset();
  EXPECT_FALSE(series->sr_manager);
  EXPECT_EQ(sr_view->menu, false);
  sr_view->boxes.clear();
  series->continue_study();
  EXPECT_EQ(last_box().title, "No Active Session");
  EXPECT_TRUE(sr_sessions().empty()) << "nothing was written into the emptied tables";
}

TEST_F(SeriesFlowTest, GeneralContinueOfASeriesSessionGoesToTheSeries) {
  add_games(2, 10);
  sr_view->start_numbers = {1};
  configure(2, 2);
  right(2);
  sr_view->answers = {true};
  series->pause();
  // The general continue passes through the continue_sr_session hook, so the series resumes its
  // game at move 2 in series mode.
  flow->continue_session();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(c().current_move_index, 2);
  EXPECT_EQ(session_row().get_text("Game_Mode"), "spaced_repetition");
  // Without a series loaded the general continue only points to the menu entry.
  sr_view->answers = {true};
  // After a second pause the manager is dropped by hand, leaving the hook with no series to hand
  // over to.
  series->pause();
  series->sr_manager.reset();
  flow->continue_session();
  EXPECT_FALSE(flow->state.is_studying);
  EXPECT_EQ(view.boxes.back().text, "Use Game -> Continue Study for Spaced Repetition sessions.");
}

TEST_F(SeriesFlowTest, SeriesOverGivenGamesKeepsExactlyThoseGames) {
  add_games(5);
  // start_with_games takes its scheme from these stored settings, two per session and two
  // repetitions.
  db->set_setting("sr_games_per_session", "2");
  db->set_setting("sr_repetitions_per_game", "2");
  // No answers are queued, so the confirmation answers No and nothing is stored.
  series->start_with_games({4, 2});
  EXPECT_FALSE(db->sr_get_latest_session()) << "No starts nothing";
  EXPECT_EQ(last_box().kind, "question");
  EXPECT_THAT(last_box().text, ::testing::HasSubstr("Game selection: The games found by a position search"));
  EXPECT_THAT(last_box().text, ::testing::HasSubstr("Available games: 2"));

  sr_view->answers = {true};
  // Yes starts a series over exactly the given games in the given order, with selection mode
  // "list", beginning at game 4.
  series->start_with_games({4, 2});
  EXPECT_EQ(flow->state.current_game_id, 4);
  EXPECT_EQ(active().get_text("Game_Selection_Mode"), "list");
  EXPECT_EQ(active().get_text("Game_Order_JSON"), "[4, 2]");
  finish_game();  // session 1 done

  // The next session takes the series' own games, not the database's.
  sr_view->choices = {SrStartChoice::Continue};
  // Session 2 repeats game 4 and brings in game 2, both taken from the stored order, although five
  // games are in the database.
  series->start();
  EXPECT_EQ(active().get_int("Session_Number"), 2);
  EXPECT_EQ(slots(active().get_int("SR_Session_ID")), (std::vector<std::string>{"4:2:0", "2:1:0"}));
  EXPECT_EQ(active().get_text("Game_Order_JSON"), "[4, 2]");

  // Over an existing series the question warns, and Yes starts anew.
  sr_view->answers = {true};
  // The question over an existing series carries the reset warning; Yes replaces the series,
  // leaving one session whose order holds only game 3.
  series->start_with_games({3});
  EXPECT_THAT(sr_view->boxes[sr_view->boxes.size() - 1].text, ::testing::HasSubstr("Existing SR progress will be reset"));
  ASSERT_EQ(sr_sessions().size(), 1u);
  EXPECT_EQ(active().get_text("Game_Order_JSON"), "[3]");
  EXPECT_EQ(flow->state.current_game_id, 3);
}

}  // namespace
}  // namespace tavo::test
