/*
 * Stores Go game records in an SQLite table named Games and serves the app's queries on it: schema
 * creation and upgrade, adding, reading, updating, deleting, searching, exporting and counting
 * games. A game is added in two steps: prepare_game parses the SGF into column values plus a move
 * hash, then insert_game checks the hash for a duplicate and runs the insert. Every query goes
 * through the single connection in conn, and prepared statements are kept in statements_, insert_
 * and duplicate_, so close() must drop those statements before the connection. In read-only mode
 * an existing file is opened as is; a missing file is replaced by an empty in-memory database that
 * refuses writes.
 */
#include "games_db/games_db.h"
#include "support/read_only_db.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "games_db/sgf_metadata.h"
#include "study/storage/data_folder.h"
#include "support/clock.h"
#include "support/log.h"

namespace fs = std::filesystem;

namespace tavo {
namespace {

auto logger() { return log::get("games_db"); }

// IF NOT EXISTS leaves an existing table untouched, so columns absent from an older file are only
// added by create_or_upgrade through kAddedColumns.
const char* const kCreateGames = R"sql(
CREATE TABLE IF NOT EXISTS Games (
  Game_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  SGF TEXT NOT NULL,
  Game_Record TEXT,
  Hash TEXT,
  Board_Size INTEGER DEFAULT 19,
  Black_Player TEXT,
  Black_Rank TEXT,
  White_Player TEXT,
  White_Rank TEXT,
  Result TEXT,
  Game_Date TEXT,
  Event TEXT,
  Round TEXT,
  Place TEXT,
  Komi REAL,
  Handicap INTEGER,
  Time_Limit TEXT,
  Rules TEXT,
  Annotator TEXT,
  Copyright TEXT,
  Source TEXT,
  User TEXT,
  Game_Name TEXT,
  Game_Comment TEXT,
  Date_Added TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  Date_Modified TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  Num_plays INTEGER,
  Tags TEXT,
  Notes TEXT
))sql";

// Columns that files of earlier versions may lack, with the declaration they are added with.
constexpr std::array<std::pair<const char*, const char*>, 3> kAddedColumns{{
    {"Game_Record", "TEXT"},
    {"Hash", "TEXT"},
    {"Num_plays", "INTEGER"},
}};

// idx_hash is partial because rows without a hash are never looked up by duplicate_id, so they
// need no index entries.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_players ON Games(Black_Player, White_Player)",
    "CREATE INDEX IF NOT EXISTS idx_date ON Games(Game_Date)",
    "CREATE INDEX IF NOT EXISTS idx_event ON Games(Event)",
    "CREATE INDEX IF NOT EXISTS idx_hash ON Games(Hash) WHERE Hash IS NOT NULL",
    // Covers the games list in its load order: without it every row's whole record is read
    // to reach the columns stored after it (seconds with 100,000 games).
    "CREATE INDEX IF NOT EXISTS idx_list ON Games(Date_Added DESC, Game_ID DESC, Black_Player, White_Player, "
    "Result, Game_Date, Event, Num_plays)",
};

// Sort names are only ever taken from this list; search_games uses Date_Added for any other name,
// so caller text never reaches ORDER BY.
constexpr const char* kSortColumns[] = {"Date_Added", "Game_Date", "Black_Player", "White_Player",
                                        "Event",      "Result",    "Game_ID"};

// Only names of the fixed column list ever reach SQL text.
const std::string& checked_column(const std::string& name) {
  // The match is exact and case-sensitive, so "game_id" throws even though SQLite itself would
  // accept it.
  const auto& cols = games_columns();
  if (std::find(cols.begin(), cols.end(), name) == cols.end())
    throw std::invalid_argument("not a column of Games: " + name);
  return name;
}

// Double quotes make SQLite read the name as an identifier, e.g. User becomes "User".
std::string quoted(const std::string& column) { return "\"" + column + "\""; }

