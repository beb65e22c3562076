// The fast search against a brute-force reference: every game replayed move by move through
// the board model, every variant of the pattern tried at every offset after every move.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "board/go_board.h"
#include "position_search/pattern_editor.h"
#include "study/core/board_views.h"
#include "study/core/static_diagram.h"
#include "games_db/games_db.h"
#include "position_search/position_search.h"
#include "test_support/temp_dir.h"

namespace tavo::positions {
namespace {

constexpr int N = 19;

// ---- test games ---------------------------------------------------------------------------

struct Move {
  bool black;
  int point;  // -1 for a pass
  bool operator==(const Move&) const = default;
};

std::string sgf_coord(int p) { return {static_cast<char>('a' + p % N), static_cast<char>('a' + p / N)}; }

// A second line beside the first one from move `from` on: the first line's own later moves
// played sooner (so its shapes stand here first), the same after a pass (the other side to
// play), or stones anywhere; now and then with a further variation of its own.
std::string side_line(std::mt19937& rng, const std::vector<Move>& moves, int from, bool nested) {
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string s;
  const int length = 2 + below(9);
  const int kind = below(3);
  if (kind == 1) s += moves[static_cast<std::size_t>(from)].black ? ";B[]" : ";W[]";
  for (int k = 0; k < length; ++k) {
    Move m{k % 2 == 0, below(N) * N + below(N)};
    if (kind != 2 && from + k + 2 < static_cast<int>(moves.size())) m = moves[static_cast<std::size_t>(from + k + 2)];
    s += std::string(";") + (m.black ? "B" : "W") + "[" + (m.point < 0 ? "" : sgf_coord(m.point)) + "]";
  }
  if (nested) s += "(;B[sa];W[sb])(;B[as];W[bs])";
  return s;
}

// The moves with side variations at a few points (before move 1 too): each first line is
// opened as a group where it branches and closed, innermost first, at the end, with its
// second line after it.
std::string with_variations(std::mt19937& rng, const std::vector<Move>& moves, int branches, int branch_from) {
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::set<int> at;
  const int size = static_cast<int>(moves.size());
  for (int b = 0; b < branches && branch_from < size; ++b) at.insert(branch_from + below(size - branch_from));
  std::string sgf;
  for (int m = 0; m < static_cast<int>(moves.size()); ++m) {
    if (at.count(m)) sgf += "(";
    const Move& mv = moves[static_cast<std::size_t>(m)];
    sgf += std::string(";") + (mv.black ? "B" : "W") + "[" +
           (mv.point < 0 ? (m % 2 ? "tt" : "") : sgf_coord(mv.point)) + "]";
  }
  // Close the first lines from the innermost out, each followed by its second line.
  std::vector<int> points(at.begin(), at.end());
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    sgf += ")";
    sgf += "(" + side_line(rng, moves, *it, below(3) == 0) + ")";
  }
  return sgf;
}

// Random games that fight in small areas, so they hold captures, ko, refused moves, passes;
// some with setup stones (plain, handicap, a compressed list, a later setup node) and many
// with variations (`branches` of them from move `branch_from` on; by default two games in
// three have one to three anywhere).
std::string random_game(std::mt19937& rng, int index, int branches = -1, int branch_from = 0) {
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string root = "(;GM[1]FF[4]SZ[19]";
  const char* results[] = {"B+R", "W+2.5", "Void", "W+R", "B+0.5"};
  root += std::string("RE[") + results[below(5)] + "]";
  GoBoard board;
  bool black = true;
  switch (index % 5) {
    case 1:
      root += "HA[2]AB[dp][pd]";
      board.set_point(4, 16, StoneValue::black());
      board.set_point(16, 4, StoneValue::black());
      black = false;
      break;
    case 2:
      // A setup node after the root still sets up the position: bb turns white.
      root += "AB[aa:bb][cd]AW[ca][cb];AW[bb]";
      for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 4}}) board.set_point(x, y, StoneValue::black());
      for (auto [x, y] : {std::pair{3, 1}, {3, 2}, {2, 2}}) board.set_point(x, y, StoneValue::white());
      break;
    default: break;
  }
  std::vector<Move> moves;
  const int count = 30 + below(110);
  int fx = 0, fy = 0;
  for (int m = 0; m < count; ++m) {
    if (m % 15 == 0) {
      // A new fighting area, near a corner or an edge half of the time.
      fx = below(3) == 0 ? 0 : below(14);
      fy = below(3) == 0 ? 13 : below(14);
    }
    if (below(30) == 0) {
      moves.push_back({black, -1});
      black = !black;
      continue;
    }
    int p = -1;
    for (int tries = 0; tries < 20 && p < 0; ++tries) {
      const int x = fx + below(6), y = fy + below(6);
      if (!board.get_stone(x + 1, y + 1).is_none()) continue;
      if (board.set_stone(x + 1, y + 1, black ? StoneValue::black() : StoneValue::white()) || below(4) == 0)
        p = y * N + x;  // now and then a refused move (suicide, ko retake) stays in the record
    }
    if (p < 0) continue;
    moves.push_back({black, p});
    black = !black;
  }
  if (branches < 0) branches = index % 3 == 0 ? 0 : 1 + below(3);
  return root + with_variations(rng, moves, branches, branch_from) + ")";
}

