// Commit cost of the writes a study makes on every click and every move, on a real file
// (WAL, synchronous NORMAL), as the interface thread pays it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "study/db/study_database.h"

namespace {

using TempFolder = tavo::bench::ScratchDir;

void BM_RecordGuessAttempt(benchmark::State& state) {
  TempFolder dir;
  tavo::StudyDatabase db(dir.path() / "study.db");
  const auto session = db.start_session(1);
  int move = 0;
  for (auto _ : state) {
    ++move;
    db.record_guess_attempt(session, move, 1, move % 3 != 0, false, 5, 2.5);
  }
}
BENCHMARK(BM_RecordGuessAttempt);

void BM_UpdateSessionProgress(benchmark::State& state) {
  TempFolder dir;
  tavo::StudyDatabase db(dir.path() / "study.db");
  const auto session = db.start_session(1);
  int move = 0;
  for (auto _ : state) {
    ++move;
    db.update_session_progress(session, 250, move, move, move / 2, move, move * 3.0);
  }
}
BENCHMARK(BM_UpdateSessionProgress);

// One completed move: the click, then the progress save.
void BM_MoveCompleted(benchmark::State& state) {
  TempFolder dir;
  tavo::StudyDatabase db(dir.path() / "study.db");
  const auto session = db.start_session(1);
  int move = 0;
  for (auto _ : state) {
    ++move;
    db.record_guess_attempt(session, move, 1, true, false, 5, 2.5);
    db.update_session_progress(session, 250, move, move, move, move, move * 3.0);
  }
}
BENCHMARK(BM_MoveCompleted);

// Finishing reads Started_At and the average of the correct attempts before its update.
void BM_CompleteSession(benchmark::State& state) {
  TempFolder dir;
  tavo::StudyDatabase db(dir.path() / "study.db");
  const auto session = db.start_session(1);
  for (int move = 1; move <= 250; ++move) db.record_guess_attempt(session, move, 1, true);
  for (auto _ : state) db.complete_session(session, 250, 250, 240, 200);
}
BENCHMARK(BM_CompleteSession);

}  // namespace
