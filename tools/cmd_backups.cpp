/*
 * Lists or restores the copies of study.db kept in its backups folder. Listing needs no lock.
 * Restoring first picks the copy, then takes the data folder lock. It replaces the file through
 * restore_study_file and checks the result with check_study_db while the lock is still held.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include "cli.h"
#include "study/storage/data_folder.h"
#include "study/storage/db_health.h"
#include "study/storage/folder_lock.h"
#include "study/storage/start_state.h"
#include "study/storage/study_backups.h"

namespace fs = std::filesystem;

namespace tavo::cli {
namespace {

constexpr const char* kUsage =
    "usage: tavo-study-cli backups [--study-db PATH] [--wait SECONDS] [list | restore [NAME]]\n"
    "\n"
    "The daily copies of the study history (study.db) that the program makes when it starts, in\n"
    "the folder 'backups' beside it.\n"
    "\n"
    "  list            the copies, newest first, one name a line (the default)\n"
    "  restore [NAME]  replaces the study history by the copy NAME (default: the newest); the\n"
    "                  file replaced is kept beside it as study.db.replaced-<time>\n"
    "  --study-db PATH the study database (default: study.db in the data folder)\n"
    "  --wait SECONDS  how long to wait while the program uses the data folder (default 5)\n"
    "\n"
    "Exit status: 0 done, 1 no such copy or the restore failed, 2 bad arguments, 4 the data\n"
    "folder is in use by another copy of the program.\n";

}  // namespace

int cmd_backups(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--study-db", "--wait"}, {});
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  fs::path study_db;
  if (auto p = parsed.get("--study-db")) {
    if (p->empty()) throw UsageError{"option --study-db needs a path"};
    // The path is made absolute so parent_path names a real folder even for a bare file name.
    study_db = fs::absolute(*p);
  } else {
    study_db = storage::user_dir() / "study.db";
  }
  const fs::path folder = study_db.parent_path();
  // With no positional argument the action is list; the action word is the first positional and
  // NAME, if given, is the second.
  const std::string action = parsed.positional.empty() ? "list" : parsed.positional.front();
  if (action == "list") {
    if (parsed.positional.size() > 1) throw UsageError{"unexpected argument '" + parsed.positional[1] + "'"};
    for (const storage::StudyBackup& b : storage::list_study_backups(folder)) std::printf("%s\n", b.name.c_str());
    return 0;
  }
  if (action != "restore") throw UsageError{"unknown action '" + action + "' (list or restore)"};
  if (parsed.positional.size() > 2) throw UsageError{"unexpected argument '" + parsed.positional[2] + "'"};
  // --wait is only read for restore; list returns before this point and never waits.
  const long wait = parsed.get("--wait") ? parse_long("--wait", *parsed.get("--wait")) : 5;
  if (wait < 0) throw UsageError{"option --wait needs a number of seconds, 0 or more"};

  const std::vector<storage::StudyBackup> backups = storage::list_study_backups(folder);
  const storage::StudyBackup* chosen = nullptr;
  // Without NAME the first copy in the order list_study_backups returns is taken; with NAME only
  // an exact name match counts.
  for (const storage::StudyBackup& b : backups)
    if (parsed.positional.size() < 2 || b.name == parsed.positional[1]) {
      chosen = &b;
      break;
    }
  // The copy is chosen before the lock is taken, so a wrong name fails at once with status 1,
  // without waiting for the folder.
  if (chosen == nullptr) {
    std::fprintf(stderr, "tavo-study-cli backups: no copy %s in %s\n",
                 parsed.positional.size() < 2 ? "at all" : ("named " + parsed.positional[1]).c_str(),
                 storage::backups_dir(folder).c_str());
    return 1;
  }
  // The lock lives until the function returns, so it covers both the restore and the health check.
  const auto lock = storage::DataFolderLock::lock_within(folder, std::chrono::seconds(wait));
  if (!lock) {
    std::fprintf(stderr,
                 "tavo-study-cli backups: the data folder %s is in use by %s; close that program, then try again\n",
                 folder.c_str(), storage::describe_holder(storage::DataFolderLock::holder(folder)).c_str());
    return 4;
  }
  storage::restore_study_file(study_db, chosen->file, storage::file_stamp());
  const storage::DbHealth health = storage::check_study_db(study_db);
  // The file has already been replaced at this point; status 1 reports the damaged copy without
  // undoing the restore.
  if (health.damaged) {
    std::fprintf(stderr, "tavo-study-cli backups: the copy %s is damaged too: %s\n", chosen->name.c_str(),
                 health.detail.c_str());
    return 1;
  }
  std::printf("restored %s from %s\n", study_db.c_str(), chosen->name.c_str());
  return 0;
}

}  // namespace tavo::cli
