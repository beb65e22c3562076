// Reports and what an admin changes of accounts, in the SQLite store.
#include "server/store/sqlite/sqlite_internal.h"
#include "support/clock.h"

namespace tavo::server {

namespace {

// Binds the value at position at, or NULL when it is absent.
void bind_optional(SQLite::Statement& q, int at, std::optional<std::int64_t> value) {
  if (value) {
    q.bind(at, *value);
  } else {
    q.bind(at);
  }
}

}  // namespace

bool SqliteStore::add_report(const NewReport& r) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "INSERT INTO Reports (Game_ID, Account_ID, Message, Move, Source, Created_At, Report_Key, Address) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (Report_Key) DO NOTHING");
  q.bind(1, r.game_id);
  bind_optional(q, 2, r.account_id);
  q.bind(3, r.message);
  bind_optional(q, 4, r.move);
  q.bind(5, r.source);
  q.bind(6, clock::utc_iso_seconds(clock::now()));
  // An empty key becomes NULL. A unique index treats NULLs as distinct, so any number of keyless
  // reports are stored. A repeated nonempty key is dropped and add_report returns false.
  if (r.key.empty()) {
    q.bind(7);
  } else {
    q.bind(7, r.key);
  }
  q.bind(8, r.address);
  return q.exec() == 1;
}

bool SqliteStore::has_report_key(const std::string& key) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT 1 FROM Reports WHERE Report_Key = ?");
  q.bind(1, key);
  return q.executeStep();
}

// Returns two counts of reports created at or after since: those from the address, and those from
// the account. Created_At is compared as text, which orders correctly because every row and since
// use the same ISO seconds format.
std::pair<std::int64_t, std::int64_t> SqliteStore::recent_reports(const std::string& address,
                                                                  std::optional<std::int64_t> account_id,
                                                                  std::chrono::system_clock::time_point since) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT (SELECT COUNT(*) FROM Reports WHERE Address = ?1 AND Created_At >= ?3), "
                      "(SELECT COUNT(*) FROM Reports WHERE Account_ID = ?2 AND Created_At >= ?3)");
  q.bind(1, address);
  bind_optional(q, 2, account_id);
  q.bind(3, clock::utc_iso_seconds(since));
  // The result of executeStep is not checked; a SELECT of scalar subqueries always yields exactly
  // one row.
  q.executeStep();
  // With no account, ?2 is NULL and the comparison matches nothing; 0 is returned directly for
  // that case.
  return {q.getColumn(0).getInt64(), account_id ? q.getColumn(1).getInt64() : 0};
}

bool SqliteStore::set_account_disabled(std::int64_t account_id, bool disabled) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  // The Disabled <> ? condition makes a no-op update touch zero rows, so the result is true only
  // when the state actually changed.
  SQLite::Statement q(*db, "UPDATE Accounts SET Disabled = ? WHERE Account_ID = ? AND Disabled <> ?");
  q.bind(1, disabled ? 1 : 0);
  q.bind(2, account_id);
  q.bind(3, disabled ? 1 : 0);
  const bool changed = q.exec() == 1;
  // Disabling deletes the account's tokens even when the account was already disabled. Enabling
  // leaves tokens as they are.
  if (disabled) {
    SQLite::Statement tokens(*db, "DELETE FROM Tokens WHERE Account_ID = ?");
    tokens.bind(1, account_id);
    tokens.exec();
  }
  transaction.commit();
  return changed;
}

bool SqliteStore::delete_account(std::int64_t account_id) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  // Dependent rows go first and the account row last, all inside one transaction so the deletion
  // is all-or-nothing. Reports are kept but detached by setting their Account_ID to NULL.
  for (const char* sql : {"DELETE FROM Tokens WHERE Account_ID = ?", "DELETE FROM Progress_Cards WHERE Account_ID = ?",
                          "DELETE FROM Progress_Games WHERE Account_ID = ?",
                          "UPDATE Reports SET Account_ID = NULL WHERE Account_ID = ?"}) {
    SQLite::Statement q(*db, sql);
    q.bind(1, account_id);
    q.exec();
  }
  SQLite::Statement q(*db, "DELETE FROM Accounts WHERE Account_ID = ?");
  q.bind(1, account_id);
  // False when no account had this id; the dependent statements then matched nothing.
  const bool removed = q.exec() == 1;
  transaction.commit();
  return removed;
}

