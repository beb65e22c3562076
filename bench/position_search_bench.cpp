// Position search over 100,000 generated games: building the index, its size, and the query
// shapes a user draws most (a corner, an edge, a few stones anywhere, a whole position).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>

#include "corpus.h"
#include "games_db/games_db.h"
#include "position_search/position_search.h"

namespace {

using namespace tavo::positions;

constexpr int kGames = 100000;

// The generated games in a games database in the system's temp folder, made once and kept
// between runs (its side index file with it).
const std::filesystem::path& positions_db() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "tavo_bench_positions_100k.db";
    if (std::filesystem::exists(p)) {
      tavo::GamesDatabase db(p);
      if (db.get_game_count() == kGames) return p;
    }
    std::filesystem::remove(p);
    std::filesystem::remove(index_file_for(p));
    tavo::GamesDatabase db(p);
    SQLite::Transaction tx(*db.conn);
    for (const auto& g : tavo::bench::generate_corpus(kGames, 16)) db.insert_game(tavo::GamesDatabase::prepare_game(g.sgf), true);
    tx.commit();
    return p;
  }();
  return path;
}

PositionIndexStore& store() {
  static PositionIndexStore s = [] {
    PositionIndexStore st(index_file_for(positions_db()));
    tavo::GamesDatabase db(positions_db());
    st.sync(db);
    return st;
  }();
  return s;
}

// The stones of one indexed game after `moves` moves.
std::array<Stone, BOARD_POINTS> position_of(const IndexedGame& g, int moves) {
  std::array<Stone, BOARD_POINTS> b{};
  int played = 0;
  for (std::uint16_t e : g.events) {
    const EventKind k = event_kind(e);
    if (is_move(k) && played++ == moves) break;
    if (k == EventKind::Capture) b[static_cast<std::size_t>(event_point(e))] = Stone::Empty;
    else if ((k == EventKind::BlackMove || k == EventKind::WhiteMove) && event_point(e) != PASS_POINT)
      b[static_cast<std::size_t>(event_point(e))] = move_colour(k);
    else if (k == EventKind::SetupBlack || k == EventKind::SetupWhite)
      b[static_cast<std::size_t>(event_point(e))] = k == EventKind::SetupBlack ? Stone::Black : Stone::White;
  }
  return b;
}

// A rectangle of a real position, placed where it stands.
Pattern cut(const std::array<Stone, BOARD_POINTS>& b, int x0, int y0, int w, int h) {
  Pattern p;
  p.width = w;
  p.height = h;
  p.at = std::pair{x0, y0};
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const Stone s = b[static_cast<std::size_t>(y * BOARD_SIZE + x)];
      p.cells.push_back(s == Stone::Black ? Cell::Black : s == Stone::White ? Cell::White : Cell::Empty);
    }
  return p;
}

void run_query(benchmark::State& state, const PositionQuery& q) {
  const PositionIndex& index = store().index();
  std::size_t matches = 0;
  for (auto _ : state) {
    const SearchResult r = search_positions(index, q);
    matches = r.matches.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["games"] = static_cast<double>(index.size());
  state.counters["matches"] = static_cast<double>(matches);
}

const IndexedGame& sample_game() { return store().index().games()[4321]; }

// The sample game's rectangle at the first move from `from` on at which it holds `stones`.
Pattern cut_with_stones(int from, int x0, int y0, int w, int h, int stones) {
  for (int move = from;; ++move) {
    const auto b = position_of(sample_game(), move);
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += b[static_cast<std::size_t>(y * BOARD_SIZE + x)] != Stone::Empty;
    if (n >= stones || move > 300) return cut(b, x0, y0, w, h);
  }
}

void BM_Positions_CornerShape(benchmark::State& state) {
  PositionQuery q;
  q.pattern = cut_with_stones(20, 13, 0, 6, 6, 5);  // the top-right corner once it holds 5 stones
  run_query(state, q);
}
BENCHMARK(BM_Positions_CornerShape)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Positions_EdgeShape(benchmark::State& state) {
  PositionQuery q;
  q.pattern = cut_with_stones(20, 6, 0, 7, 4, 4);  // the middle of the top edge once it holds 4 stones
  run_query(state, q);
}
BENCHMARK(BM_Positions_EdgeShape)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Positions_ThreeStonesAnywhere(benchmark::State& state) {
  PositionQuery q;
  q.pattern = parse_pattern("X.\nOX\n");
  q.anywhere = true;
  run_query(state, q);
}
BENCHMARK(BM_Positions_ThreeStonesAnywhere)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Positions_ThreeStonesAnywhereRare(benchmark::State& state) {
  // Stones apart with empty points between: few games hold it, most are skipped unreplayed.
  PositionQuery q;
  q.pattern = parse_pattern("X...O\n.....\n..X..\n");
  q.anywhere = true;
  run_query(state, q);
}
BENCHMARK(BM_Positions_ThreeStonesAnywhereRare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Positions_WholeBoardAtMove30(benchmark::State& state) {
  PositionQuery q;
  q.pattern = cut(position_of(sample_game(), 30), 0, 0, BOARD_SIZE, BOARD_SIZE);
  run_query(state, q);
}
BENCHMARK(BM_Positions_WholeBoardAtMove30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Indexing one game: reading its main line and setup, replaying it through the board model.
void BM_Positions_IndexBuildPerGame(benchmark::State& state) {
  static const auto games = tavo::bench::generate_corpus(500, 5);
  std::int64_t n = 0;
  for (auto _ : state)
    for (const auto& g : games) benchmark::DoNotOptimize(index_game(++n, g.sgf, "B+R", ""));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(games.size()));
}
BENCHMARK(BM_Positions_IndexBuildPerGame)->Unit(benchmark::kMillisecond);

// Opening the side file of 100,000 games as the window does before its first search, with the
// index's memory and file sizes.
void BM_Positions_LoadIndex(benchmark::State& state) {
  const auto file = store().file();
  std::size_t memory = 0;
  for (auto _ : state) {
    const auto index = read_index_file(file);
    memory = index ? index->memory_bytes() : 0;
    benchmark::DoNotOptimize(index);
  }
  state.counters["memory_MB"] = static_cast<double>(memory) / 1e6;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
BENCHMARK(BM_Positions_LoadIndex)->Unit(benchmark::kMillisecond);

}  // namespace
