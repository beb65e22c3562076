/*
 * Parses one HTTP/1.0 or HTTP/1.1 request from a ByteSource through a Reader that buffers in the
 * caller's pending string, so bytes read past one request are left there for the next call.
 * read_one reads the request line, the header fields through read_fields, then a Content-Length or
 * chunked body, and rebuilds the request as normalized text with one computed content-length. Each
 * limit breach or malformed part is thrown as a Refusal, which read_request turns into a
 * ReadRequest carrying that status and text with keep_alive false. read_request_from runs the same
 * path over a string in memory.
 */
#include "server/request_reader.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tavo::server {
namespace {

// Converts through unsigned char, since std::tolower on a negative char value is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only spaces and tabs are stripped, the whitespace HTTP allows around a field value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Thrown as an exception value; every throw site passes a string literal as the text.
struct Refusal {
  int status;
  const char* error;
};

// Pulls bytes from the source into `buffer` as the parser needs them.
class Reader {
 public:
  // Both are held by reference, so the source and the caller's pending buffer must outlive the
  // Reader.
  Reader(ByteSource& source, std::string& buffer) : source_(source), buffer_(buffer) {}

  // One line without its CR LF (a lone LF ends a line too). Throws past `max` bytes.
  std::string line(std::size_t max, const Refusal& too_long) {
    // Offset where the search for LF resumes after a fill, so bytes already scanned are not
    // scanned again.
    std::size_t searched = 0;
    for (;;) {
      const auto end = buffer_.find('\n', searched);
      if (end != std::string::npos) {
        // The extra byte leaves room for a CR: with max 10, "0123456789\r\n" puts LF at index 11
        // and passes. With max 0 only "\r\n" or "\n" passes.
        if (end > max + 1) throw too_long;
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      searched = buffer_.size();
      // Checked before reading more, so a line that never ends is refused once the buffer holds
      // more than max + 1 bytes instead of growing without end.
      if (buffer_.size() > max + 1) throw too_long;
      fill();
    }
  }

  // Appends the next n bytes to `out`. Body bytes go straight into `out`, never through the
  // per-connection buffer, so a large body leaves no buffer of its size behind.
  void append_to(std::string& out, std::size_t n) {
    // Bytes already buffered come first, then the rest is read from the source in chunks of at
    // most 16 KiB.
    const std::size_t buffered = std::min(n, buffer_.size());
    out.append(buffer_, 0, buffered);
    buffer_.erase(0, buffered);
    for (std::size_t left = n - buffered; left > 0;) {
      char chunk[16384];
      const ssize_t got = source_.read(chunk, std::min(left, sizeof chunk));
      // A timeout gives 408; end of stream or any other failure gives 400.
      if (got < 0 && source_.timed_out()) throw Refusal{408, "The request took too long"};
      if (got <= 0) throw Refusal{400, "The request ended early"};
      out.append(chunk, static_cast<std::size_t>(got));
      left -= static_cast<std::size_t>(got);
    }
  }

  // True when nothing is buffered and the first read returns end of stream or fails. Bytes that do
  // arrive are kept in the buffer for the request line.
  bool at_end_before_anything() {
    if (!buffer_.empty()) return false;
    char chunk[4096];
    const ssize_t n = source_.read(chunk, sizeof chunk);
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return false;
  }

 private:
  void fill() {
    char chunk[16384];
    const ssize_t n = source_.read(chunk, sizeof chunk);
    if (n < 0 && source_.timed_out()) throw Refusal{408, "The request took too long"};
    if (n <= 0) throw Refusal{400, "The request ended early"};
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  ByteSource& source_;
  std::string& buffer_;
};

// Headers (or chunk trailers) up to the empty line, within the limits left.
void read_fields(Reader& reader, const RequestLimits& limits, std::size_t& header_bytes,
                 std::vector<std::pair<std::string, std::string>>* into) {
  // header_bytes is shared with the request line and the chunk trailers, and each line counts 2
  // bytes for its line ending even when only LF was sent.
  const Refusal too_large{431, "The request headers are too large"};
  std::size_t count = into ? into->size() : 0;
  for (;;) {
    // Checked first so that the subtraction on the next line cannot wrap around below zero.
    if (header_bytes >= limits.max_header_bytes) throw too_large;
    std::string line = reader.line(limits.max_header_bytes - header_bytes, too_large);
    header_bytes += line.size() + 2;
    if (line.empty()) return;
    // Trailers pass a null into, so they are counted from zero here, while headers count on from
    // what into already holds.
    if (++count > limits.max_header_count) throw too_large;
    // Obsolete line folding, a line starting with a space or tab, is refused rather than joined to
    // the one before.
    if (line.front() == ' ' || line.front() == '\t') throw Refusal{400, "Folded header lines are not accepted"};
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) throw Refusal{400, "A header line is malformed"};
    const std::string_view name(line.data(), colon);
    // A name with whitespace in it, as in "Host : x", is refused.
    if (name.find_first_of(" \t") != std::string_view::npos) throw Refusal{400, "A header line is malformed"};
    // With a null into, trailer lines are still checked and counted but then dropped.
    if (into) into->emplace_back(lower(name), std::string(trim(std::string_view(line).substr(colon + 1))));
  }
}

// from_chars rejects signs and whitespace, and the whole text must be used: "1a" in base 16 gives
// 26, while "12x" in base 10 gives nullopt. Sixteen characters is the most accepted.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ReadRequest read_one(Reader& reader, ByteSource& source, const RequestLimits& limits) {
  ReadRequest r;
  // Status -1 marks a peer that closed or failed before sending any byte of a request.
  if (reader.at_end_before_anything()) {
    r.status = -1;
    return r;
  }
  std::size_t header_bytes = 0;
  const Refusal too_large{431, "The request headers are too large"};
  // The request line alone may use the whole header budget; what it takes is subtracted before the
  // headers are read.
  std::string request_line = reader.line(limits.max_header_bytes, too_large);
  // Blank lines before a request are tolerated, as HTTP allows.
  while (request_line.empty()) request_line = reader.line(limits.max_header_bytes, too_large);
  header_bytes += request_line.size() + 2;
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // Needs at least two spaces, for method, target and version; with a single space the first and
  // last space are the same.
  if (first_space == std::string::npos || first_space == last_space) {
    throw Refusal{400, "The request line is malformed"};
  }
  const std::string version = request_line.substr(last_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") throw Refusal{400, "The request line is malformed"};

  read_fields(reader, limits, header_bytes, &r.headers);
  source.headers_done();

  std::optional<std::size_t> length;
  bool chunked = false;
  bool expect_continue = false;
  // Persistent by default only for HTTP/1.1; Connection headers below can change it.
  r.keep_alive = version == "HTTP/1.1";
  for (const auto& [name, value] : r.headers) {
    if (name == "content-length") {
      auto n = parse_size(value, 10);
      // A repeated Content-Length is accepted only when it carries the same number: "5" twice
      // passes, "5" then "6" gives 400.
      if (!n || (length && *length != *n)) throw Refusal{400, "Content-Length is malformed"};
      length = n;
    } else if (name == "transfer-encoding") {
      // The value must be exactly "chunked", given once; "gzip, chunked" gives 501.
      if (lower(value) != "chunked" || chunked) throw Refusal{501, "Only the chunked transfer coding is accepted"};
      chunked = true;
    } else if (name == "expect") {
      if (lower(value) != "100-continue") throw Refusal{417, "Unknown expectation"};
      expect_continue = true;
    } else if (name == "connection") {
      const std::string v = lower(value);
      // Substring matches, so a Connection header such as "keep-alive, close" turns both checks
      // on, in this order.
      if (v.find("close") != std::string::npos) r.keep_alive = false;
      if (v.find("keep-alive") != std::string::npos && version == "HTTP/1.0") r.keep_alive = true;
    }
  }
  if (chunked && length) throw Refusal{400, "Content-Length and chunked transfer together"};
  // Checked before any 100 Continue is sent, so a client announcing too large a body is refused
  // before it sends it.
  if (length && *length > limits.max_body_bytes) throw Refusal{413, "The request body is too large"};

  std::string body;
  // 100 Continue goes out only when a body is actually expected.
  if (expect_continue && (length.value_or(0) > 0 || chunked)) source.send_continue();
  if (length) {
    body.reserve(*length);
    reader.append_to(body, *length);
  } else if (chunked) {
    const Refusal bad_chunk{400, "A chunk of the body is malformed"};
    for (;;) {
      std::string size_line = reader.line(1024, bad_chunk);
      // Chunk extensions after ';' are dropped before the hex size is parsed.
      std::string_view size_text = trim(std::string_view(size_line).substr(0, size_line.find(';')));
      auto n = parse_size(size_text, 16);
      if (!n) throw bad_chunk;
      if (*n == 0) break;
      // Written as a subtraction so it cannot overflow; body.size() never exceeds the limit
      // because each chunk is checked first. With a 4 MiB limit and 10 bytes left, an 11-byte
      // chunk gives 413.
      if (*n > limits.max_body_bytes - body.size()) throw Refusal{413, "The request body is too large"};
      reader.append_to(body, *n);
      // Reading a line with max 0 demands the bare line ending that must follow each chunk's data.
      if (!reader.line(0, bad_chunk).empty()) throw bad_chunk;
    }
    // Trailers count against the same header budget as the headers, and are then dropped.
    read_fields(reader, limits, header_bytes, nullptr);
  }

  r.normalized.reserve(header_bytes + body.size() + 32);
  r.normalized += request_line;
  r.normalized += "\r\n";
  for (const auto& [name, value] : r.headers) {
    // Framing headers are left out, so a chunked body comes out with a single content-length.
    // Expect is left out because it was already answered.
    if (name == "content-length" || name == "transfer-encoding" || name == "expect") continue;
    r.normalized += name;
    r.normalized += ": ";
    r.normalized += value;
    r.normalized += "\r\n";
  }
  // Added beside any Connection header the client sent, which is kept.
  if (!r.keep_alive) r.normalized += "connection: close\r\n";
  r.normalized += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  r.normalized += body;
  return r;
}

// Returns 0 once every byte is consumed, so input that stops early gives 400, or status -1 when it
// is empty.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  ssize_t read(char* data, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.data(), n, data);
    bytes_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }

 private:
  std::string_view bytes_;
};

}  // namespace

// Linear search that returns the first match; the name must be given in lower case, the form
// stored in headers.
const std::string* ReadRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

// The Reader works directly on pending, so bytes read beyond this request stay in it for the next
// call.
ReadRequest read_request(ByteSource& source, const RequestLimits& limits, std::string& pending) {
  Reader reader(source, pending);
  try {
    return read_one(reader, source, limits);
  } catch (const Refusal& refusal) {
    ReadRequest r;
    r.status = refusal.status;
    r.error = refusal.error;
    // Every refusal ends persistence, whatever the request asked for.
    r.keep_alive = false;
    return r;
  }
}

// The local pending is discarded, so bytes after the first request are ignored.
ReadRequest read_request_from(std::string_view bytes, const RequestLimits& limits) {
  MemorySource source(bytes);
  std::string pending;
  return read_request(source, limits, pending);
}

}  // namespace tavo::server