// ---- the reference ------------------------------------------------------------------------

// Its own parametrisation of the 8 symmetries: mirror columns when s >= 4, then s % 4 quarter
// turns clockwise. Maps (x, y) of a w x h box; the box turns with it.
std::pair<int, int> ref_symmetry(int s, int x, int y, int w, int h) {
  if (s >= 4) x = w - 1 - x;
  for (int r = 0; r < s % 4; ++r) {
    const int nx = h - 1 - y, ny = x;
    x = nx;
    y = ny;
    std::swap(w, h);
  }
  return {x, y};
}

bool ref_accepts(Cell c, int stone /*0 empty 1 black 2 white*/) {
  switch (c) {
    case Cell::Any: return true;
    case Cell::Black: return stone == 1;
    case Cell::White: return stone == 2;
    case Cell::Empty: return stone == 0;
    case Cell::EmptyOrBlack: return stone != 2;
    case Cell::EmptyOrWhite: return stone != 1;
  }
  return false;
}

struct RefReplay {
  std::vector<Move> moves;
  std::vector<std::array<int, N * N>> positions;  // after 0, 1, ... moves
};

// The record as a tree, read plainly and recursively: a node is its properties, a tree its
// nodes and then its child trees.
struct RefProperty {
  std::string id;
  std::vector<std::string> values;
};
struct RefTree {
  std::vector<std::vector<RefProperty>> nodes;
  std::vector<RefTree> children;
};

std::string ref_value(const std::string& text, std::size_t& i) {
  std::string v;
  for (++i; i < text.size() && text[i] != ']'; ++i) {
    if (text[i] == '\\') ++i;
    if (i < text.size()) v += text[i];
  }
  ++i;
  return v;
}

// Reads the tree that starts at text[i] == '('; i ends after its ')'.
RefTree ref_tree(const std::string& text, std::size_t& i) {
  RefTree t;
  ++i;
  std::string id;
  while (i < text.size() && text[i] != ')') {
    const char c = text[i];
    if (c == '(') {
      t.children.push_back(ref_tree(text, i));
    } else if (c == ';') {
      t.nodes.emplace_back();
      id.clear();
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      if (i == 0 || !(text[i - 1] >= 'A' && text[i - 1] <= 'Z')) id.clear();
      id += c;
      ++i;
    } else if (c == '[') {
      if (t.nodes.empty()) {
        ref_value(text, i);
        continue;
      }
      std::vector<RefProperty>& node = t.nodes.back();
      const bool more = !node.empty() && node.back().id == id && text[i - 1] != id.back();
      const std::string v = ref_value(text, i);
      if (more) node.back().values.push_back(v);
      else node.push_back({id, {v}});
    } else {
      ++i;
    }
  }
  ++i;
  return t;
}

// The position after every move of one line of the record: the first child at every branch,
// or with `last_line` the last one (a line the search must not read). Setup stones (AB, AW)
// count until the first stone is played; a move that gives no point is a pass.
RefReplay replay(const std::string& sgf, bool last_line = false) {
  RefReplay r;
  GoBoard b;
  auto snapshot = [&] {
    std::array<int, N * N> pos{};
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const StoneValue s = b.get_stone(x + 1, y + 1);
        pos[static_cast<std::size_t>(y * N + x)] = s.is_none() ? 0 : s.is_black_disc() ? 1 : 2;
      }
    return pos;
  };
  auto point = [](const std::string& v) {
    if (v.size() != 2 || v[0] < 'a' || v[0] >= 'a' + N || v[1] < 'a' || v[1] >= 'a' + N) return -1;
    return (v[1] - 'a') * N + (v[0] - 'a');
  };
  std::size_t i = sgf.find('(');
  const RefTree root = ref_tree(sgf, i);
  bool placed = false;
  bool snapped = false;
  for (const RefTree* t = &root; t; t = t->children.empty() ? nullptr : last_line ? &t->children.back() : &t->children.front())
    for (const auto& node : t->nodes)
      for (const RefProperty& p : node) {
        if ((p.id == "AB" || p.id == "AW") && !placed) {
          for (const std::string& v : p.values) {
            const int a = point(v.substr(0, 2)), c = v.size() == 5 ? point(v.substr(3)) : a;
            if (a < 0 || c < 0) continue;
            for (int y = std::min(a / N, c / N); y <= std::max(a / N, c / N); ++y)
              for (int x = std::min(a % N, c % N); x <= std::max(a % N, c % N); ++x)
                b.set_point(x + 1, y + 1, p.id == "AB" ? StoneValue::black() : StoneValue::white());
          }
        } else if (p.id == "B" || p.id == "W") {
          if (!snapped) r.positions.push_back(snapshot());
          snapped = true;
          const Move m{p.id == "B", point(p.values.front())};
          if (m.point >= 0) {
            placed = true;
            b.set_stone(m.point % N + 1, m.point / N + 1, m.black ? StoneValue::black() : StoneValue::white());
          }
          r.moves.push_back(m);
          r.positions.push_back(snapshot());
        }
      }
  if (!snapped) r.positions.push_back(snapshot());
  return r;
}

