#pragma once
// HTTP(S) requests of the study server clients: GET with query parameters, POST with a
// JSON body, separate connect and total time-outs, and an answer that tells the kinds of
// transport failure apart. The transport library stays behind a private implementation.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <atomic>

#include <nlohmann/json_fwd.hpp>

namespace tavo::http {

// Why a request got no HTTP answer at all. `timeout` is a time-out before the request was
// sent (no connection); `no_answer` one after it was sent, so the server may have acted on it.
enum class Failure { none, name_lookup, refused, timeout, no_answer, tls, too_large, cancelled, other };

// Answers larger than this are cut off and reported as Failure::too_large (a request may set
// a smaller cap of its own).
inline constexpr std::size_t kMaxAnswerBytes = 32u << 20;
// JSON answers with more values (objects, arrays, numbers, texts...) than this are not parsed.
inline constexpr std::size_t kMaxJsonValues = 4'000'000;
// JSON nested deeper than this is not an answer of any server of ours.
inline constexpr int kMaxJsonDepth = 64;

// Short readable text of a failure kind, used inside the clients' connection messages:
// "name lookup failed", "connection refused", "timed out", "TLS failure", "the answer is too
// large", "no answer in time", "cancelled", "network error".
std::string failure_kind_text(Failure f);

// Ordered name/value pairs: query parameters and request headers keep the caller's order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Set from another thread to stop a request that is under way (it ends as Failure::cancelled).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Timeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{15000};
  // The answer's body is cut off above this many bytes (Failure::too_large).
  std::size_t max_answer_bytes = kMaxAnswerBytes;
  CancelFlag cancel;  // none: the request runs to its time-out

  // Both time-outs from one total; the connect time-out never exceeds it.
  static Timeouts within(std::chrono::milliseconds total);
};

struct Response {
  Failure failure = Failure::none;
  std::string detail;  // the transport's own description when failure != none
  long status = 0;     // HTTP status; 0 when there was no answer
  std::string body;
  std::optional<long> retry_after_seconds;  // the answer's Retry-After in seconds, when given

  bool answered() const { return failure == Failure::none; }
  std::string kind() const { return failure_kind_text(failure); }
  // The body parsed as JSON, or nothing when it is not JSON, is nested deeper than
  // kMaxJsonDepth or holds more than `max_values` values (counted before anything is built).
  std::optional<nlohmann::json> json(std::size_t max_values = kMaxJsonValues) const;
};

// One client per thread: it keeps its connection open between requests and is not
// thread-safe. Certificates are always verified against the system store plus, when
// given, the certificates of `extra_ca_file` (PEM), for a self-hosted server.
class HttpClient {
 public:
  explicit HttpClient(std::optional<std::filesystem::path> extra_ca_file = std::nullopt);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `url` without a query part; `query` is encoded and appended in order.
  Response get(const std::string& url, const Pairs& query = {}, const Pairs& headers = {},
               Timeouts timeouts = {});
  // Sends `json_body` as is, with Content-Type application/json.
  Response post_json(const std::string& url, const std::string& json_body,
                     const Pairs& headers = {}, Timeouts timeouts = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "a=1&b=x%20y": names and values percent-encoded (RFC 3986 unreserved characters kept).
std::string encode_query(const Pairs& params);

}  // namespace tavo::http
