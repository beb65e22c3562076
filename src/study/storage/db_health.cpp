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
    // Each index walked whole: small beside the records, which a table scan would read (the records
    // of the table's leaves are damaged undetected here; reading one names the file then).
    db.execAndGet("SELECT min(Game_ID), max(Game_ID) FROM Games");
    SQLite::Statement indexes(
        db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'Games' AND sql IS NOT NULL");
    std::vector<std::pair<std::string, std::string>> found;
    while (indexes.executeStep()) found.emplace_back(indexes.getColumn(0).getString(), indexes.getColumn(1).getString());
    for (const auto& [name, sql] : found) {
      std::string condition;
      if (name == "idx_hash") condition = " WHERE Hash IS NOT NULL";
      else if (sql.find(" WHERE ") != std::string::npos || sql.find(" where ") != std::string::npos) continue;
      // Names come from the file's own schema: quoted as identifiers. A count of the index's first
      // column reads every entry (a bare count(*) would pick an index of its own).
      const auto quoted = [](const std::string& id) {
        std::string q = "\"";
        for (char c : id) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
      };
      std::string column;
      {
        SQLite::Statement info(db, "PRAGMA index_info(" + quoted(name) + ")");
        if (info.executeStep()) column = info.getColumn("name").getString();
      }
      if (column.empty()) continue;
      db.execAndGet("SELECT count(" + quoted(column) + ") FROM Games INDEXED BY " + quoted(name) + condition);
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
