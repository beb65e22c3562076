/*
 * Tests the in-memory games list: building display entries from rows, case-insensitive filtering,
 * stable sorting by each column, the heading-click rules, column codes, and loading entries and
 * study history from SQLite. Entries are built by entry(), which fills a Row and passes it to
 * make_game_list_entry; GameList::filter_and_sort returns positions in games(), which the ids
 * helpers map back to Game_IDs. Study history read from Study_Sessions is merged by
 * attach_game_history or set_history and then sorts and shows like the other columns.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_filter.h"

namespace tavo {
namespace {

// One game as a test writes it; each text field left null becomes a missing value in the row.
struct G {
  std::int64_t id;
  const char* black = nullptr;  // nullptr = missing
  const char* white = nullptr;
  const char* event = nullptr;
  const char* result = nullptr;
  const char* date = nullptr;
  // An empty optional gives a missing Num_plays.
  std::optional<std::int64_t> moves{};
};

// Goes through a Row rather than filling the entry directly, so make_game_list_entry's handling of
// missing versus empty values is what gets tested.
GameListEntry entry(const G& g) {
  Row r;
  r.set("Game_ID", g.id);
  auto text = [&](const char* column, const char* v) {
    // A null pointer stores a default Value, not an empty string, so missing and empty stay
    // distinct.
    r.set(column, v ? Value{std::string(v)} : Value{});
  };
  text("Black_Player", g.black);
  text("White_Player", g.white);
  text("Event", g.event);
  text("Result", g.result);
  text("Game_Date", g.date);
  r.set("Num_plays", g.moves ? Value{*g.moves} : Value{});
  return make_game_list_entry(r);
}

GameList entries(const std::vector<G>& gs) {
  std::vector<GameListEntry> out;
  for (const G& g : gs) out.push_back(entry(g));
  return GameList(std::move(out));
}

std::vector<std::int64_t> ids(const GameList& games, const std::string& filter, GameListOrder order) {
  std::vector<std::int64_t> out;
  // filter_and_sort returns positions in games(), not ids, so each one is mapped back.
  for (std::size_t i : games.filter_and_sort(filter, order)) out.push_back(games.games()[i].id);
  return out;
}

using C = GameListColumn;

TEST(GamesFilterTest, MissingValuesShowAsUnknownPlayersAndEmptyCells) {
  // Black is missing and White is empty text: both show as Unknown, while every other missing
  // field shows as empty text.
  const GameListEntry e = entry({7, nullptr, "", nullptr, nullptr, nullptr, std::nullopt});
  EXPECT_EQ(e.id_text, "7");
  EXPECT_EQ(e.black, "Unknown");
  EXPECT_EQ(e.white, "Unknown");
  EXPECT_EQ(e.event, "");
  EXPECT_EQ(e.result, "");
  EXPECT_EQ(e.date, "");
  EXPECT_EQ(e.moves, "");
  // Without a move count the sort key is zero.
  EXPECT_EQ(e.moves_key, 0);
  const GameListEntry f = entry({8, "Lee", "Cho", "Cup", "B+R", "1996-01-02", 211});
  EXPECT_EQ(f.black, "Lee");
  EXPECT_EQ(f.moves, "211");
}

TEST(GamesFilterTest, FilterMatchesPlayersEventAndIdIgnoringCase) {
  const auto games = entries({
      {1, "Zedkin", "Abe"},
      {2, "Abe", "ZEDKIN"},
      {3, "Abe", "Cho", "ZED Cup"},
      {4, "Abe", "Cho", "Meijin", "zed+R"},  // result is not searched
      {12, "Abe", "Cho"},
      {112, "Abe", "Cho"},
      {120, "Abe", "Cho"},
      {21, "Abe", "Cho"},
      {5, nullptr, "Cho"},  // a missing player is searched as empty text
      {6, "Шевченко", "Іваненко", "Кубок ҐЄЇ"},
  });
  // Matching uses the stored text, not what is shown: game 5's missing black player shows as
  // Unknown, yet "unknown" finds nothing; ids match as text, so "12" also finds 112 and 120.
  const struct {
    const char* filter;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"zed", {1, 2, 3}},
      {"ZeD", {1, 2, 3}},
      {"12", {12, 112, 120}},
      {"unknown", {}},
      {" zed", {}},  // not trimmed
      {"іваненко", {6}},
      {"ШЕВЧ", {6}},
      {"ґєї", {6}},
      {"cup3", {}},  // a match never runs from one field into the next
  };
  // Id ascending makes each expected list independent of load order.
  for (const auto& c : cases)
    EXPECT_EQ(ids(games, c.filter, {C::Id, false}), c.expected) << "filter '" << c.filter << "'";
  // An empty filter lets every game through.
  EXPECT_EQ(ids(games, "", {C::Id, false}).size(), games.size());
}

TEST(GamesFilterTest, LowerTextFollowsUnicodeAndKeepsBrokenBytes) {
  EXPECT_EQ(lower_text("ABC xyz 123"), "abc xyz 123");
  EXPECT_EQ(lower_text("ÉCOLE Ελλάδα ҐАНОК"), "école ελλάδα ґанок");
  // Bytes that are not valid UTF-8 pass through unchanged while the ASCII letters around them are
  // still lowered; the explicit length keeps all four bytes.
  EXPECT_EQ(lower_text(std::string("A\xFF" "B\xC3", 4)), std::string("a\xFF" "b\xC3", 4));
}

TEST(GamesFilterTest, SortsByEachColumnKeyStablyInBothDirections) {
  // Load order 1..6; ties must keep it whatever the direction.
  const auto games = entries({
      {10, "bob", "Ann", "Kisei", "B+R", "1996-02-01", 200},
      {9, "Adam", "ann", "kisei", "W+2.5", "1996-01-15", std::nullopt},
      {100, "Bob", "Cid", "Honinbo", "b+r", "a-date", 50},
      {2, nullptr, "Dan", "", "", "B-date", 300},
      {30, "Éric", "ann", "Meijin", "W+R", nullptr, 50},
      {31, "Zoe", "Bea", "Oza", "", "1996-01-15", 200},
  });
  // Black ascending shows the rules: missing sorts as "" first, 10 and 100 tie as "bob" and keep
  // load order in both directions, and the name with an accented capital sorts after "zoe" because
  // comparison is by code point.
  const struct {
    GameListColumn column;
    bool descending;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {C::Id, false, {2, 9, 10, 30, 31, 100}},  // numeric, not text
      {C::Id, true, {100, 31, 30, 10, 9, 2}},
      {C::Black, false, {2, 9, 10, 100, 31, 30}},  // missing = "", lower case, code point order
      {C::Black, true, {30, 31, 10, 100, 9, 2}},
      {C::White, false, {10, 9, 30, 31, 100, 2}},
      {C::White, true, {2, 100, 31, 10, 9, 30}},
      {C::Result, false, {2, 31, 10, 100, 9, 30}},
      {C::Date, false, {30, 9, 31, 10, 2, 100}},  // letter case kept: "B-date" < "a-date"
      {C::Event, true, {31, 30, 10, 9, 100, 2}},
      {C::Moves, false, {9, 100, 30, 10, 31, 2}},
      {C::Moves, true, {2, 10, 31, 100, 30, 9}},  // without a move count last
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(games, "", {c.column, c.descending}), c.expected)
        << game_list_column_code(c.column) << (c.descending ? " desc" : " asc");
  // Only 10, 9 and 30 have a white player matching "ann"; by moves descending 9, without a count,
  // comes last.
  EXPECT_EQ(ids(games, "ann", {C::Moves, true}), (std::vector<std::int64_t>{10, 30, 9}));
  // Filtered rows still sort by black name: adam, bob, then the accented name.
  EXPECT_EQ(ids(games, "ann", {C::Black, false}), (std::vector<std::int64_t>{9, 10, 30}));
}

TEST(GamesFilterTest, HeadingClicksFlipTheCurrentColumnAndResetOnAnother) {
  GameListOrder order;
  order = order_after_heading_click(order, C::Black);
  EXPECT_EQ(order, (GameListOrder{C::Black, false}));
  order = order_after_heading_click(order, C::Black);
  EXPECT_EQ(order, (GameListOrder{C::Black, true}));
  order = order_after_heading_click(order, C::White);
  EXPECT_EQ(order, (GameListOrder{C::White, false}));
  // Clicking the column already in use flips its direction, Id included.
  EXPECT_EQ(order_after_heading_click({C::Id, false}, C::Id), (GameListOrder{C::Id, true}));
}

TEST(GamesFilterTest, ColumnCodesRoundTrip) {
  for (std::string_view code : game_list_column_codes())
    EXPECT_EQ(game_list_column_code(*game_list_column_from_code(code)), code);
  // Codes are exact strings; "Black" is not one, so lookup gives nothing rather than a near match.
  EXPECT_FALSE(game_list_column_from_code("Black").has_value());
}

TEST(GamesFilterTest, LoadsNewestFirstWithTiesByNewerId) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(
      "CREATE TABLE Games (Game_ID INTEGER PRIMARY KEY, SGF TEXT, Black_Player TEXT, "
      "White_Player TEXT, Result TEXT, Game_Date TEXT, Event TEXT, Num_plays INTEGER, "
      "Date_Added TIMESTAMP)");
  db.exec(
      "INSERT INTO Games VALUES "
      "(1, '(;)', 'A', 'B', 'B+R', '1996', 'E', 10, '2026-01-01 10:00:00'),"
      "(2, '(;)', NULL, 'B', NULL, NULL, NULL, NULL, '2026-01-02 10:00:00'),"
      "(3, '(;)', 'C', 'D', 'W+R', '1997', 'F', 20, '2026-01-01 10:00:00')");
  // Newest Date_Added comes first and equal timestamps go to the higher id: game 2 is newest, and
  // 3 comes before 1 on their shared timestamp.
  const auto loaded = load_game_list_entries(db);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].id, 2);
  // A NULL black player loaded from the table shows as Unknown.
  EXPECT_EQ(loaded[0].black, "Unknown");
  EXPECT_EQ(loaded[1].id, 3);
  EXPECT_EQ(loaded[1].moves_key, 20);
  EXPECT_EQ(loaded[2].id, 1);
}

TEST(GamesFilterTest, HistoryFromTheStudyDatabaseOrdersAndShowsEachGame) {
  SQLite::Database study(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  study.exec(
      "CREATE TABLE Study_Sessions (Session_ID INTEGER PRIMARY KEY, Game_ID INTEGER, Started_At TEXT, "
      "Completed_At TEXT, Completion_Percent REAL)");
  study.exec(
      "INSERT INTO Study_Sessions (Game_ID, Started_At, Completed_At, Completion_Percent) VALUES "
      "(1, '2026-01-01T10:00:00', '2026-01-01T10:30:00', 40.0),"
      "(1, '2026-01-05T09:00:00', '2026-03-02T08:00:00.5', 99.7),"  // continued much later
      "(1, '2026-02-01T10:00:00', NULL, 20.0),"
      "(2, '2026-02-10T10:00:00', NULL, NULL),"                    // started, never finished
      "(3, '2025-12-31T23:59:59', '2026-01-01T00:10:00', 100.0)");
  const auto history = load_game_history(study, "");
  ASSERT_EQ(history.size(), 3u);
  // Game 1 has three sessions but only two with Completed_At, so studied counts completed
  // sessions; last is the date part of the latest start or completion, here the late completion
  // rather than the latest start.
  EXPECT_EQ(history.at(1).studied, 2);
  EXPECT_DOUBLE_EQ(history.at(1).best, 99.7);
  EXPECT_EQ(history.at(1).last, "2026-03-02");
  EXPECT_EQ(history.at(2).studied, 0);
  EXPECT_EQ(history.at(2).last, "2026-02-10");

  std::vector<GameListEntry> games;
  for (std::int64_t id : {1, 2, 3, 4}) games.push_back(entry({id, "B", "W"}));
  attach_game_history(games, history);
  struct Shown {
    std::string studied, best, last;
  };
  // The best percent is cut to a whole number, 99.7 showing as 99%; game 2's NULL best shows as
  // 0%, and game 4 with no history shows empty cells.
  const std::vector<Shown> shown = {{"2", "99%", "2026-03-02"}, {"0", "0%", "2026-02-10"},
                                    {"1", "100%", "2026-01-01"}, {"", "", ""}};
  for (std::size_t i = 0; i < games.size(); ++i) {
    EXPECT_EQ(studied_text(games[i]), shown[i].studied) << i;
    EXPECT_EQ(best_text(games[i]), shown[i].best) << i;
    EXPECT_EQ(games[i].last, shown[i].last) << i;
  }

  GameList list(games);
  auto ids = [&](C column, bool desc) {
    std::vector<std::int64_t> out;
    for (std::size_t i : list.filter_and_sort("", {column, desc})) out.push_back(list.games()[i].id);
    return out;
  };
  // Studied descending: 2, 1, 0, then game 4 with no history last.
  EXPECT_EQ(ids(C::Studied, true), (std::vector<std::int64_t>{1, 3, 2, 4}));
  // Best ascending puts game 4 with no history first, then 0%, 99.7 and 100.
  EXPECT_EQ(ids(C::Best, false), (std::vector<std::int64_t>{4, 2, 1, 3}));
  // Last descending puts game 4, with no date, at the end.
  EXPECT_EQ(ids(C::Last, true), (std::vector<std::int64_t>{1, 2, 3, 4}));

  // A new study of game 4 reaches the list, also the order by a text column already ranked.
  list.set_history({{4, GameHistory{1, 50.0, "2026-04-01"}}});
  // set_history replaces the whole map: game 4 now leads, games 1 to 3 lose their history and tie,
  // keeping load order.
  EXPECT_EQ(ids(C::Last, true), (std::vector<std::int64_t>{4, 1, 2, 3}));
  EXPECT_EQ(ids(C::Studied, true), (std::vector<std::int64_t>{4, 1, 2, 3}));
  EXPECT_EQ(ids(C::Best, false), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // games()[0] is game 1, whose history was dropped, so its studied cell is empty again.
  EXPECT_EQ(studied_text(list.games()[0]), "");
}

}  // namespace
}  // namespace tavo
