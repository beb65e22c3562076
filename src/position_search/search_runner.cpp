/*
 * Runs a position search on a background thread: the worker opens the games database, brings the
 * stored position index up to date, then searches it and turns each chunk of matches into table
 * rows. Results travel as SearchEvents tagged with a generation number; push drops events of any
 * generation but the current one, and take_events hands the rest to the caller under the mutex.
 * start stops and joins any earlier worker first, so one worker runs at a time.
 */
#include "position_search/search_runner.h"

#include <exception>
#include <utility>

#include "games_db/games_db.h"
#include "support/log.h"

namespace tavo::positions {

namespace {
auto logger() { return log::get("position_search"); }
}  // namespace

PositionSearchRunner::PositionSearchRunner(std::filesystem::path games_db_file, SearchOptions options)
    : games_db_file_(std::move(games_db_file)), options_(options), store_(index_file_for(games_db_file_)) {}

PositionSearchRunner::~PositionSearchRunner() { stop_worker(); }

void PositionSearchRunner::stop_worker() {
  // The flag is shared with the worker, which checks it during both the index sync and the search,
  // so the join below returns soon.
  if (cancel_) cancel_->store(true);
  if (worker_.joinable()) worker_.join();
}

void PositionSearchRunner::start(PositionQuery query) {
  // Joining first is required because assigning to a still-joinable std::thread calls
  // std::terminate.
  stop_worker();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    events_.clear();
  }
  // A fresh flag per search, so a cancel still set on the old search cannot stop the new one; the
  // worker keeps its own shared copy.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  running_ = true;
  worker_ = std::thread(&PositionSearchRunner::run, this, generation, std::move(query), cancel_);
}

void PositionSearchRunner::cancel() {
  if (cancel_) cancel_->store(true);
}

std::vector<SearchEvent> PositionSearchRunner::take_events() {
  std::vector<SearchEvent> out;
  std::lock_guard lock(mutex_);
  for (auto& [generation, event] : events_) {
    // Events queued by an older search are skipped, and running_ clears only on a Finished or
    // Failed event of the current one.
    if (generation != generation_) continue;
    if (event.kind == SearchEvent::Kind::Finished || event.kind == SearchEvent::Kind::Failed) running_ = false;
    out.push_back(std::move(event));
  }
  events_.clear();
  return out;
}

void PositionSearchRunner::push(std::uint64_t generation, SearchEvent event) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) events_.emplace_back(generation, std::move(event));
}

void PositionSearchRunner::run(std::uint64_t generation, PositionQuery query,
                               std::shared_ptr<std::atomic<bool>> cancel) {
  try {
    GamesDatabase db(games_db_file_);
    int last_percent = -1;
    const SyncReport report = store_.sync(db, [&](std::int64_t done, std::int64_t total) {
      // One event per percent: a first build of many games must not flood the window.
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      if (percent != last_percent) {
        last_percent = percent;
        SearchEvent e;
        e.done = done;
        e.total = total;
        push(generation, std::move(e));
      }
      if (index_progress_hook_) index_progress_hook_(done, total);
      // Returning false asks the sync to stop early.
      return !cancel->load();
    });
    // Cancelled during the sync: report a cancelled finish and skip the search.
    if (cancel->load()) {
      SearchEvent e;
      e.kind = SearchEvent::Kind::Finished;
      e.cancelled = true;
      push(generation, std::move(e));
      return;
    }
    // A failed save only warns; the search still runs on the index in memory.
    if (!report.save_error.empty()) {
      logger()->warn("Position index not saved: {}", report.save_error);
      SearchEvent e;
      e.kind = SearchEvent::Kind::IndexSaveFailed;
      e.message = report.save_error;
      push(generation, std::move(e));
    }
    const PositionIndex& index = store_.index();
    const auto on_chunk = [&](const std::vector<PositionMatch>& chunk, std::int64_t done, std::int64_t total) {
      SearchEvent e;
      e.kind = SearchEvent::Kind::Matches;
      e.done = done;
      e.total = total;
      for (const PositionMatch& m : chunk) {
        const std::optional<Row> game = db.get_game(m.game_id);
        e.rows.push_back(result_row(m, game.value_or(Row{})));
        const IndexedGame* entry = index.find(m.game_id);
        // Without an index entry the raw move number is used as the replay position.
        e.replay_moves.push_back(entry ? replay_move_index(*entry, m.move) : m.move);
      }
      e.matches = chunk;
      push(generation, std::move(e));
    };
    const SearchResult result = search_positions(index, query, options_, on_chunk, cancel.get());
    SearchEvent e;
    e.kind = SearchEvent::Kind::Finished;
    e.continuations = result.continuations;
    e.done = result.games_searched;
    // done and total differ when the search was cancelled part way.
    e.total = static_cast<std::int64_t>(index.size());
    e.cancelled = result.cancelled;
    push(generation, std::move(e));
  } catch (const std::exception& ex) {
    logger()->error("Position search failed: {}", ex.what());
    SearchEvent e;
    e.kind = SearchEvent::Kind::Failed;
    e.message = ex.what();
    push(generation, std::move(e));
  }
}

}  // namespace tavo::positions
