#include <gtest/gtest.h>

#include <filesystem>

#include "games_db/games_db.h"
#include "position_search/position_search.h"
#include "test_support/temp_dir.h"

namespace tavo::positions {
namespace {

const std::string kCornerGame = "(;GM[1]SZ[19]RE[B+R];B[pd];W[qc];B[qd];W[pc];B[oc];W[ob];B[nb])";
const std::string kOtherGame = "(;GM[1]SZ[19]RE[W+R];B[dd];W[pp];B[dp];W[pd])";
const std::string kSmallBoard = "(;GM[1]SZ[9]RE[B+R];B[cc];W[gg])";

std::vector<std::int64_t> ids_of(const SearchResult& r) {
  std::vector<std::int64_t> ids;
  for (const PositionMatch& m : r.matches) ids.push_back(m.game_id);
  return ids;
}

PositionQuery corner_query() {
  PositionQuery q;
  q.pattern = parse_pattern("at 16 3\nOO\nXX\n");  // W[pc] W[qc] over B[pd] B[qd]
  return q;
}

TEST(PositionIndexStore, KeepsInStepWithImportsAndDeletions) {
  test::TempDir dir;
  GamesDatabase db(dir / "games.db");
  const std::int64_t corner = db.add_game(kCornerGame);
  db.add_game(kSmallBoard);
  const auto file = index_file_for(db.path());

  PositionIndexStore store(file);
  SyncReport r = store.sync(db);
  EXPECT_TRUE(r.rebuilt);
  EXPECT_EQ(r.added, 2);
  EXPECT_TRUE(r.save_error.empty()) << r.save_error;
  EXPECT_EQ(ids_of(search_positions(store.index(), corner_query())), std::vector<std::int64_t>{corner});

  // An import since the last sync is added; a second store reads the side file as saved.
  const std::int64_t again = db.add_game("(;GM[1]SZ[19];B[pd];W[qc];B[qd];W[pc])");
  r = store.sync(db);
  EXPECT_FALSE(r.rebuilt);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(ids_of(search_positions(store.index(), corner_query())), (std::vector<std::int64_t>{corner, again}));
  PositionIndexStore reopened(file);
  r = reopened.sync(db);
  EXPECT_FALSE(r.rebuilt);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(reopened.index().size(), 3u);

  // A deletion drops the game, in memory and in the file.
  ASSERT_TRUE(db.delete_game(corner));
  r = store.sync(db);
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(ids_of(search_positions(store.index(), corner_query())), std::vector<std::int64_t>{again});
  const auto saved = read_index_file(file);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->contains(corner));
  EXPECT_TRUE(saved->contains(again));

