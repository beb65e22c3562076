/*
 * Reads the server's game collections, search pages and single game records, sends problem reports
 * on a game, and copies a server game into the local games database. Each GET goes through
 * get_json, which turns transport failures, non-200 statuses and answers that are not JSON objects
 * into ServerGamesError with an interface-language text; the member readers then reject members of
 * the wrong type the same way. A local copy is recognised by its Source, the server host followed
 * by " #" and the server's game id, so copy_to_local and store_copy return an earlier copy instead
 * of adding another.
 */
#include "study/remote/server_games.h"

#include <algorithm>
#include <cctype>
#include <random>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "study/localization/localization.h"
#include "study/remote/secure_server.h"
#include "support/http_client.h"
#include "support/log.h"
#include "support/text.h"

namespace tavo::server_games {
namespace {

using nlohmann::json;

constexpr char kLog[] = "server_games";
std::string invalid_answer() { return tr("server_invalid_answer"); }

// A member of the server's JSON that has the wrong type: logged by name, shown as the one
// invalid-answer text.
[[noreturn]] void invalid_member(const std::string& where, const char* name) {
  log::get(kLog)->warn("Invalid member '{}' in the answer to {}", name, where);
  throw ServerGamesError(invalid_answer());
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
  // A number with a fraction, even 3.0, is not an integer here and makes the whole answer invalid.
  if (!it->is_number_integer()) invalid_member(where, name);
  return it->get<std::int64_t>();
}

// Array member: missing or null gives an empty array. Read in place, never copied.
const json& array_of(const json& object, const char* name, const std::string& where) {
  // Static so that the reference returned for a missing member stays valid after the call.
  static const json empty = json::array();
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_array()) invalid_member(where, name);
  // The reference points into `object`, so callers keep the parsed answer in a local for as long
  // as they iterate.
  return *it;
}

// What one answer may take: its bytes and its JSON values. Far above what our server sends
// for the request, far below what would strain the computer.
struct AnswerCap {
  std::size_t bytes;
  std::size_t values;
};
// The byte bound goes to the HTTP client as the largest answer it takes; the value bound goes to
// the JSON parse of that answer.
constexpr AnswerCap kListCap{2u << 20, 50'000};      // collections, reports
constexpr AnswerCap kSearchCap{4u << 20, 50'000};    // one page of at most 100 summaries
constexpr AnswerCap kGameCap{16u << 20, 50'000};     // one record: a long text, few values

http::Timeouts timeouts(const remote::ServerConfig& server, AnswerCap cap) {
  // A timeout set on the server configuration replaces TIMEOUT for every request of this file.
  http::Timeouts t = http::Timeouts::within(server.timeout_or(TIMEOUT));
  t.max_answer_bytes = cap.bytes;
  // The configuration's shared cancel flag, so setting it stops this request too.
  t.cancel = server.cancel;
  return t;
}

[[noreturn]] void transport_failure(const remote::ServerConfig& server, const http::Response& r) {
  // Too large, cancelled and unanswered requests each get their own text; every other failure
  // names the host and the reason from network_failure_text.
  if (r.failure == http::Failure::too_large) throw ServerGamesError(trf("server_answer_too_large", {{"host", server.host}}));
  if (r.failure == http::Failure::cancelled) throw ServerGamesError(tr("network_cancelled"));
  if (r.failure == http::Failure::no_answer)
    throw ServerGamesError(format_message(tr("server_no_answer"), {{"host", server.host}}));
  throw ServerGamesError(
      trf("server_cannot_connect", {{"host", server.host}, {"reason", remote::network_failure_text(r.failure)}}));
}

json get_json(const remote::ServerConfig& server, const std::string& path, AnswerCap cap,
              const http::Pairs& query = {}) {
  http::HttpClient client(server.ca_file);
  const http::Response r = client.get(server.url(path), query, {}, timeouts(server, cap));
  // transport_failure always throws, so past this line the server did answer.
  if (!r.answered()) transport_failure(server, r);
  if (r.status != 200) throw ServerGamesError(trf("server_answered_status", {{"status", std::to_string(r.status)}}));
  // When r.json gives nothing, because the body is not JSON or is over cap.values values, the
  // answer counts as invalid.
  auto body = r.json(cap.values);
  if (!body) throw ServerGamesError(invalid_answer());
  if (!body->is_object()) {
    log::get(kLog)->warn("The answer to {} is not a JSON object", path);
    throw ServerGamesError(invalid_answer());
  }
  return std::move(*body);
}

// A year typed in the search row as a date bound, or nothing when it is not a whole number.
std::optional<std::string> year_bound(const std::string& typed, const char* month_day) {
  // E.g. "99" becomes "0099" plus the month and day, "1985" stays as it is, and "19a5" or blanks
  // give no bound, so the query then leaves that date filter out.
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
  const json answer = get_json(server, where, kListCap);
  std::vector<CollectionInfo> list;
  for (const json& c : array_of(answer, "collections", where)) {
    if (!c.is_object()) invalid_member(where, "collections");
    list.push_back({text_of(c, "code", where), text_of(c, "name_en", where), text_of(c, "name_uk", where),
                    text_of(c, "about_en", where), text_of(c, "about_uk", where), int_of(c, "total", 0, where)});
  }
  return list;
}

SearchPage search(const SearchQuery& q, const remote::ServerConfig& server) {
  // Pages below 1 are asked for as page 1, and that same value is the fallback when the answer has
  // no page.
  const std::int64_t page = std::max<std::int64_t>(q.page, 1);
  http::Pairs params = {{"page", std::to_string(page)},
                        {"limit", std::to_string(PAGE_SIZE)},
                        {"sort_by", q.sort_by},
                        {"sort_order", q.sort_order}};
  // Empty filters are left out of the query rather than sent empty.
  if (!q.collection.empty()) params.emplace_back("collection", q.collection);
  if (auto player = strip_blanks(q.player); !player.empty()) params.emplace_back("player", player);
  if (auto tournament = strip_blanks(q.tournament); !tournament.empty()) params.emplace_back("tournament", tournament);
  if (auto from = year_bound(q.first_year, "-01-01")) params.emplace_back("date_from", *from);
  if (auto to = year_bound(q.last_year, "-12-31")) params.emplace_back("date_to", *to);

  const std::string where = "/api/games";
  const json answer = get_json(server, where, kSearchCap, params);
  SearchPage result;
  for (const json& g : array_of(answer, "games", where)) {
    if (!g.is_object()) invalid_member(where, "games");
    auto id = g.find("game_id");
    // Unlike the other members, game_id has no default: a summary without an integer id makes the
    // answer invalid.
    if (id == g.end() || !id->is_number_integer()) invalid_member(where, "game_id");
    result.games.push_back({id->get<std::int64_t>(), text_of(g, "black_player", where), text_of(g, "black_rank", where),
                            text_of(g, "white_player", where), text_of(g, "white_rank", where),
                            text_of(g, "result", where), text_of(g, "game_date", where),
                            text_of(g, "tournament", where), int_of(g, "num_moves", 0, where)});
  }
  result.total = int_of(answer, "total", 0, where);
  result.page = int_of(answer, "page", page, where);
  // A missing pages count is taken as one page.
  result.pages = int_of(answer, "pages", 1, where);
  return result;
}

ServerGame game(std::int64_t id, const remote::ServerConfig& server) {
  const std::string where = "/api/games/" + std::to_string(id);
  ServerGame g;
  g.id = id;
  // The whole answer is kept with the game, not only the members read here.
  g.answer = get_json(server, where, kGameCap);
  g.sgf = text_of(g.answer, "sgf", where);
  // A missing, null or empty record is reported with the server's game id rather than as an
  // invalid answer.
  if (g.sgf.empty()) throw ServerGamesError(trf("server_game_no_record", {{"game", std::to_string(id)}}));
  g.tournament = text_of(g.answer, "tournament", where);
  if (g.tournament.empty()) {
    // The top-level tournament wins; the nested info object is asked only when that is empty, and
    // a non-object info is ignored.
    if (auto info = g.answer.find("info"); info != g.answer.end() && info->is_object()) {
      g.tournament = text_of(*info, "tournament", where);
    }
  }
  return g;
}

std::optional<std::string> report_problem(const std::string& message) {
  // Measured in bytes; a message of exactly kMaxReportBytes is still accepted.
  if (message.size() <= kMaxReportBytes) return std::nullopt;
  return format_message(tr("report_too_long"),
                        {{"size", std::to_string(message.size())}, {"max", std::to_string(kMaxReportBytes)}});
}

void report(std::int64_t id, const std::string& message, std::optional<std::int64_t> move,
            const std::optional<std::string>& token, const remote::ServerConfig& server,
            const std::string& report_id) {
  // Checked before any connection, so an over-long report never reaches the server.
  if (auto problem = report_problem(message)) throw ServerGamesError(*problem);
  nlohmann::ordered_json body;
  body["message"] = message;
  // No move is sent as JSON null, so the member is always present.
  body["move"] = move ? nlohmann::ordered_json(*move) : nlohmann::ordered_json();
  body["source"] = "study_windows";
  // The same report sent again (after an answer that never came) carries the same id, so the
  // server can keep it once.
  if (!report_id.empty()) body["report_id"] = report_id;
  http::Pairs headers;
  // Over plain http to another computer the report goes without the sign-in.
  if (token && !token->empty() && remote::protects_credentials(server)) {
    headers.emplace_back("Authorization", "Bearer " + *token);
  }

  http::HttpClient client(server.ca_file);
  const http::Response r =
      client.post_json(server.url("/api/games/" + std::to_string(id) + "/report"),
                       body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), headers,
                       timeouts(server, kListCap));
  // Checked before answered(), so a report whose answer never came gets its own text instead of
  // the general one.
  if (r.failure == http::Failure::no_answer)
    throw ServerGamesError(format_message(tr("report_no_answer"), {{"host", server.host}}));
  if (!r.answered()) transport_failure(server, r);
  if (r.status == 200) return;
  // For any other status the server's own non-empty "error" string is shown as it is; otherwise
  // the text names the status code.
  if (auto answer = r.json(kListCap.values); answer && answer->is_object()) {
    auto error = answer->find("error");
    if (error != answer->end() && error->is_string() && !error->get_ref<const std::string&>().empty()) {
      throw ServerGamesError(error->get<std::string>());
    }
  }
  throw ServerGamesError(trf("server_answered_status", {{"status", std::to_string(r.status)}}));
}

std::string local_source(std::int64_t id, const remote::ServerConfig& server) {
  return server.host + " #" + std::to_string(id);
}

std::optional<std::int64_t> existing_copy(GamesDatabase& games, std::int64_t id, const remote::ServerConfig& server) {
  if (!games.is_open()) return std::nullopt;
  // When several local games carry this source, the one with the lowest Game_ID is returned; a
  // closed database is never queried.
  SQLite::Statement copy(*games.conn, "SELECT Game_ID FROM Games WHERE Source = ? ORDER BY Game_ID LIMIT 1");
  copy.bind(1, local_source(id, server));
  if (copy.executeStep()) return copy.getColumn(0).getInt64();
  return std::nullopt;
}

std::string new_report_id() {
  std::string id;
  static const char* hex = "0123456789abcdef";
  // Not the program's seeded generator: ids of two computers must not follow one sequence.
  std::random_device device;
  // Each of the two 64-bit values is built from two draws of random_device, the first shifted into
  // the high half.
  std::uint64_t a = (std::uint64_t(device()) << 32) | device(), b = (std::uint64_t(device()) << 32) | device();
  // One hex digit per 4 bits, lowest first: 16 digits per value and 32 characters in all.
  for (int i = 0; i < 16; ++i, a >>= 4) id += hex[a & 15];
  for (int i = 0; i < 16; ++i, b >>= 4) id += hex[b & 15];
  return id;
}

std::int64_t copy_to_local(GamesDatabase& games, std::int64_t id, const remote::ServerConfig& server) {
  // The local lookup comes first, so a game copied before is found without any request to the
  // server.
  if (const auto earlier = existing_copy(games, id, server)) return *earlier;
  return store_copy(games, game(id, server), server);
}

std::int64_t store_copy(GamesDatabase& games, const ServerGame& g, const remote::ServerConfig& server) {
  const std::int64_t id = g.id;
  // Checked again because store_copy may also be called directly with a game that was already
  // fetched.
  if (const auto earlier = existing_copy(games, id, server)) return *earlier;
  const std::string source = local_source(id, server);
  GameFields extra{{"Source", source}};
  // Event is set only when a tournament was found, so add_game keeps whatever the record itself
  // has otherwise.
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
