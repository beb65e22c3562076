// Collections, their games as an import adds them, one game's record, and reports, in the
// PostgreSQL store.
#include <stdexcept>
#include <unordered_set>

#include "server/store/postgresql/pg_internal.h"
#include "support/clock.h"
#include "support/sha256.h"

namespace tavo::server {

using namespace pg_store;

void PgStore::put_collection(const Collection& c) {
  Lease db(*pool_);
  pqxx::work t(*db);
  // This transaction-scoped lock puts concurrent calls in turn, so two new codes cannot both read
  // the same MAX(Position). For example, positions 1 and 2 give the new code 3. An existing code
  // keeps its Position and Total; only its names and texts change.
  t.exec_params("SELECT pg_advisory_xact_lock($1)", kCollectionsLock);
  t.exec_params("INSERT INTO Collections (Code, Position, Name_En, Name_Uk, About_En, About_Uk) "
                "VALUES ($1, (SELECT COALESCE(MAX(Position), 0) + 1 FROM Collections), $2, $3, $4, $5) "
                "ON CONFLICT (Code) DO UPDATE SET Name_En = $2, Name_Uk = $3, About_En = $4, About_Uk = $5",
                c.code, c.name_en, c.name_uk, c.about_en, c.about_uk);
  t.commit();
}

namespace {

// Importers take turns whatever their collection: every batch writes the search tables' shared
// rows, and turns keep two batches from ever waiting on each other's locks.
void begin_import(pqxx::work& t, const std::string& collection) {
  // The advisory lock lasts until the transaction ends.
  t.exec_params("SELECT pg_advisory_xact_lock($1)", kImportLock);
  // FOR UPDATE locks the collection's row for the batch. An unknown code throws, and the
  // uncommitted work is rolled back.
  if (t.exec_params("SELECT 1 FROM Collections WHERE Code = $1 FOR UPDATE", collection).empty()) {
    throw std::invalid_argument("No collection " + collection);
  }
}

// Inserts one record unless the collection holds it already: its id, or nothing.
std::optional<std::int64_t> insert_game(pqxx::work& t, const std::string& collection, const std::string& sgf,
                                        const GameFacts& f) {
  begin_import(t, collection);
  // The SGF's digest is what detects a record the collection already holds.
  const std::string digest = sha256_hex(sgf);
  if (!t.exec_params("SELECT 1 FROM Game_Records WHERE Collection = $1 AND SGF_Digest = $2", collection, digest)
           .empty()) {
    return std::nullopt;
  }
  // The Total increment and the inserts commit together, or not at all.
  t.exec_params("UPDATE Collections SET Total = Total + 1 WHERE Code = $1", collection);
  const auto id = t.exec_params1("INSERT INTO Games (Collection, Black_Player, Black_Rank, White_Player, White_Rank, "
                                 "Result, Game_Date, Tournament, Num_Moves) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
                                 "RETURNING Game_ID",
                                 collection, text_or_null(f.black_player), text_or_null(f.black_rank),
                                 text_or_null(f.white_player), text_or_null(f.white_rank), text_or_null(f.result),
                                 text_or_null(f.game_date), text_or_null(f.tournament), f.num_moves)[0]
                      .as<std::int64_t>();
  t.exec_params("INSERT INTO Game_Records (Game_ID, Collection, SGF_Digest, SGF) VALUES ($1, $2, $3, $4)", id,
                collection, digest, sgf);
  return id;
}

}  // namespace

std::optional<std::int64_t> PgStore::add_game(const std::string& collection, const std::string& sgf,
                                              const GameFacts& facts) {
  Lease db(*pool_);
  pqxx::work t(*db);
  const auto id = insert_game(t, collection, sgf, facts);
  // A duplicate leaves nothing written, so the transaction is dropped without a commit.
  if (id) t.commit();
  return id;
}

std::size_t PgStore::add_games(const std::string& collection,
                               const std::vector<std::pair<std::string, GameFacts>>& games) {
  // An empty batch returns before taking any lock.
  if (games.empty()) return 0;
  Lease db(*pool_);
  pqxx::work t(*db);
  begin_import(t, collection);
  // A batch is a few statements whatever its size: the records already held are looked up at
  // once, the new ones get their ids at once and go in through COPY.
  std::vector<std::string> digests;
  // `list` becomes an array literal such as "{ab12…,cd34…}". Hex digests need no quoting.
  std::string list;
  for (const auto& game : games) {
    digests.push_back(sha256_hex(game.first));
    list += (list.empty() ? "{" : ",") + digests.back();
  }
  std::unordered_set<std::string> held;
  for (const pqxx::row& r : t.exec_params("SELECT SGF_Digest FROM Game_Records WHERE Collection = $1 AND "
                                          "SGF_Digest = ANY($2::text[])",
                                          collection, list + "}")) {
    held.insert(r[0].c_str());
  }
  std::vector<std::size_t> fresh;  // new records in the batch's order, the first of repeats
  for (std::size_t i = 0; i < games.size(); ++i) {
    // insert() reports true only for a digest not seen before, so games held in the database and
    // repeats within the batch are both skipped. For example, with [A, B, A] and A held, fresh is
    // [1]; with neither held, fresh is [0, 1].
    if (held.insert(digests[i]).second) fresh.push_back(i);
  }
  // When every game is already held, nothing has been written and the transaction is not
  // committed.
  if (fresh.empty()) return 0;
  std::vector<std::int64_t> ids;
  // This reserves one id per fresh game from the Games id sequence. Sorting them ascending gives
  // the k-th fresh game the k-th id in both COPY streams.
  for (const pqxx::row& r : t.exec_params("SELECT nextval(pg_get_serial_sequence('games', 'game_id')) "
                                          "FROM generate_series(1, $1) ORDER BY 1",
                                          static_cast<std::int64_t>(fresh.size()))) {
    ids.push_back(r[0].as<std::int64_t>());
  }
  {
    // stream_to writes through COPY, so the lowercase table and column names are the folded forms
    // of the unquoted identifiers. complete() must finish each stream before the next statement
    // runs on the transaction.
    pqxx::stream_to rows(t, "games",
                         std::vector<std::string>{"game_id", "collection", "black_player", "black_rank", "white_player",
                                                  "white_rank", "result", "game_date", "tournament", "num_moves"});
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      const GameFacts& f = games[fresh[k]].second;
      rows << std::make_tuple(ids[k], collection, text_or_null(f.black_player), text_or_null(f.black_rank),
                              text_or_null(f.white_player), text_or_null(f.white_rank), text_or_null(f.result),
                              text_or_null(f.game_date), text_or_null(f.tournament), f.num_moves);
    }
    rows.complete();
  }
  {
    // Records are streamed after their games, reusing the same ids and digests.
    pqxx::stream_to records(t, "game_records", std::vector<std::string>{"game_id", "collection", "sgf_digest", "sgf"});
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      records << std::make_tuple(ids[k], collection, digests[fresh[k]], games[fresh[k]].first);
    }
    records.complete();
  }
  // Total grows by the number of games actually inserted, not by the batch size.
  t.exec_params("UPDATE Collections SET Total = Total + $1 WHERE Code = $2", static_cast<std::int64_t>(fresh.size()),
                collection);
  t.commit();
  return fresh.size();
}

