// Each account's synced study progress in the SQLite store.
#include "server/store/sqlite/sqlite_internal.h"
#include "study/core/mistakes.h"

namespace tavo::server {

using nlohmann::json;

namespace {

using ojson = nlohmann::ordered_json;

// Reads back all of the account's cards and then its games, each in rowid order, as the object
// with "cards" and "games" arrays that sync_progress answers with; an account with no rows gets
// two empty arrays.
ojson stored_progress(SQLite::Database& db, std::int64_t account_id) {
  ojson stored = {{"cards", ojson::array()}, {"games", ojson::array()}};
  SQLite::Statement cards(db,
                          "SELECT Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Suspended, Misses "
                          "FROM Progress_Cards WHERE Account_ID = ? ORDER BY rowid");
  cards.bind(1, account_id);
  while (cards.executeStep()) {
    // The Card's fields follow the SELECT's first seven columns; suspension and misses start empty
    // and are set only below, from non-null columns.
    Card c{cards.getColumn(0).getString(), cards.getColumn(1).getInt64(), cards.getColumn(2).getInt64(),
           cards.getColumn(3).getString(), cards.getColumn(4).getInt64(), cards.getColumn(5).getInt() != 0,
           cards.getColumn(6).getString(), std::nullopt, std::nullopt};
    if (!cards.getColumn(7).isNull()) c.suspended = cards.getColumn(7).getInt() != 0;
    if (!cards.getColumn(8).isNull()) c.misses = cards.getColumn(8).getInt64();
    stored["cards"].push_back(card_record(c));
  }
  SQLite::Statement games(db,
                          "SELECT Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At "
                          "FROM Progress_Games WHERE Account_ID = ? ORDER BY rowid");
  games.bind(1, account_id);
  while (games.executeStep()) {
    ojson g;
    g["game"] = games.getColumn(0).getString();
    g["title"] = games.getColumn(1).getString();
    g["studied"] = games.getColumn(2).getInt64();
    // A null Last_Studied becomes JSON null rather than an empty string.
    g["last"] = games.getColumn(3).isNull() ? ojson() : ojson(games.getColumn(3).getString());
    g["moves"] = games.getColumn(4).getInt64();
    g["first_try"] = games.getColumn(5).getInt64();
    g["at"] = games.getColumn(6).getString();
    stored["games"].push_back(std::move(g));
  }
  return stored;
}

// The table name is pasted into the SQL text, not bound. COUNT(*) always yields one row, so the
// single executeStep always has a value to read, 0 for an account without rows.
std::int64_t count_rows(SQLite::Database& db, const char* table, std::int64_t account_id) {
  SQLite::Statement q(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE Account_ID = ?");
  q.bind(1, account_id);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// The account's stored progress in bytes: its records' texts and kProgressRecordBytes each.
std::int64_t stored_bytes(SQLite::Database& db, std::int64_t account_id) {
  // Each record costs its text columns' byte lengths plus ?2. CAST AS BLOB makes LENGTH count
  // bytes, not characters. Example: a card whose key, due and time take 5, 10 and 20 bytes adds 35
  // + kProgressRecordBytes. A game's nullable Title and Last_Studied count 0 when null, and
  // COALESCE around each SUM gives 0 for a table with no rows.
  SQLite::Statement q(db,
                      "SELECT (SELECT COALESCE(SUM(LENGTH(CAST(Game_Key AS BLOB)) + LENGTH(CAST(Due AS BLOB)) + "
                      "LENGTH(CAST(Updated_At AS BLOB)) + ?2), 0) FROM Progress_Cards WHERE Account_ID = ?1) + "
                      "(SELECT COALESCE(SUM(LENGTH(CAST(Game_Key AS BLOB)) + COALESCE(LENGTH(CAST(Title AS BLOB)), 0) + "
                      "COALESCE(LENGTH(CAST(Last_Studied AS BLOB)), 0) + LENGTH(CAST(Updated_At AS BLOB)) + ?2), 0) "
                      "FROM Progress_Games WHERE Account_ID = ?1)");
  q.bind(1, account_id);
  // The numbered parameters ?1 and ?2 each appear in both subqueries, so binding indexes 1 and 2
  // once fills every use.
  q.bind(2, kProgressRecordBytes);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// Suspension and misses came with a later client; a database made before them gets the columns
// at its first sync. Null is "never sent": the record goes back without them.
void add_card_extras(SQLite::Database& db) {
  // Each sync runs this check; a missing column is added as a nullable INTEGER, so rows already
  // stored get NULL in it.
  for (const char* column : {"Suspended", "Misses"}) {
    SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info('Progress_Cards') WHERE name = ?");
    q.bind(1, column);
    if (!q.executeStep()) db.exec(std::string("ALTER TABLE Progress_Cards ADD COLUMN ") + column + " INTEGER");
  }
}

// An absent member binds NULL, which the card upsert's COALESCE turns into "keep the stored
// value". A boolean binds as 0 or 1; anything else is read as a 64-bit integer.
void bind_optional(SQLite::Statement& q, int index, const ojson& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end()) q.bind(index);
  else if (it->is_boolean()) q.bind(index, it->get<bool>() ? 1 : 0);
  else q.bind(index, it->get<std::int64_t>());
}

}  // namespace

std::optional<nlohmann::ordered_json> SqliteStore::sync_progress(std::int64_t account_id, const json& received,
                                                                 std::size_t max_cards, std::size_t max_games,
                                                                 std::size_t max_bytes) {
  // Refuses a request whose own counts already exceed the limits before any connection is taken;
  // nullopt is the refusal.
  const ojson incoming = incoming_progress(received);
  if (incoming["cards"].size() > max_cards || incoming["games"].size() > max_games) return std::nullopt;

  // The leased connection serves both the write transaction and the read that follows.
  Pool::Lease db(*pool_);
  {
    // The write itself: one row per received record, each replacing a stored one that is not
    // newer. One writer at a time, so two syncs of one account cannot lose each other's records.
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    // Inside the IMMEDIATE transaction, so an added column is rolled back with the rest if the
    // sync fails.
    add_card_extras(*db);
    // A record without suspension or misses (an older client) keeps what is stored.
    SQLite::Statement add_card(*db,
                               "INSERT INTO Progress_Cards (Account_ID, Game_Key, Move, Step, Due, Lapses, Active, "
                               "Updated_At, Suspended, Misses) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT (Account_ID, Game_Key, Move) DO UPDATE SET Step = excluded.Step, "
                               "Due = excluded.Due, Lapses = excluded.Lapses, Active = excluded.Active, "
                               "Updated_At = excluded.Updated_At, Suspended = COALESCE(excluded.Suspended, Suspended), "
                               "Misses = COALESCE(excluded.Misses, Misses) WHERE excluded.Updated_At >= Updated_At");
    // The upsert's WHERE compares Updated_At as text, so a stored row is replaced only when the
    // incoming time sorts at or after it. With equal times the incoming record wins, so sending
    // the same record again rewrites identical values.
    for (const ojson& c : incoming["cards"]) {
      // One prepared statement serves every record; reset clears the last execution before the new
      // values are bound.
      add_card.reset();
      add_card.bind(1, account_id);
      add_card.bind(2, c["game"].get<std::string>());
      add_card.bind(3, c["move"].get<std::int64_t>());
      add_card.bind(4, c["step"].get<std::int64_t>());
      add_card.bind(5, c["due"].get<std::string>());
      add_card.bind(6, c["lapses"].get<std::int64_t>());
      add_card.bind(7, c["active"].get<bool>() ? 1 : 0);
      add_card.bind(8, c["at"].get<std::string>());
      bind_optional(add_card, 9, c, "suspended");
      bind_optional(add_card, 10, c, "misses");
      add_card.exec();
    }
    SQLite::Statement add_game(*db,
                               "INSERT INTO Progress_Games (Account_ID, Game_Key, Title, Studied, Last_Studied, "
                               "Moves, First_Try, Updated_At) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT (Account_ID, Game_Key) DO UPDATE SET Title = excluded.Title, "
                               "Studied = excluded.Studied, Last_Studied = excluded.Last_Studied, "
                               "Moves = excluded.Moves, First_Try = excluded.First_Try, "
                               "Updated_At = excluded.Updated_At WHERE excluded.Updated_At >= Updated_At");
    for (const ojson& g : incoming["games"]) {
      add_game.reset();
      add_game.bind(1, account_id);
      add_game.bind(2, g["game"].get<std::string>());
      add_game.bind(3, g["title"].get<std::string>());
      add_game.bind(4, g["studied"].get<std::int64_t>());
      // Any value other than a string is stored as NULL.
      if (g["last"].is_string()) {
        add_game.bind(5, g["last"].get<std::string>());
      } else {
        add_game.bind(5);
      }
      add_game.bind(6, g["moves"].get<std::int64_t>());
      add_game.bind(7, g["first_try"].get<std::int64_t>());
      add_game.bind(8, g["at"].get<std::string>());
      add_game.exec();
    }
    // Limits are checked on what the tables hold after the upserts, since a received record may
    // replace a stored one instead of adding. Example: 95 cards stored, max_cards 100, 10 received
    // of which 6 are new: 101 rows, so the sync is refused.
    if (count_rows(*db, "Progress_Cards", account_id) > static_cast<std::int64_t>(max_cards) ||
        count_rows(*db, "Progress_Games", account_id) > static_cast<std::int64_t>(max_games) ||
        stored_bytes(*db, account_id) > static_cast<std::int64_t>(max_bytes)) {
      // Returning before commit leaves the Transaction to roll back when it goes out of scope.
      return std::nullopt;  // rolled back
    }
    transaction.commit();
  }
  // Read in a transaction of its own, so that the answer is one consistent state.
  SQLite::Transaction read(*db, SQLite::TransactionBehavior::DEFERRED);
  // The answer is everything stored, so it also carries records the client did not send and stored
  // ones that beat the received ones by time.
  return stored_progress(*db, account_id);
}

}  // namespace tavo::server
