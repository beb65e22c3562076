/*
 * Talks to the study server's account endpoints and keeps the bearer token of the last sign-in in
 * a JSON cache file. The static request_* functions build a JSON body and POST it with a bounded
 * time-out and answer size. They then map each HTTP status to a localized error text, touching no
 * member. adopt_login writes the token, the server's base URL and the user name into the cache and
 * saves it with mode 0600. get_cached_token gives the token out only for the same base URL.
 */
#include "study/auth/server_auth.h"

#include <optional>

#include "study/auth/json_file.h"
#include "study/localization/localization.h"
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
  // Serves both the cache and parsed answers. A missing, non-string or empty member all give
  // nothing, so callers never see an empty token or name.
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
  if (r.failure == http::Failure::timeout) return tr("auth_server_timeout");
  // The request went out: the server may have done it, so the user should check, not assume.
  if (r.failure == http::Failure::no_answer)
    return tr("auth_no_answer");
  if (r.failure == http::Failure::cancelled) return tr("auth_cancelled");
  // An answer over the size cap is shown as an invalid answer; any failure kind not named here
  // gets the generic cannot-connect text.
  if (r.failure == http::Failure::too_large) return tr("server_invalid_answer");
  return tr("auth_cannot_connect");
}

// "30 seconds", "11 minutes": a wait the server asked for, in the current language.
std::string wait_text(long seconds) {
  // Under 90 s the count stays in seconds, with 0 or negative raised to 1. From 90 s up it rounds
  // up to whole minutes: 90 gives (90+59)/60 = 2 minutes, and 601 gives 11.
  if (seconds < 90) {
    const long s = std::max(1L, seconds);
    return trp("wait_seconds", s, {{"count", std::to_string(s)}});
  }
  const long minutes = (seconds + 59) / 60;
  return trp("wait_minutes", minutes, {{"count", std::to_string(minutes)}});
}

// How long a refused sign-in must wait: the server's Retry-After when it sends one, else the
// window its sign-in failures are counted over.
std::string lockout_error(const http::Response& r) {
  constexpr long kThrottleWindowMinutes = 15;
  // Without Retry-After the wait is 15 × 60 = 900 s, shown as 15 minutes. The "up to" text is
  // chosen because the real wait may be shorter.
  const std::string wait = wait_text(r.retry_after_seconds.value_or(kThrottleWindowMinutes * 60));
  return trf(r.retry_after_seconds ? "auth_lockout" : "auth_lockout_up_to", {{"wait", wait}});
}

// The server's own refusals that say "later" (too busy hashing passwords, too many accounts from
// one address), in the user's language rather than the server's English.
std::optional<std::string> later_error(const http::Response& r, bool registration) {
  constexpr long kBusyRetrySeconds = 5;
  constexpr long kRegistrationWindowSeconds = 3600;
  // 503 gets this text for every call, but 429 only for registration, because sign-in and password
  // change turn 429 into a lockout before calling here. Without Retry-After, 5 s and 3600 s (60
  // minutes) are assumed.
  if (r.status == 503)
    return trf("auth_server_busy", {{"wait", wait_text(r.retry_after_seconds.value_or(kBusyRetrySeconds))}});
  if (r.status == 429 && registration)
    return trf("auth_registration_limit",
               {{"wait", wait_text(r.retry_after_seconds.value_or(kRegistrationWindowSeconds))}});
  return std::nullopt;
}

constexpr std::size_t kAuthAnswerBytes = 64u << 10;
constexpr std::size_t kAuthAnswerValues = 1000;

http::Timeouts auth_timeouts(const remote::ServerConfig& server, std::chrono::milliseconds own) {
  // Every account request shares these limits. The time-out comes from server.timeout_or with the
  // call's own default (10 s, or 3 s for sign-out), answers are capped at 64 << 10 = 65 536 bytes,
  // and the configuration's cancel handle is passed on.
  http::Timeouts t = http::Timeouts::within(server.timeout_or(own));
  t.max_answer_bytes = kAuthAnswerBytes;
  t.cancel = server.cancel;
  return t;
}

