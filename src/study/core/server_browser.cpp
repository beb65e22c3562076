/*
 * Turns the study server's collections and search pages into what the games window shows.
 * load_collections and search each hand a job to backend_.runner through start_job, then poll
 * re-arms a one-shot view timer until the job's mailbox yields a result. show_collections keeps
 * collections_ and values_ in step, so selected_collection can map the box text back to a
 * collection by position. Every search is numbered, and show_answer drops any answer that is not
 * the newest. The alive_ token stops pending polls once the browser is destroyed.
 */
#include "study/core/server_browser.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "study/localization/localization.h"
#include "support/log.h"
#include "support/utf8.h"

namespace tavo {
namespace {

auto logger() { return log::get("server_browser"); }

// Maps list column codes to the server's sort names. Only "event" is renamed, to "tournament".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kServerSort = {{
    {"id", "id"},
    {"black", "black"},
    {"white", "white"},
    {"result", "result"},
    {"date", "date"},
    {"event", "tournament"},
    {"moves", "moves"},
}};

// An empty part is left out along with the space: ("", "5d") gives "5d", and two empty parts give
// "".
std::string joined(const std::string& name, const std::string& rank) {
  if (name.empty()) return rank;
  if (rank.empty()) return name;
  return name + " " + rank;
}

}  // namespace

// Scans the seven pairs in order. An unknown code gives nullopt, which search turns into "date".
std::optional<std::string> server_sort_name(std::string_view column_code) {
  for (const auto& [code, name] : kServerSort)
    if (code == column_code) return std::string(name);
  return std::nullopt;
}

GameListEntry server_game_entry(const server_games::GameSummary& g) {
  // A move count of 0 is passed as no value, so the moves cell stays empty.
  GameListEntry e =
      make_game_list_entry(g.game_id, joined(g.black_player, g.black_rank), joined(g.white_player, g.white_rank),
                           g.result, g.game_date, g.tournament,
                           g.num_moves == 0 ? std::nullopt : std::optional<std::int64_t>(g.num_moves));
  // A local game without a player shows "Unknown"; a server row shows an empty cell.
  if (e.black_key.empty()) e.black.clear();
  if (e.white_key.empty()) e.white.clear();
  return e;
}

std::vector<std::string> collection_box_values(const std::vector<server_games::CollectionInfo>& collections,
                                               const std::string& language) {
  // The "all games" entry comes first, so collection i sits at index i + 1. selected_collection
  // relies on this.
  std::vector<std::string> values{tr("all_games")};
  for (const auto& c : collections) {
    // The Ukrainian name is used only when the language is "uk" and that name is non-empty. A
    // total of 120 gives "Name (120)".
    const std::string& name = language == "uk" && !c.name_uk.empty() ? c.name_uk : c.name_en;
    values.push_back(name + " (" + std::to_string(c.total) + ")");
  }
  return values;
}

// Counts code points, not bytes. A decode length of 0 still advances one byte, so a bad byte
// counts as one character and the loop always ends. A valid multi-byte character is never cut in
// half.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    char32_t cp = 0;
    const std::size_t len = utf8::decode(text, pos, cp);
    pos += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, pos));
}

ServerBrowser::ServerBrowser(ServerBrowserView& view, ServerBrowserBackend backend)
    : view_(view), backend_(std::move(backend)) {
  // Only empty members are filled, so a caller can supply fakes for any of the three.
  if (!backend_.collections) backend_.collections = [] { return server_games::collections(); };
  if (!backend_.search) backend_.search = [](const server_games::SearchQuery& q) { return server_games::search(q); };
  if (!backend_.runner) backend_.runner = run_on_worker_thread;
}

template <class T>
void ServerBrowser::poll(std::shared_ptr<Mailbox<T>> box, int delay_ms, std::function<void(T)> done) {
  // The weak pointer expires when the browser and its alive_ are destroyed. A timer that fires
  // later then returns without touching this.
  std::weak_ptr<bool> alive = alive_;
  view_.poll_later(delay_ms, [this, alive, box, delay_ms, done = std::move(done)]() mutable {
    if (alive.expired()) return;
    if (std::optional<T> result = box->take()) {
      done(std::move(*result));
      return;
    }
    // No result yet, so another one-shot timer is armed with the same delay. Polling goes on until
    // the job posts a result.
    poll(std::move(box), delay_ms, std::move(done));
  });
}

// ---- collections ----

