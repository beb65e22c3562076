#include "support/read_only_db.h"

#include <cctype>
#include <cstdio>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

namespace fs = std::filesystem;

namespace tavo {

std::string sqlite_uri(const fs::path& file) {
  const std::string path = fs::absolute(file).string();
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

namespace {

bool non_empty_file(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

std::unique_ptr<SQLite::Database> opened(const std::string& uri) {
  auto db = std::make_unique<SQLite::Database>(uri, SQLite::OPEN_READONLY | SQLite::OPEN_URI);
  db->setBusyTimeout(5000);
  // Reading the schema proves the file is a database (and reads the journal when there is one).
  db->execAndGet("SELECT count(*) FROM sqlite_schema");
  return db;
}

}  // namespace

std::unique_ptr<SQLite::Database> open_read_only(const fs::path& file) {
  fs::path wal = file, shm = file;
  wal += "-wal";
  shm += "-shm";
  if (non_empty_file(wal) && non_empty_file(shm)) {
    try {
      return opened(sqlite_uri(file) + "?mode=ro");
    } catch (const SQLite::Exception&) {
      // A journal that cannot be read without writing: the file as it stands is what is left.
    }
  }
  return opened(sqlite_uri(file) + "?mode=ro&immutable=1");
}

}  // namespace tavo
