/*
 * Tracks the sync state and renders it as a status line and a tooltip. The state starts as
 * waiting, becomes syncing on started(), then synced or failed. Each failure raises a counter that
 * sets a doubling retry delay and the next try time. A success clears the counter, reason and next
 * try, and reset() restores the default waiting state.
 */
#include "study/core/sync_status.h"

#include <algorithm>

#include "study/localization/localization.h"

namespace tavo {

std::chrono::seconds SyncStatus::retry_delay(int failures_in_a_row) {
  constexpr std::chrono::seconds first{30};
  constexpr std::chrono::seconds longest{15 * 60};
  std::chrono::seconds delay = first;
  // Doubles once for each failure after the first: 1 gives 30 s, 2 gives 60 s, 3 gives 120 s, and
  // zero or negative counts give 30 s. The loop stops once the delay reaches the cap, and min
  // trims any overshoot, so 30·2^5 = 960 s becomes 900 s.
  for (int i = 1; i < failures_in_a_row && delay < longest; ++i) delay *= 2;
  return std::min(delay, longest);
}

// The failure count and next try are left alone, so a retry that fails again keeps doubling the
// delay.
void SyncStatus::started() { state_ = State::syncing; }

void SyncStatus::succeeded(clock::TimePoint at) {
  state_ = State::synced;
  last_synced_ = at;
  next_try_.reset();
  reason_.clear();
  failures_ = 0;
}

std::chrono::seconds SyncStatus::failed(const std::string& reason, clock::TimePoint at) {
  state_ = State::failed;
  reason_ = reason;
  ++failures_;
  const std::chrono::seconds delay = retry_delay(failures_);
  next_try_ = at + delay;
  return delay;
}

void SyncStatus::reset() { *this = SyncStatus(); }

std::string local_hour_minute(clock::TimePoint t) {
  const std::string iso = clock::local_iso(t);  // YYYY-MM-DDTHH:MM:SS...
  // Characters 11 to 15 of the ISO text are HH:MM; a shorter string is returned unchanged.
  return iso.size() >= 16 ? iso.substr(11, 5) : iso;
}

std::string SyncStatus::line_text() const {
  switch (state_) {
    case State::syncing: return tr("sync_state_syncing");
    // The synced state is set only by succeeded(), which also sets last_synced_, so the optional
    // holds a value here.
    case State::synced: return format_message(tr("sync_state_synced"), {{"time", local_hour_minute(*last_synced_)}});
    case State::failed: return format_message(tr("sync_state_failed"), {{"reason", reason_}});
    case State::waiting: break;
  }
  return tr("sync_state_waiting");
}

std::string SyncStatus::tooltip() const {
  switch (state_) {
    case State::syncing: return tr("sync_tip_syncing");
    case State::synced: return format_message(tr("sync_tip_synced"), {{"time", local_hour_minute(*last_synced_)}});
    case State::failed:
      return format_message(tr("sync_tip_failed"),
                            {{"reason", reason_}, {"next", next_try_ ? local_hour_minute(*next_try_) : "-"}});
    case State::waiting: break;
  }
  return tr("sync_tip_waiting");
}

}  // namespace tavo
