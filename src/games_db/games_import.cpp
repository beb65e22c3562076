// Importing many records at once: reading threads read, decode and parse records a bounded
// distance ahead while this thread inserts them in order, in batches of one transaction each.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "games_db/games_db.h"
#include "games_db/sgf_encoding.h"
#include "support/log.h"
#include "support/zip_reader.h"

namespace fs = std::filesystem;

namespace tavo {
namespace {

auto logger() { return log::get("games_db"); }

std::string read_whole_file(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) throw FileError("cannot read " + file.string() + ": it is a folder");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw FileError("cannot read " + file.string() + ": " + std::strerror(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  std::string data;
  char buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  if (std::ferror(f)) throw FileError("cannot read " + file.string() + ": read error");
  return data;
}

// The records of one import, in order. name() is asked on every thread, read() and
// extra_fields() only on the reading threads, several at once.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual std::size_t size() const = 0;
  virtual const std::string& name(std::size_t i) const = 0;
  virtual std::string read(std::size_t i) const = 0;
  virtual GameFields extra_fields(std::size_t i) const = 0;
};

class ZipMembers final : public RecordSource {
 public:
  ZipMembers(const ZipReader& zip, std::vector<const ZipEntry*> members, std::string source_prefix)
      : zip_(zip), members_(std::move(members)), prefix_(std::move(source_prefix)) {}
  std::size_t size() const override { return members_.size(); }
  const std::string& name(std::size_t i) const override { return members_[i]->name; }
  std::string read(std::size_t i) const override {
    // One archive handle does not take two reads at once; the parsing after it does.
    std::lock_guard lock(mutex_);
    return zip_.read(*members_[i], GamesDatabase::kMaxZipMemberBytes);
  }
  GameFields extra_fields(std::size_t i) const override { return {{"Source", prefix_ + members_[i]->name}}; }

 private:
  const ZipReader& zip_;
  std::vector<const ZipEntry*> members_;
  std::string prefix_;
  mutable std::mutex mutex_;
};

class SgfFiles final : public RecordSource {
 public:
  SgfFiles(const std::vector<fs::path>& files, bool source_from_file_name)
      : files_(files), source_from_file_name_(source_from_file_name) {
    for (const fs::path& f : files_) names_.push_back(f.filename().string());
  }
  std::size_t size() const override { return files_.size(); }
  const std::string& name(std::size_t i) const override { return names_[i]; }
  std::string read(std::size_t i) const override { return read_whole_file(files_[i]); }
  GameFields extra_fields(std::size_t i) const override {
    if (!source_from_file_name_) return {};
    return {{"Source", names_[i]}};
  }

 private:
  const std::vector<fs::path>& files_;
  std::vector<std::string> names_;
  bool source_from_file_name_;
};

// A record as a reading thread hands it over: ready to insert, or why it is not.
struct ReadRecord {
  std::optional<PreparedGame> game;
  ImportErrorEntry error;
  std::uint64_t bytes = 0;
};

// Reads, decodes and parses the records on kThreads threads of its own (record i on thread
// i % kThreads) and hands them out in order, at most kAheadGames records or kAheadBytes of
// text ahead of next() (the record next() waits for always fits), so memory stays bounded
// whatever the size of the archive. The window is wide enough to keep the readers busy while
// the writer commits a batch.
class RecordReader {
 public:
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kAheadGames = 2048;
  static constexpr std::uint64_t kAheadBytes = 32ull * 1024 * 1024;

  explicit RecordReader(const RecordSource& source) : source_(source) {
    try {
      for (std::size_t t = 0; t < kThreads; ++t) threads_.emplace_back([this, t] { run(t); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~RecordReader() { stop(); }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record in order; blocks until it has been read.
  ReadRecord next() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !window_.empty() && window_.front(); });
    ReadRecord r = std::move(*window_.front());
    window_.pop_front();
    ++handed_out_;
    ready_bytes_ -= r.bytes;
    lock.unlock();
    room_.notify_all();
    return r;
  }

 private:
  ReadRecord read(std::size_t i) const {
    ReadRecord r;
    try {
      std::string text = decode_sgf_bytes(source_.read(i));
      r.bytes = text.size();
      r.game = GamesDatabase::prepare_game(std::move(text), source_.extra_fields(i));
    } catch (const FileError& e) {
      r.error = {source_.name(i), e.what(), true};
    } catch (const std::exception& e) {
      r.error = {source_.name(i), e.what()};
    }
    return r;
  }

  void run(std::size_t thread) {
    for (std::size_t i = thread; i < source_.size(); i += kThreads) {
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stop_ || i == handed_out_ || (i < handed_out_ + kAheadGames && ready_bytes_ < kAheadBytes);
        });
        if (stop_) return;
      }
      ReadRecord r = read(i);
      {
        std::lock_guard lock(mutex_);
        ready_bytes_ += r.bytes;
        const std::size_t slot = i - handed_out_;  // records are handed out only once read
        if (window_.size() <= slot) window_.resize(slot + 1);
        window_[slot] = std::move(r);
      }
      arrived_.notify_one();  // only next() waits for arrivals
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  const RecordSource& source_;
  std::mutex mutex_;
  std::condition_variable room_;     // readers wait for room in the window
  std::condition_variable arrived_;  // next() waits for the record it hands out
  std::deque<std::optional<ReadRecord>> window_;  // records handed_out_, handed_out_ + 1, ...
  std::size_t handed_out_ = 0;
  std::uint64_t ready_bytes_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Copies committed batches from the write-ahead journal into the database file on a
// connection and thread of its own, so the writer goes on with the next batch instead of
// stopping for that copy and its syncs after every commit. The journal starts again from
// its beginning only when a batch begins with every earlier page copied, so once it has grown
// past kJournalLimitPages the writer waits for the copy in progress before the next batch.
// The destructor copies the last batch too, as a commit would have, and gives the writer's
// connection back its own copying after commits.
class JournalCopier {
 public:
  static constexpr int kJournalLimitPages = 16384;  // 64 MB of 4 KB pages