bool SqliteStore::set_password_hash(std::int64_t account_id, const std::string& password_hash,
                                    const std::optional<std::string>& keep_digest) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement q(*db, "UPDATE Accounts SET Password_Hash = ? WHERE Account_ID = ?");
  q.bind(1, password_hash);
  q.bind(2, account_id);
  const bool changed = q.exec() == 1;
  // IS NOT treats NULL as a value. With no digest to keep, ?2 is NULL and every token with a
  // non-NULL digest is deleted. With a digest, every token except that one is deleted. Tokens are
  // removed even when the hash update matched no row.
  SQLite::Statement tokens(*db, "DELETE FROM Tokens WHERE Account_ID = ? AND Digest IS NOT ?");
  tokens.bind(1, account_id);
  if (keep_digest) {
    tokens.bind(2, *keep_digest);
  } else {
    tokens.bind(2);
  }
  tokens.exec();
  transaction.commit();
  return changed;
}

std::int64_t SqliteStore::revoke_tokens(std::int64_t account_id) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "DELETE FROM Tokens WHERE Account_ID = ?");
  q.bind(1, account_id);
  // Returns the number of tokens deleted.
  return q.exec();
}

std::vector<StoredReport> SqliteStore::reports(bool include_resolved, std::size_t limit) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT r.Report_ID, r.Game_ID, a.Username, r.Message, r.Move, r.Source, r.Created_At, "
                      "r.Resolved_At IS NOT NULL FROM Reports r LEFT JOIN Accounts a ON a.Account_ID = r.Account_ID "
                      "WHERE ?1 OR r.Resolved_At IS NULL ORDER BY r.Report_ID DESC LIMIT ?2");
  q.bind(1, include_resolved ? 1 : 0);
  q.bind(2, static_cast<std::int64_t>(limit));
  std::vector<StoredReport> out;
  while (q.executeStep()) {
    StoredReport r;
    r.id = q.getColumn(0).getInt64();
    r.game_id = q.getColumn(1).getInt64();
    r.username = q.getColumn(2).getString();
    r.message = q.getColumn(3).getString();
    // move is set only when the column is not NULL, matching bind_optional on insert.
    if (!q.getColumn(4).isNull()) r.move = q.getColumn(4).getInt64();
    r.source = q.getColumn(5).getString();
    r.created_at = q.getColumn(6).getString();
    r.resolved = q.getColumn(7).getInt() != 0;
    out.push_back(std::move(r));
  }
  return out;
}

bool SqliteStore::resolve_report(std::int64_t report_id) {
  Pool::Lease db(*pool_);
  // Resolved_At is set only once. The result is false when the report is already resolved or does
  // not exist.
  SQLite::Statement q(*db, "UPDATE Reports SET Resolved_At = ? WHERE Report_ID = ? AND Resolved_At IS NULL");
  q.bind(1, clock::utc_iso_seconds(clock::now()));
  q.bind(2, report_id);
  return q.exec() == 1;
}

std::int64_t SqliteStore::purge_reports(bool all) {
  Pool::Lease db(*pool_);
  // With all, every report is removed; otherwise only resolved ones. Returns the number of rows
  // deleted.
  return (*db).exec(all ? "DELETE FROM Reports" : "DELETE FROM Reports WHERE Resolved_At IS NOT NULL");
}

StoreCounts SqliteStore::counts() {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT (SELECT COUNT(*) FROM Accounts), (SELECT COALESCE(SUM(Total), 0) FROM Collections), "
                      "(SELECT COUNT(*) FROM Reports WHERE Resolved_At IS NULL)");
  q.executeStep();
  return StoreCounts{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()};
}

}  // namespace tavo::server
