// What the start's checks cost before the window opens: the cheap check of a games database of
// 100,000 games, the quick check of a study history, and the day's copy of that history.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "corpus.h"
#include "games_db/games_db.h"
#include "study/db/study_database.h"
#include "study/storage/db_health.h"
#include "study/storage/study_backups.h"

namespace tavo::bench {
namespace {

// Built once per run: 100,000 generated games (about 1 KB of moves each) in one file.
const std::filesystem::path& games_100k() {
  // The folder is a function-local static, so it outlives every benchmark that uses the path
  // inside it; the lambda runs only on the first call, before any timed loop.
  static ScratchDir dir;
  static const std::filesystem::path file = [] {
    const std::filesystem::path f = dir.path() / "games.db";
    GamesDatabase db(f);
    // All 100,000 inserts share one transaction and commit once at the end, not once per game.
    SQLite::Transaction tx(*db.conn);
    // Ten batches of 10,000, each with its own second argument (100 to 109), so the ten batches
    // differ from one another.
    for (int chunk = 0; chunk < 10; ++chunk)
      for (CorpusGame& g : generate_corpus(10000, 100 + chunk))
        db.insert_game(GamesDatabase::prepare_game(std::move(g.sgf)), true);
    tx.commit();
    return f;
  }();
  return file;
}

// A history of 2,000 sessions of 150 clicks each.
const std::filesystem::path& study_history() {
  static ScratchDir dir;
  static const std::filesystem::path file = [] {
    const std::filesystem::path f = dir.path() / "study.db";
    StudyDatabase db(f);
    SQLite::Transaction tx(db.connection());
    // Prepared once and rebound for each row; Attempt_Number and Is_Correct are always 1.
    SQLite::Statement add(db.connection(),
                          "INSERT INTO Guess_Attempts (Session_ID, Move_Number, Attempt_Number, Is_Correct) "
                          "VALUES (?, ?, 1, 1)");
    for (int s = 0; s < 2000; ++s) {
      // Each session gets Game_ID s + 1, from 1 to 2000, and the same start time.
      db.connection().exec("INSERT INTO Study_Sessions (Game_ID, Started_At) VALUES (" + std::to_string(s + 1) +
                           ", '2026-12-01T10:00:00')");
      // The new session's row id links its 150 attempts, so 2,000 × 150 = 300,000 rows.
      const auto id = db.connection().getLastInsertRowid();
      for (int m = 1; m <= 150; ++m) {
        add.bind(1, static_cast<int64_t>(id));
        add.bind(2, m);
        add.exec();
        // The statement must be reset before it can run again with new bindings.
        add.reset();
      }
    }
    tx.commit();
    return f;
  }();
  return file;
}

void BM_GamesCheckAt100k(benchmark::State& state) {
  const std::filesystem::path& f = games_100k();
  for (auto _ : state) {
    const storage::DbHealth h = storage::check_games_db(f);
    // A damaged file ends the benchmark with the check's detail, so a failing check is never
    // reported as a timing.
    if (h.damaged) state.SkipWithError(h.detail.c_str());
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(f)) / 1e6;
}
BENCHMARK(BM_GamesCheckAt100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StudyQuickCheck300kClicks(benchmark::State& state) {
  const std::filesystem::path& f = study_history();
  for (auto _ : state) {
    const storage::DbHealth h = storage::check_study_db(f);
    if (h.damaged) state.SkipWithError(h.detail.c_str());
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(f)) / 1e6;
}
BENCHMARK(BM_StudyQuickCheck300kClicks)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StudyDailyCopy300kClicks(benchmark::State& state) {
  const std::filesystem::path& f = study_history();
  // Each iteration passes a different day string, from 10 upward, so no two copies get the same
  // label.
  int day = 0;
  for (auto _ : state) {
    storage::make_daily_backup(f, "2026-01-" + std::to_string(10 + day++), 7);
  }
}
BENCHMARK(BM_StudyDailyCopy300kClicks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavo::bench
