/*
 * Checks how SessionStatistics loads study sessions for a rolling period, narrows them by mode,
 * sorts them and renders summary rows, per-session row texts and chart series. The `session`
 * helper writes each session through the study database at a moment before the pinned clock, using
 * its own click list. `loaded` then reads the sessions back against that same pinned time. Because
 * of this, every expected count, percentage and duration below can be traced by hand from the
 * clicks and seconds given in each test.
 */
#include "study/core/session_statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "study/localization/localization.h"
#include "study/db/study_db_fixture.h"

namespace tavo::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

class SessionStatisticsTest : public StudyDbTest {
 protected:
  void SetUp() override {
    StudyDbTest::SetUp();
    // Every expected label, heading and summary text below is English, so the language is fixed
    // before any test renders one.
    Localization::set_language("en");
  }

  // A session started `ago` before the pinned time, with the clicks given as (move, attempt,
  // correct), finished after `seconds` unless `finish` is false. The clock is back afterwards.
  std::int64_t session(hours ago, const std::string& mode, std::int64_t game,
                       const std::vector<std::tuple<int, int, bool>>& clicks, double seconds, bool finish = true,
                       int total_moves = 200) {
    // Moving the fixed clock back by `ago` makes both the session's start and its end land at that
    // moment.
    clock::set_fixed_now(pinned_time() - ago);
    const std::int64_t id = db().start_session(game, 1, 25, 5, 3, mode);
    // For clicks {1,1,true},{2,1,false},{2,2,true} these give guessed 2, first 1 and two attempted
    // moves.
    int guessed = 0, first = 0;
    std::set<int> attempted;
    for (const auto& [move, attempt, correct] : clicks) {
      db().record_guess_attempt(id, move, attempt, correct);
      attempted.insert(move);
      if (correct) ++guessed;
      if (correct && attempt == 1) ++first;
    }
    // A move clicked several times counts once here, since the set holds each move number a single
    // time.
    const int n = static_cast<int>(attempted.size());
    // An unfinished session still records its progress and seconds, so it shows up in counts and
    // times but not as completed.
    if (finish)
      db().complete_session(id, total_moves, n, guessed, first, seconds);
    else
      db().update_session_progress(id, total_moves, n, guessed, first, n, seconds);
    // Restoring the pinned time keeps later sessions and loads measured from the same point.
    clock::set_fixed_now(pinned_time());
    return id;
  }

  // The period filter has to be set before `load`, which reads the sessions against the pinned
  // time instead of the real clock.
  SessionStatistics loaded(const std::string& period = "all") {
    SessionStatistics s;
    s.period_filter = period;
    s.load(db(), pinned_time());
    return s;
  }
  static std::vector<std::int64_t> ids(const std::vector<Row>& rows) {
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(r.get_int("Session_ID"));
    return out;
  }
};

TEST_F(SessionStatisticsTest, EmptyDatabaseShowsZerosInEveryRow) {
  const SessionStatistics s = loaded();
  EXPECT_EQ(s.summary_line(), "Period: All | Mode: Total | Sessions: 0 | Completed: 0 | Moves: 0/0 | Total time: 00:00");
  const auto rows = s.summary_rows();
  // One row for the total, then one for each of the six modes, in this order.
  ASSERT_EQ(rows.size(), 7u);
  const std::vector<std::string> labels = {"Total", "Full Study", "Guess Next Move", "Sequential Memorization",
                                           "Spaced Repetition", "View Game", "Mistake Review"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row has twelve cells: label, sessions, a moves fraction, a percentage, six counts, an
    // average with two decimals, and two durations.
    const std::vector<std::string> zero = {labels[i], "0", "0/0", "0.0%", "0", "0", "0", "0", "0", "0.00", "00:00", "00:00"};
    EXPECT_EQ(rows[i], zero);
  }
}

TEST_F(SessionStatisticsTest, RollingPeriodsKeepTheSessionsStartedSince) {
  const std::int64_t h2 = session(hours(2), "full_study", 1, {}, 10);
  const std::int64_t h25 = session(hours(25), "full_study", 1, {}, 10);
  const std::int64_t d8 = session(hours(24 * 8), "full_study", 1, {}, 10);
  const std::int64_t d31 = session(hours(24 * 31), "full_study", 1, {}, 10);
  // Replacing the start with a non-date text shows that such a row still lists under "all" but
  // falls out of every rolling period.
  conn().exec("UPDATE Study_Sessions SET Started_At = 'yesterday' WHERE Session_ID = " + std::to_string(d31));
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {"all", {d31, h2, h25, d8}},  // the text 'yesterday' sorts above every date
      {"month", {h2, h25, d8}}, {"week", {h2, h25}}, {"day", {h2}}};
  // Sessions list newest first; day keeps only the 2-hour one, week adds the 25-hour one, and
  // month adds the 8-day one.
  for (const auto& [period, expected] : cases) EXPECT_EQ(ids(loaded(period).sessions), expected) << period;
}

