#include "study/remote/server_games.h"

#include <algorithm>
#include <cctype>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "study/remote/secure_server.h"
#include "support/http_client.h"
#include "support/log.h"
#include "support/text.h"

namespace tavo::server_games {
namespace {

using nlohmann::json;

constexpr char kLog[] = "server_games";
const char* const kInvalidAnswer = "The server sent an invalid answer";

// A member of the server's JSON that has the wrong type: logged by name, shown as the one
// invalid-answer text.
[[noreturn]] void invalid_member(const std::string& where, const char* name) {
  log::get(kLog)->warn("Invalid member '{}' in the answer to {}", name, where);
  throw ServerGamesError(kInvalidAnswer);
}

// Text member: missing or null gives "", another type is an invalid answer.
std::string text_of(const json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return "";
  if (!it->is_string()) invalid_member(where, name);
  return it->get<std::string>();
}

// Integer member: missing or null gives the fallback.
std::int64_t int_of(const json& object, const char* name, std::int64_t fallback, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) invalid_member(where, name);
  return it->get<std::int64_t>();
}

// Array member: missing or null gives an empty array. Read in place, never copied.
const json& array_of(const json& object, const char* name, const std::string& where) {
  static const json empty = json::array();
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_array()) invalid_member(where, name);
  return *it;
}

http::Timeouts timeouts(const remote::ServerConfig& server) { return http::Timeouts::within(server.timeout_or(TIMEOUT)); }

[[noreturn]] void transport_failure(const remote::ServerConfig& server, const http::Response& r) {
  if (r.failure == http::Failure::too_large) throw ServerGamesError("The answer of " + server.host + " is too large");
  throw ServerGamesError("Cannot connect to " + server.host + " (" + r.kind() + ")");
}

json get_json(const remote::ServerConfig& server, const std::string& path, const http::Pairs& query = {}) {
  http::HttpClient client(server.ca_file);
  const http::Response r = client.get(server.url(path), query, {}, timeouts(server));
  if (!r.answered()) transport_failure(server, r);
  if (r.status != 200) throw ServerGamesError("The server answered " + std::to_string(r.status));
  auto body = r.json();
  if (!body) throw ServerGamesError(kInvalidAnswer);
  if (!body->is_object()) {
    log::get(kLog)->warn("The answer to {} is not a JSON object", path);
    throw ServerGamesError(kInvalidAnswer);
  }
  return std::move(*body);
}

