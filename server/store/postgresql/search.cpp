// Searches of the PostgreSQL store.
#include <algorithm>

#include "server/store/answer_text.h"
#include "server/store/postgresql/pg_internal.h"
#include "server/store/text_fold.h"

namespace tavo::server {

using namespace pg_store;

json PgStore::search_by_sql(const GameQuery& query) {
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);
  auto answer = [&](json games, std::int64_t total) {
    return json{{"games", std::move(games)},
                {"total", total},
                {"page", page},
                {"pages", std::max<std::int64_t>(1, (total + limit - 1) / limit)}};
  };
  for (const std::string* text : {&query.collection, &query.player, &query.tournament, &query.date_from,
                                  &query.date_to}) {
    if (!storable(*text)) return answer(json::array(), 0);
  }

  Lease db(*pool_);
  // The values, the count and the page read one state of the database.
  pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> t(*db);
  // The players or tournaments that hold the search text (text_fold.h), as an array parameter
  // for the games' own indexes. Every distinct value is read and checked here: only while this
  // process reads its mirror again does a search come this way.
  auto values = [&](int field, const std::string& text) {
    const std::string folded = fold_for_search(text);
    std::string list;
    for (const pqxx::row& r : t.exec_params("SELECT Value FROM Search_Values WHERE Field = $1", field)) {
      if (!name_holds(std::string_view(r[0].c_str(), r[0].size()), folded)) continue;
      list += list.empty() ? "{\"" : ",\"";
      for (const char* c = r[0].c_str(); *c; ++c) {
        if (*c == '"' || *c == '\\') list += '\\';
        list += *c;
      }
      list += '"';
    }
    return list.empty() ? list : list + "}";
  };
  Sql where;
  auto add = [&](const std::string& condition) { where.text += (where.text.empty() ? " WHERE " : " AND ") + condition; };
  std::string players, tournaments;
  if (!query.player.empty()) {
    players = values(0, query.player);
    if (players.empty()) return answer(json::array(), 0);
    const std::string p = where.param(players) + "::text[]";
    add("(Black_Player = ANY(" + p + ") OR White_Player = ANY(" + p + "))");
  }
  if (!query.tournament.empty()) {
    tournaments = values(1, query.tournament);
    if (tournaments.empty()) return answer(json::array(), 0);
    add("Tournament = ANY(" + where.param(tournaments) + "::text[])");
  }
  if (!query.collection.empty()) add("Collection = " + where.param(query.collection));
  if (!query.date_from.empty()) add("Game_Date >= " + where.param(query.date_from));
  if (!query.date_to.empty()) add("Game_Date <= " + where.param(query.date_to));

  // SQLite puts nulls first in ascending order and last in descending; columns without nulls
  // keep the plain order, which their indexes (the key's included) have.
  const std::string column = sort_column(query.sort_by);
  const bool nullable = column != "Game_ID" && column != "Num_Moves";
  const std::string order = " ORDER BY " + column + (query.descending ? " DESC" : " ASC") +
                            (!nullable ? "" : query.descending ? " NULLS LAST" : " NULLS FIRST") +
                            (query.descending ? ", Game_ID DESC" : ", Game_ID ASC");
  const bool plain = query.date_from.empty() && query.date_to.empty() && query.collection.empty();
  Sql count;
  if (!players.empty() && tournaments.empty() && plain) {
    // The kept counts as black and as white, less the games both of whose players match.
    const std::string p = count.param(players) + "::text[]";
    count.text = "SELECT (SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side IN (0, 1) AND Value = ANY(" + p +
                 ")) - (SELECT COUNT(*) FROM Games WHERE Black_Player = ANY(" + p + ") AND White_Player = ANY(" + p + "))";
  } else if (!tournaments.empty() && players.empty() && plain) {
    count.text = "SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side = 2 AND Value = ANY(" +
                 count.param(tournaments) + "::text[])";
  } else if (!players.empty() || !tournaments.empty() || !query.date_from.empty() || !query.date_to.empty()) {
    count = where;
    count.text = "SELECT COUNT(*) FROM Games" + where.text;
  } else if (query.collection.empty()) {
    count.text = "SELECT COALESCE(SUM(Total), 0) FROM Collections";
  } else {
    count.text = "SELECT Total FROM Collections WHERE Code = " + count.param(query.collection);
  }
  // The page's ids first (from an index alone where one carries the filtered columns), then
  // its rows by id.
  Sql rows = where;
  rows.text = std::string("SELECT ") + kSummaryColumns + " FROM Games WHERE Game_ID IN (SELECT Game_ID FROM Games" +
              where.text + order;
  rows.text += " LIMIT " + rows.param(std::to_string(limit));
  rows.text += " OFFSET " + rows.param(std::to_string((page - 1) * limit)) + ")" + order;

