/*
 * Performs blocking HTTP GET and JSON POST requests with libcurl and reports each outcome as a
 * Response with a failure kind instead of throwing. HttpClient owns one reusable easy handle in
 * its Impl, and each request resets the handle and sets all options again. Transport callbacks
 * write the body into the Response through a Sink that enforces a byte limit and picks up
 * Retry-After. An optional atomic flag can stop a running request. Response::json checks the depth
 * and counts the values before building the tree.
 */
#include "support/http_client.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "support/log.h"

namespace tavo::http {
namespace {

auto logger() { return log::get("http_client"); }

void global_init() {
  static std::once_flag once;
  // curl_global_init must run once before any easy handle is made, so it goes through call_once
  // from the first HttpClient built.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Failure classify(CURLcode code) {
  switch (code) {
    case CURLE_OK: return Failure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::name_lookup;
    case CURLE_COULDNT_CONNECT: return Failure::refused;
    case CURLE_OPERATION_TIMEDOUT: return Failure::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return Failure::tls;
    default: return Failure::other;
  }
}

// Returning less than was given stops the transfer: a hostile server cannot fill memory.
struct Sink {
  std::string& body;
  std::size_t max_bytes;
  bool too_large = false;
  // Filled by read_header. The same Sink is the user pointer of both the body and the header
  // callbacks.
  std::optional<long> retry_after;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  // Checked before appending, so the body never exceeds max_bytes. With a limit of 1000 and 900
  // bytes held, a 200-byte chunk is refused whole, the transfer ends with a write error, and
  // perform reports it as too_large.
  if (sink.body.size() + size * count > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, size * count);
  return size * count;
}

// Reads the one header the clients use: Retry-After in seconds (a date form is ignored).
size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::string line(data, size * count);
  static const std::string name = "retry-after:";
  // Header names are case-insensitive, so the first twelve characters are lowered before
  // comparing. A line no longer than the name has no value and is skipped.
  if (line.size() > name.size()) {
    std::string head = line.substr(0, name.size());
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head == name) {
      try {
        std::size_t used = 0;
        // stol skips the leading space and stops before the CR LF. A date value has no leading
        // number, so stol throws and the header is ignored. A negative number is parsed but not
        // kept.
        const long seconds = std::stol(line.substr(name.size()), &used);
        if (seconds >= 0) sink.retry_after = seconds;
      } catch (const std::exception&) {
      }
    }
  }
  // The full length is returned for every header, since a shorter count would stop the transfer.
  return size * count;
}

// Asked by the transport while a request runs: non-zero stops it.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(user);
  // A null flag never cancels.
  return flag != nullptr && flag->load() ? 1 : 0;
}

// Counts the values of JSON text without building them; stops counting past `limit`.
class ValueCounter : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ValueCounter(std::size_t limit) : limit_(limit) {}
  std::size_t count() const { return count_; }
  bool null() override { return add(); }
  bool boolean(bool) override { return add(); }
  bool number_integer(number_integer_t) override { return add(); }
  bool number_unsigned(number_unsigned_t) override { return add(); }
  bool number_float(number_float_t, const string_t&) override { return add(); }
  bool string(string_t&) override { return add(); }
  bool binary(binary_t&) override { return add(); }
  bool start_object(std::size_t) override { return add(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return add(); }
  bool end_array() override { return true; }
  // A syntax error stops the count with false, which makes Response::json give up.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Each scalar and each start of an object or array counts as one value, while keys and closing
  // marks do not. Example: {"a":[1,2]} counts 4: the object, the array and two numbers. Returning
  // false once the count passes the limit stops the SAX parse at once.
  bool add() { return ++count_ <= limit_; }
  std::size_t limit_;
  std::size_t count_ = 0;
};

