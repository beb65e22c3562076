#pragma once
// The PostgreSQL store: one database that several server processes share. Accounts, tokens,
// sign-in attempt counts, games, reports and progress all live in the database, so any
// process answers for any account; substring searches use pg_trgm indexes. Its pieces:
// schema.cpp (tables, triggers, opening), accounts.cpp (with the sign-in counts), games.cpp
// (collections, import, reports), search.cpp, progress.cpp.
#include <memory>
#include <optional>
#include <string>

#include "server/store/server_store.h"

namespace tavo::server {

class PgStore final : public ServerStore {
 public:
  // Connects `connections` times to the database of a postgresql:// URI and creates the
  // schema on first use. Throws std::runtime_error (the URI's password masked) when it cannot.
  explicit PgStore(const std::string& uri, std::size_t connections = 8);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  std::optional<Account> find_account(const std::string& username) override;
  bool add_account(const std::string& username, const std::string& skeleton, const std::string& password_hash,
                   const std::optional<std::string>& email) override;
  bool skeleton_taken(const std::string& skeleton) override;
  void add_token(const std::string& digest, std::int64_t account_id, std::chrono::system_clock::time_point expires,
                 std::size_t max_per_account = 20) override;
  bool remove_token(const std::string& digest) override;
  std::optional<Account> token_account(const std::string& digest, std::chrono::system_clock::time_point now) override;
  void remove_expired_tokens(std::chrono::system_clock::time_point now) override;
  // Counts in the database, shared by every process on it.
  std::unique_ptr<SignInThrottle> sign_in_throttle(const ThrottleLimits& limits) override;
  void put_collection(const Collection& c) override;
  std::optional<std::int64_t> add_game(const std::string& collection, const std::string& sgf,
                                       const GameFacts& facts) override;
  std::size_t add_games(const std::string& collection,
                        const std::vector<std::pair<std::string, GameFacts>>& games) override;
  nlohmann::json collections() override;
  // From the games' mirror when it is current (this process's copy, checked against the
  // database's count of changes on every request), else by the database's indexes.
  nlohmann::json search(const GameQuery& q) override;
  std::string search_text(const GameQuery& q) override;
  // Reads the games' mirror now, waiting for a read under way.
  void warm_up() override;
  // The same answer from the database's indexes alone.
  nlohmann::json search_by_sql(const GameQuery& q);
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
  const char* kind() const override { return "postgresql"; }
  std::optional<nlohmann::ordered_json> sync_progress(std::int64_t account_id, const nlohmann::json& received,
                                                      std::size_t max_cards = 50000,
                                                      std::size_t max_games = 20000,
                                                      std::size_t max_bytes = 32u << 20) override;

  struct Pool;

 private:
  std::optional<std::string> search_from_mirror(const GameQuery& q);

  std::shared_ptr<Pool> pool_;
};

}  // namespace tavo::server
