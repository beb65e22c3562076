#pragma once
// The report of a faulty server game record: a short text about what is wrong, sent to the
// study server. Not modal; it stays above the main window.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavo {

class DialogService;

class ReportDialog : public QDialog {
  Q_OBJECT

 public:
  // Sends the text; the error text on failure, none on success.
  using Sender = std::function<std::optional<std::string>(const std::string& text)>;

  // `move` none shows "-". Deletes itself when closed.
  ReportDialog(QWidget* parent, std::int64_t server_game_id, std::optional<int> move, Sender send,
               DialogService& dialogs);

  QLabel* what_label = nullptr;
  QPlainTextEdit* text_edit = nullptr;
  QLabel* result_label = nullptr;
  QPushButton* send_button = nullptr;
  QPushButton* cancel_button = nullptr;

  // The Send button: an empty text asks for one; a failure stays in the dialog.
  void _send();

 private:
  Sender send_;
  DialogService& dialogs_;
};

}  // namespace tavo
