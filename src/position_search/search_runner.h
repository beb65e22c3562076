#pragma once
// Runs position searches of one games database on a worker thread: the index is brought in
// step with the database first (built on the first search), then the search streams its
// matches chunk by chunk. The window polls the events; a new search cancels the old one and
// nothing of the old one is handed out after that.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "position_search/pattern_editor.h"
#include "position_search/position_index.h"
#include "position_search/position_search.h"

namespace tavo::positions {

struct SearchEvent {
  enum class Kind {
    Indexing,         // done / total games indexed
    IndexSaveFailed,  // message: the side file could not be written; the search goes on
    Matches,          // a chunk: matches with their rows; done / total games searched
    Finished,         // continuations, games searched, cancelled
    Failed,           // message
  };
  Kind kind = Kind::Indexing;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::vector<PositionMatch> matches;
  std::vector<ResultRow> rows;          // one per match; `next` left empty
  std::vector<int> replay_moves;        // one per match: replay_move_index of its move
  std::vector<Continuation> continuations;
  bool cancelled = false;
  std::string message;
};

class PositionSearchRunner {
 public:
  // Searches the games of `games_db_file` through its own connection; the index lives in
  // index_file_for(games_db_file).
  explicit PositionSearchRunner(std::filesystem::path games_db_file, SearchOptions options = {});
  // Cancels and waits for the worker.
  ~PositionSearchRunner();
  PositionSearchRunner(const PositionSearchRunner&) = delete;
  PositionSearchRunner& operator=(const PositionSearchRunner&) = delete;

  // Starts a search; a running one is cancelled and waited for first, and its events that
  // were not taken yet are dropped.
  void start(PositionQuery query);
  // Asks the running search to stop; it then finishes with `cancelled` set.
  void cancel();
  // The events of the latest search since the last call, in order.
  std::vector<SearchEvent> take_events();
  // True from start() until the latest search's Finished or Failed event was taken.
  bool running() const { return running_; }
  // Called on the worker at every progress step of the index build (games done, games to do),
  // just before the build looks for a cancel; lets a caller stop a build part-way. Set it
  // while no search runs.
  void set_index_progress_hook(std::function<void(std::int64_t, std::int64_t)> hook) {
    index_progress_hook_ = std::move(hook);
  }

 private:
  void run(std::uint64_t generation, PositionQuery query, std::shared_ptr<std::atomic<bool>> cancel);
  void push(std::uint64_t generation, SearchEvent event);
  void stop_worker();

  std::filesystem::path games_db_file_;
  SearchOptions options_;
  std::function<void(std::int64_t, std::int64_t)> index_progress_hook_;
  PositionIndexStore store_;  // touched only by the worker; one worker at a time
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::vector<std::pair<std::uint64_t, SearchEvent>> events_;
  bool running_ = false;
};

}  // namespace tavo::positions
