#pragma once
// Browsing the study server's games in the games list, without a window: the collection box,
// the search of one page with the filters and the sort, the paging, and which answers may
// still be shown. Collections and searches run on worker threads; the window polls their
// mailboxes with one-shot timers through ServerBrowserView::poll_later.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_db/games_filter.h"
#include "study/core/background_job.h"
#include "study/remote/server_games.h"

namespace tavo {

inline constexpr int COLLECTIONS_POLL_MS = 150;
inline constexpr int SEARCH_POLL_MS = 100;
inline constexpr std::size_t COLLECTION_ABOUT_CHARS = 90;

// The sort name the server knows for a list column code; none for an unknown code.
std::optional<std::string> server_sort_name(std::string_view column_code);

// A row of the list for one server game: players with their ranks, a missing value and a
// move count of 0 as empty cells.
GameListEntry server_game_entry(const server_games::GameSummary& game);

// "All games" followed by "<name> (<total>)" per collection, the name in `language` ("uk":
// the Ukrainian name when it is not empty).
std::vector<std::string> collection_box_values(const std::vector<server_games::CollectionInfo>& collections,
                                               const std::string& language);

// The first `max_chars` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars);

// What the search row holds, as typed.
struct ServerSearchFields {
  std::string player, tournament, first_year, last_year;
};

// What the browser asks of the window. Every call comes on the interface thread.
class ServerBrowserView {
 public:
  virtual ~ServerBrowserView() = default;
  // The list shows the server's games.
  virtual bool showing_server() const = 0;
  // New values of the collection box; the box keeps its current text.
  virtual void show_collection_values(const std::vector<std::string>& values) = 0;
  virtual std::string collection_text() const = 0;
  virtual void show_collection_about(const std::string& text) = 0;
  virtual ServerSearchFields search_fields() const = 0;
  virtual void show_page_label(const std::string& text) = 0;
  // Replaces every row of the list, in this order.
  virtual void show_games(std::vector<GameListEntry> rows) = 0;
  // A one-shot timer; it does not fire once the window is gone.
  virtual void poll_later(int delay_ms, std::function<void()> fn) = 0;
};

// The server calls the browser makes; empty members use the real client on the current
// server and worker threads.
struct ServerBrowserBackend {
  std::function<std::vector<server_games::CollectionInfo>()> collections;
  std::function<server_games::SearchPage(const server_games::SearchQuery&)> search;
  BackgroundRunner runner;
};

class ServerBrowser {
 public:
  explicit ServerBrowser(ServerBrowserView& view, ServerBrowserBackend backend = {});
  // Pending polls hold the browser's address.
  ServerBrowser(const ServerBrowser&) = delete;
  ServerBrowser& operator=(const ServerBrowser&) = delete;

  // Loads the collections in the background unless they are loaded or being loaded.
  void load_collections();
  bool collections_loaded() const { return !collections_.empty(); }
  // The window's content was rebuilt: its box holds "All games" only again.
  void forget_collections();
  const std::vector<server_games::CollectionInfo>& collections() const { return collections_; }
  // The collection chosen in the box; none for "All games" or a text not among the values.
  std::optional<server_games::CollectionInfo> selected_collection() const;

  // Searches `page` (clamped to 1 … page count) in the background.
  void search(std::int64_t page);
  // A heading click: the same column flips the order, another starts ascending (date:
  // descending); then page 1.
  void sort_by(const std::string& column_code);

  std::int64_t page() const { return page_; }
  std::int64_t page_count() const { return page_count_; }
  const std::string& sort_column() const { return sort_column_; }
  bool sort_descending() const { return descending_; }
  // The query of the last search started.
  const std::optional<server_games::SearchQuery>& latest_query() const { return latest_query_; }

 private:
  struct SearchAnswer {
    std::optional<server_games::SearchPage> page;
    std::string error;
  };
  void show_collections(std::vector<server_games::CollectionInfo> list);
  void show_answer(std::uint64_t query_number, const SearchAnswer& answer);
  template <class T>
  void poll(std::shared_ptr<Mailbox<T>> box, int delay_ms, std::function<void(T)> done);

  ServerBrowserView& view_;
  ServerBrowserBackend backend_;
  // Alive as long as the browser; polls of a browser that is gone stop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::vector<server_games::CollectionInfo> collections_;
  std::vector<std::string> values_;
  bool loading_collections_ = false;
  std::int64_t page_ = 1;
  std::int64_t page_count_ = 1;
  std::string sort_column_ = "date";
  bool descending_ = true;
  std::optional<server_games::SearchQuery> latest_query_;
  std::uint64_t query_number_ = 0;
};

}  // namespace tavo
