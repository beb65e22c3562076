#include "server/study_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <regex>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/login_throttle.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"

namespace tavo::server {
namespace {

using nlohmann::json;

auto logger() { return log::get("study_server"); }

std::size_t code_points(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool has_control_characters(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

template <class Json>
void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void fail(httplib::Response& res, int status, const std::string& error) { answer(res, status, json{{"error", error}}); }

// The request body as a JSON object; otherwise answers 400 and gives nothing.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    fail(res, 400, "The request body is not a JSON object");
    return std::nullopt;
  }
  return body;
}

const std::string* text_member(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::int64_t> parse_int(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return std::nullopt;
  }
  std::string token = strip_blanks(header.substr(scheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

constexpr std::size_t kMaxUsername = 64;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxEmailBytes = 254;

}  // namespace

struct StudyServer::Handlers {
  ServerOptions& options;
  ServerStore& store;
  LoginThrottle throttle;

  Handlers(ServerOptions& o, ServerStore& s)
      : options(o),
        store(s),
        throttle(o.max_failed_logins_per_name, o.max_failed_logins_per_address, o.login_window) {}

  std::optional<Account> signed_in(const httplib::Request& req) {
    auto token = bearer_token(req);
    if (!token) return std::nullopt;
    return store.token_account(token_digest(*token), clock::now());
  }

  void register_account(const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* username = text_member(*body, "username");
    const std::string* password = text_member(*body, "password");
    auto email_it = body->find("email");
    const bool email_ok = email_it == body->end() || email_it->is_null() ||
                          (email_it->is_string() && email_it->get_ref<const std::string&>().size() <= kMaxEmailBytes);
    if (!username || !password || !email_ok) return fail(res, 400, "Username, password and email are expected");
    if (code_points(*username) < 3) return fail(res, 400, "Username must be at least 3 characters");
    if (code_points(*username) > kMaxUsername) return fail(res, 400, "Username must be at most 64 characters");
    if (has_control_characters(*username) || strip_blanks(*username) != *username) {
      return fail(res, 400, "Username contains characters that are not allowed");
    }
    if (code_points(*password) < 6) return fail(res, 400, "Password must be at least 6 characters");
    if (password->size() > kMaxPasswordBytes) return fail(res, 400, "Password is too long");
    std::optional<std::string> email;
    if (email_it != body->end() && email_it->is_string() && !email_it->get_ref<const std::string&>().empty()) {
      email = email_it->get<std::string>();
    }
    if (!store.add_account(*username, hash_password(*password, options.password_cost), email)) {
      return fail(res, 409, "Username already exists");
    }
    logger()->info("Account created: {}", *username);
    answer(res, 201, json{{"status", "ok"}, {"message", "Account created"}});
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* username = text_member(*body, "username");
    const std::string* password = text_member(*body, "password");
    if (!username || !password) return fail(res, 400, "Username and password are expected");
    const auto now = clock::now();
    if (!throttle.allowed(*username, req.remote_addr, now)) {
      logger()->warn("Sign-in attempts throttled for {} from {}", *username, req.remote_addr);
      return fail(res, 429, "Too many sign-in attempts. Please wait a few minutes.");
    }
    std::optional<Account> account;
    if (password->size() <= kMaxPasswordBytes) account = store.find_account(*username);
    const bool ok = account ? verify_password(*password, account->password_hash)
                            : (verify_dummy_password(*password, options.password_cost), false);
    if (!ok) {
      throttle.record_failure(*username, req.remote_addr, now);
      return answer(res, 200, json{{"status", "error"}, {"message", "Invalid username or password"}});
    }
    throttle.record_success(*username);
    store.remove_expired_tokens(now);
    const std::string token = new_token();
    store.add_token(token_digest(token), account->id, now + options.token_lifetime);
    logger()->info("Signed in: {}", account->username);
    answer(res, 200, json{{"status", "ok"}, {"token", token}, {"username", account->username}});
  }

  void collections(const httplib::Request&, httplib::Response& res) { answer(res, 200, store.collections()); }

  void search(const httplib::Request& req, httplib::Response& res) {
    GameQuery q;
    auto int_param = [&](const char* name, std::int64_t& out) {
      if (!req.has_param(name)) return true;
      auto v = parse_int(req.get_param_value(name));
      if (!v) return false;
      out = *v;
      return true;
    };
    if (!int_param("page", q.page) || !int_param("limit", q.limit)) {
      return fail(res, 400, "page and limit must be whole numbers");
    }
    q.page = std::max<std::int64_t>(q.page, 1);
    q.limit = std::clamp<std::int64_t>(q.limit, 1, 100);
    if (req.has_param("sort_by")) q.sort_by = req.get_param_value("sort_by");
    if (!is_sort_column(q.sort_by)) return fail(res, 400, "Unknown sort_by: " + q.sort_by);
    if (req.has_param("sort_order")) {
      std::string order = req.get_param_value("sort_order");
      std::transform(order.begin(), order.end(), order.begin(), [](unsigned char c) { return std::tolower(c); });
      if (order != "asc" && order != "desc") return fail(res, 400, "sort_order must be asc or desc");
      q.descending = order == "desc";
    }
    q.collection = req.get_param_value("collection");
    q.player = strip_blanks(req.get_param_value("player"));
    q.tournament = strip_blanks(req.get_param_value("tournament"));
    q.date_from = req.get_param_value("date_from");
    q.date_to = req.get_param_value("date_to");
    answer(res, 200, store.search(q));
  }

  void game(const httplib::Request& req, httplib::Response& res) {
    auto id = parse_int(req.matches[1]);
    auto game = id ? store.game(*id) : std::nullopt;
    if (!game) return fail(res, 404, "Game not found");
    answer(res, 200, *game);
  }

  void report(const httplib::Request& req, httplib::Response& res) {
    auto id = parse_int(req.matches[1]);
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* message = text_member(*body, "message");
    if (!message || strip_blanks(*message).empty()) return fail(res, 400, "Please describe the problem");
    std::optional<std::int64_t> move;
    if (auto it = body->find("move"); it != body->end() && !it->is_null()) {
      if (!it->is_number_integer()) return fail(res, 400, "move must be a whole number or null");
      move = it->get<std::int64_t>();
    }
    const std::string* source = text_member(*body, "source");
    if (!id || !store.has_game(*id)) return fail(res, 404, "Game not found");
    auto sender = signed_in(req);
    store.add_report(*id, sender ? std::optional(sender->id) : std::nullopt, strip_blanks(*message), move,
                     source ? *source : "");
    logger()->info("Report on game {} from {}", *id, sender ? sender->username : "an anonymous sender");
    answer(res, 200, json{{"status", "ok"}});
  }

  void progress(const httplib::Request& req, httplib::Response& res) {
    auto account = signed_in(req);
    if (!account) return fail(res, 401, "Sign-in required");
    auto body = object_body(req, res);
    if (!body) return;
    for (const char* name : {"cards", "games"}) {
      auto it = body->find(name);
      if (it != body->end() && !it->is_null() && !it->is_array()) {
        return fail(res, 400, std::string(name) + " must be an array");
      }
    }
    answer(res, 200, store.sync_progress(account->id, *body));
  }
};

StudyServer::StudyServer(ServerOptions options) : options_(std::move(options)) {
  if (options_.tls_cert.has_value() != options_.tls_key.has_value()) {
    throw std::runtime_error("A TLS certificate needs its key, and a key its certificate");
  }
  if (options_.tls_cert) {
    http_ = std::make_unique<httplib::SSLServer>(options_.tls_cert->c_str(), options_.tls_key->c_str());
    if (!http_->is_valid()) throw std::runtime_error("Cannot use the TLS certificate or key");
    tls_ = true;
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  store_ = std::make_unique<ServerStore>(options_.db_path);
  handlers_ = std::make_unique<Handlers>(options_, *store_);
  add_routes();
}

StudyServer::~StudyServer() { stop(); }

void StudyServer::add_routes() {
  auto& s = *http_;
  auto route = [this](void (Handlers::*fn)(const httplib::Request&, httplib::Response&)) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) { (handlers_.get()->*fn)(req, res); };
  };
  s.set_payload_max_length(options_.max_body_bytes);
  // Headers and body go out in separate writes; without this each answer waits for a
  // delayed acknowledgement (about 40 ms).
  s.set_tcp_nodelay(true);
  s.Post("/api/auth/register", route(&Handlers::register_account));
  s.Post("/api/auth/login", route(&Handlers::login));
  s.Get("/api/games/collections", route(&Handlers::collections));
  s.Get("/api/games", route(&Handlers::search));
  s.Get(R"(/api/games/(\d+))", route(&Handlers::game));
  s.Post(R"(/api/games/(\d+)/report)", route(&Handlers::report));
  s.Post("/api/study/progress", route(&Handlers::progress));

  // Answers without a body of their own (unknown path, body too large) still carry JSON.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* text = res.status == 413   ? "The request body is too large"
                       : res.status == 404 ? "Not found"
                       : res.status == 405 ? "Method not allowed"
                                           : "Bad request";
    res.set_content(json{{"error", text}}.dump(), "application/json");
  });
  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      logger()->error("{} {}: {}", req.method, req.path, e.what());
    } catch (...) {
      logger()->error("{} {}: unknown failure", req.method, req.path);
    }
    fail(res, 500, "Internal server error");
  });
  // Method, path and status only: bodies and headers may hold passwords and tokens.
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    logger()->info("{} {} {} {}", req.remote_addr, req.method, req.path, res.status);
  });
}

