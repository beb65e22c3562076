/*
 * Tests the sign-in and registration dialogs, and the main window's Login entry, by driving real
 * widgets with QTest. Every message box goes to ScriptedDialogs, which records it instead of
 * showing it, so each test reads back the kind, title and text that would have appeared. The
 * AuthManager points at a loopback port that nothing answers, so every server request fails and
 * only offline sign-in can succeed. Each dialog is built fresh by login_dialog(), and its success
 * callback bumps successes_, so a test can count how often a sign-in was reported.
 */
#include "study/ui/sign_in_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "study/auth/auth_manager.h"

namespace tavo::test {
namespace {

// Nothing listens on port 1 of the loopback address: every server call is refused at once.
AuthManager offline_only_auth(const TempDir& dir) {
  remote::ServerConfig server = remote::ServerConfig::from_url("http://127.0.0.1:1");
  // Bounds a request in case the refusal is not immediate; this stays well under the 10000 ms that
  // the tests wait for a background answer.
  server.timeout = std::chrono::milliseconds(2000);
  // The session and token files live under the test's own folder, so nothing from a previous test
  // or a real user is read.
  return AuthManager(dir / "auth.json", server, dir / "tokens.json");
}

class SignInDialogsTest : public ::testing::Test {
 protected:
  // auth_ is built with the fixture, before SetUp runs, from the explicit paths under dir_, so
  // home_ does not affect where it stores anything.
  void SetUp() override { home_.emplace(dir_.path()); }
  void TearDown() override { home_.reset(); }

  std::unique_ptr<LoginDialog> login_dialog() {
    // The success callback counts the times the dialog reports a sign-in, which lets tests tell
    // one success from none or two.
    return std::make_unique<LoginDialog>(nullptr, auth_, [this] { ++successes_; }, dialogs_);
  }
  void type(QLineEdit* field, const QString& text) {
    // Clearing first matters because keyClicks appends; without it, each loop case would type onto
    // the text left by the previous one.
    field->clear();
    QTest::keyClicks(field, text);
  }

