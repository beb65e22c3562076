// Searches answered by SQLite's own indexes: while the games' mirror is missing or being read
// again, and to measure against. Also the scan searches were made by before the index, kept to
// check every other answer by.
#include <algorithm>
#include <string_view>

#include "server/store/sqlite/sqlite_internal.h"
#include "support/utf8.h"

namespace tavo::server::sqlite_store {
namespace {

using nlohmann::json;

// The index in page order of each sort column that carries the collection and date.
const std::pair<const char*, const char*> kWalkIndexes[] = {
    {"Black_Player", "idx_games_by_black"}, {"White_Player", "idx_games_by_white"},
    {"Tournament", "idx_games_by_tournament"}, {"Num_Moves", "idx_games_by_moves"},
    {"Result", "idx_games_by_result"},
};

}  // namespace

std::int64_t single_number(SQLite::Database& db, StatementCache& cache, const Sql& sql) {
  CachedQuery q(db, cache, sql);
  return q.step() ? sqlite3_column_int64(q.get(), 0) : 0;
}

// The values of one field that `text` is part of, letters of every script in either case
// (text_fold.h): every distinct value of the field, far fewer than the games, checked by that
// rule. Only searches while the mirror is read again come here. The trigram index over the
// values is not read: its trigrams fold letter by letter, so a name whose folding is longer
// than its letters ("Straße" holds "strasse") would be missed; it is still kept up to date for
// older versions of the server that open the same file.
Sql matching_values(int field, const std::string& text) {
  return Sql{}.add("SELECT v.Value FROM Search_Values v WHERE v.Field = " + std::to_string(field) +
                       " AND tavo_holds(v.Value, ?)",
                   {text});
}

namespace {

// The collection and date conditions of a query, each starting with `prefix` (" AND " or
// " WHERE " for the first); `column_mark` goes before the columns ("+" keeps SQLite from
// taking their own indexes).
Sql plain_conditions(const GameQuery& query, const std::string& column_mark = "") {
  Sql where;
  auto add = [&](const std::string& text, const std::string& value) {
    where.add(std::string(where.text.empty() ? " WHERE " : " AND ") + column_mark + text, {value});
  };
  if (!query.collection.empty()) add("Collection = ?", query.collection);
  if (!query.date_from.empty()) add("Game_Date >= ?", query.date_from);
  if (!query.date_to.empty()) add("Game_Date <= ?", query.date_to);
  return where;
}

bool has_plain(const GameQuery& q) { return !q.collection.empty() || !q.date_from.empty() || !q.date_to.empty(); }

// The ids of the games a filtered query selects: one set per condition, each read from an
// index alone, and their intersection.
Sql selected_ids(const GameQuery& query) {
  std::vector<Sql> sets;
  if (!query.player.empty()) {
    const Sql players = Sql{}.add("SELECT Value FROM players");
    sets.push_back(Sql{}
                       .add("SELECT Game_ID FROM Games WHERE Black_Player IN (")
                       .add(players)
                       .add(") UNION SELECT Game_ID FROM Games WHERE White_Player IN (")
                       .add(players)
                       .add(")"));
  }
  if (!query.tournament.empty()) {
    sets.push_back(Sql{}.add("SELECT Game_ID FROM Games WHERE Tournament IN (")
                       .add("SELECT Value FROM tournaments")
                       .add(")"));
  }
  if (has_plain(query)) sets.push_back(Sql{}.add("SELECT Game_ID FROM Games").add(plain_conditions(query)));
  if (sets.size() == 1) return sets.front();
  Sql all;
  for (const Sql& set : sets) all.add(all.text.empty() ? "" : " INTERSECT ").add("SELECT Game_ID FROM (").add(set).add(")");
  return all;
}

// The same selection as conditions on each game, for walking the sort column's index, which
// carries every filtered column: the unary + keeps SQLite from taking the filters' own indexes.
Sql walk_conditions(const GameQuery& query) {
  Sql where = plain_conditions(query, "+");
  auto add = [&](const Sql& condition) { where.add(where.text.empty() ? " WHERE " : " AND ").add(condition); };
  if (!query.player.empty()) {
    const Sql players = Sql{}.add("SELECT Value FROM players");
    add(Sql{}.add("(+Black_Player IN (").add(players).add(") OR +White_Player IN (").add(players).add("))"));
  }
  if (!query.tournament.empty()) {
    add(Sql{}.add("+Tournament IN (").add("SELECT Value FROM tournaments").add(")"));
  }
  return where;
}

// The count of a filtered search. One kind of condition is answered by the kept counts:
// players as black plus as white, less the games where both are among them (read from the
// pair index); tournaments; dates. Several kinds intersect the ids each selects.
Sql filtered_count(const GameQuery& query) {
  const bool players = !query.player.empty();
  const bool tournaments = !query.tournament.empty();
  if (players && !tournaments && !has_plain(query)) {
    const Sql v = Sql{}.add("SELECT Value FROM players");
    return Sql{}
        .add("SELECT (SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side IN (0, 1) AND Value IN (").add(v)
        .add(")) - (SELECT COUNT(*) FROM Games WHERE Black_Player IN (").add(v)
        .add(") AND White_Player IN (").add(v).add("))");
  }
  if (tournaments && !players && !has_plain(query)) {
    return Sql{}.add(
        "SELECT COALESCE(SUM(Games), 0) FROM Search_Counts WHERE Side = 2 AND Value IN (SELECT Value FROM tournaments)");
  }
  if (!players && !tournaments && (!query.date_from.empty() || !query.date_to.empty())) {
    return Sql{}.add("SELECT COALESCE(SUM(Games), 0) FROM Search_Dates").add(plain_conditions(query));
  }
  return Sql{}.add("SELECT COUNT(*) FROM (").add(selected_ids(query)).add(")");
}

// One game's place in a page's order, read from an index.
struct SortKey {
  int type = 0;  // SQLite's order of kinds: null, number, text, blob
  std::int64_t integer = 0;
  double real = 0;
  bool is_integer = true;
  // Texts and blobs lie in one shared buffer (one allocation for all the keys, not one each).
  std::size_t text_at = 0, text_size = 0;
  std::int64_t id = 0;
};

bool key_less(const SortKey& a, const SortKey& b, const std::string& texts) {
  if (a.type != b.type) return a.type < b.type;
  if (a.type == 1) {
    if (a.is_integer && b.is_integer) {
      if (a.integer != b.integer) return a.integer < b.integer;
    } else {
      const double x = a.is_integer ? static_cast<double>(a.integer) : a.real;
      const double y = b.is_integer ? static_cast<double>(b.integer) : b.real;
      if (x != y) return x < y;
    }
  } else if (a.type > 1) {
    // BINARY collation: bytes, then length; char_traits<char> compares chars as unsigned.
    const std::string_view x(texts.data() + a.text_at, a.text_size);
    const int c = x.compare(std::string_view(texts.data() + b.text_at, b.text_size));
    if (c != 0) return c < 0;
  }
  return a.id < b.id;
}

}  // namespace

// The ids of one page, in order, from (sort value, id) rows: SQLite would sort every match
// through a temporary b-tree; picking the page here costs a fraction of that.
std::vector<std::int64_t> page_ids(SQLite::Database& db, StatementCache& cache, const Sql& sql, std::int64_t total,
                                   bool descending, std::int64_t offset, std::int64_t limit) {
  std::vector<SortKey> all;
  all.reserve(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
  std::string texts;
  texts.reserve(all.capacity() * 16);
  // Read through the C interface: the wrapper's column objects cost more than the read itself.
  CachedQuery keys(db, cache, sql);
  sqlite3_stmt* raw = keys.get();
  while (keys.step()) {
    SortKey& k = all.emplace_back();
    k.id = sqlite3_column_int64(raw, 1);
    switch (sqlite3_column_type(raw, 0)) {
      case SQLITE_INTEGER:
        k.type = 1;
        k.integer = sqlite3_column_int64(raw, 0);
        break;
      case SQLITE_FLOAT:
        k.type = 1;
        k.is_integer = false;
        k.real = sqlite3_column_double(raw, 0);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        k.type = sqlite3_column_type(raw, 0) == SQLITE_TEXT ? 2 : 3;
        const auto* bytes = static_cast<const char*>(k.type == 2 ? static_cast<const void*>(sqlite3_column_text(raw, 0))
                                                                 : sqlite3_column_blob(raw, 0));
        k.text_at = texts.size();
        k.text_size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 0));
        if (bytes != nullptr) texts.append(bytes, k.text_size);
        break;
      }
      default:
        break;
    }
  }
  return pick_page(
      all, offset, limit,
      [descending, &texts](const SortKey& a, const SortKey& b) {
        return descending ? key_less(b, a, texts) : key_less(a, b, texts);
      },
      [](const SortKey& k) { return k.id; });
}

