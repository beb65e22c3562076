/*
 * Tests the Row values that fetch_rows returns and the settings that configure_connection applies.
 * Row getters convert between kinds, and they fall back to a default or report null both for NULL
 * and for unknown columns. row_to_json keeps each column's own kind.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "support/sqlite_row.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

TEST(RowTest, ReadsEveryKindAndConverts) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  SQLite::Statement q(db, "SELECT 7 AS i, 2.5 AS r, 'x' AS t, NULL AS n, '42' AS s");
  auto rows = fetch_rows(q);
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r.get_int("i"), 7);
  EXPECT_EQ(r.get_real("r"), 2.5);
  // Reading a real as an integer truncates 2.5 to 2, and the text '42' converts to 42.
  EXPECT_EQ(r.get_int("r"), 2);
  EXPECT_EQ(r.get_text("t"), "x");
  EXPECT_TRUE(r.is_null("n"));
  EXPECT_EQ(r.get_int("n", -1), -1);
  EXPECT_EQ(r.get_int("s"), 42);
  EXPECT_EQ(r.get_text("i"), "7");
  EXPECT_TRUE(r.is_null("missing"));
  EXPECT_EQ(row_to_json(r), nlohmann::json::parse(R"({"i":7,"r":2.5,"t":"x","n":null,"s":"42"})"));
}

TEST(RowTest, ConfiguredConnectionUsesWalAndRefusesNonDatabases) {
  test::TempDir dir;
  {
    SQLite::Database db((dir / "a.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configure_connection(db);
    // synchronous 1 is NORMAL, and foreign_keys stays off.
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("PRAGMA synchronous").getInt(), 1);
    EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 0);
  }
  // 4096 bytes of 'z' are not a database header, so the first statement that configure_connection
  // runs throws.
  test::write_file(dir / "b.db", std::string(4096, 'z'));
  SQLite::Database bad((dir / "b.db").string(), SQLite::OPEN_READWRITE);
  EXPECT_THROW(configure_connection(bad), SQLite::Exception);
}

}  // namespace
}  // namespace tavo