  TempDir dir_;
  std::optional<ScopedHome> home_;
  AuthManager auth_ = offline_only_auth(dir_);
  ScriptedDialogs dialogs_;
  int successes_ = 0;
};

TEST_F(SignInDialogsTest, LoginChecksTheFieldsBeforeAskingTheServer) {
  auto d = login_dialog();
  EXPECT_EQ(d->windowTitle(), "Tavo Study Games - Login / Register");
  EXPECT_EQ(d->size(), QSize(400, 375));
  EXPECT_EQ(d->password_entry->echoMode(), QLineEdit::Password);
  struct Case {
    const char* user;
    const char* password;
    DialogCall expected;
  };
  const std::vector<Case> cases = {
      {"", "secret", {DialogKind::Warning, "Login", "Please enter username"}},
      {"   ", "secret", {DialogKind::Warning, "Login", "Please enter username"}},
      {" bo ", "", {DialogKind::Warning, "Login", "Please enter password"}},
  };
  for (const Case& c : cases) {
    dialogs_.clear_calls();
    type(d->username_entry, c.user);
    type(d->password_entry, c.password);
    QTest::mouseClick(d->login_button, Qt::LeftButton);
    // Exactly one recorded call means validation stops at the first problem and never goes on to a
    // server error box.
    ASSERT_EQ(dialogs_.calls().size(), 1u) << c.user << "/" << c.password;
    DialogCall got = *dialogs_.last();
    // The expected calls carry no parent, so the recorded dialog pointer is dropped before the
    // whole call is compared.
    got.parent = nullptr;
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_FALSE(d->login_successful);
  EXPECT_EQ(successes_, 0);
}

TEST_F(SignInDialogsTest, AFailedSignInKeepsTheDialogAndItsFields) {
  auto d = login_dialog();
  type(d->username_entry, "  bo  ");
  // "  " is not treated as empty the way the username check treats blanks, so the request goes to
  // the server and is refused.
  type(d->password_entry, "  ");  // blanks are a password
  // Return in the password field starts the same sign-in as the Login button.
  QTest::keyClick(d->password_entry, Qt::Key_Return);
  // Asked in the background: the fields wait, disabled, until the refusal arrives.
  EXPECT_FALSE(d->username_entry->isEnabled());
  // Polls the event loop for up to 10 s until the background refusal produces its error box.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.last() != nullptr; }, 10000));
  EXPECT_TRUE(d->username_entry->isEnabled());
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Error);
  EXPECT_EQ(dialogs_.last()->title, "Login Failed");
  EXPECT_FALSE(dialogs_.last()->text.empty());
  EXPECT_EQ(d->username_entry->text(), "  bo  ");
  EXPECT_EQ(d->password_entry->text(), "  ");
  // The dialog was never accepted, so result() keeps its initial Rejected value.
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_FALSE(d->login_successful);
  EXPECT_FALSE(auth_.is_logged_in());
}

TEST_F(SignInDialogsTest, ContinueOfflineSignsInUnderTheTypedNameOrTheDefault) {
  struct Case {
    const char* typed;
    std::string user;
  };
  // The typed name is trimmed: "  bo kim " becomes "bo kim", and an empty field falls back to
  // "offline_user".
  for (const Case& c : {Case{"  bo kim ", "bo kim"}, Case{"", "offline_user"}}) {
    // Each case starts signed out, so the second case cannot inherit the first one's offline
    // session.
    auth_.logout();
    dialogs_.clear_calls();
    auto d = login_dialog();
    type(d->username_entry, c.typed);
    type(d->password_entry, "ignored");
    QTest::mouseClick(d->offline_button, Qt::LeftButton);
    EXPECT_TRUE(d->login_successful);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_NE(dialogs_.last(), nullptr);
    EXPECT_EQ(dialogs_.last()->title, "Offline Mode");
    EXPECT_EQ(dialogs_.last()->text, "Logged in as " + c.user + " (offline mode)");
    EXPECT_EQ(auth_.get_current_user(), c.user);
    EXPECT_TRUE(auth_.is_offline_mode());
  }
  // The callback runs once per case, which gives 2 over both cases.
  EXPECT_EQ(successes_, 2);
}

TEST_F(SignInDialogsTest, ASignInThatCannotBeSavedSaysSoBeforeTheWelcome) {
  // The session file's folder is a regular file: nothing can be written there, even as root.
  test::write_file(dir_ / "blocker", "x");
  remote::ServerConfig server = remote::ServerConfig::from_url("http://127.0.0.1:1");
  // auth.json would sit inside "blocker", which is a file, so saving the session fails while the
  // sign-in itself still succeeds.
  AuthManager auth(dir_ / "blocker" / "auth.json", server, dir_ / "tokens.json");
  LoginDialog d(nullptr, auth, [] {}, dialogs_);
  type(d.username_entry, "bo");
  QTest::mouseClick(d.offline_button, Qt::LeftButton);
  EXPECT_TRUE(d.login_successful);
  // Two calls in order: the could-not-save warning, then the offline welcome.
  ASSERT_EQ(dialogs_.calls().size(), 2u);
  EXPECT_EQ(dialogs_.calls()[0].kind, DialogKind::Warning);
  EXPECT_EQ(dialogs_.calls()[0].title, "Warning");
  EXPECT_NE(dialogs_.calls()[0].text.find("could not be saved"), std::string::npos) << dialogs_.calls()[0].text;
  EXPECT_EQ(dialogs_.calls()[1].text, "Logged in as bo (offline mode)");
  EXPECT_EQ(auth.get_current_user(), "bo");
}

TEST_F(SignInDialogsTest, TheLastNameIsFilledInAndThePasswordHasTheFocus) {
  // A stored offline sign-in makes "bo" the last name used, which the next dialog shows.
  ASSERT_TRUE(auth_.login_offline("bo").success);
  auto d = login_dialog();
  EXPECT_EQ(d->username_entry->text(), "bo");
  EXPECT_EQ(d->focusWidget(), d->password_entry);

  TempDir other;
  AuthManager fresh = offline_only_auth(other);
  // A fresh folder has no saved user, so the name field starts empty and keeps the focus; the
  // callback may be empty.
  LoginDialog empty(nullptr, fresh, {}, dialogs_);
  EXPECT_EQ(empty.username_entry->text(), "");
  EXPECT_EQ(empty.focusWidget(), empty.username_entry);
}

TEST_F(SignInDialogsTest, RegistrationWarnsInOrderAndReportsServerFailures) {
  RegisterDialog d(nullptr, auth_, dialogs_);
  EXPECT_EQ(d.windowTitle(), "Create Account - Tavo Study Games");
  EXPECT_EQ(d.size(), QSize(450, 450));
  EXPECT_EQ(d.focusWidget(), d.username_entry);
  struct Case {
    const char *user, *email, *password, *confirmation;
    DialogCall expected;
  };
  // Checked in this order: username length after trimming (" ab " gives 2 < 3), password length (5
  // < 6), match, then email format. An empty email passes.
  const std::vector<Case> cases = {
      {" ab ", "", "123", "9", {DialogKind::Warning, "Registration", "Username must be at least 3 characters"}},
      {"abc", "", "12345", "9", {DialogKind::Warning, "Registration", "Password must be at least 6 characters"}},
      {"abc", "", "123456", "654321", {DialogKind::Warning, "Registration", "Passwords do not match"}},
      {"abc", " someone ", "123456", "123456", {DialogKind::Warning, "Registration", "Invalid email address"}},
  };
  for (const Case& c : cases) {
    dialogs_.clear_calls();
    type(d.username_entry, c.user);
    type(d.email_entry, c.email);
    type(d.password_entry, c.password);
    type(d.confirm_entry, c.confirmation);
    QTest::mouseClick(d.create_button, Qt::LeftButton);
    ASSERT_EQ(dialogs_.calls().size(), 1u) << c.user;
    DialogCall got = *dialogs_.last();
    got.parent = nullptr;
    EXPECT_EQ(got, c.expected);
  }

  dialogs_.clear_calls();
  // The fields still hold the last case ("abc", "123456"), so clearing the email makes the form
  // valid and it reaches the refused server.
  type(d.email_entry, "");
  type(d.confirm_entry, "123456");
  QTest::mouseClick(d.create_button, Qt::LeftButton);  // valid: the refused server answers
  // waiting() turns false once the background registration request has answered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.waiting(); }, 10000));
  ASSERT_EQ(dialogs_.calls().size(), 1u);
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Error);
  EXPECT_EQ(dialogs_.last()->title, "Registration Failed");
  EXPECT_EQ(d.result(), QDialog::Rejected);

