#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli_games_common.h"

namespace fs = std::filesystem;

namespace tavo::cli {
namespace {

const char* const kUsage =
    "usage: tavo-study-cli import [--db PATH] [--skip-duplicate-check] PATH...\n"
    "\n"
    "Adds games to the games database. Each PATH is an .sgf file, a folder (the .sgf files\n"
    "directly in it) or a .zip archive (every .sgf member). Errors and progress go to stderr;\n"
    "the last line on stdout is 'imported N, duplicates D, errors E'.\n"
    "\n"
    "  --db PATH               games database (default: games.db in the data folder)\n"
    "  --skip-duplicate-check  store games even when their moves are already stored\n"
    "\n"
    "Exit status: 0 when every path could be read, 1 otherwise, 2 for bad arguments.\n";

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

class Importer {
 public:
  Importer(GamesDatabase& db, bool skip_duplicate_check)
      : db_(db), skip_(skip_duplicate_check), show_progress_(isatty(STDERR_FILENO) == 1) {}

  // False when the path could not be read.
  bool import_path(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return path_error(path, "no such file or folder");
    if (fs::is_directory(st)) return import_folder(path);
    const std::string ext = lower_extension(path);
    if (ext == ".zip") return import_zip(path);
    if (ext == ".sgf") {
      progress(1, 1, path.filename().string());
      return import_file(path);
    }
    return path_error(path, "not an .sgf file, a folder or a .zip archive");
  }

  void finish() {
    end_progress();
    std::printf("imported %d, duplicates %d, errors %d\n", imported_, duplicates_, errors_);
  }

 private:
  bool import_folder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && lower_extension(it->path()) == ".sgf") files.push_back(it->path());
    }
    if (ec) return path_error(folder, ec.message());
    std::sort(files.begin(), files.end());
    const ImportStats stats = db_.import_sgf_files(
        files, [&](int n, int total, const std::string& name) { progress(n, total, name); }, skip_);
    imported_ += stats.imported;
    duplicates_ += stats.duplicates;
    bool all_read = true;
    for (const ImportErrorEntry& e : stats.errors) {
      if (e.unreadable) all_read = path_error(folder / e.name, e.message) && all_read;
      else record_error((folder / e.name).string() + ": " + e.message);
    }
    return all_read;
  }

  bool import_file(const fs::path& file) {
    try {
      db_.import_sgf_file(file, skip_);
      ++imported_;
    } catch (const DuplicateGameError&) {
      ++duplicates_;
    } catch (const FileError& e) {
      return path_error(file, e.what());
    } catch (const std::exception& e) {
      record_error(file.string() + ": " + e.what());
    }
    return true;
  }

  bool import_zip(const fs::path& archive) {
    const ImportStats stats = db_.import_zip_file(
        archive, [&](int n, int total, const std::string& name) { progress(n, total, name); }, skip_);
    imported_ += stats.imported;
    duplicates_ += stats.duplicates;
    bool opened = true;
    for (const ImportErrorEntry& e : stats.errors) {
      // Only the archive itself is reported under this name: members all end in ".sgf".
      if (e.name == "ZIP file") {
        opened = false;
        record_error(archive.string() + ": " + e.message);
      } else {
        record_error(archive.string() + ": " + e.name + ": " + e.message);
      }
    }
    return opened;
  }

  bool path_error(const fs::path& path, const std::string& message) {
    record_error(path.string() + ": " + message);
    return false;
  }

  void record_error(const std::string& line) {
    ++errors_;
    end_progress();
    std::fprintf(stderr, "tavo-study-cli import: %s\n", line.c_str());
  }

  void progress(int n, int total, const std::string& name) {
    if (!show_progress_) return;
    std::fprintf(stderr, "\r\x1b[K[%d/%d] %s", n, total, name.c_str());
    std::fflush(stderr);
    progress_shown_ = true;
  }

  void end_progress() {
    if (!progress_shown_) return;
    std::fputs("\r\x1b[K", stderr);
    progress_shown_ = false;
  }

  GamesDatabase& db_;
  bool skip_;
  bool show_progress_;
  bool progress_shown_ = false;
  int imported_ = 0;
  int duplicates_ = 0;
  int errors_ = 0;
};

}  // namespace

int cmd_import(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--db"}, {"--skip-duplicate-check"});
  if (print_help(parsed, kUsage)) return 0;
  if (parsed.positional.empty()) throw UsageError{"no file, folder or archive given"};
  auto db = open_games_db(parsed);
  Importer importer(*db, parsed.has_flag("--skip-duplicate-check"));
  bool all_read = true;
  for (const std::string& p : parsed.positional) all_read = importer.import_path(p) && all_read;
  importer.finish();
  return all_read ? 0 : 1;
}

}  // namespace tavo::cli
