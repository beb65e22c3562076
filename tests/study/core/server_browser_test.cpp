/*
 * Tests ServerBrowser, which turns search fields, column clicks and a collection box into
 * SearchQuery calls on a server and shows the answers. Work runs off the view: the backend's
 * runner queues each job, and the browser reads finished results through poll_later callbacks.
 * FakeBrowserView records what is shown and holds the polls, and ManualWorkers holds the jobs, so
 * a test chooses when and in what order each finishes. settle() finishes every queued job and then
 * runs one round of polls. The later tests follow stale answers, failures, page limits and
 * localized collection names through that path.
 */
#include "study/core/server_browser.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "study/localization/localization.h"
#include "test_support/scoped_home.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using server_games::CollectionInfo;
using server_games::GameSummary;
using server_games::SearchPage;
using server_games::SearchQuery;
using server_games::ServerGamesError;

// Stands in for the on-screen view: each show_ call stores what it was given, and the public
// fields stand for what the user typed or chose.
class FakeBrowserView : public ServerBrowserView {
 public:
  bool server = true;
  std::vector<std::string> values{"All games"};
  std::string text = "All games";
  std::string about;
  ServerSearchFields fields;
  std::string page_label;
  // Keeps only the game ids of the shown list; row_updates counts each time the list is replaced.
  std::vector<std::int64_t> rows;
  int row_updates = 0;
  std::deque<std::function<void()>> polls;

  // When this is false the browser treats the server list as no longer shown.
  bool showing_server() const override { return server; }
  void show_collection_values(const std::vector<std::string>& v) override { values = v; }
  std::string collection_text() const override { return text; }
  void show_collection_about(const std::string& t) override { about = t; }
  ServerSearchFields search_fields() const override { return fields; }
  void show_page_label(const std::string& t) override { page_label = t; }
  void show_games(std::vector<GameListEntry> r) override {
    ++row_updates;
    rows.clear();
    for (const auto& e : r) rows.push_back(e.id);
  }
  // The delay is ignored; a poll runs only when the test calls run_polls.
  void poll_later(int, std::function<void()> fn) override { polls.push_back(std::move(fn)); }

  // Runs the polls pending now (a poll that finds nothing schedules itself again).
  void run_polls() {
    std::deque<std::function<void()>> now;
    // Swapping the queue out first means a poll that reschedules itself waits for the next
    // run_polls instead of looping forever.
    now.swap(polls);
    for (auto& fn : now) fn();
  }
};

// Jobs wait until the test runs them, in any order.
struct ManualWorkers {
  std::vector<std::function<void()>> jobs;
  // Each job handed to the runner is stored and not started; run(i) starts the i-th one, in
  // whatever order the test needs.
  BackgroundRunner runner() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void run(std::size_t i) { jobs.at(i)(); }
};

// Builds one answer page; total defaults to 250, which is where the "250 games" in the page label
// comes from.
SearchPage page_of(std::int64_t page, std::int64_t pages, std::vector<std::int64_t> ids, std::int64_t total = 250) {
  SearchPage p;
  p.page = page;
  p.pages = pages;
  p.total = total;
  for (auto id : ids) {
    GameSummary g;
    g.game_id = id;
    p.games.push_back(g);
  }
  return p;
}

class ServerBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the home directory at a fresh temporary folder for each test, and the reset in
    // TearDown ends that.
    home_.emplace(dir_.path());
    Localization::set_language("en");
  }
  void TearDown() override {
    Localization::set_language("en");
    home_.reset();
  }

  ServerBrowser make(std::function<SearchPage(const SearchQuery&)> search,
                     std::function<std::vector<CollectionInfo>()> collections = [] {
                       return std::vector<CollectionInfo>{};
                     }) {
    ServerBrowserBackend b;
    // Wraps the given search so that every query the browser sends is kept in queries_ for the
    // test to check.
    b.search = [this, search](const SearchQuery& q) {
      queries_.push_back(q);
      return search(q);
    };
    b.collections = std::move(collections);
    b.runner = workers_.runner();
    return ServerBrowser(view_, b);
  }
  // Runs every job started so far and the polls that read them.
  void settle() {
    // done_ marks the jobs already run, so each settle starts only the jobs queued since the last
    // one.
    for (std::size_t i = done_; i < workers_.jobs.size(); ++i) workers_.run(i);
    done_ = workers_.jobs.size();
    view_.run_polls();
  }

  test::TempDir dir_;
  std::optional<test::ScopedHome> home_;
  FakeBrowserView view_;
  ManualWorkers workers_;
  std::size_t done_ = 0;
  std::vector<SearchQuery> queries_;
};

