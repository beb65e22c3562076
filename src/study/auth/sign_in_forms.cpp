#include "study/auth/sign_in_forms.h"

#include <cstddef>

#include "support/utf8.h"

namespace tavo {
namespace {

std::size_t character_count(std::string_view s) {
  std::size_t count = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const std::size_t len = utf8::decode(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return count;
}

}  // namespace

std::string strip_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::optional<std::string> sign_in_problem(const std::string& username, const std::string& password) {
  if (username.empty()) return "Please enter username";
  if (password.empty()) return "Please enter password";
  return std::nullopt;
}

std::optional<std::string> registration_problem(const std::string& username, const std::string& email,
                                                const std::string& password, const std::string& confirmation) {
  if (character_count(username) < 3) return "Username must be at least 3 characters";
  if (character_count(password) < 6) return "Password must be at least 6 characters";
  if (password != confirmation) return "Passwords do not match";
  if (!email.empty() && email.find('@') == std::string::npos) return "Invalid email address";
  return std::nullopt;
}

}  // namespace tavo
