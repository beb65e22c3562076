#include "server/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tavo::server {
namespace {

using Clock = std::chrono::steady_clock;

// Set while the pool refuses work: the connection is closed without a word.
thread_local bool t_refuse = false;

// Waits until the socket can be read (or written); false when the deadline passes first.
bool wait_socket(int fd, bool for_write, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    default: return "Not Implemented";
  }
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string address_group(const std::string& ip) {
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return ip;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  for (int i = 8; i < 16; ++i) v6.s6_addr[i] = 0;
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

SSL_CTX* make_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("Cannot start TLS");
  // TLS 1.3 suites are all forward secret; of TLS 1.2 only the ECDHE AEAD suites are offered.
  const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL") == 1 &&
                  SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) == 1 &&
                  SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                  SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    throw std::runtime_error("Cannot use the TLS certificate or key");
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

// A fixed set of workers; past `max_queued` waiting connections a new one is closed at once.
class GuardedServer::Pool : public httplib::TaskQueue {
 public:
  Pool(std::size_t workers, std::size_t max_queued) : max_queued_(max_queued) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() < max_queued_) {
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
        return;
      }
    }
    t_refuse = true;
    fn();
    t_refuse = false;
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Whether connections wait for a worker (idle keep-alive connections then give theirs up).
  bool crowded() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// One accepted connection, plain or TLS, on a non-blocking socket: every read and write waits
// at most until the current deadline.
class GuardedServer::Connection : public ByteSource {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() override {
    if (ssl_ != nullptr) {
      if (handshaken_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  void set_deadline(Clock::time_point d) {
    deadline_ = d;
    timed_out_ = false;
  }
  bool timed_out() const override { return timed_out_; }

  bool handshake() {
    if (ssl_ == nullptr) return true;
    for (;;) {
      const int n = SSL_accept(ssl_);
      if (n == 1) return handshaken_ = true;
      if (!wait_for(SSL_get_error(ssl_, n))) return false;
    }
  }

  ssize_t read(char* data, std::size_t size) override {
    for (;;) {
      if (ssl_ != nullptr) {
        const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) return n;
        const int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (!wait_for(err)) return -1;
      } else {
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (!wait_socket(fd_, false, deadline_)) return timed_out_ = true, -1;
      }
    }
  }

  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      if (ssl_ != nullptr) {
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) {
          data += n;
          size -= static_cast<std::size_t>(n);
        } else if (!wait_for(SSL_get_error(ssl_, n))) {
          return false;
        }
      } else {
        const ssize_t n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          data += n;
          size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return false;
        } else if (!wait_socket(fd_, true, deadline_)) {
          return false;
        }
      }
    }
    return true;
  }

  void send_continue() override {
    static const char text[] = "HTTP/1.1 100 Continue\r\n\r\n";
    write_all(text, sizeof text - 1);
  }

  // Waits up to `idle` for the next request; false when none comes or `give_up` says so.
  bool next_request_arrives(std::chrono::milliseconds idle, const std::function<bool()>& give_up) {
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    const auto until = Clock::now() + idle;
    while (Clock::now() < until) {
      if (give_up()) return false;
      if (wait_socket(fd_, false, std::min(until, Clock::now() + std::chrono::milliseconds(50)))) return true;
    }
    return false;
  }

  // After a refusal: stops sending, and reads (and drops) what the client still sends for a
  // moment, so that it sees the answer rather than a reset.
  void linger() {
    ::shutdown(fd_, SHUT_WR);
    char sink[16384];
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    std::size_t dropped = 0;
    while (dropped < (8u << 20) && wait_socket(fd_, false, until)) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) dropped += static_cast<std::size_t>(n);
    }
  }

  int fd() const { return fd_; }

 private:
  bool wait_for(int ssl_error) {
    bool ok = false;
    if (ssl_error == SSL_ERROR_WANT_READ) ok = wait_socket(fd_, false, deadline_);
    else if (ssl_error == SSL_ERROR_WANT_WRITE) ok = wait_socket(fd_, true, deadline_);
    else {
      ERR_clear_error();
      return false;
    }
    if (!ok) timed_out_ = true;
    return ok;
  }

  int fd_;
  SSL* ssl_;
  bool handshaken_ = false;
  bool timed_out_ = false;
  Clock::time_point deadline_ = Clock::now();
};

