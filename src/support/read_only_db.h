#pragma once
// Opening a database only to read it, writing nothing at all: on a full disk or in a read-only
// folder a normal opening fails, and may leave a journal or shared-memory file behind.
#include <filesystem>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace tavo {

// Reads `file` with the changes of an unfinished write-ahead journal when one lies beside it
// (through its existing shared-memory file), else as an unchanging file, so that no lock, journal
// or shared-memory file is created. Throws SQLite::Exception when the file is not a database.
std::unique_ptr<SQLite::Database> open_read_only(const std::filesystem::path& file);

// The file as an SQLite URI ("file:" and the path with reserved characters escaped).
std::string sqlite_uri(const std::filesystem::path& file);

}  // namespace tavo