TEST_F(SessionStatisticsTest, ModeFilterNarrowsTheLineNotTheSummaryRows) {
  session(hours(1), "guess_next_move", 1, {{1, 1, true}, {2, 1, false}, {2, 2, true}}, 100);
  session(hours(3), "guess_next_move", 2, {{1, 2, true}}, 50, false);
  session(hours(5), "full_study", 3, {{1, 1, true}}, 30);
  session(hours(24 * 10), "guess_next_move", 4, {{1, 1, true}}, 999);  // outside the week
  session(hours(6), "mistake_review", 5, {{7, 3, true}}, 20);
  SessionStatistics s = loaded("week");
  s.choose_mode_label("Guess Next Move");
  ASSERT_EQ(s.mode_filter, "guess_next_move");
  // The guess sessions together have 2+1 attempted and 2+1 guessed moves, and 100+50 s gives
  // 02:30.
  EXPECT_EQ(s.summary_line(),
            "Period: Week | Mode: Guess Next Move | Sessions: 2 | Completed: 1 | Moves: 3/3 | Total time: 02:30");
  const auto rows = s.summary_rows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[6][0], "Mistake Review");
  EXPECT_EQ(rows[6][1], "1");
  EXPECT_EQ(rows[0][0], "Total");
  // The four sessions in the week, with 2+1+1+1 guessed of as many attempted, and 100+50+30+20 =
  // 200 s, shown as 03:20.
  EXPECT_EQ(rows[0][1], "4");
  EXPECT_EQ(rows[0][2], "5/5");
  EXPECT_EQ(rows[0][10], "03:20");
  EXPECT_EQ(rows[1][1], "1");   // full study
  EXPECT_EQ(rows[2][1], "2");   // guess next move, the unfinished one included
  EXPECT_EQ(rows[2][3], "1.0%");  // 2 of 200 from the finished session only
  EXPECT_EQ(rows[2][4], "1");   // first try
  EXPECT_EQ(rows[2][5], "2");   // second try: move 2 and the continued session's move 1
  EXPECT_EQ(rows[2][8], "1");   // wrong clicks
  EXPECT_EQ(rows[3][1], "0");
  // 150 s over two sessions is 75 s a session, shown as 01:15.
  EXPECT_EQ(rows[2][11], "01:15");
  ASSERT_EQ(s.visible.size(), 2u);
  // The mistake review is in the list under its own label, with a summary row of its own.
  s.choose_mode_label("Total");
  EXPECT_FALSE(s.mode_filter.has_value());
  // With the mode filter cleared, the mistake review from 6 hours ago comes last because it is the
  // oldest.
  ASSERT_EQ(s.visible.size(), 4u);
  EXPECT_EQ(session_row_texts(s.visible[3])[2], "Mistake Review");
  EXPECT_EQ(session_row_texts(s.visible[3])[9], "1");  // third and later
}

TEST_F(SessionStatisticsTest, SortingFollowsTheHeadingRules) {
  const std::int64_t a = session(hours(1), "full_study", 3, {}, 300);
  const std::int64_t b = session(hours(2), "full_study", 1, {}, 100);
  const std::int64_t c = session(hours(3), "view_game", 2, {}, 300);
  SessionStatistics s = loaded();
  // Session a (1 h, game 3, 300 s), b (2 h, game 1, 100 s) and c (3 h, view_game, game 2, 300 s)
  // load newest first.
  EXPECT_EQ(ids(s.visible), (std::vector<std::int64_t>{a, b, c}));
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> clicks = {
      {"started", {c, b, a}},   // already the descending sort column: ascending now
      {"duration", {b, a, c}},  // ascending, equal durations keep the newest-first order
      {"duration", {a, c, b}},  // descending
      {"db_game_id", {b, c, a}},
      {"game_type", {a, b, c}},
      {"ended", {a, b, c}},     // descending first
  };
  // Each click is applied to the order the previous click left; ended equals started here because
  // each session ends on its start's clock.
  for (const auto& [column, expected] : clicks) {
    s.sort_by(column);
    EXPECT_EQ(ids(s.visible), expected) << column;
  }
}

