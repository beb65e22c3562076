// Replaying a whole game through the board model, as the replay board does on every redraw,
// and drawing a full board.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/go_board.h"
#include "rendering/board_renderer.h"
#include "rendering/recording_canvas.h"
#include "support/random.h"

namespace {

// A point in the board's 1-based coordinates: the SGF letter 'a' becomes 1, so "pd" is x 16, y 4.
struct Move {
  int x, y;
  bool black;
};

// Moves of the first variation: B[] and W[] values up to the first closing parenthesis
// outside a value. Passes are skipped.
std::vector<Move> main_line_moves(const std::string& sgf) {
  std::vector<Move> moves;
  std::string id;
  // Upper-case letters build the property name, and any other character except whitespace and '['
  // clears it, so ';' starts each node afresh. A ')' inside a value never reaches the break,
  // because the inner loop consumes the whole value.
  for (size_t i = 0; i < sgf.size(); ++i) {
    const char c = sgf[i];
    if (c == ')') break;
    if (c >= 'A' && c <= 'Z') {
      id += c;
    } else if (c == '[') {
      std::string value;
      for (++i; i < sgf.size() && sgf[i] != ']'; ++i) {
        // A backslash takes the next character literally, so an escaped ']' does not end the
        // value.
        if (sgf[i] == '\\') ++i;
        if (i < sgf.size()) value += sgf[i];
      }
      // Only two-letter values count: an empty value and "tt" are passes.
      if ((id == "B" || id == "W") && value.size() == 2 && value != "tt")
        moves.push_back({value[0] - 'a' + 1, value[1] - 'a' + 1, id == "B"});
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      id.clear();
    }
  }
  return moves;
}

std::vector<Move> sample_game() {
  // A missing file gives an empty stream and so no moves, which BM_ReplayGame reports as a skip.
  std::ifstream in(TAVO_GAMES_DIR "/honinbo-51-game-5.sgf");
  std::stringstream text;
  text << in.rdbuf();
  return main_line_moves(text.str());
}

void BM_ReplayGame(benchmark::State& state) {
  const std::vector<Move> moves = sample_game();
  if (moves.empty()) {
    state.SkipWithError("sample game not found");
    return;
  }
  int accepted = 0;
  for (auto _ : state) {
    // A fresh board each iteration, so every replay starts from the empty position.
    tavo::GoBoard board;
    // Reset on each pass so the counter shows the stones that one replay accepted, not a running
    // total.
    accepted = 0;
    for (const Move& m : moves)
      accepted += board.set_stone(m.x, m.y, m.black ? tavo::StoneValue::black() : tavo::StoneValue::white());
    benchmark::DoNotOptimize(board);
  }
  state.counters["moves"] = static_cast<double>(moves.size());
  state.counters["accepted"] = accepted;
}
BENCHMARK(BM_ReplayGame)->Unit(benchmark::kMicrosecond);

// 300 stones on random empty points, alternating colours, each accepted by the board.
std::vector<Move> random_game() {
  // A fixed seed gives the same 300 moves on every run.
  tavo::random::seed(300);
  tavo::GoBoard scratch;
  std::vector<Move> moves;
  bool black = true;
  while (moves.size() < 300) {
    const int x = static_cast<int>(tavo::random::uniform_int(1, 19));
    const int y = static_cast<int>(tavo::random::uniform_int(1, 19));
    // Points are checked against the scratch board's current position, and a stone the board
    // refuses is drawn again rather than kept.
    if (!scratch.get_stone(x, y).is_none()) continue;
    if (!scratch.set_stone(x, y, black ? tavo::StoneValue::black() : tavo::StoneValue::white())) continue;
    moves.push_back({x, y, black});
    black = !black;
  }
  return moves;
}

void BM_ReplayRandom300(benchmark::State& state) {
  const std::vector<Move> moves = random_game();
  for (auto _ : state) {
    tavo::GoBoard board;
    for (const Move& m : moves)
      board.set_stone(m.x, m.y, m.black ? tavo::StoneValue::black() : tavo::StoneValue::white());
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_ReplayRandom300)->Unit(benchmark::kMicrosecond);

void BM_DrawFullBoard(benchmark::State& state) {
  // Every point holds a numbered stone, with the colour flag true where x + y is even; the number
  // is x * 19 + y, so (1,1) gets 20 and (1,2) gets 21.
  tavo::GoBoard board;
  for (int x = 1; x <= 19; ++x)
    for (int y = 1; y <= 19; ++y)
      board.set_point(x, y, tavo::StoneValue::numbered((x + y) % 2 == 0, static_cast<std::uint32_t>(x * 19 + y)));
  tavo::RecordingCanvas canvas(900, 900);
  tavo::GoBoardRenderer renderer(canvas, board, nlohmann::json::object(), 47, 27);
  for (auto _ : state) {
    renderer.draw_board();
    benchmark::DoNotOptimize(canvas.items().data());
  }
  // Read after the loop, from the canvas as the last draw left it.
  state.counters["items"] = static_cast<double>(canvas.items().size());
}
BENCHMARK(BM_DrawFullBoard)->Unit(benchmark::kMicrosecond);

}  // namespace
