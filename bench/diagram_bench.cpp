// Reading a 300-move record and cutting it into book diagrams.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "study/core/static_diagram.h"

namespace {

// A 300-move record with a root node, comments and a few second variations; points come
// from a fixed generator so that some moves land on earlier points, as in captures and ko.
std::string record_300() {
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % 19);
  };
  std::string s =
      "(;FF[4]GM[1]SZ[19]PB[Black Player]BR[9 dan]PW[White Player]WR[9 dan]KM[6.5]RE[B+R]"
      "DT[2001-01-01]EV[Title match (game 3)]";
  std::string tail;
  for (int i = 0; i < 300; ++i) {
    const char point[2] = {static_cast<char>('a' + next()), static_cast<char>('a' + next())};
    s += i % 2 == 0 ? ";B[" : ";W[";
    s.append(point, 2);
    s += "]";
    if (i % 10 == 0) s += "C[A comment with [brackets\\] and (parentheses); move " + std::to_string(i + 1) + "]";
    if (i % 50 == 25) {
      s += "(";
      tail = ")(;B[aa];W[bb];B[cc]C[second variation])" + tail;
    }
  }
  return s + tail + ")";
}

const std::string& record() {
  static const std::string r = record_300();
  return r;
}

void BM_ParseMainLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavo::parse_main_line(record()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(record().size()));
}
BENCHMARK(BM_ParseMainLine);

void BM_CutDiagrams(benchmark::State& state, const char* mode, int per) {
  const tavo::StaticDiagramRenderer renderer(record());
  if (renderer.total_moves != 300) state.SkipWithError("record does not hold 300 moves");
  for (auto _ : state) benchmark::DoNotOptimize(renderer.generate_diagrams(mode, per));
}
BENCHMARK_CAPTURE(BM_CutDiagrams, all, "all", 25);
BENCHMARK_CAPTURE(BM_CutDiagrams, four, "4", 25);
BENCHMARK_CAPTURE(BM_CutDiagrams, moves25, "moves", 25);

// Everything a study start does with the record: parse once, cut, list the footnotes.
void BM_ParseCutAndFootnotes(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    const tavo::StaticDiagramRenderer renderer(record());
    std::size_t notes = 0;
    for (const auto& d : renderer.generate_diagrams(mode, 25)) notes += d.get_footnotes().size();
    benchmark::DoNotOptimize(notes);
  }
}
BENCHMARK_CAPTURE(BM_ParseCutAndFootnotes, all, "all");
BENCHMARK_CAPTURE(BM_ParseCutAndFootnotes, four, "4");
BENCHMARK_CAPTURE(BM_ParseCutAndFootnotes, moves25, "moves");

}  // namespace
