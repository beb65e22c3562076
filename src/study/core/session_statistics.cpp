/*
 * Builds the session statistics data from StudyDatabase rows. load reads up to 300 newest sessions
 * and drops those outside period_filter. It writes each session's attempt breakdown into its Row
 * and folds each mistake review run into one row. refresh_visible then filters sessions by
 * mode_filter and stable-sorts them into visible. The text functions format Row fields into table
 * cells, and aggregate_sessions totals rows for the summary. progress_series splits merged rows
 * back into their card session ids to read per-move first-click results from Guess_Attempts.
 */
#include "study/core/session_statistics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <variant>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_filter.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"

namespace tavo {

namespace {

// Only sequential_memorization gets a different key ("sequential_mem"). An unknown mode gives
// nullopt, and stats_mode_label then shows the raw mode text.
std::optional<const char*> mode_label_key(const std::string& mode) {
  if (mode == "full_study") return "full_study";
  if (mode == "guess_next_move") return "guess_next_move";
  if (mode == "sequential_memorization") return "sequential_mem";
  if (mode == "spaced_repetition") return "spaced_repetition";
  if (mode == "view_game") return "view_game";
  if (mode == "mistake_review") return "mistake_review";
  return std::nullopt;
}

// An empty Game_Mode counts as full_study, for filtering, sorting and the summary alike.
std::string mode_of(const Row& r) {
  const std::string mode = r.get_text("Game_Mode");
  return mode.empty() ? "full_study" : mode;
}

// Formats with the given precision: fixed(66.666, 1) gives "66.7".
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// "2024-03-05T14:07:09.25" -> "2024-03-05 14:07".
std::string short_time(const Row& r, const char* column) {
  std::string t = r.get_text(column).substr(0, 16);
  std::replace(t.begin(), t.end(), 'T', ' ');
  return t;
}

// Seconds since the epoch of a stored local time; the earliest time when unreadable.
double time_key(const Row& r, const char* column) {
  const auto t = clock::parse_local_iso(r.get_text(column));
  // The value -1e300 sorts unreadable times before every readable one when ascending.
  if (!t) return -1e300;
  return std::chrono::duration<double>(t->time_since_epoch()).count();
}

using SortKey = std::variant<double, std::string>;

// Each column yields a single kind of key: numbers as double, and the game type as its lowercased
// label text. So the variant comparison never mixes kinds within one column. An unknown column
// gives 0.0 for every row, and the stable sort then keeps their order.
SortKey sort_key(const Row& r, const std::string& column) {
  if (column == "started") return time_key(r, "Started_At");
  if (column == "ended") return time_key(r, "Completed_At");
  if (column == "game_type") return lower_text(stats_mode_label(mode_of(r)));
  if (column == "db_game_id") return static_cast<double>(r.get_int("Game_ID", 0));
  if (column == "moves") return static_cast<double>(r.get_int("Moves_Guessed", 0));
  if (column == "continuations") return static_cast<double>(r.get_int("Continuation_Count", 0));
  if (column == "completion") return r.get_real("Completion_Percent", 0);
  if (column == "first_try") return static_cast<double>(r.get_int("First_Try_Success", 0));
  if (column == "second_try") return static_cast<double>(r.get_int("Second_Try_Success", 0));
  if (column == "third_plus") return static_cast<double>(r.get_int("Third_Plus_Success", 0));
  if (column == "wrong_moves") return static_cast<double>(r.get_int("Wrong_Moves", 0));
  if (column == "wrong_clicks") return static_cast<double>(r.get_int("Wrong_Clicks", 0));
  if (column == "avg_attempts") return r.get_real("Avg_Attempts_Per_Move", 0);
  if (column == "duration") return r.get_real("Duration_Seconds", 0);
  return 0.0;
}

}  // namespace

std::string stats_mode_label(const std::string& mode) {
  const auto key = mode_label_key(mode);
  // A mode without a key is shown as its own name.
  return key ? tr(*key) : mode;
}

bool started_within(const Row& session, const std::string& period, clock::TimePoint now) {
  if (period == "all") return true;
  // Any period other than "all", "day" or "week" is treated as 30 days, "month" included.
  const int days = period == "day" ? 1 : period == "week" ? 7 : 30;
  const auto started = clock::parse_local_iso(session.get_text("Started_At"));
  // The window is rolling, counted back from now. An unreadable start is never within it.
  return started && *started >= now - std::chrono::hours(24 * days);
}

StatsAggregate aggregate_sessions(const std::vector<Row>& rows) {
  StatsAggregate a;
  double completion_sum = 0, attempts_sum = 0;
  std::int64_t attempts_rows = 0;
  for (const Row& r : rows) {
    ++a.sessions;
    // Completion is summed only over completed sessions, matching the divisor used for
    // avg_completion.
    if (!r.is_null("Completed_At")) {
      ++a.completed;
      completion_sum += r.get_real("Completion_Percent", 0);
    }
    a.seconds += r.get_real("Duration_Seconds", 0);
    a.guessed += r.get_int("Moves_Guessed", 0);
    a.attempted += r.get_int("Moves_Attempted", 0);
    a.first += r.get_int("First_Try_Success", 0);
    a.second += r.get_int("Second_Try_Success", 0);
    a.third_plus += r.get_int("Third_Plus_Success", 0);
    a.wrong_moves += r.get_int("Wrong_Moves", 0);
    a.wrong_clicks += r.get_int("Wrong_Clicks", 0);
    const double avg = r.get_real("Avg_Attempts_Per_Move", 0);
    // Zero averages are skipped. Averages 1.5, 0 and 2.5 give 4.0 / 2 = 2.0.
    if (avg != 0) {
      attempts_sum += avg;
      ++attempts_rows;
    }
  }
  if (a.completed > 0) a.avg_completion = completion_sum / static_cast<double>(a.completed);
  if (attempts_rows > 0) a.avg_attempts = attempts_sum / static_cast<double>(attempts_rows);
  // The average time is taken over all sessions, completed or not.
  if (a.sessions > 0) a.avg_seconds = a.seconds / static_cast<double>(a.sessions);
  return a;
}

std::string format_stats_duration(double seconds) {
  // Negative, NaN or infinite input counts as 0, and fractions are truncated. 3725.9 becomes 3725
  // seconds, which is h 1, m 2, s 5, shown as "01:02:05". 307 seconds is shown as "05:07".
  const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  const long long h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  char buf[64];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, r);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", m, r);
  return buf;
}