std::string upper(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values,
  // which is undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// For id 42 the message is "DUPLICATE_FOUND:42"; the id is kept as well, so callers can open the
// existing game.
DuplicateGameError::DuplicateGameError(std::int64_t existing_id)
    : std::runtime_error("DUPLICATE_FOUND:" + std::to_string(existing_id)), existing_id_(existing_id) {}

const std::vector<std::string>& games_columns() {
  // Same order as the CREATE TABLE statement; insert_columns and game_to_json derive their order
  // from this list.
  static const std::vector<std::string> columns = {
      "Game_ID",      "SGF",        "Game_Record", "Hash",         "Board_Size",   "Black_Player",
      "Black_Rank",   "White_Player", "White_Rank", "Result",      "Game_Date",    "Event",
      "Round",        "Place",      "Komi",        "Handicap",     "Time_Limit",   "Rules",
      "Annotator",    "Copyright",  "Source",      "User",         "Game_Name",    "Game_Comment",
      "Date_Added",   "Date_Modified", "Num_plays", "Tags",        "Notes"};
  return columns;
}

// row_to_json yields nlohmann::json, whose objects keep keys sorted; copying into ordered_json
// puts the fixed columns first in table order, then any other keys in the sorted order of plain.
nlohmann::ordered_json game_to_json(const Row& game) {
  const nlohmann::json plain = row_to_json(game);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const std::string& c : games_columns())
    if (plain.contains(c)) out[c] = plain[c];
  for (const auto& [name, value] : plain.items())
    if (!out.contains(name)) out[name] = value;
  return out;
}

nlohmann::json statistics_to_json(const GamesStatistics& stats) {
  nlohmann::json out;
  out["total_games"] = stats.total_games;
  out["by_board_size"] = nlohmann::json::object();
  // JSON object keys must be strings, so size 19 becomes the key "19".
  for (const auto& [size, n] : stats.by_board_size) out["by_board_size"][std::to_string(size)] = n;
  out["by_result"] = nlohmann::json::object();
  for (const auto& [result, n] : stats.by_result) out["by_result"][result] = n;
  auto players = [](const std::vector<PlayerCount>& list, const char* column) {
    nlohmann::json arr = nlohmann::json::array();
    for (const PlayerCount& p : list) arr.push_back({{column, p.name}, {"count", p.count}});
    return arr;
  };
  out["top_black_players"] = players(stats.top_black_players, "Black_Player");
  out["top_white_players"] = players(stats.top_white_players, "White_Player");
  return out;
}

fs::path default_games_db_file() {
  return storage::resource_dir() / "tavo_games_db" / "data" / "go_games.db";
}

// A bare file name has no parent path, so create_directories is skipped for it. The schema is
// brought up to date on every writable open.
GamesDatabase::GamesDatabase(std::optional<fs::path> path)
    : path_(path ? std::move(*path) : default_games_db_file()) {
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
  connect();
  create_or_upgrade();
}

// The file is never upgraded here: a file lacking added columns stays as it is.
GamesDatabase::GamesDatabase(fs::path path, ReadOnly) : path_(std::move(path)), read_only_(true) { connect(); }

GamesDatabase::~GamesDatabase() { close(); }

