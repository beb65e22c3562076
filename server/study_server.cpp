/*
 * Serves the study API over HTTP with cpp-httplib: registration, sign-in with bearer tokens,
 * password changes, game search and lookup, reports on games, and study-progress sync. StudyServer
 * builds a GuardedServer and a store from its options; Handlers holds the options, the store and a
 * sign-in throttle, with one method per route. add_routes binds each path to a Handlers method and
 * adds Origin and content-type checks, cache headers, JSON error bodies and exception mapping.
 * bind must come before start or run. answer_post calls the same handlers directly, without a
 * socket.
 */
#include "server/study_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/user_names.h"
#include "support/db_failure.h"
#include "support/clock.h"
#include "support/stamps.h"
#include "support/log.h"
#include "support/text.h"
#include "support/utf8.h"

namespace tavo::server {
namespace {

using nlohmann::json;

auto logger() { return log::get("study_server"); }

// Sign-ins, refusals, registrations, reports and admin changes; never a password or a token,
// and names through audit_text().
auto audit() { return audit_log(); }

// error_handler_t::replace writes invalid UTF-8 in strings as replacement characters instead of
// throwing, so a stored name with bad bytes cannot abort an answer.
template <class Json>
void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // Compact output (no indentation) with ASCII not forced, so non-Latin names go out as UTF-8.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// Every error answer has the same shape, an object with one "error" text.
void fail(httplib::Response& res, int status, const std::string& error) { answer(res, status, json{{"error", error}}); }

// A failure inside a handler: 503 when the store cannot write now (its disk is full, failing or
// read-only), since reads still work and the client may try again later; 500 otherwise.
void fail_on_exception(httplib::Response& res, const std::exception* e) {
  // A null exception (something not derived from std::exception) and any failure lasting_failure
  // does not class as a disk problem both fall to 500.
  switch (e != nullptr ? lasting_failure(*e) : DbFailure::None) {
    case DbFailure::DiskFull:
      res.set_header("Retry-After", "300");
      return fail(res, 503, "The server's disk is full: nothing can be saved now. Try again later");
    case DbFailure::DiskError:
      res.set_header("Retry-After", "300");
      return fail(res, 503, "The server's disk failed a write: nothing can be saved now. Try again later");
    case DbFailure::ReadOnly:
      res.set_header("Retry-After", "300");
      return fail(res, 503,
                  "The server cannot write its database (its disk is full or read-only): nothing can be saved now. "
                  "Try again later");
    default:
      return fail(res, 500, "Internal server error");
  }
}

// The request body as a JSON object; otherwise answers 400 and gives nothing.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  // Parsed without exceptions: malformed JSON yields a discarded value, which is refused below
  // together with valid JSON that is not an object, such as an array.
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    fail(res, 400, "The request body is not a JSON object");
    return std::nullopt;
  }
  return body;
}

