/*
 * Decides at start-up whether the program runs normally, runs read-only or quits, and makes the
 * daily copy of the study file when it may write. check_before_start checks the study file first,
 * offering a restore from the first listed backup when the folder is writable. It then checks the
 * games file and then the folder's write state, and the first cause it finds becomes the read-only
 * reason. read_only_text turns that reason into a message. Choosing to quit returns at once with
 * quit set and skips every later check.
 */
#include "study/ui/start_checks.h"

#include <vector>

#include "study/localization/localization.h"
#include "study/storage/db_health.h"
#include "study/storage/study_backups.h"
#include "study/ui/dialogs.h"
#include "support/log.h"

namespace fs = std::filesystem;

namespace tavo {
namespace {

auto logger() { return log::get("start_checks"); }

// The date part of a copy's name ("study-2026-12-17.db" -> "2026-12-17"), else the name.
std::string backup_date(const std::string& name) {
  // Sixteen is the six-character "study-" prefix plus the ten characters that substr takes; a
  // shorter name, or one without the prefix, comes back whole.
  return name.size() >= 16 && name.rfind("study-", 0) == 0 ? name.substr(6, 10) : name;
}

}  // namespace

std::string read_only_text(const storage::ReadOnlyState& state) {
  switch (state.cause) {
    case storage::ReadOnlyCause::DiskFull:
      return format_message(tr("read_only_disk_full"), {{"folder", state.where.string()}});
    case storage::ReadOnlyCause::ReadOnlyFolder:
      return format_message(tr("read_only_folder"), {{"folder", state.where.string()}});
    case storage::ReadOnlyCause::Damaged:
      return format_message(tr("read_only_damaged"), {{"file", state.where.string()}});
  }
  // Reached only for a cause outside the three enumerators, which gives an empty message.
  return {};
}

StartDecision check_before_start(DialogService& dialogs, QWidget* parent, const fs::path& folder,
                                 const fs::path& games_db, const fs::path& study_db, const std::string& today) {
  StartDecision decision;
  // The write state is worked out once, before any restore, and decides both whether a restore is
  // offered and the folder-based read-only cause at the end.
  const DbFailure writable = storage::folder_write_state(folder, {games_db, study_db});
  const std::string title = tr("damaged_file_title");

  storage::DbHealth study = storage::check_study_db(study_db);
  if (study.damaged) {
    logger()->error("{} is damaged: {}", study_db.string(), study.detail);
    const std::vector<storage::StudyBackup> backups = storage::list_study_backups(folder);
    // A restore is offered only when a backup exists and the folder is writable; backups.front()
    // is the copy that is named and restored.
    if (!backups.empty() && writable == DbFailure::None) {
      const auto choice = dialogs.choose(
          parent, title,
          format_message(tr("damaged_study_text"), {{"file", study_db.string()},
                                                   {"detail", study.detail},
                                                   {"date", backup_date(backups.front().name)}}),
          {tr("restore_backup_button"), tr("open_readable_button"), tr("quit_button")});
      // choose returns the index of the pressed button: 0 restores, 1 opens read-only, and any
      // other index quits.
      if (choice == 0u) {
        try {
          storage::restore_study_file(study_db, backups.front().file, storage::file_stamp());
          // The file is checked again after the copy is restored. If restoring threw, `study`
          // still reports damage, so the start goes on read-only.
          study = storage::check_study_db(study_db);
        } catch (const std::exception& e) {
          logger()->error("Restoring {} failed: {}", backups.front().file.string(), e.what());
          dialogs.error(parent, title,
                        format_message(tr("restore_failed_text"), {{"name", backups.front().name}, {"error", e.what()}}));
        }
        if (study.damaged) decision.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, study_db};
      } else if (choice == 1u) {
        decision.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, study_db};
      } else {
        decision.quit = true;
        return decision;
      }
    } else {
      const auto choice = dialogs.choose(
          parent, title,
          format_message(tr("damaged_study_no_backup_text"), {{"file", study_db.string()}, {"detail", study.detail}}),
          {tr("open_readable_button"), tr("quit_button")});
      if (choice != 0u) {
        decision.quit = true;
        return decision;
      }
      decision.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, study_db};
    }
  }

  const storage::DbHealth games = storage::check_games_db(games_db);
  if (games.damaged) {
    logger()->error("{} is damaged: {}", games_db.string(), games.detail);
    const auto choice = dialogs.choose(
        parent, title, format_message(tr("damaged_games_text"), {{"file", games_db.string()}, {"detail", games.detail}}),
        {tr("open_readable_button"), tr("quit_button")});
    if (choice != 0u) {
      decision.quit = true;
      return decision;
    }
    // If the study file was already damaged, it stays the recorded cause.
    if (!decision.read_only) decision.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::Damaged, games_db};
  }

  // A full disk is reported before any other write failure; any remaining failure counts as a
  // read-only folder.
  if (!decision.read_only && writable == DbFailure::DiskFull)
    decision.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::DiskFull, folder};
  if (!decision.read_only && writable != DbFailure::None)
    decision.read_only = storage::ReadOnlyState{storage::ReadOnlyCause::ReadOnlyFolder, folder};

  // The daily copy is made only when nothing made the start read-only.
  if (!decision.read_only) {
    try {
      storage::make_daily_backup(study_db, today, storage::backups_to_keep(study_db));
    } catch (const std::exception& e) {
      // The start goes on: the copies made before are kept, and tomorrow's start tries again.
      logger()->error("The daily copy of {} was not made: {}", study_db.string(), e.what());
    }
  }
  return decision;
}

}  // namespace tavo
