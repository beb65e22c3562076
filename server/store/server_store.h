#pragma once
// What the reference server keeps: accounts, bearer tokens (as digests), sign-in attempt
// counts, collections and their games, reports of faulty records, and each account's synced
// study progress. One interface; each kind of database has its store in a folder beside this
// file (sqlite/, postgresql/), and tests/server/store_conformance_srvtest.cpp says what every
// store must answer. Stores are safe to use from many threads: every call borrows one
// connection of a pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo::server {

// What a stored progress record counts for besides its texts: its numbers and the names of its
// members as the sync answer writes them.
constexpr std::int64_t kProgressRecordBytes = 128;

struct Account {
  std::int64_t id = 0;
  std::string username;  // as registered
  std::string password_hash;
  bool disabled = false;  // by an admin: no sign-in, no token works
};

// A report as stored, for an admin to read.
struct StoredReport {
  std::int64_t id = 0;
  std::int64_t game_id = 0;
  std::string username;  // empty when sent without an account (or the account is gone)
  std::string message;
  std::optional<std::int64_t> move;
  std::string source;
  std::string created_at;  // UTC, ISO 8601
  bool resolved = false;
};

// A report as received. `key` is the client's report id with its sender, so that the same
// report sent again is stored once; empty when the client gave none.
struct NewReport {
  std::int64_t game_id = 0;
  std::optional<std::int64_t> account_id;
  std::string address;  // the sender's address group, for the per-address limit
  std::string key;
  std::string message;
  std::optional<std::int64_t> move;
  std::string source;
};

// What the health answer and an admin see of a store's size.
struct StoreCounts {
  std::int64_t accounts = 0;
  std::int64_t games = 0;
  std::int64_t open_reports = 0;
};

struct Collection {
  std::string code;
  std::string name_en;
  std::string name_uk;
  std::string about_en;
  std::string about_uk;
};

// Root facts of one game record; empty texts are stored as null.
struct GameFacts {
  std::string black_player, black_rank, white_player, white_rank, result, game_date, tournament;
  std::int64_t num_moves = 0;
};

struct GameQuery {
  std::int64_t page = 1;  // at least 1
  std::int64_t limit = 100;  // 1 ... 100
  std::string sort_by = "date";  // a name is_sort_column() accepts
  bool descending = true;
  std::string collection, player, tournament, date_from, date_to;  // empty: no condition
};

// The sort names the search accepts.
bool is_sort_column(const std::string& name);
// "%text%" for LIKE with the text's own wildcards and backslashes escaped by a backslash.
std::string like_pattern(const std::string& text);
// The column a sort name orders by (the date for names it does not accept).
const char* sort_column(const std::string& name);
// The received progress records read and put in order by the deck's own rules, before any
// store writes them: {"cards": [...], "games": [...]}, unreadable records skipped and only the
// newest of repeats kept.
nlohmann::ordered_json incoming_progress(const nlohmann::json& received);

class SignInThrottle;
struct ThrottleLimits;

// What the server keeps, behind one interface with a store per database kind: SQLite (one
// file, the embedded default) and PostgreSQL (one database that several server processes
// share). The endpoints speak only to this interface and answer the same on both.
class ServerStore {
 public:
  virtual ~ServerStore() = default;

  // Accounts. Names compare without regard to ASCII letter case.
  virtual std::optional<Account> find_account(const std::string& username) = 0;
  // False when the name is taken. `skeleton` is the name's confusable skeleton.
  virtual bool add_account(const std::string& username, const std::string& skeleton,
                           const std::string& password_hash, const std::optional<std::string>& email) = 0;
  // Whether an account's name has this confusable skeleton.
  virtual bool skeleton_taken(const std::string& skeleton) = 0;

  // Tokens are kept only as digests, with their expiry; past `max_per_account` live tokens
  // the account's oldest go.
  virtual void add_token(const std::string& digest, std::int64_t account_id,
                         std::chrono::system_clock::time_point expires, std::size_t max_per_account = 20) = 0;
  // Revokes a token; false when there was none with this digest.
  virtual bool remove_token(const std::string& digest) = 0;
  // The account of an unexpired token digest.
  virtual std::optional<Account> token_account(const std::string& digest,
                                               std::chrono::system_clock::time_point now) = 0;
  virtual void remove_expired_tokens(std::chrono::system_clock::time_point now) = 0;

  // The sign-in attempt counts with these limits, kept where every process serving this store
  // sees them.
  virtual std::unique_ptr<SignInThrottle> sign_in_throttle(const ThrottleLimits& limits) = 0;