  const pqxx::result counted = count.run(t);
  const std::int64_t total = counted.empty() || counted[0][0].is_null() ? 0 : counted[0][0].as<std::int64_t>();
  json games = json::array();
  for (const pqxx::row& r : rows.run(t)) games.push_back(summary(r));
  t.commit();
  return answer(std::move(games), total);
}

std::optional<std::string> PgStore::search_from_mirror(const GameQuery& query) {
  for (const std::string* text : {&query.collection, &query.player, &query.tournament, &query.date_from,
                                  &query.date_to}) {
    if (!storable(*text)) return std::nullopt;
  }
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);
  const bool plain = query.player.empty() && query.tournament.empty() && query.date_from.empty() && query.date_to.empty();
  std::shared_ptr<const GamesMirror> m;
  std::int64_t kept_total = 0;
  {
    Lease db(*pool_);
    std::int64_t changes = 0;
    {
      // One look-up: whether the mirror is current, and the kept totals plain pages count by.
      pqxx::nontransaction t(*db);
      const pqxx::row r = t.exec_params1(
          "SELECT Changes, (SELECT COALESCE(SUM(Total), 0) FROM Collections), "
          "(SELECT Total FROM Collections WHERE Code = $1) FROM Games_Changes WHERE Id = 1",
          query.collection);
      changes = r[0].as<std::int64_t>();
      kept_total = query.collection.empty() ? r[1].as<std::int64_t>() : r[2].is_null() ? 0 : r[2].as<std::int64_t>();
    }
    Pool* pool = pool_.get();
    m = pool_->mirror.take(
        changes,
        [&](std::int64_t) {
          pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> t(*db);
          auto read = read_mirror(t, games_changes(t));
          t.commit();
          return read;
        },
        [pool] { read_mirror_into(*pool); });
  }
  if (!m) return std::nullopt;
  const MirrorPage picked = mirror_page(*m, query, mirror_filter(*m, query), mirror_slot(sort_column(query.sort_by)),
                                        query.descending, (page - 1) * limit, limit);
  // Plain pages count as the database does, by the kept totals.
  const std::int64_t total = plain ? kept_total : picked.total;
  return kept_page_text(*m, picked.games, total, page, page_count(total, limit));
}

json PgStore::search(const GameQuery& query) {
  // The served text read back, so that every comparison of this answer checks it.
  if (const auto text = search_from_mirror(query)) return json::parse(*text);
  return search_by_sql(query);
}

std::string PgStore::search_text(const GameQuery& query) {
  if (auto text = search_from_mirror(query)) return std::move(*text);
  return search_by_sql(query).dump(-1, ' ', false, json::error_handler_t::replace);
}

void PgStore::warm_up() {
  pool_->mirror.finish_rebuild();
  Lease db(*pool_);
  std::int64_t changes = 0;
  {
    pqxx::nontransaction t(*db);
    changes = games_changes(t);
  }
  pool_->mirror.take(
      changes,
      [&](std::int64_t) {
        pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> t(*db);
        auto read = read_mirror(t, games_changes(t));
        t.commit();
        return read;
      },
      nullptr);
}

}  // namespace tavo::server
