#pragma once
// The account dialogs: sign in to the study server, create an account, or go on offline
// under a local name. Their texts are English in every interface language.
#include <QDialog>

#include <functional>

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

  void _login();
  void _show_register();
  void _continue_offline();

 private:
  void succeed(const std::string& title, const std::string& text);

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

  void _register();

 private:
  AuthManager& auth_;
  DialogService& dialogs_;
};

}  // namespace tavo
