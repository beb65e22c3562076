#pragma once
// Who is signed in and in which way (server account or offline name), remembered across
// program starts in a small session file.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "study/auth/server_auth.h"
#include "study/remote/server_config.h"

namespace tavo {

// Answer of an account operation. Never thrown; `error` is a user-facing English text.
struct AuthResult {
  bool success = false;
  std::optional<std::string> username;  // login, login_offline
  std::optional<std::string> message;   // register_user
  std::optional<std::string> error;
  // Set when the operation took effect for this run but its files could not be saved.
  std::optional<std::string> warning;
};

// Not thread-safe: made once by the main window and used on its thread.
class AuthManager {
 public:
  // <home>/.tavo/.study_auth.json
  static std::filesystem::path default_auth_file();

  // Creates <home>/.tavo, loads the session file (missing or broken: nobody signed in) and
  // makes the server client, which loads the token cache.
  explicit AuthManager(std::optional<std::filesystem::path> auth_file = std::nullopt,
                       remote::ServerConfig server = remote::current_server(),
                       std::optional<std::filesystem::path> token_cache = std::nullopt);

  // Signs in with the server; on success the session is stored as a server sign-in.
  AuthResult login(const std::string& username, const std::string& password);
  // login() in two halves: the request on a worker thread (ServerAuthClient::request_login with
  // server_config()), then its answer taken here on the manager's thread.
  AuthResult adopt_login(const ServerAuthResult& answer, const std::string& username);
  // Creates a server account (`register` is a keyword). Does not sign in.
  AuthResult register_user(const std::string& username, const std::string& password,
                           const std::optional<std::string>& email = std::nullopt);
  // The same without a manager: checks the form, then asks the server; safe on a worker thread.
  static AuthResult register_with(const remote::ServerConfig& server, const std::string& username,
                                  const std::string& password,
                                  const std::optional<std::string>& email = std::nullopt);
  const remote::ServerConfig& server_config() { return server_client_.server(); }
  // Signs in under a local name without asking the server; the token cache stays.
  AuthResult login_offline(const std::string& username);
  // Forgets the session and empties the token cache; `warning` tells when the files could not
  // be saved (the next start may then find the old sign-in).
  AuthResult logout();
  // logout() without telling the server: the caller revokes the token it read before
  // (ServerAuthClient::revoke_token) on a worker thread.
  AuthResult logout_here();

  bool is_logged_in() const { return current_user_.has_value(); }
  std::optional<std::string> get_current_user() const { return current_user_; }
  bool is_offline_mode() const { return offline_; }
  // `username` of the stored session, or nothing.
  std::optional<std::string> get_last_username() const;

  // The server client, for the cached token of other server calls.
  ServerAuthClient& _server_client() { return server_client_; }
  const std::filesystem::path& auth_file() const { return auth_file_; }

 private:
  // Saves the session file; the reason when it cannot be written.
  std::optional<std::string> save();

  std::filesystem::path auth_file_;
  nlohmann::ordered_json data_;
  std::optional<std::string> current_user_;
  bool offline_ = false;
  ServerAuthClient server_client_;
};

}  // namespace tavo