namespace {

// The request as the library reads it: the checked bytes from memory; answers go straight out.
class CheckedRequest : public httplib::Stream {
 public:
  CheckedRequest(std::string bytes, std::function<bool(const char*, std::size_t)> write, int fd,
                 std::string client)
      : bytes_(std::move(bytes)), write_(std::move(write)), fd_(fd), client_(std::move(client)) {}
  bool is_readable() const override { return at_ < bytes_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, ptr);
    at_ += n;
    // Once the library holds the whole request, our copy is let go before the handler runs.
    if (at_ == bytes_.size()) {
      std::string().swap(bytes_);
      at_ = 0;
    }
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return write_(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = client_;
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return fd_; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::function<bool(const char*, std::size_t)> write_;
  int fd_;
  std::string client_;
};

// The client named by a trusted proxy: the last X-Forwarded-For entry, which the proxy added.
std::optional<std::string> forwarded_client(const ReadRequest& r) {
  const std::string* header = nullptr;
  for (const auto& [name, value] : r.headers) {
    if (name == "x-forwarded-for") header = &value;  // the proxy's own header comes last
  }
  if (header == nullptr) return std::nullopt;
  std::string last = header->substr(header->rfind(',') == std::string::npos ? 0 : header->rfind(',') + 1);
  last.erase(0, last.find_first_not_of(" \t"));
  last.erase(last.find_last_not_of(" \t") + 1);
  in6_addr v6{};
  in_addr v4{};
  if (::inet_pton(AF_INET, last.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, last.c_str(), &v6) != 1) {
    return std::nullopt;
  }
  return last;
}

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits, SSL_CTX* tls) : limits_(std::move(limits)), tls_(tls) {
  new_task_queue = [this] {
    pool_ = new Pool(limits_.workers, limits_.max_queued);
    return pool_;
  };
}

GuardedServer::~GuardedServer() {
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

bool GuardedServer::take_slot(const std::string& group) {
  std::lock_guard lock(slots_mutex_);
  std::size_t& n = slots_[group];
  if (n >= limits_.connections_per_address) return false;
  ++n;
  return true;
}

void GuardedServer::give_slot(const std::string& group) {
  std::lock_guard lock(slots_mutex_);
  auto it = slots_.find(group);
  if (it != slots_.end() && --it->second == 0) slots_.erase(it);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const auto accepted = Clock::now();
  const std::string peer = peer_address(sock);
  const bool proxied = limits_.trusted_proxy && peer == *limits_.trusted_proxy;
  const std::string group = address_group(peer);
  // A trusted proxy carries many clients; their own limits apply per request instead.
  if (t_refuse || (!proxied && !take_slot(group))) {
    ::close(sock);
    return false;
  }
  {
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      if (ssl != nullptr) SSL_set_fd(ssl, sock);
    }
    Connection conn(sock, ssl);
    conn.set_deadline(accepted + limits_.request_deadline);
    std::string pending;
    if ((tls_ == nullptr || ssl != nullptr) && conn.handshake()) {
      for (std::size_t n = 0; n < limits_.requests_per_connection && is_running(); ++n) {
        if (n > 0 && pending.empty() &&
            !conn.next_request_arrives(limits_.keep_alive_idle,
                                       [this] { return !is_running() || (pool_ && pool_->crowded()); })) {
          break;
        }
        if (n > 0) conn.set_deadline(Clock::now() + limits_.request_deadline);
        ReadRequest r = read_request(conn, limits_.request, pending);
        if (r.status < 0) break;
        conn.set_deadline(Clock::now() + limits_.write_deadline);
        if (r.status > 0) {
          const std::string body = "{\"error\": " + json_text(r.error) + "}";
          const std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          if (conn.write_all(answer.data(), answer.size()) && ssl == nullptr) conn.linger();
          break;
        }
        std::string client = peer;
        if (proxied) client = forwarded_client(r).value_or(peer);
        // The answer's time to be written starts with its first byte, not before the work that
        // made it: a slow request would otherwise find its deadline gone before writing a byte.
        bool writing = false;
        CheckedRequest request(
            std::move(r.normalized),
            [&conn, &writing, this](const char* p, std::size_t size) {
              if (!writing) {
                writing = true;
                conn.set_deadline(Clock::now() + limits_.write_deadline);
              }
              return conn.write_all(p, size);
            },
            sock, client);
        const bool last = !r.keep_alive || n + 1 == limits_.requests_per_connection;
        bool closed = false;
        process_request(request, last, closed, nullptr);
        if (closed || last) break;
      }
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  if (!proxied) give_slot(group);
  return true;
}

}  // namespace tavo::server
