// Accounts and their tokens in the SQLite store.
#include <algorithm>

#include "server/credentials.h"
#include "server/user_names.h"
#include "server/store/sqlite/sqlite_internal.h"
#include "support/clock.h"

namespace tavo::server {
namespace {

// Converts a time point to whole seconds since the epoch, truncating toward zero, so 1.9 s past
// the epoch gives 1. Token expiry is stored in this unit, and add_token, token_account and
// remove_expired_tokens all go through this function, so their comparisons agree.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::optional<Account> SqliteStore::find_account(const std::string& username) {
  Pool::Lease db(*pool_);
  // Names meet by their folded form in every script; should two older accounts share it, the
  // one written exactly as given, else the older.
  SQLite::Statement q(*db,
                      "SELECT Account_ID, Username, Password_Hash, Disabled FROM Accounts WHERE Name_Fold = ?1 "
                      "OR Username = ?2 ORDER BY Username = ?2 COLLATE BINARY DESC, Name_Fold = ?1 DESC, "
                      "Account_ID LIMIT 1");
  // ?1 is compared with Name_Fold and ?2 with Username. An account whose stored Username equals
  // the given text byte for byte is therefore found even when its Name_Fold differs.
  q.bind(1, name_key(username));
  q.bind(2, username);
  // No matching row gives nullopt.
  if (!q.executeStep()) return std::nullopt;
  // The fourth field is true for any nonzero Disabled value.
  return Account{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                 q.getColumn(3).getInt() != 0};
}

// True when at least one account stores exactly this skeleton string.
bool SqliteStore::skeleton_taken(const std::string& skeleton) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT 1 FROM Accounts WHERE Skeleton = ?");
  q.bind(1, skeleton);
  return q.executeStep();
}

// The skeleton check and the insert run as one statement, so no other write can slip between them.
// Returns true only when a row went in. It returns false when the skeleton or the username is
// already taken.
bool SqliteStore::add_account(const std::string& username, const std::string& skeleton,
                              const std::string& password_hash, const std::optional<std::string>& email) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "INSERT INTO Accounts (Username, Password_Hash, Email, Created_At, Skeleton, Name_Fold) "
                      "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM Accounts WHERE Skeleton = ?5) "
                      "ON CONFLICT (Username) DO NOTHING");
  q.bind(5, skeleton);
  q.bind(6, name_key(username));
  q.bind(1, username);
  q.bind(2, password_hash);
  if (email) {
    q.bind(3, *email);
  } else {
    // bind with no value binds NULL, so a missing email is stored as NULL, not as an empty string.
    q.bind(3);
  }
  q.bind(4, clock::utc_iso_seconds(clock::now()));
  return q.exec() == 1;
}

void SqliteStore::add_token(const std::string& digest, std::int64_t account_id,
                            std::chrono::system_clock::time_point expires, std::size_t max_per_account) {
  Pool::Lease db(*pool_);
  // IMMEDIATE takes the write lock at the start, so another connection cannot add tokens between
  // this insert and the trim.
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement q(*db, "INSERT INTO Tokens (Digest, Account_ID, Expires_At) VALUES (?, ?, ?)");
  q.bind(1, digest);
  q.bind(2, account_id);
  q.bind(3, unix_seconds(expires));
  q.exec();
  // The newest tokens stay; rowid order is the order of issue.
  SQLite::Statement oldest(*db,
                           "DELETE FROM Tokens WHERE Account_ID = ?1 AND rowid NOT IN "
                           "(SELECT rowid FROM Tokens WHERE Account_ID = ?1 ORDER BY rowid DESC LIMIT ?2)");
  oldest.bind(1, account_id);
  // The limit is clamped to at least 1, so the token just inserted always survives. With a limit
  // of 0, one token is kept. With a limit of 3 and five tokens, the two lowest rowids are deleted.
  oldest.bind(2, static_cast<std::int64_t>(std::max<std::size_t>(max_per_account, 1)));
  oldest.exec();
  transaction.commit();
}

bool SqliteStore::remove_token(const std::string& digest) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "DELETE FROM Tokens WHERE Digest = ?");
  q.bind(1, digest);
  // True when at least one row with this digest was deleted.
  return q.exec() > 0;
}

std::optional<Account> SqliteStore::token_account(const std::string& digest, std::chrono::system_clock::time_point now) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT a.Account_ID, a.Username, t.Digest FROM Tokens t "
                      "JOIN Accounts a ON a.Account_ID = t.Account_ID WHERE t.Digest = ? AND t.Expires_At > ? "
                      "AND a.Disabled = 0");
  q.bind(1, digest);
  q.bind(2, unix_seconds(now));
  // Tokens of disabled accounts are never accepted. A token is rejected when its expiry equals
  // now, because the test is strict. The stored digest is compared once more in constant time
  // before an account is returned.
  if (!q.executeStep() || !equal_constant_time(q.getColumn(2).getString(), digest)) return std::nullopt;
  // The password hash is left empty; only the id and name come from this lookup.
  return Account{q.getColumn(0).getInt64(), q.getColumn(1).getString(), ""};
}

void SqliteStore::remove_expired_tokens(std::chrono::system_clock::time_point now) {
  Pool::Lease db(*pool_);
  // Deletes tokens at or before now, exactly the complement of token_account's Expires_At > now
  // test.
  SQLite::Statement q(*db, "DELETE FROM Tokens WHERE Expires_At <= ?");
  q.bind(1, unix_seconds(now));
  q.exec();
}

}  // namespace tavo::server
