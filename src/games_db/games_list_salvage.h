#pragma once
// The games list of a damaged games database: every game that can still be read, instead of no
// list (and no start) at all.
#include <cstddef>
#include <vector>

#include "games_db/games_filter.h"

namespace SQLite {
class Database;
}

namespace tavo {

struct GameListLoad {
  std::vector<GameListEntry> entries;
  // Games an index names whose rows could not be read.
  std::size_t unreadable = 0;
  // The file is damaged: the list was gathered around the damage.
  bool damaged = false;
};

// load_game_list_entries, but on a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB) every game
// that can still be read instead of an error: the table is read from both ends up to the damage,
// and the games its indexes name in between are read one by one. Same order as
// load_game_list_entries. Other errors are thrown as they are.
GameListLoad load_readable_game_list_entries(SQLite::Database& games_db);

}  // namespace tavo
