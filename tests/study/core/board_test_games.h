#pragma once
// Games for the board tests: chosen opening moves, then filler moves on points that never
// touch each other (both coordinates even, or both odd), so nothing is captured by chance.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "study/core/sgf_text.h"
#include "study/core/static_diagram.h"

namespace tavo::test {

struct TestGame {
  std::vector<MoveRecord> moves;
  std::string sgf;
};

inline StoneColor colour_of_move(int n) { return n % 2 == 1 ? StoneColor::BLACK : StoneColor::WHITE; }

// `total` moves, black first: `opening` points first, then filler points; a move listed
// in `replays` (later move -> earlier move) is played on the earlier move's point.
inline TestGame make_game(int total, const std::vector<Point>& opening = {},
                          const std::map<int, int>& replays = {}, const std::string& root = "") {
  std::set<Point> used(opening.begin(), opening.end());
  std::vector<Point> filler;
  for (int parity = 0; parity < 2; ++parity)
    for (int y = parity; y < 19; y += 2)
      for (int x = parity; x < 19; x += 2)
        if (!used.count({x, y})) filler.push_back({x, y});

  TestGame game;
  std::size_t next_filler = 0;
  for (int n = 1; n <= total; ++n) {
    Point p;
    if (auto r = replays.find(n); r != replays.end()) {
      const MoveRecord& earlier = game.moves.at(static_cast<std::size_t>(r->second - 1));
      p = {earlier.x, earlier.y};
    } else if (static_cast<std::size_t>(n) <= opening.size()) {
      p = opening[static_cast<std::size_t>(n - 1)];
    } else {
      p = filler.at(next_filler++);
    }
    game.moves.push_back({p.first, p.second, colour_of_move(n)});
  }
  game.sgf = sgf_game(game.moves, root);
  return game;
}

// Black takes the white corner stone with move 3: (0, 0) is empty from then on.
inline const std::vector<Point>& corner_capture() {
  static const std::vector<Point> opening{{1, 0}, {0, 0}, {0, 1}};
  return opening;
}

}  // namespace tavo::test
