// Accounts, tokens and sign-in attempt counts in the PostgreSQL store.
#include "server/credentials.h"
#include "server/login_throttle.h"
#include "server/store/postgresql/pg_internal.h"
#include "server/user_names.h"
#include "support/clock.h"

namespace tavo::server {

using namespace pg_store;

namespace {

// Sign_In_Attempts kinds: the three counts of the throttle.
constexpr int kByPair = 0;
constexpr int kByAddress = 1;
constexpr int kByName = 2;

// Throttle counts in the database: every process on it sees every attempt. One decision at a
// time (an advisory lock), so parallel guesses through several processes cannot slip past.
class PgThrottle final : public SignInThrottle {
 public:
  PgThrottle(std::shared_ptr<PgStore::Pool> pool, ThrottleLimits limits) : pool_(std::move(pool)), limits_(limits) {}

  bool begin(const std::string& name_key, const std::string& address, TimePoint now) override {
    const std::string pair = throttle_pair_key(name_key, address);
    const std::int64_t at = unix_micros(now);
    const std::int64_t since = unix_micros(now - limits_.window);
    Lease db(*pool_);
    pqxx::work t(*db);
    t.exec_params("SELECT pg_advisory_xact_lock($1)", kThrottleLock);
    // Stale rows go first, which keeps the tables as small as the window allows.
    t.exec_params("DELETE FROM Sign_In_Attempts WHERE At <= $1", since);
    t.exec_params("DELETE FROM Known_Sign_Ins WHERE At <= $1", unix_micros(now - limits_.remember_sign_ins));
    const pqxx::row counts = t.exec_params1(
        "SELECT (SELECT COUNT(*) FROM Sign_In_Attempts WHERE Kind = 0 AND Key = $1 AND At > $4), "
        "(SELECT COUNT(*) FROM Sign_In_Attempts WHERE Kind = 1 AND Key = $2 AND At > $4), "
        "(SELECT COUNT(*) FROM Sign_In_Attempts WHERE Kind = 2 AND Key = $3 AND At > $4), "
        "EXISTS (SELECT 1 FROM Known_Sign_Ins WHERE Pair_Key = $1)",
        pair, address, name_key, since);
    const bool known = counts[3].as<bool>();
    if (counts[0].as<int>() >= limits_.per_name_and_address || counts[1].as<int>() >= limits_.per_address ||
        (!known && counts[2].as<int>() >= limits_.per_name)) {
      t.commit();
      return false;
    }
    t.exec_params("INSERT INTO Sign_In_Attempts (Kind, Key, At) VALUES ($1, $2, $5), ($3, $4, $5), ($6, $7, $5)",
                  kByPair, pair, kByAddress, address, at, kByName, name_key);
    t.commit();
    return true;
  }

  void succeeded(const std::string& name_key, const std::string& address, TimePoint now) override {
    const std::string pair = throttle_pair_key(name_key, address);
    Lease db(*pool_);
    pqxx::work t(*db);
    t.exec_params("SELECT pg_advisory_xact_lock($1)", kThrottleLock);
    t.exec_params("DELETE FROM Sign_In_Attempts WHERE Kind = $1 AND Key = $2", kByPair, pair);
    for (const auto& [kind, key] : {std::pair{kByAddress, address}, std::pair{kByName, name_key}}) {
      t.exec_params("DELETE FROM Sign_In_Attempts WHERE Seq = "
                    "(SELECT MAX(Seq) FROM Sign_In_Attempts WHERE Kind = $1 AND Key = $2)",
                    kind, key);
    }
    t.exec_params("INSERT INTO Known_Sign_Ins (Pair_Key, At) VALUES ($1, $2) "
                  "ON CONFLICT (Pair_Key) DO UPDATE SET At = excluded.At",
                  pair, unix_micros(now));
    t.commit();
  }

