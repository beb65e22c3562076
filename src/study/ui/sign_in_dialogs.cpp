/*
 * Implements the sign-in, registration and password-change dialogs. Each constructor builds a
 * fixed layout from the small helpers below and wires buttons and Enter keys to one action method.
 * That method checks the fields with the form rules, then runs the server call through
 * ui::run_in_background. The cancel flag in `cancel_` is shared with that call, and while it is
 * set `waiting()` is true. The answer callback clears the flag before anything else, and reject()
 * raises it so that closing the dialog stops the wait.
 */
#include "study/ui/sign_in_dialogs.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <string>

#include "study/auth/auth_manager.h"
#include "study/auth/server_auth.h"
#include "study/auth/sign_in_forms.h"
#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"

namespace tavo {

namespace {

// Sizes are in pixels and fixed, so the user cannot resize the window. Application modality blocks
// input to every other window of the program, not only to the parent.
void set_up_window(QDialog* d, const char* name, const QString& title, int w, int h) {
  d->setObjectName(name);
  d->setWindowTitle(title);
  d->setWindowModality(Qt::ApplicationModal);
  d->setFixedSize(w, h);
}

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(ui::arial(14, true));
  label->setAlignment(Qt::AlignCenter);
  // The dialogs have a fixed width; a longer greeting (Ukrainian) takes two lines.
  label->setWordWrap(true);
  return label;
}

// `chars` is a width in characters, turned into pixels for this entry's font. A `secret` entry
// echoes masked characters instead of the typed text.
QLineEdit* entry(QWidget* owner, const char* name, int chars, bool secret) {
  auto* e = new QLineEdit(owner);
  e->setObjectName(name);
  e->setFixedWidth(ui::chars_wide(e, chars));
  if (secret) {
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet("lineedit-password-character: 42");  // "*"
  }
  return e;
}

// Auto-default is off, so Enter in a field never presses a button on its own; Enter reaches an
// action only where it is wired explicitly, or through setDefault.
QPushButton* button(const char* name, const QString& text, int chars) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAutoDefault(false);
  ui::set_button_chars(b, chars);
  return b;
}

// A label with its field 5 pixels below and `after` pixels of space after the field.
void add_field(QVBoxLayout* layout, const QString& label, QLineEdit* field, int after) {
  layout->addWidget(new QLabel(label), 0, Qt::AlignLeft);
  layout->addSpacing(5);
  layout->addWidget(field, 0, Qt::AlignLeft);
  layout->addSpacing(after);
}

// Falls back to the localized "unknown_error" text when the result carries no message.
std::string error_text(const AuthResult& r) { return r.error.value_or(tavo::tr("unknown_error")); }

}  // namespace

// The buttons sit in a row with a stretch after them, so they stay left-aligned at their character
// widths instead of filling the 400-pixel width.
LoginDialog::LoginDialog(QWidget* parent, AuthManager& auth_manager, std::function<void()> on_success,
                         DialogService& dialogs)
    : QDialog(parent), auth_(auth_manager), on_success_(std::move(on_success)), dialogs_(dialogs) {
  set_up_window(this, "loginDialog", ui::qtr("login_window_title"), 400, 375);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);
  layout->addWidget(heading(ui::qtr("login_welcome")));
  layout->addSpacing(20);

  username_entry = entry(this, "usernameEntry", 40, false);
  password_entry = entry(this, "passwordEntry", 40, true);
  add_field(layout, ui::qtr("login_username"), username_entry, 15);
  add_field(layout, ui::qtr("login_password"), password_entry, 20);

  login_button = button("loginButton", ui::qtr("login_button"), 15);
  register_button = button("registerButton", ui::qtr("register_button"), 15);
  auto* row = new QHBoxLayout;
  row->setSpacing(5);
  row->addWidget(login_button);
  row->addWidget(register_button);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addSpacing(15);
  offline_button = button("offlineButton", ui::qtr("continue_offline"), 30);
  layout->addWidget(offline_button, 0, Qt::AlignLeft);
  layout->addSpacing(10);
  auto* busy_row = new QHBoxLayout;
  busy_label = new QLabel;
  busy_label->setObjectName("busyLabel");
  busy_cancel_button = button("busyCancelButton", ui::qtr("cancel"), 12);
  // Hidden until set_waiting(true), because it only has a job while a request is running.
  busy_cancel_button->setVisible(false);
  busy_row->addWidget(busy_label, 1);
  busy_row->addWidget(busy_cancel_button);
  layout->addLayout(busy_row);
  layout->addStretch(1);

  connect(login_button, &QPushButton::clicked, this, [this] { _login(); });
  // Enter in the password field does the same as the Sign in button; the username field has no
  // such link.
  connect(password_entry, &QLineEdit::returnPressed, this, [this] { _login(); });
  connect(register_button, &QPushButton::clicked, this, [this] { _show_register(); });
  connect(offline_button, &QPushButton::clicked, this, [this] { _continue_offline(); });
  connect(busy_cancel_button, &QPushButton::clicked, this, [this] { _cancel_wait(); });

  // A stored, non-empty last username is filled in and the focus goes to the password. Otherwise
  // the user starts on the empty name field.
  if (const auto last = auth_.get_last_username(); last && !last->empty()) {
    username_entry->setText(QString::fromStdString(*last));
    password_entry->setFocus();
  } else {
    username_entry->setFocus();
  }
}