std::vector<CollectionInfo> two_collections() {
  CollectionInfo a{"jp", "Japan", "Японія", std::string(120, 'x'), "про Японію", 12};
  CollectionInfo b{"kr", "Korea", "", "Korean games", "", 0};
  return {a, b};
}

TEST_F(ServerBrowserTest, FirstSearchAsksPageOneByDateDescendingAndShowsThePage) {
  ServerBrowser browser = make([](const SearchQuery&) { return page_of(1, 3, {9, 4, 7}); });
  view_.fields = {" Cho ", "Meijin", "2019", "2020"};
  // page() is read before any answer has come back, and the query still asks for page 1.
  browser.search(browser.page());
  // The label changes at once, before the worker has run.
  EXPECT_EQ(view_.page_label, "Searching…");
  settle();
  ASSERT_EQ(queries_.size(), 1u);
  const SearchQuery& q = queries_[0];
  EXPECT_EQ(q.page, 1);
  EXPECT_EQ(q.sort_by, "date");
  EXPECT_EQ(q.sort_order, "desc");
  EXPECT_EQ(q.collection, "");
  EXPECT_EQ(q.player, " Cho ");  // the client trims; the browser sends what was typed
  EXPECT_EQ(q.first_year, "2019");
  EXPECT_EQ(view_.rows, (std::vector<std::int64_t>{9, 4, 7}));
  EXPECT_EQ(view_.page_label, "Page 1 of 3 · 250 games");
  EXPECT_EQ(browser.page_count(), 3);
}

TEST_F(ServerBrowserTest, HeadingClicksFlipOrStartTheServersSort) {
  ServerBrowser browser = make([](const SearchQuery& q) { return page_of(q.page, 1, {1}); });
  struct Click {
    const char* column;
    const char* sort_by;
    const char* order;
  };
  // A new column starts in its own order, and date starts descending; clicking the same column
  // again flips the order. Each click goes back to page 1.
  const Click clicks[] = {
      {"event", "tournament", "asc"}, {"event", "tournament", "desc"}, {"date", "date", "desc"},
      {"date", "date", "asc"},        {"black", "black", "asc"},       {"moves", "moves", "asc"},
      {"id", "id", "asc"},            {"id", "id", "desc"},
  };
  for (const Click& c : clicks) {
    browser.sort_by(c.column);
    settle();
    ASSERT_FALSE(queries_.empty());
    EXPECT_EQ(queries_.back().sort_by, c.sort_by) << c.column;
    EXPECT_EQ(queries_.back().sort_order, c.order) << c.column;
    EXPECT_EQ(queries_.back().page, 1) << c.column;
  }
}

TEST_F(ServerBrowserTest, PagesStayWithinTheLastAnswersPageCount) {
  ServerBrowser browser = make([](const SearchQuery& q) { return page_of(q.page, 3, {q.page}); });
  browser.search(1);
  settle();
  // After the first answer reports 3 pages, requests are clamped to 1..3: 0 and -5 become 1 and 4
  // becomes 3.
  const std::pair<std::int64_t, std::int64_t> steps[] = {{0, 1}, {2, 2}, {3, 3}, {4, 3}, {-5, 1}};
  for (const auto& [asked, sent] : steps) {
    browser.search(asked);
    settle();
    EXPECT_EQ(queries_.back().page, sent) << asked;
    EXPECT_EQ(view_.rows, std::vector<std::int64_t>{sent});
  }
}

TEST_F(ServerBrowserTest, OnlyTheLatestSearchIsShownAndNotAfterLeavingTheServer) {
  ServerBrowser browser = make([](const SearchQuery& q) { return page_of(1, 1, {q.player == "a" ? 1 : 2}); });
  view_.fields.player = "a";
  browser.search(1);
  view_.fields.player = "b";
  browser.search(1);
  // The second search is finished first, so its answer is shown.
  workers_.run(1);
  view_.run_polls();
  EXPECT_EQ(view_.rows, std::vector<std::int64_t>{2});
  // The older first search finishes afterwards; two rounds of polls give any poll it reschedules a
  // chance to run, and its answer must still not replace the newer list.
  workers_.run(0);
  view_.run_polls();
  view_.run_polls();
  EXPECT_EQ(view_.rows, std::vector<std::int64_t>{2});

  browser.search(1);
  // The view leaves the server list while the third search is still running, so its answer must
  // not be shown.
  view_.server = false;
  const int updates = view_.row_updates;
  workers_.run(2);
  view_.run_polls();
  EXPECT_EQ(view_.row_updates, updates);
  EXPECT_TRUE(view_.polls.empty());  // the answer was taken and dropped; polling stopped
}

