/*
 * Checks date and stamp texts first for the characters at fixed positions, then for value ranges.
 * is_iso_stamp reuses is_iso_date for its first ten characters, and parse_date_days decides
 * whether that date exists.
 */
#include "support/stamps.h"

#include "support/clock.h"

namespace tavo::clock {
namespace {

// Returns false as soon as a position lies past the end, so short texts are rejected without
// reading out of range.
bool digits_at(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int two_digits(const std::string& text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

}  // namespace

bool is_iso_date(const std::string& text) {
  return text.size() == 10 && digits_at(text, 0, 4) && text[4] == '-' && digits_at(text, 5, 2) && text[7] == '-' &&
         digits_at(text, 8, 2) && parse_date_days(text).has_value();
}

bool is_iso_stamp(const std::string& text) {
  if (text.size() < 19 || !is_iso_date(text.substr(0, 10)) || text[10] != 'T' || !digits_at(text, 11, 2) ||
      text[13] != ':' || !digits_at(text, 14, 2) || text[16] != ':' || !digits_at(text, 17, 2)) {
    return false;
  }
  // Second 60 is let through for a leap second; hour 24 is not.
  if (two_digits(text, 11) > 23 || two_digits(text, 14) > 59 || two_digits(text, 17) > 60) return false;
  std::size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // A dot needs at least one digit after it, so a stamp ending in ":05." fails.
    if (i == start) return false;
  }
  if (i < text.size() && text[i] == 'Z') ++i;
  return i == text.size();
}

}  // namespace tavo::clock
