/*
 * Keeps copies of the study history in <data folder>/backups. write_copy is the shared step:
 * SQLite's online backup into a ".partial" file, then a rename onto the target. make_daily_backup,
 * restore_study_file and backup_now all write through it, while copy_database_into copies straight
 * into an open connection. Copies are named "study-<day>.db", and the newest-first order of
 * list_study_backups decides which copies make_daily_backup deletes. copy_database_into and
 * restore_study_file both refuse a source without a Study_Sessions table.
 */
#include "study/storage/study_backups.h"

#include <algorithm>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "support/log.h"
#include "support/read_only_db.h"

namespace fs = std::filesystem;

namespace tavo::storage {
namespace {

auto logger() { return log::get("study_backups"); }

bool is_backup_name(const std::string& name) {
  // 9 is the length of "study-" plus ".db", so at least one character must stand between them.
  return name.size() > 9 && name.rfind("study-", 0) == 0 && name.substr(name.size() - 3) == ".db";
}

// Writes the whole of `source` into a new file at `target` through a temporary name.
void write_copy(SQLite::Database& source, const fs::path& target) {
  fs::path partial = target;
  partial += ".partial";
  std::error_code ec;
  // Clears a partial file left by an interrupted earlier copy; an error here is ignored.
  fs::remove(partial, ec);
  try {
    {
      SQLite::Database out(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      SQLite::Backup backup(out, source);
      // -1 copies every page in one step.
      backup.executeStep(-1);
      // A copy stands alone: no journal beside it.
      out.exec("PRAGMA journal_mode=DELETE");
    }
    fs::rename(partial, target);
  } catch (...) {
    // On any failure the partial file goes and the target is untouched.
    fs::remove(partial, ec);
    throw;
  }
}

}  // namespace

fs::path backups_dir(const fs::path& data_folder) { return data_folder / "backups"; }

std::vector<StudyBackup> list_study_backups(const fs::path& data_folder) {
  std::vector<StudyBackup> out;
  std::error_code ec;
  // A missing backups folder sets ec, so the loop never runs and the list is empty.
  for (fs::directory_iterator it(backups_dir(data_folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_backup_name(name) && it->is_regular_file(ec)) out.push_back({it->path(), name});
  }
  // Names hold the day as YYYY-MM-DD, so the descending text order is newest first.
  std::sort(out.begin(), out.end(), [](const StudyBackup& a, const StudyBackup& b) { return a.name > b.name; });
  return out;
}

std::optional<fs::path> make_daily_backup(const fs::path& study_db, const std::string& today, int keep) {
  std::error_code ec;
  if (!fs::exists(study_db, ec)) return std::nullopt;
  const fs::path folder = study_db.parent_path();
  const fs::path target = backups_dir(folder) / ("study-" + today + ".db");
  std::optional<fs::path> made;
  // A copy already made today is left as it is.
  if (!fs::exists(target, ec)) {
    fs::create_directories(backups_dir(folder));
    std::unique_ptr<SQLite::Database> source = open_read_only(study_db);
    write_copy(*source, target);
    logger()->info("Backed up {} to {}", study_db.string(), target.string());
    made = target;
  }
  const std::vector<StudyBackup> all = list_study_backups(folder);
  // A keep below 1 is read as 1. With keep 7 and 9 copies, indexes 7 and 8, the two oldest, are
  // removed; a copy made just now counts among the kept.
  for (std::size_t i = static_cast<std::size_t>(std::max(1, keep)); i < all.size(); ++i) {
    fs::remove(all[i].file, ec);
    // A copy that cannot be removed is only logged and stays.
    if (ec) logger()->warn("Old backup {} not removed: {}", all[i].file.string(), ec.message());
  }
  return made;
}

void copy_database_into(SQLite::Database& target, const fs::path& from) {
  std::unique_ptr<SQLite::Database> source = open_read_only(from);
  // The copy must be a study history, not any database.
  if (source->execAndGet("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'Study_Sessions'")
          .getInt() == 0)
    throw SQLite::Exception(from.string() + " holds no study history", SQLITE_NOTADB);
  // The target connection's contents are replaced by the source's pages.
  SQLite::Backup backup(target, *source);
  backup.executeStep(-1);
}

void restore_study_file(const fs::path& study_db, const fs::path& backup, const std::string& stamp) {
  {
    std::unique_ptr<SQLite::Database> source = open_read_only(backup);
    if (source->execAndGet("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'Study_Sessions'")
            .getInt() == 0)
      throw SQLite::Exception(backup.string() + " holds no study history", SQLITE_NOTADB);
    fs::path incoming = study_db;
    incoming += ".restoring";
    // The new file is written whole before anything is moved, so a failure here leaves study_db as
    // it was.
    write_copy(*source, incoming);
    std::error_code ec;
    if (fs::exists(study_db, ec)) {
      fs::path kept = study_db;
      kept += ".replaced-" + stamp;
      fs::rename(study_db, kept);
      // The -wal and -shm files move with the old file, so they stay paired with it rather than
      // with the restored copy.
      for (const char* side : {"-wal", "-shm"}) {
        fs::path from = study_db, to = kept;
        from += side;
        to += side;
        if (fs::exists(from, ec)) fs::rename(from, to);
      }
    }
    fs::rename(incoming, study_db);
  }
  logger()->warn("Restored {} from {}", study_db.string(), backup.string());
}

fs::path backup_now(SQLite::Database& source, const fs::path& data_folder, const std::string& name) {
  fs::create_directories(backups_dir(data_folder));
  // The name is used as given; a copy with the same name is replaced by the rename.
  const fs::path target = backups_dir(data_folder) / name;
  write_copy(source, target);
  return target;
}

}  // namespace tavo::storage
