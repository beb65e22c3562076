// The games list's filter and sort pass over a large generated collection, the work done on
// every key press in the filter entry and every heading click.
#include <benchmark/benchmark.h>

#include <random>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "games_db/games_filter.h"

namespace {

std::vector<tavo::GameListEntry> generated_games(std::size_t count) {
  static const char* const kNames[] = {"Lee Sedol", "Cho Chikun", "Kobayashi Koichi", "Takemiya",
                                       "Rin Kaiho", "Otake Hideo", "Шевченко", "Go Seigen"};
  static const char* const kEvents[] = {"Meijin", "Kisei", "Honinbo", "Oza", "Judan", "Кубок"};
  static const char* const kResults[] = {"B+R", "W+R", "B+2.5", "W+0.5", ""};
  std::mt19937_64 rng(42);
  std::vector<tavo::GameListEntry> games;
  games.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tavo::Row r;
    r.set("Game_ID", static_cast<std::int64_t>(count - i));
    r.set("Black_Player", std::string(kNames[rng() % 8]) + " " + std::to_string(rng() % 500));
    r.set("White_Player", std::string(kNames[rng() % 8]) + " " + std::to_string(rng() % 500));
    r.set("Event", std::string(kEvents[rng() % 6]) + " " + std::to_string(1950 + rng() % 70));
    r.set("Result", std::string(kResults[rng() % 5]));
    r.set("Game_Date", std::to_string(1950 + rng() % 70) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
                           std::to_string(rng() % 10));
    r.set("Num_plays", static_cast<std::int64_t>(rng() % 350));
    games.push_back(tavo::make_game_list_entry(r));
  }
  return games;
}

const std::vector<tavo::GameListEntry>& games_100k() {
  static const auto games = generated_games(100000);
  return games;
}

// The list as the window holds it, its column orders already known (every heading clicked once).
const tavo::GameList& list_100k() {
  static const tavo::GameList list = [] {
    tavo::GameList l(games_100k());
    for (int c = 0; c < 7; ++c) l.filter_and_sort("", {static_cast<tavo::GameListColumn>(c), false});
    return l;
  }();
  return list;
}

void BM_GamesList_MakeEntries(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(generated_games(100000));
}
BENCHMARK(BM_GamesList_MakeEntries)->Unit(benchmark::kMillisecond);

void BM_GamesList_FilterAndSort(benchmark::State& state, const char* filter, tavo::GameListColumn column,
                                bool descending) {
  const auto& list = list_100k();
  for (auto _ : state) benchmark::DoNotOptimize(list.filter_and_sort(filter, {column, descending}));
}
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, no_filter_by_id, "", tavo::GameListColumn::Id, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, no_filter_by_black_desc, "", tavo::GameListColumn::Black, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, filter_letter_by_event, "o", tavo::GameListColumn::Event, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, filter_name_by_date, "lee", tavo::GameListColumn::Date, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, filter_rare_by_moves, "sedol 49", tavo::GameListColumn::Moves, true)
    ->Unit(benchmark::kMillisecond);

// The first order by a text column after a load: the column's ranks are computed then.
void BM_GamesList_FirstOrderByText(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    tavo::GameList list(games_100k());
    state.ResumeTiming();
    benchmark::DoNotOptimize(list.filter_and_sort("", {tavo::GameListColumn::Black, false}));
  }
}
BENCHMARK(BM_GamesList_FirstOrderByText)->Unit(benchmark::kMillisecond);

// A games database of 100,000 generated rows, each with a record of 250 moves as a real game
// would have, made once in the system's temp folder.
const std::filesystem::path& games_db_100k() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "tavo_bench_games_100k.db";
    std::filesystem::remove(p);
    tavo::GamesDatabase db(p);
    SQLite::Transaction tx(*db.conn);
    SQLite::Statement insert(*db.conn,
                             "INSERT INTO Games (SGF, Hash, Black_Player, White_Player, Result, Game_Date, Event, "
                             "Num_plays, Date_Added, Game_Record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::string moves;
    for (int i = 0; i < 250; ++i)
      moves += std::string(i % 2 ? ";W[" : ";B[") + char('a' + i % 19) + char('a' + i * 7 % 19) + "]";
    const std::string sgf = "(;GM[1]FF[4]SZ[19]PB[Black]PW[White]" + moves + ")";
    std::int64_t n = 0;
    for (const tavo::GameListEntry& g : games_100k()) {
      insert.bind(1, sgf);
      insert.bind(10, moves);
      insert.bind(2, std::to_string(++n));
      insert.bind(3, g.black);
      insert.bind(4, g.white);
      insert.bind(5, g.result);
      insert.bind(6, g.date);
      insert.bind(7, g.event);
      insert.bind(8, g.moves_key);
      insert.bind(9, "2026-01-01 10:" + std::to_string(10 + n % 50) + ":00");
      insert.exec();
      insert.reset();
    }
    tx.commit();
    return p;
  }();
  return path;
}

// What the window does before its list is usable: open the games database, read every game's
// list columns and compute the keys, then one filter and sort pass.
void BM_GamesList_LoadFromDatabase(benchmark::State& state) {
  const auto& path = games_db_100k();
  for (auto _ : state) {
    tavo::GamesDatabase db(path);
    const tavo::GameList list(tavo::load_game_list_entries(*db.conn));
    benchmark::DoNotOptimize(list.filter_and_sort("", {}));
  }
}
BENCHMARK(BM_GamesList_LoadFromDatabase)->Unit(benchmark::kMillisecond);

// The same through the database's full game rows, as every column of every game.
void BM_GamesList_LoadAllColumns(benchmark::State& state) {
  const auto& path = games_db_100k();
  for (auto _ : state) {
    tavo::GamesDatabase db(path);
    benchmark::DoNotOptimize(db.get_all_games(1000000000));
  }
}
BENCHMARK(BM_GamesList_LoadAllColumns)->Unit(benchmark::kMillisecond);

}  // namespace