std::vector<std::string> summary_row_texts(const std::string& label, const StatsAggregate& a) {
  return {label,
          std::to_string(a.sessions),
          std::to_string(a.guessed) + "/" + std::to_string(a.attempted),
          fixed(a.avg_completion, 1) + "%",
          std::to_string(a.first),
          std::to_string(a.second),
          std::to_string(a.third_plus),
          std::to_string(a.wrong_moves),
          std::to_string(a.wrong_clicks),
          fixed(a.avg_attempts, 2),
          format_stats_duration(a.seconds),
          format_stats_duration(a.avg_seconds)};
}

const std::vector<StatsColumn>& session_table_columns() {
  // Each entry holds the column code, caption key and width. The codes are the names sort_key
  // understands. The list is built once, on first call.
  static const std::vector<StatsColumn> columns = {
      {"started", "started", 135},          {"ended", "end_session", 135},
      {"game_type", "game_type", 145},      {"db_game_id", "db_game_id", 80},
      {"moves", "moves", 95},               {"continuations", "continues", 80},
      {"completion", "completion", 90},     {"first_try", "first_try_short", 55},
      {"second_try", "second_try_short", 55}, {"third_plus", "third_plus_short", 60},
      {"wrong_moves", "wrong_moves", 90},   {"wrong_clicks", "wrong_clicks", 90},
      {"avg_attempts", "avg_attempts", 75}, {"duration", "duration", 80},
  };
  return columns;
}

std::vector<std::string> session_row_texts(const Row& r) {
  const std::int64_t total = r.get_int("Total_Moves", 0);
  std::string moves = std::to_string(r.get_int("Moves_Guessed", 0)) + "/" + std::to_string(r.get_int("Moves_Attempted", 0));
  // Shows guessed/attempted, plus "/total" when the total is known: "12/15/40".
  if (total > 0) moves += "/" + std::to_string(total);
  return {short_time(r, "Started_At"),
          r.is_null("Completed_At") ? std::string() : short_time(r, "Completed_At"),
          stats_mode_label(mode_of(r)),
          r.is_null("Game_ID") ? std::string() : std::to_string(r.get_int("Game_ID")),
          moves,
          std::to_string(r.get_int("Continuation_Count", 0)),
          fixed(r.get_real("Completion_Percent", 0), 1) + "%",
          std::to_string(r.get_int("First_Try_Success", 0)),
          std::to_string(r.get_int("Second_Try_Success", 0)),
          std::to_string(r.get_int("Third_Plus_Success", 0)),
          std::to_string(r.get_int("Wrong_Moves", 0)),
          std::to_string(r.get_int("Wrong_Clicks", 0)),
          fixed(r.get_real("Avg_Attempts_Per_Move", 0), 2),
          format_stats_duration(r.get_real("Duration_Seconds", 0))};
}