// Null when the member is missing or is not a string, so a number given for "username" counts as
// absent. The pointer points into body and is valid only while body lives.
const std::string* text_member(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The whole text must be a base-10 integer that fits in 64 bits: "12" gives 12, while "12a", "", "
// 12" or "+5" give nothing, since from_chars takes no leading plus or blanks.
std::optional<std::int64_t> parse_int(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The scheme is matched without regard to case, so "Bearer x" and "bearer x" both give "x". The
// header must be longer than "bearer ", and blanks around the token are removed, so "Bearer   "
// gives nothing.
std::optional<std::string> bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return std::nullopt;
  }
  std::string token = strip_blanks(header.substr(scheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

// The first stamp of a progress record that is present but out of its form, by member name.
const char* bad_stamp(const json& records, bool cards) {
  // Lists that are not arrays, records that are not objects, and stamps that are not strings are
  // passed over here; only text stamps are judged.
  if (!records.is_array()) return nullptr;
  for (const json& rec : records) {
    if (!rec.is_object()) continue;
    // Judged as the deck reads them: a longer text is cut to the stamp's length first.
    if (auto at = rec.find("at");
        at != rec.end() && at->is_string() && !clock::is_iso_stamp(at->get<std::string>().substr(0, 19))) {
      return "at";
    }
    if (!cards) continue;
    if (auto due = rec.find("due");
        due != rec.end() && due->is_string() && !clock::is_iso_date(due->get<std::string>().substr(0, 10))) {
      return "due";
    }
  }
  return nullptr;
}

// Byte caps, checked on the raw text before any normalising or hashing.
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxReportSourceBytes = 200;
constexpr std::size_t kMaxReportIdBytes = 128;
// Far past any real collection; keeps the offset of a page inside 64 bits.
constexpr std::int64_t kMaxPage = 1'000'000;

}  // namespace

// Makes a text fit for one log line. At most 200 units are kept, where each valid code point or
// each invalid byte counts as one, and "..." marks a cut. For example, "a\nb" becomes a\x0ab, and
// a lone 0xff byte becomes \xff.
std::string log_value(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  // Writes each byte of the range as \xNN, so a three-byte code point such as U+2028 becomes three
  // escapes.
  auto escape_bytes = [&](std::size_t from, std::size_t count) {
    for (std::size_t k = from; k < from + count; ++k) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[k]));
      out += escaped;
    }
  };
  while (i < text.size()) {
    // Counted before decoding, so the loop stops on the 201st unit with i short of the end, and
    // the "..." below is added.
    if (chars++ == 200) break;
    char32_t cp = 0;
    // A length of 0 is taken as bytes that are not UTF-8 and handled one byte at a time.
    const std::size_t n = utf8::decode(text, i, cp);
    // Whatever a terminal or log viewer could take for a line break or a change of direction
    // (a forged line), and bytes that are not UTF-8, are written as their bytes in hex.
    if (n == 0) {
      escape_bytes(i, 1);
      ++i;
      continue;
    }
    // The backslash is escaped too, so every \x in the output was written here and a literal
    // "\x41" in the input cannot pass for an escape.
    const bool unsafe = cp < 0x20 || cp == 0x7F || cp == '\\' || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 ||
                        cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
                        cp == 0x200E || cp == 0x200F || cp == 0x061C;
    if (unsafe) {
      escape_bytes(i, n);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  if (i < text.size()) out += "...";
  return out;
}

std::shared_ptr<spdlog::logger> audit_log() {
  // Made once per process. Unless TAVO_LOG_LEVEL is set to a non-empty value, the audit logger is
  // put at info so its lines are written whatever the general default.
  static const auto kept = [] {
    auto logger = log::get("audit");
    const char* level = std::getenv("TAVO_LOG_LEVEL");
    if (!level || !*level) logger->set_level(spdlog::level::info);
    return logger;
  }();
  return kept;
}

// Quotes the log-safe text and writes double quotes as \x22, so a name holding a quote cannot
// close its field early: a"b is written as "a\x22b".
std::string audit_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : log_value(text)) {
    if (c == '"') {
      out += "\\x22";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Refers to the options and the store that StudyServer owns and keeps for its whole life, and owns
// the throttle the store made. Handlers can run on several server threads at once; the
// password-change counter is used only under its mutex.
struct StudyServer::Handlers {
  ServerOptions& options;
  ServerStore& store;
  std::unique_ptr<SignInThrottle> throttle;

  Handlers(ServerOptions& o, ServerStore& s)
      : options(o),
        store(s),
        throttle(s.sign_in_throttle(throttle_limits(o))) {}

  // Wrong current passwords given to change a password, per account: a stolen token must not
  // become a way to guess the password.
  static constexpr int kPasswordChangeFailures = 5;
  std::mutex password_changes_mutex;
  // Declared after options and reads it in its initialiser; members are initialised in declaration
  // order, so moving this above options would read a reference not yet bound.
  WindowCounter password_failures{options.throttle.window, options.throttle.max_entries};

  // Nothing when there is no bearer header or when the store finds no account for the token's
  // digest at this moment. Only the digest reaches the store, never the token itself.
  std::optional<Account> signed_in(const httplib::Request& req) {
    auto token = bearer_token(req);
    if (!token) return std::nullopt;
    return store.token_account(token_digest(*token), clock::now());
  }

  static ThrottleLimits throttle_limits(const ServerOptions& o) {
    ThrottleLimits limits = o.throttle;
    limits.registrations_per_address = o.max_registrations_per_address;
    limits.registration_window = o.registration_window;
    return limits;
  }

  void refuse_registration(const httplib::Request& req, httplib::Response& res) {
    audit()->info("registration refused: too many from={}", audit_text(req.remote_addr));
    // Tells the client to wait one registration window.
    res.set_header("Retry-After", std::to_string(options.registration_window.count()));
    fail(res, 429, "Too many new accounts from this address. Please try again later.");
  }

  void register_account(const httplib::Request& req, httplib::Response& res) {
    // An address past its limit learns nothing, not even whether a name is taken.
    const std::string address = address_group(req.remote_addr);
    // Checked before the body is read, and again by count_registration just before the account is
    // added. Requests refused for a bad body, a taken name or a similar name never reach the
    // counting step.
    if (!throttle->registration_open(address, clock::now())) return refuse_registration(req, res);
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* raw_name = text_member(*body, "username");
    const std::string* raw_password = text_member(*body, "password");
    auto email_it = body->find("email");
    // email may be absent, null, or a string of up to 254 bytes; any other type is a 400. An empty
    // string is accepted and kept as no email.
    const bool email_ok = email_it == body->end() || email_it->is_null() ||
                          (email_it->is_string() && email_it->get_ref<const std::string&>().size() <= kMaxEmailBytes);
    if (!raw_name || !raw_password || !email_ok) return fail(res, 400, "Username, password and email are expected");
    // Counted on the raw text, before NFC, so the cap holds for the text as sent.
    if (code_points(*raw_name) > kMaxUsernameChars) return fail(res, 400, "Username must be at most 64 characters");
    if (raw_password->size() > kMaxPasswordBytes) return fail(res, 400, "Password is too long");
    // nfc gives nothing for text it will not take; the same message is used whether the name or
    // the password is refused.
    const auto username = nfc(*raw_name);
    const auto password = nfc(*raw_password);
    if (!username || !password) return fail(res, 400, "Username contains characters that are not allowed");
    if (const std::string problem = name_problem(*username); !problem.empty()) return fail(res, 400, problem);
    // The minimum is counted in code points after NFC, so "ééé" typed as decomposed letters still
    // counts as three.
    if (code_points(*password) < 6) return fail(res, 400, "Password must be at least 6 characters");
    std::optional<std::string> email;
    if (email_it != body->end() && email_it->is_string() && !email_it->get_ref<const std::string&>().empty()) {
      email = email_it->get<std::string>();
    }
    // Cheap refusals come before the costly hash.
    if (store.find_account(*username)) return fail(res, 409, "Username already exists");
    const std::string skeleton = name_skeleton(*username);
    if (store.skeleton_taken(skeleton)) return fail(res, 409, "Username is too similar to an existing one");
    // Can still refuse here when other requests from the same address group filled the limit since
    // the first check.
    if (!throttle->count_registration(address, clock::now())) return refuse_registration(req, res);
    // A false from add_account is answered as a taken name, with the same 409 as the lookup above.
    if (!store.add_account(*username, skeleton, hash_password(*password, options.password_cost), email)) {
      return fail(res, 409, "Username already exists");
    }
    audit()->info("account created user={} from={}", audit_text(*username), audit_text(req.remote_addr));
    answer(res, 201, json{{"status", "ok"}, {"message", "Account created"}});
  }

  // Steps in order: parse the body, throttle by name key and address group, look up and verify,
  // check whether the account is disabled, clear the throttle, then issue a token.
  void login(const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* raw_name = text_member(*body, "username");
    const std::string* raw_password = text_member(*body, "password");
    if (!raw_name || !raw_password) return fail(res, 400, "Username and password are expected");
    // Nothing about a name longer than any account's is kept.
    if (code_points(*raw_name) > kMaxUsernameChars) return fail(res, 400, "Username must be at most 64 characters");
    const auto username = nfc(*raw_name);
    if (!username) return fail(res, 400, "Username contains characters that are not allowed");
    const auto now = clock::now();
    const std::string key = name_key(*username);
    const std::string address = address_group(req.remote_addr);
    // A refused decision carries retry_after, which is sent on as Retry-After.
    if (const ThrottleDecision decision = throttle->begin(key, address, now); !decision) {
      audit()->info("sign-in locked out user={} from={}", audit_text(*username), audit_text(req.remote_addr));
      res.set_header("Retry-After", std::to_string(decision.retry_after.count()));
      return fail(res, 429, "Too many sign-in attempts. Please wait a few minutes.");
    }
    std::optional<Account> account;
    // An over-long password skips the lookup, so it takes the same path as an unknown name and
    // fails.
    if (raw_password->size() <= kMaxPasswordBytes) account = store.find_account(*username);
    bool ok = false;
    if (account) {
      // The NFC form is tried first. Text that nfc refuses is verified as typed.
      const auto password = nfc(*raw_password).value_or(*raw_password);
      ok = verify_password(password, account->password_hash);
      // Accounts made before passwords were normalised keep their password as it was typed.
      if (!ok && password != *raw_password) ok = verify_password(*raw_password, account->password_hash);
    } else {
      // Unknown names and over-long passwords still run one password check at the configured cost.
      verify_dummy_password(*raw_password, options.password_cost);
    }
    if (!ok) {
      audit()->info("sign-in failed user={} from={}", audit_text(*username), audit_text(req.remote_addr));
      // Failures answer 200 with status "error", not an HTTP error code, and give the same message
      // for an unknown name and a wrong password.
      return answer(res, 200, json{{"status", "error"}, {"message", "Invalid username or password"}});
    }
    // Checked only after the password matched, so only someone who knows the password learns that
    // the account is disabled; the throttle is not cleared in that case.
    if (account->disabled) return refuse_disabled(req, res, *account);
    throttle->succeeded(key, address, now);
    // Expired tokens are swept on each successful sign-in, before the new one is added with its
    // lifetime and the per-account cap.
    store.remove_expired_tokens(now);
    // Only the digest is stored; the token itself reaches the client once, in this answer.
    const std::string token = new_token();
    store.add_token(token_digest(token), account->id, now + options.token_lifetime, options.max_tokens_per_account);
    audit()->info("signed in user={} from={}", audit_text(account->username), audit_text(req.remote_addr));
    answer(res, 200, json{{"status", "ok"}, {"token", token}, {"username", account->username}});
  }

  void refuse_disabled(const httplib::Request& req, httplib::Response& res, const Account& account) {
    audit()->info("sign-in refused: disabled user={} from={}", audit_text(account.username), audit_text(req.remote_addr));
    // `reason` lets the program say it in the user's language.
    answer(res, 403, json{{"error", "This account has been disabled"}, {"reason", "account_disabled"}});
  }

  // A signed-in user's new password: the current one is asked again (a token alone does not
  // change it), and every other token of the account stops working.
  void change_password(const httplib::Request& req, httplib::Response& res) {
    // The token is read here rather than through signed_in because its digest is passed to
    // set_password_hash at the end as the one to keep.
    auto token = bearer_token(req);
    auto account = token ? store.token_account(token_digest(*token), clock::now()) : std::nullopt;
    if (!account) return fail(res, 401, "Sign-in required");
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* raw_old = text_member(*body, "old_password");
    const std::string* raw_new = text_member(*body, "new_password");
    if (!raw_old || !raw_new) return fail(res, 400, "The current and the new password are expected");
    if (raw_old->size() > kMaxPasswordBytes || raw_new->size() > kMaxPasswordBytes) {
      return fail(res, 400, "Password is too long");
    }
    // The new password must pass NFC; the hash below is made from the normalised form.
    const auto fresh = nfc(*raw_new);
    if (!fresh) return fail(res, 400, "Password contains characters that are not allowed");
    if (code_points(*fresh) < 6) return fail(res, 400, "Password must be at least 6 characters");
    // Failures are counted per account id, so guesses through any of the account's tokens share
    // one limit.
    const std::string key = std::to_string(account->id);
    {
      // The lock covers only the counter; password verification runs outside it.
      std::lock_guard lock(password_changes_mutex);
      if (password_failures.count(key, clock::now()) >= kPasswordChangeFailures) {
        audit()->info("password change locked out user={} from={}", audit_text(account->username),
                      audit_text(req.remote_addr));
        res.set_header("Retry-After", std::to_string(options.throttle.window.count()));
        return fail(res, 429, "Too many wrong passwords. Please wait a few minutes.");
      }
    }
    // The account is read again by name for its current hash. If that name now has another id, the
    // request fails like a wrong password.
    const auto stored = store.find_account(account->username);
    // As at sign-in, the normalised old password is tried first, then the text as typed.
    const auto old = nfc(*raw_old).value_or(*raw_old);
    if (!stored || stored->id != account->id ||
        !(verify_password(old, stored->password_hash) ||
          (old != *raw_old && verify_password(*raw_old, stored->password_hash)))) {
      {
        std::lock_guard lock(password_changes_mutex);
        password_failures.add(key, clock::now());
      }
      audit()->info("password change failed user={} from={}", audit_text(account->username),
                    audit_text(req.remote_addr));
      return fail(res, 403, "The current password is wrong");
    }
    store.set_password_hash(account->id, hash_password(*fresh, options.password_cost), token_digest(*token));
    audit()->info("password changed user={} from={}", audit_text(account->username), audit_text(req.remote_addr));
    answer(res, 200, json{{"status", "ok"}});
  }

  // For monitoring: whether the store answers, and nothing that is not public.
  void health(const httplib::Request&, httplib::Response& res) {
    json body = {{"version", TAVO_SERVER_VERSION}, {"store", store.kind()}};
    try {
      const StoreCounts counts = store.counts();
      // A read-only store still answers 200, with status "read-only". Only a failing count gives
      // 503.
      body["status"] = store.read_only() ? "read-only" : "ok";
      body["accounts"] = counts.accounts;
      body["games"] = counts.games;
      body["open_reports"] = counts.open_reports;
      answer(res, 200, body);
    } catch (const std::exception& e) {
      logger()->error("Health check: {}", log_value(e.what()));
      body["status"] = "unavailable";
      answer(res, 503, body);
    }
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    auto token = bearer_token(req);
    // An unknown or already removed token answers 401, the same as a missing header.
    if (!token || !store.remove_token(token_digest(*token))) return fail(res, 401, "Sign-in required");
    answer(res, 200, json{{"status", "ok"}});
  }

  void collections(const httplib::Request&, httplib::Response& res) { answer(res, 200, store.collections()); }

  // Numbers that do not parse are refused, but numbers out of range are clamped: page=0 becomes 1,
  // limit=500 becomes 100, and page=5000000 becomes 1000000.
  void search(const httplib::Request& req, httplib::Response& res) {
    GameQuery q;
    auto int_param = [&](const char* name, std::int64_t& out) {
      if (!req.has_param(name)) return true;
      auto v = parse_int(req.get_param_value(name));
      if (!v) return false;
      out = *v;
      return true;
    };
    if (!int_param("page", q.page) || !int_param("limit", q.limit)) {
      return fail(res, 400, "page and limit must be whole numbers");
    }
    q.page = std::clamp<std::int64_t>(q.page, 1, kMaxPage);
    q.limit = std::clamp<std::int64_t>(q.limit, 1, 100);
    if (req.has_param("sort_by")) q.sort_by = req.get_param_value("sort_by");
    // Checked against the same list of sort names the stores turn into columns, so an unknown name
    // is a 400 here and never reaches SQL.
    if (!is_sort_column(q.sort_by)) return fail(res, 400, "Unknown sort_by: " + q.sort_by);
    if (req.has_param("sort_order")) {
      std::string order = req.get_param_value("sort_order");
      // Lowered byte by byte so "DESC" and "Desc" are accepted.
      std::transform(order.begin(), order.end(), order.begin(), [](unsigned char c) { return std::tolower(c); });
      if (order != "asc" && order != "desc") return fail(res, 400, "sort_order must be asc or desc");
      q.descending = order == "desc";
    }
    // Collection and dates are passed on as given, and are empty when absent. Player and
    // tournament lose surrounding blanks.
    q.collection = req.get_param_value("collection");
    q.player = strip_blanks(req.get_param_value("player"));
    q.tournament = strip_blanks(req.get_param_value("tournament"));
    q.date_from = req.get_param_value("date_from");
    q.date_to = req.get_param_value("date_to");
    // The store returns the JSON already as text, so it is sent as it is, without being parsed and
    // dumped again.
    res.status = 200;
    res.set_content(store.search_text(q), "application/json");
  }

  void game(const httplib::Request& req, httplib::Response& res) {
    // matches[1] is the digits the route pattern captured; a number too large for 64 bits fails
    // parse_int and gets a 404.
    auto id = parse_int(req.matches[1]);
    auto game = id ? store.game(*id) : std::nullopt;
    if (!game) return fail(res, 404, "Game not found");
    answer(res, 200, *game);
  }

  // Refusals come in this order: body form, NUL characters, size, unknown game, repeated key,
  // per-address and per-account rates, and the total cap. A repeat of a report already stored is
  // therefore never refused by a limit.
  void report(const httplib::Request& req, httplib::Response& res) {
    auto id = parse_int(req.matches[1]);
    auto body = object_body(req, res);
    if (!body) return;
    const std::string* message = text_member(*body, "message");
    if (!message || strip_blanks(*message).empty()) return fail(res, 400, "Please describe the problem");
    std::optional<std::int64_t> move;
    if (auto it = body->find("move"); it != body->end() && !it->is_null()) {
      // Only a JSON integer is accepted: 3 passes, while 3.0 or "3" is a 400.
      if (!it->is_number_integer()) return fail(res, 400, "move must be a whole number or null");
      move = it->get<std::int64_t>();
    }
    const std::string* source = text_member(*body, "source");
    const std::string* report_id = text_member(*body, "report_id");
    // Not every store can hold a NUL in a text; refusing it keeps the answers alike.
    const auto has_nul = [](const std::string* text) { return text && text->find('\0') != std::string::npos; };
    if (has_nul(message) || has_nul(source) || has_nul(report_id)) return fail(res, 400, "Reports may not hold NUL characters");
    // All sizes are in bytes; the message cap comes from the options, the other two are fixed.
    if (message->size() > options.max_report_bytes || (source && source->size() > kMaxReportSourceBytes) ||
        (report_id && report_id->size() > kMaxReportIdBytes)) {
      return fail(res, 413, "The report is too long");
    }
    // id is missing only when the digits did not fit in 64 bits.
    if (!id || !store.has_game(*id)) return fail(res, 404, "Game not found");
    auto sender = signed_in(req);
    NewReport report{*id, sender ? std::optional(sender->id) : std::nullopt, address_group(req.remote_addr), "",
                     strip_blanks(*message), move, source ? *source : ""};
    // The id with its sender, kept with the report, so that the same report sent again (after a
    // lost answer, a restart, or to another process) is stored once.
    if (report_id && !report_id->empty()) report.key = (sender ? std::to_string(sender->id) : "") + "/" + *report_id;
    // The same report again answers as the first did, before any limit.
    if (!report.key.empty() && store.has_report_key(report.key)) return answer(res, 200, json{{"status", "ok"}});
    // Counts reports since now minus the report window, by address group and by account.
    const auto [from_address, from_account] =
        store.recent_reports(report.address, report.account_id, clock::now() - options.report_window);
    // The per-account limit applies only when the sender is signed in.
    if (from_address >= options.max_reports_per_address ||
        (sender && from_account >= options.max_reports_per_account)) {
      audit()->info("report refused: too many from={}", audit_text(req.remote_addr));
      res.set_header("Retry-After", std::to_string(options.report_window.count()));
      return fail(res, 429, "Too many reports; please try again later");
    }
    // A cap on all stored reports; reaching it answers 503 and logs a warning rather than an audit
    // line.
    if (store.report_count() >= static_cast<std::int64_t>(options.max_reports)) {
      logger()->warn("Report refused: the server holds {} reports", options.max_reports);
      return fail(res, 503, "The server cannot take more reports now");
    }
    // A false from add_report still answers ok; only the audit line is left out.
    if (store.add_report(report)) {
      audit()->info("report game={} user={} from={}", *id, sender ? audit_text(sender->username) : "-",
                    audit_text(req.remote_addr));
    }
    answer(res, 200, json{{"status", "ok"}});
  }

  // The first text member of a progress record past its byte cap, by name.
  const char* oversized_progress_field(const json& body) const {
    // True only for a string member longer than its cap; a missing member or one that is not a
    // string is passed over.
    auto too_long = [](const json& record, const char* name, std::size_t cap) {
      const auto it = record.find(name);
      return it != record.end() && it->is_string() && it->get_ref<const std::string&>().size() > cap;
    };
    // Lists that are not arrays and records that are not objects are passed over. This runs after
    // progress() has already refused lists that are not arrays.
    for (const char* list : {"cards", "games"}) {
      const auto it = body.find(list);
      if (it == body.end() || !it->is_array()) continue;
      for (const json& record : *it) {
        if (!record.is_object()) continue;
        if (too_long(record, "game", options.max_game_key_bytes)) return "game";
        if (too_long(record, "title", options.max_title_bytes)) return "title";
        // Stamps are checked for their form; anything else a record holds is not stored.
      }
    }
    return nullptr;
  }

  // Absent or null lists are skipped, and anything else that is not an array is a 400. Stamp form
  // is checked before sizes.
  void progress(const httplib::Request& req, httplib::Response& res) {
    auto account = signed_in(req);
    if (!account) return fail(res, 401, "Sign-in required");
    auto body = object_body(req, res);
    if (!body) return;
    for (const char* name : {"cards", "games"}) {
      auto it = body->find(name);
      if (it == body->end() || it->is_null()) continue;
      if (!it->is_array()) return fail(res, 400, std::string(name) + " must be an array");
      if (const char* stamp = bad_stamp(*it, std::string_view(name) == "cards")) {
        return fail(res, 400, std::string("A record of ") + name + " has an invalid " + stamp);
      }
    }
    if (const char* field = oversized_progress_field(*body)) {
      return fail(res, 413, std::string("A study record's ") + field + " is too large");
    }
    auto all = store.sync_progress(account->id, *body, options.max_progress_cards, options.max_progress_games,
                                   options.max_progress_bytes);
    // The store gives nothing when the account would exceed its card, game or byte caps, which
    // becomes 413.
    if (!all) return fail(res, 413, "Too many study records for one account");
    answer(res, 200, *all);
  }
};

// A certificate without its key, or a key without its certificate, stops construction before
// anything else is made.
StudyServer::StudyServer(ServerOptions options) : options_(std::move(options)) {
  if (options_.tls_cert.has_value() != options_.tls_key.has_value()) {
    throw std::runtime_error("A TLS certificate needs its key, and a key its certificate");
  }
  SSL_CTX* tls = nullptr;
  if (options_.tls_cert) {
    std::error_code ignored;
    const auto perms = std::filesystem::status(*options_.tls_key, ignored).permissions();
    using P = std::filesystem::perms;
    // Only group or other read bits cause the warning; start-up goes on either way.
    if ((perms & (P::group_read | P::others_read)) != P::none) {
      logger()->warn("The TLS key {} is readable by other users; chmod 600 it", log_value(options_.tls_key->string()));
    }
    tls = make_tls_context(*options_.tls_cert, *options_.tls_key);
    tls_ = true;
  }
  // Sign-ins, registrations and password changes wait for a password hash on their own lane,
  // not on a worker.
  ConnectionLimits limits = options_.limits;
  limits.slow_paths = {"/api/auth/login", "/api/auth/register", "/api/auth/password"};
  http_ = std::make_unique<GuardedServer>(limits, tls);
  // Opened with the store's default pool size. It must exist before Handlers, which keeps a
  // reference to it and asks it for the throttle.
  store_ = open_server_store(options_.db_path.string());
  handlers_ = std::make_unique<Handlers>(options_, *store_);
  add_routes();
}

// Stops listening and joins the thread start() made, before members such as the store and the
// handlers are destroyed.
StudyServer::~StudyServer() { stop(); }

void StudyServer::add_routes() {
  auto& s = *http_;
  // Wraps a Handlers member so that every path calls it on the one Handlers object.
  auto route = [this](void (Handlers::*fn)(const httplib::Request&, httplib::Response&)) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) { (handlers_.get()->*fn)(req, res); };
  };
  // Bodies over this size are refused by httplib with 413, and the error handler below gives that
  // answer its JSON body.
  s.set_payload_max_length(options_.limits.request.max_body_bytes);
  // Headers and body go out in separate writes; without this each answer waits for a
  // delayed acknowledgement (about 40 ms).
  s.set_tcp_nodelay(true);
  s.Post("/api/auth/register", route(&Handlers::register_account));
  s.Post("/api/auth/login", route(&Handlers::login));
  s.Post("/api/auth/logout", route(&Handlers::logout));
  s.Post("/api/auth/password", route(&Handlers::change_password));
  s.Get("/api/health", route(&Handlers::health));
  s.Get("/api/games/collections", route(&Handlers::collections));
  s.Get("/api/games", route(&Handlers::search));
  // The (\d+) group fills req.matches[1], which game() and report() read.
  s.Get(R"(/api/games/(\d+))", route(&Handlers::game));
  s.Post(R"(/api/games/(\d+)/report)", route(&Handlers::report));
  s.Post("/api/study/progress", route(&Handlers::progress));

  // A web page must not drive the API from a user's browser (it could lock out or sign up in
  // their name), and JSON is the only body the endpoints read.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      const auto& allowed = options_.allowed_origins;
      // Requests without an Origin header, such as those from the program itself, pass. With one,
      // it must equal an allowed origin exactly, and the answer then names that origin and varies
      // by it.
      if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) {
        fail(res, 403, "Requests from web pages are not accepted");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    // Only POST bodies are checked. The part before ';', lowered and trimmed, must be
    // application/json, so "Application/JSON; charset=utf-8" passes.
    if (req.method == "POST") {
      std::string type = req.get_header_value("Content-Type");
      type = type.substr(0, type.find(';'));
      std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
      if (strip_blanks(type) != "application/json") {
        fail(res, 400, "The request body must be application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers that carry a token or an account's records stay out of every cache.
  s.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/auth/", 0) == 0 || req.path.rfind("/api/study/", 0) == 0 ||
        req.has_header("Authorization")) {
      res.set_header("Cache-Control", "no-store");
    }
  });
  // Answers without a body of their own (unknown path, body too large) still carry JSON.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A handler's own JSON error is left as it is; only an empty body gets the generic text for
    // its status.
    if (!res.body.empty()) return;
    const char* text = res.status == 413   ? "The request body is too large"
                       : res.status == 404 ? "Not found"
                       : res.status == 405 ? "Method not allowed"
                                           : "Bad request";
    res.set_content(json{{"error", text}}.dump(), "application/json");
  });
  // Exceptions derived from std::exception are mapped by fail_on_exception. Anything else is
  // logged and ends in a plain 500.
  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      logger()->error("{} {}: {}", req.method, log_value(req.path), log_value(e.what()));
      return fail_on_exception(res, &e);
    } catch (...) {
      logger()->error("{} {}: unknown failure", req.method, log_value(req.path));
    }
    fail_on_exception(res, nullptr);
  });
  // Method, path and status only: bodies and headers may hold passwords and tokens.
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    logger()->info("{} {} {} {}", log_value(req.remote_addr), log_value(req.method), log_value(req.path), res.status);
  });
}

