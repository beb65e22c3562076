#include "study/auth/sign_in_forms.h"

#include "support/utf8.h"

namespace tavo {

std::optional<std::string> sign_in_problem(const std::string& username, const std::string& password) {
  if (username.empty()) return "Please enter username";
  if (password.empty()) return "Please enter password";
  return std::nullopt;
}

std::optional<std::string> registration_problem(const std::string& username, const std::string& email,
                                                const std::string& password, const std::string& confirmation) {
  if (utf8::length(username) < 3) return "Username must be at least 3 characters";
  if (utf8::length(password) < 6) return "Password must be at least 6 characters";
  if (password != confirmation) return "Passwords do not match";
  if (!email.empty() && email.find('@') == std::string::npos) return "Invalid email address";
  return std::nullopt;
}

}  // namespace tavo
