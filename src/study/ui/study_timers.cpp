/*
 * Keeps each scheduled one-shot callback in entries_ under a growing id until it runs or is
 * cancelled. In normal mode each entry also gets a single-shot QTimer parented to owner_, whose
 * timeout calls run. In manual mode no timer is started, and fire() runs the entries of one delay.
 * Both run and cancel erase the entry at once, so a callback runs at most once.
 */
#include "study/ui/study_timers.h"

#include <QTimer>

#include <utility>
#include <vector>

namespace tavo {

// Deletes the QTimers still pending. QPointer gives null for any already destroyed, and deleting
// null does nothing.
StudyTimers::~StudyTimers() {
  for (auto& [id, entry] : entries_) delete entry.timer.data();
}

TimerId StudyTimers::schedule(int delay_ms, std::function<void()> fn) {
  const TimerId id = next_id_++;
  Entry entry{delay_ms, std::move(fn), nullptr};
  if (!manual_) {
    auto* timer = new QTimer(owner_);
    timer->setSingleShot(true);
    // The timer itself is the connection's context, so deleting the timer also drops the
    // connection. The lambda captures only the id and run looks it up again, so a timeout that
    // arrives after cancel does nothing.
    QObject::connect(timer, &QTimer::timeout, timer, [this, id] { run(id); });
    timer->start(delay_ms);
    entry.timer = timer;
  }
  entries_.emplace(id, std::move(entry));
  return id;
}

void StudyTimers::cancel(TimerId id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.timer) it->second.timer->deleteLater();
  entries_.erase(it);
}

void StudyTimers::run(TimerId id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // The callback is moved out and its entry erased before it runs. The callback may then schedule
  // or cancel timers, and a second run of the same id finds nothing.
  std::function<void()> fn = std::move(it->second.fn);
  // run is reached from this timer's own timeout signal, so the timer is only marked for deletion
  // here.
  if (it->second.timer) it->second.timer->deleteLater();
  entries_.erase(it);
  fn();
}

int StudyTimers::fire(int delay_ms) {
  // Ids are collected first because each callback can change entries_. A timer a callback
  // schedules with this delay is not in due and waits for the next fire. Example: ids 3 and 5
  // pending at 1000 ms give fire(1000) == 2, or 1 if 3 cancels 5.
  std::vector<TimerId> due;
  for (const auto& [id, entry] : entries_)
    if (entry.delay == delay_ms) due.push_back(id);
  int ran = 0;
  for (TimerId id : due) {
    if (!entries_.count(id)) continue;  // cancelled by an earlier one
    run(id);
    ++ran;
  }
  return ran;
}

int StudyTimers::pending(int delay_ms) const {
  int n = 0;
  for (const auto& [id, entry] : entries_) n += entry.delay == delay_ms ? 1 : 0;
  return n;
}

}  // namespace tavo
