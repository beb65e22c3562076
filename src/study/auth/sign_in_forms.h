#pragma once
// What the sign-in and registration forms check before they ask the account manager, as
// plain functions so the rules are tested without a window.
#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"

namespace tavo {

// The name signed in offline when the user name field is left empty.
inline constexpr const char* kOfflineDefaultUser = "offline_user";

// The warning for a sign-in attempt ("Please enter username" / "Please enter password"), or
// nothing when it may go ahead. `username` is already stripped; a password of blanks counts.
std::optional<std::string> sign_in_problem(const std::string& username, const std::string& password);

// The warning for a new account, checked in the order the user reads the form, or nothing.
// `username` and `email` are already stripped. Lengths count characters, not bytes.
std::optional<std::string> registration_problem(const std::string& username, const std::string& email,
                                                const std::string& password, const std::string& confirmation);

// The warning for a change of password, checked in the order of the form, or nothing.
std::optional<std::string> password_change_problem(const std::string& current, const std::string& fresh,
                                                   const std::string& confirmation);

}  // namespace tavo
