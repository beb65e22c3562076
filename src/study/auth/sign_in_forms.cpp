/*
 * Checks the sign-in, registration and password-change forms in the order their fields appear,
 * returning the first localized warning or nothing. Only emptiness, character counts, equality and
 * an '@' are tested.
 */
#include "study/auth/sign_in_forms.h"

#include "study/localization/localization.h"

#include "support/utf8.h"

namespace tavo {

std::optional<std::string> sign_in_problem(const std::string& username, const std::string& password) {
  if (username.empty()) return tr("form_enter_username");
  if (password.empty()) return tr("form_enter_password");
  return std::nullopt;
}

std::optional<std::string> registration_problem(const std::string& username, const std::string& email,
                                                const std::string& password, const std::string& confirmation) {
  if (utf8::length(username) < 3) return tr("form_username_short");
  if (utf8::length(password) < 6) return tr("form_password_short");
  if (password != confirmation) return tr("form_passwords_differ");
  // An empty email is allowed; otherwise an '@' anywhere is enough, so "a@" passes.
  if (!email.empty() && email.find('@') == std::string::npos) return tr("form_invalid_email");
  return std::nullopt;
}

std::optional<std::string> password_change_problem(const std::string& current, const std::string& fresh,
                                                   const std::string& confirmation) {
  if (current.empty()) return tr("form_enter_current_password");
  if (utf8::length(fresh) < 6) return tr("form_password_short");
  if (fresh != confirmation) return tr("form_passwords_differ");
  // This is checked last: an unchanged password with a mismatched confirmation reports the
  // mismatch first.
  if (fresh == current) return tr("change_password_same");
  return std::nullopt;
}

}  // namespace tavo
