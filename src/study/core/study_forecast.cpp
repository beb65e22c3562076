/*
 * Projects the sessions still ahead in the latest spaced-repetition series onto the days from
 * today, one session a day, and pairs them with the mistake deck's cards due per day.
 * series_sessions_ahead reads the latest series session and rebuilds its schedule from the stored
 * games per session and repetitions per game (5 each by default). It then generates each session
 * number up to the total the series needs. It stops at the end of the window or at the first
 * session with no slots.
 */
#include "study/core/study_forecast.h"

#include <stdexcept>

#include "study/core/spaced_repetition.h"
#include "support/clock.h"

namespace tavo {

std::vector<SeriesSessionAhead> series_sessions_ahead(StudyDatabase& db, const std::string& today, int days) {
  const auto first_day = clock::parse_date_days(today);
  // A malformed date throws before the database is read.
  if (!first_day) throw std::invalid_argument("not a date (YYYY-MM-DD): '" + today + "'");
  std::vector<SeriesSessionAhead> out;
  const std::optional<Row> latest = db.sr_get_latest_session();
  if (!latest) return out;
  const auto order = game_order_from_json(latest->get_text("Game_Order_JSON"));
  if (!order || order->empty()) return out;
  const SpacedRepetitionSchedule schedule(static_cast<int>(latest->get_int("Games_Per_Session", 5)),
                                          static_cast<int>(latest->get_int("Repetitions_Per_Game", 5)));
  const bool completed = latest->get_int("Is_Completed") != 0;
  // A finished latest session puts the next number first; an unfinished one is itself first and is
  // the only entry marked started.
  std::int64_t number = latest->get_int("Session_Number") + (completed ? 1 : 0);
  long day = *first_day;
  // Completed_At is local time; its first ten characters are its date.
  if (completed && latest->get_text("Completed_At").substr(0, 10) == today) ++day;
  const std::int64_t last = schedule.calculate_total_sessions_needed(static_cast<int>(order->size()));
  // With days = 30 and first day d, days d to d+29 qualify, so there are at most 30 entries, and
  // fewer when the series ends earlier.
  for (; number <= last && day < *first_day + days; ++number, ++day) {
    const StudySession session = schedule.generate_session(static_cast<int>(number), *order);
    if (session.slots.empty()) break;
    out.push_back({number, clock::date_from_days(day), static_cast<int>(session.slots.size()),
                   !completed && number == latest->get_int("Session_Number")});
  }
  return out;
}

StudyForecast study_forecast(StudyDatabase& db, const MistakeStore& deck, const std::string& today, int days) {
  return StudyForecast{today, deck.forecast(days, today), series_sessions_ahead(db, today, days)};
}

}  // namespace tavo
