// The user guide window and the about box.
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/user_guide_texts.h"

namespace tavo {

QWidget* StudyGamesMainWindow::_show_help() {
  using namespace ui;
  auto* window = new QWidget(this, Qt::Window);
  window->setObjectName("helpWindow");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Tavo Study Games - Help");
  window->resize(800, 600);

  auto* v = new QVBoxLayout(window);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(10, 5, 10, 5);
  top->addWidget(new QLabel("Language:"));
  auto* english = new QPushButton("English");
  english->setObjectName("helpEnglishButton");
  auto* ukrainian = new QPushButton("Українська");
  ukrainian->setObjectName("helpUkrainianButton");
  for (QPushButton* b : {english, ukrainian}) {
    set_button_chars(b, 12);
    top->addWidget(b);
  }
  top->addStretch(1);
  v->addLayout(top);

  auto* text = new QPlainTextEdit;
  text->setObjectName("helpText");
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text->setFont(arial(10));
  text->document()->setDocumentMargin(10);
  text->setPlainText(QString::fromStdString(user_guide_text("en")));
  v->addWidget(text, 1);

  auto* close = new QPushButton("Close");
  close->setObjectName("helpCloseButton");
  set_button_chars(close, 15);
  v->addSpacing(10);
  v->addWidget(close, 0, Qt::AlignHCenter);
  v->addSpacing(10);

  connect(english, &QPushButton::clicked, text,
          [text] { text->setPlainText(QString::fromStdString(user_guide_text("en"))); });
  connect(ukrainian, &QPushButton::clicked, text,
          [text] { text->setPlainText(QString::fromStdString(user_guide_text("uk"))); });
  connect(close, &QPushButton::clicked, window, &QWidget::close);
  window->show();
  return window;
}

void StudyGamesMainWindow::_show_about() {
  const std::string text = std::string("\nTavo Study Games ") + VERSION +
                           "\n\n"
                           "Professional Game Study Tool\n\n"
                           "Uses spaced repetition and active learning\n"
                           "to help you master professional Go games.\n\n"
                           "Features:\n"
                           "• 4 Study Modes (Full, Guess, Sequential, Spaced Repetition)\n"
                           "• Local games and the games of the study server\n"
                           "• Per-repetition hint configuration\n"
                           "• Game filtering and sorting\n"
                           "• Session tracking and statistics\n"
                           "• Customizable study settings\n"
                           "• Multi-language help (English, Ukrainian)\n\n" +
                           RELEASE_DATE;
  dialogs().information(this, "About", text);
}

}  // namespace tavo
