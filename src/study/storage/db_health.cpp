#include "study/storage/db_health.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>

#include <SQLiteCpp/SQLiteCpp.h>

#include "support/read_only_db.h"

namespace fs = std::filesystem;

namespace tavo::storage {
namespace {

template <class Check>
DbHealth checked(const fs::path& file, Check check) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  try {
    std::unique_ptr<SQLite::Database> db = open_read_only(file);
    std::string problem = check(*db);
    if (problem.empty() || problem == "ok") return {};
    return {true, problem};
  } catch (const std::exception& e) {
    return {true, e.what()};
  }
}

}  // namespace

DbHealth check_study_db(const fs::path& file) {
  return checked(file, [](SQLite::Database& db) {
    SQLite::Statement q(db, "PRAGMA quick_check(1)");
    return q.executeStep() ? q.getColumn(0).getString() : std::string("no answer from the check");
  });
}

DbHealth check_games_db(const fs::path& file) {
  return checked(file, [](SQLite::Database& db) {
    const bool has_games =
        db.execAndGet("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'Games'").getInt() > 0;
    if (!has_games) return std::string();  // a new or foreign file: opening it creates the table
    // Every row's list columns: the table's pages short of the long records themselves.
    SQLite::Statement rows(db, "SELECT Game_ID, Black_Player, White_Player, Result, Game_Date, Event FROM Games");
    while (rows.executeStep()) {
    }
    // Each index walked whole.
    SQLite::Statement indexes(
        db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'Games' AND sql IS NOT NULL");
    std::vector<std::pair<std::string, std::string>> found;
    while (indexes.executeStep()) found.emplace_back(indexes.getColumn(0).getString(), indexes.getColumn(1).getString());
    for (const auto& [name, sql] : found) {
      // Only this program's own indexes, whose names and conditions are known.
      if (name != "idx_players" && name != "idx_date" && name != "idx_event" && name != "idx_hash") continue;
      db.execAndGet("SELECT count(*) FROM Games INDEXED BY " + name +
                    (name == "idx_hash" ? " WHERE Hash IS NOT NULL" : ""));
    }
    return std::string();
  });
}

DbFailure folder_write_state(const fs::path& folder, const std::vector<fs::path>& files) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) == 0) {
    if (vfs.f_flag & ST_RDONLY) return DbFailure::ReadOnly;
    if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < kMinFreeBytes) return DbFailure::DiskFull;
  }
  if (::access(folder.c_str(), W_OK) != 0) return DbFailure::ReadOnly;
  for (const fs::path& f : files) {
    std::error_code ec;
    if (fs::exists(f, ec) && ::access(f.c_str(), W_OK) != 0) return DbFailure::ReadOnly;
  }
  return DbFailure::None;
}

}  // namespace tavo::storage
