#pragma once
// The one source of "now" for the whole program, and the time stamp forms stored in the
// databases. Tests may pin the clock with set_fixed_now().
#include <chrono>
#include <optional>
#include <string>

namespace tavo::clock {

using TimePoint = std::chrono::system_clock::time_point;

// Current time: the pinned time when one is set, else the system clock.
TimePoint now();

// Pins the clock (tests); std::nullopt returns to the system clock.
void set_fixed_now(std::optional<TimePoint> t);
// Moves a pinned clock forward; no effect when the clock is not pinned.
void advance(std::chrono::microseconds d);

// Local time "YYYY-MM-DDTHH:MM:SS.ffffff"; the fraction is left out when it is zero.
std::string local_iso(TimePoint t);
std::string now_local_iso();

// UTC "YYYY-MM-DD HH:MM:SS", the form SQLite's CURRENT_TIMESTAMP writes.
std::string utc_sql(TimePoint t);
// UTC whole seconds "YYYY-MM-DDTHH:MM:SS" without zone suffix.
std::string utc_iso_seconds(TimePoint t);
std::string now_utc_iso_seconds();

// Local calendar date "YYYY-MM-DD".
std::string local_date(TimePoint t);
std::string today_local();

// Parses "YYYY-MM-DDTHH:MM:SS[.ffffff]" (a space may stand for the T) as local time.
std::optional<TimePoint> parse_local_iso(const std::string& text);
// Parses "YYYY-MM-DD" into a day count since 1970-01-01 (calendar arithmetic, no zone).
std::optional<long> parse_date_days(const std::string& text);
// The calendar date of a day count since 1970-01-01.
std::string date_from_days(long days);

}  // namespace tavo::clock
