#include "support/sqlite_row.h"

#include <charconv>
#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

namespace tavo {
namespace {

// A shared null that value() returns for a missing column, so that it can still hand back a
// reference.
const Value kNull{};

// The whole string must be a number: "2.5" gives 2.5, while "2.5x" and "" give nothing.
std::optional<double> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

Row Row::from_statement(SQLite::Statement& stmt) {
  Row row;
  const int n = stmt.getColumnCount();
  for (int i = 0; i < n; ++i) {
    SQLite::Column col = stmt.getColumn(i);
    Value v;
    switch (col.getType()) {
      case SQLITE_INTEGER: v = static_cast<std::int64_t>(col.getInt64()); break;
      case SQLITE_FLOAT: v = col.getDouble(); break;
      case SQLITE_NULL: break;
      default: v = col.getString(); break;
    }
    // Rows are keyed by column name, so when two columns share a name (a join without aliases,
    // say) the later one wins.
    row.values_[col.getName()] = std::move(v);
  }
  return row;
}

bool Row::is_null(const std::string& column) const {
  return std::holds_alternative<std::monostate>(value(column));
}

const Value& Row::value(const std::string& column) const {
  auto it = values_.find(column);
  return it == values_.end() ? kNull : it->second;
}

std::int64_t Row::get_int(const std::string& column, std::int64_t fallback) const {
  auto v = get_optional_int(column);
  return v ? *v : fallback;
}

std::optional<std::int64_t> Row::get_optional_int(const std::string& column) const {
  const Value& v = value(column);
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  // Reals are truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    // Exact integer text is tried first, so "9007199254740993" keeps every digit. Only when that
    // fails is the text read as a real, so "3.7" gives 3.
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && p == s->data() + s->size()) return out;
    if (auto d2 = parse_number(*s)) return static_cast<std::int64_t>(*d2);
  }
  return std::nullopt;
}

double Row::get_real(const std::string& column, double fallback) const {
  const Value& v = value(column);
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v))
    if (auto d2 = parse_number(*s)) return *d2;
  return fallback;
}

std::string Row::get_text(const std::string& column, const std::string& fallback) const {
  auto v = get_optional_text(column);
  return v ? *v : fallback;
}

std::optional<std::string> Row::get_optional_text(const std::string& column) const {
  const Value& v = value(column);
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    // For 0.1 this gives "0.1", not a 17-digit expansion.
    nlohmann::json j = *d;  // shortest round-trip form, like SQLite prints reals
    return j.dump();
  }
  return std::nullopt;
}

nlohmann::json row_to_json(const Row& row) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, v] : row.values()) {
    if (auto i = std::get_if<std::int64_t>(&v)) out[name] = *i;
    else if (auto d = std::get_if<double>(&v)) out[name] = *d;
    else if (auto s = std::get_if<std::string>(&v)) out[name] = *s;
    else out[name] = nullptr;
  }
  return out;
}

std::vector<Row> fetch_rows(SQLite::Statement& stmt) {
  std::vector<Row> rows;
  while (stmt.executeStep()) rows.push_back(Row::from_statement(stmt));
  return rows;
}

void bind_value(SQLite::Statement& stmt, int index, const Value& v) {
  // Anything else is monostate, which binds SQL NULL through the no-value bind.
  if (auto i = std::get_if<std::int64_t>(&v)) stmt.bind(index, static_cast<int64_t>(*i));
  else if (auto d = std::get_if<double>(&v)) stmt.bind(index, *d);
  else if (auto s = std::get_if<std::string>(&v)) stmt.bind(index, *s);
  else stmt.bind(index);
}

void configure_connection(SQLite::Database& db) {
  // Waits up to 5000 ms on a locked database instead of failing at once.
  db.setBusyTimeout(5000);
  // Reading the journal mode also proves the file is a database.
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=NORMAL");
  db.exec("PRAGMA foreign_keys=OFF");
}

}  // namespace tavo
