#pragma once
// Servers for client tests, both on 127.0.0.1 with a free port: the reference study server
// with a temporary database, and a scripted peer that gives fixed answers (faults included)
// and records what it was sent.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/loopback.h"
#include "server/study_server.h"
#include "study/remote/server_config.h"
#include "test_support/temp_dir.h"

namespace tavo::test {

class RunningServer {
 public:
  // tls: serve HTTPS with a self-signed certificate for 127.0.0.1 (see ca_file()).
  // adjust: changes the server's options (limits) before it starts.
  explicit RunningServer(bool tls = false, const std::function<void(server::ServerOptions&)>& adjust = {});
  ~RunningServer();

  server::StudyServer& server() { return *server_; }
  server::ServerStore& store() { return server_->store(); }
  std::string url() const { return url_; }
  // Client configuration for this server; requests time out after 5 s.
  remote::ServerConfig config() const;
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path db_path() const { return dir_ / "server.db"; }
  // Registers and signs in; the bearer token.
  std::string token_for(const std::string& username, const std::string& password = "secret-pw");

 private:
  TempDir dir_;
  std::unique_ptr<server::StudyServer> server_;
  std::string url_;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string authorization;
  std::string body;
};

class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();

  // Every later request gets this answer.
  void answer(int status, std::string body, std::string content_type = "application/json");
  // Every later request waits until the peer is destroyed (at most 10 s), past any short time-out.
  void hang();
  // Runs on the peer's thread for every later request, after it arrives and before the answer.
  void before_answer(std::function<void()> hook);

  std::vector<RecordedRequest> requests() const;
  std::string url() const { return server_->url(); }
  // Client configuration for this peer with a 1 s time-out.
  remote::ServerConfig config() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<LoopbackServer> server_;
};

// Client configuration for a loopback port with no listener.
remote::ServerConfig closed_port_config();

}  // namespace tavo::test
