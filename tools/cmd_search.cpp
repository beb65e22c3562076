/*
 * Implements the search command. Option values are copied into GameSearchFilters, with absent ones
 * as empty strings. The sort column, order, limit and offset are checked. The rows that
 * search_games returns from a database opened for reading are printed as one JSON array, one
 * game_to_json record per row.
 */
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "cli_games_common.h"

namespace tavo::cli {
namespace {

const char* const kUsage =
    "usage: tavo-study-cli search [--db PATH] [--player T] [--black T] [--white T] [--event T]\n"
    "                             [--date-from T] [--date-to T] [--result T] [--sort COLUMN]\n"
    "                             [--order asc|desc] [--limit N] [--offset N]\n"
    "\n"
    "Prints the matching games as a JSON array of records with every column.\n"
    "\n"
    "  --player T     black or white player contains T (then --black and --white are ignored)\n"
    "  --black T      black player contains T\n"
    "  --white T      white player contains T\n"
    "  --event T      event contains T\n"
    "  --date-from T  game date >= T (compared as text, e.g. 1996-01-01)\n"
    "  --date-to T    game date <= T\n"
    "  --result T     result is exactly T\n"
    "  --sort COLUMN  Date_Added (default), Game_Date, Black_Player, White_Player, Event,\n"
    "                 Result or Game_ID\n"
    "  --order O      asc or desc (default desc)\n"
    "  --limit N      at most N games (default 100)\n"
    "  --offset N     skip the first N games (default 0)\n"
    "  --db PATH      games database (default: games.db in the data folder)\n";

// The only accepted --sort values; they are compared exactly, so case matters here, unlike for
// --order.
const char* const kSortColumns[] = {"Date_Added", "Game_Date", "Black_Player", "White_Player",
                                    "Event",      "Result",    "Game_ID"};

// Returns fallback when the option is absent. Otherwise it parses with parse_long and rejects
// negatives, so --limit 0 is accepted and passed on as zero.
std::int64_t non_negative(const ParsedArgs& args, const std::string& option, std::int64_t fallback) {
  const auto value = args.get(option);
  if (!value) return fallback;
  const long v = parse_long(option, *value);
  if (v < 0) throw UsageError{"option " + option + " needs a number of 0 or more, not '" + *value + "'"};
  return v;
}

}  // namespace

int cmd_search(const std::vector<std::string>& args) {
  const ParsedArgs parsed =
      parse_args(args,
                 {"--db", "--player", "--black", "--white", "--event", "--date-from", "--date-to", "--result",
                  "--sort", "--order", "--limit", "--offset"},
                 {});
  if (print_help(parsed, kUsage)) return 0;
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};

  GameSearchFilters filters;
  // All three player filters are passed on as given; this function does not drop --black and
  // --white when --player is set.
  filters.player = parsed.get("--player").value_or("");
  filters.black_player = parsed.get("--black").value_or("");
  filters.white_player = parsed.get("--white").value_or("");
  filters.event = parsed.get("--event").value_or("");
  filters.date_from = parsed.get("--date-from").value_or("");
  filters.date_to = parsed.get("--date-to").value_or("");
  filters.result = parsed.get("--result").value_or("");

  const std::string sort = parsed.get("--sort").value_or("Date_Added");
  // The sort name is checked against the fixed list before it reaches search_games.
  if (std::find(std::begin(kSortColumns), std::end(kSortColumns), sort) == std::end(kSortColumns))
    throw UsageError{"unknown sort column '" + sort +
                     "' (Date_Added, Game_Date, Black_Player, White_Player, Event, Result or Game_ID)"};
  // Lower-cased before the check, so "DESC" or "Asc" are accepted and passed on in lower case.
  std::string order = parsed.get("--order").value_or("desc");
  std::transform(order.begin(), order.end(), order.begin(), [](unsigned char c) { return std::tolower(c); });
  if (order != "asc" && order != "desc") throw UsageError{"option --order needs asc or desc, not '" + order + "'"};
  // Without --limit at most 100 games are returned; --offset defaults to 0.
  const std::int64_t limit = non_negative(parsed, "--limit", 100);
  const std::int64_t offset = non_negative(parsed, "--offset", 0);

  auto db = open_games_db_to_read(parsed);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Each Row becomes one JSON record in result order; an empty result prints an empty array.
  for (const Row& game : db->search_games(filters, sort, order, limit, offset)) out.push_back(game_to_json(game));
  print_json(out);
  return 0;
}

}  // namespace tavo::cli
