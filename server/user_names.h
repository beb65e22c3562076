#pragma once
// User names and passwords as the server stores and compares them: NFC text; names without
// control, format or invisible characters, not only blanks, and not confusable with another
// account's name (compared by their confusable skeletons).
#include <optional>
#include <string>

namespace tavo::server {

constexpr std::size_t kMaxUsernameChars = 64;

// NFC form of UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::string> nfc(const std::string& text);

// Why an NFC name cannot be registered ("" when it can): the server's refusal text.
std::string name_problem(const std::string& name);

// The key under which confusable names meet: the case-folded skeleton of the name as written,
// blanks collapsed.
std::string name_skeleton(const std::string& name);

// The key under which a name's sign-in failures count and accounts are found: the name with
// Unicode's full case folding, so "JOSÉ" signs in to "josé".
std::string name_key(const std::string& name);

// Code points of UTF-8 text.
std::size_t code_points(const std::string& text);

}  // namespace tavo::server
