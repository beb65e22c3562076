#pragma once
// What the user line says about the background sync of the deck, and when a failed sync is
// tried again by itself while the program runs.
#include <chrono>
#include <optional>
#include <string>

#include "support/clock.h"

namespace tavo {

class SyncStatus {
 public:
  enum class State { waiting, syncing, synced, failed };

  // Waits after 1, 2, 3... failures in a row: 30 s, doubling, at most 15 minutes.
  static std::chrono::seconds retry_delay(int failures_in_a_row);

  void started();
  void succeeded(clock::TimePoint at);
  // Returns how long to wait before the next try.
  std::chrono::seconds failed(const std::string& reason, clock::TimePoint at);
  // Signed out or another account: nothing is known about the new account's sync yet.
  void reset();

  State state() const { return state_; }
  int failures_in_a_row() const { return failures_; }
  const std::string& reason() const { return reason_; }
  std::optional<clock::TimePoint> next_try() const { return next_try_; }

  // "synced at 09:12", "syncing…", "not synced: <reason>", "not synced yet" (catalogue texts).
  std::string line_text() const;
  std::string tooltip() const;

 private:
  State state_ = State::waiting;
  std::optional<clock::TimePoint> last_synced_;
  std::optional<clock::TimePoint> next_try_;
  std::string reason_;
  int failures_ = 0;
};

// "HH:MM" of a time point in local time.
std::string local_hour_minute(clock::TimePoint t);

}  // namespace tavo