// The name loses its surrounding blanks but the password is taken exactly as typed. The field
// check runs before the waiting guard, so a faulty form still gets its warning while a request is
// running.
void LoginDialog::_login() {
  const std::string username = strip_blanks(username_entry->text().toStdString());
  const std::string password = password_entry->text().toStdString();
  if (const auto problem = sign_in_problem(username, password)) {
    dialogs_.warning(this, tavo::tr("login_title"), *problem);
    return;
  }
  // A second press during a request does nothing; only one request runs at a time.
  if (waiting()) return;
  // Each attempt gets its own copy of the server settings with a fresh cancel flag. `cancel_`
  // holds that same flag, so waiting() turns true here.
  const remote::ServerConfig server = auth_.server_config().cancellable();
  cancel_ = server.cancel;
  set_waiting(true);
  ui::run_in_background<ServerAuthResult>(
      this, [server, username, password] { return ServerAuthClient::request_login(server, username, password); },
      [this, username](ServerAuthResult answer) {
        // Cleared first, so that waiting() is already false when an error or welcome box shows and
        // the user can try again.
        cancel_.reset();
        set_waiting(false);
        // The token is kept and the session stored here, on the manager's thread.
        const AuthResult r = auth_.adopt_login(answer, username);
        if (!r.success) {
          dialogs_.error(this, tavo::tr("login_failed_title"), error_text(r));
          return;
        }
        if (r.warning) dialogs_.warning(this, tavo::tr("warning"), *r.warning);
        succeed(tavo::tr("login_title"), trf("login_welcome_back", {{"user", username}}));
      },
      cancel_);
}

// The offline button stays enabled on purpose: _continue_offline cancels the wait itself. When
// waiting ends, the focus returns to the password, the field most likely to need retyping.
void LoginDialog::set_waiting(bool on) {
  busy_label->setText(on ? ui::qtr("busy_signing_in") : QString());
  busy_cancel_button->setVisible(on);
  for (QWidget* w : {static_cast<QWidget*>(username_entry), static_cast<QWidget*>(password_entry),
                     static_cast<QWidget*>(login_button), static_cast<QWidget*>(register_button)})
    w->setEnabled(!on);
  if (!on) password_entry->setFocus();
}

// Does nothing when no request is running. Otherwise it raises the shared flag for the background
// call and drops this dialog's hold on it, so waiting() is false and the fields come back at once.
void LoginDialog::_cancel_wait() {
  if (!cancel_) return;
  cancel_->store(true);
  cancel_.reset();
  set_waiting(false);
}

// Escape and the window's close button also end a pending sign-in before the dialog closes.
void LoginDialog::reject() {
  _cancel_wait();
  QDialog::reject();
}

// The registration dialog runs modally on top of this one. Its `registered_username` is set only
// after the server confirmed the new account, so a cancelled or failed registration leaves this
// form as it was.
void LoginDialog::_show_register() {
  RegisterDialog dialog(this, auth_, dialogs_);
  dialog.exec();
  // The new account's name is ready for its first sign-in.
  if (dialog.registered_username) {
    username_entry->setText(QString::fromStdString(*dialog.registered_username));
    password_entry->clear();
    password_entry->setFocus();
  }
}

// A pending online sign-in is cancelled first, so its late answer cannot also sign the user in. A
// blank name, for example "   " once stripped, becomes kOfflineDefaultUser.
void LoginDialog::_continue_offline() {
  _cancel_wait();
  std::string username = strip_blanks(username_entry->text().toStdString());
  if (username.empty()) username = kOfflineDefaultUser;
  const AuthResult r = auth_.login_offline(username);
  if (!r.success) {
    dialogs_.error(this, tavo::tr("login_failed_title"), error_text(r));
    return;
  }
  if (r.warning) dialogs_.warning(this, tavo::tr("warning"), *r.warning);
  succeed(tavo::tr("offline_mode_title"), trf("offline_logged_in", {{"user", username}}));
}