int StudyServer::bind(const std::string& host, int port) {
  // Port 0 asks for any free port and returns the one chosen; a result of 0 or less from
  // bind_to_any_port counts as failure. The backlog is widened only after a successful bind.
  const bool ok = port == 0 ? (port = http_->bind_to_any_port(host)) > 0 : http_->bind_to_port(host, port);
  if (!ok) throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port));
  static_cast<GuardedServer&>(*http_).widen_backlog();
  return port;
}

void StudyServer::run() { http_->listen_after_bind(); }

// Runs the server on its own thread and checks every millisecond until it is running or run() has
// returned. If run() returns first, as when nothing is bound, start throws. finished is shared so
// that the flag stays alive for the thread after this call returns.
void StudyServer::start() {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, finished] {
    run();
    *finished = true;
  });
  while (!http_->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!http_->is_running()) throw std::runtime_error("The server could not start; bind an address first");
}

int StudyServer::answer_post(const std::string& path, const std::string& body, const std::string& authorization,
                             std::string& answer_body) {
  static const std::regex report_path(R"(/api/games/(\d+)/report)");
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.body = body;
  req.remote_addr = "127.0.0.1";
  if (!authorization.empty()) req.headers.emplace("Authorization", authorization);
  httplib::Response res;
  try {
    if (path == "/api/auth/register") handlers_->register_account(req, res);
    else if (path == "/api/auth/login") handlers_->login(req, res);
    else if (path == "/api/auth/password") handlers_->change_password(req, res);
    else if (path == "/api/study/progress") handlers_->progress(req, res);
    else if (std::regex_match(req.path, req.matches, report_path)) handlers_->report(req, res);
    else res.status = 404;
  } catch (const std::exception& e) {
    logger()->error("POST {}: {}", path, e.what());
    fail_on_exception(res, &e);
  }
  answer_body = res.body;
  return res.status;
}

// The server is stopped first so that listening ends, then the thread is joined only if start()
// made one.
void StudyServer::stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavo::server
