/*
 * Serves the HTTP library's connections with limits on how much any one address, or a slow client,
 * can hold. process_and_close_socket takes each accepted socket and charges it to its address
 * group. serve then loops over the connection's keep-alive requests: each read holds a
 * ReadingSlots entry and goes through the Connection's deadline-bound reads. Each answer goes out
 * through CheckedRequest. Pool supplies the worker threads and refuses connections once its queue
 * is full. Requests on the slow paths move to SlowLane's own threads, which answer and then close
 * the session.
 */
#include "server/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  // Polls in slices of at most one second and recomputes the time left each round, so an EINTR
  // simply retries; any other poll error returns false.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Returns an empty string when getpeername fails or the family is neither IPv4 nor IPv6.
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

// Only the statuses listed here have names; any other code gets Not Implemented in the status
// line.
const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Not Implemented";
  }
}

// Escapes only quotes and backslashes; every other character is copied unchanged.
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

// If any step fails, the context is freed and OpenSSL's error queue is cleared before the throw. A
// returned context has loaded both files and has a key that matches the certificate; the caller
// owns it.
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
  // Partial writes and a moving write buffer let write_all hand SSL_write the rest of its data
  // from an advanced pointer after a short write.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

// Requests that wait for a scarce resource (password hashing): their own few threads and a
// bounded queue, counted per address, so that they never hold the workers everyone needs.
class GuardedServer::SlowLane {
 public:
  SlowLane(std::size_t workers, std::size_t max_queued, std::size_t per_group)
      : max_queued_(max_queued), per_group_(per_group) {
    // At least one thread runs even when workers is 0.
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) threads_.emplace_back([this] { work(); });
  }
  // False when the queue (or the group's share of it) is full.
  bool submit(const std::string& group, std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      // On refusal, queued_[group] may have just created a zero entry, so it is erased again;
      // queued_ then holds only groups that have waiting jobs.
      if (stopping_ || jobs_.size() >= max_queued_ || queued_[group] >= per_group_) {
        if (queued_[group] == 0) queued_.erase(group);
        return false;
      }
      ++queued_[group];
      jobs_.push_back({group, std::move(fn)});
    }
    ready_.notify_one();
    return true;
  }
  // Answers what still waits, then stops.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      // Workers leave only once jobs_ is empty (see work), so every accepted job still runs before
      // the joins return.
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Job {
    std::string group;
    std::function<void()> fn;
  };
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // A worker returns only when it is stopping and nothing is queued.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // The group's count drops when its job is taken, so a running job no longer uses its
        // group's share of the queue.
        if (--queued_[job.group] == 0) queued_.erase(job.group);
      }
      // Runs outside the lock, so submit and the other workers carry on meanwhile.
      job.fn();
    }
  }

  const std::size_t max_queued_;
  const std::size_t per_group_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  // Number of waiting jobs per address group; a group with none has no entry.
  std::map<std::string, std::size_t> queued_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// A fixed set of workers; past `max_queued` waiting connections a new one is closed at once.
class GuardedServer::Pool : public httplib::TaskQueue {
 public:
  Pool(const ConnectionLimits& limits)
      : max_queued_(limits.max_queued),
        lane_(limits.slow_workers, limits.max_slow_queued, limits.slow_queued_per_address) {
    // At least one worker runs even when limits.workers is 0.
    for (std::size_t i = 0; i < std::max<std::size_t>(limits.workers, 1); ++i) {
      threads_.emplace_back([this] { work(); });
    }
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      // Example: with max_queued 0 every connection is refused, since nothing can be queued even
      // when the workers are idle.
      if (jobs_.size() < max_queued_) {
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
        return;
      }
    }
    // With the queue full, the job runs at once on the calling thread with t_refuse set;
    // process_and_close_socket, running there, then closes the socket unserved. The flag is per
    // thread and is reset afterwards.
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
    // No worker is left to hand the lane more.
    lane_.shutdown();
  }
  // Whether connections wait for a worker (idle keep-alive connections then give theirs up).
  bool crowded() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
  }
  SlowLane& lane() { return lane_; }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Like SlowLane, the workers drain the queue before they leave.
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
  SlowLane lane_;
};

