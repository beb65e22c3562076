// Reports and what an admin changes of accounts, in the PostgreSQL store.
#include "server/store/postgresql/pg_internal.h"
#include "support/clock.h"

namespace tavo::server {

using namespace pg_store;

// The account id and move are turned into text first, because only their c_str() pointers are
// passed, and a null pointer is sent as SQL NULL. With ON CONFLICT (Report_Key) DO NOTHING, a key
// that is already stored inserts no row, so the call returns false. text_or_null sends an empty
// key as NULL, and PostgreSQL's default unique rule never treats NULLs as conflicting.
bool PgStore::add_report(const NewReport& r) {
  const std::string account = r.account_id ? std::to_string(*r.account_id) : "";
  const std::string move = r.move ? std::to_string(*r.move) : "";
  // The Lease holds one of the pool's connections for the whole call. In a nontransaction, each
  // statement commits on its own.
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return t.exec_params("INSERT INTO Reports (Game_ID, Account_ID, Message, Move, Source, Created_At, Report_Key, Address) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (Report_Key) DO NOTHING",
                       r.game_id, r.account_id ? account.c_str() : nullptr, r.message,
                       r.move ? move.c_str() : nullptr, r.source, clock::utc_iso_seconds(clock::now()),
                       text_or_null(r.key), r.address)
             .affected_rows() == 1;
}

bool PgStore::has_report_key(const std::string& key) {
  // A key that is not valid UTF-8, or that holds a NUL, could never have been stored, so the
  // answer is false without a query.
  if (!storable(key)) return false;
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return !t.exec_params("SELECT 1 FROM Reports WHERE Report_Key = $1", key).empty();
}

std::pair<std::int64_t, std::int64_t> PgStore::recent_reports(const std::string& address,
                                                              std::optional<std::int64_t> account_id,
                                                              std::chrono::system_clock::time_point since) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // Both counts come back in one round trip. When there is no account, $2 is 0 and the second
  // count is replaced by 0 below.
  const pqxx::row r = t.exec_params1(
      "SELECT (SELECT COUNT(*) FROM Reports WHERE Address = $1 AND Created_At >= $3), "
      "(SELECT COUNT(*) FROM Reports WHERE Account_ID = $2 AND Created_At >= $3)",
      address, account_id.value_or(0), clock::utc_iso_seconds(since));
  // For example, three reports from the address since `since` and no account give {3, 0}.
  return {r[0].as<std::int64_t>(), account_id ? r[1].as<std::int64_t>() : 0};
}

bool PgStore::set_account_disabled(std::int64_t account_id, bool disabled) {
  Lease db(*pool_);
  // A pqxx::work commits the update and the token deletion together, or neither of them.
  pqxx::work t(*db);
  // The `Disabled <> $1` condition makes a repeat of the current state change no row, so the call
  // returns false, as it does for an unknown account.
  const bool changed =
      t.exec_params("UPDATE Accounts SET Disabled = $1 WHERE Account_ID = $2 AND Disabled <> $1", disabled, account_id)
          .affected_rows() == 1;
  // Tokens are deleted on every disable, even when the account was already disabled.
  if (disabled) t.exec_params("DELETE FROM Tokens WHERE Account_ID = $1", account_id);
  t.commit();
  return changed;
}

bool PgStore::delete_account(std::int64_t account_id) {
  Lease db(*pool_);
  pqxx::work t(*db);
  // Rows keyed by the account go before the account row itself. Reports stay, with a NULL account,
  // so reports() lists them with an empty username.
  for (const char* sql : {"DELETE FROM Tokens WHERE Account_ID = $1", "DELETE FROM Progress_Cards WHERE Account_ID = $1",
                          "DELETE FROM Progress_Games WHERE Account_ID = $1",
                          "UPDATE Reports SET Account_ID = NULL WHERE Account_ID = $1"}) {
    t.exec_params(sql, account_id);
  }
  // This is false for an unknown account; the statements before it still commit, but they matched
  // nothing.
  const bool removed = t.exec_params("DELETE FROM Accounts WHERE Account_ID = $1", account_id).affected_rows() == 1;
  t.commit();
  return removed;
}

