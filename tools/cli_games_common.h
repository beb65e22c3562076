#pragma once
// What the games commands of tavo-study-cli share: the --db option and opening the database.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli.h"
#include "games_db/games_db.h"
#include "study/storage/folder_lock.h"

namespace tavo::cli {

// The --db value, else the user's games.db in the data folder.
std::filesystem::path games_db_file(const ParsedArgs& args);

// Opens the games database; throws std::runtime_error naming the file when it is not usable.
std::unique_ptr<GamesDatabase> open_games_db(const ParsedArgs& args);
// The same for a command that only reads: an existing file is opened without writing anything
// (so a read-only folder or a full disk does not stop it).
std::unique_ptr<GamesDatabase> open_games_db_to_read(const ParsedArgs& args);

// Takes the lock of the games database's folder for a writing command, waiting up to
// `wait_seconds` while another copy of the program holds it. Nothing (after a message on stderr
// naming the folder and the process that holds it) when it stays held; the command then exits 4.
std::optional<storage::DataFolderLock> lock_data_folder(const ParsedArgs& args, long wait_seconds,
                                                        const char* command = "import");

// Prints `usage` to stdout when --help was given; true when it was.
bool print_help(const ParsedArgs& args, const char* usage);

// Writes JSON to stdout; text that is not UTF-8 is replaced rather than failing the output.
void print_json(const nlohmann::ordered_json& value);
void print_json(const nlohmann::json& value);

}  // namespace tavo::cli
