#pragma once
// Where the study server is: its base address, the host name that forms the source prefix
// of copied server games and the catalogue's host texts, and an optional extra CA file for
// a self-hosted server with its own certificate.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {
class StudyDatabase;
}

namespace tavo::remote {

inline constexpr char DEFAULT_SERVER_URL[] = "http://127.0.0.1:8470";
inline constexpr char SERVER_URL_ENV[] = "TAVO_STUDY_SERVER";
inline constexpr char SERVER_CA_ENV[] = "TAVO_STUDY_SERVER_CA";
// Settings of the study database (not seeded).
inline constexpr char SERVER_URL_SETTING[] = "server_url";
inline constexpr char SERVER_CA_SETTING[] = "server_ca_file";

struct ServerConfig {
  std::string base_url;  // scheme, host and optional port and path; no trailing "/"
  std::string host;      // lower-case host name of base_url
  std::optional<std::filesystem::path> ca_file;
  // When set, replaces every client's own request time-out (tests, slow links).
  std::optional<std::chrono::milliseconds> timeout;
  // Set (from any thread) to stop the requests made with this configuration at once; a
  // background call gets a copy with a flag of its own, so that its Cancel stops only it.
  std::shared_ptr<std::atomic<bool>> cancel;

  // From an address; one without a scheme is taken as http.
  static ServerConfig from_url(std::string_view url);

  // base_url + path, path starting with "/".
  std::string url(std::string_view path) const { return base_url + std::string(path); }
  // The client's time-out unless overridden.
  std::chrono::milliseconds timeout_or(std::chrono::milliseconds own) const { return timeout.value_or(own); }
  // A copy whose requests stop when the returned configuration's `cancel` is set.
  ServerConfig cancellable() const {
    ServerConfig c = *this;
    c.cancel = std::make_shared<std::atomic<bool>>(false);
    return c;
  }
};

// The host name of an address: "https://Go.Example.org:8443/x" gives "go.example.org",
// "http://[::1]:8470" gives "::1".
std::string host_of(std::string_view url);

// The environment variable when set and not empty, else the setting when not empty, else
// the default address; the CA file likewise from its variable or setting.
ServerConfig resolve_server_config(const std::optional<std::string>& url_setting,
                                   const std::optional<std::string>& ca_setting = std::nullopt);

// The configuration the clients use when none is passed. Until one is set it is resolved
// without settings. Safe to call from any thread.
ServerConfig current_server();
void set_current_server(ServerConfig config);

// Resolves the configuration with the settings of the study database and makes it current;
// the main window calls this once the database is open. Returns the configuration.
ServerConfig configure_from(StudyDatabase& db);

// SOURCE_PREFIX of the current server: its host name followed by " #".
std::string source_prefix();

}  // namespace tavo::remote
