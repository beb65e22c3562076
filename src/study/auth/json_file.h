#pragma once
// The small JSON files of the sign-in state: read leniently, written whole and atomically
// (a temporary file renamed over the old one) with the permissions asked for.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace tavo::auth {

// The object in the file; an empty object when the file is missing, unreadable, not JSON
// or not an object (the last three are logged as warnings to `log_name`).
nlohmann::ordered_json load_json_object(const std::filesystem::path& file, const std::string& log_name);

// Writes `data` with an indentation of 2 spaces. The file gets `mode` (less the umask) and
// never appears half-written. Returns false, after logging to `log_name`, when it cannot be
// written; the old file is then as it was, no temporary file is left, and `error` (when
// given) tells why.
bool save_json_object(const std::filesystem::path& file, const nlohmann::ordered_json& data, unsigned mode,
                      const std::string& log_name, std::string* error = nullptr);

}  // namespace tavo::auth
