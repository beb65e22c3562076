#pragma once
// The busy cursor for a server call that blocks the interface thread (bounded by the call's
// time-out); restored when the scope ends, also by an exception.
#include <QApplication>
#include <QCursor>

namespace tavo::ui {

class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace tavo::ui