void GamesDatabase::connect() {
  // Calling connect on an open database does nothing, so it can follow close() to reopen.
  if (conn) return;
  if (read_only_) {
    std::error_code ec;
    if (fs::exists(path_, ec)) {
      conn = open_read_only(path_);
    } else {
      // The schema must be created before query_only is set, because create_or_upgrade writes;
      // reads then return empty results instead of failing on a missing file.
      conn = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
      create_or_upgrade();
      conn->exec("PRAGMA query_only = 1");
    }
    return;
  }
  // OPEN_CREATE makes the file when missing. The connection only goes into conn after
  // configure_connection succeeds, so a throw there leaves conn empty and connect can be tried
  // again.
  auto db = std::make_unique<SQLite::Database>(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  configure_connection(*db);
  conn = std::move(db);
}

void GamesDatabase::close() {
  // Statements must go before their connection.
  statements_.clear();
  insert_.reset();
  duplicate_.reset();
  // Afterwards db() throws logic_error until connect() runs again.
  conn.reset();
}

SQLite::Database& GamesDatabase::db() {
  if (!conn) throw std::logic_error("the games database is closed");
  return *conn;
}

// Statements are keyed by their exact SQL text; the first lookup makes an empty slot, which ready
// fills.
SQLite::Statement& GamesDatabase::cached(const std::string& sql) { return ready(statements_[sql], sql); }

SQLite::Statement& GamesDatabase::ready(std::unique_ptr<SQLite::Statement>& slot, const std::string& sql) {
  if (!slot) {
    slot = std::make_unique<SQLite::Statement>(db(), sql);
  } else {
    // A failed last run leaves its error in the statement; that error is not this call's.
    (void)slot->tryReset();
    // Clearing sets every parameter back to NULL, so a value bound for the previous run cannot
    // leak into this one.
    slot->clearBindings();
  }
  return *slot;
}

void GamesDatabase::create_or_upgrade() {
  SQLite::Database& d = db();
  // If any step throws, the uncommitted transaction rolls back, so a file is never left half
  // upgraded.
  SQLite::Transaction tx(d);
  d.exec(kCreateGames);
  std::vector<std::string> present;
  {
    // The block destroys this statement before the ALTER TABLE statements run.
    SQLite::Statement info(d, "PRAGMA table_info(Games)");
    while (info.executeStep()) present.push_back(info.getColumn("name").getString());
  }
  for (const auto& [column, declaration] : kAddedColumns) {
    if (std::find(present.begin(), present.end(), column) != present.end()) continue;
    d.exec(std::string("ALTER TABLE Games ADD COLUMN ") + column + " " + declaration);
    logger()->info("Added column {} to Games", column);
  }
  // Indexes come after the columns are added because idx_hash and idx_list name Hash and
  // Num_plays, which an older file may lack.
  for (const char* index : kIndexes) d.exec(index);
  tx.commit();
}

std::optional<std::int64_t> GamesDatabase::duplicate_id(const std::string& hash) {
  // generate_move_hash gives an empty hash for a record without moves, so such games never count
  // as duplicates.
  if (hash.empty()) return std::nullopt;
  // When several rows share a hash (possible with skip_duplicate_check), the oldest Game_ID is
  // returned.
  static const std::string sql = "SELECT Game_ID FROM Games WHERE Hash = ? ORDER BY Game_ID LIMIT 1";
  SQLite::Statement& q = ready(duplicate_, sql);
  q.bindNoCopy(1, hash);
  if (!q.executeStep()) return std::nullopt;
  const std::int64_t id = q.getColumn(0).getInt64();
  q.reset();
  return id;
}

std::optional<Row> GamesDatabase::find_duplicate_by_hash(const std::string& hash) {
  const auto id = duplicate_id(hash);
  return id ? get_game(*id) : std::nullopt;
}

std::int64_t GamesDatabase::add_game(const std::string& sgf, bool skip_duplicate_check,
                                     const GameFields& extra_fields) {
  return insert_game(prepare_game(sgf, extra_fields), skip_duplicate_check);
}

const std::vector<std::string>& GamesDatabase::insert_columns() {
  // Game_ID is assigned by AUTOINCREMENT, and the two time stamps take their column defaults.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> out;
    for (const std::string& c : games_columns())
      if (c != "Game_ID" && c != "Date_Added" && c != "Date_Modified") out.push_back(c);
    return out;
  }();
  return columns;
}

namespace {

std::size_t insert_slot(std::string_view column) {
  const auto& cols = GamesDatabase::insert_columns();
  // A column not in the list gives cols.size(); prepare_game uses that to send a field to
  // other_columns, e.g. "Date_Added".
  return static_cast<std::size_t>(std::find(cols.begin(), cols.end(), column) - cols.begin());
}

// Where each metadata field goes among the insert columns.
const std::array<std::size_t, sgf_metadata::kFields>& metadata_slots() {
  // Maps field k of sgf_metadata::read to its insert slot, e.g. field 0, Board_Size, to slot 3,
  // after SGF, Game_Record and Hash.
  static const auto slots = [] {
    std::array<std::size_t, sgf_metadata::kFields> out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = insert_slot(sgf_metadata::columns()[k]);
    return out;
  }();
  return slots;
}

// Binds text without a copy: the values outlive the statement's run.
void bind_in_place(SQLite::Statement& stmt, int index, const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) stmt.bindNoCopy(index, *s);
  else bind_value(stmt, index, v);
}

// The insert of the fixed columns, then those of `other` in map order.
std::string insert_sql(const GameFields& other) {
  // Column order here must match the binding order in insert_game: fixed values first, then other
  // columns in map order. With one extra field, one quoted name and one more "?" are appended.
  std::string names, marks;
  for (const std::string& c : GamesDatabase::insert_columns()) {
    names += (names.empty() ? "" : ", ") + quoted(c);
    marks += marks.empty() ? "?" : ", ?";
  }
  for (const auto& [name, value] : other) {
    names += ", " + quoted(checked_column(name));
    marks += ", ?";
  }
  return "INSERT INTO Games (" + names + ") VALUES (" + marks + ")";
}

}  // namespace

