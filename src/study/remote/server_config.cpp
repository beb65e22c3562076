/*
 * Resolves where the study server is, from an environment variable, a study-database setting or
 * the built-in default, and keeps one process-wide current configuration behind a mutex.
 * current_server resolves it without settings on first use, while configure_from and
 * set_current_server replace it later, so each caller gets a copy of whichever came last. Host
 * names are always taken from the address by host_of.
 */
#include "study/remote/server_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "study/db/study_database.h"

namespace tavo::remote {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return std::string(v);
  return std::nullopt;
}

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (s && !s->empty()) return s;
  return std::nullopt;
}

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

std::optional<ServerConfig>& stored_config() {
  static std::optional<ServerConfig> config;
  return config;
}

}  // namespace

std::string host_of(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    host = rest.substr(1, close == std::string_view::npos ? close : close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

ServerConfig ServerConfig::from_url(std::string_view url) {
  ServerConfig config;
  std::string base(url);
  if (base.find("://") == std::string::npos) base = "http://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  config.base_url = base;
  config.host = host_of(base);
  return config;
}

ServerConfig resolve_server_config(const std::optional<std::string>& url_setting,
                                   const std::optional<std::string>& ca_setting) {
  // Empty values count as absent, so an empty variable falls through to the setting and an empty
  // setting to the default.
  std::string url = non_empty_env(SERVER_URL_ENV).value_or(non_empty(url_setting).value_or(DEFAULT_SERVER_URL));
  ServerConfig config = ServerConfig::from_url(url);
  if (auto ca = non_empty_env(SERVER_CA_ENV)) {
    config.ca_file = *ca;
  } else if (auto ca_file = non_empty(ca_setting)) {
    config.ca_file = *ca_file;
  }
  return config;
}

ServerConfig current_server() {
  std::lock_guard lock(config_mutex());
  // The first call before any set resolves from the environment and default only; later calls
  // return copies of the stored value.
  if (!stored_config()) {
    const std::optional<std::string> no_setting;
    stored_config() = resolve_server_config(no_setting, no_setting);
  }
  return *stored_config();
}

void set_current_server(ServerConfig config) {
  std::lock_guard lock(config_mutex());
  stored_config() = std::move(config);
}

ServerConfig configure_from(StudyDatabase& db) {
  ServerConfig config = resolve_server_config(db.get_setting(SERVER_URL_SETTING), db.get_setting(SERVER_CA_SETTING));
  set_current_server(config);
  return config;
}

std::string source_prefix() { return current_server().host + " #"; }

}  // namespace tavo::remote