// The flag is set before accept(), and the callback runs after it. So `on_success_` sees
// `login_successful` true and the dialog already closed.
void LoginDialog::succeed(const std::string& title, const std::string& text) {
  login_successful = true;
  dialogs_.information(this, title, text);
  accept();
  if (on_success_) on_success_();
}

// Unlike the sign-in dialog, there is no busy Cancel button here: the ordinary Cancel goes through
// reject(), which also stops the wait.
RegisterDialog::RegisterDialog(QWidget* parent, AuthManager& auth_manager, DialogService& dialogs)
    : QDialog(parent), auth_(auth_manager), dialogs_(dialogs) {
  set_up_window(this, "registerDialog", ui::qtr("register_window_title"), 450, 450);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);
  layout->addWidget(heading(ui::qtr("register_heading")));
  layout->addSpacing(20);

  username_entry = entry(this, "usernameEntry", 45, false);
  email_entry = entry(this, "emailEntry", 45, false);
  password_entry = entry(this, "passwordEntry", 45, true);
  confirm_entry = entry(this, "confirmEntry", 45, true);
  add_field(layout, ui::qtr("register_username"), username_entry, 15);
  add_field(layout, ui::qtr("register_email"), email_entry, 15);
  add_field(layout, ui::qtr("register_password"), password_entry, 15);
  add_field(layout, ui::qtr("register_confirm"), confirm_entry, 20);

  auto* info = new QLabel(
      ui::qtr("register_benefits"));
  info->setObjectName("registerInfo");
  info->setFont(ui::arial(9));
  ui::set_text_color(info, ui::kGrey);
  info->setAlignment(Qt::AlignLeft);
  layout->addWidget(info, 0, Qt::AlignLeft);
  layout->addSpacing(20);

  create_button = button("createButton", ui::qtr("create_account"), 18);
  cancel_button = button("cancelButton", ui::qtr("cancel"), 15);
  auto* row = new QHBoxLayout;
  row->setSpacing(5);
  row->addWidget(create_button);
  row->addWidget(cancel_button);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addSpacing(10);
  busy_label = new QLabel;
  busy_label->setObjectName("busyLabel");
  layout->addWidget(busy_label);
  layout->addStretch(1);

  connect(create_button, &QPushButton::clicked, this, [this] { _register(); });
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  username_entry->setFocus();
}

// Name and email are stripped of blanks and passwords are kept as typed. An email that is empty
// after stripping is sent as no email at all.
void RegisterDialog::_register() {
  const std::string username = strip_blanks(username_entry->text().toStdString());
  const std::string email = strip_blanks(email_entry->text().toStdString());
  const std::string password = password_entry->text().toStdString();
  const std::string confirmation = confirm_entry->text().toStdString();
  if (const auto problem = registration_problem(username, email, password, confirmation)) {
    dialogs_.warning(this, tavo::tr("registration_title"), *problem);
    return;
  }
  if (waiting()) return;
  const remote::ServerConfig server = auth_.server_config().cancellable();
  cancel_ = server.cancel;
  // Only the create button is disabled while waiting; the fields stay editable, and the guard
  // above blocks a second request.
  create_button->setEnabled(false);
  busy_label->setText(ui::qtr("busy_registering"));
  const std::optional<std::string> mail = email.empty() ? std::nullopt : std::optional<std::string>(email);
  ui::run_in_background<AuthResult>(
      this, [server, username, password, mail] { return AuthManager::register_with(server, username, password, mail); },
      [this, username](AuthResult r) {
        cancel_.reset();
        create_button->setEnabled(true);
        busy_label->clear();
        if (!r.success) {
          dialogs_.error(this, tavo::tr("registration_failed_title"), error_text(r));
          return;
        }
        // Set before accept(), because LoginDialog reads it as soon as exec() returns.
        registered_username = username;
        dialogs_.information(this, tavo::tr("success"), tavo::tr("account_created"));
        accept();
      },
      cancel_);
}

void RegisterDialog::reject() {
  // Cancel while the server is asked: nobody waits for the answer any more.
  if (cancel_) cancel_->store(true);
  cancel_.reset();
  QDialog::reject();
}

