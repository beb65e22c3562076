#pragma once
// Reads one HTTP/1.1 request off a connection under hard limits (header count and size, body
// size for both Content-Length and chunked bodies) and gives it back in one plain form: the
// request line, the headers without their framing ones, a Content-Length and the body. What
// the HTTP library then parses can never be larger than the limits allow.
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tavo::server {

struct RequestLimits {
  std::size_t max_header_bytes = 16 * 1024;  // request line, headers and chunk trailers together
  std::size_t max_header_count = 64;
  std::size_t max_body_bytes = 4 * 1024 * 1024;
};

// Where the bytes of a request come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end of the stream, -1 on a failure or when time is up.
  virtual ssize_t read(char* data, std::size_t size) = 0;
  // Asked for by "Expect: 100-continue" once the announced body is known to fit.
  virtual void send_continue() {}
  // Called once the request line and headers are in (the body may follow).
  virtual void headers_done() {}
  // Whether the source stopped because its time ran out (an answer then says so).
  virtual bool timed_out() const { return false; }
};

struct ReadRequest {
  // 0 when a request was read; otherwise the status of the refusal (400, 408, 413, 431, 501)
  // or -1 when the peer closed the connection before a request began.
  int status = 0;
  std::string error;       // the refusal's text
  std::string normalized;  // the request in its plain form
  std::vector<std::pair<std::string, std::string>> headers;  // as received, names in lower case
  bool keep_alive = true;

  const std::string* header(std::string_view lower_name) const;
};

// Reads one request. `pending` holds bytes already received beyond the previous request and
// keeps those received beyond this one.
ReadRequest read_request(ByteSource& source, const RequestLimits& limits, std::string& pending);

// The same over bytes in memory (what a fuzzer drives).
ReadRequest read_request_from(std::string_view bytes, const RequestLimits& limits);

}  // namespace tavo::server
