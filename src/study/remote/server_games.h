#pragma once
// The study server's game collections: list the collections, search the games page by
// page, fetch one game with its record, report a faulty record, and copy a server game
// into the local games database. Stateless; every call may run on any thread except
// copy_to_local, which uses the database's connection and so its thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/remote/server_config.h"

namespace tavo {
class GamesDatabase;
}

namespace tavo::server_games {

inline constexpr std::chrono::seconds TIMEOUT{15};
inline constexpr int PAGE_SIZE = 100;

// The one failure of this client; its text is shown to the user as it is.
class ServerGamesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CollectionInfo {
  std::string code;  // the search's collection filter
  std::string name_en, name_uk;
  std::string about_en, about_uk;
  std::int64_t total = 0;
};

// Missing or null members are empty texts and 0 moves.
struct GameSummary {
  std::int64_t game_id = 0;
  std::string black_player, black_rank, white_player, white_rank, result, game_date, tournament;
  std::int64_t num_moves = 0;
};

struct SearchQuery {
  std::int64_t page = 1;
  std::string player, tournament;
  std::string first_year, last_year;  // as typed; only whole numbers filter
  std::string sort_by = "date";
  std::string sort_order = "desc";
  std::string collection;  // code; empty for all
};

struct SearchPage {
  std::vector<GameSummary> games;
  std::int64_t total = 0;
  std::int64_t page = 1;
  std::int64_t pages = 1;
};

struct ServerGame {
  std::int64_t id = 0;
  std::string sgf;
  std::string tournament;  // `tournament`, else `info.tournament`; may be empty
  nlohmann::json answer;   // the whole object the server sent
};

// GET /api/games/collections. An answer without collections gives an empty list.
std::vector<CollectionInfo> collections(const remote::ServerConfig& server = remote::current_server());

// GET /api/games with the query's parameters in their fixed order.
SearchPage search(const SearchQuery& query = {}, const remote::ServerConfig& server = remote::current_server());

// GET /api/games/<id>; fails when the game has no record.
ServerGame game(std::int64_t id, const remote::ServerConfig& server = remote::current_server());

// POST /api/games/<id>/report, signed with the token when one is given. `report_id` (made by
// new_report_id, kept for every try of one report) lets the server keep a report sent twice
// once. An answer that did not come in time fails with a text saying the report may have
// arrived.
void report(std::int64_t id, const std::string& message, std::optional<std::int64_t> move,
            const std::optional<std::string>& token = std::nullopt,
            const remote::ServerConfig& server = remote::current_server(), const std::string& report_id = {});

// The longest report text the server takes, in bytes of UTF-8.
constexpr std::size_t kMaxReportBytes = 8192;
// Why a report text cannot be sent as it is (too long), or nothing.
std::optional<std::string> report_problem(const std::string& message);

// A fresh random id for one report (32 hexadecimal digits).
std::string new_report_id();

// The local Game_ID of a server game: the copy made earlier (found by its source), a local
// game with the same moves, or a new copy. Fetches at most once. Database errors pass through.
std::int64_t copy_to_local(GamesDatabase& games, std::int64_t id,
                           const remote::ServerConfig& server = remote::current_server());

// The two halves of copy_to_local for a fetch on a worker thread: the copy made earlier (the
// database's thread), then, after game() ran elsewhere, storing the fetched game there.
std::optional<std::int64_t> existing_copy(GamesDatabase& games, std::int64_t id,
                                          const remote::ServerConfig& server = remote::current_server());
std::int64_t store_copy(GamesDatabase& games, const ServerGame& fetched,
                        const remote::ServerConfig& server = remote::current_server());

// The source text of a local copy: the server's host, " #" and the id.
std::string local_source(std::int64_t id, const remote::ServerConfig& server = remote::current_server());

}  // namespace tavo::server_games
