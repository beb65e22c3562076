// Collections, their games as an import adds them, one game's record, and reports, in the SQLite
// store.
#include <stdexcept>
#include <unordered_set>

#include "server/store/sqlite/sqlite_internal.h"
#include "support/clock.h"
#include "support/sha256.h"

namespace tavo::server {

using nlohmann::json;
using namespace sqlite_store;

void SqliteStore::put_collection(const Collection& c) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "INSERT INTO Collections (Code, Position, Name_En, Name_Uk, About_En, About_Uk) "
                      "VALUES (?1, (SELECT COALESCE(MAX(Position), 0) + 1 FROM Collections), ?2, ?3, ?4, ?5) "
                      "ON CONFLICT (Code) DO UPDATE SET Name_En = ?2, Name_Uk = ?3, About_En = ?4, About_Uk = ?5");
  q.bind(1, c.code);
  q.bind(2, c.name_en);
  q.bind(3, c.name_uk);
  q.bind(4, c.about_en);
  q.bind(5, c.about_uk);
  q.exec();
}

namespace {

// Inserts one record unless the collection holds it already; true when inserted. Records
// and their digests live apart from the summaries so that searches scan only short rows;
// the collection's total is kept with it so that unfiltered pages need no count. An import
// runs these four statements per game, so they are prepared once per connection.
bool insert_game(SQLite::Database& db, StatementCache& cache, const std::string& collection, const std::string& sgf,
                 const GameFacts& f) {
  sqlite3* handle = db.getHandle();
  const std::string digest = sha256_hex(sgf);
  {
    InUse known(cache, handle, "SELECT 1 FROM Game_Records WHERE Collection = ? AND SGF_Digest = ?");
    known.text(1, collection);
    known.text(2, digest);
    if (known.step()) return false;
  }
  {
    InUse total(cache, handle, "UPDATE Collections SET Total = Total + 1 WHERE Code = ?");
    total.text(1, collection);
    total.step();
    if (sqlite3_changes(handle) != 1) throw std::invalid_argument("No collection " + collection);
  }
  {
    InUse q(cache, handle,
            "INSERT INTO Games (Collection, Black_Player, Black_Rank, White_Player, White_Rank, Result, "
            "Game_Date, Tournament, Num_Moves) VALUES (?,?,?,?,?,?,?,?,?)");
    q.text(1, collection);
    int i = 2;
    for (const std::string* text : {&f.black_player, &f.black_rank, &f.white_player, &f.white_rank, &f.result,
                                    &f.game_date, &f.tournament}) {
      q.text(i++, *text, true);
    }
    q.number(i, f.num_moves);
    q.step();
  }
  const std::int64_t id = sqlite3_last_insert_rowid(handle);
  InUse record(cache, handle, "INSERT INTO Game_Records (Game_ID, Collection, SGF_Digest, SGF) VALUES (?, ?, ?, ?)");
  record.number(1, id);
  record.text(2, collection);
  record.text(3, digest);
  record.text(4, sgf);
  record.step();
  return true;
}

}  // namespace

std::optional<std::int64_t> SqliteStore::add_game(const std::string& collection, const std::string& sgf,
                                                  const GameFacts& f) {
  Pool::Lease db(*pool_);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  if (!insert_game(*db, pool_->cache(*db), collection, sgf, f)) return std::nullopt;
  const std::int64_t id = (*db).getLastInsertRowid();
  transaction.commit();
  return id;
}

namespace {

// The search tables filled from the games above an id at once: the new distinct values, the
// kept counts and the dates, each summed over the rows rather than bumped row by row.
const char* const kBulkFill[] = {
    "INSERT OR IGNORE INTO Search_Values (Field, Value) "
    "SELECT 0, Black_Player FROM Games WHERE Game_ID > ?1 AND Black_Player IS NOT NULL "
    "UNION SELECT 0, White_Player FROM Games WHERE Game_ID > ?1 AND White_Player IS NOT NULL "
    "UNION SELECT 1, Tournament FROM Games WHERE Game_ID > ?1 AND Tournament IS NOT NULL",
    "INSERT INTO Search_Counts (Side, Value, Games) SELECT * FROM ("
    "SELECT 0, Black_Player, COUNT(*) FROM Games WHERE Game_ID > ?1 AND Black_Player IS NOT NULL GROUP BY Black_Player "
    "UNION ALL SELECT 1, White_Player, COUNT(*) FROM Games WHERE Game_ID > ?1 AND White_Player IS NOT NULL "
    "GROUP BY White_Player "
    "UNION ALL SELECT 2, Tournament, COUNT(*) FROM Games WHERE Game_ID > ?1 AND Tournament IS NOT NULL "
    "GROUP BY Tournament) WHERE true "
    "ON CONFLICT (Side, Value) DO UPDATE SET Games = Games + excluded.Games",
    "INSERT INTO Search_Dates (Collection, Game_Date, Games) "
    "SELECT Collection, Game_Date, COUNT(*) FROM Games WHERE Game_ID > ?1 AND Game_Date IS NOT NULL "
    "GROUP BY Collection, Game_Date "
    "ON CONFLICT (Collection, Game_Date) DO UPDATE SET Games = Games + excluded.Games",
};

// A larger page cache for the import's transaction: the rows go into nine indexes at scattered
// places. The connection's own size comes back after.
class ImportCache {
 public:
  explicit ImportCache(SQLite::Database& db) : db_(db), size_(db.execAndGet("PRAGMA cache_size").getInt()) {
    db_.exec("PRAGMA cache_size = -65536");
  }
  ~ImportCache() {
    try {
      db_.exec("PRAGMA cache_size = " + std::to_string(size_));
    } catch (const std::exception&) {
      // Only memory is at stake.
    }
  }
  ImportCache(const ImportCache&) = delete;
  ImportCache& operator=(const ImportCache&) = delete;

