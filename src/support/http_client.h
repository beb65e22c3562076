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

#include <nlohmann/json_fwd.hpp>

namespace tavo::http {

// Why a request got no HTTP answer at all.
enum class Failure { none, name_lookup, refused, timeout, tls, too_large, other };

// Answers larger than this are cut off and reported as Failure::too_large.
inline constexpr std::size_t kMaxAnswerBytes = 32u << 20;
// JSON nested deeper than this is not an answer of any server of ours.
inline constexpr int kMaxJsonDepth = 64;

// Short readable text of a failure kind, used inside the clients' connection messages:
// "name lookup failed", "connection refused", "timed out", "TLS failure", "the answer is too
// large", "network error".
std::string failure_kind_text(Failure f);

// Ordered name/value pairs: query parameters and request headers keep the caller's order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{15000};

  // Both time-outs from one total; the connect time-out never exceeds it.
  static Timeouts within(std::chrono::milliseconds total);
};

struct Response {
  Failure failure = Failure::none;
  std::string detail;  // the transport's own description when failure != none
  long status = 0;     // HTTP status; 0 when there was no answer
  std::string body;

  bool answered() const { return failure == Failure::none; }
  std::string kind() const { return failure_kind_text(failure); }
  // The body parsed as JSON, or nothing when it is not JSON or nested deeper than
  // kMaxJsonDepth.
  std::optional<nlohmann::json> json() const;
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
