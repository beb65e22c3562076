#include "cli_games_common.h"

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "study/storage/data_folder.h"

namespace tavo::cli {

std::filesystem::path games_db_file(const ParsedArgs& args) {
  if (auto db = args.get("--db")) {
    if (db->empty()) throw UsageError{"option --db needs a path"};
    return *db;
  }
  return storage::games_db_path();
}

std::unique_ptr<GamesDatabase> open_games_db(const ParsedArgs& args) {
  const std::filesystem::path file = games_db_file(args);
  try {
    return std::make_unique<GamesDatabase>(file);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot open games database " + file.string() + ": " + e.what());
  }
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