// A year typed in the search row as a date bound, or nothing when it is not a whole number.
std::optional<std::string> year_bound(const std::string& typed, const char* month_day) {
  std::string year = strip_blanks(typed);
  if (year.empty() || !std::all_of(year.begin(), year.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + month_day;
}

}  // namespace

std::vector<CollectionInfo> collections(const remote::ServerConfig& server) {
  const std::string where = "/api/games/collections";
  const json answer = get_json(server, where);
  std::vector<CollectionInfo> list;
  for (const json& c : array_of(answer, "collections", where)) {
    if (!c.is_object()) invalid_member(where, "collections");
    list.push_back({text_of(c, "code", where), text_of(c, "name_en", where), text_of(c, "name_uk", where),
                    text_of(c, "about_en", where), text_of(c, "about_uk", where), int_of(c, "total", 0, where)});
  }
  return list;
}

SearchPage search(const SearchQuery& q, const remote::ServerConfig& server) {
  const std::int64_t page = std::max<std::int64_t>(q.page, 1);
  http::Pairs params = {{"page", std::to_string(page)},
                        {"limit", std::to_string(PAGE_SIZE)},
                        {"sort_by", q.sort_by},
                        {"sort_order", q.sort_order}};
  if (!q.collection.empty()) params.emplace_back("collection", q.collection);
  if (auto player = strip_blanks(q.player); !player.empty()) params.emplace_back("player", player);
  if (auto tournament = strip_blanks(q.tournament); !tournament.empty()) params.emplace_back("tournament", tournament);
  if (auto from = year_bound(q.first_year, "-01-01")) params.emplace_back("date_from", *from);
  if (auto to = year_bound(q.last_year, "-12-31")) params.emplace_back("date_to", *to);

  const std::string where = "/api/games";
  const json answer = get_json(server, where, params);
  SearchPage result;
  for (const json& g : array_of(answer, "games", where)) {
    if (!g.is_object()) invalid_member(where, "games");
    auto id = g.find("game_id");
    if (id == g.end() || !id->is_number_integer()) invalid_member(where, "game_id");
    result.games.push_back({id->get<std::int64_t>(), text_of(g, "black_player", where), text_of(g, "black_rank", where),
                            text_of(g, "white_player", where), text_of(g, "white_rank", where),
                            text_of(g, "result", where), text_of(g, "game_date", where),
                            text_of(g, "tournament", where), int_of(g, "num_moves", 0, where)});
  }
  result.total = int_of(answer, "total", 0, where);
  result.page = int_of(answer, "page", page, where);
  result.pages = int_of(answer, "pages", 1, where);
  return result;
}

ServerGame game(std::int64_t id, const remote::ServerConfig& server) {
  const std::string where = "/api/games/" + std::to_string(id);
  ServerGame g;
  g.id = id;
  g.answer = get_json(server, where);
  g.sgf = text_of(g.answer, "sgf", where);
  if (g.sgf.empty()) throw ServerGamesError("Game " + std::to_string(id) + " has no record on the server");
  g.tournament = text_of(g.answer, "tournament", where);
  if (g.tournament.empty()) {
    if (auto info = g.answer.find("info"); info != g.answer.end() && info->is_object()) {
      g.tournament = text_of(*info, "tournament", where);
    }
  }
  return g;
}

void report(std::int64_t id, const std::string& message, std::optional<std::int64_t> move,
            const std::optional<std::string>& token, const remote::ServerConfig& server) {
  nlohmann::ordered_json body;
  body["message"] = message;
  body["move"] = move ? nlohmann::ordered_json(*move) : nlohmann::ordered_json();
  body["source"] = "study_windows";
  http::Pairs headers;
  // Over plain http to another computer the report goes without the sign-in.
  if (token && !token->empty() && remote::protects_credentials(server)) {
    headers.emplace_back("Authorization", "Bearer " + *token);
  }

  http::HttpClient client(server.ca_file);
  const http::Response r =
      client.post_json(server.url("/api/games/" + std::to_string(id) + "/report"),
                       body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), headers,
                       timeouts(server));
  if (!r.answered()) transport_failure(server, r);
  if (r.status == 200) return;
  if (auto answer = r.json(); answer && answer->is_object()) {
    auto error = answer->find("error");
    if (error != answer->end() && error->is_string() && !error->get_ref<const std::string&>().empty()) {
      throw ServerGamesError(error->get<std::string>());
    }
  }
  throw ServerGamesError("The server answered " + std::to_string(r.status));
}

std::string local_source(std::int64_t id, const remote::ServerConfig& server) {
  return server.host + " #" + std::to_string(id);
}

std::int64_t copy_to_local(GamesDatabase& games, std::int64_t id, const remote::ServerConfig& server) {
  const std::string source = local_source(id, server);
  if (games.is_open()) {
    SQLite::Statement copy(*games.conn, "SELECT Game_ID FROM Games WHERE Source = ? ORDER BY Game_ID LIMIT 1");
    copy.bind(1, source);
    if (copy.executeStep()) return copy.getColumn(0).getInt64();
  }
  const ServerGame g = game(id, server);
  GameFields extra{{"Source", source}};
  if (!g.tournament.empty()) extra["Event"] = g.tournament;
  try {
    const std::int64_t local = games.add_game(g.sgf, false, extra);
    log::get(kLog)->info("Server game {} copied as local game {}", id, local);
    return local;
  } catch (const DuplicateGameError& e) {
    // The same moves are already here (an earlier import); that game keeps its own source.
    return e.existing_id();
  }
}

}  // namespace tavo::server_games