PreparedGame GamesDatabase::prepare_game(std::string sgf, const GameFields& extra_fields) {
  // Every extra name is checked before any parsing, so a bad name throws before work is done.
  for (const auto& [name, value] : extra_fields) checked_column(name);
  static const std::size_t kSgf = insert_slot("SGF"), kRecord = insert_slot("Game_Record"), kHash = insert_slot("Hash"),
                           kPlays = insert_slot("Num_plays");
  PreparedGame game;
  game.values.resize(insert_columns().size());
  sgf_metadata::Fields meta = sgf_metadata::read(sgf);
  const auto& slots = metadata_slots();
  for (std::size_t k = 0; k < meta.size(); ++k)
    if (meta[k]) game.values[slots[k]] = std::move(*meta[k]);
  // The hash and play count are taken from the moves before they are moved into the row; e.g.
  // ";B[pd];W[dp]" gives Num_plays 2.
  std::string moves = extract_main_line(sgf);
  game.hash = generate_move_hash(moves);
  game.values[kHash] = game.hash;
  game.values[kPlays] = static_cast<std::int64_t>(std::count(moves.begin(), moves.end(), ';'));
  game.values[kRecord] = std::move(moves);
  // Extra fields are applied after the parsed values, so they replace them, e.g. a given
  // Black_Player wins over PB.
  for (const auto& [name, value] : extra_fields) {
    const std::size_t slot = insert_slot(name);
    if (slot < game.values.size()) game.values[slot] = value;
    else game.other_columns[name] = value;
  }
  // SGF is moved last because read and extract_main_line use it above; an extra "SGF" field is
  // overwritten here.
  game.values[kSgf] = std::move(sgf);
  return game;
}

std::int64_t GamesDatabase::insert_game(const PreparedGame& game, bool skip_duplicate_check) {
  if (!skip_duplicate_check) {
    if (const auto existing = duplicate_id(game.hash)) throw DuplicateGameError(*existing);
  }
  // Outside an import's batch the insert commits when the statement finishes.
  static const std::string fixed_sql = insert_sql({});
  // The fixed-column insert keeps its own slot; a set of extra columns gets a cached statement
  // keyed by its SQL.
  SQLite::Statement& insert =
      game.other_columns.empty() ? ready(insert_, fixed_sql) : cached(insert_sql(game.other_columns));
  int index = 1;
  // Text is bound without copying; game stays alive for the whole call, through exec.
  for (const Value& value : game.values) bind_in_place(insert, index++, value);
  for (const auto& [name, value] : game.other_columns) bind_in_place(insert, index++, value);
  insert.exec();
  // The row id is read before reset, right after this statement's insert.
  const std::int64_t id = db().getLastInsertRowid();
  insert.reset();
  return id;
}

std::optional<Row> GamesDatabase::get_game(std::int64_t game_id) {
  SQLite::Statement& q = cached("SELECT * FROM Games WHERE Game_ID = ?");
  q.bind(1, static_cast<int64_t>(game_id));
  if (!q.executeStep()) return std::nullopt;
  // The row is copied out before reset, which discards the current result row.
  Row row = Row::from_statement(q);
  q.reset();
  return row;
}

bool GamesDatabase::update_game(std::int64_t game_id, const GameFields& fields) {
  // An empty field map touches nothing, not even Date_Modified.
  if (fields.empty()) return false;
  std::string sets;
  std::vector<const Value*> values;
  for (const auto& [name, value] : fields) {
    // If Date_Modified is the only field given, the update still runs and only sets the time
    // stamp.
    if (checked_column(name) == "Date_Modified") continue;  // the update's own time stamp wins
    sets += quoted(name) + " = ?, ";
    values.push_back(&value);
  }
  sets += "Date_Modified = ?";
  // Not cached: the SQL text differs with each set of field names. The result is true only when a
  // row with that id exists.
  SQLite::Statement q(db(), "UPDATE Games SET " + sets + " WHERE Game_ID = ?");
  int index = 1;
  for (const Value* v : values) bind_value(q, index++, *v);
  q.bind(index++, clock::now_local_iso());
  q.bind(index, static_cast<int64_t>(game_id));
  return q.exec() > 0;
}

bool GamesDatabase::delete_game(std::int64_t game_id) {
  SQLite::Statement q(db(), "DELETE FROM Games WHERE Game_ID = ?");
  q.bind(1, static_cast<int64_t>(game_id));
  return q.exec() > 0;
}

