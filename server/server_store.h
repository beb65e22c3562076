#pragma once
// The reference server's database: accounts, bearer tokens (as digests), collections and
// their games, reports of faulty records, and each account's synced study progress.
// Safe to use from many threads: every call borrows one connection of a small pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo::server {

struct Account {
  std::int64_t id = 0;
  std::string username;  // as registered
  std::string password_hash;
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

class ServerStore {
 public:
  explicit ServerStore(const std::filesystem::path& file, std::size_t connections = 8);
  ~ServerStore();
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  // Accounts. Names compare without regard to ASCII letter case.
  std::optional<Account> find_account(const std::string& username);
  // False when the name is taken. `skeleton` is the name's confusable skeleton.
  bool add_account(const std::string& username, const std::string& skeleton, const std::string& password_hash,
                   const std::optional<std::string>& email);
  // Whether an account's name has this confusable skeleton.
  bool skeleton_taken(const std::string& skeleton);

  // Tokens are kept only as digests, with their expiry; past `max_per_account` live tokens
  // the account's oldest go.
  void add_token(const std::string& digest, std::int64_t account_id, std::chrono::system_clock::time_point expires,
                 std::size_t max_per_account = 20);
  // Revokes a token; false when there was none with this digest.
  bool remove_token(const std::string& digest);
  // The account of an unexpired token digest.
  std::optional<Account> token_account(const std::string& digest, std::chrono::system_clock::time_point now);
  void remove_expired_tokens(std::chrono::system_clock::time_point now);

  // Collections keep the order of their first import.
  void put_collection(const Collection& c);
  // The new game id, or nothing when the collection already holds this very record. The
  // collection must have been put first (std::invalid_argument otherwise).
  std::optional<std::int64_t> add_game(const std::string& collection, const std::string& sgf,
                                       const GameFacts& facts);
  // {"collections": [{code, name_en, name_uk, about_en, about_uk, total}]}
  // Adds many records in one transaction; the number added (records already there are skipped).
  std::size_t add_games(const std::string& collection,
                        const std::vector<std::pair<std::string, GameFacts>>& games);
  nlohmann::json collections();
  // {"games": [summary...], "total", "page", "pages"}. Player and tournament texts are found
  // as substrings, ASCII letters in either case.
  nlohmann::json search(const GameQuery& q);
  // The same answer found by scanning every game, as searches were made before the index; kept
  // to measure against and to check the index by.
  nlohmann::json search_by_scan(const GameQuery& q);
  // Makes search() scan (true) or use the index (false, the default).
  void set_search_by_scan(bool scan) { search_by_scan_ = scan; }
  // What SQLite does for a search: the lines of EXPLAIN QUERY PLAN for its count and its page.
  std::vector<std::string> search_plan(const GameQuery& q);
  // {game_id, sgf, tournament, info: {...summary}} or nothing.
  std::optional<nlohmann::json> game(std::int64_t id);
  bool has_game(std::int64_t id);
  void add_report(std::int64_t game_id, std::optional<std::int64_t> account_id, const std::string& message,
                  std::optional<std::int64_t> move, const std::string& source);
  std::int64_t report_count();

  // Merges received progress records into the account's with the deck's own merge rule (a
  // received record replaces one that is not newer) and answers every record of the
  // account: {"cards": [...], "games": [...]}. Unreadable records are skipped. Nothing is
  // stored and nothing answered when the account would hold more than the caps allow.
  std::optional<nlohmann::ordered_json> sync_progress(std::int64_t account_id, const nlohmann::json& received,
                                                      std::size_t max_cards = 50000,
                                                      std::size_t max_games = 20000);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  std::atomic<bool> search_by_scan_{false};
};

}  // namespace tavo::server
