/*
 * Reads the saved number of kept backups from the study history without writing to it, and builds
 * stamps for file names from the local time.
 */
#include "study/storage/start_state.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/storage/study_backups.h"
#include "support/clock.h"
#include "support/read_only_db.h"

namespace fs = std::filesystem;

namespace tavo::storage {

int backups_to_keep(const fs::path& study_db) {
  try {
    std::error_code ec;
    if (!fs::exists(study_db, ec)) return kDefaultBackupsKept;
    std::unique_ptr<SQLite::Database> db = open_read_only(study_db);
    SQLite::Statement q(*db, "SELECT Value FROM Study_Settings WHERE Key = ?");
    q.bind(1, BACKUP_KEEP_SETTING);
    if (!q.executeStep()) return kDefaultBackupsKept;
    // stoi throws on a text with no number, which gives the default. Values below 1, such as "0"
    // or "-3", become 1.
    const int n = std::stoi(q.getColumn(0).getString());
    return n >= 1 ? n : 1;
  } catch (const std::exception&) {
    return kDefaultBackupsKept;
  }
}

std::string file_stamp() {
  // "T" becomes "-" and the colons are dropped, so the time part HH:MM:SS becomes "-HHMMSS".
  std::string t = clock::now_local_iso().substr(0, 19);  // YYYY-MM-DDTHH:MM:SS
  std::string out;
  for (char c : t) {
    if (c == 'T') out += '-';
    else if (c != ':') out += c;
  }
  return out;
}

}  // namespace tavo::storage
