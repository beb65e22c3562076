#pragma once
// What the games list's import commands do, without a window: one SGF file, the SGF files of a
// folder, ZIP archives, and the mixed paths of a drop, each step open to cancelling.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/db_failure.h"

namespace tavo {

class GamesDatabase;

// The files directly in `folder` (not in subfolders) whose names end in ".sgf" in any letter
// case, in the order the folder lists them. Throws std::filesystem::filesystem_error when the
// folder cannot be listed.
std::vector<std::filesystem::path> sgf_files_in_folder(const std::filesystem::path& folder);

// Reads the file, decoded to UTF-8 (decode_sgf_bytes), and adds it with the duplicate check and no extra fields (so Source
// is the record's own SO value). Returns the new Game_ID. Throws FileError,
// TextDecodeError, DuplicateGameError or a database error.
std::int64_t import_sgf_text_file(GamesDatabase& db, const std::filesystem::path& file);

// Asked before each file or archive member with (number from 1, total, name); false stops
// the import before that item.
using ImportStep = std::function<bool(int number, int total, const std::string& name)>;

struct BatchImportResult {
  int imported = 0;  // games added
  int failed = 0;    // files or members skipped: duplicates, unreadable, not UTF-8, refused
  bool cancelled = false;
  // A write failed in a way every later record would too (full disk, disk error, read-only or
  // damaged file): the import stopped, keeping what it had committed, with `left` files or
  // archive members not imported.
  DbFailure stopped = DbFailure::None;
  std::string stop_message{};
  int left = 0;
  bool operator==(const BatchImportResult&) const = default;
};

// Imports each file as import_sgf_text_file does, in batches (GamesDatabase::import_sgf_files);
// a failing file is logged and skipped. A stop keeps what was imported before it.
BatchImportResult import_sgf_files(GamesDatabase& db, const std::vector<std::filesystem::path>& files,
                                   const ImportStep& proceed = {});

// Imports the SGF members of an archive (GamesDatabase::import_zip_file). An archive that
// cannot be read counts one failure. A stop keeps what was imported before it.
BatchImportResult import_zip_archive(GamesDatabase& db, const std::filesystem::path& archive,
                                     const ImportStep& proceed = {});

// What a drop of `paths` imports: SGF files and ZIP archives named directly (any letter case)
// and the SGF files directly inside named folders; anything else is left out. Throws
// std::filesystem::filesystem_error when a named folder cannot be listed.
struct ImportPlan {
  std::vector<std::filesystem::path> sgf_files;
  std::vector<std::filesystem::path> zip_archives;
  bool empty() const { return sgf_files.empty() && zip_archives.empty(); }
};
ImportPlan plan_import(const std::vector<std::filesystem::path>& paths);

// Whether a path names something plan_import takes: an .sgf or .zip file or a folder.
bool is_importable_path(const std::filesystem::path& path);

// Runs a plan: the files first, then the archives; stops at the first refused step or lasting
// write failure (the members of the archives not begun count among those left).
BatchImportResult run_import_plan(GamesDatabase& db, const ImportPlan& plan, const ImportStep& proceed = {});

}  // namespace tavo
