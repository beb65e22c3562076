/*
 * Implements the positions command, which finds games in the database where a board shape read
 * from a pattern file stands. cmd_positions builds a PositionQuery from the options and the parsed
 * pattern and opens the database. It brings the position index stored beside the database up to
 * date with sync, then runs search_positions on it and prints the matches and continuations as
 * JSON or text. Indexing and searching report through one shared progress lambda that redraws a
 * single stderr line on a terminal. end_progress erases that line before any later output, and a
 * failed index save is only a warning.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_games_common.h"
#include "position_search/position_search.h"

namespace tavo::cli {
namespace {

const char* const kUsage =
    "usage: tavo-study-cli positions [--db PATH] --pattern FILE [--anywhere] [--fixed-colours]\n"
    "                                [--next B|W] [--format json|text]\n"
    "\n"
    "Finds the games in which a shape stands, with the first move at which it does and the move\n"
    "played next in its region, in all rotations and mirrors and (unless --fixed-colours) with\n"
    "the colours swapped.\n"
    "\n"
    "The pattern file holds one line per row, one character per point: X black, O white,\n"
    ". empty, * any, x empty or black, o empty or white. An optional first line 'at COL ROW'\n"
    "places its top-left point on the 19x19 board (1-based, column from the left, row from the\n"
    "top); without it the pattern may stand anywhere. The first run indexes the database;\n"
    "on a terminal, progress goes to stderr.\n"
    "\n"
    "  --pattern FILE   the pattern file\n"
    "  --anywhere       let a placed pattern stand anywhere (continuations stay in its frame)\n"
    "  --fixed-colours  no colour-swapped matches\n"
    "  --next B|W       only positions where that side (in the pattern's colours) plays next\n"
    "  --format F       json (default) or text\n"
    "  --db PATH        games database (default: games.db in the data folder); its search index\n"
    "                   is kept beside it as PATH.positions\n";

// Reads the whole file in binary mode. An open or read failure throws runtime_error, which main
// turns into status 1. A file over 65536 bytes is a UsageError, which gives status 2.
std::string read_pattern_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the pattern file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read the pattern file " + path);
  std::string s = text.str();
  if (s.size() > 64 * 1024) throw UsageError{"the pattern file " + path + " is too large for a pattern"};
  return s;
}

// Any value other than Black, Empty included, is named White; print_text checks Empty before
// calling it.
const char* colour_name(positions::Stone s) { return s == positions::Stone::Black ? "Black" : "White"; }

// Prints one line per matching game, then, if there are any, one line per continuation point with
// its game count and wins.
void print_text(const positions::SearchResult& result) {
  std::printf("%zu matching game%s\n", result.matches.size(), result.matches.size() == 1 ? "" : "s");
  for (const positions::PositionMatch& m : result.matches) {
    std::string next;
    // An Empty next colour means the game ended at the match. A colour without a point means the
    // next move had no point within the pattern's region. Otherwise the point is printed in SGF
    // coordinates.
    if (m.next_colour == positions::Stone::Empty) next = "none (end of game)";
    else if (!m.next_point) next = std::string("elsewhere (") + colour_name(m.next_colour) + ")";
    else next = positions::sgf_point(*m.next_point) + " (" + colour_name(m.next_colour) + ")";
    std::printf("game %lld: move %d, next %s\n", static_cast<long long>(m.game_id), m.move, next.c_str());
  }
  if (result.continuations.empty()) return;
  std::printf("continuations:\n");
  for (const positions::Continuation& c : result.continuations)
    std::printf("%s: %d game%s, %d won by the player\n", positions::sgf_point(c.point).c_str(), c.count,
                c.count == 1 ? "" : "s", c.wins);
}

}  // namespace

int cmd_positions(const std::vector<std::string>& args) {
  const ParsedArgs parsed =
      parse_args(args, {"--db", "--pattern", "--next", "--format"}, {"--anywhere", "--fixed-colours"});
  if (print_help(parsed, kUsage)) return 0;
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};
  const auto pattern_file = parsed.get("--pattern");
  // An empty --pattern value counts as missing.
  if (!pattern_file || pattern_file->empty()) throw UsageError{"option --pattern FILE is required"};
  const std::string format = parsed.get("--format").value_or("json");
  if (format != "json" && format != "text") throw UsageError{"option --format needs json or text, not '" + format + "'"};

  positions::PositionQuery query;
  if (const auto next = parsed.get("--next")) {
    // Lower-case b and w are accepted as well.
    if (*next == "B" || *next == "b") query.next_to_play = positions::Stone::Black;
    else if (*next == "W" || *next == "w") query.next_to_play = positions::Stone::White;
    else throw UsageError{"option --next needs B or W, not '" + *next + "'"};
  }
  query.fixed_colours = parsed.has_flag("--fixed-colours");
  // Pattern syntax errors become UsageError naming the file, so they exit with status 2; read
  // failures from read_pattern_file pass through unchanged.
  try {
    query.pattern = positions::parse_pattern(read_pattern_file(*pattern_file));
  } catch (const positions::PatternError& e) {
    throw UsageError{"pattern file " + *pattern_file + ": " + e.what()};
  }
  // A pattern without an "at" line is always searched anywhere, so --anywhere changes only placed
  // patterns.
  query.anywhere = parsed.has_flag("--anywhere") || !query.pattern.at;

  auto db = open_games_db(parsed);
  // Indexing a large database the first time takes a while: show how far it got on a terminal.
  const bool show_progress = isatty(STDERR_FILENO) == 1;
  bool progress_shown = false;
  // Captures progress_shown by reference so end_progress knows whether a line is on screen; unlike
  // the import command's progress, it does not flush stderr.
  const auto progress = [&](const char* what, std::int64_t done, std::int64_t total) {
    if (!show_progress) return;
    std::fprintf(stderr, "\r\x1b[K[%lld/%lld] %s", static_cast<long long>(done), static_cast<long long>(total), what);
    progress_shown = true;
  };
  const auto end_progress = [&] {
    if (progress_shown) std::fputs("\r\x1b[K", stderr);
    progress_shown = false;
  };
  // The index file path is derived from the database path, PATH.positions according to the usage
  // text.
  positions::PositionIndexStore store(positions::index_file_for(db->path()));
  // The callback always returns true and only reports progress.
  const positions::SyncReport sync = store.sync(*db, [&](std::int64_t done, std::int64_t total) {
    progress("indexing games", done, total);
    return true;
  });
  // Erased before the warning, so the warning starts on a clean line.
  end_progress();
  if (!sync.save_error.empty())
    std::fprintf(stderr, "tavo-study-cli positions: warning: the search index was not saved (%s)\n",
                 sync.save_error.c_str());
  // The empty braces pass a default-constructed third argument; the callback ignores the partial
  // matches and reports only the counts.
  const positions::SearchResult result = positions::search_positions(
      store.index(), query, {},
      [&](const std::vector<positions::PositionMatch>&, std::int64_t done, std::int64_t total) {
        progress("games searched", done, total);
      });
  // Cleared before the result is printed, so the JSON or text starts on a clean line.
  end_progress();
  if (format == "json") print_json(positions::result_to_json(result));
  else print_text(result);
  return 0;
}

}  // namespace tavo::cli