void SessionStatistics::load(StudyDatabase& db, clock::TimePoint now) {
  sessions.clear();
  // Filtering by period happens before the breakdown queries, so those queries run only for kept
  // sessions.
  for (Row& r : db.get_session_history_details(300)) {
    if (!started_within(r, period_filter, now)) continue;
    std::int64_t second = 0, third_plus = 0, wrong_moves = 0, wrong_clicks = 0;
    if (const auto b = db.get_session_attempt_breakdown(r.get_int("Session_ID"))) {
      // Attempt 2 adds to the second-try count and attempt 3 or more adds to third_plus. First-try
      // success stays as stored in the row. Without a breakdown, all four counts are 0.
      for (const auto& [attempt, count] : b->correct_by_attempt) {
        if (attempt == 2) second += count;
        if (attempt >= 3) third_plus += count;
      }
      wrong_moves = b->wrong_moves;
      wrong_clicks = b->wrong_clicks;
    }
    r.set("Second_Try_Success", second);
    r.set("Third_Plus_Success", third_plus);
    r.set("Wrong_Moves", wrong_moves);
    r.set("Wrong_Clicks", wrong_clicks);
    sessions.push_back(std::move(r));
  }
  // Merging happens after the period filter, so cards of a run that started outside the period are
  // not folded in.
  sessions = merge_review_runs(std::move(sessions));
  refresh_visible();
}

std::vector<Row> merge_review_runs(std::vector<Row> rows) {
  std::vector<Row> out;
  // Maps a review run id to the index of its merged row in out.
  std::map<std::int64_t, std::size_t> run_at;
  const auto add_int = [](Row& into, const Row& from, const char* column) {
    into.set(column, into.get_int(column, 0) + from.get_int(column, 0));
  };
  for (Row& r : rows) {
    if (mode_of(r) != "mistake_review" || r.is_null("Review_Run_ID")) {
      out.push_back(std::move(r));
      continue;
    }
    const std::int64_t run = r.get_int("Review_Run_ID");
    const std::string id = std::to_string(r.get_int("Session_ID"));
    const auto found = run_at.find(run);
    if (found == run_at.end()) {
      r.set("Review_Session_IDs", id);
      // The average times guessed moves is stored so the merged average weighs each card by its
      // guessed moves. Take 1.5 × 4 = 6 and 2 × 2 = 4: the result is 10 / 6 ≈ 1.67.
      r.set("Weighted_Attempts", r.get_real("Avg_Attempts_Per_Move", 0) * static_cast<double>(r.get_int("Moves_Guessed", 0)));
      run_at.emplace(run, out.size());
      out.push_back(std::move(r));
      continue;
    }
    // Indices are stored rather than references, because out grows as rows are added.
    Row& m = out[found->second];
    m.set("Review_Session_IDs", m.get_text("Review_Session_IDs") + "," + id);
    // Read newest first: each further card started earlier.
    m.set("Started_At", r.get_text("Started_At"));
    // Keeps the latest end time, with times compared as text.
    if (!r.is_null("Completed_At") && (m.is_null("Completed_At") || m.get_text("Completed_At") < r.get_text("Completed_At")))
      m.set("Completed_At", r.get_text("Completed_At"));
    // When cards come from different games, the merged row gets a null Game_ID.
    if (m.get_int("Game_ID", 0) != r.get_int("Game_ID", 0)) m.set("Game_ID", Value{});
    m.set("Duration_Seconds", m.get_real("Duration_Seconds", 0) + r.get_real("Duration_Seconds", 0));
    for (const char* column : {"Total_Moves", "Moves_Attempted", "Moves_Guessed", "First_Try_Success",
                               "Second_Try_Success", "Third_Plus_Success", "Wrong_Moves", "Wrong_Clicks"})
      add_int(m, r, column);
    m.set("Weighted_Attempts", m.get_real("Weighted_Attempts", 0) +
                                   r.get_real("Avg_Attempts_Per_Move", 0) * static_cast<double>(r.get_int("Moves_Guessed", 0)));
  }
  for (Row& m : out) {
    // Every run row has Review_Session_IDs, even a run with a single card, so all of them are
    // recomputed here.
    if (!m.has("Review_Session_IDs")) continue;
    const std::int64_t total = m.get_int("Total_Moves", 0);
    const std::int64_t guessed = m.get_int("Moves_Guessed", 0);
    // Completion is guessed / total: 30 of 40 gives 75.0.
    m.set("Completion_Percent", total > 0 ? 100.0 * static_cast<double>(guessed) / static_cast<double>(total) : 0.0);
    m.set("Avg_Attempts_Per_Move",
          guessed > 0 ? m.get_real("Weighted_Attempts", 0) / static_cast<double>(guessed) : 0.0);
    // A review asks for single moves; there is nothing to continue.
    m.set("Current_Move_Index", total);
    m.set("Continuation_Count", std::int64_t{0});
  }
  return out;
}