// The answer's `error` text for a status other than the expected ones.
std::string server_error(const http::Response& r, const std::string& fallback) {
  // A JSON object with a non-empty string `error` supplies the text. A body that is not JSON, not
  // an object or lacks that member gives `fallback`.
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
  // The failure is only logged; the load below then finds no file and the cache starts empty.
  if (ec) log::get(kLog)->warn("Cannot create {}: {}", cache_path_.parent_path().string(), ec.message());
  cache_ = auth::load_json_object(cache_path_, kLog);
}

std::optional<std::string> ServerAuthClient::get_cached_token() const {
  // A cache without a `server` entry gives nullopt on the left, which never equals the base URL,
  // so no token is returned.
  if (text_member(cache_, "server") != server_.base_url) return std::nullopt;
  return text_member(cache_, "token");
}

void ServerAuthClient::revoke_cached_token() {
  if (auto token = get_cached_token()) revoke_token(server_, *token);
}

void ServerAuthClient::revoke_token(const remote::ServerConfig& server, const std::string& token) {
  // Nothing is sent for an empty token or a server that protects_credentials rejects. The answer
  // is only logged and never reported to the caller.
  if (token.empty() || !remote::protects_credentials(server)) return;
  http::HttpClient client(server.ca_file);
  const http::Response r = client.post_json(server.url("/api/auth/logout"), "{}",
                                            {{"Authorization", "Bearer " + token}},
                                            auth_timeouts(server, std::chrono::seconds(3)));
  log::get(kLog)->info("Sign-out at {}: {}", server.host, r.answered() ? std::to_string(r.status) : r.kind());
}

std::optional<std::string> ServerAuthClient::get_cached_username() const { return text_member(cache_, "username"); }

bool ServerAuthClient::clear_cache(std::string* error) {
  // The cache is emptied in memory before saving, so get_cached_token returns nothing for this run
  // even when the file cannot be written.
  cache_ = nlohmann::ordered_json::object();
  return auth::save_json_object(cache_path_, cache_, kOwnerOnly, kLog, error);
}

ServerAuthResult ServerAuthClient::login(const std::string& username, const std::string& password) {
  return adopt_login(request_login(server_, username, password), username);
}

ServerAuthResult ServerAuthClient::request_login(const remote::ServerConfig& server, const std::string& username,
                                                 const std::string& password) {
  if (!remote::protects_credentials(server)) return failure(remote::insecure_server_text());
  const json request = {{"username", username}, {"password", password}};
  http::HttpClient client(server.ca_file);
  // The error_handler replace turns invalid UTF-8 in the name or password into U+FFFD instead of
  // throwing.
  const http::Response r =
      client.post_json(server.url("/api/auth/login"), request.dump(-1, ' ', false, json::error_handler_t::replace),
                       {}, auth_timeouts(server, TIMEOUT));
  if (!r.answered()) return failure(transport_error(r));
  // The order matters. 429 becomes a lockout before later_error is consulted. 403 becomes the
  // disabled text only when the body's reason says so; otherwise it falls through to server_error.
  if (r.status == 429) return failure(lockout_error(r));
  if (r.status == 403) {
    const auto body = r.json();
    if (body && body->is_object() && text_member(*body, "reason") == "account_disabled") {
      return failure(tr("auth_account_disabled"));
    }
  }
  if (auto later = later_error(r, false)) return failure(*later);
  if (r.status != 200) return failure(server_error(r, trf("auth_server_error", {{"status", std::to_string(r.status)}})));

  auto body = r.json(kAuthAnswerValues);
  if (!body || !body->is_object()) return failure(tr("server_invalid_answer"));
  auto status = body->find("status");
  // A `status` that is missing, not a string or any text other than "ok" counts as a refusal; the
  // server's `message` is shown when it has one.
  if (status == body->end() || *status != "ok") {
    return failure(text_member(*body, "message").value_or(tr("auth_login_failed")));
  }
  auto token = text_member(*body, "token");
  // A sign-in without a token would look like success and fail every later call.
  if (!token) return failure(tr("server_invalid_answer"));

  ServerAuthResult result;
  result.success = true;
  result.token = *token;
  // An empty username is allowed here; adopt_login and AuthManager fall back to the typed name.
  result.username = text_member(*body, "username").value_or("");
  return result;
}

