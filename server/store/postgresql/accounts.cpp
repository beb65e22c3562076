// Accounts, tokens and sign-in attempt counts in the PostgreSQL store.
#include <algorithm>
#include <atomic>
#include <tuple>

#include "server/credentials.h"
#include "server/login_throttle.h"
#include "server/store/postgresql/pg_internal.h"
#include "server/user_names.h"
#include "support/clock.h"

namespace tavo::server {

using namespace pg_store;

namespace {

// Sign_In_Counts kinds: the three counts of the throttle and the registrations per address.
constexpr int kByPair = 0;
constexpr int kByAddress = 1;
constexpr int kByName = 2;
// Registration rows keep their count in Failures and age by the registration window, not the
// throttle window.
constexpr int kRegistrations = 3;

using Clock = std::chrono::system_clock;

// Times are stored as microseconds since the clock's epoch.
Clock::time_point from_micros(std::int64_t micros) { return Clock::time_point(std::chrono::microseconds(micros)); }

// Throttle counts in the database, so that every process on it sees every attempt. An attempt
// locks only the rows of its own name, address and pair (in that order everywhere, so two
// attempts never wait on each other in a cycle): attempts of other senders go on beside it.
class PgThrottle final : public SignInThrottle {
 public:
  // Pruning runs once every prune_every_ calls: a sixteenth of max_entries held between 1 and 256,
  // so 1,000 entries prune every 62nd call and 10,000 every 256th.
  PgThrottle(std::shared_ptr<PgStore::Pool> pool, ThrottleLimits limits)
      : pool_(std::move(pool)),
        limits_(limits),
        prune_every_(std::clamp<std::size_t>(limits.max_entries / 16, 1, 256)) {}

  ThrottleDecision begin(const std::string& name_key, const std::string& address, TimePoint now) override {
    prune_now_and_then(now);
    const std::string pair = throttle_pair_key(name_key, address);
    Lease db(*pool_);
    pqxx::work t(*db);
    // Makes the three rows exist, locks them, and reads them aged.
    const pqxx::result rows = t.exec_params(
        "INSERT INTO Sign_In_Counts AS c (Kind, Key, Failures, Last_At) VALUES ($1, $2, 0, 0), ($3, $4, 0, 0), "
        "($5, $6, 0, 0) ON CONFLICT (Kind, Key) DO UPDATE SET Failures = "
        "CASE WHEN c.Last_At <= $7 THEN 0 ELSE c.Failures END RETURNING Kind, Failures, Last_At",
        kByPair, pair, kByAddress, address, kByName, name_key, unix_micros(now - limits_.window));
    AttemptCounts counts;
    for (const pqxx::row& row : rows) {
      const FailureCount count{row[1].as<int>(), from_micros(row[2].as<std::int64_t>())};
      const int kind = row[0].as<int>();
      (kind == kByPair ? counts.pair : kind == kByAddress ? counts.address : counts.name) = count;
    }
    // known is set when this pair signed in successfully within remember_sign_ins.
    counts.known = !t.exec_params("SELECT 1 FROM Known_Sign_Ins WHERE Pair_Key = $1 AND At > $2", pair,
                                  unix_micros(now - limits_.remember_sign_ins))
                        .empty();
    const ThrottleDecision decision = decide_attempt(counts, limits_, now);
    // When the decision tests true, the attempt is counted against all three rows under the locks
    // taken above; succeeded() later takes it back.
    if (decision) {
      t.exec_params("UPDATE Sign_In_Counts SET Failures = Failures + 1, Last_At = $7 "
                    "WHERE (Kind = $1 AND Key = $2) OR (Kind = $3 AND Key = $4) OR (Kind = $5 AND Key = $6)",
                    kByPair, pair, kByAddress, address, kByName, name_key, unix_micros(now));
    }
    t.commit();
    return decision;
  }

  void succeeded(const std::string& name_key, const std::string& address, TimePoint now) override {
    const std::string pair = throttle_pair_key(name_key, address);
    Lease db(*pool_);
    pqxx::work t(*db);
    // A success clears the pair's count outright and gives one failure back to the address and the
    // name; GREATEST keeps those from going below zero.
    t.exec_params("DELETE FROM Sign_In_Counts WHERE Kind = $1 AND Key = $2", kByPair, pair);
    for (const auto& [kind, key] : {std::pair{kByAddress, address}, std::pair{kByName, name_key}}) {
      t.exec_params("UPDATE Sign_In_Counts SET Failures = GREATEST(Failures - 1, 0) WHERE Kind = $1 AND Key = $2",
                    kind, key);
    }
    // Stamps the pair's latest success, which later begin() calls read as known.
    t.exec_params("INSERT INTO Known_Sign_Ins (Pair_Key, At) VALUES ($1, $2) "
                  "ON CONFLICT (Pair_Key) DO UPDATE SET At = excluded.At",
                  pair, unix_micros(now));
    t.commit();
  }