  explicit JournalCopier(SQLite::Database& writer) : writer_(writer) {
    try {
      auto copier = std::make_unique<SQLite::Database>(writer.getFilename(), SQLite::OPEN_READWRITE);
      copier->setBusyTimeout(5000);
      // Reading the mode also opens the journal on this connection.
      if (copier->execAndGet("PRAGMA journal_mode").getString() != "wal") return;
      autocheckpoint_ = writer.execAndGet("PRAGMA wal_autocheckpoint").getInt();
      copier_ = std::move(copier);
      writer.exec("PRAGMA wal_autocheckpoint=0");
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      logger()->warn("Import copies its journal after each commit instead: {}", e.what());
      restore();
      copier_.reset();
    }
  }
  ~JournalCopier() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    restore();
  }
  JournalCopier(const JournalCopier&) = delete;
  JournalCopier& operator=(const JournalCopier&) = delete;

  // After each commit.
  void committed() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      ++committed_;
    }
    changed_.notify_all();
  }

  // Before each batch.
  void before_batch() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    if (journal_pages_ > kJournalLimitPages) changed_.wait(lock, [this] { return copied_ == committed_; });
  }

 private:
  void run() {
    for (;;) {
      std::uint64_t target = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || copied_ < committed_; });
        if (copied_ == committed_) return;  // stopping with nothing left to copy
        target = committed_;
      }
      int pages = 0, copied = 0;
      const int rc = sqlite3_wal_checkpoint_v2(copier_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages,
                                               &copied);
      if (rc != SQLITE_OK) logger()->warn("Journal copy during import: {}", sqlite3_errstr(rc));
      {
        std::lock_guard lock(mutex_);
        copied_ = target;
        journal_pages_ = pages;
      }
      changed_.notify_all();
    }
  }

  void restore() {
    if (autocheckpoint_ < 0) return;
    try {
      writer_.exec("PRAGMA wal_autocheckpoint=" + std::to_string(autocheckpoint_));
    } catch (const std::exception& e) {
      logger()->warn("Journal copying after commits not restored: {}", e.what());
    }
  }

  SQLite::Database& writer_;
  std::unique_ptr<SQLite::Database> copier_;
  int autocheckpoint_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t committed_ = 0;
  std::uint64_t copied_ = 0;  // the commits the last finished copy covered
  int journal_pages_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

enum class Outcome { kImported, kDuplicate, kFailed, kDatabaseError };

}  // namespace

