#pragma once
// A study database on a fresh temp file with the clock pinned, and raw-SQL helpers to look at
// what was stored.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/db/study_database.h"
#include "support/clock.h"
#include "test_support/temp_dir.h"

namespace tavo::test {

// 2024-03-05 14:07:09.250 UTC: 2024-03-06T03:52:09.250000 in Pacific/Chatham (+13:45), the zone
// CTest runs the tests in, so the stored local stamps below are literals.
inline clock::TimePoint pinned_time() {
  return clock::TimePoint(std::chrono::seconds(1709647629)) + std::chrono::milliseconds(250);
}

class StudyDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::set_fixed_now(pinned_time());
    db_ = std::make_unique<StudyDatabase>(path_);
  }
  void TearDown() override {
    db_.reset();
    clock::set_fixed_now(std::nullopt);
  }

  StudyDatabase& db() { return *db_; }
  SQLite::Database& conn() { return db_->connection(); }

  // The single row of a query on the database's own connection.
  Row one(const std::string& sql) {
    SQLite::Statement q(conn(), sql);
    auto rows = fetch_rows(q);
    EXPECT_EQ(rows.size(), 1u) << sql;
    return rows.empty() ? Row{} : rows.front();
  }
  Row session_row(std::int64_t id) {
    return one("SELECT * FROM Study_Sessions WHERE Session_ID = " + std::to_string(id));
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "study.db";
  std::unique_ptr<StudyDatabase> db_;
};

}  // namespace tavo::test
