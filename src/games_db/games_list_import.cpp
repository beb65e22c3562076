#include "games_db/games_list_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "games_db/games_db.h"
#include "support/log.h"

namespace fs = std::filesystem;

namespace tavo {
namespace {

auto logger() { return log::get("games_list_import"); }

bool has_extension(const fs::path& path, const std::string& lower_ext) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == lower_ext;
}

// Thrown out of the archive's progress callback to stop before the next member. The batch in
// progress is rolled back; earlier batches stay committed.
struct StopImport {};

}  // namespace

std::vector<fs::path> sgf_files_in_folder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (e.is_regular_file(ec) && has_extension(e.path(), ".sgf")) files.push_back(e.path());
  }
  return files;
}

std::int64_t import_sgf_text_file(GamesDatabase& db, const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) throw FileError("cannot read " + file.string() + ": it is a folder");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileError("cannot read " + file.string() + ": " + std::strerror(errno));
  const std::string sgf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw FileError("cannot read " + file.string() + ": read error");
  check_utf8(sgf);
  return db.add_game(sgf);
}

BatchImportResult import_sgf_files(GamesDatabase& db, const std::vector<fs::path>& files,
                                   const ImportStep& proceed) {
  BatchImportResult result;
  const int total = static_cast<int>(files.size());
  for (int i = 0; i < total; ++i) {
    const fs::path& file = files[static_cast<std::size_t>(i)];
    if (proceed && !proceed(i + 1, total, file.filename().string())) {
      result.cancelled = true;
      break;
    }
    try {
      import_sgf_text_file(db, file);
      ++result.imported;
    } catch (const std::exception& e) {
      logger()->info("Skipped {}: {}", file.string(), e.what());
      ++result.failed;
    }
  }
  return result;
}

BatchImportResult import_zip_archive(GamesDatabase& db, const fs::path& archive, const ImportStep& proceed) {
  BatchImportResult result;
  const std::int64_t before = db.get_game_count();
  try {
    const ImportStats stats = db.import_zip_file(archive, [&](int number, int total, const std::string& name) {
      if (proceed && !proceed(number, total, archive.filename().string() + " / " + name)) throw StopImport{};
    });
    result.imported = stats.imported;
    result.failed = stats.duplicates + static_cast<int>(stats.errors.size());
    for (const ImportErrorEntry& e : stats.errors) logger()->info("Skipped {}: {}", e.name, e.message);
  } catch (const StopImport&) {
    // What stays is what counts; how the undone members would have fared is unknown.
    result.cancelled = true;
    result.imported = static_cast<int>(db.get_game_count() - before);
  }
  return result;
}

bool is_importable_path(const fs::path& path) {
  std::error_code ec;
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
    if (total.cancelled) break;
    const BatchImportResult r = import_zip_archive(db, archive, proceed);
    total.imported += r.imported;
    total.failed += r.failed;
    total.cancelled = r.cancelled;
  }
  return total;
}

}  // namespace tavo
