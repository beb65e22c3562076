#pragma once
// Where the user's data lives, and the first-start seeding of its two database files.
#include <filesystem>

namespace tavo::storage {

// <APPDATA>/Tavo Study, or <home>/.tavo_study; created when missing.
std::filesystem::path user_dir();
// <data folder>/games.db, seeded from a carried copy when missing.
std::filesystem::path games_db_path();
// <data folder>/study.db, seeded from the earlier location when missing.
std::filesystem::path study_db_path();

}  // namespace tavo::storage
