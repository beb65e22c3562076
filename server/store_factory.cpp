#include <regex>

#include "server/pg_store.h"
#include "server/server_store.h"

namespace tavo::server {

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
