#pragma once
// The study server's account endpoints and the cache of the bearer token handed out at
// sign-in, which other clients read to authorise their calls.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "study/remote/server_config.h"

namespace tavo {

// Answer of a server account call. Never thrown; `error` is a user-facing English text.
struct ServerAuthResult {
  bool success = false;
  std::string token;     // sign-in: the bearer token
  std::string username;  // sign-in: the name the server returned (may be empty)
  std::string message;   // registration: the success text
  std::string error;
  std::string save_error;  // sign-in: why the token cache could not be saved (empty when saved)
};

// Not thread-safe: used by the thread that owns the sign-in manager.
class ServerAuthClient {
 public:
  static constexpr std::chrono::seconds TIMEOUT{10};

  // <home>/.tavo/.study_token_cache.json
  static std::filesystem::path default_token_cache();

  // Creates the cache's folder when missing and loads the cache (missing or broken: empty).
  explicit ServerAuthClient(remote::ServerConfig server = remote::current_server(),
                            std::optional<std::filesystem::path> token_cache = std::nullopt);

  // The cached token, only when it came from this client's server: a token never goes to
  // another address.
  std::optional<std::string> get_cached_token() const;
  std::optional<std::string> get_cached_username() const;
  // Empties the cache and saves it as an empty object; false (with the reason in `error`, when
  // given) when the file cannot be written.
  bool clear_cache(std::string* error = nullptr);

  // POST /api/auth/login; on success the token is cached and saved (readable by the user only).
  ServerAuthResult login(const std::string& username, const std::string& password);
  // The request of login() alone, touching no file: safe on a worker thread.
  static ServerAuthResult request_login(const remote::ServerConfig& server, const std::string& username,
                                        const std::string& password);
  // Caches and saves the token of a successful request_login (the owner's thread).
  ServerAuthResult adopt_login(ServerAuthResult answer, const std::string& username);
  // POST /api/auth/logout with the cached token, so that the server forgets it; best effort
  // within a short time-out. The cache is left alone.
  void revoke_cached_token();
  // The same for a given token; safe on a worker thread.
  static void revoke_token(const remote::ServerConfig& server, const std::string& token);
  // POST /api/auth/register (`register` is a keyword); the cache is left alone. Safe on a
  // worker thread.
  ServerAuthResult register_user(const std::string& username, const std::string& password,
                                 const std::optional<std::string>& email = std::nullopt);
  static ServerAuthResult request_register(const remote::ServerConfig& server, const std::string& username,
                                           const std::string& password,
                                           const std::optional<std::string>& email = std::nullopt);

  // POST /api/auth/password with a signed-in user's token: the current password and the new
  // one. The server ends the account's other sign-ins; this token stays valid. Safe on a worker
  // thread.
  static ServerAuthResult request_change_password(const remote::ServerConfig& server, const std::string& token,
                                                  const std::string& current_password,
                                                  const std::string& new_password);

  const remote::ServerConfig& server() const { return server_; }
  const std::filesystem::path& token_cache_path() const { return cache_path_; }

 private:
  remote::ServerConfig server_;
  std::filesystem::path cache_path_;
  nlohmann::ordered_json cache_;
};

}  // namespace tavo
