/*
 * Gathers the games list from a games database whose file is damaged. A normal load is tried
 * first, and only a damage error switches to salvage; any other error propagates. Salvage scans
 * the Games table without indexes from both ends, collects the Game_IDs named by each full index,
 * then fetches the missing ids one at a time, counting the ones that still cannot be read. Rows
 * are kept once per id in a map and finally sorted into the list's usual order.
 */
#include "games_db/games_list_salvage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "support/db_failure.h"
#include "support/log.h"

namespace tavo {
namespace {

auto logger() { return log::get("games_db"); }

bool is_damage(const std::exception& e) { return lasting_failure(e) == DbFailure::Damaged; }

// An identifier from the file's own schema, quoted for SQL text.
std::string quoted_name(const std::string& name) {
  // Each embedded double quote is doubled, so an index named a"b becomes "a""b" and cannot end the
  // identifier early.
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> text_of(SQLite::Statement& q, int i) {
  const SQLite::Column c = q.getColumn(i);
  // NULL stays distinct from empty text, and the byte count keeps text that holds zero bytes
  // whole.
  if (c.isNull()) return std::nullopt;
  return std::string(c.getText(), static_cast<std::size_t>(c.getBytes()));
}

std::optional<std::int64_t> number_of(SQLite::Statement& q, int i) {
  const SQLite::Column c = q.getColumn(i);
  if (c.isInteger()) return c.getInt64();
  // A float is truncated toward zero (12.9 gives 12); text and NULL give nothing.
  if (c.isFloat()) return static_cast<std::int64_t>(c.getDouble());
  return std::nullopt;
}

// Runs a statement as far as the damage lets it; the rows read before it are kept.
void read_until_damage(SQLite::Database& db, const std::string& sql,
                       const std::function<void(SQLite::Statement&)>& row) {
  try {
    // Preparing the statement sits inside the try as well, so damage met while preparing also ends
    // quietly with no rows.
    SQLite::Statement q(db, sql);
    while (q.executeStep()) row(q);
  } catch (const SQLite::Exception& e) {
    if (!is_damage(e)) throw;
  }
}

}  // namespace

GameListLoad load_readable_game_list_entries(SQLite::Database& games_db) {
  try {
    // A normal load reports no unreadable games and no damage.
    return {load_game_list_entries(games_db), 0, false};
  } catch (const SQLite::Exception& e) {
    if (!is_damage(e)) throw;
    logger()->error("Reading the games list of {} failed ({}); reading around the damage", games_db.getFilename(),
                    e.what());
  }
  struct Found {
    GameListEntry entry;
    std::optional<std::string> added;
  };
  // Keyed by Game_ID, so a row read by several passes is kept once, with the later read replacing
  // the earlier.
  std::unordered_map<std::int64_t, Found> rows;
  const std::string select =
      "SELECT Game_ID, Black_Player, White_Player, Result, Game_Date, Event, Num_plays, Date_Added FROM Games ";
  const auto take = [&rows](SQLite::Statement& q) {
    const std::int64_t id = q.getColumn(0).getInt64();
    rows[id] = {make_game_list_entry(id, text_of(q, 1), text_of(q, 2), text_of(q, 3), text_of(q, 4), text_of(q, 5),
                                     number_of(q, 6)),
                text_of(q, 7)};
  };
  // The table from its first row and from its last, past the indexes (which may be what is
  // damaged).
  read_until_damage(games_db, select + "NOT INDEXED ORDER BY Game_ID", take);
  // The descending pass reaches the rows past the damage that the ascending pass stopped before.
  read_until_damage(games_db, select + "NOT INDEXED ORDER BY Game_ID DESC", take);
  // The games the indexes name: any not read yet lies in the damaged part of the table.
  std::vector<std::string> indexes;
  // Only indexes with stored SQL (not automatic ones) and without a WHERE clause, since a partial
  // index names only some games.
  read_until_damage(games_db,
                    "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'Games' "
                    "AND sql IS NOT NULL AND instr(upper(sql), ' WHERE ') = 0",
                    [&indexes](SQLite::Statement& q) { indexes.push_back(q.getColumn(0).getString()); });
  std::unordered_set<std::int64_t> named;
  for (const std::string& index : indexes) {
    read_until_damage(games_db, "SELECT Game_ID FROM Games INDEXED BY " + quoted_name(index),
                      [&named](SQLite::Statement& q) { named.insert(q.getColumn(0).getInt64()); });
  }
  GameListLoad load;
  load.damaged = true;
  // Prepared once and reset for each id.
  SQLite::Statement one(games_db, select + "WHERE Game_ID = ?");
  for (const std::int64_t id : named) {
    if (rows.count(id) != 0) continue;
    try {
      one.reset();
      one.bind(1, static_cast<std::int64_t>(id));
      // An id whose row is not found is neither taken nor counted as unreadable.
      if (one.executeStep()) take(one);
    } catch (const SQLite::Exception& e) {
      if (!is_damage(e)) throw;
      ++load.unreadable;
    }
  }
  std::vector<Found> found;
  found.reserve(rows.size());
  for (auto& [id, row] : rows) found.push_back(std::move(row));
  // Newest Date_Added first (a missing one last), then the newest id, as the list's query.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // An empty optional orders below any value, so b.added < a.added puts a missing Date_Added
    // last; equal dates fall through to the larger id first.
    if (a.added != b.added) return b.added < a.added;
    return a.entry.id > b.entry.id;
  });
  load.entries.reserve(found.size());
  for (Found& r : found) load.entries.push_back(std::move(r.entry));
  logger()->warn("Games list of {}: {} games read around the damage, {} could not be read", games_db.getFilename(),
                 load.entries.size(), load.unreadable);
  return load;
}

}  // namespace tavo