TEST_F(SessionStatisticsTest, RowTextsAndDurations) {
  // Move 1 is right at once, move 2 on the third try and move 3 only wrong: 2 guessed of 3, three
  // wrong clicks, and 3725 s.
  const std::int64_t id = session(hours(1), "sequential_memorization", 12,
                                  {{1, 1, true}, {2, 1, false}, {2, 2, false}, {2, 3, true}, {3, 1, false}}, 3725);
  const SessionStatistics s = loaded();
  ASSERT_EQ(s.visible.size(), 1u);
  const auto t = session_row_texts(s.visible[0]);
  const std::string started = clock::local_iso(pinned_time() - hours(1)).substr(0, 16);
  // The local ISO time is cut to minutes, and the 'T' between date and time becomes a space.
  EXPECT_EQ(t[0], started.substr(0, 10) + " " + started.substr(11));
  EXPECT_EQ(t[1], t[0]) << "finished on the start's clock";
  // Guessed/attempted/total is 2/3/200, and 2 of 200 moves is 1.0%; 3725 s is 1 h 2 min 5 s.
  const std::vector<std::string> rest = {"Sequential Memorization", "12", "2/3/200", "0", "1.0%", "1", "0", "1",
                                         "1", "3", "2.00", "01:02:05"};
  EXPECT_EQ(std::vector<std::string>(t.begin() + 2, t.end()), rest);
  EXPECT_NE(s.find_session(id), nullptr);
  EXPECT_EQ(s.find_session(id + 1), nullptr);

  // Fractions of a second are dropped, negatives show as zero, hours do not wrap at 24, and under
  // an hour only minutes and seconds show.
  const std::vector<std::pair<double, std::string>> durations = {
      {3725, "01:02:05"}, {59.9, "00:59"}, {0, "00:00"}, {-5, "00:00"}, {360000, "100:00:00"}, {307, "05:07"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(format_stats_duration(seconds), text) << seconds;
}

TEST_F(SessionStatisticsTest, ChartSeriesFromTheSessionsAndTheirClicks) {
  // Day -3: one session, 10 minutes, moves 1 (first try), 60 (second try), 200 (first try).
  session(hours(24 * 3), "full_study", 1, {{1, 1, true}, {60, 1, false}, {60, 2, true}, {200, 1, true}}, 600);
  // Day 0: two sessions, 5 + 2.5 minutes; moves 2 (wrong only), 51 (first), 150 (first).
  session(hours(2), "guess_next_move", 2, {{2, 1, false}, {2, 2, false}}, 300, false);
  session(hours(1), "guess_next_move", 2, {{51, 1, true}, {150, 1, true}}, 150);
  const SessionStatistics all = loaded();
  // Accuracy comes one point per session, oldest first: first-try moves over attempted moves, so 2
  // of 3, 0 of 1, and 2 of 2.
  const ProgressSeries p = progress_series(db(), all.visible);

  ASSERT_EQ(p.accuracy.size(), 3u);
  EXPECT_EQ(p.accuracy[0].started, pinned_time() - hours(72));
  EXPECT_NEAR(p.accuracy[0].percent, 200.0 / 3, 1e-9);
  EXPECT_NEAR(p.accuracy[1].percent, 0.0, 1e-9);
  EXPECT_NEAR(p.accuracy[2].percent, 100.0, 1e-9);

  const std::string today = clock::local_date(pinned_time() - hours(1));
  const std::string first_day = clock::local_date(pinned_time() - hours(72));
  // The days between the first and the last day each get a bar, so there are at least three.
  ASSERT_GE(p.per_day.size(), 3u);
  EXPECT_EQ(p.per_day.front().date, first_day);
  EXPECT_NEAR(p.per_day.front().minutes, 10.0, 1e-9);
  EXPECT_EQ(p.per_day.back().date, today);
  double total = 0;
  for (const DayTotal& d : p.per_day) total += d.minutes;
  // 10 + 5 + 2.5 minutes; the unfinished 300-second session still counts.
  EXPECT_NEAR(total, 17.5, 1e-9);
  EXPECT_NEAR(p.per_day[1].minutes, 0.0, 1e-9) << "a day without study is a zero bar";

  // Phases group moves by move number: moves 1 and 2 fall in the first, 51 to 150 in the second,
  // and 200 in the third.
  EXPECT_EQ(p.phases[0].moves, 2);  // moves 1 and 2
  EXPECT_EQ(p.phases[0].first_try, 1);
  EXPECT_NEAR(p.phases[0].percent, 50.0, 1e-9);
  EXPECT_EQ(p.phases[1].moves, 3);  // 60, 51, 150
  EXPECT_EQ(p.phases[1].first_try, 2);
  EXPECT_EQ(p.phases[2].moves, 1);  // 200
  EXPECT_NEAR(p.phases[2].percent, 100.0, 1e-9);
  EXPECT_FALSE(p.phases_empty());

  // The window's filters narrow the series too.
  SessionStatistics guess = loaded("day");
  guess.choose_mode_label("Guess Next Move");
  const ProgressSeries g = progress_series(db(), guess.visible);
  // Only today's two guess sessions remain, 5 + 2.5 = 7.5 minutes on one day, and neither reaches
  // move 200.
  ASSERT_EQ(g.accuracy.size(), 2u);
  EXPECT_EQ(g.phases[2].moves, 0);
  ASSERT_EQ(g.per_day.size(), 1u);
  EXPECT_NEAR(g.per_day[0].minutes, 7.5, 1e-9);

  // With no sessions, all three series are empty rather than filled with zero entries.
  const ProgressSeries none = progress_series(db(), {});
  EXPECT_TRUE(none.accuracy_empty());
  EXPECT_TRUE(none.per_day_empty());
  EXPECT_TRUE(none.phases_empty());
}

}  // namespace
}  // namespace tavo::test
