#pragma once
// What the games commands of tavo-study-cli share: the --db option and opening the database.
#include <filesystem>
#include <memory>
#include <string>

#include "cli.h"
#include "games_db/games_db.h"

namespace tavo::cli {

// The --db value, else the user's games.db in the data folder.
std::filesystem::path games_db_file(const ParsedArgs& args);

// Opens the games database; throws std::runtime_error naming the file when it is not usable.
std::unique_ptr<GamesDatabase> open_games_db(const ParsedArgs& args);

// Prints `usage` to stdout when --help was given; true when it was.
bool print_help(const ParsedArgs& args, const char* usage);

// Writes JSON to stdout; text that is not UTF-8 is replaced rather than failing the output.
void print_json(const nlohmann::ordered_json& value);
void print_json(const nlohmann::json& value);

}  // namespace tavo::cli
