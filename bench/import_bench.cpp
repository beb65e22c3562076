// Importing 10,000 generated games from a ZIP archive, beside the floor of the same rows
// inserted in one transaction with everything precomputed.
#include <benchmark/benchmark.h>

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>

#include "corpus.h"
#include "games_db/games_db.h"

namespace tavo::bench {
namespace {

constexpr int kGames = 10000;

struct Fixture {
  ScratchDir dir;
  std::filesystem::path zip = dir.path() / "corpus.zip";
  std::vector<CorpusGame> games = generate_corpus(kGames);
  Fixture() { write_corpus_zip(zip, games); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void remove_db(const std::filesystem::path& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
}

// The rows the import stores, computed in advance.
std::vector<Row> precomputed_rows(const Fixture& f) {
  std::vector<Row> rows;
  rows.reserve(f.games.size());
  for (const CorpusGame& g : f.games) {
    Row row = GamesDatabase::extract_sgf_metadata(g.sgf);
    const std::string moves = GamesDatabase::extract_main_line(g.sgf);
    row.set("Game_Record", moves);
    row.set("Hash", GamesDatabase::generate_move_hash(moves));
    row.set("Num_plays", static_cast<std::int64_t>(std::count(moves.begin(), moves.end(), ';')));
    row.set("Source", "ZIP: corpus.zip / " + g.name);
    row.set("SGF", g.sgf);
    rows.push_back(std::move(row));
  }
  return rows;
}

double insert_floor_seconds(const std::filesystem::path& db_file, const std::vector<Row>& rows) {
  remove_db(db_file);
  GamesDatabase db(db_file);
  std::string columns, marks;
  for (const auto& [name, value] : rows.front().values()) {
    columns += (columns.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  const auto start = std::chrono::steady_clock::now();
  SQLite::Transaction tx(*db.conn);
  SQLite::Statement insert(*db.conn, "INSERT INTO Games (" + columns + ") VALUES (" + marks + ")");
  for (const Row& row : rows) {
    int i = 1;
    for (const auto& [name, value] : row.values()) bind_value(insert, i++, value);
    insert.exec();
    insert.reset();
  }
  tx.commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ZipImport10k(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<Row> rows = precomputed_rows(f);
  const auto db_file = f.dir.path() / "games.db";
  double floor_seconds = 0, import_seconds = 0;
  for (auto _ : state) {
    floor_seconds += insert_floor_seconds(db_file, rows);

    remove_db(db_file);
    GamesDatabase db(db_file);
    const auto start = std::chrono::steady_clock::now();
    const ImportStats stats = db.import_zip_file(f.zip);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    import_seconds += seconds;
    if (stats.imported != kGames) state.SkipWithError("not every game was imported");
  }
  const double n = static_cast<double>(state.iterations()) * kGames;
  state.counters["import_games_per_s"] = n / import_seconds;
  state.counters["floor_games_per_s"] = n / floor_seconds;
  state.counters["import_to_floor"] = floor_seconds / import_seconds;
}
BENCHMARK(BM_ZipImport10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Files one by one, each committed on its own (what the command-line import of a folder does).
void BM_FolderImport2k(benchmark::State& state) {
  ScratchDir dir;
  std::vector<CorpusGame> games = generate_corpus(2000, 2);
  write_corpus_folder(dir.path() / "games", games);
  const auto db_file = dir.path() / "games.db";
  for (auto _ : state) {
    state.PauseTiming();
    remove_db(db_file);
    GamesDatabase db(db_file);
    state.ResumeTiming();
    for (const CorpusGame& g : games) db.import_sgf_file(dir.path() / "games" / g.name);
  }
  state.counters["games_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderImport2k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace tavo::bench
