/*
 * Injects SQLite write failures through BEFORE triggers whose WHEN clause calls a function
 * registered on every connection, and counts lock waits through a copy of the default VFS whose
 * sleep method reports each call. Both keep process-wide state behind a mutex: the check function
 * reads and updates FaultState on whichever thread runs the write, and the sleep hook bumps
 * WaitState while the test thread waits on it. The auto-extension and the new default VFS only
 * reach connections opened after construction, so WriteFaults and LockWaits must be built before
 * the connections they should affect.
 */
#include "test_support/write_faults.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

namespace tavo::test {
namespace {

constexpr const char* kCheck = "tavo_write_fault";
const char* const kKinds[] = {"insert", "update", "delete"};

// Shared with the connections of worker threads, hence the lock.
struct FaultState {
  std::mutex mutex;
  bool live = false;
  std::size_t seen = 0;
  std::size_t fail_at = 0;  // 0: no failure armed by position
  std::string fail_table, fail_kind;
  std::vector<std::string> writes;
  int fired = 0;
};

FaultState& faults() {
  static FaultState state;
  return state;
}

// Runs as the trigger's WHEN condition: 1 makes the trigger RAISE(ABORT) and 0 lets the write
// through. Each call while live records the write and advances seen; for example, fail_at(2) with
// seen at 5 sets fail_at to 7, so the second write after that returns 1.
void check(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto text = [&](int i) {
    const unsigned char* t = sqlite3_value_text(argv[i]);
    return std::string(t ? reinterpret_cast<const char*>(t) : "");
  };
  FaultState& f = faults();
  std::lock_guard lock(f.mutex);
  // Triggers can outlive a disarmed WriteFaults in a file, so with nothing live every write passes
  // and nothing is recorded.
  if (!f.live) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const std::string table = text(0), kind = text(1);
  f.writes.push_back(table + " " + kind);
  ++f.seen;
  const bool by_position = f.fail_at != 0 && f.seen == f.fail_at;
  const bool by_kind = !f.fail_table.empty() && f.fail_table == table && f.fail_kind == kind;
  const bool fire = by_position || by_kind;
  // Each arm is cleared when it fires, so it fires once; when both match the same write, fired
  // still grows by only one.
  if (by_position) f.fail_at = 0;
  if (by_kind) f.fail_table.clear();
  if (fire) ++f.fired;
  sqlite3_result_int(ctx, fire ? 1 : 0);
}

int add_check(sqlite3* db) {
  return sqlite3_create_function_v2(db, kCheck, 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, check, nullptr,
                                    nullptr, nullptr);
}

// Has the entry-point signature sqlite3_auto_extension expects, and runs for each connection
// opened afterwards.
int add_check_on_open(sqlite3* db, char**, const sqlite3_api_routines*) { return add_check(db); }

std::string trigger_name(const std::string& table, const std::string& kind) {
  return "tavo_fault_" + table + "_" + kind;
}

// ---- lock waits: a default VFS that is the system's own except that it reports sleeps ----

struct WaitState {
  std::mutex mutex;
  std::condition_variable cv;
  int waits = 0;
};

WaitState& wait_state() {
  static WaitState state;
  return state;
}

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_reporting{};

// SQLite's busy handler sleeps between its retries; nothing else here sleeps.
int reporting_sleep(sqlite3_vfs*, int microseconds) {
  {
    WaitState& w = wait_state();
    std::lock_guard lock(w.mutex);
    ++w.waits;
  }
  wait_state().cv.notify_all();
  return g_base->xSleep(g_base, microseconds);
}

}  // namespace

WriteFaults::WriteFaults(SQLite::Database& db, std::vector<std::string> tables) : db_(db), tables_(std::move(tables)) {
  // The auto-extension covers connections opened later, such as a worker's; `db` is already open,
  // so it gets the function directly on the next line.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_check_on_open));
  if (add_check(db_.getHandle()) != SQLITE_OK) throw std::runtime_error("cannot add the fault check");
  {
    FaultState& f = faults();
    std::lock_guard lock(f.mutex);
    // The check comes before any field is reset, so a second instance cannot wipe the live
    // instance's counters.
    if (f.live) throw std::logic_error("one WriteFaults at a time");
    f.live = true;
    f.seen = 0;
    f.fail_at = 0;
    f.fail_table.clear();
    f.writes.clear();
    f.fired = 0;
  }
  // A BEFORE trigger aborts before the row changes, so the error comes from the writing statement
  // itself and the caller's transaction handling runs as usual.
  for (const std::string& table : tables_)
    for (const char* kind : kKinds)
      db_.exec("CREATE TRIGGER IF NOT EXISTS \"" + trigger_name(table, kind) + "\" BEFORE " + kind + " ON \"" +
               table + "\" WHEN " + kCheck + "('" + table + "', '" + kind + "') BEGIN SELECT RAISE(ABORT, '" +
               INJECTED_FAULT + "'); END");
}

WriteFaults::~WriteFaults() {
  {
    FaultState& f = faults();
    std::lock_guard lock(f.mutex);
    // Disarmed before the drops, so any trigger the drops leave behind lets writes pass.
    f.live = false;
  }
  // A null handle means the Database is already closed, so no drop is tried.
  if (!db_.getHandle()) return;
  try {
    for (const std::string& table : tables_)
      for (const char* kind : kKinds) db_.exec("DROP TRIGGER IF EXISTS \"" + trigger_name(table, kind) + "\"");
  } catch (const std::exception&) {
    // A test that leaves its file locked has failed already; the file is thrown away.
  }
}

void WriteFaults::fail_at(std::size_t n) {
  FaultState& f = faults();
  std::lock_guard lock(f.mutex);
  // Counted from the writes already seen: fail_at(1) fails the very next watched write, whatever
  // its table.
  f.fail_at = f.seen + n;
}

void WriteFaults::fail_next(const std::string& table, const std::string& kind) {
  FaultState& f = faults();
  std::lock_guard lock(f.mutex);
  f.fail_table = table;
  f.fail_kind = kind;
}

std::vector<std::string> WriteFaults::writes() const {
  FaultState& f = faults();
  std::lock_guard lock(f.mutex);
  return f.writes;
}

int WriteFaults::fired() const {
  FaultState& f = faults();
  std::lock_guard lock(f.mutex);
  return f.fired;
}

LockWaits::LockWaits() {
  if (g_base) throw std::logic_error("one LockWaits at a time");
  g_base = sqlite3_vfs_find(nullptr);
  // The copy keeps the system VFS's methods and pAppData; only the name and xSleep differ, and
  // pNext is cleared so that registration links it itself.
  g_reporting = *g_base;  // the system's methods, which find their own data through pAppData
  g_reporting.zName = "tavo-lock-waits";
  g_reporting.xSleep = reporting_sleep;
  g_reporting.pNext = nullptr;
  {
    std::lock_guard lock(wait_state().mutex);
    wait_state().waits = 0;
  }
  // The second argument of 1 makes this copy the default, so new connections that name no VFS use
  // it.
  if (sqlite3_vfs_register(&g_reporting, 1) != SQLITE_OK) throw std::runtime_error("cannot register the VFS");
}

LockWaits::~LockWaits() {
  // Clearing g_base lets another LockWaits be built afterwards.
  sqlite3_vfs_unregister(&g_reporting);
  g_base = nullptr;
}

bool LockWaits::wait_for_waits(int count) {
  WaitState& w = wait_state();
  std::unique_lock lock(w.mutex);
  // The predicate is checked under the lock before waiting and after each notify, so waits counted
  // before this call are not missed.
  return w.cv.wait_for(lock, std::chrono::seconds(10), [&] { return w.waits >= count; });
}

int LockWaits::waits() const {
  std::lock_guard lock(wait_state().mutex);
  return wait_state().waits;
}

}  // namespace tavo::test
