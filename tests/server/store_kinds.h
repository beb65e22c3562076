#pragma once
// The server tests run on both stores: a SQLite file, and a fresh database in the throw-away
// PostgreSQL cluster that CTest starts for the run (tests/server/pg_cluster.sh).
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/study_server.h"
#include "test_support/temp_dir.h"

namespace tavo::test {

enum class StoreKind { sqlite, postgresql };

// "Sqlite" or "Postgresql", for the names of parameterised tests.
std::string store_name(const ::testing::TestParamInfo<StoreKind>& info);
inline void PrintTo(StoreKind kind, std::ostream* out) { *out << (kind == StoreKind::sqlite ? "SQLite" : "PostgreSQL"); }

// One test's own database: a SQLite file in a temporary folder, or a new database in the test
// cluster, dropped at the end.
class TestDatabase {
 public:
  explicit TestDatabase(StoreKind kind);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The --db value. A SQLite file while the kind cannot be had, so that servers still start.
  const std::string& db() const { return db_; }
  // Why this kind of database cannot be had here; empty when it can.
  const std::string& unavailable() const { return unavailable_; }
  bool postgresql() const { return !name_.empty(); }

  // Runs a statement (in SQL both stores speak) on its own connection: the first column of
  // every row as text (null as empty).
  std::vector<std::string> column(const std::string& sql) const;
  std::int64_t count(const std::string& sql) const { return std::stoll(column(sql).at(0)); }

 private:
  TempDir dir_;
  std::string db_;
  std::string unavailable_;
  std::string admin_uri_;
  std::string name_;
};

// A fixture run once per store: every test gets its own database of the kind, and the kind's
// tests are skipped, saying why, where the kind cannot be had. Fixture is the suite's own base
// (its members are made before the database, the suite's after it).
template <class Fixture>
class OnStore : public Fixture, public ::testing::WithParamInterface<StoreKind> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    if (!database_.unavailable().empty()) GTEST_SKIP() << database_.unavailable();
  }
  // Points a server at this test's database.
  std::function<void(server::ServerOptions&)> on_this_store() {
    return [this](server::ServerOptions& o) { o.db_path = database_.db(); };
  }

  TestDatabase database_{this->GetParam()};
};

using StoreTest = OnStore<::testing::Test>;

#define TAVO_ON_BOTH_STORES(Suite)                                                                         \
  INSTANTIATE_TEST_SUITE_P(Stores, Suite,                                                                  \
                           ::testing::Values(::tavo::test::StoreKind::sqlite, ::tavo::test::StoreKind::postgresql), \
                           ::tavo::test::store_name)

}  // namespace tavo::test
