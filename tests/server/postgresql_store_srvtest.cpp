// What only the PostgreSQL store does: a database made before its search tables gets them when
// opened. What every store answers is in store_conformance_srvtest.cpp.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "server/search_cases.h"
#include "server/store_kinds.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

using test::expect_answers_as_the_scan;
using test::fill;
using test::total;

TEST(PostgresqlSearchTest, ADatabaseMadeBeforeTheSearchTablesGetsThemWhenOpened) {
  test::TestDatabase pg(test::StoreKind::postgresql);
  if (!pg.unavailable().empty()) GTEST_SKIP() << pg.unavailable();
  test::TempDir dir;
  SqliteStore sqlite(dir / "server.db", 1);
  fill(sqlite);
  {
    auto store = open_server_store(pg.db(), 1);
    fill(*store);
  }
  pg.column("DROP TRIGGER games_added ON Games; DROP TRIGGER games_changed ON Games; "
            "DROP TRIGGER games_removed ON Games; DROP TABLE Search_Values; DROP TABLE Search_Counts");
  const char* added = "INSERT INTO Games (Collection, Black_Player, White_Player, Tournament) "
                      "VALUES ('a', 'Shin Jinseo', 'Ke Jie', 'Ing Cup')";
  SQLite::Database file((dir / "server.db").string(), SQLite::OPEN_READWRITE);
  file.exec(added);
  pg.column(added);
  auto store = open_server_store(pg.db(), 1);
  EXPECT_EQ(total(*store, "jinseo"), 1);
  EXPECT_EQ(total(*store, "", "ing cup"), 1);
  expect_answers_as_the_scan(*store, sqlite);
}

// Older versions kept a trigram index over the distinct values, which searches no longer read;
// opening such a database drops it, and a new database needs no pg_trgm extension.
TEST(PostgresqlSearchTest, TheTrigramIndexOfOlderDatabasesGoesAndNewOnesNeedNoExtension) {
  test::TestDatabase pg(test::StoreKind::postgresql);
  if (!pg.unavailable().empty()) GTEST_SKIP() << pg.unavailable();
  test::TempDir dir;
  SqliteStore sqlite(dir / "server.db", 1);
  fill(sqlite);
  {
    auto store = open_server_store(pg.db(), 1);
    fill(*store);
  }
  const std::string trigram_index = "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'idx_search_values_trgm'";
  EXPECT_EQ(pg.count("SELECT COUNT(*) FROM pg_extension WHERE extname = 'pg_trgm'"), 0);
  pg.column("CREATE EXTENSION pg_trgm; CREATE INDEX idx_search_values_trgm ON Search_Values "
            "USING gin (tavo_ascii_fold(Value) gin_trgm_ops)");
  ASSERT_EQ(pg.count(trigram_index), 1);
  for (int opened = 0; opened < 2; ++opened) {
    auto store = open_server_store(pg.db(), 1);
    EXPECT_EQ(pg.count(trigram_index), 0);
    EXPECT_EQ(total(*store, "jinseo"), total(sqlite, "jinseo"));
    expect_answers_as_the_scan(*store, sqlite);
  }
}

}  // namespace
}  // namespace tavo::server
