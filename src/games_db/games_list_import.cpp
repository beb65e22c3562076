/*
 * Turns the games list's import commands into calls on GamesDatabase: dropped paths are sorted
 * into SGF files and ZIP archives, files and archive members are imported in batches, and each
 * run's ImportStats becomes a BatchImportResult. asking() wraps the caller's ImportStep into an
 * ImportProgress that throws ImportCancelled on a refusal, which the database side catches.
 * run_import_plan imports the loose files first, then each archive in turn, summing the results;
 * after a lasting write failure, the members of the remaining archives are only counted as left.
 */
#include "games_db/games_list_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "games_db/games_db.h"
#include "games_db/sgf_encoding.h"
#include "support/log.h"
#include "support/zip_reader.h"

namespace fs = std::filesystem;

namespace tavo {
namespace {

auto logger() { return log::get("games_list_import"); }

// Compares only the last extension, ignoring letter case: "a.SGF" matches ".sgf", while
// "a.sgf.bak" has ".bak" and does not.
bool has_extension(const fs::path& path, const std::string& lower_ext) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == lower_ext;
}

}  // namespace

std::vector<fs::path> sgf_files_in_folder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    std::error_code ec;
    // With the error_code form, an entry whose type cannot be read is skipped instead of thrown;
    // the iterator itself still throws when the folder cannot be listed.
    if (e.is_regular_file(ec) && has_extension(e.path(), ".sgf")) files.push_back(e.path());
  }
  return files;
}

std::int64_t import_sgf_text_file(GamesDatabase& db, const fs::path& file) {
  std::error_code ec;
  // A failing check leaves ec set and reads as not a folder, so the open below reports the error
  // instead.
  if (fs::is_directory(file, ec)) throw FileError("cannot read " + file.string() + ": it is a folder");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileError("cannot read " + file.string() + ": " + std::strerror(errno));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() catches a failure partway through the read, which the check after opening cannot see.
  if (in.bad()) throw FileError("cannot read " + file.string() + ": read error");
  return db.add_game(decode_sgf_bytes(std::move(bytes)));
}

namespace {

// Asks `proceed` before each record and stops the import when it says no.
ImportProgress asking(const ImportStep& proceed, const std::string& prefix = "") {
  // An empty ImportProgress lets the database side skip asking altogether.
  if (!proceed) return {};
  // proceed is captured by reference, so it must outlive the callback; each caller uses the
  // callback only within one import call. prefix is copied because callers pass a temporary.
  return [&proceed, prefix](int number, int total, const std::string& name) {
    if (!proceed(number, total, prefix + name)) throw ImportCancelled{};
  };
}

BatchImportResult result_of(const ImportStats& stats) {
  for (const ImportErrorEntry& e : stats.errors) logger()->info("Skipped {}: {}", e.name, e.message);
  // Duplicates and every skipped record (unreadable, undecodable, refused) are folded into one
  // failed count.
  return {stats.imported, stats.duplicates + static_cast<int>(stats.errors.size()), stats.cancelled,
          stats.stopped, stats.stop_message, stats.left};
}

// SGF members of an archive that was not begun; an unreadable one counts as one.
int sgf_members(const fs::path& archive) {
  try {
    // Opened only to count the members that would have been imported, by their extension.
    const ZipReader zip(archive);
    return static_cast<int>(std::count_if(zip.entries().begin(), zip.entries().end(),
                                          [](const ZipEntry& e) { return has_extension(e.name, ".sgf"); }));
  } catch (const std::exception&) {
    // An unreadable archive counts as one left, just as import_zip_archive would count it as one
    // failure.
    return 1;
  }
}

}  // namespace

BatchImportResult import_sgf_files(GamesDatabase& db, const std::vector<fs::path>& files,
                                   const ImportStep& proceed) {
  // The duplicate check stays on, and Source is not taken from file names.
  return result_of(db.import_sgf_files(files, asking(proceed), false, false));
}

BatchImportResult import_zip_archive(GamesDatabase& db, const fs::path& archive, const ImportStep& proceed) {
  return result_of(db.import_zip_file(archive, asking(proceed, archive.filename().string() + " / ")));
}

bool is_importable_path(const fs::path& path) {
  std::error_code ec;
  // A folder counts even if it holds no SGF files.
  if (fs::is_directory(path, ec)) return true;
  return fs::is_regular_file(path, ec) && (has_extension(path, ".sgf") || has_extension(path, ".zip"));
}

ImportPlan plan_import(const std::vector<fs::path>& paths) {
  ImportPlan plan;
  for (const fs::path& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (fs::path& f : sgf_files_in_folder(p)) plan.sgf_files.push_back(std::move(f));
    } else if (fs::is_regular_file(p, ec)) {
      if (has_extension(p, ".sgf")) plan.sgf_files.push_back(p);
      else if (has_extension(p, ".zip")) plan.zip_archives.push_back(p);
    }
  }
  return plan;
}

BatchImportResult run_import_plan(GamesDatabase& db, const ImportPlan& plan, const ImportStep& proceed) {
  BatchImportResult total = import_sgf_files(db, plan.sgf_files, proceed);
  for (const fs::path& archive : plan.zip_archives) {
    // After a refusal nothing more is imported or counted.
    if (total.cancelled) break;
    if (total.stopped != DbFailure::None) {
      total.left += sgf_members(archive);
      continue;
    }
    const BatchImportResult r = import_zip_archive(db, archive, proceed);
    total.imported += r.imported;
    total.failed += r.failed;
    // Overwritten rather than combined: had an earlier step cancelled or stopped, the loop would
    // not reach here.
    total.cancelled = r.cancelled;
    total.stopped = r.stopped;
    total.stop_message = r.stop_message;
    total.left += r.left;
  }
  return total;
}

}  // namespace tavo
