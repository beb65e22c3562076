#pragma once
// One program's study database as its window holds it: its own connection and mistake store.
#include <cstdint>
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/core/mistakes.h"
#include "support/sqlite_row.h"

namespace tavo::test {

struct StudyProgram {
  explicit StudyProgram(const std::filesystem::path& file)
      : path(file), db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE), store(db) {
    configure_connection(db);
  }
  // Cards and studied games not yet sent.
  std::int64_t unsynced_count() {
    auto u = store.unsynced();
    return static_cast<std::int64_t>(u["cards"].size() + u["games"].size());
  }

  std::filesystem::path path;
  SQLite::Database db;
  MistakeStore store;
};

}  // namespace tavo::test