  dialogs_.clear_calls();
  // Cancel shows no message and hides the dialog.
  QTest::mouseClick(d.cancel_button, Qt::LeftButton);
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_FALSE(d.isVisible());
}

TEST_F(SignInDialogsTest, RegisterOpensOverTheSignInDialogAndLeavesItAsItWas) {
  auto d = login_dialog();
  d->show();
  type(d->username_entry, "bo");
  std::string seen;
  // A zero-delay timer fires inside the modal RegisterDialog's own event loop, because the click
  // below does not return until that dialog closes.
  QTimer::singleShot(0, [&] {
    auto* r = qobject_cast<RegisterDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(r, nullptr);
    seen = r->windowTitle().toStdString();
    EXPECT_EQ(r->parentWidget(), d.get());
    r->cancel_button->click();
  });
  // Blocks here until the timer's cancel click ends the register dialog.
  QTest::mouseClick(d->register_button, Qt::LeftButton);
  EXPECT_EQ(seen, "Create Account - Tavo Study Games");
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->username_entry->text(), "bo");
  EXPECT_FALSE(d->login_successful);
}

// The window's Login entry opens the dialog and waits; after an offline start the title, the
// sign-in line and the File menu name the user.
TEST_F(MainWindowTest, LoginFromTheFileMenuRefreshesTheWindow) {
  // Same refused-server setup as the fixture above, with the window's folder from MainWindowTest.
  AuthManager auth = offline_only_auth(dir_);
  StudyGamesMainWindow w(nullptr, window_options({1920, 1080}, &auth));
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = true;
    d->username_entry->setText("bo");
    d->offline_button->click();
  });
  // Blocks in the dialog's loop; the timer above fills in "bo" and signs in offline.
  w._show_login_dialog();
  EXPECT_TRUE(seen);
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - bo (Offline)");
  auto* line = w.findChild<QLabel*>("userInfoLabel");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(), "👤 bo ✓");
  std::vector<std::string> file;
  // The menu bar's first menu is File; its entries are collected as text to look for the signed-in
  // line.
  for (QAction* a : w.menuBar()->actions().front()->menu()->actions()) file.push_back(a->text().toStdString());
  EXPECT_NE(std::find(file.begin(), file.end(), "Signed in: bo"), file.end());
}

}  // namespace
}  // namespace tavo::test
