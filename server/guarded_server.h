#pragma once
// The HTTP(S) front of the study server: the HTTP library routes and answers, but every
// connection is read here first, under limits that anonymous clients cannot stretch: a
// deadline for the whole request, header and body caps, connections per address, a fixed
// number of workers with a bounded queue, and TLS 1.2+ with forward-secret ciphers only.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "server/request_reader.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tavo::server {

struct ConnectionLimits {
  RequestLimits request;
  std::size_t workers = 64;
  std::size_t max_queued = 512;
  std::size_t connections_per_address = 16;
  std::chrono::milliseconds request_deadline{10000};  // from the first byte (or the accept) to the last
  std::chrono::milliseconds keep_alive_idle{2000};
  std::chrono::milliseconds write_deadline{10000};
  std::size_t requests_per_connection = 100;
  // Only a connection from this address may name the client in X-Forwarded-For.
  std::optional<std::string> trusted_proxy;
};

// The key under which limits count an address: an IPv4 address itself (also when written as
// an IPv4-mapped IPv6 address), an IPv6 address by its /64 network. Unreadable text stays as is.
std::string address_group(const std::string& ip);

// A TLS context that offers TLS 1.2 and 1.3 with forward-secret ciphers only. Throws
// std::runtime_error when the files cannot be used.
SSL_CTX* make_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key);

class GuardedServer : public httplib::Server {
 public:
  // Takes ownership of `tls` (null: plain HTTP).
  GuardedServer(ConnectionLimits limits, SSL_CTX* tls);
  ~GuardedServer() override;

  bool is_valid() const override { return true; }

 private:
  class Pool;
  class Connection;
  bool process_and_close_socket(socket_t sock) override;
  bool take_slot(const std::string& group);
  void give_slot(const std::string& group);

  ConnectionLimits limits_;
  SSL_CTX* tls_;
  Pool* pool_ = nullptr;  // owned by the library once it asks for it
  std::mutex slots_mutex_;
  std::map<std::string, std::size_t> slots_;
};

}  // namespace tavo::server
