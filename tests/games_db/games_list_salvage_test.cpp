// The games list of a damaged games database: what can be read is listed, what cannot is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "games_db/games_filter.h"
#include "games_db/games_list_salvage.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

namespace fs = std::filesystem;

// Random bytes over one whole page (numbered from 1).
void damage_page(const fs::path& file, std::int64_t page) {
  // The file is opened for update without truncation, so only the chosen page's bytes change; the
  // offsets assume 4096-byte pages.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
  // Seeding with the page number makes each case's damage the same on every run.
  std::mt19937 random(static_cast<unsigned>(page));
  for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random() & 0xff));
}

std::vector<std::int64_t> pages(const fs::path& file, const std::string& name, const std::string& type) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  // dbstat is SQLite's virtual table of per-page use, and it is only there in a build that
  // includes it.
  SQLite::Statement q(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY pageno");
  q.bind(1, name);
  q.bind(2, type);
  std::vector<std::int64_t> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
  return out;
}

// One string per entry lets a single comparison cover every listed column.
std::string shown(const GameListEntry& g) {
  return g.id_text + "|" + g.black + "|" + g.white + "|" + g.result + "|" + g.date + "|" + g.event;
}

TEST(GamesListSalvageTest, ADamagedFileListsWhatCanBeReadAndCountsTheRest) {
  test::TempDir dir;
  const fs::path file = dir / "games.db";
  constexpr int kGames = 400;
  {
    GamesDatabase db(file);
    // Long comments: a few games per page, so that one page is a few games.
    const std::string comment(300, 'c');
    // The move's column is 'a' + i % 19 and its row 'a' + i / 19, so all 400 main lines differ and
    // none is refused as a duplicate; game 20, for example, plays B[bb].
    for (int i = 0; i < kGames; ++i)
      db.add_game("(;GM[1]PB[Black " + std::to_string(i) + "]PW[White]EV[Cup " + std::to_string(i % 7) + "]GC[" +
                  comment + "];B[" + std::string(1, char('a' + i % 19)) + std::string(1, char('a' + i / 19)) + "])");
  }
  std::vector<GameListEntry> intact;
  {
    GamesDatabase db(file, GamesDatabase::ReadOnly{});
    intact = load_game_list_entries(*db.conn);
    // On an undamaged file the salvage load finds nothing wrong and lists every game.
    const GameListLoad load = load_readable_game_list_entries(*db.conn);
    EXPECT_FALSE(load.damaged);
    EXPECT_EQ(load.entries.size(), intact.size());
  }
  ASSERT_EQ(intact.size(), static_cast<std::size_t>(kGames));
  const std::vector<std::int64_t> leaves = pages(file, "Games", "leaf");
  const std::vector<std::int64_t> list_index = pages(file, "idx_list", "leaf");
  // These minimums keep the picks below (first, third, middle, third from last, last) on different
  // pages.
  ASSERT_GE(leaves.size(), 10u);
  ASSERT_GE(list_index.size(), 2u);
  // A copy of the undamaged file, written back before each case so that damage never adds up.
  const std::string bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  struct Case {
    const char* name;
    std::vector<std::int64_t> damaged;
    bool list_fails;  // the list's own index is among the damage
    bool all_read;
  };
  const std::int64_t index_page = list_index[list_index.size() / 2];
  const Case cases[] = {
      // The list is read from its index alone: damage among the games shows when one is opened.
      {"a page of games", {leaves[leaves.size() / 2]}, false, true},
      {"the list's own index", {index_page}, true, true},
      {"the index and the first page of games", {index_page, leaves.front()}, true, false},
      {"the index and a page of games in the middle", {index_page, leaves[leaves.size() / 2]}, true, false},
      {"the index and the last page of games", {index_page, leaves.back()}, true, false},
      {"the index and two pages of games", {index_page, leaves[2], leaves[leaves.size() - 3]}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    for (const std::int64_t page : c.damaged) damage_page(file, page);
    GamesDatabase db(file, GamesDatabase::ReadOnly{});
    // With the index damaged the plain loader throws, while the salvage loader must report damage
    // and still read games from the table.
    if (c.list_fails) EXPECT_THROW(load_game_list_entries(*db.conn), SQLite::Exception);
    const GameListLoad load = load_readable_game_list_entries(*db.conn);
    EXPECT_EQ(load.damaged, c.list_fails);
    // Each stored game is either listed or counted as unreadable, never lost and never counted
    // twice.
    EXPECT_EQ(load.entries.size() + load.unreadable, intact.size());
    if (c.all_read) {
      EXPECT_EQ(load.unreadable, 0u);
    } else {
      EXPECT_GT(load.unreadable, 0u);
      EXPECT_GT(load.entries.size(), 0u);
    }
    // What was read is what was stored, in the list's order.
    std::vector<std::string> expected;
    std::vector<std::string> got;
    std::size_t from = 0;
    for (const GameListEntry& g : load.entries) {
      got.push_back(shown(g));
      while (from < intact.size() && intact[from].id != g.id) ++from;
      ASSERT_LT(from, intact.size()) << "game " << g.id << " out of order or not stored";
      expected.push_back(shown(intact[from]));
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace tavo
