#pragma once
// The reference study server: the account, games, report and progress endpoints that the
// program's clients call, over HTTP or HTTPS.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "server/credentials.h"
#include "server/guarded_server.h"
#include "server/login_throttle.h"
#include "server/store/server_store.h"

namespace httplib {
class Server;
}

namespace tavo::server {

struct ServerOptions {
  // A SQLite file, or a postgresql:// connection URI.
  std::filesystem::path db_path;
  // Both or neither: PEM files of the certificate (chain) and its private key.
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  PasswordCost password_cost = PasswordCost::interactive();
  std::chrono::seconds token_lifetime{std::chrono::hours(24 * 30)};
  // Transfer limits; the body cap is limits.request.max_body_bytes.
  ConnectionLimits limits;
  ThrottleLimits throttle;
  // New accounts per address (its limit group) within the window.
  int max_registrations_per_address = 5;
  std::chrono::seconds registration_window{std::chrono::hours(1)};
  std::size_t max_tokens_per_account = 20;
  std::size_t max_progress_cards = 50000;
  std::size_t max_progress_games = 20000;
  // Bytes of one progress record's texts (413 past them), and of all an account stores: the
  // texts of its records and kProgressRecordBytes for each record's numbers and names.
  std::size_t max_game_key_bytes = 512;
  std::size_t max_title_bytes = 2048;
  std::size_t max_progress_bytes = 32u << 20;
  // Reports: the message's bytes, reports per address and per account within the window (429),
  // and reports kept in all (503 once full, until an admin clears them).
  std::size_t max_report_bytes = 8192;
  int max_reports_per_address = 20;
  int max_reports_per_account = 50;
  std::chrono::seconds report_window{std::chrono::hours(1)};
  std::size_t max_reports = 100000;
  // Browser origins whose requests are served; a request with any other Origin is refused.
  std::vector<std::string> allowed_origins;
};

// A value as it may go into the log: control characters escaped, at most 200 characters.
std::string log_value(std::string_view text);
// A value for the audit log: log_value() in double quotes, with its own double quotes escaped,
// so that a name can neither break the line nor pass for another field.
std::string audit_text(std::string_view text);
// The audit log: who did what to which account. Shown at the default level unless
// TAVO_LOG_LEVEL sets another.
std::shared_ptr<spdlog::logger> audit_log();

class StudyServer {
 public:
  // Opens (or creates) the database and prepares the routes. Throws std::runtime_error when
  // the TLS files or the database cannot be used.
  explicit StudyServer(ServerOptions options);
  ~StudyServer();
  StudyServer(const StudyServer&) = delete;
  StudyServer& operator=(const StudyServer&) = delete;

  // Binds the address; port 0 takes a free port. Returns the bound port; throws when the
  // address cannot be bound.
  int bind(const std::string& host, int port);
  // Serves the bound address until stop().
  void run();
  // Serves on a background thread; returns once requests are accepted.
  void start();
  void stop();

  // Answers one POST (register, login, a game's report, progress) in process, without a
  // socket, as the routes would; for driving the body handling with arbitrary bytes. Returns
  // the status; the answer's body goes to `answer_body`.
  int answer_post(const std::string& path, const std::string& body, const std::string& authorization,
                  std::string& answer_body);

  bool uses_tls() const { return tls_; }
  ServerStore& store() { return *store_; }

 private:
  void add_routes();

  ServerOptions options_;
  std::unique_ptr<ServerStore> store_;
  std::unique_ptr<httplib::Server> http_;
  bool tls_ = false;
  std::thread thread_;
  struct Handlers;
  std::unique_ptr<Handlers> handlers_;
};

}  // namespace tavo::server
