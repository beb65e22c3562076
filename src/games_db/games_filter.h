#pragma once
// The local games list without a window: one entry per game with its shown values and its
// precomputed keys, the text filter, the column order and the heading-click rule. The Qt
// model only holds these entries and shows them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/sqlite_row.h"

namespace SQLite {
class Database;
}

namespace tavo {

// The list's columns, in list order.
enum class GameListColumn { Id, Black, White, Result, Date, Event, Moves, Studied, Best, Last };
inline constexpr std::size_t kGameListColumnCount = 10;

// "id", "black", "white", "result", "date", "event", "moves", "studied", "best", "last" (also
// the catalogue keys of the headings), in list order.
const std::array<std::string_view, kGameListColumnCount>& game_list_column_codes();
std::string_view game_list_column_code(GameListColumn column);
std::optional<GameListColumn> game_list_column_from_code(std::string_view code);

// Lower case of every character (Unicode simple case mapping; Latin, Greek, Cyrillic, ...).
// Invalid UTF-8 bytes are kept as they are.
std::string lower_text(std::string_view utf8);

// One game of the list. The shown values never change after construction, and every key
// is computed once here so that filtering and sorting never touch display strings.
struct GameListEntry {
  std::int64_t id = 0;
  // Shown values in column order: a missing player is "Unknown", any other missing value "".
  std::string id_text;
  std::string black;
  std::string white;
  std::string result;
  std::string date;
  std::string event;
  std::string moves;
  // Keys: lower case (missing = ""); the date as stored; the move count (missing = 0).
  std::string black_key;
  std::string white_key;
  std::string result_key;
  std::string event_key;
  std::int64_t moves_key = 0;
  // The game's own history in the study database; see GameHistory. No session: -1, -1, "".
  std::int64_t studied = -1;
  double best = -1;
  std::string last;
};

// What the study database knows of one game.
struct GameHistory {
  std::int64_t studied = 0;  // finished sessions
  double best = 0;           // best completion percent of any session
  std::string last;          // local date of the latest start or finish, "YYYY-MM-DD"
};

// The shown texts of the history columns: "" for a game never studied; the best as a whole
// percent, rounded down ("99%" until every move was found).
std::string studied_text(const GameListEntry& game);
std::string best_text(const GameListEntry& game);

// Entry of a game row (columns Game_ID, Black_Player, White_Player, Result, Game_Date, Event,
// Num_plays; others are ignored).
GameListEntry make_game_list_entry(const Row& game);
// The same from the values themselves (none = missing).
GameListEntry make_game_list_entry(std::int64_t id, std::optional<std::string> black,
                                   std::optional<std::string> white, std::optional<std::string> result,
                                   std::optional<std::string> date, std::optional<std::string> event,
                                   std::optional<std::int64_t> moves);

// Whether the lower-cased filter text lies inside the black or white player, the event or the
// decimal id. An empty filter keeps every game. The text is not trimmed.
bool game_matches_filter(const GameListEntry& game, std::string_view lowered_filter);

// Sort state of the list.
struct GameListOrder {
  GameListColumn column = GameListColumn::Id;
  bool descending = false;
  bool operator==(const GameListOrder&) const = default;
};

// A click on the heading of the current column flips the direction; a click on another
// heading sorts by that column, ascending.
GameListOrder order_after_heading_click(GameListOrder current, GameListColumn clicked);

// The loaded games and what the list needs to filter and sort them on every key press: for
// each column the games in that column's order, computed once, the first time the list is
// ordered by it (the history columns again after set_history), and every game's searched
// keys side by side in one text, built with the list so that no key press pays for it.
class GameList {
 public:
  GameList() = default;
  explicit GameList(std::vector<GameListEntry> games);

  const std::vector<GameListEntry>& games() const { return games_; }
  std::size_t size() const { return games_.size(); }

  // Puts each game's history in (games without one get none).
  void set_history(const std::unordered_map<std::int64_t, GameHistory>& history);

  // Positions of the games that `filter_text` keeps (it is lower-cased here), ordered by the
  // column's key; stable, so equal keys keep the load order in both directions.
  std::vector<std::size_t> filter_and_sort(std::string_view filter_text, GameListOrder order) const;

 private:
  // Positions in ascending key order (equal keys in load order), and where each run of equal
  // keys starts in it, closed by the game count.
  struct ColumnOrder {
    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> run_starts;
  };
  const ColumnOrder& column_order(GameListColumn column) const;
  // Which games the lowered filter keeps (1 = kept) and how many.
  std::size_t mark_matches(std::string_view lowered, std::vector<std::uint8_t>& kept) const;
  void build_search_text() const;

  std::vector<GameListEntry> games_;
  mutable std::array<ColumnOrder, kGameListColumnCount> orders_{};
  // Each game's black, white, event and id keys, each closed by a NUL, game after game;
  // search_starts_[i] is where game i begins, and the last element the text's size.
  mutable std::string search_text_;
  mutable std::vector<std::size_t> search_starts_;
};

// Every game of a games database's Games table as list entries, newest Date_Added first (ties
// by Game_ID, newest first): the order of GamesDatabase::get_all_games. Reads only the listed
// columns, so that a large database loads quickly.
std::vector<GameListEntry> load_game_list_entries(SQLite::Database& games_db);
// The query behind it, newest first.
extern const char* const kGameListQuery;
// The ids of every game, in the same order.
std::vector<std::int64_t> load_game_ids(SQLite::Database& games_db);

// Every game's history from a study database's Study_Sessions of one owner (the Owner column;
// files without it have no owners), in one grouped read.
std::unordered_map<std::int64_t, GameHistory> load_game_history(SQLite::Database& study_db,
                                                                const std::string& owner);
void attach_game_history(std::vector<GameListEntry>& games,
                         const std::unordered_map<std::int64_t, GameHistory>& history);

}  // namespace tavo
