/*
 * Provides test peers for client code. RunningServer starts a real study server on a loopback
 * port, with TLS from a fresh self-signed certificate if asked, and hands out client
 * configurations and login tokens. ScriptedPeer serves canned answers through a LoopbackServer and
 * records each request. Its settings live in a mutex-guarded State shared with the request
 * handler, so tests can change the answer, make it hang or set a hook while requests are in
 * flight. closed_port_config points a client at a port with no listener.
 */
#include "server/peers.h"

#include <nlohmann/json.hpp>

#include "support/http_client.h"

namespace tavo::test {

using namespace std::chrono_literals;

RunningServer::RunningServer(bool tls, const std::function<void(server::ServerOptions&)>& adjust) {
  server::ServerOptions options;
  options.db_path = db_path();
  options.password_cost = server::PasswordCost::minimal();
  // Client tests sign many accounts up from the one loopback address.
  options.max_registrations_per_address = 1000;
  if (tls) {
    auto cert = make_self_signed_cert();
    write_file(dir_ / "ca.pem", cert.cert_pem);
    write_file(dir_ / "key.pem", cert.key_pem);
    options.tls_cert = dir_ / "ca.pem";
    options.tls_key = dir_ / "key.pem";
  }
  // adjust runs last, so it can override any default above, TLS paths included.
  if (adjust) adjust(options);
  server_ = std::make_unique<server::StudyServer>(options);
  // Port 0 is passed, and the port returned is what goes into url_.
  const int port = server_->bind("127.0.0.1", 0);
  server_->start();
  url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

RunningServer::~RunningServer() { server_->stop(); }

remote::ServerConfig RunningServer::config() const {
  auto c = remote::ServerConfig::from_url(url_);
  if (server_->uses_tls()) c.ca_file = ca_file();
  c.timeout = 5s;
  return c;
}

std::string RunningServer::token_for(const std::string& username, const std::string& password) {
  http::HttpClient client(server_->uses_tls() ? std::optional(ca_file()) : std::nullopt);
  const nlohmann::json body = {{"username", username}, {"password", password}};
  // The registration answer is ignored, so an existing account with the same password still signs
  // in; only a login without a token throws, quoting the server's body.
  client.post_json(url_ + "/api/auth/register", body.dump());
  auto r = client.post_json(url_ + "/api/auth/login", body.dump());
  auto j = r.json();
  if (!j || !j->contains("token")) throw std::runtime_error("cannot sign in " + username + ": " + r.body);
  return (*j)["token"].get<std::string>();
}

struct ScriptedPeer::State {
  std::mutex mutex;
  std::condition_variable cv;
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  bool hang = false;
  std::function<void()> hook;
  bool closing = false;
  std::vector<RecordedRequest> requests;
};

ScriptedPeer::ScriptedPeer() : state_(std::make_shared<State>()) {
  auto s = std::make_unique<httplib::Server>();
  // The handler holds its own reference to State, keeping it alive for requests still running;
  // each request is recorded before any hang, and wait_for releases the mutex, so requests() can
  // read during a hang.
  auto handler = [state = state_](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(state->mutex);
    state->requests.push_back({req.method, req.target, req.get_header_value("Authorization"), req.body});
    if (state->hang) state->cv.wait_for(lock, 10s, [&] { return state->closing; });
    // The hook runs with the mutex held, so it must not call answer, hang, before_answer or
    // requests, which lock the same std::mutex.
    if (state->hook) state->hook();
    res.status = state->status;
    res.set_content(state->body, state->content_type.c_str());
  };
  // Only GET and POST are routed, on any path.
  s->Get(".*", handler);
  s->Post(".*", handler);
  server_ = std::make_unique<LoopbackServer>(std::move(s));
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard lock(state_->mutex);
    // closing is set and waiters woken before the server is torn down, so hanging handlers return
    // instead of holding shutdown for up to 10 s.
    state_->closing = true;
  }
  state_->cv.notify_all();
  server_.reset();
}

void ScriptedPeer::answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
  state_->body = std::move(body);
  state_->content_type = std::move(content_type);
}

void ScriptedPeer::hang() {
  std::lock_guard lock(state_->mutex);
  state_->hang = true;
}

void ScriptedPeer::before_answer(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

std::vector<RecordedRequest> ScriptedPeer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

remote::ServerConfig ScriptedPeer::config() const {
  auto c = remote::ServerConfig::from_url(url());
  c.timeout = 1s;
  return c;
}

remote::ServerConfig closed_port_config() {
  // The port has no listener, so connecting fails, and the 1 s timeout bounds any wait.
  auto c = remote::ServerConfig::from_url("http://127.0.0.1:" + std::to_string(closed_port()));
  c.timeout = 1s;
  return c;
}

}  // namespace tavo::test