std::vector<Row> GamesDatabase::search_games(const GameSearchFilters& filters, const std::string& sort_by,
                                             const std::string& sort_order, std::int64_t limit,
                                             std::int64_t offset) {
  std::vector<std::string> conditions;
  std::vector<std::string> params;
  // The filter text is wrapped in %, giving a substring match; any % or _ typed in it also act as
  // wildcards.
  auto like = [](const std::string& text) { return "%" + text + "%"; };
  // A player filter matches either colour and replaces the black and white filters.
  if (!filters.player.empty()) {
    conditions.push_back("(Black_Player LIKE ? OR White_Player LIKE ?)");
    params.push_back(like(filters.player));
    params.push_back(like(filters.player));
  } else {
    if (!filters.black_player.empty()) {
      conditions.push_back("Black_Player LIKE ?");
      params.push_back(like(filters.black_player));
    }
    if (!filters.white_player.empty()) {
      conditions.push_back("White_Player LIKE ?");
      params.push_back(like(filters.white_player));
    }
  }
  if (!filters.event.empty()) {
    conditions.push_back("Event LIKE ?");
    params.push_back(like(filters.event));
  }
  // Dates are compared as text, so the bounds only work for values stored in a form that sorts as
  // text.
  if (!filters.date_from.empty()) {
    conditions.push_back("Game_Date >= ?");
    params.push_back(filters.date_from);
  }
  if (!filters.date_to.empty()) {
    conditions.push_back("Game_Date <= ?");
    params.push_back(filters.date_to);
  }
  if (!filters.result.empty()) {
    conditions.push_back("Result = ?");
    params.push_back(filters.result);
  }

  std::string column = "Date_Added";
  for (const char* c : kSortColumns)
    if (sort_by == c) column = c;
  const std::string order_upper = upper(sort_order);
  // The order is accepted in any case; anything else becomes DESC.
  const std::string order = (order_upper == "ASC" || order_upper == "DESC") ? order_upper : "DESC";

  std::string sql = "SELECT * FROM Games";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY " + column + " " + order;
  // Game_ID breaks ties in the same direction, so pages stay stable; e.g. "Event", "asc" gives
  // ORDER BY Event ASC, Game_ID ASC.
  if (column != "Game_ID") sql += ", Game_ID " + order;
  sql += " LIMIT ? OFFSET ?";

  SQLite::Statement q(db(), sql);
  int index = 1;
  for (const std::string& p : params) q.bind(index++, p);
  q.bind(index++, static_cast<int64_t>(limit));
  q.bind(index, static_cast<int64_t>(offset));
  return fetch_rows(q);
}

std::vector<Row> GamesDatabase::get_all_games(std::int64_t limit, std::int64_t offset, const std::string& sort_by,
                                              const std::string& sort_order) {
  return search_games({}, sort_by, sort_order, limit, offset);
}

std::int64_t GamesDatabase::get_game_count() {
  return db().execAndGet("SELECT COUNT(*) FROM Games").getInt64();
}

// Returns false when the game is missing or its SGF is empty or NULL; open or write failures throw
// FileError.
bool GamesDatabase::export_sgf_file(std::int64_t game_id, const fs::path& out) {
  const auto game = get_game(game_id);
  if (!game) return false;
  const auto sgf = game->get_optional_text("SGF");
  if (!sgf || sgf->empty()) return false;
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) throw FileError("cannot write " + out.string() + ": " + std::strerror(errno));
  // The guard closes the file on every return and throw.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  // Binary mode writes the stored bytes unchanged; the flush surfaces buffered write errors here
  // rather than at close.
  if (std::fwrite(sgf->data(), 1, sgf->size(), f) != sgf->size() || std::fflush(f) != 0)
    throw FileError("cannot write " + out.string() + ": " + std::strerror(errno));
  return true;
}

GamesStatistics GamesDatabase::get_statistics() {
  SQLite::Database& d = db();
  GamesStatistics stats;
  stats.total_games = d.execAndGet("SELECT COUNT(*) FROM Games").getInt64();
  {
    // The NULL filter keeps SQL NULL sizes out of the map, which only holds whole numbers.
    SQLite::Statement q(d, "SELECT Board_Size, COUNT(*) FROM Games WHERE Board_Size IS NOT NULL GROUP BY Board_Size");
    while (q.executeStep()) stats.by_board_size[q.getColumn(0).getInt64()] += q.getColumn(1).getInt64();
  }
  {
    SQLite::Statement q(d, "SELECT Result, COUNT(*) FROM Games WHERE Result IS NOT NULL AND Result <> '' GROUP BY Result");
    while (q.executeStep()) stats.by_result[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
  }
  auto top = [&](const char* sql) {
    std::vector<PlayerCount> out;
    SQLite::Statement q(d, sql);
    while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64()});
    return out;
  };
  // Ties in count are ordered by name, so the top ten are repeatable.
  stats.top_black_players = top(
      "SELECT Black_Player, COUNT(*) AS n FROM Games WHERE Black_Player IS NOT NULL AND Black_Player <> '' "
      "GROUP BY Black_Player ORDER BY n DESC, Black_Player LIMIT 10");
  stats.top_white_players = top(
      "SELECT White_Player, COUNT(*) AS n FROM Games WHERE White_Player IS NOT NULL AND White_Player <> '' "
      "GROUP BY White_Player ORDER BY n DESC, White_Player LIMIT 10");
  return stats;
}

}  // namespace tavo
