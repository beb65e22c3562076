#include "study/auth/server_auth.h"

#include "study/auth/json_file.h"
#include "study/remote/secure_server.h"
#include "study/storage/data_folder.h"
#include "support/clock.h"
#include "support/http_client.h"
#include "support/log.h"

namespace tavo {
namespace {

constexpr char kLog[] = "server_auth";
constexpr unsigned kOwnerOnly = 0600;

using nlohmann::json;

// A member that is a non-empty text.
template <class Json>
std::optional<std::string> text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->template get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

ServerAuthResult failure(std::string error) {
  ServerAuthResult r;
  r.error = std::move(error);
  return r;
}

std::string transport_error(const http::Response& r) {
  if (r.failure == http::Failure::timeout) return "Server timeout. Please try again.";
  if (r.failure == http::Failure::too_large) return "The server sent an invalid answer";
  return "Cannot connect to server. Check your internet connection.";
}

// The answer's `error` text for a status other than the expected ones.
std::string server_error(const http::Response& r, const std::string& fallback) {
  auto body = r.json();
  if (body && body->is_object()) {
    if (auto error = text_member(*body, "error")) return *error;
  }
  return fallback;
}

}  // namespace

std::filesystem::path ServerAuthClient::default_token_cache() {
  return storage::home_dir() / ".tavo" / ".study_token_cache.json";
}

ServerAuthClient::ServerAuthClient(remote::ServerConfig server, std::optional<std::filesystem::path> token_cache)
    : server_(std::move(server)), cache_path_(token_cache.value_or(default_token_cache())) {
  std::error_code ec;
  std::filesystem::create_directories(cache_path_.parent_path(), ec);
  if (ec) log::get(kLog)->warn("Cannot create {}: {}", cache_path_.parent_path().string(), ec.message());
  cache_ = auth::load_json_object(cache_path_, kLog);
}

std::optional<std::string> ServerAuthClient::get_cached_token() const {
  if (text_member(cache_, "server") != server_.base_url) return std::nullopt;
  return text_member(cache_, "token");
}

void ServerAuthClient::revoke_cached_token() {
  auto token = get_cached_token();
  if (!token || !remote::protects_credentials(server_)) return;
  http::HttpClient client(server_.ca_file);
  const http::Response r = client.post_json(server_.url("/api/auth/logout"), "{}",
                                            {{"Authorization", "Bearer " + *token}},
                                            http::Timeouts::within(server_.timeout_or(std::chrono::seconds(3))));
  log::get(kLog)->info("Sign-out at {}: {}", server_.host, r.answered() ? std::to_string(r.status) : r.kind());
}

std::optional<std::string> ServerAuthClient::get_cached_username() const { return text_member(cache_, "username"); }

bool ServerAuthClient::clear_cache(std::string* error) {
  cache_ = nlohmann::ordered_json::object();
  return auth::save_json_object(cache_path_, cache_, kOwnerOnly, kLog, error);
}

ServerAuthResult ServerAuthClient::login(const std::string& username, const std::string& password) {
  if (!remote::protects_credentials(server_)) return failure(remote::INSECURE_SERVER_TEXT);
  const json request = {{"username", username}, {"password", password}};
  http::HttpClient client(server_.ca_file);
  const http::Response r =
      client.post_json(server_.url("/api/auth/login"), request.dump(-1, ' ', false, json::error_handler_t::replace),
                       {}, http::Timeouts::within(server_.timeout_or(TIMEOUT)));
  if (!r.answered()) return failure(transport_error(r));
  if (r.status != 200) return failure(server_error(r, "Server error: " + std::to_string(r.status)));

  auto body = r.json();
  if (!body || !body->is_object()) return failure("The server sent an invalid answer");
  auto status = body->find("status");
  if (status == body->end() || *status != "ok") {
    return failure(text_member(*body, "message").value_or("Login failed"));
  }
  auto token = text_member(*body, "token");
  // A sign-in without a token would look like success and fail every later call.
  if (!token) return failure("The server sent an invalid answer");

  ServerAuthResult result;
  result.success = true;
  result.token = *token;
  result.username = text_member(*body, "username").value_or("");
  cache_ = nlohmann::ordered_json::object();
  cache_["token"] = result.token;
  cache_["server"] = server_.base_url;
  cache_["username"] = result.username.empty() ? username : result.username;
  cache_["cached_at"] = clock::now_local_iso();
  auth::save_json_object(cache_path_, cache_, kOwnerOnly, kLog, &result.save_error);
  log::get(kLog)->info("Signed in to {} as {}", server_.host, cache_["username"].get<std::string>());
  return result;
}

ServerAuthResult ServerAuthClient::register_user(const std::string& username, const std::string& password,
                                                 const std::optional<std::string>& email) {
  if (!remote::protects_credentials(server_)) return failure(remote::INSECURE_SERVER_TEXT);
  const json request = {{"username", username}, {"password", password}, {"email", email ? json(*email) : json()}};
  http::HttpClient client(server_.ca_file);
  const http::Response r = client.post_json(server_.url("/api/auth/register"),
                                            request.dump(-1, ' ', false, json::error_handler_t::replace), {},
                                            http::Timeouts::within(server_.timeout_or(TIMEOUT)));
  if (!r.answered()) return failure(transport_error(r));
  if (r.status == 201) {
    ServerAuthResult result;
    result.success = true;
    result.message = "Account created successfully";
    return result;
  }
  if (r.status == 409) return failure("Username already exists");
  return failure(server_error(r, "Registration failed"));
}

}  // namespace tavo