  // A game whose record changed is indexed again.
  ASSERT_TRUE(db.update_game(again, {{"SGF", std::string(kOtherGame)}, {"Hash", std::string("00000000000000ff")}}));
  r = store.sync(db);
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(r.added, 1);
  EXPECT_TRUE(search_positions(store.index(), corner_query()).matches.empty());
}

TEST(PositionIndexStore, UnfinishedOrDamagedSideFileIsRebuilt) {
  test::TempDir dir;
  GamesDatabase db(dir / "games.db");
  const std::int64_t corner = db.add_game(kCornerGame);
  db.add_game(kOtherGame);
  const auto file = index_file_for(db.path());
  PositionIndexStore(file).sync(db);
  const std::string good = test::read_file(file);

  // A crash mid-update leaves the mark: the next sync rebuilds and clears it.
  mark_index_file_updating(file);
  EXPECT_FALSE(read_index_file(file));
  PositionIndexStore after_crash(file);
  EXPECT_TRUE(after_crash.sync(db).rebuilt);
  EXPECT_EQ(ids_of(search_positions(after_crash.index(), corner_query())), std::vector<std::int64_t>{corner});
  EXPECT_EQ(test::read_file(file), good);

  for (const std::string& damaged : {good.substr(0, good.size() - 3), good + "x", std::string("TAVOPOS9") + good.substr(8),
                                     std::string()}) {
    test::write_file(file, damaged);
    PositionIndexStore store(file);
    EXPECT_TRUE(store.sync(db).rebuilt);
    EXPECT_EQ(store.index().size(), 2u);
    EXPECT_EQ(test::read_file(file), good);
  }
}

TEST(PositionIndexStore, UnwritableSideFileLeavesAWorkingIndexAndSaysSo) {
  test::TempDir dir;
  GamesDatabase db(dir / "games.db");
  const std::int64_t corner = db.add_game(kCornerGame);
  const auto file = dir / "blocked" / "games.db.positions";  // its folder is a plain file
  test::write_file(dir / "blocked", "not a folder");
  PositionIndexStore store(file);
  const SyncReport r = store.sync(db);
  EXPECT_NE(r.save_error.find("games.db.positions"), std::string::npos) << r.save_error;
  EXPECT_EQ(ids_of(search_positions(store.index(), corner_query())), std::vector<std::int64_t>{corner});
  // The next sync tries again and still tells.
  EXPECT_FALSE(store.sync(db).save_error.empty());
}

// An index written before games were read along every variation's first line holds games
// cut short at their first variation: it is rebuilt once, with its progress told, and then
// finds the shape that stands after the variation.
TEST(PositionIndexStore, IndexOfTheEarlierVersionIsRebuiltOnceWithProgress) {
  test::TempDir dir;
  GamesDatabase db(dir / "games.db");
  const std::int64_t varied = db.add_game(
      "(;GM[1]SZ[19]RE[B+R];B[pd](;W[qc];B[qd];W[pc];B[oc])(;W[dd];B[dp]))");
  const auto file = index_file_for(db.path());
  {
    PositionIndexStore store(file);
    ASSERT_TRUE(store.sync(db).save_error.empty());
  }
  // The version field of the file, as the earlier program wrote it.
  {
    std::string bytes = test::read_file(file);
    const std::uint32_t earlier = 2;
    bytes.replace(8, sizeof earlier, reinterpret_cast<const char*>(&earlier), sizeof earlier);
    test::write_file(file, bytes);
  }
  ASSERT_FALSE(read_index_file(file));

  PositionIndexStore store(file);
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  SyncReport r = store.sync(db, [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
    return true;
  });
  EXPECT_TRUE(r.rebuilt);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  EXPECT_EQ(ids_of(search_positions(store.index(), corner_query())), std::vector<std::int64_t>{varied});
  EXPECT_EQ(search_positions(store.index(), corner_query()).matches.at(0).move, 4);
  // Once: the next program start reads the rebuilt file as it is.
  PositionIndexStore reopened(file);
  r = reopened.sync(db);
  EXPECT_FALSE(r.rebuilt);
  EXPECT_EQ(r.added, 0);
}

TEST(PositionIndex, GameSummaryAndEventsFollowTheBoard) {
  // Black captures at ab; white passes, then plays back into the captured point: suicide,
  // refused by the board model, so counted as a move that changes nothing.
  const auto g = index_game(5, "(;GM[1]SZ[19]AB[ba]AW[aa]RE[W+1.5];B[ab];W[];W[aa])", "W+1.5", "0123456789abcdef");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->searchable);
  EXPECT_EQ(g->winner, Stone::White);
  EXPECT_EQ(g->move_hash, 0x0123456789abcdefull);
  EXPECT_EQ(g->ever_black[0], 0b10u);
  EXPECT_EQ(g->ever_black[1], 0b1u);
  EXPECT_EQ(g->ever_white[0], 0b1u);
  const std::vector<std::uint16_t> want = {
      make_event(EventKind::SetupWhite, 0),  make_event(EventKind::SetupBlack, 1),
      make_event(EventKind::BlackMove, 19), make_event(EventKind::Capture, 0),
      make_event(EventKind::WhiteMove, PASS_POINT), make_event(EventKind::RefusedWhite, 0)};
  EXPECT_EQ(g->events, want);
  EXPECT_FALSE(index_game(6, kSmallBoard, "B+R", "")->searchable);
}

TEST(Pattern, BadTextIsRefusedWithAClearMessage) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"X.\nXQ\n", "unknown character 'Q' at line 2, column 2"},
      {"X..\nX.\n", "line 2 has 2 points, the first row has 3"},
      {"at 19 19\nXX\n", "does not fit on the 19 x 19 board"},
      {"at 0 3\nX\n", "bad placement line"},
      {"at 3\nX\n", "bad placement line"},
      {"at 3 4\n", "no rows"},
      {"", "no rows"},
      {"X\n\nX\n", "line 2 is empty"},
      {"XXXXXXXXXXXXXXXXXXXX\n", "20 x 1 points"},
  };
  for (const auto& c : cases) {
    try {
      parse_pattern(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const PatternError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  const Pattern p = parse_pattern("at 2 3\r\nXo*\r\nx.O  \n\n");
  EXPECT_EQ(p.at, (std::pair{1, 2}));
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.cells, (std::vector<Cell>{Cell::Black, Cell::EmptyOrWhite, Cell::Any, Cell::EmptyOrBlack, Cell::Empty,
                                        Cell::White}));
}

TEST(Pattern, SymmetricShapesKeepOneVariantPerDistinctPlacement) {
  // A 3-3 point stone: one per corner, twice with colours swapped.
  EXPECT_EQ(pattern_variants(parse_pattern("at 3 3\nX\n"), true, false).size(), 8u);
  EXPECT_EQ(pattern_variants(parse_pattern("at 3 3\nX\n"), true, true).size(), 4u);
  // A 2x2 of one empty point anywhere: the same under every symmetry and colour.
  EXPECT_EQ(pattern_variants(parse_pattern("..\n..\n"), false, false).size(), 1u);
  // ... unless the side to play tells the colours apart.
  EXPECT_EQ(pattern_variants(parse_pattern("..\n..\n"), false, false, true).size(), 2u);
  // An asymmetric shape has all 16.
  EXPECT_EQ(pattern_variants(parse_pattern("XO.\n..X\n"), false, false).size(), 16u);
}

}  // namespace
}  // namespace tavo::positions
