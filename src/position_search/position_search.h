#pragma once
// Position search over a PositionIndex: every game in which a pattern stands, the first move
// at which it does, and the move played next, summed into continuations.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "position_search/pattern.h"
#include "position_search/position_index.h"

namespace tavo::positions {

struct PositionQuery {
  Pattern pattern;
  // Free placement anywhere on the board; otherwise the pattern stands at pattern.at (with
  // the board's symmetries), which it then needs.
  bool anywhere = false;
  // No colour-swapped matches.
  bool fixed_colours = false;
  // The side that must be to play when the shape stands, in the pattern's colours.
  std::optional<Stone> next_to_play;
};

// The first time the pattern stands in one game.
struct PositionMatch {
  std::int64_t game_id = 0;
  int move = 0;  // moves played when it first stands; 0 = the setup position
  int symmetry = 0;
  bool colours_swapped = false;
  int board_x = 0;  // top-left point of the matched (transformed) rectangle on the board
  int board_y = 0;
  // The next move when it falls inside the matched rectangle, as a point in the user's
  // orientation (y * 19 + x on the board for a placed pattern, else within the pattern's
  // rectangle); nothing when the next move is elsewhere, a pass, or there is none.
  std::optional<int> next_point;
  // The colour of the next move in the pattern's colours; Empty when the game ends there.
  Stone next_colour = Stone::Empty;
  bool next_won = false;  // the side that played the next move won the game
  Stone winner = Stone::Empty;  // the game's winner in the pattern's colours; Empty for none

  friend bool operator==(const PositionMatch&, const PositionMatch&) = default;
};

// Next moves in the region, per point of the user's orientation.
struct Continuation {
  int point = 0;
  int count = 0;
  int wins = 0;  // games won by the side that played it
  int black_wins = 0;  // games won by Black, in the pattern's colours
  int white_wins = 0;  // games won by White, in the pattern's colours
  friend bool operator==(const Continuation&, const Continuation&) = default;
};

struct SearchResult {
  std::vector<PositionMatch> matches;        // ordered by game id
  std::vector<Continuation> continuations;   // most played first, then by point
  std::int64_t games_searched = 0;
  bool cancelled = false;
};

struct SearchOptions {
  int threads = 0;                 // 0: one per processor
  std::size_t chunk_games = 4096;  // games per chunk of work and per progress report
};

// Called once per finished chunk with that chunk's matches (ordered by game id) and the games
// searched so far out of all. Calls are serialised but may come from worker threads.
using ChunkCallback =
    std::function<void(const std::vector<PositionMatch>& chunk, std::int64_t done, std::int64_t total)>;

// Searches every game of the index. Throws PatternError for a query that cannot run (an
// anchored pattern without a placement). Setting `cancel` stops the search soon; the result
// then holds what was found and says it was cancelled. The answer does not depend on the
// number of threads, the chunk size or the order in which the games were indexed.
SearchResult search_positions(const PositionIndex& index, const PositionQuery& query,
                              const SearchOptions& options = {}, const ChunkCallback& on_chunk = {},
                              const std::atomic<bool>* cancel = nullptr);

// The user's point of a match or continuation as SGF coordinates ("dd").
std::string sgf_point(int point);

// {"matches": [{"game_id", "move", "next"}],
//  "continuations": [{"point", "count", "wins", "black_wins", "white_wins"}]}
nlohmann::ordered_json result_to_json(const SearchResult& result);

}  // namespace tavo::positions
