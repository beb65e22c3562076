// Position search over 100,000 generated games: building the index, its size, and the query
// shapes a user draws most (a corner, an edge, a few stones anywhere, a whole position); and
// the same games ten times over, turned, for the figures at 1,000,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>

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

// ---- scale: 1,000,000 games -----------------------------------------------------------------

// The game seen under one of the board's symmetries, as its index entry would be.
IndexedGame symmetric_copy(const IndexedGame& g, int symmetry, std::int64_t game_id) {
  IndexedGame c;
  c.game_id = game_id;
  c.winner = g.winner;
  c.move_hash = g.move_hash;
  c.searchable = g.searchable;
  std::array<int, BOARD_POINTS> image{};
  for (int p = 0; p < BOARD_POINTS; ++p) {
    const auto [x, y] = transform_point(symmetry, p % BOARD_SIZE, p / BOARD_SIZE, BOARD_SIZE, BOARD_SIZE);
    image[static_cast<std::size_t>(p)] = y * BOARD_SIZE + x;
  }
  const auto copy_bit = [](const RowBits& from, RowBits& to, int p, int q) {
    if (from[static_cast<std::size_t>(p / BOARD_SIZE)] >> (p % BOARD_SIZE) & 1u)
      to[static_cast<std::size_t>(q / BOARD_SIZE)] |= 1u << (q % BOARD_SIZE);
  };
  for (int p = 0; p < BOARD_POINTS; ++p) {
    const int q = image[static_cast<std::size_t>(p)];
    copy_bit(g.ever_black, c.ever_black, p, q);
    copy_bit(g.ever_white, c.ever_white, p, q);
    copy_bit(g.ever_captured, c.ever_captured, p, q);
    c.first_occupied[static_cast<std::size_t>(q)] = g.first_occupied[static_cast<std::size_t>(p)];
  }
  c.events.reserve(g.events.size());
  for (std::uint16_t e : g.events) {
    const int p = event_point(e);
    c.events.push_back(make_event(event_kind(e), p == PASS_POINT ? p : image[static_cast<std::size_t>(p)]));
  }
  return c;
}

// 1,000,000 games: the 100,000 generated ones, then nine more copies of each under random
// board symmetries (built from their index entries, as indexing the turned records would).
const PositionIndex& million_games() {
  static const PositionIndex index = [] {
    const auto& base = store().index().games();
    PositionIndex out;
    out.reserve(base.size() * 10);
    std::mt19937 rng(1000000);
    std::int64_t id = 0;
    for (int copy = 0; copy < 10; ++copy)
      for (const IndexedGame& g : base) out.put(symmetric_copy(g, copy == 0 ? 0 : static_cast<int>(rng() % 8), ++id));
    return out;
  }();
  return index;
}

// The whole search over 1,000,000 games, with the time until the first chunk of results is
// reported (as the window shows it) and until the first matching game is.
void run_query_at_scale(benchmark::State& state, const PositionQuery& q) {
  const PositionIndex& index = million_games();
  using Clock = std::chrono::steady_clock;
  double first_chunk_ms = 0, first_match_ms = 0;
  std::size_t matches = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> first_chunk, first_match;
    const SearchResult r =
        search_positions(index, q, {}, [&](const std::vector<PositionMatch>& chunk, std::int64_t, std::int64_t) {
          if (!first_chunk) first_chunk = Clock::now();
          if (!first_match && !chunk.empty()) first_match = Clock::now();
        });
    const auto ms = [&](const std::optional<Clock::time_point>& t) {
      return std::chrono::duration<double, std::milli>(t.value_or(Clock::now()) - start).count();
    };
    first_chunk_ms += ms(first_chunk);
    first_match_ms += ms(first_match);
    matches = r.matches.size();
    benchmark::DoNotOptimize(r);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_chunk_ms"] = first_chunk_ms / n;
  state.counters["first_match_ms"] = first_match_ms / n;
  state.counters["games"] = static_cast<double>(index.size());
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["memory_MB"] = static_cast<double>(index.memory_bytes()) / 1e6;
}

void BM_Positions_Million_CornerShape(benchmark::State& state) {
  PositionQuery q;
  q.pattern = cut_with_stones(20, 13, 0, 6, 6, 5);
  run_query_at_scale(state, q);
}
BENCHMARK(BM_Positions_Million_CornerShape)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Positions_Million_ThreeStonesAnywhere(benchmark::State& state) {
  PositionQuery q;
  q.pattern = parse_pattern("X.\nOX\n");
  q.anywhere = true;
  run_query_at_scale(state, q);
}
BENCHMARK(BM_Positions_Million_ThreeStonesAnywhere)->Unit(benchmark::kMillisecond)->UseRealTime();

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
