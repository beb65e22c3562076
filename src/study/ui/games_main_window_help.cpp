// The user guide window and the about box.
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/localization/localization.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/user_guide_texts.h"

namespace tavo {

// Each call builds a new top-level window, so several guides can be open at once. WA_DeleteOnClose
// frees the window when it closes, so the pointer returned is valid only until then.
QWidget* StudyGamesMainWindow::_show_help() {
  using namespace ui;
  auto* window = new QWidget(this, Qt::Window);
  window->setObjectName("helpWindow");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(qtr("help_window_title"));
  window->resize(800, 600);

  auto* v = new QVBoxLayout(window);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(10, 5, 10, 5);
  top->addWidget(new QLabel(qtr("help_language")));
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
  // The guide opens in the program's current language. The two buttons below only swap the text
  // shown; they do not change the program's language.
  text->setPlainText(QString::fromStdString(user_guide_text(Localization::get_language())));
  v->addWidget(text, 1);

  auto* close = new QPushButton(qtr("close"));
  close->setObjectName("helpCloseButton");
  set_button_chars(close, 15);
  v->addSpacing(10);
  v->addWidget(close, 0, Qt::AlignHCenter);
  v->addSpacing(10);

  // The text widget is the context object of these connections. They are dropped when it is
  // destroyed, so the captured pointer is never used after the window closes.
  connect(english, &QPushButton::clicked, text,
          [text] { text->setPlainText(QString::fromStdString(user_guide_text("en"))); });
  connect(ukrainian, &QPushButton::clicked, text,
          [text] { text->setPlainText(QString::fromStdString(user_guide_text("uk"))); });
  connect(close, &QPushButton::clicked, window, &QWidget::close);
  window->show();
  return window;
}

void StudyGamesMainWindow::_show_about() {
  // The text opens with a blank line, then the name and version, the translated body and the
  // release date, each separated by an empty line.
  const std::string text = std::string("\nTavo Study Games ") + VERSION + "\n\n" + tavo::tr("about_text") + "\n\n" +
                           RELEASE_DATE;
  dialogs().information(this, tavo::tr("about"), text);
}

}  // namespace tavo
