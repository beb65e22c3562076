#include "server/store_kinds.h"

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <pqxx/pqxx>

namespace tavo::test {
namespace {

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The test cluster's admin URI, or an empty text and the reason.
std::string cluster_uri(std::string& why) {
  const char* state = std::getenv("TAVO_TEST_PG_STATE");
  if (!state || !*state) {
    why = "PostgreSQL cases need the test cluster that ctest starts (TAVO_TEST_PG_STATE is not set)";
    return "";
  }
  const std::filesystem::path dir(state);
  if (std::filesystem::exists(dir / "unavailable")) {
    why = "PostgreSQL is not available: " + first_line(dir / "unavailable");
    return "";
  }
  const std::string uri = first_line(dir / "uri");
  if (uri.empty()) why = "the PostgreSQL test cluster was not started (run the tests through ctest)";
  return uri;
}

// The same URI naming another database of the cluster.
std::string with_database(const std::string& uri, const std::string& name) {
  const auto query = uri.find('?');
  const auto slash = uri.rfind('/', query);
  return uri.substr(0, slash + 1) + name + (query == std::string::npos ? "" : uri.substr(query));
}

}  // namespace

std::string store_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::sqlite ? "Sqlite" : "Postgresql";
}

TestDatabase::TestDatabase(StoreKind kind) : db_((dir_ / "server.db").string()) {
  if (kind == StoreKind::sqlite) return;
  admin_uri_ = cluster_uri(unavailable_);
  if (admin_uri_.empty()) return;
  static std::atomic<int> counter{0};
  name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  try {
    pqxx::connection admin(admin_uri_);
    pqxx::nontransaction t(admin);
    t.exec("DROP DATABASE IF EXISTS " + name_);
    t.exec("CREATE DATABASE " + name_);
    db_ = with_database(admin_uri_, name_);
  } catch (const std::exception& e) {
    unavailable_ = std::string("cannot create a database in the PostgreSQL test cluster: ") + e.what();
    name_.clear();
  }
}

std::vector<std::string> TestDatabase::column(const std::string& sql) const {
  std::vector<std::string> out;
  if (postgresql()) {
    pqxx::connection db(db_);
    pqxx::nontransaction t(db);
    for (const pqxx::row& r : t.exec(sql)) out.push_back(r[0].is_null() ? "" : r[0].c_str());
  } else {
    SQLite::Database db(db_, SQLite::OPEN_READWRITE);
    SQLite::Statement q(db, sql);
    while (q.executeStep()) out.push_back(q.getColumnCount() > 0 ? q.getColumn(0).getString() : "");
  }
  return out;
}

TestDatabase::~TestDatabase() {
  if (name_.empty()) return;
  try {
    pqxx::connection admin(admin_uri_);
    pqxx::nontransaction t(admin);
    t.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes at the end of the run in any case.
  }
}

}  // namespace tavo::test