TEST_F(ServerBrowserTest, AFailedSearchEmptiesTheListAndShowsItsMessage) {
  bool fail = false;
  ServerBrowser browser = make([&fail](const SearchQuery& q) {
    if (fail) throw ServerGamesError("Cannot connect to 127.0.0.1 (connection refused)");
    return page_of(q.page, 4, {5, 6});
  });
  browser.search(1);
  settle();
  browser.search(2);
  settle();
  // A successful page 2 out of 4 is recorded before the failure.
  ASSERT_EQ(browser.page(), 2);
  fail = true;
  browser.search(3);
  settle();
  EXPECT_TRUE(view_.rows.empty());
  EXPECT_EQ(view_.page_label, "Cannot connect to 127.0.0.1 (connection refused)");
  // The failed page 3 leaves the page and page count from the last answer that worked.
  EXPECT_EQ(browser.page(), 2);
  EXPECT_EQ(browser.page_count(), 4);
}

TEST_F(ServerBrowserTest, CollectionsFillTheBoxAndTheChosenOneFiltersTheSearch) {
  ServerBrowser browser = make([](const SearchQuery&) { return page_of(1, 1, {}); }, two_collections);
  browser.load_collections();
  // While a load is running a second call queues no new job, so only one job exists.
  browser.load_collections();  // one load at a time
  settle();
  EXPECT_EQ(workers_.jobs.size(), 1u);
  // Each collection is listed as its name followed by its game count in brackets.
  EXPECT_EQ(view_.values, (std::vector<std::string>{"All games", "Japan (12)", "Korea (0)"}));

  struct Case {
    const char* text;
    const char* code;
    std::string about;
  };
  const Case cases[] = {
      {"Japan (12)", "jp", std::string(90, 'x')},
      {"Korea (0)", "kr", "Korean games"},
      {"All games", "", ""},
      {"Japan (13)", "", ""},
  };
  for (const Case& c : cases) {
    view_.text = c.text;
    browser.search(1);
    settle();
    EXPECT_EQ(queries_.back().collection, c.code) << c.text;
    EXPECT_EQ(view_.about, c.about) << c.text;
  }

  Localization::set_language("uk");
  // Forgetting the collections and loading them again builds the names in the current language.
  browser.forget_collections();
  EXPECT_FALSE(browser.collections_loaded());
  browser.load_collections();
  settle();
  ASSERT_EQ(view_.values.size(), 3u);
  EXPECT_EQ(view_.values[1], "Японія (12)");
  // With an empty Ukrainian name the English one is used.
  EXPECT_EQ(view_.values[2], "Korea (0)");  // no Ukrainian name
  view_.text = "Японія (12)";
  browser.search(1);
  settle();
  EXPECT_EQ(view_.about, "про Японію");
}

TEST_F(ServerBrowserTest, FailedCollectionsLeaveAllGamesAndLoadAgainNextTime) {
  int calls = 0;
  ServerBrowser browser = make([](const SearchQuery&) { return page_of(1, 1, {}); },
                               [&calls]() -> std::vector<CollectionInfo> {
                                 ++calls;
                                 throw ServerGamesError("The server answered 500");
                               });
  browser.load_collections();
  settle();
  // After a failure the box keeps only the all-games entry, and the browser stays unloaded so the
  // next call tries again.
  EXPECT_EQ(view_.values, std::vector<std::string>{"All games"});
  EXPECT_FALSE(browser.collections_loaded());
  browser.load_collections();
  settle();
  EXPECT_EQ(calls, 2);
}

TEST(ServerGameEntry, RowsJoinRanksAndLeaveMissingValuesEmpty) {
  struct Case {
    GameSummary game;
    std::string black, white, moves;
  };
  const Case cases[] = {
      {{12, "Cho U", "9d", "Iyama Yuta", "9d", "W+R", "2019-04-01", "Meijin", 211}, "Cho U 9d", "Iyama Yuta 9d", "211"},
      {{13, "", "9d", "Iyama Yuta", "", "", "", "", 0}, "9d", "Iyama Yuta", ""},
      {{14, "", "", "", "", "", "", "", 0}, "", "", ""},
  };
  for (const Case& c : cases) {
    const GameListEntry e = server_game_entry(c.game);
    EXPECT_EQ(e.id, c.game.game_id);
    EXPECT_EQ(e.black, c.black) << c.game.game_id;
    EXPECT_EQ(e.white, c.white) << c.game.game_id;
    EXPECT_EQ(e.moves, c.moves) << c.game.game_id;
    EXPECT_EQ(e.event, c.game.tournament);
  }
  // Counts characters rather than bytes: four Cyrillic letters take eight bytes in UTF-8.
  EXPECT_EQ(first_chars("Київ – Львів", 4), "Київ");
}

}  // namespace
}  // namespace tavo
