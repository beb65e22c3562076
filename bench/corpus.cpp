/*
 * Generates the benchmark game records from one splitmix64 stream and writes them out as loose
 * files or as a ZIP archive, and ScratchDir gives each benchmark a throwaway folder.
 * generate_corpus draws every game from the same Rng in order, so each record depends on all
 * earlier draws. Adding or reordering a draw in game() changes every later game, while the same
 * count and seed give the same records. Records are built as SGF text directly, without a board,
 * so no stone is ever captured.
 */
#include "corpus.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/zip_reader.h"

namespace tavo::bench {
namespace {

// splitmix64: the same sequence on every platform, unlike the standard distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Reduces by modulo, so n must be positive.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Inclusive at both ends: between(1, 12) is 1 + below(12), so 1 through 12.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) { return items[static_cast<std::size_t>(below(N))]; }

 private:
  std::uint64_t state_;
};

constexpr std::array<const char*, 24> kFamily = {
    "Kim", "Lee", "Park", "Choi", "Shin", "Byun", "Zhang", "Wang", "Chen", "Liu", "Ke", "Mi",
    "Gu", "Yang", "Iyama", "Ichiriki", "Shibano", "Kyo", "Yo", "Takao", "Hane", "Cho", "Otake", "Sakata"};
constexpr std::array<const char*, 24> kGiven = {
    "Jiseok", "Sedol", "Junghwan", "Myunghoon", "Jinseo", "Sangjin", "Xu", "Xi", "Yaoye", "Yuhang",
    "Jie", "Yuting", "Zihao", "Dingxin", "Yuta", "Ryo", "Toramaru", "Hideyuki", "Shinji", "Naoki",
    "Satoshi", "Chikun", "Hideo", "Eio"};
constexpr std::array<const char*, 14> kEvents = {
    "Kisei", "Meijin", "Honinbo", "Tengen", "Oza", "Judan", "Gosei", "Ing Cup", "LG Cup",
    "Samsung Cup", "Chunlan Cup", "Nongshim Cup", "Myungin", "Mingren"};
constexpr std::array<const char*, 5> kPlaces = {"Tokyo", "Seoul", "Beijing", "Osaka", "Shanghai"};
constexpr std::array<const char*, 9> kResults = {"B+R", "W+R", "B+0.5", "W+0.5", "B+2.5",
                                                 "W+1.5", "B+T",  "W+3.5", "B+4.5"};

std::string player(Rng& rng) { return std::string(rng.pick(kFamily)) + " " + rng.pick(kGiven); }

std::string ordinal(int n) {
  // 11, 12 and 13 take "th" whatever their last digit, so 12 gives "12th", 22 gives "22nd" and 111
  // gives "111th".
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                  ? "st"
                       : n % 10 == 2                  ? "nd"
                       : n % 10 == 3                  ? "rd"
                                                      : "th";
  return std::to_string(n) + suffix;
}

// 0 becomes 'a' and 18 becomes 's', the 19 letters of a 19x19 board.
char coord(int v) { return static_cast<char>('a' + v); }

std::string game(Rng& rng) {
  // Room for "YYYY-MM-DD" and its terminator; days stop at 28 so every month gives a real date.
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", rng.between(1950, 2024), rng.between(1, 12),
                rng.between(1, 28));
  // About one game in 20 has two handicap stones, and then White moves first.
  const bool handicap = rng.below(20) == 0;
  std::string sgf = "(;GM[1]FF[4]CA[UTF-8]SZ[19]";
  sgf += "PB[" + player(rng) + "]BR[" + std::to_string(rng.between(1, 9)) + "p]";
  sgf += "PW[" + player(rng) + "]WR[" + std::to_string(rng.between(1, 9)) + "p]";
  sgf += "DT[" + std::string(date) + "]EV[" + ordinal(rng.between(1, 70)) + " " + rng.pick(kEvents) + "]";
  sgf += "RO[" + std::to_string(rng.between(1, 7)) + "]PC[" + rng.pick(kPlaces) + "]";
  sgf += "RE[" + std::string(rng.pick(kResults)) + "]";
  sgf += handicap ? "KM[0.5]HA[2]AB[dp][pd]" : (rng.below(2) ? "KM[6.5]RU[Japanese]" : "KM[7.5]RU[Chinese]");
  sgf += "TM[" + std::to_string(rng.between(1, 5) * 3600) + "]\n";

  std::array<bool, 361> taken{};
  // Marks the handicap stones as taken: "dp" is x 3, y 15, index 15 * 19 + 3, and "pd" is its
  // mirror, so no move lands on them.
  if (handicap) taken[15 * 19 + 3] = taken[3 * 19 + 15] = true;
  // At most 300 moves plus 2 handicap stones are fewer than 361 points, so an empty point always
  // remains for the retry loop below.
  const int moves = rng.between(200, 300);
  char colour = handicap ? 'W' : 'B';
  for (int m = 0; m < moves; ++m) {
    // Openings near the corners and sides, then anywhere still empty.
    int x = 0, y = 0;
    do {
      // The first 20 moves stay on the 15x15 inner square from 'c' to 'q', which has room for all
      // of them.
      if (m < 20) {
        x = rng.between(2, 16);
        y = rng.between(2, 16);
      } else {
        x = rng.below(19);
        y = rng.below(19);
      }
    } while (taken[static_cast<std::size_t>(y * 19 + x)]);
    // Every point is used once, since the records have no captures to free a point.
    taken[static_cast<std::size_t>(y * 19 + x)] = true;
    sgf += ';';
    sgf += colour;
    sgf += '[';
    sgf += coord(x);
    sgf += coord(y);
    sgf += ']';
    // A line break after every tenth move keeps the record's lines short.
    if (m % 10 == 9) sgf += '\n';
    colour = colour == 'B' ? 'W' : 'B';
  }
  return sgf + ")\n";
}

}  // namespace

std::vector<CorpusGame> generate_corpus(int count, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<CorpusGame> games;
  games.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Five-digit zero-padded names from game-00001.sgf, so the names sort in generation order up
    // to 99,999 games.
    std::snprintf(name, sizeof name, "game-%05d.sgf", i + 1);
    games.push_back({name, game(rng)});
  }
  return games;
}

void write_corpus_folder(const std::filesystem::path& dir, const std::vector<CorpusGame>& games) {
  std::filesystem::create_directories(dir);
  for (const CorpusGame& g : games) {
    // Binary mode writes the text unchanged on every platform; the check after the write also
    // catches a file that failed to open.
    std::ofstream out(dir / g.name, std::ios::binary);
    out << g.sgf;
    if (!out) throw std::runtime_error("cannot write " + (dir / g.name).string());
  }
}

void write_corpus_zip(const std::filesystem::path& zip, const std::vector<CorpusGame>& games) {
  std::vector<ZipWriteMember> members;
  members.reserve(games.size());
  for (const CorpusGame& g : games) members.push_back({g.name, g.sgf});
  write_zip(zip, members);
}

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tavo-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer with a unique suffix and creates the folder, so the
  // path is read back from templ.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tavo::bench