 private:
  SQLite::Database& db_;
  int size_;
};

}  // namespace

// One transaction: the records the collection lacks go in as rows with the per-game triggers
// dropped, then the search tables, the collection's total and the count of changes are filled
// once from the new rows, and the triggers come back. A failure or a kill anywhere leaves the
// store as it was before the batch.
std::size_t SqliteStore::add_games(const std::string& collection,
                                   const std::vector<std::pair<std::string, GameFacts>>& games) {
  if (games.empty()) return 0;
  Pool::Lease db(*pool_);
  sqlite3* handle = (*db).getHandle();
  StatementCache& cache = pool_->cache(*db);
  ImportCache bigger_cache(*db);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  {
    InUse known(cache, handle, "SELECT 1 FROM Collections WHERE Code = ?");
    known.text(1, collection);
    if (!known.step()) throw std::invalid_argument("No collection " + collection);
  }
  // The new records in the batch's order, the first of repeats.
  std::vector<std::pair<std::size_t, std::string>> fresh;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < games.size(); ++i) {
    std::string digest = sha256_hex(games[i].first);
    if (!seen.insert(digest).second) continue;
    InUse known(cache, handle, "SELECT 1 FROM Game_Records WHERE Collection = ? AND SGF_Digest = ?");
    known.text(1, collection);
    known.text(2, digest);
    if (!known.step()) fresh.emplace_back(i, std::move(digest));
  }
  if (fresh.empty()) return 0;
  const std::int64_t before = single_number(*db, cache, Sql{}.add("SELECT COALESCE(MAX(Game_ID), 0) FROM Games"));
  (*db).exec(kDropGamesAddedTriggers);
  for (const auto& [i, digest] : fresh) {
    const GameFacts& f = games[i].second;
    {
      InUse q(cache, handle,
              "INSERT INTO Games (Collection, Black_Player, Black_Rank, White_Player, White_Rank, Result, "
              "Game_Date, Tournament, Num_Moves) VALUES (?,?,?,?,?,?,?,?,?)");
      q.text(1, collection);
      int k = 2;
      for (const std::string* text : {&f.black_player, &f.black_rank, &f.white_player, &f.white_rank, &f.result,
                                      &f.game_date, &f.tournament}) {
        q.text(k++, *text, true);
      }
      q.number(k, f.num_moves);
      q.step();
    }
    InUse record(cache, handle, "INSERT INTO Game_Records (Game_ID, Collection, SGF_Digest, SGF) VALUES (?, ?, ?, ?)");
    record.number(1, sqlite3_last_insert_rowid(handle));
    record.text(2, collection);
    record.text(3, digest);
    record.text(4, games[i].first);
    record.step();
  }
  for (const char* fill : kBulkFill) {
    InUse q(cache, handle, fill);
    q.number(1, before);
    q.step();
  }
  {
    InUse total(cache, handle, "UPDATE Collections SET Total = Total + ? WHERE Code = ?");
    total.number(1, static_cast<std::int64_t>(fresh.size()));
    total.text(2, collection);
    total.step();
  }
  {
    InUse changed(cache, handle, "UPDATE Games_Changes SET Changes = Changes + 1 WHERE Id = 1");
    changed.step();
  }
  (*db).exec(kGamesAddedTriggers);
  transaction.commit();
  return fresh.size();
}

json SqliteStore::collections() {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db,
                      "SELECT Code, Name_En, Name_Uk, About_En, About_Uk, Total FROM Collections ORDER BY Position");
  json list = json::array();
  while (q.executeStep()) {
    list.push_back({{"code", q.getColumn(0).getString()},
                    {"name_en", q.getColumn(1).getString()},
                    {"name_uk", q.getColumn(2).getString()},
                    {"about_en", q.getColumn(3).getString()},
                    {"about_uk", q.getColumn(4).getString()},
                    {"total", q.getColumn(5).getInt64()}});
  }
  return json{{"collections", list}};
}

std::optional<json> SqliteStore::game(std::int64_t id) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, std::string("SELECT ") + kSummaryColumns +
                               ", (SELECT SGF FROM Game_Records r WHERE r.Game_ID = Games.Game_ID) "
                               "FROM Games WHERE Game_ID = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  json info = summary(q);
  return json{{"game_id", id}, {"sgf", q.getColumn(10).getString()}, {"tournament", info["tournament"]}, {"info", info}};
}

bool SqliteStore::has_game(std::int64_t id) {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT 1 FROM Games WHERE Game_ID = ?");
  q.bind(1, id);
  return q.executeStep();
}

std::int64_t SqliteStore::report_count() {
  Pool::Lease db(*pool_);
  SQLite::Statement q(*db, "SELECT COUNT(*) FROM Reports");
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace tavo::server