void SessionStatistics::refresh_visible() {
  visible.clear();
  for (const Row& r : sessions)
    if (!mode_filter || mode_of(r) == *mode_filter) visible.push_back(r);
  // Keys are computed once per row, and then an index array is sorted rather than the rows
  // themselves.
  std::vector<SortKey> keys;
  std::vector<std::size_t> order(visible.size());
  for (std::size_t i = 0; i < visible.size(); ++i) {
    order[i] = i;
    keys.push_back(sort_key(visible[i], sort_column));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // The reverse case compares b < a, so the sort stays stable and equal keys keep the order of
    // sessions.
    return sort_reverse ? keys[b] < keys[a] : keys[a] < keys[b];
  });
  std::vector<Row> sorted;
  sorted.reserve(visible.size());
  for (std::size_t i : order) sorted.push_back(std::move(visible[i]));
  visible = std::move(sorted);
}

void SessionStatistics::sort_by(const std::string& column) {
  if (column == sort_column) {
    sort_reverse = !sort_reverse;
  } else {
    sort_column = column;
    // A new column sorts descending for the two time columns and ascending otherwise.
    sort_reverse = column == "started" || column == "ended";
  }
  refresh_visible();
}

void SessionStatistics::choose_mode_label(const std::string& label) {
  mode_filter.reset();
  // The label is matched against the translated mode labels. A label that matches none leaves the
  // filter cleared, meaning every mode.
  if (label != tr("total")) {
    for (const char* mode : STATS_MODE_ORDER)
      if (stats_mode_label(mode) == label) {
        mode_filter = mode;
        break;
      }
  }
  refresh_visible();
}

std::vector<std::vector<std::string>> SessionStatistics::summary_rows() const {
  std::vector<std::vector<std::string>> rows;
  // Summary rows are built from sessions, not visible, so the mode filter does not change them.
  // Each mode rescans every session.
  rows.push_back(summary_row_texts(tr("total"), aggregate_sessions(sessions)));
  for (const char* mode : STATS_MODE_ORDER) {
    std::vector<Row> of_mode;
    for (const Row& r : sessions)
      if (mode_of(r) == mode) of_mode.push_back(r);
    rows.push_back(summary_row_texts(stats_mode_label(mode), aggregate_sessions(of_mode)));
  }
  return rows;
}

std::string SessionStatistics::summary_line() const {
  // Unlike summary_rows, this counts only the rows that pass the mode filter.
  const StatsAggregate a = aggregate_sessions(visible);
  return tr("period") + ": " + tr(period_filter) + " | " + tr("mode") + ": " +
         (mode_filter ? stats_mode_label(*mode_filter) : tr("total")) + " | " + tr("sessions") + ": " +
         std::to_string(a.sessions) + " | " + tr("completed") + ": " + std::to_string(a.completed) + " | " +
         tr("moves") + ": " + std::to_string(a.guessed) + "/" + std::to_string(a.attempted) + " | " +
         tr("total_time") + ": " + format_stats_duration(a.seconds);
}

