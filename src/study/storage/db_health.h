#pragma once
// Checks at start that the two databases can be read, before anything writes to them, and
// whether the data folder can take writes at all.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/db_failure.h"

namespace tavo::storage {

struct DbHealth {
  bool damaged = false;
  std::string detail;  // what SQLite reports about the first problem
};

// The study history: SQLite's quick check of every page (a small file). A missing file is fine.
DbHealth check_study_db(const std::filesystem::path& file);
// The games database, cheaply enough for every start at 100,000 games: the header, the schema,
// both ends of the table and every index walked whole. Damage inside the records themselves is
// not looked for (that would read the whole file). A missing file is fine.
DbHealth check_games_db(const std::filesystem::path& file);

// Free bytes below which the disk counts as full at start: SQLite needs room for its journal and
// shared-memory files before the first write.
inline constexpr std::uint64_t kMinFreeBytes = 1024 * 1024;

// Whether the data folder and the given files in it can be written now: DiskFull when the disk
// has less than kMinFreeBytes free, ReadOnly when the folder or a file refuses writing (mode, a
// read-only mount, an immutable flag), else None. Writes nothing.
DbFailure folder_write_state(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

}  // namespace tavo::storage
