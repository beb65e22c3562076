#pragma once
// Copies of the study history (study.db), which cannot be imported again: one a day, made with
// SQLite's online backup when the program starts, the newest few kept, restorable by the window
// and the command-line tool.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace tavo::storage {

// The number of daily copies kept when the setting backup_keep_count is not saved.
inline constexpr int kDefaultBackupsKept = 7;

struct StudyBackup {
  std::filesystem::path file;
  std::string name;  // file name, e.g. "study-2026-12-17.db"; names sort by age
};

// <data folder>/backups
std::filesystem::path backups_dir(const std::filesystem::path& data_folder);

// The copies in the backups folder, newest first.
std::vector<StudyBackup> list_study_backups(const std::filesystem::path& data_folder);

// Makes today's copy ("study-<today>.db", `today` as YYYY-MM-DD) of `study_db` unless it exists,
// then deletes the oldest copies beyond `keep` (at least 1). Nothing when `study_db` does not
// exist. The copy is written under a temporary name and renamed, so a crash or a full disk never
// leaves a partial copy that looks whole. Returns the new copy. Throws on failure, keeping the
// older copies.
std::optional<std::filesystem::path> make_daily_backup(const std::filesystem::path& study_db,
                                                       const std::string& today, int keep);

// Copies the study history of `from` into the open connection `target` page for page, in one
// step that either replaces it whole or leaves it as it was. Throws SQLite::Exception.
void copy_database_into(SQLite::Database& target, const std::filesystem::path& from);

// Replaces the study history at `study_db` (no connection may be open on it) by `backup`:
// the file there now, damaged or not, is kept beside it as "<name>.replaced-<stamp>", then the
// copy is written under a temporary name and renamed into place. Throws on failure, leaving
// the file as it was.
void restore_study_file(const std::filesystem::path& study_db, const std::filesystem::path& backup,
                        const std::string& stamp);

// Copies the live study history into a named copy (before a restore replaces it).
std::filesystem::path backup_now(SQLite::Database& source, const std::filesystem::path& data_folder,
                                 const std::string& name);

}  // namespace tavo::storage
