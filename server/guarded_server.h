#pragma once
// The HTTP(S) front of the study server: the HTTP library routes and answers, but every
// connection is read here first, under limits that anonymous clients cannot stretch: a
// deadline for the whole request, header and body caps, connections per address, a fixed
// number of workers with a bounded queue, and TLS 1.2+ with forward-secret ciphers only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Connections the system holds before they are accepted; past it new ones wait a second to be
  // tried again, so a flood of short connections must not fill it.
  int listen_backlog = 1024;
  // Connections still reading a request (TLS handshake included), per address and in all. Past
  // the address's cap its connection reading longest is dropped (one still in its headers first);
  // past the total, that of the address reading the most. A slow sender thus holds few workers
  // and a prompt request always gets read.
  std::size_t reading_per_address = 8;
  std::size_t max_reading = 32;
  // Once half of max_reading are reading, a request's headers must arrive within this.
  std::chrono::milliseconds pressure_header_deadline{2000};
  // POSTs to these paths (password hashing) wait in their own queue for `slow_workers`
  // threads instead of holding a worker; past `max_slow_queued` waiting in all, or
  // `slow_queued_per_address` from one address, they are answered 503 with Retry-After.
  std::vector<std::string> slow_paths;
  std::size_t slow_workers = 2;
  std::size_t max_slow_queued = 64;
  std::size_t slow_queued_per_address = 16;
  std::chrono::seconds slow_retry_after{5};
  // Only a connection from this address may name the client in X-Forwarded-For.
  std::optional<std::string> trusted_proxy;
};

// Connections reading their request, counted per address and in all (see ConnectionLimits).
class ReadingSlots {
 public:
  // `drop` cuts a connection short (its reader then sees the end of the stream).
  ReadingSlots(std::size_t per_group, std::size_t total, std::function<void(int fd)> drop);
  // A connection starts reading; makes room first by dropping the longest reader of its group
  // (an empty group has no cap of its own) or, when all are taken, of the group holding the
  // most. Returns the connection's id.
  std::uint64_t enter(const std::string& group, int fd);
  void headers_read(std::uint64_t id);
  // Whether the connection was dropped to make room.
  bool leave(std::uint64_t id);
  // Whether half of the total are in use: headers must then come quickly.
  bool pressed();
  std::size_t reading();

 private:
  struct Reader {
    std::string group;
    int fd;
    std::uint64_t order;
    bool headers_read = false;
    bool dropped = false;
  };
  void drop_longest(const std::string& group);

  std::size_t per_group_;
  std::size_t total_;
  std::function<void(int)> drop_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Reader> readers_;
  std::map<std::string, std::size_t> per_group_count_;
  std::size_t live_ = 0;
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
  // Once bound: lets the listening socket hold `listen_backlog` connections not yet accepted.
  void widen_backlog();

 private:
  class Pool;
  class Connection;
  class SlowLane;
  struct Session;
  bool process_and_close_socket(socket_t sock) override;
  // Reads and answers requests on the session until it should close; false when a request
  // went to the slow lane, which then owns the session.
  bool serve(std::shared_ptr<Session> session);
  void close_session(Session& session);
  void answer(Session& session, ReadRequest& request, const std::string& client, bool last, bool& closed);
  bool take_slot(const std::string& group);
  void give_slot(const std::string& group);

  ConnectionLimits limits_;
  SSL_CTX* tls_;
  Pool* pool_ = nullptr;  // owned by the library once it asks for it
  std::mutex slots_mutex_;
  std::map<std::string, std::size_t> slots_;
  ReadingSlots reading_;
};

}  // namespace tavo::server
