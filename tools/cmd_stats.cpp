/*
 * Implements the stats command: it accepts only --db, opens the games database for reading and
 * prints get_statistics as JSON through statistics_to_json.
 */
#include <nlohmann/json.hpp>

#include "cli_games_common.h"

namespace tavo::cli {
namespace {

const char* const kUsage =
    "usage: tavo-study-cli stats [--db PATH]\n"
    "\n"
    "Prints the statistics of the games database as a JSON object: total_games, by_board_size,\n"
    "by_result, top_black_players and top_white_players.\n"
    "\n"
    "  --db PATH  games database (default: games.db in the data folder)\n";

}  // namespace

int cmd_stats(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--db"}, {});
  if (print_help(parsed, kUsage)) return 0;
  // A stray positional argument is a UsageError, which main turns into exit status 2.
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};
  auto db = open_games_db_to_read(parsed);
  print_json(statistics_to_json(db->get_statistics()));
  return 0;
}

}  // namespace tavo::cli
