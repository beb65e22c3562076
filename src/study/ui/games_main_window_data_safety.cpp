// The main window's side of a full disk, a read-only folder and a damaged file: the read-only
// bar and the commands it turns off, and restoring the study history from a daily copy.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/storage/study_backups.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/ui/start_checks.h"
#include "support/log.h"

namespace tavo {
namespace {
auto logger() { return log::get("games_main_window"); }
}  // namespace

// Acts only when a read-only state is set and the games panel exists, so calling it with neither
// is a no-op. The reason text is shown three ways: as the bar, as the tooltip of each study button
// it disables, and, through _disable_writing_menus, on the menu commands it turns off.
void StudyGamesMainWindow::_apply_read_only() {
  if (!options_.read_only || games_panel == nullptr) return;
  const QString why = QString::fromStdString(read_only_text(*options_.read_only));
  read_only_bar = new QLabel(why);
  read_only_bar->setObjectName("readOnlyBar");
  read_only_bar->setWordWrap(true);
  read_only_bar->setStyleSheet("QLabel { background: #fff3cd; color: #664d03; border: 1px solid #e0c36a; padding: 6px; }");
  // Index 0 puts the bar above everything else in the panel.
  if (auto* layout = qobject_cast<QVBoxLayout*>(games_panel->layout())) layout->insertWidget(0, read_only_bar);
  // Viewing stays: its session is kept in memory only.
  for (QPushButton* b : {full_study_button, guess_next_button, sequential_button, spaced_repetition_button,
                         continue_session_button, mistakes_button}) {
    // A button that was never created is skipped.
    if (b == nullptr) continue;
    b->setEnabled(false);
    b->setToolTip(why);
  }
  _disable_writing_menus();
}

// Visits only the menus named "fileMenu" and "gameMenu" that sit directly under the menu bar.
// Actions that open a submenu are passed over, and the submenu's own entries are not visited.
// Every other plain action that is not on the keep list is disabled and given the reason as its
// tooltip.
void StudyGamesMainWindow::_disable_writing_menus() {
  if (!options_.read_only) return;
  const QString why = QString::fromStdString(read_only_text(*options_.read_only));
  // The commands that write: imports, the studies of the Game menu, restoring over a damaged file
  // stays open (it is how a damaged history is mended).
  const QString restore = QString::fromStdString(tavo::tr("restore_study_history"));
  for (const char* name : {"fileMenu", "gameMenu"}) {
    QMenu* menu = menuBar()->findChild<QMenu*>(name, Qt::FindDirectChildrenOnly);
    if (menu == nullptr) continue;
    for (QAction* a : menu->actions()) {
      // Restore is recognised by its translated label, so it stays enabled only while its text
      // equals tr("restore_study_history") exactly.
      if (a->isSeparator() || a->menu() != nullptr || a->text() == restore) continue;
      const std::string text = a->text().toStdString();
      // The keep list: labels containing "Login", the logout action, exit, random game, labels
      // containing any of the listed symbols, and actions already disabled, which therefore keep
      // their own tooltip.
      const bool keeps = text.find("Login") != std::string::npos || a == logout_action ||
                         a->text() == QString::fromStdString(tavo::tr("exit")) || !a->isEnabled() ||
                         a->text() == QString::fromStdString(tavo::tr("random_game")) ||
                         text.find("🔍") != std::string::npos || text.find("👁") != std::string::npos || text.find("⚙") != std::string::npos ||
                         text.find("📊") != std::string::npos;
      if (keeps) continue;
      a->setEnabled(false);
      a->setToolTip(why);
    }
  }
}

// Returns true after warning when the window is read-only; callers such as the import commands
// return at once on true.
bool StudyGamesMainWindow::_refuse_when_read_only() {
  if (!options_.read_only) return false;
  dialogs().warning(this, tavo::tr("read_only_title"), read_only_text(*options_.read_only));
  return true;
}

// Restores the study database from a chosen backup in the database's own folder. It refuses when
// writing is blocked for any reason other than damage, asks for a backup and a confirmation, then
// replaces the data and reloads the views that depend on it.
void StudyGamesMainWindow::_restore_study_history() {
  const std::filesystem::path folder = study_db->path().parent_path();
  const std::string title = tavo::tr("restore_history_title");
  // A damaged file is the one read-only cause that may still be restored over.
  if (options_.read_only && options_.read_only->cause != storage::ReadOnlyCause::Damaged) {
    dialogs().warning(this, title,
                      format_message(tavo::tr("restore_needs_writing_text"), {{"reason", read_only_text(*options_.read_only)}}));
    return;
  }
  const std::vector<storage::StudyBackup> backups = storage::list_study_backups(folder);
  if (backups.empty()) {
    dialogs().information(this, title, format_message(tavo::tr("no_backups_text"), {{"folder", storage::backups_dir(folder).string()}}));
    return;
  }
  std::vector<std::string> names;
  for (const storage::StudyBackup& b : backups) names.push_back(b.name);
  const std::optional<std::size_t> pick = dialogs().choose_item(this, title, tavo::tr("restore_history_prompt"), names);
  // A cancelled choice, or an index outside the list, ends here with nothing changed.
  if (!pick || *pick >= backups.size()) return;
  const storage::StudyBackup& chosen = backups[*pick];
  if (!dialogs().ask_yes_no(this, title, format_message(tavo::tr("restore_confirm_text"), {{"name", chosen.name}}),
                            QuestionIcon::Warning))
    return;
  // The study is left before the database is closed or written.
  leave_study();
  try {
    if (study_db->read_only()) {
      // A damaged history was opened only to read: the file is replaced whole, and this run
      // goes on with what it read; the next start opens the restored file.
      study_db->close();
      storage::restore_study_file(study_db->path(), chosen.file, storage::file_stamp());
      study_db->connect();
    } else {
      // Before the writable database is overwritten, its current contents are saved as
      // "study-<stamp>-before-restore.db" in the same folder.
      storage::backup_now(study_db->connection(), folder, "study-" + storage::file_stamp() + "-before-restore.db");
      storage::copy_database_into(study_db->connection(), chosen.file);
    }
  } catch (const std::exception& e) {
    logger()->error("Restoring {} failed: {}", chosen.file.string(), e.what());
    std::string text = format_message(tavo::tr("restore_failed_text"), {{"name", chosen.name}, {"error", e.what()}});
    if (const DbFailure failure = lasting_failure(e); failure != DbFailure::None)
      text += "\n\n" + _failure_text(failure, study_db->path());
    dialogs().error(this, title, text);
    // If the failure came after close() in the read-only branch, the database is reopened so the
    // window keeps a connection.
    if (!study_db->is_open()) study_db->connect();
    return;
  }
  logger()->warn("Study history restored from {}", chosen.file.string());
  // Settings, the spaced-repetition session, the list and the statistics are all read again
  // because each comes from the restored file.
  _load_settings();
  _load_active_sr_session();
  _load_game_list();
  _update_statistics_summary();
  dialogs().information(this, title, format_message(tavo::tr("restored_text"), {{"name", chosen.name}}));
}

}  // namespace tavo