// Members are committed in batches, so a crash loses at most the batch in progress. A
// database error inside a batch may have undone the whole batch, so the batch is rolled back
// and its records are added again one transaction each. A cancel commits the batch so far.
static ImportStats import_records(GamesDatabase& db, SQLite::Database& conn, const RecordSource& source,
                                  const ImportProgress& progress, bool skip_duplicate_check,
                                  const std::string& where) {
  ImportStats stats;
  stats.total = static_cast<int>(source.size());
  JournalCopier copier(conn);
  RecordReader reader(source);

  DbFailure lasting = DbFailure::None;  // of the last database error
  std::string lasting_message;
  auto store = [&](const ReadRecord& r, std::size_t i, ImportStats& into) {
    Outcome outcome = Outcome::kImported;
    std::string message;
    if (!r.game) {
      outcome = Outcome::kFailed;
      message = r.error.message;
    } else {
      try {
        db.insert_game(*r.game, skip_duplicate_check);
      } catch (const DuplicateGameError&) {
        outcome = Outcome::kDuplicate;
      } catch (const SQLite::Exception& e) {
        outcome = Outcome::kDatabaseError;
        message = e.what();
        lasting = lasting_failure(e);
        lasting_message = message;
        // The record is not at fault: it is counted among those left, not among the errors.
        if (lasting != DbFailure::None) return outcome;
      }
    }
    if (outcome == Outcome::kFailed || outcome == Outcome::kDatabaseError)
      logger()->warn("Import of {} from {} failed: {}", source.name(i), where, message);
    switch (outcome) {
      case Outcome::kImported: ++into.imported; break;
      case Outcome::kDuplicate: ++into.duplicates; break;
      case Outcome::kFailed: into.errors.push_back(r.game ? ImportErrorEntry{source.name(i), message} : r.error); break;
      case Outcome::kDatabaseError: into.errors.push_back({source.name(i), message}); break;
    }
    return outcome;
  };
  auto announce = [&](std::size_t i) {
    if (!progress) return true;
    try {
      progress(static_cast<int>(i + 1), stats.total, source.name(i));
    } catch (const ImportCancelled&) {
      return false;
    }
    return true;
  };

  auto stop = [&](std::size_t at, const std::string& message) {
    stats.stopped = lasting;
    stats.stop_message = message;
    stats.left = static_cast<int>(source.size() - at);
    logger()->warn("Import from {} stopped with {} records left: {}", where, stats.left, message);
  };

  for (std::size_t first = 0; first < source.size() && !stats.cancelled && stats.stopped == DbFailure::None;) {
    std::size_t last = first;  // one past the batch
    std::uint64_t bytes = 0;
    std::vector<ReadRecord> batch_records;
    ImportStats batch;
    bool committed = false;
    copier.before_batch();
    try {
      SQLite::Transaction tx(conn);
      bool lost = false;
      while (last < source.size() && last - first < GamesDatabase::kImportBatchGames &&
             bytes < GamesDatabase::kImportBatchBytes) {
        if (!announce(last)) {
          stats.cancelled = true;
          break;
        }
        batch_records.push_back(reader.next());
        const ReadRecord& r = batch_records.back();
        ++last;
        if (store(r, last - 1, batch) == Outcome::kDatabaseError) {
          lost = true;
          break;
        }
        bytes += r.bytes;
      }
      if (!lost) {
        tx.commit();
        committed = true;
      }
    } catch (const SQLite::Exception& e) {
      logger()->warn("Import batch from {} rolled back: {}", where, e.what());
    }
    if (committed) {
      stats.imported += batch.imported;
      stats.duplicates += batch.duplicates;
      stats.errors.insert(stats.errors.end(), batch.errors.begin(), batch.errors.end());
    } else {
      // One transaction each, so that what fits is kept; the first lasting failure ends it.
      for (std::size_t i = first; i < last; ++i) {
        lasting = DbFailure::None;
        ImportStats one;
        if (store(batch_records[i - first], i, one) == Outcome::kDatabaseError && lasting != DbFailure::None) {
          stop(i, lasting_message);
          break;
        }
        stats.imported += one.imported;
        stats.duplicates += one.duplicates;
        stats.errors.insert(stats.errors.end(), one.errors.begin(), one.errors.end());
      }
    }
    copier.committed();
    first = last;
  }
  return stats;
}

std::int64_t GamesDatabase::import_sgf_file(const fs::path& file, bool skip_duplicate_check) {
  const std::string text = decode_sgf_bytes(read_whole_file(file));
  return add_game(text, skip_duplicate_check, {{"Source", file.filename().string()}});
}

ImportStats GamesDatabase::import_zip_file(const fs::path& archive, const ImportProgress& progress,
                                           bool skip_duplicate_check) {
  std::optional<ZipReader> zip;
  std::vector<const ZipEntry*> members;
  try {
    zip.emplace(archive);
    for (const ZipEntry& e : zip->entries()) {
      const std::string& n = e.name;
      if (n.size() < 4) continue;
      std::string ext = n.substr(n.size() - 4);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".sgf") members.push_back(&e);
    }
  } catch (const std::exception& e) {
    ImportStats stats;
    stats.errors.push_back({"ZIP file", e.what()});
    return stats;
  }
  const ZipMembers source(*zip, std::move(members), "ZIP: " + archive.filename().string() + " / ");
  return import_records(*this, db(), source, progress, skip_duplicate_check, archive.string());
}

ImportStats GamesDatabase::import_sgf_files(const std::vector<fs::path>& files, const ImportProgress& progress,
                                            bool skip_duplicate_check, bool source_from_file_name) {
  const SgfFiles source(files, source_from_file_name);
  return import_records(*this, db(), source, progress, skip_duplicate_check, "files");
}

}  // namespace tavo
