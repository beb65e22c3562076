// The games list's filter and sort pass over a large generated collection, the work done on
// every key press in the filter entry and every heading click.
#include <benchmark/benchmark.h>

#include <random>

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

void BM_GamesList_MakeEntries(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(generated_games(100000));
}
BENCHMARK(BM_GamesList_MakeEntries)->Unit(benchmark::kMillisecond);

void BM_GamesList_FilterAndSort(benchmark::State& state, const char* filter, tavo::GameListColumn column,
                                bool descending) {
  const auto& games = games_100k();
  for (auto _ : state)
    benchmark::DoNotOptimize(tavo::filter_and_sort_games(games, filter, {column, descending}));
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

}  // namespace