// One accepted connection, plain or TLS, on a non-blocking socket: every read and write waits
// at most until the current deadline.
class GuardedServer::Connection : public ByteSource {
 public:
  // Takes a socket and an SSL object, null for plain TCP. It frees the SSL object but never closes
  // the socket; close_session does that.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() override {
    if (ssl_ != nullptr) {
      // A close_notify is attempted only after a completed handshake, with one call whose result
      // is not checked.
      if (handshaken_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  void set_deadline(Clock::time_point d) {
    // A new deadline also clears timed_out_, so a timeout belongs only to the phase it happened
    // in.
    deadline_ = d;
    timed_out_ = false;
  }
  bool timed_out() const override { return timed_out_; }

  // While a request is read: under pressure its headers must come by `started + pressure`.
  void begin_reading(ReadingSlots* slots, std::uint64_t id, Clock::time_point started,
                     std::chrono::milliseconds pressure) {
    slots_ = slots;
    reading_id_ = id;
    started_ = started;
    pressure_ = pressure;
    headers_read_ = false;
    pressed_ = false;
  }
  void end_reading() { slots_ = nullptr; }
  void headers_done() override {
    // Once the headers are in, pressure no longer shortens this read, and drop_longest prefers
    // readers still in their headers over this one.
    headers_read_ = true;
    if (slots_ != nullptr) slots_->headers_read(reading_id_);
  }

  bool handshake() {
    if (ssl_ == nullptr) return true;
    for (;;) {
      const int n = SSL_accept(ssl_);
      // SSL_accept is retried after each want-read or want-write wait; any other error, or the
      // deadline passing, fails the handshake.
      if (n == 1) return handshaken_ = true;
      if (!wait_for(SSL_get_error(ssl_, n))) return false;
    }
  }

  ssize_t read(char* data, std::size_t size) override {
    for (;;) {
      if (ssl_ != nullptr) {
        // At most 1 MiB goes to each SSL_read call, since it takes an int length.
        const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) return n;
        const int err = SSL_get_error(ssl_, n);
        // ZERO_RETURN is the peer's close_notify and is read as end of stream.
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (!wait_for(err)) return -1;
      } else {
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        // The comma expression marks the timeout and returns -1, so the caller can tell a slow
        // client from a broken one through timed_out().
        if (!wait_readable()) return timed_out_ = true, -1;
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
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; the send error then returns
        // false.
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
    // Bytes already decrypted inside OpenSSL do not show on the socket, so SSL_pending is checked
    // before polling.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    const auto until = Clock::now() + idle;
    while (Clock::now() < until) {
      // give_up is checked every 50 ms, so a crowded pool or a stopping server takes back an idle
      // keep-alive connection within about that time.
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
    // Stops after 300 ms in all, at end of stream or on an error, or after 8 MiB have been
    // dropped.
    while (dropped < (8u << 20) && wait_socket(fd_, false, until)) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) dropped += static_cast<std::size_t>(n);
    }
  }

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }

 private:
  // Headers that met pressure keep their short deadline, even if others' leaving eases it.
  Clock::time_point read_deadline() {
    if (slots_ != nullptr && !headers_read_ && (pressed_ || slots_->pressed())) {
      pressed_ = true;
      // Example: a request started at t with a 30 s deadline and a 2 s pressure allowance must
      // finish its headers by t+2 s once the slots are found pressed.
      return std::min(deadline_, started_ + pressure_);
    }
    return deadline_;
  }

  // Waits for bytes to read until the deadline, which pressure may bring forward meanwhile.
  bool wait_readable() {
    for (;;) {
      const auto deadline = read_deadline();
      const auto now = Clock::now();
      if (now >= deadline) return false;
      // Polls in 200 ms slices, so a deadline moved forward by pressure in the meantime is noticed
      // within that time.
      if (wait_socket(fd_, false, std::min(deadline, now + std::chrono::milliseconds(200)))) return true;
    }
  }

  // Maps want-read and want-write to the matching wait. Any other SSL error clears OpenSSL's queue
  // and fails without marking a timeout.
  bool wait_for(int ssl_error) {
    bool ok = false;
    if (ssl_error == SSL_ERROR_WANT_READ) ok = wait_readable();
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
  ReadingSlots* slots_ = nullptr;
  std::uint64_t reading_id_ = 0;
  Clock::time_point started_;
  std::chrono::milliseconds pressure_{0};
  bool headers_read_ = false;
  bool pressed_ = false;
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
  // Hands out the stored bytes in order; once they run out, each call returns 0.
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, ptr);
    at_ += n;
    // Once the library holds the whole request, our copy is let go before the handler runs.
    if (at_ == bytes_.size()) {
      // Swapping with an empty string frees the buffer, which clear() could keep.
      std::string().swap(bytes_);
      at_ = 0;
    }
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return write_(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    // The library sees the client as the peer or the proxy-named address, with port 0.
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
  // An entry that parses as neither IPv4 nor IPv6 gives nullopt, and serve then uses the proxy's
  // own address.
  if (::inet_pton(AF_INET, last.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, last.c_str(), &v6) != 1) {
    return std::nullopt;
  }
  return last;
}

// The path of a read request (its request line's target without the query).
std::string request_path(const std::string& normalized) {
  // Example: "GET /a/b?x=1 HTTP/1.1\r\n..." gives /a/b, since the target lies between the first
  // space and the last space before the CR. A line without two such spaces gives an empty path.
  const auto line_end = normalized.find('\r');
  const auto first = normalized.find(' ');
  const auto last = normalized.rfind(' ', line_end);
  if (first == std::string::npos || last == std::string::npos || last <= first) return "";
  const std::string target = normalized.substr(first + 1, last - first - 1);
  return target.substr(0, target.find('?'));
}

// Every refusal closes the connection and carries a JSON body such as {"error": "..."};
// more_headers must end in CRLF, as the Retry-After line does.
std::string refusal_text(int status, const std::string& error, const std::string& more_headers = "") {
  const std::string body = "{\"error\": " + json_text(error) + "}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         more_headers + "Connection: close\r\n\r\n" + body;
}

}  // namespace

// Both limits are raised to at least 1. drop_ runs under the mutex with the socket of the reader
// that is cut off.
ReadingSlots::ReadingSlots(std::size_t per_group, std::size_t total, std::function<void(int fd)> drop)
    : per_group_(std::max<std::size_t>(per_group, 1)), total_(std::max<std::size_t>(total, 1)), drop_(std::move(drop)) {}

// Room is made before the newcomer is counted. A full group loses its oldest reader, and a full
// total loses one from the group that holds the most. Proxied connections enter with the empty
// group name: they skip the per-group check but count toward the total and can be the largest
// group.
std::uint64_t ReadingSlots::enter(const std::string& group, int fd) {
  std::lock_guard lock(mutex_);
  if (!group.empty() && per_group_count_[group] >= per_group_) drop_longest(group);
  if (live_ >= total_) {
    // The address holding the most gives one up: a flood from a few addresses cannot push out
    // a prompt request from anyone else.
    auto most = std::max_element(per_group_count_.begin(), per_group_count_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // The name is copied because drop_longest may erase the map entry that most points into.
    if (most != per_group_count_.end()) drop_longest(std::string(most->first));
  }
  const std::uint64_t id = ++next_;
  readers_.emplace(id, Reader{group, fd, id});
  ++live_;
  ++per_group_count_[group];
  return id;
}

void ReadingSlots::headers_read(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = readers_.find(id);
  if (it != readers_.end()) it->second.headers_read = true;
}

// A dropped reader was already uncounted by drop_longest, so only a live one is uncounted here. A
// true result tells serve to end the connection without an answer.
bool ReadingSlots::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = readers_.find(id);
  if (it == readers_.end()) return false;
  const bool dropped = it->second.dropped;
  if (!dropped) {
    --live_;
    if (--per_group_count_[it->second.group] == 0) per_group_count_.erase(it->second.group);
  }
  readers_.erase(it);
  return dropped;
}

bool ReadingSlots::pressed() {
  std::lock_guard lock(mutex_);
  // Pressure starts at half the total: with a total of 10, five live readers count as pressed.
  return live_ * 2 >= total_;
}

std::size_t ReadingSlots::reading() {
  std::lock_guard lock(mutex_);
  return live_;
}

void ReadingSlots::drop_longest(const std::string& group) {
  // Readers are kept in the order they came; one still in its headers goes before a body.
  Reader* victim = nullptr;
  // The first pass takes the group's first live reader that is still in its headers; the second
  // pass takes any live reader of the group.
  for (bool any_phase : {false, true}) {
    for (auto& [id, r] : readers_) {
      if (r.dropped || r.group != group || (!any_phase && r.headers_read)) continue;
      victim = &r;
      break;
    }
    if (victim != nullptr) break;
  }
  if (victim == nullptr) return;
  victim->dropped = true;
  --live_;
  if (--per_group_count_[victim->group] == 0) per_group_count_.erase(victim->group);
  // The entry stays, marked dropped, until leave; drop_ shuts its socket so that the owning
  // connection's reads end.
  drop_(victim->fd);
}

// State of one connection, shared between serve and a slow-lane job. pending goes to read_request,
// and when it is not empty the next request starts without waiting on the socket; served counts
// the requests read.
struct GuardedServer::Session {
  int fd;
  std::unique_ptr<Connection> conn;
  std::string peer;
  std::string group;
  bool proxied;
  Clock::time_point accepted;
  std::string pending;
  std::size_t served = 0;
};

// The drop callback shuts a socket down both ways, which ends that connection's reading. The pool
// is made when the library asks for its task queue, and pool_ keeps a pointer to it.
GuardedServer::GuardedServer(ConnectionLimits limits, SSL_CTX* tls)
    : limits_(std::move(limits)),
      tls_(tls),
      reading_(limits_.reading_per_address, limits_.max_reading, [](int fd) { ::shutdown(fd, SHUT_RDWR); }) {
  new_task_queue = [this] {
    pool_ = new Pool(limits_);
    return pool_;
  };
}

GuardedServer::~GuardedServer() {
  // The server owns the TLS context it was given and frees it here.
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

void GuardedServer::widen_backlog() {
  // Listens again on the library's listening socket with the configured backlog; does nothing
  // while there is no listening socket.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, limits_.listen_backlog);
}

// Counts open connections per address group against connections_per_address; give_slot undoes the
// count and removes groups that reach zero.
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
  // A connection counts as proxied only when the peer's address text equals the configured proxy
  // exactly.
  const bool proxied = limits_.trusted_proxy && peer == *limits_.trusted_proxy;
  const std::string group = address_group(peer);
  // A trusted proxy carries many clients; their own limits apply per request instead.
  if (t_refuse || (!proxied && !take_slot(group))) {
    ::close(sock);
    return false;
  }
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    // If SSL_new fails, the session is still made, and the check below closes it at once without
    // serving.
    if (ssl != nullptr) SSL_set_fd(ssl, sock);
  }
  auto session = std::make_shared<Session>(Session{sock, std::make_unique<Connection>(sock, ssl), peer, group,
                                                   proxied, accepted, {}, 0});
  // The first request's deadline counts from acceptance, so the TLS handshake spends from it too.
  session->conn->set_deadline(accepted + limits_.request_deadline);
  // serve returns false only when a slow-lane job took the session, and that job closes it; every
  // other session is closed here.
  if ((tls_ == nullptr || ssl != nullptr) && !serve(session)) return true;
  close_session(*session);
  return true;
}

