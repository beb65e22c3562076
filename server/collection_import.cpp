#include "server/collection_import.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <zip.h>

#include "games_db/games_db.h"
#include "games_db/sgf_encoding.h"
#include "study/core/static_diagram.h"
#include "support/utf8.h"

namespace tavo::server {
namespace {

namespace fs = std::filesystem;
using Batch = std::vector<std::pair<std::string, GameFacts>>;

constexpr std::size_t kBatchSize = 1000;

bool ends_with_ci(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char s, char n) { return std::tolower(static_cast<unsigned char>(n)) == s; });
}

// SGF text value: "\" keeps the next character, and "\" before a line break removes both.
std::string unescape(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char next = raw[++i];
    if (next == '\n' || next == '\r') {
      if (i + 1 < raw.size() && (raw[i + 1] == '\n' || raw[i + 1] == '\r') && raw[i + 1] != next) ++i;
      continue;
    }
    out += next;
  }
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

class Importer {
 public:
  Importer(ServerStore& store, std::string code) : store_(store), code_(std::move(code)) {}

  void add(const std::string& where, const std::string& bytes) {
    std::string sgf;
    try {
      sgf = decode_sgf_bytes(bytes);
    } catch (const TextDecodeError& e) {
      return error(where, e.what());
    }
    // Not every store can hold a NUL in a text; the record is refused alike on both.
    if (sgf.find('\0') != std::string::npos) return error(where, "holds a NUL byte");
    GameFacts facts = game_facts(sgf);
    if (facts.num_moves == 0) return error(where, "no moves in the main line");
    batch_.emplace_back(sgf, std::move(facts));
    if (batch_.size() >= kBatchSize) flush();
  }

  void error(const std::string& where, const std::string& problem) { stats_.errors.emplace_back(where, problem); }

  ImportStats finish() {
    flush();
    return stats_;
  }

 private:
  void flush() {
    const std::size_t added = store_.add_games(code_, batch_);
    stats_.imported += added;
    stats_.skipped += batch_.size() - added;
    batch_.clear();
  }

  ServerStore& store_;
  std::string code_;
  Batch batch_;
  ImportStats stats_;
};

void import_file(Importer& importer, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in) return importer.error(file.string(), "cannot be read");
  importer.add(file.string(), text.str());
}

void import_zip(Importer& importer, const fs::path& archive) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code), &zip_discard);
  if (!zip) return importer.error(archive.string(), "not a readable ZIP archive");
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const std::string name = st.name;
    if (!ends_with_ci(name, ".sgf")) continue;
    const std::string where = archive.string() + " / " + name;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0),
                                                            &zip_fclose);
    if (!file) {
      importer.error(where, "cannot be read");
      continue;
    }
    std::string text;
    char buf[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(file.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    if (n < 0) {
      importer.error(where, "cannot be read");
      continue;
    }
    importer.add(where, text);
  }
}

}  // namespace

GameFacts game_facts(const std::string& sgf) {
  GameFacts f;
  const std::vector<SgfNode> nodes = sgf_main_line_nodes(sgf);
  if (!nodes.empty()) {
    const std::pair<const char*, std::string*> wanted[] = {
        {"PB", &f.black_player}, {"BR", &f.black_rank}, {"PW", &f.white_player}, {"WR", &f.white_rank},
        {"RE", &f.result},       {"DT", &f.game_date},  {"EV", &f.tournament}};
    for (const SgfProperty& p : nodes.front()) {
      for (const auto& [id, field] : wanted) {
        if (p.id == id && !p.values.empty() && field->empty()) *field = unescape(p.values.front());
      }
    }
  }
  f.num_moves = static_cast<std::int64_t>(parse_main_line(sgf).moves.size());
  return f;
}

ImportStats import_collection(ServerStore& store, const Collection& collection, const std::vector<std::string>& paths) {
  store.put_collection(collection);
  Importer importer(store, collection.code);
  for (const std::string& arg : paths) {
    const fs::path path(arg);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> files;
      for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_regular_file(ec) && ends_with_ci(it->path().filename().string(), ".sgf")) files.push_back(it->path());
      }
      if (ec) importer.error(arg, ec.message());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) import_file(importer, f);
    } else if (!fs::is_regular_file(path, ec)) {
      importer.error(arg, "no such file or folder");
    } else if (ends_with_ci(arg, ".zip")) {
      import_zip(importer, path);
    } else {
      import_file(importer, path);
    }
  }
  return importer.finish();
}

}  // namespace tavo::server
