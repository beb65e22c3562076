#pragma once
// Injected failures of SQLite writes, for tests that fail each write of a scenario in turn.
//
// WriteFaults puts refusing triggers into a database file: before every insert, update or
// delete of a watched table's row, a check kept in this test program decides whether that
// row write fails. The failure reaches the code under test as an ordinary SQLite error from
// the statement that wrote, on whichever connection wrote it (the program's own, or one a
// worker opens later), so transactions, rollbacks and error texts run as they would after a
// full disk. Each armed failure fires once; the writes before and after it pass.
//
// LockWaits shows when a connection starts waiting for another connection's lock, so a test
// can release a held lock exactly while a writer waits for it, with no sleeping.
#include <cstddef>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}  // namespace SQLite

namespace tavo::test {

// The text every injected failure carries.
inline constexpr const char* INJECTED_FAULT = "injected write fault";

class WriteFaults {
 public:
  // Watches inserts, updates and deletes of the named tables of the file `db` is open on.
  // Connections opened from now on, and `db`, can run the checks. Only one may live at a time.
  WriteFaults(SQLite::Database& db, std::vector<std::string> tables);
  // Drops the triggers (when `db` is still open) and disarms.
  ~WriteFaults();
  WriteFaults(const WriteFaults&) = delete;
  WriteFaults& operator=(const WriteFaults&) = delete;

  // The n-th row write from now on (1-based, counted over every watched table) fails.
  void fail_at(std::size_t n);
  // The next row write of this kind ("insert", "update" or "delete") of `table` fails.
  void fail_next(const std::string& table, const std::string& kind);
  // Every row write seen since construction, as "Table kind", the failed ones included.
  std::vector<std::string> writes() const;
  // Failures that fired since construction.
  int fired() const;

 private:
  SQLite::Database& db_;
  std::vector<std::string> tables_;
};

class LockWaits {
 public:
  // Connections opened from now on report their waits here. Only one may live at a time, and
  // those connections must be closed before it ends.
  LockWaits();
  ~LockWaits();
  LockWaits(const LockWaits&) = delete;
  LockWaits& operator=(const LockWaits&) = delete;

  // Blocks until some connection has waited for a lock `count` times in all (false when that
  // has not happened within 10 s, so a writer that never waits fails the test, not hangs it).
  bool wait_for_waits(int count = 1);
  int waits() const;
};

}  // namespace tavo::test