// The deepest nesting of arrays and objects in JSON text (strings skipped).
int json_depth(const std::string& text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Returns as soon as the limit is passed, without scanning the rest. Brackets are not
      // checked for matching; a stray closing one only lowers depth.
      if (deepest > kMaxJsonDepth) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The system's certificates followed by the extra ones: a CA file option alone would
// replace the system store instead of adding to it.
std::string ca_bundle_with(CURL* c, const std::string& extra_file) {
  std::string bundle;
  char* system_file = nullptr;
  // CURLINFO_CAINFO gives the library's default CA file path. When there is none, or it cannot be
  // read, the bundle holds only the extra certificates.
  if (curl_easy_getinfo(c, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
    if (auto text = read_text(system_file)) bundle = *text + "\n";
  }
  if (auto extra = read_text(extra_file)) {
    bundle += *extra;
  } else {
    // With the extra file unreadable, the bundle holds the system certificates alone.
    logger()->warn("Cannot read the extra CA file {}", extra_file);
  }
  return bundle;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

SlistPtr make_headers(const Pairs& headers, bool json_body) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    // curl_slist_append returns null when it cannot allocate and leaves the list as it was. The
    // old head is then kept and only that line is dropped.
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  add("Accept: application/json");
  if (json_body) {
    add("Content-Type: application/json");
    add("Expect:");  // no 100-continue round trip for larger bodies
  }
  for (const auto& [name, value] : headers) add(name + ": " + value);
  return SlistPtr(list);
}

}  // namespace

std::string failure_kind_text(Failure f) {
  switch (f) {
    case Failure::none: return "";
    case Failure::name_lookup: return "name lookup failed";
    case Failure::refused: return "connection refused";
    case Failure::timeout: return "timed out";
    case Failure::tls: return "TLS failure";
    case Failure::too_large: return "the answer is too large";
    case Failure::no_answer: return "no answer in time";
    case Failure::cancelled: return "cancelled";
    case Failure::other: return "network error";
  }
  return "network error";
}

Timeouts Timeouts::within(std::chrono::milliseconds total) {
  Timeouts t;
  t.total = total;
  // Connect time is capped at 10 s but never above the total: within(3000 ms) gives a 3000 ms
  // connect limit, and within(60000 ms) gives 10000 ms.
  t.connect = std::min(total, std::chrono::milliseconds(10000));
  return t;
}

std::optional<nlohmann::json> Response::json(std::size_t max_values) const {
  // A cheap text scan run before any parse, so deeply nested input is turned away without the
  // parser seeing it.
  if (json_depth(body) > kMaxJsonDepth) return std::nullopt;
  // Counted first: a small text of many tiny values would otherwise take many times its size.
  ValueCounter counter(max_values);
  // strict is off here, so text after the first value passes the count; the full parse below
  // rejects it.
  if (!nlohmann::json::sax_parse(body, &counter, nlohmann::json::input_format_t::json, false)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string encode_query(const Pairs& params) {
  static const char* hex = "0123456789ABCDEF";
  // Letters, digits and - . _ ~ pass through. Every other byte, including a space and each byte of
  // a multi-byte character, becomes %XX in upper-case hex: "a b" gives "a%20b".
  auto encode = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string query;
  for (const auto& [name, value] : params) {
    // Pairs are joined in the given order; an empty list gives an empty string.
    if (!query.empty()) query += '&';
    query += encode(name) + '=' + encode(value);
  }
  return query;
}

struct HttpClient::Impl {
  std::unique_ptr<CURL, CurlDeleter> handle;
  std::string extra_ca;  // path; empty when none
  // Kept for the client's life because the blob is passed with CURL_BLOB_NOCOPY, so libcurl reads
  // this string's memory during each request. Built once, so later changes to either certificate
  // file are not seen.
  std::string ca_bundle;  // built on the first request that needs it

  Response perform(const std::string& method, const std::string& url, const std::string* body,
                   const Pairs& headers, Timeouts timeouts) {
    // The easy handle is made on first use and reused by every later request.
    if (!handle) handle.reset(curl_easy_init());
    Response response;
    CURL* c = handle.get();
    if (!c) {
      response.failure = Failure::other;
      response.detail = "cannot start a request";
      return response;
    }
    // Clears every option left from the previous request, such as a POST body or the cancel
    // callback, so nothing carries over.
    curl_easy_reset(c);
    // error_text and header_list must outlive curl_easy_perform: libcurl writes the first and
    // reads the second during the transfer.
    char error_text[CURL_ERROR_SIZE] = {0};
    SlistPtr header_list = make_headers(headers, body != nullptr);

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only http and https URLs are allowed; any other scheme fails the request.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals for its timeouts, which matters when requests run on
    // threads other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    // Redirects are not followed: they would carry the Authorization header elsewhere.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_ca.empty()) {
      if (ca_bundle.empty()) ca_bundle = ca_bundle_with(c, extra_ca);
      curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
    // The sink refers to response.body, so the body lands straight in the returned Response.
    Sink sink{response.body, timeouts.max_answer_bytes, false, std::nullopt};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    if (timeouts.cancel) {
      // A flag already set ends the request before anything is sent; the response then has no
      // detail text.
      if (timeouts.cancel->load()) {
        response.failure = Failure::cancelled;
        return response;
      }
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &check_cancel);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, static_cast<void*>(timeouts.cancel.get()));
      // The progress callback, and so the cancel check, runs only when NOPROGRESS is off.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (body) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // POSTFIELDS does not copy the body. It points into the caller's json_body, which lives
      // until perform returns.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    // too_large is checked first, because the refused write makes libcurl return a write error
    // that classify alone would call other. A stop from the cancel callback then overrides both.
    response.failure = sink.too_large ? Failure::too_large : classify(code);
    if (code == CURLE_ABORTED_BY_CALLBACK) response.failure = Failure::cancelled;
    if (response.failure == Failure::timeout) {
      // Once the request went out, the server may have done what it asked.
      curl_off_t sending_started = 0;
      // PRETRANSFER_TIME_T is the time until the request was about to be sent. A value above zero
      // means it may have reached the server, so the timeout becomes no_answer. This tells a
      // caller that a POST may already have taken effect.
      if (curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &sending_started) == CURLE_OK && sending_started > 0)
        response.failure = Failure::no_answer;
    }
    response.retry_after_seconds = sink.retry_after;
    if (response.failure != Failure::none) {
      // Prefers the detailed error-buffer text and falls back to the generic text for the code.
      // The partial body is cleared, so a failed response never carries half an answer.
      response.detail = error_text[0] ? error_text : curl_easy_strerror(code);
      response.body.clear();
      logger()->info("{} {}: {} ({})", method, url, response.kind(), response.detail);
      return response;
    }
    // An HTTP error status such as 404 is not a failure here: failure stays none and the caller
    // reads status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    logger()->debug("{} {}: {}", method, url, response.status);
    return response;
  }
};

HttpClient::HttpClient(std::optional<std::filesystem::path> extra_ca_file) : impl_(std::make_unique<Impl>()) {
  global_init();
  // An empty path counts as no extra CA file.
  if (extra_ca_file && !extra_ca_file->empty()) impl_->extra_ca = extra_ca_file->string();
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Response HttpClient::get(const std::string& url, const Pairs& query, const Pairs& headers, Timeouts timeouts) {
  // The encoded query is added after a '?'. With no parameters the URL is used exactly as given.
  const std::string full = query.empty() ? url : url + "?" + encode_query(query);
  return impl_->perform("GET", full, nullptr, headers, timeouts);
}

Response HttpClient::post_json(const std::string& url, const std::string& json_body, const Pairs& headers,
                               Timeouts timeouts) {
  // Passing the body by pointer is what selects POST with JSON headers in perform.
  return impl_->perform("POST", url, &json_body, headers, timeouts);
}

}  // namespace tavo::http
