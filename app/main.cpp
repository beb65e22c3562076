// Entry point of Tavo Study Games: the main window and the event loop, until the window closes.
// Files, folders and ZIP archives named on the command line ("Open with") are imported once the
// window is up.
#include <exception>
#include <filesystem>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "study/ui/games_main_window.h"
#include "support/log.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavo Study Games");
  QApplication::setApplicationVersion(tavo::StudyGamesMainWindow::VERSION);
  // The program ends when the main window says so, not when its last window happens to close
  // (during a study the close box only ends the study).
  QApplication::setQuitOnLastWindowClosed(false);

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

  tavo::StudyGamesMainWindow* window = nullptr;
  try {
    window = new tavo::StudyGamesMainWindow();
  } catch (const std::exception& e) {
    tavo::log::get("main")->critical("Tavo Study Games cannot start: {}", e.what());
    // Started from a menu there is no terminal to read the log in.
    QMessageBox::critical(nullptr, "Error", QString("Tavo Study Games cannot start: %1").arg(e.what()));
    return 1;
  }
  window->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(window, &tavo::StudyGamesMainWindow::closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  window->show();
  if (!paths.empty()) {
    QTimer::singleShot(0, window, [window, paths] {
      try {
        window->open_paths(paths);
      } catch (const std::exception& e) {
        tavo::log::get("main")->error("Opening the given files failed: {}", e.what());
        QMessageBox::critical(window, "Error", QString("Opening the given files failed: %1").arg(e.what()));
      }
    });
  }
  return QApplication::exec();
}
