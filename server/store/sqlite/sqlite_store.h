#pragma once
// The SQLite store: one file, a small pool of connections, and what searches read of every game
// kept in memory (store/games_mirror.h). Its pieces: schema.cpp (tables, migrations, opening),
// accounts.cpp, games.cpp (collections, import, reports), progress.cpp, search_sql.cpp (searches
// answered by SQLite's indexes, and the scan kept to check them by), mirror_read.cpp and
// search.cpp (searches answered from memory).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/store/server_store.h"

namespace SQLite {
class Database;
}

namespace tavo::server {

// The SQLite store: one file, a small pool of connections.
class SqliteStore final : public ServerStore {
 public:
  explicit SqliteStore(const std::filesystem::path& file, std::size_t connections = 8);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::optional<Account> find_account(const std::string& username) override;
  bool add_account(const std::string& username, const std::string& skeleton, const std::string& password_hash,
                   const std::optional<std::string>& email) override;
  bool skeleton_taken(const std::string& skeleton) override;
  void add_token(const std::string& digest, std::int64_t account_id, std::chrono::system_clock::time_point expires,
                 std::size_t max_per_account = 20) override;
  bool remove_token(const std::string& digest) override;
  std::optional<Account> token_account(const std::string& digest, std::chrono::system_clock::time_point now) override;
  void remove_expired_tokens(std::chrono::system_clock::time_point now) override;
  // Counts in this process's memory: one process serves a SQLite file.
  std::unique_ptr<SignInThrottle> sign_in_throttle(const ThrottleLimits& limits) override;
  void put_collection(const Collection& c) override;
  std::optional<std::int64_t> add_game(const std::string& collection, const std::string& sgf,
                                       const GameFacts& facts) override;
  std::size_t add_games(const std::string& collection,
                        const std::vector<std::pair<std::string, GameFacts>>& games) override;
  nlohmann::json collections() override;
  nlohmann::json search(const GameQuery& q) override;
  std::string search_text(const GameQuery& q) override;
  // Reads the games' mirror for collection-and-years searches now, waiting for a rebuild under way.
  void warm_up() override;
  // The same answer found by scanning every game, as searches were made before the index; kept
  // to measure against and to check the index by.
  nlohmann::json search_by_scan(const GameQuery& q);
  // The search by SQLite's indexes alone, as answered while the mirror is read again.
  nlohmann::json search_by_sql(const GameQuery& q);
  // Makes search() scan (true) or use the index (false, the default).
  void set_search_by_scan(bool scan) { search_by_scan_ = scan; }
  // What SQLite does for a search: the lines of EXPLAIN QUERY PLAN for its count and its page.
  std::vector<std::string> search_plan(const GameQuery& q);
  std::optional<nlohmann::json> game(std::int64_t id) override;
  bool has_game(std::int64_t id) override;
  bool add_report(const NewReport& report) override;
  std::int64_t report_count() override;
  bool has_report_key(const std::string& key) override;
  std::pair<std::int64_t, std::int64_t> recent_reports(const std::string& address, std::optional<std::int64_t> account_id,
                                                       std::chrono::system_clock::time_point since) override;
  bool set_account_disabled(std::int64_t account_id, bool disabled) override;
  bool delete_account(std::int64_t account_id) override;
  bool set_password_hash(std::int64_t account_id, const std::string& password_hash,
                         const std::optional<std::string>& keep_digest = std::nullopt) override;
  std::int64_t revoke_tokens(std::int64_t account_id) override;
  std::vector<StoredReport> reports(bool include_resolved, std::size_t limit) override;
  bool resolve_report(std::int64_t report_id) override;
  std::int64_t purge_reports(bool all) override;
  StoreCounts counts() override;
  const char* kind() const override { return "sqlite"; }
  std::optional<nlohmann::ordered_json> sync_progress(std::int64_t account_id, const nlohmann::json& received,
                                                      std::size_t max_cards = 50000,
                                                      std::size_t max_games = 20000,
                                                      std::size_t max_bytes = 32u << 20) override;
  bool read_only() const override { return read_only_; }

 private:
  struct Pool;
  // Sets a connection up (the tables with the first) and puts it in the pool.
  void add_connection(std::unique_ptr<SQLite::Database> db, bool first, bool read_only = false);

  std::unique_ptr<Pool> pool_;
  bool read_only_ = false;
  std::function<void()> rebuild_mirror_;  // run on its own thread when the games changed
  std::atomic<bool> search_by_scan_{false};
};

}  // namespace tavo::server