// Every way the pattern can stand on the board: a colour choice and, per pattern cell, the
// board point it lands on. Built once per query.
struct RefCell {
  int point;  // on the board
  Cell cell;
  int user;   // the user's point
};
struct RefPlacement {
  bool swap;
  std::vector<RefCell> cells;
};

std::vector<RefPlacement> ref_placements(const PositionQuery& q) {
  const Pattern& p = q.pattern;
  std::vector<RefPlacement> out;
  for (int swap = 0; swap < (q.fixed_colours ? 1 : 2); ++swap)
    for (int s = 0; s < 8; ++s) {
      std::vector<std::pair<int, int>> offsets;
      const bool turned = s % 2 == 1;
      const int w = turned ? p.height : p.width, h = turned ? p.width : p.height;
      if (q.anywhere) {
        for (int oy = 0; oy + h <= N; ++oy)
          for (int ox = 0; ox + w <= N; ++ox) offsets.emplace_back(ox, oy);
      } else {
        offsets.emplace_back(0, 0);
      }
      for (const auto& [ox, oy] : offsets) {
        RefPlacement pl{swap != 0, {}};
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) {
            int point;
            if (q.anywhere) {
              const auto [tx, ty] = ref_symmetry(s, x, y, p.width, p.height);
              point = (oy + ty) * N + ox + tx;
            } else {
              const auto [tx, ty] = ref_symmetry(s, p.at->first + x, p.at->second + y, N, N);
              point = ty * N + tx;
            }
            const int user = p.at ? (p.at->second + y) * N + p.at->first + x : y * N + x;
            pl.cells.push_back({point, p.cell(x, y), user});
          }
        // Stones first only to fail sooner.
        std::stable_partition(pl.cells.begin(), pl.cells.end(),
                              [](const RefCell& c) { return c.cell == Cell::Black || c.cell == Cell::White; });
        out.push_back(std::move(pl));
      }
    }
  return out;
}

// What a game must answer: the first move, and every (next point, next colour) pair some
// placement standing at that move allows (the choice among them is the search's own).
struct RefAnswer {
  int move = -1;
  std::set<std::pair<int, int>> nexts;  // (user point or -1, user colour 0/1/2)
  bool next_won = false;
};

RefAnswer reference(const RefReplay& r, Stone winner, const PositionQuery& q, const std::vector<RefPlacement>& placements) {
  RefAnswer a;
  for (std::size_t n = 0; n < r.positions.size(); ++n) {
    const auto& pos = r.positions[n];
    const int side = n < r.moves.size() ? (r.moves[n].black ? 1 : 2)
                     : n > 0             ? (r.moves[n - 1].black ? 2 : 1)
                                         : 1;
    for (const RefPlacement& pl : placements) {
      if (q.next_to_play) {
        int want = *q.next_to_play == Stone::Black ? 1 : 2;
        if (pl.swap) want = 3 - want;
        if (want != side) continue;
      }
      bool ok = true;
      const RefCell* cells = pl.cells.data();
      for (std::size_t k = 0, n_cells = pl.cells.size(); k < n_cells && ok; ++k) {
        int stone = pos[static_cast<std::size_t>(cells[k].point)];
        if (pl.swap && stone) stone = 3 - stone;
        ok = ref_accepts(cells[k].cell, stone);
      }
      if (!ok) continue;
      a.move = static_cast<int>(n);
      if (n >= r.moves.size()) {
        a.nexts.insert({-1, 0});
        continue;
      }
      const Move& next = r.moves[n];
      int next_user = -1;
      for (const RefCell& c : pl.cells)
        if (c.point == next.point) next_user = c.user;
      const int colour = next.black ? 1 : 2;
      a.nexts.insert({next_user, pl.swap ? 3 - colour : colour});
      a.next_won = winner == (next.black ? Stone::Black : Stone::White);
    }
    if (a.move >= 0) return a;
  }
  return a;
}

// ---- random patterns ----------------------------------------------------------------------

