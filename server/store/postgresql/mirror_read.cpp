// Reading the games' mirror from PostgreSQL. Each process keeps its own; the count of changes
// in the database tells every process when its mirror is out of date.
#include <string_view>

#include "server/store/answer_text.h"
#include "server/store/postgresql/pg_internal.h"

namespace tavo::server::pg_store {

void append_summary(std::string& out, const pqxx::row& r) {
  const std::pair<const char*, int> members[] = {
      {"{\"black_player\":", 1}, {",\"black_rank\":", 2}, {",\"collection\":", 9}, {",\"game_date\":", 6},
      {",\"game_id\":", 0},      {",\"num_moves\":", 8},  {",\"result\":", 5},     {",\"tournament\":", 7},
      {",\"white_player\":", 3}, {",\"white_rank\":", 4}};
  for (const auto& [name, column] : members) {
    out += name;
    const pqxx::field f = r[column];
    if (f.is_null()) {
      out += "null";
    } else if (column == 0 || column == 8) {
      // A bigint's text is its decimal digits, as the serializer writes the number.
      out.append(f.c_str(), f.size());
    } else {
      append_json_string(out, std::string_view(f.c_str(), f.size()));
    }
  }
  out += '}';
}

std::int64_t games_changes(pqxx::transaction_base& t) {
  return t.exec("SELECT Changes FROM Games_Changes WHERE Id = 1")[0][0].as<std::int64_t>();
}

std::shared_ptr<const GamesMirror> read_mirror(pqxx::transaction_base& t, std::int64_t changes) {
  MirrorBuilder build(changes);
  for (const pqxx::row& r : t.exec("SELECT Game_ID, Collection FROM Games")) {
    const std::string_view code(r[1].c_str(), r[1].size());
    build.add_game(r[0].as<std::int64_t>(), &code);
  }
  // Texts in "C" order are in byte order, nulls first, as the pages put them.
  const char* const columns[] = {"Game_Date", "Black_Player", "White_Player", "Result", "Tournament", "Num_Moves"};
  for (int c = 0; c < 1 + GamesMirror::kSorts; ++c) {
    build.begin_column(c);
    const bool number = c == 1 + GamesMirror::kSorts - 1;
    for (const pqxx::row& r : t.exec(std::string("SELECT Game_ID, ") + columns[c] + " FROM Games ORDER BY " +
                                     columns[c] + " NULLS FIRST, Game_ID")) {
      const std::int64_t id = r[0].as<std::int64_t>();
      if (r[1].is_null()) {
        build.column_row(id, GamesMirror::kNull, true, 0, 0, {});
      } else if (number) {
        const auto n = r[1].as<std::int64_t>();
        build.column_row(id, GamesMirror::kNumber, true, n, static_cast<double>(n), {});
      } else {
        build.column_row(id, GamesMirror::kText, true, 0, 0, std::string_view(r[1].c_str(), r[1].size()));
      }
    }
  }
  build.begin_summaries();
  for (const pqxx::row& r : t.exec(std::string("SELECT ") + kSummaryColumns + " FROM Games ORDER BY Game_ID")) {
    append_summary(build.summaries(), r);
    build.end_summary();
  }
  return build.finish();
}

void read_mirror_into(PgStore::Pool& pool) {
  std::shared_ptr<const GamesMirror> m;
  try {
    Lease db(pool);
    pqxx::transaction<pqxx::repeatable_read, pqxx::read_only> t(*db);
    m = read_mirror(t, games_changes(t));
    t.commit();
  } catch (const std::exception&) {
    // Requests keep asking the database; the next one that sees the games changed tries again.
  }
  pool.mirror.install(m);
}

}  // namespace tavo::server::pg_store
