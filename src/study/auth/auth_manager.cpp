#include "study/auth/auth_manager.h"

#include "study/auth/json_file.h"
#include "study/storage/data_folder.h"
#include "support/log.h"
#include "support/utf8.h"

namespace tavo {
namespace {

constexpr char kLog[] = "auth_manager";
constexpr unsigned kReadable = 0644;

AuthResult failure(std::string error) {
  AuthResult r;
  r.error = std::move(error);
  return r;
}

// Creates the hidden folder (and that of another given file) before reading.
nlohmann::ordered_json load_session_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(storage::home_dir() / ".tavo", ec);
  if (!ec) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) log::get(kLog)->warn("Cannot create the folder of {}: {}", file.string(), ec.message());
  return auth::load_json_object(file, kLog);
}

}  // namespace

std::filesystem::path AuthManager::default_auth_file() { return storage::home_dir() / ".tavo" / ".study_auth.json"; }

AuthManager::AuthManager(std::optional<std::filesystem::path> auth_file, remote::ServerConfig server,
                         std::optional<std::filesystem::path> token_cache)
    : auth_file_(auth_file.value_or(default_auth_file())),
      data_(load_session_file(auth_file_)),
      server_client_(std::move(server), std::move(token_cache)) {
  auto session = data_.find("session");
  if (session == data_.end() || !session->is_object()) return;
  auto name = session->find("username");
  if (name == session->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return;
  current_user_ = name->get<std::string>();
  auto offline = session->find("offline");
  offline_ = offline != session->end() && offline->is_boolean() && offline->get<bool>();
}

void AuthManager::save() { auth::save_json_object(auth_file_, data_, kReadable, kLog); }

AuthResult AuthManager::login(const std::string& username, const std::string& password) {
  ServerAuthResult r = server_client_.login(username, password);
  if (!r.success) return failure(r.error.empty() ? "Unknown error" : r.error);
  const std::string name = r.username.empty() ? username : r.username;
  data_["session"] = {{"username", name}, {"mode", "server"}, {"offline", false}};
  save();
  current_user_ = name;
  offline_ = false;
  AuthResult result;
  result.success = true;
  result.username = name;
  return result;
}

AuthResult AuthManager::register_user(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& email) {
  if (utf8::length(username) < 3) return failure("Username must be at least 3 characters");
  if (utf8::length(password) < 6) return failure("Password must be at least 6 characters");
  ServerAuthResult r = server_client_.register_user(username, password, email);
  if (!r.success) return failure(r.error.empty() ? "Unknown error" : r.error);
  AuthResult result;
  result.success = true;
  result.message = r.message;
  return result;
}

AuthResult AuthManager::login_offline(const std::string& username) {
  data_["session"] = {{"username", username}, {"mode", "offline"}, {"offline", true}};
  save();
  current_user_ = username;
  offline_ = true;
  AuthResult result;
  result.success = true;
  result.username = username;
  return result;
}

void AuthManager::logout() {
  // The server forgets the token if it can be reached; signing out here happens regardless.
  server_client_.revoke_cached_token();
  data_.erase("session");
  save();
  current_user_.reset();
  offline_ = false;
  server_client_.clear_cache();
}

std::optional<std::string> AuthManager::get_last_username() const {
  auto session = data_.find("session");
  if (session == data_.end() || !session->is_object()) return std::nullopt;
  auto name = session->find("username");
  if (name == session->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace tavo
