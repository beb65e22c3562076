// Importing 10,000 generated games from a ZIP archive and from a folder, each beside the floor
// of the same rows inserted in one transaction with everything precomputed.
#include <benchmark/benchmark.h>

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>

#include "corpus.h"
#include "games_db/games_db.h"

namespace tavo::bench {
namespace {

// Size of both corpora, the ZIP one and the folder one.
constexpr int kGames = 10000;

// Members initialise in declaration order: dir first, then zip inside it, then the games, and only
// then does the constructor write the archive.
struct Fixture {
  ScratchDir dir;
  std::filesystem::path zip = dir.path() / "corpus.zip";
  std::vector<CorpusGame> games = generate_corpus(kGames);
  Fixture() { write_corpus_zip(zip, games); }
};

// A function-local static, so the 10,000 games are generated and zipped once per process and the
// scratch folder lives until exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void remove_db(const std::filesystem::path& db) {
  // Removes the file with its -wal and -shm companions, so each run opens a fresh database; a
  // missing file is not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
}

// The rows the import stores, computed in advance.
std::vector<Row> precomputed_rows(const std::vector<CorpusGame>& games, const std::string& source_prefix) {
  std::vector<Row> rows;
  rows.reserve(games.size());
  for (const CorpusGame& g : games) {
    Row row = GamesDatabase::extract_sgf_metadata(g.sgf);
    const std::string moves = GamesDatabase::extract_main_line(g.sgf);
    row.set("Game_Record", moves);
    row.set("Hash", GamesDatabase::generate_move_hash(moves));
    // The move count is the number of ';' in the main line text.
    row.set("Num_plays", static_cast<std::int64_t>(std::count(moves.begin(), moves.end(), ';')));
    row.set("Source", source_prefix + g.name);
    row.set("SGF", g.sgf);
    rows.push_back(std::move(row));
  }
  return rows;
}

double insert_floor_seconds(const std::filesystem::path& db_file, const std::vector<Row>& rows) {
  remove_db(db_file);
  GamesDatabase db(db_file);
  std::string columns, marks;
  // Column names and bind order come from the first row, so rows must be non-empty and every row
  // must hold the same columns in the same order.
  for (const auto& [name, value] : rows.front().values()) {
    columns += (columns.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  // The clock starts after the database is opened, so only the transaction, the prepared insert
  // and the rows are timed.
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

// Each iteration times the floor and then the import into a fresh file; the counters give
// both rates and their ratio.
template <typename Import>
void run_against_floor(benchmark::State& state, const std::filesystem::path& db_file, const std::vector<Row>& rows,
                       Import import) {
  double floor_seconds = 0, import_seconds = 0;
  for (auto _ : state) {
    // The floor runs into the same file first, and remove_db then clears it for the import.
    floor_seconds += insert_floor_seconds(db_file, rows);

    remove_db(db_file);
    GamesDatabase db(db_file);
    const auto start = std::chrono::steady_clock::now();
    const ImportStats stats = import(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Manual time reports only the import; the floor time goes only into the counters.
    state.SetIterationTime(seconds);
    import_seconds += seconds;
    // A short count marks the run as failed instead of reporting a rate for fewer games.
    if (stats.imported != static_cast<int>(rows.size())) state.SkipWithError("not every game was imported");
  }
  // Worked example: 3 iterations of 10,000 rows is 30,000 games. With 6 s of import and 2 s of
  // floor, the rates are 5,000 and 15,000 games per second and import_to_floor is about 0.33, so
  // values below 1 show the import slower than the floor.
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(rows.size());
  state.counters["import_games_per_s"] = n / import_seconds;
  state.counters["floor_games_per_s"] = n / floor_seconds;
  state.counters["import_to_floor"] = floor_seconds / import_seconds;
}

void BM_ZipImport10k(benchmark::State& state) {
  Fixture& f = fixture();
  // The floor rows carry this Source prefix, and the ZIP corpus uses the default seed.
  run_against_floor(state, f.dir.path() / "games.db", precomputed_rows(f.games, "ZIP: corpus.zip / "),
                    [&](GamesDatabase& db) { return db.import_zip_file(f.zip); });
}
// Three iterations, each with its own manually timed import.
BENCHMARK(BM_ZipImport10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The files of a folder, as the command-line import of a folder adds them.
void BM_FolderImport10k(benchmark::State& state) {
  ScratchDir dir;
  // Seed 2 gives a corpus different from the ZIP one, written into a ScratchDir that is removed
  // when the function returns.
  const std::vector<CorpusGame> games = generate_corpus(kGames, 2);
  write_corpus_folder(dir.path() / "games", games);
  std::vector<std::filesystem::path> files;
  for (const CorpusGame& g : games) files.push_back(dir.path() / "games" / g.name);
  // The floor rows take the bare file name as Source.
  run_against_floor(state, dir.path() / "games.db", precomputed_rows(games, ""),
                    [&](GamesDatabase& db) { return db.import_sgf_files(files); });
}
BENCHMARK(BM_FolderImport10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tavo::bench