ServerAuthResult ServerAuthClient::adopt_login(ServerAuthResult result, const std::string& username) {
  if (!result.success) return result;
  // The cache is replaced, not merged, so keys from an earlier sign-in do not survive.
  cache_ = nlohmann::ordered_json::object();
  cache_["token"] = result.token;
  cache_["server"] = server_.base_url;
  cache_["username"] = result.username.empty() ? username : result.username;
  cache_["cached_at"] = clock::now_local_iso();
  // A failed save keeps success true. The token stays cached in memory for this run, and
  // save_error carries the reason.
  auth::save_json_object(cache_path_, cache_, kOwnerOnly, kLog, &result.save_error);
  log::get(kLog)->info("Signed in to {} as {}", server_.host, cache_["username"].get<std::string>());
  return result;
}

ServerAuthResult ServerAuthClient::register_user(const std::string& username, const std::string& password,
                                                 const std::optional<std::string>& email) {
  return request_register(server_, username, password, email);
}

ServerAuthResult ServerAuthClient::request_register(const remote::ServerConfig& server, const std::string& username,
                                                    const std::string& password,
                                                    const std::optional<std::string>& email) {
  if (!remote::protects_credentials(server)) return failure(remote::insecure_server_text());
  const json request = {{"username", username}, {"password", password}, {"email", email ? json(*email) : json()}};
  http::HttpClient client(server.ca_file);
  const http::Response r = client.post_json(server.url("/api/auth/register"),
                                            request.dump(-1, ' ', false, json::error_handler_t::replace), {},
                                            auth_timeouts(server, TIMEOUT));
  if (!r.answered()) return failure(transport_error(r));
  if (r.status == 201) {
    ServerAuthResult result;
    result.success = true;
    result.message = "Account created successfully";
    return result;
  }
  // 409 means the name is taken. The later_error check below covers 503 and the registration limit
  // on 429.
  if (r.status == 409) return failure(tr("auth_username_exists"));
  if (auto later = later_error(r, true)) return failure(*later);
  return failure(server_error(r, tr("auth_registration_failed")));
}

ServerAuthResult ServerAuthClient::request_change_password(const remote::ServerConfig& server, const std::string& token,
                                                           const std::string& current_password,
                                                           const std::string& new_password) {
  if (!remote::protects_credentials(server)) return failure(remote::insecure_server_text());
  if (token.empty()) return failure(tr("change_password_signed_out"));
  const json request = {{"old_password", current_password}, {"new_password", new_password}};
  http::HttpClient client(server.ca_file);
  const http::Response r = client.post_json(server.url("/api/auth/password"),
                                            request.dump(-1, ' ', false, json::error_handler_t::replace),
                                            {{"Authorization", "Bearer " + token}}, auth_timeouts(server, TIMEOUT));
  if (!r.answered()) return failure(transport_error(r));
  // 401 means the token itself was refused and 403 that the current password was wrong. 400 uses
  // the server's own text, falling back to the short-password text.
  if (r.status == 401) return failure(tr("change_password_signed_out"));
  if (r.status == 403) return failure(tr("change_password_wrong"));
  if (r.status == 429) return failure(lockout_error(r));
  if (auto later = later_error(r, false)) return failure(*later);
  if (r.status == 400) return failure(server_error(r, tr("form_password_short")));
  if (r.status != 200) return failure(server_error(r, trf("auth_server_error", {{"status", std::to_string(r.status)}})));
  ServerAuthResult result;
  result.success = true;
  return result;
}

}  // namespace tavo