  bool registration_open(const std::string& address, TimePoint now) override {
    Lease db(*pool_);
    pqxx::nontransaction t(*db);
    // Registration closes while the address's count inside the window has reached the limit; a row
    // older than the window never closes it.
    return t.exec_params("SELECT 1 FROM Sign_In_Counts WHERE Kind = $1 AND Key = $2 AND Last_At > $3 "
                         "AND Failures >= $4",
                         kRegistrations, address, unix_micros(now - limits_.registration_window),
                         limits_.registrations_per_address)
        .empty();
  }

  bool count_registration(const std::string& address, TimePoint now) override {
    prune_now_and_then(now);
    Lease db(*pool_);
    pqxx::nontransaction t(*db);
    // One statement: two processes counting the same address cannot both pass the limit.
    return !t.exec_params("INSERT INTO Sign_In_Counts AS c (Kind, Key, Failures, Last_At) VALUES ($1, $2, 1, $3) "
                          "ON CONFLICT (Kind, Key) DO UPDATE SET "
                          "Failures = CASE WHEN c.Last_At <= $4 THEN 1 ELSE c.Failures + 1 END, Last_At = $3 "
                          "WHERE c.Last_At <= $4 OR c.Failures < $5 RETURNING 1",
                          kRegistrations, address, unix_micros(now),
                          unix_micros(now - limits_.registration_window), limits_.registrations_per_address)
                .empty();
  }

 private:
  // Keeps the tables bounded: forgotten counts and old sign-ins go, then the quietest past the
  // caps. Rows that an attempt holds are skipped, so this never waits for one.
  void prune_now_and_then(TimePoint now) {
    // calls_ is atomic, so concurrent callers each get their own count.
    if (++calls_ % prune_every_ != 0) return;
    Lease db(*pool_);
    pqxx::nontransaction t(*db);
    const std::int64_t throttle_since = unix_micros(now - limits_.window);
    const std::int64_t registration_since = unix_micros(now - limits_.registration_window);
    // Registration rows age by the registration window and the rest by the throttle window; SKIP
    // LOCKED passes over rows an attempt holds.
    t.exec_params("DELETE FROM Sign_In_Counts WHERE ctid = ANY(ARRAY(SELECT ctid FROM Sign_In_Counts "
                  "WHERE Last_At <= (CASE WHEN Kind = $1 THEN $2::BIGINT ELSE $3::BIGINT END) FOR UPDATE SKIP LOCKED))",
                  kRegistrations, registration_since, throttle_since);
    t.exec_params("DELETE FROM Known_Sign_Ins WHERE At <= $1", unix_micros(now - limits_.remember_sign_ins));
    const auto cap = static_cast<std::int64_t>(limits_.max_entries);
    // Counts are capped at four times max_entries and sign-ins at max_entries; past a cap, the
    // rows touched longest ago go first.
    for (const auto& [table, column, limit] : {std::tuple{"Sign_In_Counts", "Last_At", 4 * cap},
                                               std::tuple{"Known_Sign_Ins", "At", cap}}) {
      const std::string name = table;
      const auto rows = t.exec1("SELECT COUNT(*) FROM " + name)[0].as<std::int64_t>();
      if (rows <= limit) continue;
      // Table and column names come only from the fixed list above; locked rows passed over can
      // leave a table above its cap until a later pass.
      t.exec_params("DELETE FROM " + name + " WHERE ctid = ANY(ARRAY(SELECT ctid FROM " + name + " ORDER BY " +
                        column + " LIMIT $1 FOR UPDATE SKIP LOCKED))",
                    rows - limit);
    }
  }

  std::shared_ptr<PgStore::Pool> pool_;
  ThrottleLimits limits_;
  std::size_t prune_every_;
  std::atomic<std::size_t> calls_{0};
};

}  // namespace

std::optional<Account> PgStore::find_account(const std::string& username) {
  // A name that can't be stored matches no account, and the database is not asked.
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
  // Columns come as id, name, hash and disabled.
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
  // No row is inserted when the skeleton is taken or a unique constraint conflicts, and then false
  // is returned.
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
  // Only the newest max_per_account tokens by Issued stay; a cap of 0 counts as 1.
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
  // The query already excludes expired tokens and disabled accounts; the returned digest is
  // compared again with equal_constant_time, and the password hash is left empty in the result.
  if (r.empty() || !equal_constant_time(r[0][2].c_str(), digest)) return std::nullopt;
  return Account{r[0][0].as<std::int64_t>(), r[0][1].c_str(), ""};
}

void PgStore::remove_expired_tokens(std::chrono::system_clock::time_point now) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  t.exec_params("DELETE FROM Tokens WHERE Expires_At <= $1", unix_seconds(now));
}

std::unique_ptr<SignInThrottle> PgStore::sign_in_throttle(const ThrottleLimits& limits) {
  // Each throttle shares the store's connection pool.
  return std::make_unique<PgThrottle>(pool_, limits);
}

}  // namespace tavo::server
