// Entry point of Tavo Study Games.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavo Study Games");
  // Until the main window exists, show what the program is.
  QLabel label("Tavo Study Games\n\nThe study window is being built.");
  label.setAlignment(Qt::AlignCenter);
  label.setWindowTitle("Tavo Study Games");
  label.resize(480, 240);
  label.show();
  return QApplication::exec();
}