bool PgStore::set_password_hash(std::int64_t account_id, const std::string& password_hash,
                                const std::optional<std::string>& keep_digest) {
  Lease db(*pool_);
  pqxx::work t(*db);
  const bool changed =
      t.exec_params("UPDATE Accounts SET Password_Hash = $1 WHERE Account_ID = $2", password_hash, account_id)
          .affected_rows() == 1;
  // Every token of the account is deleted except the one whose digest equals keep_digest. IS
  // DISTINCT FROM treats a NULL $2 as a value instead of unknown. So with no storable keep_digest,
  // the statement still removes every token that has a digest, where <> would have removed none.
  t.exec_params("DELETE FROM Tokens WHERE Account_ID = $1 AND Digest IS DISTINCT FROM $2", account_id,
                keep_digest && storable(*keep_digest) ? keep_digest->c_str() : nullptr);
  t.commit();
  return changed;
}

std::int64_t PgStore::revoke_tokens(std::int64_t account_id) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // Returns the number of tokens removed, which is 0 for an unknown account.
  return t.exec_params("DELETE FROM Tokens WHERE Account_ID = $1", account_id).affected_rows();
}

std::vector<StoredReport> PgStore::reports(bool include_resolved, std::size_t limit) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // When $1 is true, every report is listed; when false, only unresolved ones. Rows come newest id
  // first, capped at `limit`. The LEFT JOIN keeps reports whose account was deleted, and their
  // username arrives as NULL.
  const pqxx::result rows = t.exec_params(
      "SELECT r.Report_ID, r.Game_ID, a.Username, r.Message, r.Move, r.Source, r.Created_At, "
      "r.Resolved_At IS NOT NULL FROM Reports r LEFT JOIN Accounts a ON a.Account_ID = r.Account_ID "
      "WHERE $1 OR r.Resolved_At IS NULL ORDER BY r.Report_ID DESC LIMIT $2",
      include_resolved, static_cast<std::int64_t>(limit));
  std::vector<StoredReport> out;
  for (const auto& row : rows) {
    StoredReport r;
    r.id = row[0].as<std::int64_t>();
    r.game_id = row[1].as<std::int64_t>();
    r.username = row[2].is_null() ? "" : row[2].c_str();
    r.message = row[3].c_str();
    // The move stays empty when the column is NULL, which add_report writes for a report without a
    // move.
    if (!row[4].is_null()) r.move = row[4].as<std::int64_t>();
    r.source = row[5].is_null() ? "" : row[5].c_str();
    r.created_at = row[6].c_str();
    r.resolved = row[7].as<bool>();
    out.push_back(std::move(r));
  }
  return out;
}

bool PgStore::resolve_report(std::int64_t report_id) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // Only the first resolution sets the time; a second call, or an unknown id, returns false.
  return t.exec_params("UPDATE Reports SET Resolved_At = $1 WHERE Report_ID = $2 AND Resolved_At IS NULL",
                       clock::utc_iso_seconds(clock::now()), report_id)
             .affected_rows() == 1;
}

std::int64_t PgStore::purge_reports(bool all) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // When `all` is false, only resolved reports are deleted. The return value is the number of rows
  // removed.
  return t.exec(all ? "DELETE FROM Reports" : "DELETE FROM Reports WHERE Resolved_At IS NOT NULL").affected_rows();
}

StoreCounts PgStore::counts() {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // COALESCE turns the sum over no collections into 0. A NULL would make as<std::int64_t>() throw.
  const pqxx::row r = t.exec1(
      "SELECT (SELECT COUNT(*) FROM Accounts), (SELECT COALESCE(SUM(Total), 0) FROM Collections), "
      "(SELECT COUNT(*) FROM Reports WHERE Resolved_At IS NULL)");
  return StoreCounts{r[0].as<std::int64_t>(), r[1].as<std::int64_t>(), r[2].as<std::int64_t>()};
}

}  // namespace tavo::server