 private:
  std::shared_ptr<PgStore::Pool> pool_;
  ThrottleLimits limits_;
};

}  // namespace

std::optional<Account> PgStore::find_account(const std::string& username) {
  if (!storable(username)) return std::nullopt;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  const pqxx::result r = t.exec_params(
      // Names meet by their folded form in every script; should two older accounts share it, the
      // one written exactly as given, else the older.
      "SELECT Account_ID, Username, Password_Hash, Disabled FROM Accounts "
      "WHERE Name_Fold = $2 OR tavo_ascii_fold(Username) = tavo_ascii_fold($1) "
      "ORDER BY Username = $1 DESC, Name_Fold = $2 DESC, Account_ID LIMIT 1",
      username, name_key(username));
  if (r.empty()) return std::nullopt;
  return Account{r[0][0].as<std::int64_t>(), r[0][1].c_str(), r[0][2].c_str(), r[0][3].as<bool>()};
}

bool PgStore::skeleton_taken(const std::string& skeleton) {
  if (!storable(skeleton)) return false;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return !t.exec_params("SELECT 1 FROM Accounts WHERE Skeleton = $1", skeleton).empty();
}

bool PgStore::add_account(const std::string& username, const std::string& skeleton, const std::string& password_hash,
                          const std::optional<std::string>& email) {
  Lease db(*pool_);
  pqxx::work t(*db);
  // One registration at a time, so two processes cannot both pass the skeleton check.
  t.exec_params("SELECT pg_advisory_xact_lock($1)", kAccountsLock);
  const pqxx::result r = t.exec_params(
      "INSERT INTO Accounts (Username, Password_Hash, Email, Created_At, Skeleton, Name_Fold) "
      "SELECT $1, $2, $3, $4, $5, $6 WHERE NOT EXISTS (SELECT 1 FROM Accounts WHERE Skeleton = $5) "
      "ON CONFLICT DO NOTHING",
      username, password_hash, email ? email->c_str() : nullptr, clock::utc_iso_seconds(clock::now()), skeleton,
      name_key(username));
  t.commit();
  return r.affected_rows() == 1;
}

void PgStore::add_token(const std::string& digest, std::int64_t account_id,
                        std::chrono::system_clock::time_point expires, std::size_t max_per_account) {
  Lease db(*pool_);
  pqxx::work t(*db);
  // Sign-ins of one account through several processes keep the cap one at a time.
  t.exec_params("SELECT 1 FROM Accounts WHERE Account_ID = $1 FOR UPDATE", account_id);
  t.exec_params("INSERT INTO Tokens (Digest, Account_ID, Expires_At) VALUES ($1, $2, $3)", digest, account_id,
                unix_seconds(expires));
  t.exec_params("DELETE FROM Tokens WHERE Account_ID = $1 AND Issued NOT IN "
                "(SELECT Issued FROM Tokens WHERE Account_ID = $1 ORDER BY Issued DESC LIMIT $2)",
                account_id, static_cast<std::int64_t>(std::max<std::size_t>(max_per_account, 1)));
  t.commit();
}

bool PgStore::remove_token(const std::string& digest) {
  if (!storable(digest)) return false;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return t.exec_params("DELETE FROM Tokens WHERE Digest = $1", digest).affected_rows() > 0;
}

std::optional<Account> PgStore::token_account(const std::string& digest, std::chrono::system_clock::time_point now) {
  if (!storable(digest)) return std::nullopt;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  const pqxx::result r = t.exec_params(
      "SELECT a.Account_ID, a.Username, t.Digest FROM Tokens t "
      "JOIN Accounts a ON a.Account_ID = t.Account_ID WHERE t.Digest = $1 AND t.Expires_At > $2 "
      "AND NOT a.Disabled",
      digest, unix_seconds(now));
  if (r.empty() || !equal_constant_time(r[0][2].c_str(), digest)) return std::nullopt;
  return Account{r[0][0].as<std::int64_t>(), r[0][1].c_str(), ""};
}

void PgStore::remove_expired_tokens(std::chrono::system_clock::time_point now) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  t.exec_params("DELETE FROM Tokens WHERE Expires_At <= $1", unix_seconds(now));
}

std::unique_ptr<SignInThrottle> PgStore::sign_in_throttle(const ThrottleLimits& limits) {
  return std::make_unique<PgThrottle>(pool_, limits);
}

}  // namespace tavo::server
