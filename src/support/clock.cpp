/*
 * Gives the program one switchable source of the current time and converts time points to and from
 * the text forms kept in the databases. now() reads a process-wide optional pinned time under a
 * mutex, so tests can set and advance it from any thread. Each formatter splits a time point into
 * whole seconds and microseconds, turns the seconds into a local or UTC calendar time, and prints
 * it. Date-only values are day counts since 1970-01-01, handled through std::chrono calendar types
 * with no time zone.
 */
#include "support/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tavo::clock {
namespace {

std::mutex g_mutex;
// When set, now() returns this instead of the system clock; read and written only under g_mutex.
std::optional<TimePoint> g_fixed;

std::tm to_local_tm(std::time_t t) {
  std::tm tm{};
  // localtime_r and gmtime_r fill the caller's tm instead of a shared static buffer, so calls from
  // several threads do not overwrite each other's results.
  localtime_r(&t, &tm);
  return tm;
}

std::tm to_utc_tm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Splits a time point into whole seconds and microseconds, flooring for times before 1970.
void split(TimePoint t, std::time_t& secs, long& micros) {
  // Integer division truncates toward zero, so the remainder must be fixed up. For -1.5 s, us =
  // -1500000 gives s = -1 and r = -500000. The fix-up turns this into s = -2 and r = 500000, that
  // is 23:59:58.5 on 1969-12-31 UTC.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long s = us / 1000000;
  long long r = us % 1000000;
  if (r < 0) {
    r += 1000000;
    s -= 1;
  }
  secs = static_cast<std::time_t>(s);
  micros = static_cast<long>(r);
}

std::string format_tm(const std::tm& tm, char sep) {
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

TimePoint now() {
  std::lock_guard lock(g_mutex);
  if (g_fixed) return *g_fixed;
  return std::chrono::system_clock::now();
}

void set_fixed_now(std::optional<TimePoint> t) {
  std::lock_guard lock(g_mutex);
  g_fixed = t;
}

void advance(std::chrono::microseconds d) {
  std::lock_guard lock(g_mutex);
  if (g_fixed) *g_fixed += d;
}

std::string local_iso(TimePoint t) {
  std::time_t secs;
  long micros;
  split(t, secs, micros);
  std::string out = format_tm(to_local_tm(secs), 'T');
  // The fraction is printed as six digits with leading zeros: 5 µs gives ".000005".
  // parse_local_iso therefore reads it back exactly.
  if (micros != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ld", micros);
    out += frac;
  }
  return out;
}

std::string now_local_iso() { return local_iso(now()); }

std::string utc_sql(TimePoint t) {
  std::time_t secs;
  long micros;
  split(t, secs, micros);
  // Microseconds are dropped, not rounded: 12:00:00.999999 prints as 12:00:00.
  return format_tm(to_utc_tm(secs), ' ');
}

std::string utc_iso_seconds(TimePoint t) {
  std::time_t secs;
  long micros;
  split(t, secs, micros);
  return format_tm(to_utc_tm(secs), 'T');
}

std::string now_utc_iso_seconds() { return utc_iso_seconds(now()); }

// Takes the first ten characters, the YYYY-MM-DD part, of the local stamp.
std::string local_date(TimePoint t) { return local_iso(t).substr(0, 10); }

std::string today_local() { return local_date(now()); }

std::optional<TimePoint> parse_local_iso(const std::string& text) {
  int y, mo, d, h, mi, s;
  char sep;
  int consumed = 0;
  // %n stores the count of characters read and does not add to the return value, so 7 means every
  // field matched. %c does not skip spaces, which lets a space stand in for the T. Text after the
  // seconds other than a '.' fraction is ignored.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                  &consumed) != 7)
    return std::nullopt;
  if (sep != 'T' && sep != ' ') return std::nullopt;
  long micros = 0;
  // Reads up to six fraction digits, the first worth 100000 µs: ".25" gives 250000 and ".000005"
  // gives 5. Digits past the sixth are ignored, not rounded.
  if (static_cast<size_t>(consumed) < text.size() && text[consumed] == '.') {
    long scale = 100000;
    for (size_t i = consumed + 1; i < text.size() && scale > 0; ++i) {
      char c = text[i];
      if (c < '0' || c > '9') break;
      micros += (c - '0') * scale;
      scale /= 10;
    }
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies at that local time. mktime also
  // normalises out-of-range fields, so a month of 13 rolls into the next year rather than failing.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  // mktime returns -1 both on failure and for the second before the epoch, so -1 is still accepted
  // when the date is 1969-12-31.
  if (secs == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::microseconds(micros);
}

std::optional<long> parse_date_days(const std::string& text) {
  int y, m, d;
  int consumed = 0;
  // consumed != 10 demands exactly four, two and two digits, so "2024-1-150" is rejected. Anything
  // after the tenth character is ignored.
  if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &consumed) != 3 ||
      consumed != 10)
    return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // ok() rejects days the month lacks, such as 2023-02-29 or 2024-04-31, which the range check
  // above lets through.
  if (!ymd.ok()) return std::nullopt;
  // sys_days counts from 1970-01-01, so 1970-01-02 gives 1 and 1969-12-31 gives -1.
  return static_cast<long>(std::chrono::sys_days{ymd}.time_since_epoch().count());
}

std::string date_from_days(long days) {
  // The inverse of parse_date_days: date_from_days(0) is "1970-01-01", and negative counts give
  // dates before 1970.
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace tavo::clock