  // Collections keep the order of their first import.
  virtual void put_collection(const Collection& c) = 0;
  // The new game id, or nothing when the collection already holds this very record. The
  // collection must have been put first (std::invalid_argument otherwise).
  virtual std::optional<std::int64_t> add_game(const std::string& collection, const std::string& sgf,
                                               const GameFacts& facts) = 0;
  // Adds many records in one transaction; the number added (records already there are skipped).
  virtual std::size_t add_games(const std::string& collection,
                                const std::vector<std::pair<std::string, GameFacts>>& games) = 0;
  // {"collections": [{code, name_en, name_uk, about_en, about_uk, total}]}
  virtual nlohmann::json collections() = 0;
  // {"games": [summary...], "total", "page", "pages"}. Player and tournament texts are found
  // as substrings, ASCII letters in either case, other characters exactly.
  virtual nlohmann::json search(const GameQuery& q) = 0;
  // Readies what searches keep in memory, so that a served process's first requests do not pay
  // for it. Nothing to do by default.
  virtual void warm_up() {}
  // The same answer as the text the server sends: compact, members in name order, malformed
  // UTF-8 replaced. A store may write it without building the tree first.
  virtual std::string search_text(const GameQuery& q) {
    return search(q).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // {game_id, sgf, tournament, info: {...summary}} or nothing.
  virtual std::optional<nlohmann::json> game(std::int64_t id) = 0;
  virtual bool has_game(std::int64_t id) = 0;
  // False (nothing stored) when a report with the same non-empty key is stored already.
  virtual bool add_report(const NewReport& report) = 0;
  virtual std::int64_t report_count() = 0;
  virtual bool has_report_key(const std::string& key) = 0;
  // Reports stored since `since` from the address group, and from the account (0 without one).
  virtual std::pair<std::int64_t, std::int64_t> recent_reports(const std::string& address,
                                                               std::optional<std::int64_t> account_id,
                                                               std::chrono::system_clock::time_point since) = 0;

  // Merges received progress records into the account's with the deck's own merge rule (a
  // received record replaces one that is not newer) and answers every record of the
  // account: {"cards": [...], "games": [...]}. Unreadable records are skipped. Nothing is
  // stored and nothing answered when the account would hold more than the caps allow: records,
  // or bytes (the texts of its records and kProgressRecordBytes for each).
  virtual std::optional<nlohmann::ordered_json> sync_progress(std::int64_t account_id,
                                                              const nlohmann::json& received,
                                                              std::size_t max_cards = 50000,
                                                              std::size_t max_games = 20000,
                                                              std::size_t max_bytes = 32u << 20) = 0;

  // Admin work (tavo-study-server admin). Each answers false (or 0) when there was nothing to change.
  // Disabling also revokes the account's tokens.
  virtual bool set_account_disabled(std::int64_t account_id, bool disabled) = 0;
  // The account, its tokens and its progress; its reports stay, without their sender.
  virtual bool delete_account(std::int64_t account_id) = 0;
  // Sets the hash and revokes every token of the account but `keep_digest` (when given).
  virtual bool set_password_hash(std::int64_t account_id, const std::string& password_hash,
                                 const std::optional<std::string>& keep_digest = std::nullopt) = 0;
  // The number of tokens revoked.
  virtual std::int64_t revoke_tokens(std::int64_t account_id) = 0;
  // The newest first, at most `limit`; resolved ones only with `include_resolved`.
  virtual std::vector<StoredReport> reports(bool include_resolved, std::size_t limit) = 0;
  virtual bool resolve_report(std::int64_t report_id) = 0;
  // Removes resolved reports, or every report with `all`; the number removed.
  virtual std::int64_t purge_reports(bool all) = 0;
  virtual StoreCounts counts() = 0;
  // "sqlite" or "postgresql".
  virtual const char* kind() const = 0;

  // True when the store was opened only to read (its disk full or read-only at start): every
  // write then fails.
  virtual bool read_only() const { return false; }
};

// Whether a --db value names a PostgreSQL database (postgresql:// or postgres://).
bool is_postgresql_uri(const std::string& db);
// The value with a URI's password masked, for messages and logs.
std::string printable_db(const std::string& db);
// The store a --db value names: a PostgreSQL connection URI or else a SQLite file, with a
// pool of `connections`. Throws std::runtime_error when it cannot be opened.
std::unique_ptr<ServerStore> open_server_store(const std::string& db, std::size_t connections = 8);

}  // namespace tavo::server
