#pragma once
// The session statistics without a window: the recent sessions with their click breakdowns,
// the period and mode filters, the per-mode summary, the column sort, the texts of both
// tables, and the series the progress charts are drawn from.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/sqlite_row.h"

namespace tavo {

class StudyDatabase;

// The modes with a summary row and a filter entry, in this order.
inline constexpr std::array<const char*, 6> STATS_MODE_ORDER = {
    "full_study", "guess_next_move", "sequential_memorization", "spaced_repetition", "view_game",
    "mistake_review"};

// The label of a mode in the interface language; a mode outside the order is its own name.
std::string stats_mode_label(const std::string& mode);

// "all", "month", "week", "day".
inline constexpr std::array<const char*, 4> STATS_PERIODS = {"all", "month", "week", "day"};

// Whether a session started within the period before `now` (rolling 1, 7 or 30 days); an
// unreadable start passes only "all".
bool started_within(const Row& session, const std::string& period, clock::TimePoint now);

struct StatsAggregate {
  std::int64_t sessions = 0;
  std::int64_t completed = 0;
  double seconds = 0;
  std::int64_t guessed = 0;
  std::int64_t attempted = 0;
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::int64_t third_plus = 0;
  std::int64_t wrong_moves = 0;
  std::int64_t wrong_clicks = 0;
  double avg_completion = 0;  // over the completed sessions only
  double avg_attempts = 0;    // over the sessions whose average is not 0
  double avg_seconds = 0;
};
StatsAggregate aggregate_sessions(const std::vector<Row>& rows);

// "h:mm:ss" as "01:02:03" from one hour on, else "05:07"; the fraction is dropped.
std::string format_stats_duration(double seconds);

// The twelve cells of a summary row.
std::vector<std::string> summary_row_texts(const std::string& label, const StatsAggregate& a);

// The session table's columns, in order.
struct StatsColumn {
  const char* code;
  const char* caption_key;
  int width;
};
const std::vector<StatsColumn>& session_table_columns();
// The fourteen cells of a session row.
std::vector<std::string> session_row_texts(const Row& session);

// The window's state and its rules; the window shows what this holds.
class SessionStatistics {
 public:
  std::string period_filter = "all";
  std::optional<std::string> mode_filter;  // none: every mode
  std::string sort_column = "started";
  bool sort_reverse = true;
  // The period's sessions with their breakdowns, newest start first; no mode filter.
  std::vector<Row> sessions;
  // The mode filter's sessions, sorted.
  std::vector<Row> visible;

  // Reads the 300 newest sessions, keeps the period's, adds the breakdowns (Second_Try_Success,
  // Third_Plus_Success, Wrong_Moves, Wrong_Clicks; 0 without one), makes each mistake review run
  // one entry (merge_review_runs), filters by mode and sorts.
  void load(StudyDatabase& db, clock::TimePoint now);
  // Filters and sorts `sessions` again into `visible`.
  void refresh_visible();
  // The same column reverses; another one sorts descending for the two times, else ascending.
  void sort_by(const std::string& column);
  // A drop-down entry: "Total" (in the interface language) clears the filter, a mode label sets it.
  void choose_mode_label(const std::string& label);

  // The Total row, then one per mode of the order, over `sessions` (the period only).
  std::vector<std::vector<std::string>> summary_rows() const;
  // Period, mode, sessions, completed, moves and time of the visible sessions.
  std::string summary_line() const;
  const Row* find_session(std::int64_t session_id) const;
};

// The card studies of one mistake review run (newest first, as read) as one entry: its
// counts summed, its first start and last end, no game when the cards are of several games,
// Review_Session_IDs listing the card studies ("12,13"), and never continuable. Other rows
// pass unchanged, in their order.
std::vector<Row> merge_review_runs(std::vector<Row> rows);

// ---- progress charts ----

struct AccuracyPoint {
  clock::TimePoint started;
  double percent = 0;  // moves found at the first click / moves attempted * 100
  std::int64_t session_id = 0;
};

struct DayTotal {
  std::string date;  // local "YYYY-MM-DD"
  double minutes = 0;
};

struct PhaseAccuracy {
  int first_move = 0;  // 1, 51, 151
  int last_move = 0;   // 50, 150, 0 for no end
  std::int64_t moves = 0;      // moves with at least one click
  std::int64_t first_try = 0;  // of them, found at the first click
  double percent = 0;
};

struct ProgressSeries {
  std::vector<AccuracyPoint> accuracy;  // oldest first; sessions without attempted moves left out
  std::vector<DayTotal> per_day;        // oldest first; gaps of up to 62 days filled with zero days
  std::array<PhaseAccuracy, 3> phases{};
  bool accuracy_empty() const { return accuracy.empty(); }
  bool per_day_empty() const;
  bool phases_empty() const;
};

// The series for the given sessions (the window's visible ones), phases from their clicks.
ProgressSeries progress_series(StudyDatabase& db, const std::vector<Row>& sessions);

}  // namespace tavo
