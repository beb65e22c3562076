// Each account's synced study progress in the PostgreSQL store.
#include <algorithm>

#include "server/store/postgresql/pg_internal.h"
#include "study/core/mistakes.h"

namespace tavo::server {

using namespace pg_store;
using ojson = nlohmann::ordered_json;

namespace {

// Reads every card and game record of the account, each list in Position order, into the shape the
// sync answers. Position is a BIGSERIAL set at insert, and the upserts in sync_progress never set
// it, so a replaced record keeps its place and a new one comes last.
ojson stored_progress(pqxx::transaction_base& t, std::int64_t account_id) {
  // Both arrays exist from the start, so an account with no records still answers {"cards": [],
  // "games": []}.
  ojson stored = {{"cards", ojson::array()}, {"games", ojson::array()}};
  for (const pqxx::row& r : t.exec_params("SELECT Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Suspended, "
                                          "Misses FROM Progress_Cards WHERE Account_ID = $1 ORDER BY Position",
                                          account_id)) {
    // The last two members start empty and are set below only from non-null columns.
    Card c{r[0].c_str(), r[1].as<std::int64_t>(), r[2].as<std::int64_t>(), r[3].c_str(), r[4].as<std::int64_t>(),
           r[5].as<bool>(), r[6].c_str(), std::nullopt, std::nullopt};
    if (!r[7].is_null()) c.suspended = r[7].as<bool>();
    if (!r[8].is_null()) c.misses = r[8].as<std::int64_t>();
    stored["cards"].push_back(card_record(c));
  }
  for (const pqxx::row& r : t.exec_params("SELECT Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At "
                                          "FROM Progress_Games WHERE Account_ID = $1 ORDER BY Position",
                                          account_id)) {
    ojson g;
    g["game"] = r[0].c_str();
    // A null Title goes back as an empty string, but a null Last_Studied goes back as JSON null.
    // sync_progress writes that null when the received "last" is not a string.
    g["title"] = r[1].is_null() ? "" : r[1].c_str();
    g["studied"] = r[2].as<std::int64_t>();
    g["last"] = r[3].is_null() ? ojson() : ojson(r[3].c_str());
    g["moves"] = r[4].as<std::int64_t>();
    g["first_try"] = r[5].as<std::int64_t>();
    g["at"] = r[6].c_str();
    stored["games"].push_back(std::move(g));
  }
  return stored;
}

// Suspension and misses came with a later client; a database made before them gets the columns
// at its first sync. Null is "never sent": the record goes back without them.
void add_card_extras(pqxx::transaction_base& t) {
  // information_schema keeps unquoted names in lower case, hence the lower-case table and column
  // names. COUNT(*) always yields exactly the one row exec1 requires: 0, 1 or 2.
  const pqxx::row have = t.exec1(
      "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() "
      "AND table_name = 'progress_cards' AND column_name IN ('suspended', 'misses')");
  // The ALTER TABLE, and its lock on the table, is skipped once both columns exist. IF NOT EXISTS
  // keeps it harmless when only one is there, or when another process added them in between.
  if (have[0].as<int>() < 2)
    t.exec0("ALTER TABLE Progress_Cards ADD COLUMN IF NOT EXISTS Suspended BOOLEAN, "
            "ADD COLUMN IF NOT EXISTS Misses BIGINT");
}

// An absent member becomes nullopt, which goes to the statement as NULL. COALESCE there then keeps
// the stored value.
std::optional<bool> suspended_of(const ojson& c) {
  auto it = c.find("suspended");
  return it == c.end() ? std::nullopt : std::optional<bool>(it->get<bool>());
}

std::optional<std::int64_t> misses_of(const ojson& c) {
  auto it = c.find("misses");
  return it == c.end() ? std::nullopt : std::optional<std::int64_t>(it->get<std::int64_t>());
}

}  // namespace

// Merges in four steps: drop unstorable records, upsert under the account's row lock, check the
// caps on the merged totals, then read everything back. Only the last step's snapshot is answered,
// so the reply holds the account's whole progress, not just what was received.
std::optional<nlohmann::ordered_json> PgStore::sync_progress(std::int64_t account_id, const json& received,
                                                             std::size_t max_cards, std::size_t max_games,
                                                             std::size_t max_bytes) {
  ojson incoming = incoming_progress(received);
  // incoming_progress keeps one record per key, so the merged account holds at least as many
  // records as were received. A batch already over a cap, say 50001 cards against 50000, is
  // refused here without touching the database.
  if (incoming["cards"].size() > max_cards || incoming["games"].size() > max_games) return std::nullopt;
  // Texts PostgreSQL cannot hold make a record unreadable here, and such records are skipped.
  for (const char* kind : {"cards", "games"}) {
    ojson& list = incoming[kind];
    // One unstorable string member drops the whole record, not just that member.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const ojson& r) {
                                for (const auto& [name, value] : r.items()) {
                                  if (value.is_string() && !storable(value.get<std::string>())) return true;
                                }
                                return false;
                              }),
               list.end());
  }

  // The one borrowed connection serves both the write and the read-back transaction.
  Lease db(*pool_);
  {
    // A pqxx::work destroyed without commit rolls back. That is how the early return below undoes
    // every upsert of this call.
    pqxx::work t(*db);
    // The account's row lock puts merges of one account through any process one after the
    // other, so neither loses the other's records and the caps hold.
    t.exec_params("SELECT 1 FROM Accounts WHERE Account_ID = $1 FOR UPDATE", account_id);
    // This runs after the row lock and inside this transaction, so two syncs on an older database
    // do not both try to add the columns at once.
    add_card_extras(t);
    // A record without suspension or misses (an older client) keeps what is stored.
    for (const ojson& c : incoming["cards"]) {
      // The WHERE on DO UPDATE applies the merge rule: the received record replaces a stored one
      // only when its Updated_At is not older. Updated_At compares byte by byte (COLLATE "C"), so
      // it only orders correctly in a format where byte order is time order. On equal times the
      // received record wins.
      t.exec_params("INSERT INTO Progress_Cards (Account_ID, Game_Key, Move, Step, Due, Lapses, Active, Updated_At, "
                    "Suspended, Misses) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
                    "ON CONFLICT (Account_ID, Game_Key, Move) DO UPDATE SET Step = excluded.Step, "
                    "Due = excluded.Due, Lapses = excluded.Lapses, Active = excluded.Active, "
                    "Updated_At = excluded.Updated_At, "
                    "Suspended = COALESCE(excluded.Suspended, Progress_Cards.Suspended), "
                    "Misses = COALESCE(excluded.Misses, Progress_Cards.Misses) "
                    "WHERE excluded.Updated_At >= Progress_Cards.Updated_At",
                    account_id, c["game"].get<std::string>(), c["move"].get<std::int64_t>(),
                    c["step"].get<std::int64_t>(), c["due"].get<std::string>(), c["lapses"].get<std::int64_t>(),
                    c["active"].get<bool>(), c["at"].get<std::string>(), suspended_of(c), misses_of(c));
    }
    for (const ojson& g : incoming["games"]) {
      // The copy keeps the pointer passed below valid for the whole call. For a non-string "last"
      // a null pointer is passed instead, storing Last_Studied as NULL.
      const std::string last = g["last"].is_string() ? g["last"].get<std::string>() : "";
      // Games follow the same not-older rule, but every column is replaced, with no COALESCE.
      t.exec_params("INSERT INTO Progress_Games (Account_ID, Game_Key, Title, Studied, Last_Studied, Moves, "
                    "First_Try, Updated_At) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                    "ON CONFLICT (Account_ID, Game_Key) DO UPDATE SET Title = excluded.Title, "
                    "Studied = excluded.Studied, Last_Studied = excluded.Last_Studied, Moves = excluded.Moves, "
                    "First_Try = excluded.First_Try, Updated_At = excluded.Updated_At "
                    "WHERE excluded.Updated_At >= Progress_Games.Updated_At",
                    account_id, g["game"].get<std::string>(), g["title"].get<std::string>(),
                    g["studied"].get<std::int64_t>(), g["last"].is_string() ? last.c_str() : nullptr,
                    g["moves"].get<std::int64_t>(), g["first_try"].get<std::int64_t>(), g["at"].get<std::string>());
    }
    // Bytes as the SQLite store counts them: the records' texts and kProgressRecordBytes each.
    const pqxx::row held = t.exec_params1(
        "SELECT (SELECT COUNT(*) FROM Progress_Cards WHERE Account_ID = $1), "
        "(SELECT COUNT(*) FROM Progress_Games WHERE Account_ID = $1), "
        "(SELECT COALESCE(SUM(octet_length(Game_Key) + octet_length(Due) + octet_length(Updated_At) + $2), 0) "
        "FROM Progress_Cards WHERE Account_ID = $1) + "
        "(SELECT COALESCE(SUM(octet_length(Game_Key) + COALESCE(octet_length(Title), 0) + "
        "COALESCE(octet_length(Last_Studied), 0) + octet_length(Updated_At) + $2), 0) "
        "FROM Progress_Games WHERE Account_ID = $1)",
        account_id, kProgressRecordBytes);
    // The caps are checked on the totals after the merge, inside the locked transaction, so two
    // concurrent syncs cannot both pass. For example, 49990 stored cards plus 20 new keys make
    // 50010, over the default 50000, and the call answers nothing.
    if (held[0].as<std::int64_t>() > static_cast<std::int64_t>(max_cards) ||
        held[1].as<std::int64_t>() > static_cast<std::int64_t>(max_games) ||
        held[2].as<std::int64_t>() > static_cast<std::int64_t>(max_bytes)) {
      // Returning here destroys t uncommitted, undoing this call's upserts and the column
      // additions.
      return std::nullopt;  // rolled back
    }
    // Committing releases the account's row lock.
    t.commit();
  }
  // Repeatable read gives both SELECTs one snapshot, so cards and games agree with each other.
  // That snapshot can already include a sync committed after this one.
  pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> read(*db);
  ojson stored = stored_progress(read, account_id);
  read.commit();
  // The answer carries every record of the account, including ones this client did not send.
  return stored;
}

}  // namespace tavo::server
