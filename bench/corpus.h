#pragma once
// A deterministic corpus of generated game records for import benchmarks: 200-300
// legal-looking moves each, with players, ranks, dates, events, results and komi.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavo::bench {

struct CorpusGame {
  std::string name;  // file or member name, e.g. "game-00042.sgf"
  std::string sgf;
};

// `count` games; the same seed always gives the same records.
std::vector<CorpusGame> generate_corpus(int count, std::uint64_t seed = 1);

// Writes each game as <dir>/<name> (the folder is created).
void write_corpus_folder(const std::filesystem::path& dir, const std::vector<CorpusGame>& games);
// Writes every game as a member of a new ZIP archive.
void write_corpus_zip(const std::filesystem::path& zip, const std::vector<CorpusGame>& games);

// A fresh folder under the system temp folder, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavo::bench
