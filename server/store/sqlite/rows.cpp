// A game's row as the answer's object, as a tree and as text.
#include <charconv>

#include "server/store/answer_text.h"
#include "server/store/sqlite/sqlite_internal.h"

namespace tavo::server::sqlite_store {

using nlohmann::json;

// A NULL column becomes JSON null, any other value its text.
json text_or_null(const SQLite::Column& c) { return c.isNull() ? json(nullptr) : json(c.getString()); }

// Reads columns 0 to 9 in the order of the object's members as written here; the game id and move
// count are read as integers.
json summary(SQLite::Statement& q) {
  return json{{"game_id", q.getColumn(0).getInt64()},   {"black_player", text_or_null(q.getColumn(1))},
              {"black_rank", text_or_null(q.getColumn(2))}, {"white_player", text_or_null(q.getColumn(3))},
              {"white_rank", text_or_null(q.getColumn(4))}, {"result", text_or_null(q.getColumn(5))},
              {"game_date", text_or_null(q.getColumn(6))},  {"tournament", text_or_null(q.getColumn(7))},
              {"num_moves", q.getColumn(8).getInt64()},     {"collection", q.getColumn(9).getString()}};
}

// The length comes from sqlite3_column_bytes, so the string is not cut at a zero byte.
json text_or_null(sqlite3_stmt* q, int column) {
  if (sqlite3_column_type(q, column) == SQLITE_NULL) return nullptr;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(q, column)));
}

// One row of kSummaryColumns as the answer's object.
json summary(sqlite3_stmt* q) {
  // Unlike the Statement version, a NULL collection gives JSON null.
  return json{{"game_id", sqlite3_column_int64(q, 0)}, {"black_player", text_or_null(q, 1)},
              {"black_rank", text_or_null(q, 2)},      {"white_player", text_or_null(q, 3)},
              {"white_rank", text_or_null(q, 4)},      {"result", text_or_null(q, 5)},
              {"game_date", text_or_null(q, 6)},       {"tournament", text_or_null(q, 7)},
              {"num_moves", sqlite3_column_int64(q, 8)}, {"collection", text_or_null(q, 9)}};
}

void append_text_or_null(std::string& out, sqlite3_stmt* q, int column) {
  if (sqlite3_column_type(q, column) == SQLITE_NULL) {
    out += "null";
    return;
  }
  // The text pointer is fetched before the byte count, so the count measures the UTF-8 text just
  // produced.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(q, column));
  append_json_string(out, std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(q, column))));
}

// The same object as summary() in the serializer's text: members in name order, no blanks.
void append_summary(std::string& out, sqlite3_stmt* q) {
  // Member names in alphabetical order, the first carrying the opening brace. Each pairs a JSON
  // name with its result column.
  const std::pair<const char*, int> members[] = {
      {"{\"black_player\":", 1}, {",\"black_rank\":", 2}, {",\"collection\":", 9}, {",\"game_date\":", 6},
      {",\"game_id\":", 0},      {",\"num_moves\":", 8},  {",\"result\":", 5},     {",\"tournament\":", 7},
      {",\"white_player\":", 3}, {",\"white_rank\":", 4}};
  for (const auto& [name, column] : members) {
    out += name;
    // Columns 0 and 8 are the integers written as bare digits; every other column is a string or
    // null.
    if (column == 0 || column == 8) {
      // 24 characters hold any 64-bit integer: at most 19 digits and a sign.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(q, column)).ptr;
      out.append(digits, end);
    } else {
      append_text_or_null(out, q, column);
    }
  }
  out += '}';
}

}  // namespace tavo::server::sqlite_store