char cell_char(Cell c) {
  switch (c) {
    case Cell::Any: return '*';
    case Cell::Black: return 'X';
    case Cell::White: return 'O';
    case Cell::Empty: return '.';
    case Cell::EmptyOrBlack: return 'x';
    case Cell::EmptyOrWhite: return 'o';
  }
  return '?';
}

std::string pattern_text(const Pattern& p) {
  std::string s = p.at ? "at " + std::to_string(p.at->first + 1) + " " + std::to_string(p.at->second + 1) + "\n" : "";
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) s += cell_char(p.cell(x, y));
    s += '\n';
  }
  return s;
}

// A rectangle cut from a position (corner, edge or centre), with some points loosened to
// wildcards, sometimes made symmetric, then turned, mirrored or colour-swapped as a whole.
Pattern cut_pattern(std::mt19937& rng, const std::array<int, N * N>& pos, bool big) {
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int w = big ? 5 + below(6) : 1 + below(5), h = big ? 5 + below(6) : 1 + below(5);
  const bool symmetric = below(6) == 0;
  if (symmetric) h = w;
  int x0, y0;
  switch (below(3)) {
    case 0: x0 = below(2) ? 0 : N - w; y0 = below(2) ? 0 : N - h; break;  // corner
    case 1: x0 = below(N - w + 1); y0 = below(2) ? 0 : N - h; break;       // edge
    default: x0 = below(N - w + 1); y0 = below(N - h + 1); break;
  }
  Pattern p;
  p.width = w;
  p.height = h;
  p.at = std::pair{x0, y0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int s = pos[static_cast<std::size_t>((y0 + y) * N + x0 + x)];
      Cell c = s == 1 ? Cell::Black : s == 2 ? Cell::White : Cell::Empty;
      const int r = below(20);
      if (r < 3) c = Cell::Any;
      else if (r == 3 && s != 2) c = Cell::EmptyOrBlack;
      else if (r == 4 && s != 1) c = Cell::EmptyOrWhite;
      p.cells.push_back(c);
    }
  if (symmetric)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < y; ++x) p.cells[static_cast<std::size_t>(y * w + x)] = p.cell(y, x);
  // The same shape in another orientation and maybe colours, placed where that orientation
  // puts it on the board.
  const int s = below(8);
  const bool swap = below(3) == 0;
  Pattern t;
  int min_x = N, min_y = N;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto [bx, by] = ref_symmetry(s, x0 + x, y0 + y, N, N);
      min_x = std::min(min_x, bx);
      min_y = std::min(min_y, by);
    }
  const bool turned = s % 2 == 1;
  t.width = turned ? h : w;
  t.height = turned ? w : h;
  t.cells.assign(p.cells.size(), Cell::Any);
  t.at = std::pair{min_x, min_y};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto [bx, by] = ref_symmetry(s, x0 + x, y0 + y, N, N);
      const Cell c = p.cell(x, y);
      t.cells[static_cast<std::size_t>((by - min_y) * t.width + bx - min_x)] = swap ? swap_colours(c) : c;
    }
  return t;
}

// ---- the comparison -----------------------------------------------------------------------

struct Corpus {
  std::vector<std::string> sgfs;
  std::vector<RefReplay> replays;
  std::vector<Stone> winners;
  PositionIndex index;
};

// The carried games and `games` random ones; `generate` may write each game its own way.
Corpus make_corpus(int games, unsigned seed,
                   const std::function<std::string(std::mt19937&, int)>& generate = {}) {
  Corpus c;
  std::mt19937 rng(seed);
  if (!generate)
    for (const char* name : {"honinbo-51-game-5.sgf", "meijin-21-game-2.sgf"}) c.sgfs.push_back(test::carried_game(name));
  for (int i = 0; i < games; ++i) c.sgfs.push_back(generate ? generate(rng, i) : random_game(rng, i));
  for (std::size_t i = 0; i < c.sgfs.size(); ++i) {
    const Row meta = GamesDatabase::extract_sgf_metadata(c.sgfs[i]);
    const std::string result = meta.get_text("Result");
    c.replays.push_back(replay(c.sgfs[i]));
    c.winners.push_back(winner_of_result(result));
    c.index.put(*index_game(static_cast<std::int64_t>(i + 1), c.sgfs[i], result, ""));
  }
  return c;
}

