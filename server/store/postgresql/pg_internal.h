#pragma once
// The PostgreSQL store's pieces share these: the pool, the advisory locks, statements with
// numbered parameters, and a game's row as the answer's object.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "server/connection_pool.h"
#include "server/store/games_mirror.h"
#include "server/store/postgresql/pg_store.h"
#include "support/utf8.h"

namespace tavo::server {

struct PgStore::Pool : ConnectionPool<pqxx::connection> {
  MirrorHolder mirror;
};

}  // namespace tavo::server

namespace tavo::server::pg_store {

using nlohmann::json;
using Lease = PgStore::Pool::Lease;

// Keys of the advisory locks that put one process at a time through a step.
constexpr long kSchemaLock = 0x7461766f01;
constexpr long kAccountsLock = 0x7461766f02;
constexpr long kCollectionsLock = 0x7461766f03;
constexpr long kImportLock = 0x7461766f05;

const char* const kSummaryColumns =
    "Game_ID, Black_Player, Black_Rank, White_Player, White_Rank, Result, Game_Date, Tournament, "
    "Num_Moves, Collection";

inline std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

inline std::int64_t unix_micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// PostgreSQL text holds valid UTF-8 without NUL; a value outside that cannot be stored or match.
inline bool storable(const std::string& text) {
  return utf8::first_invalid(text) == std::string::npos && text.find('\0') == std::string::npos;
}

inline const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

inline json text_or_null(const pqxx::field& f) { return f.is_null() ? json(nullptr) : json(f.c_str()); }

inline json summary(const pqxx::row& r) {
  return json{{"game_id", r[0].as<std::int64_t>()},  {"black_player", text_or_null(r[1])},
              {"black_rank", text_or_null(r[2])},    {"white_player", text_or_null(r[3])},
              {"white_rank", text_or_null(r[4])},    {"result", text_or_null(r[5])},
              {"game_date", text_or_null(r[6])},     {"tournament", text_or_null(r[7])},
              {"num_moves", r[8].as<std::int64_t>()}, {"collection", r[9].c_str()}};
}

// A statement's text with numbered parameters and their values.
struct Sql {
  std::string text;
  std::vector<std::string> values;

  // The placeholder of a new parameter.
  std::string param(std::string value) {
    values.push_back(std::move(value));
    return "$" + std::to_string(values.size());
  }
  pqxx::result run(pqxx::transaction_base& t) const {
    std::vector<const char*> raw;
    for (const std::string& v : values) raw.push_back(v.c_str());
    return t.exec_params(text, pqxx::prepare::make_dynamic_params(raw));
  }
};

// The same object as summary() in the serializer's text: members in name order, no blanks.
void append_summary(std::string& out, const pqxx::row& r);

// The count of changes to the games this transaction sees.
std::int64_t games_changes(pqxx::transaction_base& t);
// Every game's collection, date and sort ranks and answer object, in the transaction's snapshot.
std::shared_ptr<const GamesMirror> read_mirror(pqxx::transaction_base& t, std::int64_t changes);
// Reads the mirror in a snapshot of its own on a connection of the pool and hands it to the
// pool's holder.
void read_mirror_into(PgStore::Pool& pool);

}  // namespace tavo::server::pg_store
