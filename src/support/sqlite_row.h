#pragma once
// Rows handed out "as a map of column names", and the connection settings every database
// of the program uses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace tavo {

// One SQLite value: null, integer, real or text (blobs are read as text).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

class Row {
 public:
  Row() = default;

  // Reads every column of the statement's current row.
  static Row from_statement(SQLite::Statement& stmt);

  bool has(const std::string& column) const { return values_.count(column) != 0; }
  bool is_null(const std::string& column) const;  // true also for a missing column
  const Value& value(const std::string& column) const;  // null for a missing column
  void set(const std::string& column, Value v) { values_[column] = std::move(v); }

  // Typed reads. Integers and reals convert into each other; text is parsed when it
  // holds a number. A null, missing or unreadable value gives the fallback.
  std::int64_t get_int(const std::string& column, std::int64_t fallback = 0) const;
  double get_real(const std::string& column, double fallback = 0) const;
  // Text of the value; numbers are written in decimal, null gives the fallback.
  std::string get_text(const std::string& column, const std::string& fallback = "") const;
  std::optional<std::string> get_optional_text(const std::string& column) const;
  std::optional<std::int64_t> get_optional_int(const std::string& column) const;

  const std::map<std::string, Value>& values() const { return values_; }
  bool empty() const { return values_.empty(); }
  bool operator==(const Row& other) const = default;

 private:
  std::map<std::string, Value> values_;
};

// JSON object of a row (null, number or string per column).
nlohmann::json row_to_json(const Row& row);

// Every row of a prepared statement (which is executed to its end).
std::vector<Row> fetch_rows(SQLite::Statement& stmt);

// Binds a Value to a 1-based parameter index.
void bind_value(SQLite::Statement& stmt, int index, const Value& v);

// The settings of every connection: WAL journal, synchronous NORMAL, 5 s busy time-out,
// foreign keys off. Throws SQLite::Exception when the file is not a usable database.
void configure_connection(SQLite::Database& db);

}  // namespace tavo