void expect_agrees(const Corpus& c, const PositionQuery& q, const SearchResult& got, const std::string& what) {
  std::map<std::int64_t, const PositionMatch*> by_game;
  for (const PositionMatch& m : got.matches) {
    EXPECT_TRUE(by_game.emplace(m.game_id, &m).second) << what << "game counted twice: " << m.game_id;
  }
  const std::vector<RefPlacement> placements = ref_placements(q);
  for (std::size_t i = 0; i < c.sgfs.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    const RefAnswer want = reference(c.replays[i], c.winners[i], q, placements);
    const auto it = by_game.find(id);
    if (want.move < 0) {
      EXPECT_EQ(it, by_game.end()) << what << "game " << id << " matched at move " << it->second->move;
      continue;
    }
    if (it == by_game.end()) {
      ADD_FAILURE() << what << "game " << id << " not found; it stands at move " << want.move;
      continue;
    }
    const PositionMatch& m = *it->second;
    EXPECT_EQ(m.move, want.move) << what << "game " << id;
    const std::pair<int, int> next{m.next_point.value_or(-1), static_cast<int>(m.next_colour)};
    EXPECT_TRUE(want.nexts.count(next)) << what << "game " << id << " next " << next.first << "/" << next.second;
    if (m.next_colour != Stone::Empty) {
      EXPECT_EQ(m.next_won, want.next_won) << what << "game " << id;
    }
    // The winner in the shape's colours: swapped with the colours of the match.
    const Stone winner = c.winners[i];
    EXPECT_EQ(m.winner, m.colours_swapped && winner != Stone::Empty ? opponent(winner) : winner) << what << "game " << id;
  }
  // Continuations are the matches' next moves summed, most played first.
  std::map<int, Continuation> sums;
  for (const PositionMatch& m : got.matches)
    if (m.next_point) {
      Continuation& s = sums[*m.next_point];
      s.point = *m.next_point;
      ++s.count;
      s.wins += m.next_won;
      s.black_wins += m.winner == Stone::Black;
      s.white_wins += m.winner == Stone::White;
    }
  std::vector<Continuation> expected;
  for (const auto& [pt, s] : sums) expected.push_back(s);
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.count > b.count; });
  EXPECT_EQ(got.continuations, expected) << what;
}

TEST(PositionSearchReference, RandomPatternsAgreeWithBruteForce) {
  const Corpus c = make_corpus(36, 7);
  // The games hold what the search must get right.
  std::map<EventKind, int> kinds;
  int passes = 0;
  for (const IndexedGame& g : c.index.games())
    for (std::uint16_t e : g.events) {
      ++kinds[event_kind(e)];
      passes += is_move(event_kind(e)) && event_point(e) == PASS_POINT;
    }
  EXPECT_GT(kinds[EventKind::Capture], 100);
  EXPECT_GT(kinds[EventKind::RefusedBlack] + kinds[EventKind::RefusedWhite], 5);
  EXPECT_GT(kinds[EventKind::SetupBlack], 10);
  EXPECT_GT(kinds[EventKind::SetupWhite], 5);
  EXPECT_GT(passes, 10);

  std::mt19937 rng(11);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int found = 0, anywhere = 0;
  for (int round = 0; round < 150; ++round) {
    const std::size_t g = static_cast<std::size_t>(below(static_cast<int>(c.sgfs.size())));
    const auto& positions = c.replays[g].positions;
    const auto& pos = positions[static_cast<std::size_t>(below(static_cast<int>(positions.size())))];
    PositionQuery q;
    q.pattern = cut_pattern(rng, pos, round % 10 == 9);
    q.anywhere = round % 5 == 1;
    if (q.anywhere && below(2)) q.pattern.at.reset();
    q.fixed_colours = below(4) == 0;
    if (below(4) == 0) q.next_to_play = below(2) ? Stone::Black : Stone::White;
    const SearchResult got = search_positions(c.index, q, {2, 5});
    const std::string what = "pattern\n" + pattern_text(q.pattern) + (q.anywhere ? "anywhere " : "") +
                             (q.fixed_colours ? "fixed " : "") +
                             (q.next_to_play ? (*q.next_to_play == Stone::Black ? "next B " : "next W ") : "") + ": ";
    expect_agrees(c, q, got, what);
    found += !got.matches.empty();
    anywhere += q.anywhere;
    if (::testing::Test::HasFailure()) break;
  }
  // The cut patterns come from the games, so nearly all must be found.
  EXPECT_GT(found, 110);
  EXPECT_EQ(anywhere, 30);
}