void GuardedServer::close_session(Session& s) {
  // The Connection is freed first, so a TLS close_notify goes out while the socket is still open.
  s.conn.reset();
  ::shutdown(s.fd, SHUT_RDWR);
  ::close(s.fd);
  // Proxied sessions never took a slot, so they give none back.
  if (!s.proxied) give_slot(s.group);
}

bool GuardedServer::serve(std::shared_ptr<Session> s) {
  Connection& conn = *s->conn;
  while (s->served < limits_.requests_per_connection && is_running()) {
    const bool first = s->served == 0;
    // Between requests an idle connection waits up to keep_alive_idle, but gives up early while
    // connections wait for a worker.
    if (!first && s->pending.empty() &&
        !conn.next_request_arrives(limits_.keep_alive_idle,
                                   [this] { return !is_running() || (pool_ && pool_->crowded()); })) {
      break;
    }
    const auto started = first ? s->accepted : Clock::now();
    if (!first) conn.set_deadline(started + limits_.request_deadline);
    // From the TLS handshake to the last byte of the body the connection holds a reading slot.
    const std::uint64_t id = reading_.enter(s->proxied ? "" : s->group, s->fd);
    conn.begin_reading(&reading_, id, started, limits_.pressure_header_deadline);
    ReadRequest r;
    // The handshake happens only on the first pass, inside the reading slot and under the first
    // deadline.
    const bool shaken = !first || conn.handshake();
    if (shaken) r = read_request(conn, limits_.request, s->pending);
    conn.end_reading();
    // leave runs even after a failed read, so the slot is always freed.
    const bool dropped = reading_.leave(id);
    // A negative status ends the connection without a word; a positive one is a refusal, answered
    // just below.
    if (!shaken || dropped || r.status < 0) break;
    ++s->served;
    conn.set_deadline(Clock::now() + limits_.write_deadline);
    if (r.status > 0) {
      const std::string answer = refusal_text(r.status, r.error);
      // Plain connections linger after a refusal so the client can read it before the close; TLS
      // connections are closed at once.
      if (conn.write_all(answer.data(), answer.size()) && !conn.tls()) conn.linger();
      break;
    }
    std::string client = s->peer;
    // Behind the proxy, the client is the address the proxy added last, or the proxy itself when
    // there is none.
    if (s->proxied) client = forwarded_client(r).value_or(s->peer);
    const std::string path = request_path(r.normalized);
    // Slow paths match the path exactly, without its query; without a pool they are answered here
    // like any other request.
    if (std::find(limits_.slow_paths.begin(), limits_.slow_paths.end(), path) != limits_.slow_paths.end() &&
        pool_ != nullptr) {
      // Answered on the slow lane, which closes the connection after it.
      auto request = std::make_shared<ReadRequest>(std::move(r));
      // The job holds the session and the request through shared_ptr, so both outlive this call;
      // it answers as the connection's last request and then closes the session.
      if (pool_->lane().submit(address_group(client), [this, s, request, client] {
            bool closed = false;
            answer(*s, *request, client, true, closed);
            close_session(*s);
          })) {
        // false stops process_and_close_socket from closing the session while the job still holds
        // it.
        return false;
      }
      const std::string busy = refusal_text(503, "The server is busy; please try again shortly",
                                            "Retry-After: " + std::to_string(limits_.slow_retry_after.count()) + "\r\n");
      if (conn.write_all(busy.data(), busy.size()) && !conn.tls()) conn.linger();
      break;
    }
    // The connection ends after this answer when the client did not ask for keep-alive or the
    // per-connection allowance is used up.
    const bool last = !r.keep_alive || s->served == limits_.requests_per_connection;
    bool closed = false;
    answer(*s, r, client, last, closed);
    if (closed || last) break;
  }
  return true;
}

void GuardedServer::answer(Session& s, ReadRequest& r, const std::string& client, bool last, bool& closed) {
  Connection& conn = *s.conn;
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
      s.fd, client);
  // process_request reads the request from the stream and writes the answer through the writer
  // above; it may set closed, which makes serve stop.
  process_request(request, last, closed, nullptr);
}

}  // namespace tavo::server
