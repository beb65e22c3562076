#pragma once
// The account dialogs: sign in to the study server, create an account, go on offline under a
// local name, or change a signed-in user's password.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "study/remote/server_config.h"
#include "study/ui/background_call.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavo {

class AuthManager;
class DialogService;

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the dialog, modal over `parent`; the caller shows it with exec(). `on_success`
  // runs after a sign-in or an offline start, once the dialog has closed.
  LoginDialog(QWidget* parent, AuthManager& auth_manager, std::function<void()> on_success,
              DialogService& dialogs);

  bool login_successful = false;

  QLineEdit* username_entry = nullptr;
  QLineEdit* password_entry = nullptr;
  QPushButton* login_button = nullptr;
  QPushButton* register_button = nullptr;
  QPushButton* offline_button = nullptr;
  // Shown while the server is asked: what is going on, and a Cancel that stops waiting.
  QLabel* busy_label = nullptr;
  QPushButton* busy_cancel_button = nullptr;

  // Checks the fields, then asks the server in the background; the dialog keeps taking input.
  void _login();
  void _show_register();
  void _continue_offline();
  // Stops waiting for the server; the fields are usable again at once.
  void _cancel_wait();
  bool waiting() const { return cancel_ != nullptr; }

  void reject() override;

 private:
  void succeed(const std::string& title, const std::string& text);
  void set_waiting(bool on);

  ui::CancelFlag cancel_;
  AuthManager& auth_;
  std::function<void()> on_success_;
  DialogService& dialogs_;
};

class RegisterDialog : public QDialog {
  Q_OBJECT

 public:
  RegisterDialog(QWidget* parent, AuthManager& auth_manager, DialogService& dialogs);

  QLineEdit* username_entry = nullptr;
  QLineEdit* email_entry = nullptr;
  QLineEdit* password_entry = nullptr;
  QLineEdit* confirm_entry = nullptr;
  QPushButton* create_button = nullptr;
  QPushButton* cancel_button = nullptr;
  QLabel* busy_label = nullptr;

  // Checks the form, then asks the server in the background; Cancel stops waiting and closes.
  void _register();
  bool waiting() const { return cancel_ != nullptr; }
  // The name of the account created, once the server made it.
  std::optional<std::string> registered_username;

  void reject() override;

 private:
  ui::CancelFlag cancel_;
  AuthManager& auth_;
  DialogService& dialogs_;
};

// A signed-in user's change of password: the current one and the new one twice. The server is
// asked in the background; its refusal stays in the dialog and the fields keep their text.
class ChangePasswordDialog : public QDialog {
  Q_OBJECT

 public:
  // `server` and `token` are those of the signed-in user `username`.
  ChangePasswordDialog(QWidget* parent, const std::string& username, remote::ServerConfig server, std::string token,
                       DialogService& dialogs);

  QLineEdit* current_entry = nullptr;
  QLineEdit* new_entry = nullptr;
  QLineEdit* confirm_entry = nullptr;
  QLabel* result_label = nullptr;
  QPushButton* change_button = nullptr;
  QPushButton* cancel_button = nullptr;

  // Checks the form, then asks the server in the background; Cancel stops waiting and closes.
  void _change();
  bool waiting() const { return cancel_ != nullptr; }
  bool changed = false;

  void reject() override;

 private:
  void show_problem(const std::string& text);

  remote::ServerConfig server_;
  std::string token_;
  ui::CancelFlag cancel_;
  DialogService& dialogs_;
};

}  // namespace tavo