// The values of `field` that `text` is part of (see matching_values()).
ReadTransaction::ReadTransaction(SQLite::Database& db, StatementCache& cache) : db_(db), cache_(cache) {
  InUse begin(cache, db.getHandle(), "BEGIN DEFERRED");
  begin.step();
}

ReadTransaction::~ReadTransaction() {
  try {
    InUse end(cache_, db_.getHandle(), "ROLLBACK");
    end.step();
  } catch (...) {
    // Nothing was written; a destructor does not throw.
  }
}

namespace {

// {"games", "total", "page", "pages"} with the rows of a page's statement.
json page_answer(SQLite::Statement& q, std::int64_t total, std::int64_t page, std::int64_t limit) {
  json games = json::array();
  while (q.executeStep()) games.push_back(summary(q));
  return json{{"games", games},
              {"total", total},
              {"page", page},
              {"pages", std::max<std::int64_t>(1, (total + limit - 1) / limit)}};
}

std::string page_order(const char* column, bool descending) {
  return std::string(" ORDER BY ") + column + (descending ? " DESC, Game_ID DESC" : " ASC, Game_ID ASC");
}

// The rows of picked ids in the page's order. The ids are bound, so that the statement's text
// repeats and its prepared form is reused.
Sql rows_by_id(const std::vector<std::int64_t>& ids, const std::string& order) {
  Sql page = Sql{}.add(std::string("SELECT ") + kSummaryColumns + " FROM Games NOT INDEXED WHERE Game_ID IN (");
  for (std::size_t i = 0; i < ids.size(); ++i) page.add(i == 0 ? "?" : ",?", {ids[i]});
  // By id only: left to itself SQLite would walk the sort column's index to skip the sort.
  return page.add(")" + order);
}

}  // namespace