// Free shapes of each size the search handles its own way: 2 x 2 (a table of 3 x 3
// windows), up to 4 x 4 (window masks), 5 x 5, 6 x 4 and larger (checked point by point), and
// sparse shapes from early positions, which the per-offset move-time filter thins out.
TEST(PositionSearchReference, FreeShapesOfEachSizeAgreeWithBruteForce) {
  const Corpus c = make_corpus(30, 7);
  struct Shape {
    int w, h;
    int wildcards;  // 1 in this many points becomes * x or o; 0 for none
    int before;     // cut from a position within this many moves (sparse shapes); 0: any
  };
  const Shape shapes[] = {{2, 2, 0, 0}, {2, 2, 3, 0}, {3, 3, 0, 30}, {4, 3, 4, 0}, {5, 5, 0, 40}, {5, 5, 5, 0},
                          {6, 4, 0, 40}, {4, 6, 4, 0}, {5, 3, 0, 25}, {6, 6, 6, 40}, {7, 5, 0, 40}};
  std::mt19937 rng(23);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int found = 0;
  for (const Shape& shape : shapes)
    for (int round = 0; round < 5; ++round) {
      const std::size_t g = static_cast<std::size_t>(below(static_cast<int>(c.sgfs.size())));
      const auto& positions = c.replays[g].positions;
      const int moves = static_cast<int>(positions.size());
      const auto& pos =
          positions[static_cast<std::size_t>(below(shape.before ? std::min(moves, shape.before) : moves))];
      const int x0 = below(N - shape.w + 1), y0 = below(N - shape.h + 1);
      PositionQuery q;
      q.anywhere = true;
      q.pattern.width = shape.w;
      q.pattern.height = shape.h;
      for (int y = y0; y < y0 + shape.h; ++y)
        for (int x = x0; x < x0 + shape.w; ++x) {
          const int stone = pos[static_cast<std::size_t>(y * N + x)];
          Cell cell = stone == 1 ? Cell::Black : stone == 2 ? Cell::White : Cell::Empty;
          if (shape.wildcards && below(shape.wildcards) == 0)
            cell = stone == 1 ? Cell::EmptyOrBlack : stone == 2 ? Cell::EmptyOrWhite : Cell::Any;
          q.pattern.cells.push_back(cell);
        }
      q.fixed_colours = round == 3;
      if (round == 4) q.next_to_play = below(2) ? Stone::Black : Stone::White;
      const SearchResult got = search_positions(c.index, q, {2, 5});
      expect_agrees(c, q, got, "free pattern\n" + pattern_text(q.pattern) + (q.fixed_colours ? "fixed " : "") + ": ");
      found += !got.matches.empty();
      if (::testing::Test::HasFailure()) return;
    }
  // Cut from the games themselves, so most stand somewhere.
  EXPECT_GT(found, 40);
}

// An empty point that once held a captured stone still counts as empty: the shape that
// needs it stands right after the capture, whether placed or free.
TEST(PositionSearchReference, ShapeAroundACapturedStoneStandsAfterTheCapture) {
  PositionIndex index;
  index.put(*index_game(1, "(;GM[1]SZ[19];B[fg];W[gg];B[hg];W[];B[gf];W[];B[gh];W[];B[aa])", "B+R", ""));
  for (const bool anywhere : {false, true}) {
    PositionQuery q;
    q.pattern = parse_pattern("at 6 6\n.X.\nX.X\n.X.\n");
    q.anywhere = anywhere;
    const SearchResult r = search_positions(index, q);
    ASSERT_EQ(r.matches.size(), 1u) << "anywhere " << anywhere;
    EXPECT_EQ(r.matches[0].move, 7) << "anywhere " << anywhere;
  }
}

TEST(PositionSearchReference, PositionAtMoveFiftyAndFinalPositionFindTheirGame) {
  const Corpus c = make_corpus(12, 3);
  for (std::size_t g = 0; g < c.sgfs.size(); ++g) {
    const auto& positions = c.replays[g].positions;
    for (const std::size_t n : {std::size_t{50}, positions.size() - 1}) {
      if (n >= positions.size()) continue;
      PositionQuery q;
      q.pattern.width = q.pattern.height = N;
      q.pattern.at = std::pair{0, 0};
      for (int s : positions[n]) q.pattern.cells.push_back(s == 1 ? Cell::Black : s == 2 ? Cell::White : Cell::Empty);
      const SearchResult r = search_positions(c.index, q);
      const auto it = std::find_if(r.matches.begin(), r.matches.end(),
                                   [&](const PositionMatch& m) { return m.game_id == static_cast<std::int64_t>(g + 1); });
      ASSERT_NE(it, r.matches.end()) << "game " << g + 1 << " move " << n;
      EXPECT_LE(it->move, static_cast<int>(n));
      EXPECT_EQ(it->symmetry, 0);
      EXPECT_FALSE(it->colours_swapped);
      // A position stands first at its own move unless the game repeated it.
      if (it->move != static_cast<int>(n)) {
        EXPECT_EQ(positions[static_cast<std::size_t>(it->move)], positions[n]);
      }
    }
  }
}

