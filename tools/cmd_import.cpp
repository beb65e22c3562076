/*
 * Implements the import command, which adds SGF games from files, folders and ZIP archives to the
 * games database. cmd_import takes the data folder lock, opens the database and feeds each
 * positional path to one Importer. The Importer dispatches by path kind to the database's
 * single-file, file-list or ZIP import and keeps running imported, duplicate, error and left
 * counts. Once any import reports a lasting database failure, the Importer is stopped and later
 * paths are only counted. finish prints the summary line, and the exit status separates unreadable
 * paths, a stop and a held lock.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli_games_common.h"

namespace fs = std::filesystem;

namespace tavo::cli {
namespace {

const char* const kUsage =
    "usage: tavo-study-cli import [--db PATH] [--skip-duplicate-check] [--wait SECONDS] PATH...\n"
    "\n"
    "Adds games to the games database. Each PATH is an .sgf file, a folder (the .sgf files\n"
    "directly in it) or a .zip archive (every .sgf member). Errors and progress go to stderr;\n"
    "the last line on stdout is 'imported N, duplicates D, errors E'.\n"
    "\n"
    "  --db PATH               games database (default: games.db in the data folder)\n"
    "  --skip-duplicate-check  store games even when their moves are already stored\n"
    "  --wait SECONDS          how long to wait while another copy of the program uses the\n"
    "                          database's folder (default 5)\n"
    "\n"
    "A write that fails for every record alike (the disk is full, a disk error, a read-only or\n"
    "damaged database) stops the import at once; the games imported before it are kept and the\n"
    "records not tried are counted as 'left N' on the last line.\n"
    "\n"
    "Exit status:\n"
    "  0  every path was read and every record tried\n"
    "  1  a path could not be read (the other paths were imported)\n"
    "  2  bad arguments\n"
    "  3  a write to the database failed and the import stopped (see the message on stderr)\n"
    "  4  the data folder is in use by another copy of the program (see the message on stderr)\n";

// Lower-cases the extension with its dot, so "Game.SGF" yields ".sgf" and matching ignores case; a
// name without an extension yields an empty string.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

class Importer {
 public:
  // Progress is enabled only when stderr is a terminal, so redirected stderr gets error lines
  // without carriage-return redraws.
  Importer(GamesDatabase& db, bool skip_duplicate_check)
      : db_(db), skip_(skip_duplicate_check), show_progress_(isatty(STDERR_FILENO) == 1) {}

  // False when the path could not be read.
  bool import_path(const fs::path& path) {
    std::error_code ec;
    // With an error_code no exception is thrown; a failed status has exists() false, so any path
    // whose status cannot be read is reported as "no such file or folder".
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return path_error(path, "no such file or folder");
    if (fs::is_directory(st)) return import_folder(path);
    const std::string ext = lower_extension(path);
    if (ext == ".zip") return import_zip(path);
    if (ext == ".sgf") {
      // A single file is shown as item 1 of 1.
      progress(1, 1, path.filename().string());
      return import_file(path);
    }
    return path_error(path, "not an .sgf file, a folder or a .zip archive");
  }

  // The "left" field is printed only after a stop, so the last line has four counts only when the
  // import was cut short.
  void finish() {
    end_progress();
    if (stopped_ != DbFailure::None)
      std::printf("imported %d, duplicates %d, errors %d, left %d\n", imported_, duplicates_, errors_, left_);
    else
      std::printf("imported %d, duplicates %d, errors %d\n", imported_, duplicates_, errors_);
  }

  // A write failed for good: nothing more is tried.
  bool stopped() const { return stopped_ != DbFailure::None; }
  // Records of paths not begun after the stop.
  void count_left(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      // A listing error simply ends the loop; nothing is reported for it.
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (lower_extension(it->path()) == ".sgf") ++left_;
    } else {
      ++left_;
    }
  }

 private:
  // Collects the regular .sgf files directly in the folder, without recursion, and sorts them so
  // they are imported in path order. It then hands the whole list to one database call, which
  // reports progress and per-file errors.
  bool import_folder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code lets one entry whose type cannot be read be skipped without ending
      // the listing.
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && lower_extension(it->path()) == ".sgf") files.push_back(it->path());
    }
    // A listing error fails the whole folder before anything is imported, even if some files were
    // already collected.
    if (ec) return path_error(folder, ec.message());
    std::sort(files.begin(), files.end());
    const ImportStats stats = db_.import_sgf_files(
        files, [&](int n, int total, const std::string& name) { progress(n, total, name); }, skip_);
    imported_ += stats.imported;
    duplicates_ += stats.duplicates;
    note_stop(stats);
    bool all_read = true;
    for (const ImportErrorEntry& e : stats.errors) {
      // Unreadable files are path errors and make the folder's result false; other errors are only
      // counted. all_read sits on the right so every error is still reported after the first
      // false.
      if (e.unreadable) all_read = path_error(folder / e.name, e.message) && all_read;
      else record_error((folder / e.name).string() + ": " + e.message);
    }
    return all_read;
  }

  // Maps one import to the counters: success or a duplicate is counted, a FileError makes the path
  // unreadable, and any other exception becomes either a stop or a per-record error. Returns false
  // only for FileError.
  bool import_file(const fs::path& file) {
    try {
      db_.import_sgf_file(file, skip_);
      ++imported_;
    } catch (const DuplicateGameError&) {
      ++duplicates_;
    } catch (const FileError& e) {
      return path_error(file, e.what());
    } catch (const std::exception& e) {
      // A lasting failure is reported like a batch stop, with this one file as the single record
      // left.
      if (const DbFailure failure = lasting_failure(e); failure != DbFailure::None) {
        ImportStats stats;
        stats.stopped = failure;
        stats.stop_message = e.what();
        stats.left = 1;
        note_stop(stats);
      } else {
        record_error(file.string() + ": " + e.what());
      }
    }
    return true;
  }

  // Does nothing unless the stats report a stop. Otherwise it records the failure kind, which
  // keeps stopped() true for the rest of the run. It also adds the untried records to left_ and
  // prints the reason on a cleared line.
  void note_stop(const ImportStats& stats) {
    if (stats.stopped == DbFailure::None) return;
    stopped_ = stats.stopped;
    left_ += stats.left;
    end_progress();
    std::fprintf(stderr, "tavo-study-cli import: stopped: %s (%s); %d records not imported\n",
                 failure_text_en(stats.stopped, db_.path().string()).c_str(), stats.stop_message.c_str(),
                 stats.left);
  }

  // The database imports each .sgf member and reports per-member errors. Only the entry named "ZIP
  // file" marks the archive as unopenable and the path as unreadable.
  bool import_zip(const fs::path& archive) {
    const ImportStats stats = db_.import_zip_file(
        archive, [&](int n, int total, const std::string& name) { progress(n, total, name); }, skip_);
    imported_ += stats.imported;
    duplicates_ += stats.duplicates;
    note_stop(stats);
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

  // Always returns false, so callers can report and return in one statement.
  bool path_error(const fs::path& path, const std::string& message) {
    record_error(path.string() + ": " + message);
    return false;
  }

  // Every error line clears the progress line first, so it starts at column zero and is not
  // overwritten by the next redraw.
  void record_error(const std::string& line) {
    ++errors_;
    end_progress();
    std::fprintf(stderr, "tavo-study-cli import: %s\n", line.c_str());
  }

  void progress(int n, int total, const std::string& name) {
    if (!show_progress_) return;
    // A carriage return plus the ANSI erase-to-end-of-line sequence redraws one line in place; it
    // is flushed because it has no newline.
    std::fprintf(stderr, "\r\x1b[K[%d/%d] %s", n, total, name.c_str());
    std::fflush(stderr);
    progress_shown_ = true;
  }

  void end_progress() {
    if (!progress_shown_) return;
    std::fputs("\r\x1b[K", stderr);
    progress_shown_ = false;
  }

  // A reference only: the database must outlive the Importer.
  GamesDatabase& db_;
  bool skip_;
  bool show_progress_;
  // True while a progress line without a newline is on stderr.
  bool progress_shown_ = false;
  int imported_ = 0;
  int duplicates_ = 0;
  int errors_ = 0;
  // Records not tried after a stop, from the batch reports and from count_left.
  int left_ = 0;
  DbFailure stopped_ = DbFailure::None;
};

}  // namespace

int cmd_import(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--db", "--wait"}, {"--skip-duplicate-check"});
  if (print_help(parsed, kUsage)) return 0;
  if (parsed.positional.empty()) throw UsageError{"no file, folder or archive given"};
  // --wait defaults to 5 seconds; 0 is allowed and negative values are rejected.
  const long wait_seconds = parsed.get("--wait") ? parse_long("--wait", *parsed.get("--wait")) : 5;
  if (wait_seconds < 0) throw UsageError{"option --wait needs a number of seconds, 0 or more"};
  // The lock is taken before the database is opened and is held in this optional until the
  // function returns; without it the exit status is 4.
  const std::optional<storage::DataFolderLock> lock = lock_data_folder(parsed, wait_seconds);
  if (!lock) return 4;
  auto db = open_games_db(parsed);
  Importer importer(*db, parsed.has_flag("--skip-duplicate-check"));
  bool all_read = true;
  for (const std::string& p : parsed.positional) {
    // Once stopped, later paths are only counted toward the left total.
    if (importer.stopped())
      importer.count_left(p);
    else
      all_read = importer.import_path(p) && all_read;
  }
  importer.finish();
  // A stop outranks unreadable paths in the exit status.
  if (importer.stopped()) return 3;
  return all_read ? 0 : 1;
}

}  // namespace tavo::cli