json PgStore::collections() {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  json list = json::array();
  for (const pqxx::row& r :
       t.exec("SELECT Code, Name_En, Name_Uk, About_En, About_Uk, Total FROM Collections ORDER BY Position")) {
    list.push_back({{"code", r[0].c_str()},
                    {"name_en", r[1].c_str()},
                    {"name_uk", r[2].c_str()},
                    {"about_en", r[3].c_str()},
                    {"about_uk", r[4].c_str()},
                    {"total", r[5].as<std::int64_t>()}});
  }
  return json{{"collections", list}};
}

std::optional<json> PgStore::game(std::int64_t id) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  // The SGF subquery lands at column 10, after kSummaryColumns' ten columns, 0 to 9.
  const pqxx::result r = t.exec_params(std::string("SELECT ") + kSummaryColumns +
                                           ", (SELECT SGF FROM Game_Records r WHERE r.Game_ID = Games.Game_ID) "
                                           "FROM Games WHERE Game_ID = $1",
                                       id);
  if (r.empty()) return std::nullopt;
  json info = summary(r[0]);
  // A game with no record gives an empty "sgf" string.
  return json{{"game_id", id}, {"sgf", r[0][10].is_null() ? "" : r[0][10].c_str()}, {"tournament", info["tournament"]},
              {"info", info}};
}

bool PgStore::has_game(std::int64_t id) {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return !t.exec_params("SELECT 1 FROM Games WHERE Game_ID = $1", id).empty();
}

std::int64_t PgStore::report_count() {
  Lease db(*pool_);
  pqxx::nontransaction t(*db);
  return t.exec("SELECT COUNT(*) FROM Reports")[0][0].as<std::int64_t>();
}

}  // namespace tavo::server
