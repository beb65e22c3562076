// Searches of the SQLite store: from the games' mirror when it is current, else by SQLite's
// indexes (search_sql.cpp).
#include <algorithm>
#include <string_view>

#include "server/store/answer_text.h"
#include "server/store/sqlite/sqlite_internal.h"

namespace tavo::server {
namespace {

using nlohmann::json;
using namespace sqlite_store;

// Runs an indexed search. A page picked from the mirror goes to `kept` with the page's places
// in its games; otherwise `answer` gets the page's statement, positioned before its first row.
// Both also get the count, page and pages.
template <class Answer, class Kept>
auto indexed_search(SQLite::Database& db, StatementCache& cache, MirrorHolder* mirror,
                    const std::function<void()>& rebuild_mirror, const GameQuery& query, Answer answer, Kept kept) {
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 100);
  const std::int64_t page = std::max<std::int64_t>(query.page, 1);
  // Every statement reads one state of the database.
  ReadTransaction read(db, cache);
  const char* column = sort_column(query.sort_by);
  const bool plain = only_collection(query);
  // The mirror answers every kind but plain pages sorted by another column than the date,
  // which a walk of that column's index answers as fast; while it is missing or being read
  // again, SQLite answers.
  const auto m = mirror && (!plain || std::string_view(column) == "Game_Date")
                     ? current_mirror(*mirror, db, cache, rebuild_mirror)
                     : nullptr;
  auto pages = [limit](std::int64_t total) { return std::max<std::int64_t>(1, (total + limit - 1) / limit); };
  if (m) {
    // The names a text matches are found in memory too.
    const MirrorPage picked = mirror_page(*m, query, mirror_filter(*m, query),
                                          mirror_slot(column), query.descending, (page - 1) * limit, limit);
    // Plain pages count as the scan does, from the kept totals.
    const std::int64_t total = plain ? single_number(db, cache, plain_count(query)) : picked.total;
    return kept(*m, picked.games, total, page, pages(total));
  }
  const SearchPlan plan = plan_search(query, db, cache);
  const std::int64_t total = plan.total ? *plan.total : single_number(db, cache, plan.count);
  std::vector<std::int64_t> ids;
  if (plan.keys) ids = page_ids(db, cache, *plan.keys, total, query.descending, (page - 1) * limit, limit);
  CachedQuery rows(db, cache, plan.page(total, ids));
  return answer(rows, total, page, pages(total));
}

}  // namespace

void SqliteStore::warm_up() {
  pool_->mirror.finish_rebuild();
  Pool::Lease db(*pool_);
  SQLite::Transaction read(*db, SQLite::TransactionBehavior::DEFERRED);
  current_mirror(pool_->mirror, *db, pool_->cache(*db), nullptr);
}

namespace {

json answer_tree(InUse& rows, std::int64_t total, std::int64_t page, std::int64_t pages) {
  json games = json::array();
  while (rows.step()) games.push_back(summary(rows.get()));
  return json{{"games", games}, {"total", total}, {"page", page}, {"pages", pages}};
}

json kept_tree(const GamesMirror& m, const std::vector<std::int32_t>& games, std::int64_t total, std::int64_t page,
               std::int64_t pages) {
  // The served text read back, so that every comparison of this answer checks it.
  return json::parse(kept_page_text(m, games, total, page, pages));
}

}  // namespace

json SqliteStore::search(const GameQuery& query) {
  if (search_by_scan_) return search_by_scan(query);
  Pool::Lease db(*pool_);
  return indexed_search(*db, pool_->cache(*db), &pool_->mirror, rebuild_mirror_, query, answer_tree, kept_tree);
}

json SqliteStore::search_by_sql(const GameQuery& query) {
  Pool::Lease db(*pool_);
  return indexed_search(*db, pool_->cache(*db), nullptr, nullptr, query, answer_tree, kept_tree);
}

std::string SqliteStore::search_text(const GameQuery& query) {
  if (search_by_scan_) return ServerStore::search_text(query);
  Pool::Lease db(*pool_);
  return indexed_search(
      *db, pool_->cache(*db), &pool_->mirror, rebuild_mirror_, query,
      [](auto& rows, std::int64_t total, std::int64_t page, std::int64_t pages) {
        // Written as it is read: no tree of the page is built only to be printed.
        std::string out = "{\"games\":[";
        out.reserve(32 * 1024);
        bool first = true;
        while (rows.step()) {
          if (!first) out += ',';
          first = false;
          append_summary(out, rows.get());
        }
        append_page_tail(out, total, page, pages);
        return out;
      },
      kept_page_text);
}

}  // namespace tavo::server
