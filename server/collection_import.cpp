#include "server/collection_import.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include <zip.h>

#include "games_db/games_db.h"
#include "games_db/sgf_encoding.h"
#include "study/core/static_diagram.h"
#include "support/utf8.h"

namespace tavo::server {
namespace {

namespace fs = std::filesystem;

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

// The record's text up to its second node, when the first node is followed directly by the
// second (no variation brackets between): all that the root's properties need. Otherwise the
// whole text, which the main line's reader then walks.
std::string_view root_part(std::string_view sgf) {
  int nodes = 0;
  for (std::size_t i = 0; i < sgf.size(); ++i) {
    const char c = sgf[i];
    if (c == '[') {
      std::size_t j = i + 1;
      while (j < sgf.size() && sgf[j] != ']') j += sgf[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == ';') {
      if (++nodes == 2) return sgf.substr(0, i);
    } else if (nodes == 1 && (c == '(' || c == ')')) {
      return sgf;
    }
  }
  return sgf;
}

// One record as read: its place, its bytes (or why there are none), and once parsed the text
// to store with its facts.
struct Record {
  std::string where;
  std::string text;
  std::string problem;
  GameFacts facts;
};

// The records of the paths in import order: files directly or in folders (recursively, in path
// order), and the ".sgf" members of ZIP archives. A path that cannot be read at all is a record
// with its problem, in its place.
class Records {
 public:
  explicit Records(const std::vector<std::string>& paths) {
    for (const std::string& arg : paths) {
      const fs::path path(arg);
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
          if (it->is_regular_file(ec) && ends_with_ci(it->path().filename().string(), ".sgf")) files.push_back(it->path());
        }
        if (ec) entries_.push_back({arg, {}, -1, -1, ec.message()});
        std::sort(files.begin(), files.end());
        for (const auto& f : files) entries_.push_back({f.string(), f, -1, -1, ""});
      } else if (!fs::is_regular_file(path, ec)) {
        entries_.push_back({arg, {}, -1, -1, "no such file or folder"});
      } else if (ends_with_ci(arg, ".zip")) {
        add_zip(path);
      } else {
        entries_.push_back({arg, path, -1, -1, ""});
      }
    }
  }

  std::size_t size() const { return entries_.size(); }

  // Reads the i-th record's bytes; records are read in order on one thread.
  Record read(std::size_t i) const {
    const Entry& e = entries_[i];
    Record r{e.where, "", e.problem, {}};
    if (!r.problem.empty()) return r;
    if (e.archive < 0) {
      std::ifstream in(e.file, std::ios::binary);
      std::ostringstream text;
      if (in) text << in.rdbuf();
      if (!in) r.problem = "cannot be read";
      r.text = text.str();
      return r;
    }
    zip_t* zip = archives_[static_cast<std::size_t>(e.archive)].get();
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip, static_cast<zip_uint64_t>(e.member), 0),
                                                            &zip_fclose);
    if (!file) {
      r.problem = "cannot be read";
      return r;
    }
    char buf[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(file.get(), buf, sizeof buf)) > 0) r.text.append(buf, static_cast<std::size_t>(n));
    if (n < 0) r.problem = "cannot be read";
    return r;
  }

 private:
  struct Entry {
    std::string where;
    fs::path file;
    int archive;  // index into archives_, or -1 for a file
    zip_int64_t member;
    std::string problem;
  };

  void add_zip(const fs::path& path) {
    int code = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(path.c_str(), ZIP_RDONLY, &code), &zip_discard);
    if (!zip) {
      entries_.push_back({path.string(), {}, -1, -1, "not a readable ZIP archive"});
      return;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
      const std::string name = st.name;
      if (!ends_with_ci(name, ".sgf")) continue;
      entries_.push_back({path.string() + " / " + name, {}, static_cast<int>(archives_.size()), i, ""});
    }
    archives_.push_back(std::move(zip));
  }

  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<zip_t, decltype(&zip_discard)>> archives_;
};

// Decodes and parses a record that was read; what stops it from being stored goes to problem.
void parse(Record& r) {
  if (!r.problem.empty()) return;
  try {
    r.text = decode_sgf_bytes(r.text);
  } catch (const TextDecodeError& e) {
    r.problem = e.what();
    return;
  }
  // Not every store can hold a NUL in a text; the record is refused alike on both.
  if (r.text.find('\0') != std::string::npos) {
    r.problem = "holds a NUL byte";
    return;
  }
  r.facts = game_facts(r.text);
  if (r.facts.num_moves == 0) r.problem = "no moves in the main line";
}

using Batch = std::vector<Record>;

// Reads batches of records and parses them on two threads, one batch ahead of the store.
class BatchReader {
 public:
  BatchReader(const Records& records, std::size_t batch_games) : records_(records), batch_games_(batch_games) {
    thread_ = std::thread([this] { run(); });
  }
  ~BatchReader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next batch in order; empty once every record has been handed out.
  Batch next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.has_value() || done_; });
    if (failure_) std::rethrow_exception(failure_);
    if (!ready_) return {};
    Batch batch = std::move(*ready_);
    ready_.reset();
    changed_.notify_all();
    return batch;
  }

 private:
  void run() {
    try {
      for (std::size_t first = 0; first < records_.size();) {
        Batch batch;
        std::size_t bytes = 0;
        while (first < records_.size() && batch.size() < batch_games_ && bytes < ImportOptions::kBatchBytes) {
          batch.push_back(records_.read(first++));
          bytes += batch.back().text.size();
        }
        // Every other record on a second thread: parsing costs more than reading.
        std::exception_ptr helper_failure;
        std::thread helper([&batch, &helper_failure] {
          try {
            for (std::size_t i = 1; i < batch.size(); i += 2) parse(batch[i]);
          } catch (...) {
            helper_failure = std::current_exception();
          }
        });
        try {
          for (std::size_t i = 0; i < batch.size(); i += 2) parse(batch[i]);
        } catch (...) {
          helper.join();
          throw;
        }
        helper.join();
        if (helper_failure) std::rethrow_exception(helper_failure);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.has_value() || stop_; });
        if (stop_) return;
        ready_ = std::move(batch);
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  const Records& records_;
  const std::size_t batch_games_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Batch> ready_;
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

GameFacts game_facts(const std::string& sgf) {
  GameFacts f;
  const std::vector<SgfNode> nodes = sgf_main_line_nodes(root_part(sgf));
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

ImportStats import_collection(ServerStore& store, const Collection& collection, const std::vector<std::string>& paths,
                              const ImportOptions& options) {
  store.put_collection(collection);
  const Records records(paths);
  ImportStats stats;
  BatchReader reader(records, std::max<std::size_t>(options.batch_games, 1));
  for (Batch batch = reader.next(); !batch.empty(); batch = reader.next()) {
    std::vector<std::pair<std::string, GameFacts>> games;
    for (Record& r : batch) {
      if (r.problem.empty()) {
        games.emplace_back(std::move(r.text), std::move(r.facts));
      } else {
        stats.errors.emplace_back(std::move(r.where), std::move(r.problem));
      }
    }
    const std::size_t added = store.add_games(collection.code, games);
    stats.imported += added;
    stats.skipped += games.size() - added;
    if (options.committed) options.committed(stats);
  }
  return stats;
}

}  // namespace tavo::server
