/*
 * Implements the export command. It accepts only --db and exactly two positional arguments. It
 * opens the games database for reading and asks it to write one game's stored SGF record to the
 * given file. A false result becomes exit status 1 with a message on stderr.
 */
#include <cstdio>

#include "cli_games_common.h"

namespace tavo::cli {
namespace {

const char* const kUsage =
    "usage: tavo-study-cli export [--db PATH] GAME_ID OUT_FILE\n"
    "\n"
    "Writes the stored SGF record of one game to OUT_FILE.\n"
    "\n"
    "  --db PATH  games database (default: games.db in the data folder)\n"
    "\n"
    "Exit status: 0 when written, 1 when the game is missing or the file cannot be written,\n"
    "2 for bad arguments.\n";

}  // namespace

int cmd_export(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--db"}, {});
  if (print_help(parsed, kUsage)) return 0;
  // Both GAME_ID and OUT_FILE are required; main turns the UsageError into exit status 2.
  if (parsed.positional.size() != 2) throw UsageError{"needs GAME_ID and OUT_FILE"};
  const long game_id = parse_long("GAME_ID", parsed.positional[0]);
  const std::string& out = parsed.positional[1];
  auto db = open_games_db_to_read(parsed);
  // A false return covers both a missing game and a game with no SGF record, so the message names
  // both cases.
  if (!db->export_sgf_file(game_id, out)) {
    std::fprintf(stderr, "tavo-study-cli export: game %ld not found or has no SGF record\n", game_id);
    return 1;
  }
  return 0;
}

}  // namespace tavo::cli
