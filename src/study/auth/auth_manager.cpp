/*
 * Keeps track of who is signed in. The session object is read from a JSON file at construction,
 * rewritten whole after each sign-in and sign-out, and mirrored in current_user_ and offline_,
 * which the getters read. Server sign-ins go through ServerAuthClient, which owns the token cache;
 * the session file stores only the name and mode. Sign-ins and sign-outs change the in-memory
 * state even when saving fails, and report that failure as a warning rather than an error.
 */
#include "study/auth/auth_manager.h"

#include <vector>

#include "study/auth/json_file.h"
#include "study/localization/localization.h"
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
  // The file's own folder is tried only when the hidden folder could be made. A failure is only
  // logged: loading then finds no file and starts with an empty object.
  if (!ec) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) log::get(kLog)->warn("Cannot create the folder of {}: {}", file.string(), ec.message());
  return auth::load_json_object(file, kLog);
}

}  // namespace

std::filesystem::path AuthManager::default_auth_file() { return storage::home_dir() / ".tavo" / ".study_auth.json"; }

// Members initialise in declaration order, so auth_file_ is set before data_ reads it.
// server_client_ comes last and loads the token cache itself.
AuthManager::AuthManager(std::optional<std::filesystem::path> auth_file, remote::ServerConfig server,
                         std::optional<std::filesystem::path> token_cache)
    : auth_file_(auth_file.value_or(default_auth_file())),
      data_(load_session_file(auth_file_)),
      server_client_(std::move(server), std::move(token_cache)) {
  // The signed-in state is restored only from an object session with a non-empty string username;
  // anything else leaves nobody signed in, without error.
  auto session = data_.find("session");
  if (session == data_.end() || !session->is_object()) return;
  auto name = session->find("username");
  if (name == session->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return;
  current_user_ = name->get<std::string>();
  auto offline = session->find("offline");
  // Only a real JSON true counts; a missing key, the string "true" or a number all give false.
  offline_ = offline != session->end() && offline->is_boolean() && offline->get<bool>();
}

std::optional<std::string> AuthManager::save() {
  std::string error;
  if (auth::save_json_object(auth_file_, data_, kReadable, kLog, &error)) return std::nullopt;
  return error;
}

namespace {

// The user is signed in for this run either way; only remembering it failed.
std::optional<std::string> sign_in_not_saved(const std::vector<std::string>& errors) {
  // Joins the non-empty reasons with "; ". For example, {"", "Cannot write f: No space left on
  // device"} keeps only the second text, and two empty texts give no warning at all.
  std::string reasons;
  for (const std::string& e : errors) {
    if (e.empty()) continue;
    reasons += (reasons.empty() ? "" : "; ") + e;
  }
  if (reasons.empty()) return std::nullopt;
  return tr("auth_sign_in_not_saved") + "\n\n" + reasons;
}

}  // namespace

AuthResult AuthManager::login(const std::string& username, const std::string& password) {
  return adopt_login(ServerAuthClient::request_login(server_client_.server(), username, password), username);
}

AuthResult AuthManager::adopt_login(const ServerAuthResult& answer, const std::string& username) {
  ServerAuthResult r = server_client_.adopt_login(answer, username);
  if (!r.success) return failure(r.error.empty() ? tr("unknown_error") : r.error);
  // The server's spelling of the name wins over what was typed; an empty one falls back to the
  // typed name, the same rule the token cache follows.
  const std::string name = r.username.empty() ? username : r.username;
  data_["session"] = {{"username", name}, {"mode", "server"}, {"offline", false}};
  // The state is set after saving, whatever the result, so the user stays signed in for this run
  // even when the file could not be written.
  const std::optional<std::string> not_saved = save();
  current_user_ = name;
  offline_ = false;
  AuthResult result;
  result.success = true;
  result.username = name;
  result.warning = sign_in_not_saved({r.save_error, not_saved.value_or("")});
  return result;
}

AuthResult AuthManager::register_user(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& email) {
  return register_with(server_client_.server(), username, password, email);
}

AuthResult AuthManager::register_with(const remote::ServerConfig& server, const std::string& username,
                                      const std::string& password, const std::optional<std::string>& email) {
  // These are the same minimum lengths as registration_problem. They are checked here too because
  // this static entry needs no form; a short value returns before any request.
  if (utf8::length(username) < 3) return failure(tr("form_username_short"));
  if (utf8::length(password) < 6) return failure(tr("form_password_short"));
  ServerAuthResult r = ServerAuthClient::request_register(server, username, password, email);
  if (!r.success) return failure(r.error.empty() ? tr("unknown_error") : r.error);
  AuthResult result;
  result.success = true;
  result.message = r.message;
  return result;
}

AuthResult AuthManager::login_offline(const std::string& username) {
  data_["session"] = {{"username", username}, {"mode", "offline"}, {"offline", true}};
  const std::optional<std::string> not_saved = save();
  current_user_ = username;
  offline_ = true;
  AuthResult result;
  result.success = true;
  result.username = username;
  result.warning = sign_in_not_saved({not_saved.value_or("")});
  return result;
}

AuthResult AuthManager::logout() {
  // The server forgets the token if it can be reached; signing out here happens regardless.
  server_client_.revoke_cached_token();
  return logout_here();
}

AuthResult AuthManager::logout_here() {
  // The session is erased and saved before the in-memory state is cleared; the run signs out even
  // if the file keeps the old session.
  data_.erase("session");
  const std::optional<std::string> not_saved = save();
  current_user_.reset();
  offline_ = false;
  std::string cache_error;
  server_client_.clear_cache(&cache_error);
  AuthResult result;
  result.success = true;
  std::string reasons = not_saved.value_or("");
  if (!cache_error.empty()) reasons += (reasons.empty() ? "" : "; ") + cache_error;
  // A sign-out that is not stored would sign the user in again at the next start.
  if (!reasons.empty())
    result.warning = tr("auth_sign_out_not_saved") + "\n\n" + reasons;
  return result;
}

std::optional<std::string> AuthManager::get_last_username() const {
  // Unlike the constructor, an empty stored name comes back as an empty string rather than
  // nothing.
  auto session = data_.find("session");
  if (session == data_.end() || !session->is_object()) return std::nullopt;
  auto name = session->find("username");
  if (name == session->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace tavo
