#pragma once
// What is due in the days ahead: the mistake cards due on each day and the sessions of the
// spaced-repetition series still to study, one a day. The statistics window and the command
// line show it.
#include <cstdint>
#include <string>
#include <vector>

#include "study/core/mistakes.h"
#include "study/db/study_database.h"

namespace tavo {

inline constexpr int FORECAST_DAYS = 30;

struct SeriesSessionAhead {
  std::int64_t session_number = 0;
  std::string date;  // local "YYYY-MM-DD"
  int games = 0;
  bool started = false;  // the session under way
  bool operator==(const SeriesSessionAhead&) const = default;
};

// The sessions of the owner's series from the one under way (or the next) to its last, one a
// day: the first today, unless a session of the series was finished today, then tomorrow.
// Only those within `days` days of `today`; none without a series or once it is through.
std::vector<SeriesSessionAhead> series_sessions_ahead(StudyDatabase& db, const std::string& today,
                                                      int days = FORECAST_DAYS);

struct StudyForecast {
  std::string today;
  std::vector<std::int64_t> cards;  // cards due on each day from today (overdue ones on the first)
  std::vector<SeriesSessionAhead> sessions;
};

StudyForecast study_forecast(StudyDatabase& db, const MistakeStore& deck, const std::string& today,
                             int days = FORECAST_DAYS);

}  // namespace tavo