TEST(PositionSearchReference, TurnedMirroredAndSwappedQueriesFindTheSameGames) {
  const Corpus c = make_corpus(30, 5);
  std::mt19937 rng(23);
  for (int round = 0; round < 6; ++round) {
    const auto& positions = c.replays[static_cast<std::size_t>(round % c.sgfs.size())].positions;
    const Pattern base = cut_pattern(rng, positions[positions.size() / 2], false);
    std::vector<std::pair<std::int64_t, int>> first;
    for (int s = 0; s < 8; ++s)
      for (const bool swap : {false, true})
        for (const bool anywhere : {false, true}) {
          Pattern p;
          p.width = s % 2 ? base.height : base.width;
          p.height = s % 2 ? base.width : base.height;
          p.cells.assign(base.cells.size(), Cell::Any);
          int min_x = N, min_y = N;
          for (int y = 0; y < base.height; ++y)
            for (int x = 0; x < base.width; ++x) {
              const auto [bx, by] = ref_symmetry(s, base.at->first + x, base.at->second + y, N, N);
              min_x = std::min(min_x, bx);
              min_y = std::min(min_y, by);
            }
          p.at = std::pair{min_x, min_y};
          for (int y = 0; y < base.height; ++y)
            for (int x = 0; x < base.width; ++x) {
              const auto [bx, by] = ref_symmetry(s, base.at->first + x, base.at->second + y, N, N);
              p.cells[static_cast<std::size_t>((by - min_y) * p.width + bx - min_x)] =
                  swap ? swap_colours(base.cell(x, y)) : base.cell(x, y);
            }
          PositionQuery q;
          q.pattern = p;
          q.anywhere = anywhere;
          std::vector<std::pair<std::int64_t, int>> games;
          for (const PositionMatch& m : search_positions(c.index, q).matches) games.emplace_back(m.game_id, m.move);
          if (s == 0 && !swap && !anywhere) {
            first = games;
            EXPECT_FALSE(first.empty()) << pattern_text(p);
          } else if (!anywhere) {
            EXPECT_EQ(games, first) << "symmetry " << s << " swap " << swap << "\n" << pattern_text(p);
          } else {
            // Anywhere finds at least the anchored games, no later.
            for (const auto& [id, move] : first) {
              const auto it = std::find_if(games.begin(), games.end(), [&](auto& e) { return e.first == id; });
              ASSERT_NE(it, games.end());
              EXPECT_LE(it->second, move);
            }
          }
        }
  }
}

TEST(PositionSearchReference, ThreadsChunksAndGameOrderDoNotChangeTheAnswer) {
  const Corpus c = make_corpus(30, 9);
  // The same games indexed under other ids, in reverse order.
  PositionIndex reversed;
  const auto n = static_cast<std::int64_t>(c.sgfs.size());
  for (std::int64_t i = n; i >= 1; --i) {
    const std::string& sgf = c.sgfs[static_cast<std::size_t>(i - 1)];
    reversed.put(*index_game(1000 - i, sgf, GamesDatabase::extract_sgf_metadata(sgf).get_text("Result"), ""));
  }
  std::mt19937 rng(31);
  for (int round = 0; round < 10; ++round) {
    const auto& positions = c.replays[static_cast<std::size_t>(round)].positions;
    PositionQuery q;
    q.pattern = cut_pattern(rng, positions[positions.size() * 2 / 3], false);
    q.anywhere = round % 2 == 1;
    const SearchResult base = search_positions(c.index, q, {1, 4096});
    for (const SearchOptions o : {SearchOptions{2, 1}, SearchOptions{4, 7}, SearchOptions{3, 4096}}) {
      const SearchResult r = search_positions(c.index, q, o);
      EXPECT_EQ(r.matches, base.matches) << o.threads << " threads, chunks of " << o.chunk_games;
      EXPECT_EQ(r.continuations, base.continuations);
    }
    SearchResult other = search_positions(reversed, q, {2, 3});
    for (PositionMatch& m : other.matches) m.game_id = 1000 - m.game_id;
    std::sort(other.matches.begin(), other.matches.end(), [](auto& a, auto& b) { return a.game_id < b.game_id; });
    EXPECT_EQ(other.matches, base.matches);
    EXPECT_EQ(other.continuations, base.continuations);
  }
}

TEST(PositionSearchReference, ChunksStreamInAndCancellationStops) {
  const Corpus c = make_corpus(20, 13);
  PositionQuery q;
  q.pattern = parse_pattern("X\n");
  q.anywhere = true;
  std::vector<std::int64_t> streamed;
  std::int64_t last_done = 0;
  const SearchResult all = search_positions(c.index, q, {1, 4}, [&](const auto& chunk, std::int64_t done, std::int64_t total) {
    for (const PositionMatch& m : chunk) streamed.push_back(m.game_id);
    EXPECT_GT(done, last_done);
    EXPECT_EQ(total, static_cast<std::int64_t>(c.index.size()));
    last_done = done;
  });
  EXPECT_EQ(last_done, static_cast<std::int64_t>(c.index.size()));
  std::vector<std::int64_t> ids;
  for (const PositionMatch& m : all.matches) ids.push_back(m.game_id);
  EXPECT_EQ(streamed, ids);
  EXPECT_FALSE(all.cancelled);

  std::atomic<bool> cancel{false};
  const SearchResult stopped =
      search_positions(c.index, q, {1, 4}, [&](const auto&, std::int64_t, std::int64_t) { cancel = true; }, &cancel);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.games_searched, 4);
  EXPECT_LE(stopped.matches.size(), 4u);
}