void ServerBrowser::load_collections() {
  // Being "loaded" means a non-empty list. A failed fetch leaves the list empty, so a later call
  // fetches again.
  if (collections_loaded() || loading_collections_) return;
  loading_collections_ = true;
  // The function is copied into the job, so the worker never reads backend_ through this.
  auto fetch = backend_.collections;
  auto box = start_job<std::vector<server_games::CollectionInfo>>(backend_.runner, [fetch] {
    try {
      return fetch();
    } catch (const std::exception& e) {
      logger()->info("Collections unavailable: {}", e.what());
      // On failure the box ends up holding only the "all games" entry.
      return std::vector<server_games::CollectionInfo>{};
    }
  });
  poll<std::vector<server_games::CollectionInfo>>(
      box, COLLECTIONS_POLL_MS, [this](std::vector<server_games::CollectionInfo> list) {
        // The flag is cleared before showing the list, so a load can start again once this one is
        // done.
        loading_collections_ = false;
        show_collections(std::move(list));
      });
}

void ServerBrowser::show_collections(std::vector<server_games::CollectionInfo> list) {
  collections_ = std::move(list);
  // values_ is rebuilt from collections_ in the current language, keeping the index mapping that
  // selected_collection uses.
  values_ = collection_box_values(collections_, Localization::get_language());
  view_.show_collection_values(values_);
}

void ServerBrowser::forget_collections() {
  collections_.clear();
  values_.clear();
}

std::optional<server_games::CollectionInfo> ServerBrowser::selected_collection() const {
  const std::string text = view_.collection_text();
  const auto it = std::find(values_.begin(), values_.end(), text);
  // Index 0 is "all games". For values ["All games", "A (10)", "B (5)"], the text "B (5)" is found
  // at 2 and gives collections_[1].
  if (it == values_.end() || it == values_.begin()) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - values_.begin()) - 1;
  if (index >= collections_.size()) return std::nullopt;
  return collections_[index];
}

// ---- searching ----

void ServerBrowser::search(std::int64_t page) {
  // page_count_ is never below 1. With 4 pages, page 9 becomes 4 and page 0 becomes 1.
  page = std::clamp<std::int64_t>(page, 1, std::max<std::int64_t>(1, page_count_));
  view_.show_page_label(tr("searching"));

  const ServerSearchFields fields = view_.search_fields();
  const std::optional<server_games::CollectionInfo> collection = selected_collection();
  server_games::SearchQuery q;
  q.page = page;
  q.player = fields.player;
  q.tournament = fields.tournament;
  q.first_year = fields.first_year;
  q.last_year = fields.last_year;
  q.sort_by = server_sort_name(sort_column_).value_or("date");
  q.sort_order = descending_ ? "desc" : "asc";
  // An empty collection code asks for all games.
  q.collection = collection ? collection->code : "";

  std::string about;
  if (collection) about = Localization::get_language() == "uk" ? collection->about_uk : collection->about_en;
  // The about text is cut to COLLECTION_ABOUT_CHARS characters. It is empty when no collection is
  // chosen.
  view_.show_collection_about(first_chars(about, COLLECTION_ABOUT_CHARS));

  latest_query_ = q;
  // The number is captured by the poll callback, so show_answer can tell whether a newer search
  // has started.
  const std::uint64_t number = ++query_number_;
  auto run = backend_.search;
  // The query is copied into the job. An exception becomes an answer with no page and its message
  // as the error.
  auto box = start_job<SearchAnswer>(backend_.runner, [run, q] {
    try {
      return SearchAnswer{run(q), {}};
    } catch (const std::exception& e) {
      return SearchAnswer{std::nullopt, e.what()};
    }
  });
  poll<SearchAnswer>(box, SEARCH_POLL_MS, [this, number](SearchAnswer answer) { show_answer(number, answer); });
}

void ServerBrowser::show_answer(std::uint64_t query_number, const SearchAnswer& answer) {
  // Searches are never cancelled: an answer to an older search, or one arriving after the
  // user went back to the local games, is stale.
  if (query_number != query_number_ || !view_.showing_server()) return;
  // Rows are cleared first, so after an error the list is empty and the label shows the message.
  view_.show_games({});
  if (!answer.page) {
    view_.show_page_label(answer.error);
    return;
  }
  page_ = answer.page->page;
  // The page count is kept at 1 or more, so the clamp in search always has a valid upper bound.
  page_count_ = std::max<std::int64_t>(1, answer.page->pages);
  std::vector<GameListEntry> rows;
  rows.reserve(answer.page->games.size());
  for (const auto& g : answer.page->games) rows.push_back(server_game_entry(g));
  view_.show_games(std::move(rows));
  view_.show_page_label(format_message(tr("page_of"), {{"page", std::to_string(page_)},
                                                       {"pages", std::to_string(page_count_)},
                                                       {"total", std::to_string(answer.page->total)}}));
}

void ServerBrowser::sort_by(const std::string& column_code) {
  if (column_code == sort_column_) {
    descending_ = !descending_;
  } else {
    sort_column_ = column_code;
    // A new column sorts ascending, except "date", which starts descending.
    descending_ = column_code == "date";
  }
  // Every sort change restarts at page 1.
  search(1);
}

}  // namespace tavo
