#pragma once
// Why a start opens the data folder only to read it, and the bar text that says so.
#include <filesystem>
#include <optional>
#include <string>

namespace tavo::storage {

enum class ReadOnlyCause { DiskFull, ReadOnlyFolder, Damaged };

struct ReadOnlyState {
  ReadOnlyCause cause = ReadOnlyCause::ReadOnlyFolder;
  std::filesystem::path where;  // the data folder, or the damaged file
  bool operator==(const ReadOnlyState&) const = default;
};

// The setting that holds how many daily copies of the study history are kept.
inline constexpr const char* BACKUP_KEEP_SETTING = "backup_keep_count";

// The saved number of kept copies read from the file without writing, else the default
// (kDefaultBackupsKept); at least 1.
int backups_to_keep(const std::filesystem::path& study_db);

// A stamp for file names from the local time: "YYYY-MM-DD-HHMMSS".
std::string file_stamp();

}  // namespace tavo::storage