// Commented records keep side variations; a shape that stands on the first line after one of
// them is found, at its move on that line, and a shape that stands only on a second line is
// not (unless the first line reaches it too, where the reference says so).
TEST(PositionSearchReference, ShapesOnTheFirstLineAfterAVariationAreFound) {
  // 250 games, every eleventh with a side variation after move 10.
  const Corpus c = make_corpus(250, 41, [](std::mt19937& rng, int i) {
    return random_game(rng, i, i % 11 == 0 ? 1 : 0, 11);
  });
  std::mt19937 rng(43);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int queries = 0, found_own = 0;
  for (int i = 0; i < 250 && queries < 14; i += 11) {
    const auto& positions = c.replays[static_cast<std::size_t>(i)].positions;
    if (positions.size() < 14) continue;
    // A shape cut after move 10 of the first line, in place or free.
    const std::size_t at = 11 + static_cast<std::size_t>(below(static_cast<int>(positions.size()) - 11));
    PositionQuery q;
    q.pattern = cut_pattern(rng, positions[at], queries % 4 == 3);
    q.anywhere = queries % 4 == 1;
    const SearchResult got = search_positions(c.index, q, {2, 16});
    expect_agrees(c, q, got, "first line of game " + std::to_string(i + 1) + "\n" + pattern_text(q.pattern) + ": ");
    found_own += std::any_of(got.matches.begin(), got.matches.end(),
                             [&](const PositionMatch& m) { return m.game_id == i + 1; });
    ++queries;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(queries, 14);
  // A cut shape is sometimes made symmetric, and then need not stand in its own game.
  EXPECT_GE(found_own, 12);
}

TEST(PositionSearchReference, ShapesOfSecondLinesAgreeWithTheFirstLineReference) {
  const Corpus c = make_corpus(30, 17);
  std::mt19937 rng(19);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int rounds = 0, differs = 0;
  for (std::size_t g = 0; g < c.sgfs.size() && rounds < 40; ++g) {
    const RefReplay second = replay(c.sgfs[g], true);
    if (second.moves == c.replays[g].moves) continue;  // no variation
    for (int k = 0; k < 3; ++k, ++rounds) {
      // A position late on the last line at every branch: past its branch, mostly.
      const std::size_t n = second.positions.size();
      const std::size_t at = n - 1 - static_cast<std::size_t>(below(static_cast<int>(std::min<std::size_t>(n, 6))));
      differs += at >= c.replays[g].positions.size() || second.positions[at] != c.replays[g].positions[at];
      PositionQuery q;
      q.pattern = cut_pattern(rng, second.positions[at], k == 2);
      q.anywhere = k == 1;
      expect_agrees(c, q, search_positions(c.index, q, {2, 5}),
                    "second line of game " + std::to_string(g + 1) + "\n" + pattern_text(q.pattern) + ": ");
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(rounds, 30);
  EXPECT_GT(differs, 20);  // most shapes come from where the lines part
}

// The move a result opens at shows the position found: the study's own reading of the record
// (its line and setup, passes left out of the move count), replayed on the board model to the
// replay board's move index, is the reference position at the match's move.
TEST(PositionSearchReference, OpenedMoveShowsThePositionFoundOnTheStudysLine) {
  const Corpus c = make_corpus(30, 29);
  std::mt19937 rng(31);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int checked = 0;
  for (int round = 0; round < 20; ++round) {
    const std::size_t g = static_cast<std::size_t>(below(static_cast<int>(c.sgfs.size())));
    const auto& positions = c.replays[g].positions;
    PositionQuery q;
    q.pattern = cut_pattern(rng, positions[static_cast<std::size_t>(below(static_cast<int>(positions.size())))], false);
    q.anywhere = round % 2 == 1;
    for (const PositionMatch& m : search_positions(c.index, q).matches) {
      const std::size_t i = static_cast<std::size_t>(m.game_id - 1);
      const MainLine line = parse_main_line(c.sgfs[i]);
      const int shown = replay_move_index(*c.index.find(m.game_id), m.move);
      GoBoard board(N, N);
      replay_onto(board, line.setup, line.moves, static_cast<std::size_t>(shown));
      std::array<int, N * N> pos{};
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const StoneValue s = board.get_stone(x + 1, y + 1);
          pos[static_cast<std::size_t>(y * N + x)] = s.is_none() ? 0 : s.is_black_disc() ? 1 : 2;
        }
      ASSERT_EQ(pos, c.replays[i].positions[static_cast<std::size_t>(m.move)])
          << "game " << m.game_id << " move " << m.move << " shown " << shown;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace tavo::positions
