// The games list's filter and sort pass over a large generated collection, the work done on
// every key press in the filter entry and every heading click.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <random>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "games_db/games_filter.h"
#include "study/db/study_database.h"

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

// The study history of 10,000 sessions spread over 4,000 of the games, as the list gets it.
std::unordered_map<std::int64_t, tavo::GameHistory> generated_history() {
  std::mt19937_64 rng(7);
  std::unordered_map<std::int64_t, tavo::GameHistory> out;
  for (int i = 0; i < 10000; ++i) {
    tavo::GameHistory& h = out[1 + static_cast<std::int64_t>(rng() % 4000) * 25];
    h.studied += static_cast<std::int64_t>(rng() % 2);
    h.best = std::max(h.best, static_cast<double>(rng() % 1001) / 10.0);
    h.last = std::max(h.last, "2026-" + std::to_string(10 + rng() % 3) + "-1" + std::to_string(rng() % 10));
  }
  return out;
}

const std::unordered_map<std::int64_t, tavo::GameHistory>& history_10k() {
  static const auto history = generated_history();
  return history;
}

// The list as the window holds it, its column orders already known (every heading clicked once)
// and its search text built (a first letter typed).
const tavo::GameList& list_100k() {
  static const tavo::GameList list = [] {
    tavo::GameList l(games_100k());
    l.set_history(history_10k());
    for (std::size_t c = 0; c < tavo::kGameListColumnCount; ++c)
      l.filter_and_sort("", {static_cast<tavo::GameListColumn>(c), false});
    l.filter_and_sort("x", {});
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
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, no_filter_by_studied_desc, "", tavo::GameListColumn::Studied, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, filter_letter_by_best, "o", tavo::GameListColumn::Best, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GamesList_FilterAndSort, filter_name_by_last_desc, "lee", tavo::GameListColumn::Last, true)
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

// The first letter typed after a load: the joined search text is built then.
void BM_GamesList_FirstFilter(benchmark::State& state) {
  std::optional<tavo::GameList> list;
  for (auto _ : state) {
    state.PauseTiming();
    list.emplace(games_100k());
    list->filter_and_sort("", {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(list->filter_and_sort("o", {}));
  }
}
BENCHMARK(BM_GamesList_FirstFilter)->Unit(benchmark::kMillisecond);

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

// A study database of 10,000 finished and unfinished sessions over 4,000 of those games.
const std::filesystem::path& study_db_10k() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "tavo_bench_study_10k.db";
    std::filesystem::remove(p);
    tavo::StudyDatabase db(p);
    SQLite::Transaction tx(db.connection());
    SQLite::Statement insert(db.connection(),
                             "INSERT INTO Study_Sessions (Game_ID, Game_Mode, Started_At, Completed_At, "
                             "Duration_Seconds, Total_Moves, Moves_Attempted, Moves_Guessed, Completion_Percent) "
                             "VALUES (?, 'full_study', ?, ?, 600, 250, ?, ?, ?)");
    std::mt19937_64 rng(9);
    for (int i = 0; i < 10000; ++i) {
      const int guessed = static_cast<int>(rng() % 251);
      const std::string started = "2026-" + std::to_string(10 + rng() % 3) + "-1" + std::to_string(rng() % 10) +
                                  "T1" + std::to_string(rng() % 10) + ":00:00.123456";
      insert.bind(1, static_cast<std::int64_t>(1 + (rng() % 4000) * 25));
      insert.bind(2, started);
      if (rng() % 3 != 0)
        insert.bind(3, started);
      else
        insert.bind(3);
      insert.bind(4, guessed + static_cast<int>(rng() % 5));
      insert.bind(5, guessed);
      insert.bind(6, guessed / 250.0 * 100.0);
      insert.exec();
      insert.reset();
    }
    tx.commit();
    return p;
  }();
  return path;
}

// Start-up of the list with each game's history: the games database as above, then the grouped
// read of the study database and the merge, then one filter and sort pass.
void BM_GamesList_LoadWithHistory(benchmark::State& state) {
  const auto& games_path = games_db_100k();
  const auto& study_path = study_db_10k();
  for (auto _ : state) {
    tavo::GamesDatabase games(games_path);
    tavo::StudyDatabase study(study_path);
    std::vector<tavo::GameListEntry> entries = tavo::load_game_list_entries(*games.conn);
    tavo::attach_game_history(entries, tavo::load_game_history(study.connection(), study.owner()));
    const tavo::GameList list(std::move(entries));
    benchmark::DoNotOptimize(list.filter_and_sort("", {}));
  }
}
BENCHMARK(BM_GamesList_LoadWithHistory)->Unit(benchmark::kMillisecond);

// After a study: the history read again and put into the loaded list.
void BM_GamesList_RefreshHistory(benchmark::State& state) {
  tavo::StudyDatabase study(study_db_10k());
  tavo::GameList list(games_100k());
  for (auto _ : state) {
    list.set_history(tavo::load_game_history(study.connection(), study.owner()));
    benchmark::DoNotOptimize(list.filter_and_sort("", {tavo::GameListColumn::Last, true}));
  }
}
BENCHMARK(BM_GamesList_RefreshHistory)->Unit(benchmark::kMillisecond);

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
