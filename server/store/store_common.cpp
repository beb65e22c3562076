// What every store shares: the search's sort names and LIKE patterns, received progress put in
// order, and the choice of store a --db value makes.
#include <regex>

#include <SQLiteCpp/SQLiteCpp.h>

#include "server/store/postgresql/pg_store.h"
#include "server/store/server_store.h"
#include "server/store/sqlite/sqlite_store.h"
#include "study/core/mistakes.h"

namespace tavo::server {
namespace {

// Sort names of the search and their columns; the only names that reach the SQL text.
const std::pair<const char*, const char*> kSortColumns[] = {
    {"id", "Game_ID"},         {"black", "Black_Player"}, {"white", "White_Player"},
    {"result", "Result"},      {"date", "Game_Date"},     {"tournament", "Tournament"},
    {"moves", "Num_Moves"},
};

}  // namespace

nlohmann::ordered_json incoming_progress(const nlohmann::json& received) {
  // A scratch deck skips unreadable records and keeps the newest of repeats.
  SQLite::Database scratch(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  MistakeStore deck(scratch);
  deck.merge(received);
  scratch.exec("UPDATE Mistake_Cards SET Synced = 0; UPDATE Game_Progress SET Synced = 0");
  return deck.unsynced();
}

const char* sort_column(const std::string& name) {
  for (const auto& [sort_name, column] : kSortColumns) {
    if (name == sort_name) return column;
  }
  return "Game_Date";
}

std::string like_pattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

bool is_sort_column(const std::string& name) {
  for (const auto& [sort_name, column] : kSortColumns) {
    if (name == sort_name) return true;
  }
  return false;
}

bool is_postgresql_uri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string printable_db(const std::string& db) {
  if (!is_postgresql_uri(db)) return db;
  // user:password@ in the authority, and a password=... parameter anywhere.
  static const std::regex in_authority(R"(^(postgres(ql)?://[^/?#@:]*):[^/?#@]*@)");
  static const std::regex in_parameter(R"(([?&]password=)[^&#]*)", std::regex::icase);
  std::string out = std::regex_replace(db, in_authority, "$1:***@");
  return std::regex_replace(out, in_parameter, "$1***");
}

std::unique_ptr<ServerStore> open_server_store(const std::string& db, std::size_t connections) {
  if (is_postgresql_uri(db)) return std::make_unique<PgStore>(db, connections);
  return std::make_unique<SqliteStore>(db, connections);
}

}  // namespace tavo::server
