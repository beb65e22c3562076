/*
 * Tests the checks behind the sign-in, registration and password-change forms. Each check takes
 * the field texts and returns the message for the first problem it finds, or nullopt when the form
 * may be sent. The cases are tables ordered like the forms' own checks, so each row breaks only
 * the earliest rule it means to test.
 */
#include "study/auth/sign_in_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavo {
namespace {

// Only the ends are trimmed, so the inner space of "bo kim" stays. Spaces, tabs and newlines all
// count as blanks, and a field that is all blanks becomes empty, the same as an empty one.
TEST(SignInForms, StripBlanksRemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(strip_blanks("  bo kim \t\n"), "bo kim");
  EXPECT_EQ(strip_blanks(" \t "), "");
  EXPECT_EQ(strip_blanks(""), "");
}

// sign_in_problem does not strip anything itself: the caller strips the name, as in the second
// row, while the password is checked exactly as typed.
TEST(SignInForms, SignInNeedsANameThenAPassword) {
  EXPECT_EQ(sign_in_problem("", ""), "Please enter username");
  EXPECT_EQ(sign_in_problem(strip_blanks("   "), "secret"), "Please enter username");
  EXPECT_EQ(sign_in_problem("bo", ""), "Please enter password");
  EXPECT_EQ(sign_in_problem("bo", "   "), std::nullopt) << "a password of blanks is a password";
}

// Lengths are counted in characters: "Бо" is four bytes of UTF-8 but only two letters, so it
// fails. "пароль" is twelve bytes and six letters, so it passes. An empty e-mail is allowed;
// "someone" without an @ fails, and "a@b" passes.
TEST(SignInForms, RegistrationChecksInFormOrder) {
  struct Case {
    const char* name;
    std::string user, email, password, confirmation;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {"short name first", "ab", "x", "1", "2", "Username must be at least 3 characters"},
      {"then short password", "abc", "x", "12345", "54321", "Password must be at least 6 characters"},
      {"then mismatch", "abc", "x", "123456", "123457", "Passwords do not match"},
      {"then e-mail", "abc", "someone", "123456", "123456", "Invalid email address"},
      {"empty e-mail is fine", "abc", "", "123456", "123456", std::nullopt},
      {"e-mail with @", "abc", "a@b", "123456", "123456", std::nullopt},
      {"characters, not bytes", "Бо", "", "пароль", "пароль", "Username must be at least 3 characters"},
      {"six Cyrillic letters pass", "Бой", "", "пароль", "пароль", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(registration_problem(c.user, c.email, c.password, c.confirmation), c.problem) << c.name;
}

// The current password is checked first, then the new one's length and its confirmation. Last
// comes the check that the new password differs from the current one, which is why the fourth row
// passes all the earlier checks.
TEST(SignInForms, ChangeOfPasswordChecksInFormOrder) {
  struct Case {
    const char* name;
    std::string current, fresh, confirmation;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {"current first", "", "12", "3", "Please enter your current password"},
      {"then short new", "old-pw", "12345", "12345", "Password must be at least 6 characters"},
      {"then mismatch", "old-pw", "123456", "123457", "Passwords do not match"},
      {"then the same", "old-pw", "old-pw", "old-pw", "The new password is the same as the current one."},
      {"characters, not bytes", "old-pw", "пароль", "пароль", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(password_change_problem(c.current, c.fresh, c.confirmation), c.problem) << c.name;
}

}  // namespace
}  // namespace tavo
