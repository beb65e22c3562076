// Entry point of Tavo Study Games: the main window and the event loop, until the window closes.
#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "study/ui/games_main_window.h"
#include "support/log.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavo Study Games");
  // The program ends when the main window says so, not when its last window happens to close
  // (during a study the close box only ends the study).
  QApplication::setQuitOnLastWindowClosed(false);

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
  return QApplication::exec();
}