bool only_collection(const GameQuery& q) {
  return q.player.empty() && q.tournament.empty() && q.date_from.empty() && q.date_to.empty();
}

// The count of a search with no condition but the collection: the kept totals.
Sql plain_count(const GameQuery& query) {
  return query.collection.empty() ? Sql{}.add("SELECT SUM(Total) FROM Collections")
                                  : Sql{}.add("SELECT Total FROM Collections WHERE Code = ?", {query.collection});
}

SearchPlan plan_search(const GameQuery& query, SQLite::Database& db, StatementCache& cache) {
  const char* column = sort_column(query.sort_by);
  const std::string order = page_order(column, query.descending);
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t offset = (std::max<std::int64_t>(query.page, 1) - 1) * limit;
  const std::string select = std::string("SELECT ") + kSummaryColumns + " FROM Games";

  if (only_collection(query)) {
    // The kept totals answer the count; the sort column's index gives the page.
    Sql where;
    if (!query.collection.empty()) where.add(" WHERE Collection = ?", {query.collection});
    return {plain_count(query), std::nullopt, [=](std::int64_t, const std::vector<std::int64_t>&) {
              return Sql{}.add(select).add(where).add(order + " LIMIT ? OFFSET ?", {limit, offset});
            }};
  }

  const std::int64_t games = single_number(db, cache, Sql{}.add("SELECT COALESCE(SUM(Total), 0) FROM Collections"));

  if (query.player.empty() && query.tournament.empty()) {
    const Sql count = filtered_count(query);
    if (std::string_view(column) == "Game_Date") {
      // The date indexes hold the matches in page order: the page is a walk of offset + limit.
      return {count, std::nullopt, [=](std::int64_t, const std::vector<std::int64_t>&) {
                return Sql{}.add(select).add(plain_conditions(query)).add(order + " LIMIT ? OFFSET ?", {limit, offset});
              }};
    }
    const std::int64_t total = single_number(db, cache, count);
    const char* walk_index = nullptr;
    for (const auto& [sort_column, index] : kWalkIndexes) {
      if (std::string_view(column) == sort_column) walk_index = index;
    }
    // Walking the sort column's index, which carries the collection and date, reads about
    // (offset + limit) * games / total entries and stops at the page; reading every match's
    // key reads total entries and then sorts them. An entry costs about the same either way,
    // so early pages of a large selection walk and the rest read the keys.
    if (walk_index != nullptr && total > 0 && (offset + limit) * games < total * total) {
      return {count, std::nullopt,
              [=](std::int64_t, const std::vector<std::int64_t>&) {
                return Sql{}
                    .add(select + " INDEXED BY " + walk_index)
                    .add(plain_conditions(query, "+"))
                    .add(order + " LIMIT ? OFFSET ?", {limit, offset});
              },
              total};
    }
    // Every match's sort value and id come from one covering index, the page is picked from
    // them, then its rows read.
    const Sql keys = Sql{}.add(std::string("SELECT ") + column + ", Game_ID FROM Games").add(plain_conditions(query));
    return {count, keys, [=](std::int64_t, const std::vector<std::int64_t>& ids) { return rows_by_id(ids, order); },
            total};
  }

  const Sql ids = selected_ids(query);
  const Sql walk = walk_conditions(query);
  // The matching names are found once per statement and named for its parts.
  Sql with;
  if (!query.player.empty()) {
    with.add("WITH players (Value) AS MATERIALIZED (").add(matching_values(kPlayers, query.player)).add(")");
  }
  if (!query.tournament.empty()) {
    with.add(with.text.empty() ? "WITH " : ", ")
        .add("tournaments (Value) AS MATERIALIZED (")
        .add(matching_values(kTournaments, query.tournament))
        .add(")");
  }
  with.add(" ");
  return {Sql{}.add(with).add(filtered_count(query)), std::nullopt,
          [=](std::int64_t total, const std::vector<std::int64_t>&) {
            // Few matches: read them and sort. Many: walk the sort column's index and keep the
            // games of the set until the page is full, which reads about (offset + limit) *
            // games / total index entries; reading a row costs a few of those.
            const bool walk_index = total > 0 && (offset + limit) * (games / total) < 4 * total;
            Sql page = Sql{}.add(with).add(select);
            if (walk_index) {
              page.add(walk);
            } else {
              page.add(" WHERE Game_ID IN (").add(ids).add(")");
            }
            return page.add(order + " LIMIT ? OFFSET ?", {limit, offset});
          }};
}

}  // namespace tavo::server::sqlite_store