const Row* SessionStatistics::find_session(std::int64_t session_id) const {
  // Linear search. A merged run is found only by its first card's Session_ID. The pointer is valid
  // until sessions is replaced.
  for (const Row& r : sessions)
    if (r.get_int("Session_ID") == session_id) return &r;
  return nullptr;
}

// ---- progress charts ----

bool ProgressSeries::per_day_empty() const {
  // True for an empty vector too.
  return std::all_of(per_day.begin(), per_day.end(), [](const DayTotal& d) { return d.minutes <= 0; });
}

bool ProgressSeries::phases_empty() const {
  return std::all_of(phases.begin(), phases.end(), [](const PhaseAccuracy& p) { return p.moves == 0; });
}

ProgressSeries progress_series(StudyDatabase& db, const std::vector<Row>& sessions) {
  ProgressSeries out;
  // The phases cover moves 1–50, 51–150 and 151 on. A last move of 0 means no end.
  out.phases = {PhaseAccuracy{1, 50}, PhaseAccuracy{51, 150}, PhaseAccuracy{151, 0}};
  std::map<long, double> seconds_per_day;
  // Gives one row per move number. The second column is 1 when that move's first attempt was
  // correct.
  SQLite::Statement moves(db.connection(),
                          "SELECT Move_Number, MAX(CASE WHEN Attempt_Number = 1 AND Is_Correct = 1 "
                          "THEN 1 ELSE 0 END) FROM Guess_Attempts WHERE Session_ID = ? GROUP BY Move_Number");
  for (const Row& r : sessions) {
    const auto started = clock::parse_local_iso(r.get_text("Started_At"));
    if (started) {
      const std::int64_t attempted = r.get_int("Moves_Attempted", 0);
      if (attempted > 0) {
        const double first = static_cast<double>(r.get_int("First_Try_Success", 0));
        // The percentage is capped at 100.
        out.accuracy.push_back({*started, std::min(100.0, first / static_cast<double>(attempted) * 100.0),
                                r.get_int("Session_ID")});
      }
      if (const auto day = clock::parse_date_days(r.get_text("Started_At").substr(0, 10)))
        seconds_per_day[*day] += std::max(0.0, r.get_real("Duration_Seconds", 0));
    }
    std::vector<std::int64_t> ids;
    if (r.has("Review_Session_IDs")) {
      const std::string list = r.get_text("Review_Session_IDs");
      // Splits the id list on commas: "12,13" gives 12 and 13. std::stoll throws on a part that is
      // not a number.
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        ids.push_back(std::stoll(list.substr(at, comma - at)));
        at = comma + 1;
      }
    } else {
      ids.push_back(r.get_int("Session_ID"));
    }
    for (const std::int64_t id : ids) {
      moves.bind(1, static_cast<int64_t>(id));
      while (moves.executeStep()) {
        const int move = moves.getColumn(0).getInt();
        PhaseAccuracy& p = out.phases[move <= 50 ? 0 : move <= 150 ? 1 : 2];
        // The phase reference is taken first, but move numbers below 1 are not counted.
        if (move < 1) continue;
        ++p.moves;
        p.first_try += moves.getColumn(1).getInt();
      }
      // Resetting lets the same prepared statement be bound again for the next id.
      moves.reset();
    }
  }
  std::stable_sort(out.accuracy.begin(), out.accuracy.end(),
                   [](const AccuracyPoint& a, const AccuracyPoint& b) { return a.started < b.started; });
  if (!seconds_per_day.empty()) {
    const long first = seconds_per_day.begin()->first, last = seconds_per_day.rbegin()->first;
    // Gaps are filled with zero days only when the whole span is 62 days or less. Otherwise only
    // days with sessions appear. Days 100 and 103 give four entries, with 101 and 102 at 0.
    const bool fill = last - first <= 62;
    for (long day = first; day <= last; ++day) {
      const auto it = seconds_per_day.find(day);
      if (it == seconds_per_day.end() && !fill) continue;
      out.per_day.push_back({clock::date_from_days(day), it == seconds_per_day.end() ? 0.0 : it->second / 60.0});
    }
  }
  for (PhaseAccuracy& p : out.phases)
    if (p.moves > 0) p.percent = static_cast<double>(p.first_try) / static_cast<double>(p.moves) * 100.0;
  return out;
}

}  // namespace tavo
