#pragma once
// Where the user's data lives, and the first-start seeding of its two database files.
#include <filesystem>
#include <string>
#include <vector>

namespace tavo::storage {

// <APPDATA>/Tavo Study, or <home>/.tavo_study; created when missing.
std::filesystem::path user_dir();
// <data folder>/games.db, seeded from a carried copy when missing.
std::filesystem::path games_db_path();
// <data folder>/study.db, seeded from the earlier location when missing.
std::filesystem::path study_db_path();

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home_dir();
// The running program's executable (empty when it cannot be told).
std::filesystem::path executable_path();
// Folder of the installed data files for an executable: <prefix>/share/tavo-study-games
// beside <prefix>/bin, else the executable's own folder.
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);
std::filesystem::path resource_dir();

// Carried copies of a database named `name`, most specific first, existing regular files only.
std::vector<std::filesystem::path> carried_copies(const std::string& name,
                                                  const std::filesystem::path& executable,
                                                  const std::filesystem::path& home);
// The earlier location of the study tables.
std::filesystem::path earlier_study_file(const std::filesystem::path& executable);

// True when `path` opens read-only as an SQLite database whose schema lists table `table`.
// Creates no file.
bool has_table(const std::filesystem::path& path, const std::string& table);

// Copies the first usable candidate to `target` when `target` does not exist yet. Returns
// the source used, or an empty path when nothing was copied.
std::filesystem::path seed_file(const std::filesystem::path& target,
                                const std::vector<std::filesystem::path>& candidates,
                                const std::string& required_table);

}  // namespace tavo::storage
