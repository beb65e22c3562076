#pragma once
// Small SGF records built in the tests.
#include <string>
#include <vector>

#include "study/core/static_diagram.h"

namespace tavo::test {

inline std::string sgf_point(int x, int y) {
  return {static_cast<char>('a' + x), static_cast<char>('a' + y)};
}

// "(;GM[1]<root>;B[..];W[..]...)" with one node per move.
inline std::string sgf_game(const std::vector<MoveRecord>& moves, const std::string& root = "") {
  std::string s = "(;GM[1]SZ[19]" + root;
  for (const MoveRecord& m : moves)
    s += std::string(m.color == StoneColor::BLACK ? ";B[" : ";W[") + sgf_point(m.x, m.y) + "]";
  return s + ")";
}

// n moves (n <= 361) on distinct points, black first, colours alternating.
inline std::vector<MoveRecord> distinct_moves(int n) {
  std::vector<MoveRecord> out;
  for (int i = 0; i < n; ++i)
    out.push_back({i % 19, i / 19, i % 2 == 0 ? StoneColor::BLACK : StoneColor::WHITE});
  return out;
}

}  // namespace tavo::test