namespace tavo::server {

using nlohmann::json;
using namespace sqlite_store;

std::vector<std::string> SqliteStore::search_plan(const GameQuery& query) {
  Pool::Lease db(*pool_);
  StatementCache& cache = pool_->cache(*db);
  const SearchPlan plan = plan_search(query, *db, cache);
  const std::int64_t total = plan.total ? *plan.total : single_number(*db, cache, plan.count);
  std::vector<Sql> statements = {plan.count, plan.page(total, {1})};
  if (plan.keys) statements.push_back(*plan.keys);
  std::vector<std::string> lines;
  for (const Sql& sql : statements) {
    SQLite::Statement explain = prepare(*db, sql, "EXPLAIN QUERY PLAN ");
    while (explain.executeStep()) lines.push_back(explain.getColumn(3).getString());
  }
  return lines;
}

json SqliteStore::search_by_scan(const GameQuery& query) {
  std::string where;
  std::vector<std::string> values;
  auto add = [&](const std::string& condition, std::initializer_list<std::string> bound) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    values.insert(values.end(), bound);
  };
  if (!query.collection.empty()) add("Collection = ?", {query.collection});
  if (!query.player.empty()) {
    add("(tavo_holds(Black_Player, ?) OR tavo_holds(White_Player, ?))", {query.player, query.player});
  }
  if (!query.tournament.empty()) add("tavo_holds(Tournament, ?)", {query.tournament});
  if (!query.date_from.empty()) add("Game_Date >= ?", {query.date_from});
  if (!query.date_to.empty()) add("Game_Date <= ?", {query.date_to});

  const char* column = sort_column(query.sort_by);
  const char* order = query.descending ? " DESC" : " ASC";
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);

  Pool::Lease db(*pool_);
  // Without filters other than the collection, the kept totals answer at once.
  const bool unfiltered = values.size() == (query.collection.empty() ? 0u : 1u);
  SQLite::Statement count(*db, !unfiltered             ? "SELECT COUNT(*) FROM Games" + where
                               : query.collection.empty() ? std::string("SELECT SUM(Total) FROM Collections")
                                                          : std::string("SELECT Total FROM Collections WHERE Code = ?"));
  for (std::size_t i = 0; i < values.size(); ++i) count.bind(static_cast<int>(i + 1), values[i]);
  const std::int64_t total = count.executeStep() ? count.getColumn(0).getInt64() : 0;

  SQLite::Statement q(*db, std::string("SELECT ") + kSummaryColumns + " FROM Games" + where + " ORDER BY " + column +
                               order + ", Game_ID" + order + " LIMIT ? OFFSET ?");
  int index = 1;
  for (const std::string& v : values) q.bind(index++, v);
  q.bind(index++, limit);
  q.bind(index, (page - 1) * limit);
  return page_answer(q, total, page, limit);
}

}  // namespace tavo::server
