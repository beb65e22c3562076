// Entry point of Tavo Study Games: the main window and the event loop, until the window closes.
// Files, folders and ZIP archives named on the command line ("Open with") are imported once the
// window is up.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "study/localization/localization.h"
#include "study/storage/data_folder.h"
#include "study/storage/folder_lock.h"
#include "study/ui/games_main_window.h"
#include "study/ui/dialogs.h"
#include "study/ui/instance_channel.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/start_checks.h"
#include "support/clock.h"
#include "support/log.h"

namespace {

void show_error(QWidget* parent, const char* key, const char* error) {
  QMessageBox::critical(parent, QString::fromStdString(tavo::tr("error")),
                        QString::fromStdString(tavo::format_message(tavo::tr(key), {{"error", error}})));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavo Study Games");
  QApplication::setApplicationVersion(tavo::StudyGamesMainWindow::VERSION);
  // The program ends when the main window says so, not when its last window happens to close
  // (during a study the close box only ends the study).
  QApplication::setQuitOnLastWindowClosed(false);
  tavo::ui::use_qt_translations(tavo::Localization::get_language());

  QCommandLineParser parser;
  parser.setApplicationDescription("Study professional Go games by guessing their moves.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("files", "SGF files, folders of SGF files and ZIP archives to import.",
                               "[files...]");
  parser.process(app);
  std::vector<std::filesystem::path> paths;
  for (const QString& arg : parser.positionalArguments()) {
    // A file manager may hand over URLs of local files.
    const QString local = arg.startsWith("file:") ? QUrl(arg).toLocalFile() : arg;
    paths.emplace_back(QDir::current().absoluteFilePath(local).toStdString());
  }

  // One copy per data folder: a second one would record every click of a shared session twice.
  std::optional<tavo::storage::DataFolderLock> folder_lock;
  std::filesystem::path folder;
  try {
    folder = tavo::storage::user_dir();
    folder_lock = tavo::storage::DataFolderLock::try_lock(folder);
  } catch (const std::exception& e) {
    tavo::log::get("main")->critical("Tavo Study Games cannot start: {}", e.what());
    show_error(nullptr, "cannot_start_text", e.what());
    return 1;
  }
  if (!folder_lock) {
    const auto holder = tavo::storage::DataFolderLock::holder(folder);
    const std::string pid = holder ? std::to_string(holder->pid) : "?";
    const bool came = tavo::InstanceChannel::ask_to_come_forward(folder);
    const std::string text = tavo::format_message(
        tavo::tr(came ? "already_running_text" : "already_running_other_text"), {{"folder", folder.string()}, {"pid", pid}});
    tavo::log::get("main")->warn("{}", text);
    QMessageBox::information(nullptr, QString::fromStdString(tavo::tr("already_running_title")),
                             QString::fromStdString(text));
    return 0;
  }

  tavo::MainWindowOptions options;
  {
    // Before anything writes: a damaged file is named and the user decides; a full disk or a
    // read-only folder opens everything only to read.
    tavo::QtDialogs dialogs;
    tavo::StartDecision decision;
    try {
      decision = tavo::check_before_start(dialogs, nullptr, folder, folder / "games.db", folder / "study.db",
                                          tavo::clock::today_local());
    } catch (const std::exception& e) {
      tavo::log::get("main")->error("The start checks failed: {}", e.what());
    }
    if (decision.quit) return 0;
    options.read_only = decision.read_only;
    if (options.read_only) {
      // No first-start copying either.
      options.games_db_path = folder / "games.db";
      options.study_db_path = folder / "study.db";
    }
  }

  tavo::StudyGamesMainWindow* window = nullptr;
  try {
    window = new tavo::StudyGamesMainWindow(nullptr, options);
  } catch (const std::exception& e) {
    tavo::log::get("main")->critical("Tavo Study Games cannot start: {}", e.what());
    // Started from a menu there is no terminal to read the log in.
    show_error(nullptr, "cannot_start_text", e.what());
    return 1;
  }
  window->setAttribute(Qt::WA_DeleteOnClose);
  tavo::InstanceChannel channel(folder, [window = QPointer<tavo::StudyGamesMainWindow>(window)] {
    if (window.isNull()) return;
    window->showNormal();
    window->raise();
    window->activateWindow();
  });
  QObject::connect(window, &tavo::StudyGamesMainWindow::closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  window->show();
  if (!paths.empty()) {
    QTimer::singleShot(0, window, [window, paths] {
      try {
        window->open_paths(paths);
      } catch (const std::exception& e) {
        tavo::log::get("main")->error("Opening the given files failed: {}", e.what());
        show_error(window, "open_given_files_failed", e.what());
      }
    });
  }
  return QApplication::exec();
}
