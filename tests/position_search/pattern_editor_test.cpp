/*
 * Tests how pattern-editor tool strokes become position queries and how those queries, run against
 * a games database's position index, report matches and lettered continuations. Tests also cover
 * how the background search runner streams events, replaces a running search and resumes an index
 * build it cancelled. The helpers are shared: corner_shape builds the usual four-stone corner
 * fixture, cells_text prints a query's cells in pattern-file letters, and wait_for_end polls the
 * runner and gathers every event it hands out while a search runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "games_db/games_db.h"
#include "position_search/pattern_editor.h"
#include "position_search/search_runner.h"
#include "test_support/temp_dir.h"

namespace tavo::positions {
namespace {

// The cells of a pattern as pattern-file text, one line per row.
std::string cells_text(const Pattern& p) {
  std::string out;
  for (int y = 0; y < p.height; ++y) {
    // The cell's numeric value indexes the string, so the letters must stay in the order of the
    // Cell enumeration for the printed text to match pattern files.
    for (int x = 0; x < p.width; ++x) out += "*XO.xo"[static_cast<int>(p.cell(x, y))];
    out += '\n';
  }
  return out;
}

// W[pc] W[qc] over B[pd] B[qd] in the top-right corner, as a user places them.
PatternEditor corner_shape() {
  PatternEditor e;
  // Points are 0-based (column, row): (15, 2) is the record's pc and (16, 3) its qd.
  e.apply_tool(15, 2, EditorTool::White);
  e.apply_tool(16, 2, EditorTool::White);
  e.apply_tool(15, 3, EditorTool::Black);
  e.apply_tool(16, 3, EditorTool::Black);
  return e;
}

TEST(PatternEditor, RegionPlacementDecidesAnchoredOrAnywhere) {
  struct Case {
    const char* name;
    std::optional<Region> drawn;
    bool anywhere_box;
    bool anchored;
    std::pair<int, int> at;
    const char* cells;
  };
  // The expected placement follows the box: a box that touches two board edges (columns 14 to 18,
  // rows 0 to 4) anchors the shape unless the anywhere box is ticked, while the bare marks or a
  // box clear of the edges give a free shape.
  const Case cases[] = {
      {"marks only: their box, in the open", std::nullopt, false, false, {15, 2}, "OO\nXX\n"},
      {"region to the corner", Region{14, 0, 18, 4}, false, true, {14, 0},
       ".....\n.....\n.OO..\n.XX..\n.....\n"},
      {"corner region freed", Region{14, 0, 18, 4}, true, false, {14, 0},
       ".....\n.....\n.OO..\n.XX..\n.....\n"},
      {"region in the centre", Region{15, 2, 17, 3}, false, false, {15, 2}, "OO.\nXX.\n"},
  };
  for (const Case& c : cases) {
    PatternEditor e = corner_shape();
    // Without a drawn region this stone is erased again, so in every case only the corner stones
    // should end up in the pattern.
    e.apply_tool(3, 3, EditorTool::Black);  // outside every drawn region
    if (c.drawn) e.set_region(c.drawn->x1, c.drawn->y1, c.drawn->x0, c.drawn->y0);  // corners in any order
    else e.apply_tool(3, 3, EditorTool::Empty);
    e.anywhere = c.anywhere_box;
    const std::optional<PositionQuery> q = e.query();
    ASSERT_TRUE(q) << c.name;
    EXPECT_EQ(e.anchored(), c.anchored) << c.name;
    // The query's anywhere flag is always the inverse of the editor's anchored state.
    EXPECT_EQ(q->anywhere, !c.anchored) << c.name;
    EXPECT_EQ(q->pattern.at, c.at) << c.name;
    EXPECT_EQ(cells_text(q->pattern), c.cells) << c.name;
  }
}

TEST(PatternEditor, WildcardsOptionsSwapAndClear) {
  PatternEditor e = corner_shape();
  e.apply_tool(17, 2, EditorTool::Any);
  e.apply_tool(17, 3, EditorTool::EmptyOrBlack);
  e.apply_tool(18, 3, EditorTool::EmptyOrWhite);
  e.fixed_colours = true;
  e.to_play = ToPlay::White;
  std::optional<PositionQuery> q = e.query();
  ASSERT_TRUE(q);
  EXPECT_EQ(cells_text(q->pattern), "OO*.\nXXxo\n");
  EXPECT_FALSE(q->anywhere);  // the box reaches the right edge
  EXPECT_TRUE(q->fixed_colours);
  EXPECT_EQ(q->next_to_play, Stone::White);

  // Swapping exchanges X with O and x with o; * and . stay put.
  e.swap_colours();
  q = e.query();
  ASSERT_TRUE(q);
  EXPECT_EQ(cells_text(q->pattern), "XX*.\nOOox\n");

  e.set_region(10, 0, 18, 8);
  e.clear();
  EXPECT_FALSE(e.drawn_region());
  EXPECT_FALSE(e.query());
  // The problem key separates an empty board from a drawing that holds only wildcards.
  EXPECT_EQ(e.problem_key(), "position_search_nothing_drawn");
  EXPECT_TRUE(e.fixed_colours);  // options stay
  e.apply_tool(5, 5, EditorTool::Any);
  EXPECT_EQ(e.problem_key(), "position_search_no_stones");
}

TEST(PatternEditor, QueryFindsTheGameAndLettersItsContinuation) {
  test::TempDir dir;
  GamesDatabase db(dir / "games.db");
  // The shape stands after move 4; move 5 (B[oc]) is inside the region; the other game has it
  // mirrored to the top-left corner with colours swapped and goes on elsewhere.
  const std::int64_t corner = db.add_game("(;GM[1]SZ[19]RE[B+R];B[pd];W[qc];B[qd];W[pc];B[oc];W[ob])");
  const std::int64_t mirrored = db.add_game("(;GM[1]SZ[19]RE[W+R];B[cc];W[cd];B[dc];W[dd];B[pp])");
  db.add_game("(;GM[1]SZ[19]RE[B+R];B[dd];W[pp])");
  PositionIndexStore store(index_file_for(db.path()));
  store.sync(db);

  PatternEditor e = corner_shape();
  // The region reaches the top and right edges, so the shape is anchored and the mirrored game is
  // found only through a symmetry with colours swapped.
  e.set_region(13, 0, 18, 5);
  const SearchResult r = search_positions(store.index(), *e.query());
  ASSERT_EQ(r.matches.size(), 2u);
  EXPECT_EQ(r.matches[0].game_id, corner);
  EXPECT_EQ(r.matches[0].move, 4);
  EXPECT_EQ(r.matches[1].game_id, mirrored);
  const auto labels = label_continuations(r.continuations);
  ASSERT_EQ(labels.size(), 1u);
  // The corner game's next move B[oc] is (14, 2), inside the region, so it becomes the one
  // lettered continuation.
  EXPECT_EQ(labels[0], (LabelledContinuation{"A", 14, 2, 1, 1, 100, 1, 0, 100, 0}));
  EXPECT_EQ(label_at(labels, r.matches[0].next_point), "A");
  // The mirrored game goes on at B[pp], outside the region, so it adds no continuation and gets an
  // empty label.
  EXPECT_EQ(label_at(labels, r.matches[1].next_point), "");
}

TEST(PatternEditor, ContinuationLettersAndShares) {
  std::vector<Continuation> sums;
  // Each entry is point i, played 30 - i times, with i % 3 wins.
  for (int i = 0; i < 28; ++i) sums.push_back({i, 30 - i, i % 3});
  sums[0] = {19 * 3 + 15, 3, 2, 1, 2};  // 66.7 %; Black won one, White two
  // The input order is kept: entry 0 is lettered A although its count, 3, is below every other
  // entry's.
  const auto labels = label_continuations(sums);
  ASSERT_EQ(labels.size(), 28u);
  EXPECT_EQ(labels[0], (LabelledContinuation{"A", 15, 3, 3, 2, 67, 1, 2, 33, 67}));
  EXPECT_EQ(labels[1].label, "B");
  EXPECT_EQ(labels[25].label, "Z");
  EXPECT_EQ(labels[26].label, "");  // past Z only the table shows it
  EXPECT_EQ(labels[2].win_percent, 7);  // 2 of 28
}

TEST(PatternEditor, ReplayMoveIndexLeavesPassesOut) {
  const auto game = index_game(1, "(;GM[1]SZ[19];B[aa];W[];B[bb];W[cc])", "", "");
  ASSERT_TRUE(game);
  EXPECT_EQ(replay_move_index(*game, 0), 0);
  EXPECT_EQ(replay_move_index(*game, 1), 1);
  // Move 2 is White's pass, so the position after it still shows at replay index 1.
  EXPECT_EQ(replay_move_index(*game, 2), 1);
  EXPECT_EQ(replay_move_index(*game, 3), 2);
  EXPECT_EQ(replay_move_index(*game, 4), 3);
}

std::string read_file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes events until the latest search ends.
std::vector<SearchEvent> wait_for_end(PositionSearchRunner& runner) {
  std::vector<SearchEvent> all;
  while (runner.running()) {
    for (SearchEvent& e : runner.take_events()) all.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

TEST(PositionSearchRunner, StreamsRowsAndANewSearchReplacesTheOld) {
  test::TempDir dir;
  const auto path = dir / "games.db";
  std::int64_t corner = 0, other = 0;
  {
    GamesDatabase db(path);
    corner = db.add_game("(;GM[1]SZ[19]PB[Kim]PW[Lee]DT[2003-04-05]EV[Cup]RE[B+R];B[pd];W[qc];B[qd];W[pc];B[oc])");
    other = db.add_game("(;GM[1]SZ[19]PB[Cho]PW[Park]RE[W+R];B[dd];W[pp];B[dp])");
  }
  // One thread, one game per chunk.
  PositionSearchRunner runner(path, SearchOptions{1, 1});
  PatternEditor first = corner_shape();
  PatternEditor second;
  second.apply_tool(3, 3, EditorTool::Black);
  second.apply_tool(15, 15, EditorTool::White);
  second.fixed_colours = true;
  runner.start(*first.query());
  // Starting again replaces the first search, so its matches and its Finished event must not show
  // up below.
  runner.start(*second.query());
  const std::vector<SearchEvent> events = wait_for_end(runner);

  std::vector<std::int64_t> found;
  int finished = 0;
  for (const SearchEvent& e : events) {
    if (e.kind == SearchEvent::Kind::Matches)
      for (const ResultRow& r : e.rows) found.push_back(r.game_id);
    if (e.kind == SearchEvent::Kind::Finished) {
      ++finished;
      EXPECT_FALSE(e.cancelled);
    }
    EXPECT_NE(e.kind, SearchEvent::Kind::Failed) << e.message;
  }
  EXPECT_EQ(finished, 1);
  // The second shape, B[dd] and W[pp] with fixed colours, stands only in the other game.
  EXPECT_EQ(found, std::vector<std::int64_t>{other});

  runner.start(*first.query());
  bool row_seen = false;
  for (const SearchEvent& e : wait_for_end(runner))
    if (e.kind == SearchEvent::Kind::Matches && !e.rows.empty()) {
      EXPECT_EQ(e.rows[0], (ResultRow{corner, "Kim", "Lee", "2003-04-05", "Cup", "B+R", 4, ""}));
      // No passes precede move 4, so the replay index equals the search move.
      EXPECT_EQ(e.replay_moves[0], 4);
      row_seen = true;
    }
  EXPECT_TRUE(row_seen);
}

TEST(PositionSearchRunner, CancelDuringTheIndexBuildKeepsWhatWasBuiltAndTheNextSearchFinishesIt) {
  test::TempDir dir;
  const auto path = dir / "games.db";
  // More games than one progress step (256), so that a step comes part-way through the build.
  constexpr int kGames = 300;
  {
    GamesDatabase db(path);
    for (int i = 0; i < kGames; ++i) {
      // Column i % 19 and row i / 19 give every game a different pair of points.
      const std::string a(1, static_cast<char>('a' + i % 19)), b(1, static_cast<char>('a' + i / 19));
      db.add_game("(;GM[1]SZ[19];B[" + a + b + "];W[" + b + a + "])", true);
    }
  }
  PositionSearchRunner runner(path, SearchOptions{1, 1});
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  // The hook is called at the start of the build and then at each progress step; cancelling on the
  // first step with done > 0 stops the build part-way.
  runner.set_index_progress_hook([&](std::int64_t done, std::int64_t total) {
    steps.emplace_back(done, total);
    if (done > 0) runner.cancel();
  });
  const PatternEditor shape = corner_shape();
  runner.start(*shape.query());
  const std::vector<SearchEvent> cancelled = wait_for_end(runner);
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(cancelled.back().kind, SearchEvent::Kind::Finished);
  EXPECT_TRUE(cancelled.back().cancelled);
  for (const SearchEvent& e : cancelled) EXPECT_NE(e.kind, SearchEvent::Kind::Matches);
  // Exactly two calls: the opening (0, total) and the step that cancelled.
  ASSERT_EQ(steps.size(), 2u);
  const std::int64_t built = steps.back().first;
  ASSERT_GT(built, 0);
  ASSERT_LT(built, kGames);
  // A cancelled build writes no side file, so what was built is kept only by the runner itself.
  EXPECT_FALSE(std::filesystem::exists(index_file_for(path)));

  // The next search indexes only the games left, writes the side file and searches them all.
  steps.clear();
  runner.set_index_progress_hook({});
  runner.start(*shape.query());
  std::int64_t left = -1;
  const std::vector<SearchEvent> finished = wait_for_end(runner);
  for (const SearchEvent& e : finished)
    if (e.kind == SearchEvent::Kind::Indexing && left < 0) left = e.total;
  EXPECT_EQ(left, kGames - built);
  ASSERT_FALSE(finished.empty());
  EXPECT_FALSE(finished.back().cancelled);
  EXPECT_EQ(finished.back().total, kGames);

  const auto full_path = dir / "full.db";
  std::filesystem::copy_file(path, full_path);
  {
    GamesDatabase db(full_path);
    // A full rebuild of a copy of the same database gives the reference bytes.
    PositionIndexStore(index_file_for(full_path)).rebuild(db);
  }
  // A build resumed after a cancel must write exactly the file a single uninterrupted build
  // writes.
  EXPECT_EQ(read_file_bytes(index_file_for(path)), read_file_bytes(index_file_for(full_path)));
}

}  // namespace
}  // namespace tavo::positions
