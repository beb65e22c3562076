#include "study/ui/report_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextOption>
#include <QPushButton>
#include <QVBoxLayout>

#include "study/localization/localization.h"
#include "study/ui/busy_cursor.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "support/text.h"

namespace tavo {

ReportDialog::ReportDialog(QWidget* parent, std::int64_t server_game_id, std::optional<int> move, Sender send,
                           DialogService& dialogs)
    : QDialog(parent), send_(std::move(send)), dialogs_(dialogs) {
  setObjectName("reportDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(ui::qtr("report_game"));

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 12, 12, 12);

  what_label = new QLabel(QString::fromStdString(format_message(
      tavo::tr("report_what"),
      {{"game", std::to_string(server_game_id)}, {"move", move ? std::to_string(*move) : std::string("-")}})));
  what_label->setObjectName("reportWhatLabel");
  what_label->setWordWrap(true);
  what_label->setFixedWidth(420);
  v->addWidget(what_label);

  text_edit = new QPlainTextEdit;
  text_edit->setObjectName("reportText");
  text_edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  const QFontMetrics metrics(text_edit->font());
  text_edit->setFixedSize(metrics.averageCharWidth() * 56 + 12, metrics.lineSpacing() * 6 + 12);
  v->addWidget(text_edit);

  result_label = new QLabel;
  result_label->setObjectName("reportResultLabel");
  result_label->setTextFormat(Qt::PlainText);  // may hold the server's error text
  result_label->setWordWrap(true);
  ui::set_text_color(result_label, ui::kRed);
  v->addWidget(result_label);

  auto* buttons = new QHBoxLayout;
  send_button = new QPushButton(ui::qtr("report_send"));
  send_button->setObjectName("reportSendButton");
  cancel_button = new QPushButton(ui::qtr("cancel"));
  cancel_button->setObjectName("reportCancelButton");
  buttons->addStretch(1);
  buttons->addWidget(send_button);
  buttons->addWidget(cancel_button);
  v->addLayout(buttons);

  connect(send_button, &QPushButton::clicked, this, [this] { _send(); });
  connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
  text_edit->setFocus();
}

void ReportDialog::_send() {
  const std::string text = strip_blanks(text_edit->toPlainText().toStdString());
  if (text.empty()) {
    result_label->setText(ui::qtr("report_describe"));
    return;
  }
  std::optional<std::string> error;
  {
    // The request runs here and blocks for at most the client's time-out.
    ui::BusyCursor busy;
    result_label->clear();
    result_label->repaint();
    error = send_(text);
  }
  if (error) {
    result_label->setText(QString::fromStdString(*error));
    return;
  }
  dialogs_.information(this, tavo::tr("report_game"), tavo::tr("report_sent"));
  close();
}

}  // namespace tavo