int StudyServer::bind(const std::string& host, int port) {
  const bool ok = port == 0 ? (port = http_->bind_to_any_port(host)) > 0 : http_->bind_to_port(host, port);
  if (!ok) throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port));
  return port;
}

void StudyServer::run() { http_->listen_after_bind(); }

void StudyServer::start() {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, finished] {
    run();
    *finished = true;
  });
  while (!http_->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!http_->is_running()) throw std::runtime_error("The server could not start; bind an address first");
}

int StudyServer::answer_post(const std::string& path, const std::string& body, const std::string& authorization,
                             std::string& answer_body) {
  static const std::regex report_path(R"(/api/games/(\d+)/report)");
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.body = body;
  req.remote_addr = "127.0.0.1";
  if (!authorization.empty()) req.headers.emplace("Authorization", authorization);
  httplib::Response res;
  try {
    if (path == "/api/auth/register") handlers_->register_account(req, res);
    else if (path == "/api/auth/login") handlers_->login(req, res);
    else if (path == "/api/study/progress") handlers_->progress(req, res);
    else if (std::regex_match(req.path, req.matches, report_path)) handlers_->report(req, res);
    else res.status = 404;
  } catch (const std::exception& e) {
    logger()->error("POST {}: {}", path, e.what());
    fail(res, 500, "Internal server error");
  }
  answer_body = res.body;
  return res.status;
}

void StudyServer::stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavo::server
