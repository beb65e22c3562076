/*
 * Shared helpers for the games commands: games_db_file resolves the database path from --db or the
 * data folder, and the two open functions open it and record that path in g_database_file.
 * describe_failure later uses the recorded path to add a hint about the file to an error text.
 * lock_data_folder takes the folder lock that a writing command needs, and print_help and
 * print_json write to stdout.
 */
#include "cli_games_common.h"

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "study/storage/data_folder.h"

namespace tavo::cli {

std::filesystem::path games_db_file(const ParsedArgs& args) {
  // An explicit --db with an empty value is a usage error; it does not fall back to the default
  // path.
  if (auto db = args.get("--db")) {
    if (db->empty()) throw UsageError{"option --db needs a path"};
    return *db;
  }
  return storage::games_db_path();
}

namespace {
std::filesystem::path g_database_file;  // the database the command opened, for error messages
}  // namespace

std::string describe_failure(const std::exception& e) {
  std::string text = e.what();
  const DbFailure failure = lasting_failure(e);
  // The hint is added only when lasting_failure classifies the error and an open function has
  // already run in this process; before that the path is empty and the plain message is returned.
  if (failure != DbFailure::None && !g_database_file.empty())
    text += " (" + failure_text_en(failure, g_database_file.string()) + ")";
  return text;
}

std::unique_ptr<GamesDatabase> open_games_db_to_read(const ParsedArgs& args) {
  const std::filesystem::path file = games_db_file(args);
  std::error_code ec;
  // A missing file cannot be opened read-only, so it goes through the writing open instead.
  if (!std::filesystem::exists(file, ec)) return open_games_db(args);
  // The path is recorded before the attempt so describe_failure can name the file even when this
  // open throws.
  g_database_file = file;
  try {
    return std::make_unique<GamesDatabase>(file, GamesDatabase::ReadOnly{});
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot open games database " + file.string() + ": " + e.what());
  }
}

std::unique_ptr<GamesDatabase> open_games_db(const ParsedArgs& args) {
  const std::filesystem::path file = games_db_file(args);
  g_database_file = file;
  try {
    return std::make_unique<GamesDatabase>(file);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot open games database " + file.string() + ": " + e.what());
  }
}

std::optional<storage::DataFolderLock> lock_data_folder(const ParsedArgs& args, long wait_seconds,
                                                        const char* command) {
  // The path is made absolute so that a bare file name such as games.db still has a parent folder
  // to create and lock.
  const std::filesystem::path file = std::filesystem::absolute(games_db_file(args));
  const std::filesystem::path folder = file.parent_path();
  std::filesystem::create_directories(folder);
  if (auto lock = storage::DataFolderLock::lock_within(folder, std::chrono::seconds(wait_seconds))) return lock;
  std::fprintf(stderr,
               "tavo-study-cli %s: the data folder %s is in use by %s; close that program or wait until it is "
               "done, then try again\n",
               command, folder.c_str(), storage::describe_holder(storage::DataFolderLock::holder(folder)).c_str());
  return std::nullopt;
}

bool print_help(const ParsedArgs& args, const char* usage) {
  if (!args.help) return false;
  std::fputs(usage, stdout);
  return true;
}

namespace {
template <class Json>
void print_any(const Json& value) {
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}
}  // namespace

void print_json(const nlohmann::ordered_json& value) { print_any(value); }
void print_json(const nlohmann::json& value) { print_any(value); }

}  // namespace tavo::cli
