#pragma once
// The report of a faulty server game record: a short text about what is wrong, sent to the
// study server. Not modal; it stays above the main window.
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
  // One send: `work` runs on a worker thread and gives the error text, or none on success;
  // setting `cancel` stops its request.
  struct Sending {
    std::function<std::optional<std::string>()> work;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  // Prepares the send of a text with its report id (the same for every try of one text).
  using Sender = std::function<Sending(const std::string& text, const std::string& report_id)>;

  // `move` none shows "-". Deletes itself when closed.
  ReportDialog(QWidget* parent, std::int64_t server_game_id, std::optional<int> move, Sender send,
               DialogService& dialogs);

  QLabel* what_label = nullptr;
  QPlainTextEdit* text_edit = nullptr;
  QLabel* result_label = nullptr;
  QPushButton* send_button = nullptr;
  QPushButton* cancel_button = nullptr;

  // The Send button: an empty text asks for one; the report goes in the background and a
  // failure stays in the dialog.
  void _send();
  // Cancel: while sending, stops waiting (the dialog stays); otherwise closes the dialog.
  void _cancel();
  bool sending() const { return cancel_ != nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _finished(const std::optional<std::string>& error);

  Sender send_;
  DialogService& dialogs_;
  std::shared_ptr<std::atomic<bool>> cancel_;  // of the send under way
  std::string sent_text_;  // the text the report id was made for
  std::string report_id_;
};

}  // namespace tavo
