#include <gtest/gtest.h>

#include "study/auth/auth_manager.h"
#include "study/ui/games_main_window.h"
#include "study/ui/dialogs.h"
#include "main_window_fixture.h"

namespace tavo::test {
namespace {

// The window reads who is signed in from the sign-in manager it is given, and signs out through it.
TEST_F(MainWindowTest, TitleAndLogoutFollowTheGivenSignInManager) {
  AuthManager auth(dir_.path() / "auth.json");
  ASSERT_TRUE(auth.login_offline("bo").success);
  StudyGamesMainWindow w(nullptr, window_options({1920, 1080}, &auth));
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - bo (Offline)");

  dialogs_.yes_no_answers.push_back(true);
  w._logout();
  EXPECT_FALSE(auth.is_logged_in());
  EXPECT_EQ(w.windowTitle().toStdString(), "Tavo Study Games 2.0.1 - Professional Game Study Tool");
}

}  // namespace
}  // namespace tavo::test