// This dialog has no fixed window size. The SetFixedSize constraint further down makes the window
// exactly as large as its layout.
ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, const std::string& username, remote::ServerConfig server,
                                           std::string token, DialogService& dialogs)
    : QDialog(parent), server_(std::move(server)), token_(std::move(token)), dialogs_(dialogs) {
  setObjectName("changePasswordDialog");
  setWindowTitle(ui::qtr("change_password_title"));
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);
  auto* title = heading(QString::fromStdString(trf("change_password_heading", {{"user", username}})));
  title->setTextFormat(Qt::PlainText);  // a user name is not markup
  title->setFixedWidth(ui::chars_wide(title, 45));
  layout->addWidget(title);
  layout->addSpacing(20);

  current_entry = entry(this, "currentPasswordEntry", 45, true);
  new_entry = entry(this, "newPasswordEntry", 45, true);
  confirm_entry = entry(this, "confirmPasswordEntry", 45, true);
  add_field(layout, ui::qtr("change_password_current"), current_entry, 15);
  add_field(layout, ui::qtr("change_password_new"), new_entry, 15);
  add_field(layout, ui::qtr("change_password_confirm"), confirm_entry, 15);

  result_label = new QLabel;
  result_label->setObjectName("changePasswordResultLabel");
  result_label->setTextFormat(Qt::PlainText);  // may hold the server's error text
  result_label->setWordWrap(true);
  result_label->setFixedWidth(ui::chars_wide(result_label, 45));
  // Room for three lines of text is reserved from the start, so a short error or progress message
  // does not change the window's height.
  result_label->setMinimumHeight(QFontMetrics(result_label->font()).lineSpacing() * 3);
  result_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(result_label);
  layout->addSpacing(10);

  change_button = button("changePasswordButton", ui::qtr("change_password_button"), 20);
  // Enter presses the change button wherever the focus is; in the confirm field, Enter is also
  // wired to _change.
  change_button->setDefault(true);
  cancel_button = button("cancelButton", ui::qtr("cancel"), 15);
  auto* row = new QHBoxLayout;
  row->setSpacing(5);
  row->addWidget(change_button);
  row->addWidget(cancel_button);
  row->addStretch(1);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(change_button, &QPushButton::clicked, this, [this] { _change(); });
  connect(confirm_entry, &QLineEdit::returnPressed, this, [this] { _change(); });
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  current_entry->setFocus();
}

// Only the label changes; the fields keep their text so the user can correct one entry and try
// again.
void ChangePasswordDialog::show_problem(const std::string& text) {
  ui::set_text_color(result_label, ui::kRed);
  result_label->setText(QString::fromStdString(text));
}

void ChangePasswordDialog::_change() {
  // The guard comes first here, so a second trigger during a request returns before any field is
  // read or any message is shown.
  if (waiting()) return;
  const std::string current = current_entry->text().toStdString();
  const std::string fresh = new_entry->text().toStdString();
  if (const auto problem = password_change_problem(current, fresh, confirm_entry->text().toStdString())) {
    return show_problem(*problem);
  }
  // As in sign-in, each attempt uses its own cancel flag, shared with the background call through
  // `cancel_`.
  const remote::ServerConfig server = server_.cancellable();
  cancel_ = server.cancel;
  change_button->setEnabled(false);
  ui::set_text_color(result_label, ui::kBlue);
  result_label->setText(ui::qtr("change_password_changing"));
  ui::run_in_background<ServerAuthResult>(
      this,
      [server, token = token_, current, fresh] {
        return ServerAuthClient::request_change_password(server, token, current, fresh);
      },
      [this](ServerAuthResult r) {
        cancel_.reset();
        change_button->setEnabled(true);
        // The server's error here is a plain string, so an empty one is replaced by the localized
        // "unknown_error" text.
        if (!r.success) return show_problem(r.error.empty() ? tavo::tr("unknown_error") : r.error);
        // Set before accept(), so the caller sees `changed` true once exec() returns.
        changed = true;
        result_label->clear();
        dialogs_.information(this, tavo::tr("change_password_title"), tavo::tr("change_password_done"));
        accept();
      },
      cancel_);
}

// The same cancel-and-close path as in the registration dialog: a late answer from the server
// finds no one waiting for it.
void ChangePasswordDialog::reject() {
  // Cancel while the server is asked: nobody waits for the answer any more.
  if (cancel_) cancel_->store(true);
  cancel_.reset();
  QDialog::reject();
}

}  // namespace tavo
