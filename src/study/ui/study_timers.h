#pragma once
// The one-shot timers of a study (clock tick, wrong-click circle, finish, viewer steps).
// Normally each runs on a QTimer of the interface thread; tests switch to manual mode, where
// nothing runs until they fire the pending timers of a given delay.
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

#include "study/core/study_flow.h"

class QTimer;

namespace tavo {

class StudyTimers {
 public:
  // Timers are children of `owner`, so none outlives the window.
  explicit StudyTimers(QObject* owner) : owner_(owner) {}
  ~StudyTimers();
  StudyTimers(const StudyTimers&) = delete;
  StudyTimers& operator=(const StudyTimers&) = delete;

  TimerId schedule(int delay_ms, std::function<void()> fn);
  // Unknown and already fired ids are ignored.
  void cancel(TimerId id);

  // Manual mode (tests): scheduled timers wait for fire(). Switch before scheduling.
  void set_manual(bool manual) { manual_ = manual; }
  // Runs every timer of this delay pending now, oldest first; returns how many ran.
  int fire(int delay_ms);
  int pending(int delay_ms) const;

 private:
  struct Entry {
    int delay = 0;
    std::function<void()> fn;
    QPointer<QTimer> timer;  // none in manual mode
  };
  void run(TimerId id);

  QObject* owner_;
  bool manual_ = false;
  TimerId next_id_ = 1;
  std::map<TimerId, Entry> entries_;  // ids grow, so the map is in scheduling order
};

}  // namespace tavo
