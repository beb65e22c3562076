/*
 * Builds a non-modal dialog in which the user writes what is wrong with a server game and sends
 * it. `_send` checks the text, keeps one report id per unchanged text, asks the `Sender` for the
 * work and its cancel flag, and hands both to `run_in_background`, whose callback ends in
 * `_finished`. The dialog counts as sending exactly while `cancel_` holds a flag: `_send` sets it,
 * and `_finished` and `_cancel` clear it so Send works again. `_cancel` and `closeEvent` raise
 * that flag so the request stops.
 */
#include "study/ui/report_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextOption>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCloseEvent>

#include "study/localization/localization.h"
#include "study/remote/server_games.h"
#include "study/ui/background_call.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "support/text.h"

namespace tavo {

ReportDialog::ReportDialog(QWidget* parent, std::int64_t server_game_id, std::optional<int> move, Sender send,
                           DialogService& dialogs)
    : QDialog(parent), send_(std::move(send)), dialogs_(dialogs) {
  setObjectName("reportDialog");
  // Because of this, the close() calls in `_finished` and `_cancel` also delete the dialog.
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
  // The box is sized to about 56 average characters by 6 lines plus a 12 px margin; with a
  // character width of 7 and a line spacing of 16 that is 7*56+12 = 404 by 16*6+12 = 108 pixels.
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
  // The dialog grows with a refusal that takes two lines instead of drawing it over the text.
  v->setSizeConstraint(QLayout::SetFixedSize);

  connect(send_button, &QPushButton::clicked, this, [this] { _send(); });
  connect(cancel_button, &QPushButton::clicked, this, [this] { _cancel(); });
  text_edit->setFocus();
}

void ReportDialog::_send() {
  // A second click while a send is pending is ignored, so one text never has two requests open.
  if (sending()) return;
  // The stripped text is the one that is checked, compared with the last sent text and sent.
  const std::string text = strip_blanks(text_edit->toPlainText().toStdString());
  if (text.empty()) {
    result_label->setText(ui::qtr("report_describe"));
    return;
  }
  // Said here, before anything is sent, rather than by the server's refusal.
  if (const auto problem = server_games::report_problem(text)) {
    result_label->setText(QString::fromStdString(*problem));
    return;
  }
  // Every try of one text is the same report to the server; a changed text is a new one.
  if (report_id_.empty() || text != sent_text_) {
    report_id_ = server_games::new_report_id();
    sent_text_ = text;
  }
  Sending sending = send_(text, report_id_);
  // Holding the flag makes sending() true until `_finished` or `_cancel` resets it.
  cancel_ = sending.cancel;
  send_button->setEnabled(false);
  result_label->setText(ui::qtr("report_sending"));
  // Blue marks the waiting text; `_finished` and `_cancel` switch to red or orange.
  ui::set_text_color(result_label, ui::kBlue);
  ui::run_in_background<std::optional<std::string>>(
      this, std::move(sending.work), [this](std::optional<std::string> error) { _finished(error); }, cancel_);
}

void ReportDialog::_finished(const std::optional<std::string>& error) {
  // Dropping the flag ends the sending state; red is set before the branch because only an error
  // is shown in it.
  cancel_.reset();
  send_button->setEnabled(true);
  ui::set_text_color(result_label, ui::kRed);
  if (error) {
    result_label->setText(QString::fromStdString(*error));
    return;
  }
  // On success the dialog clears its message, confirms through the dialog service and closes,
  // which deletes it.
  result_label->clear();
  dialogs_.information(this, tavo::tr("report_game"), tavo::tr("report_sent"));
  close();
}

void ReportDialog::_cancel() {
  if (!sending()) {
    close();
    return;
  }
  // The flag stops the request; resetting `cancel_` afterwards lets the user send again while the
  // dialog stays open.
  cancel_->store(true);
  cancel_.reset();
  send_button->setEnabled(true);
  ui::set_text_color(result_label, ui::kOrange);
  result_label->setText(ui::qtr("report_wait_stopped"));
}

void ReportDialog::closeEvent(QCloseEvent* event) {
  if (cancel_) cancel_->store(true);  // nobody waits for the answer any more
  QDialog::closeEvent(event);
}

}  // namespace tavo
