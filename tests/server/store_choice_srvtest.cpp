#include <gtest/gtest.h>

#include <sstream>

#include "server/server_cli.h"
#include "server/store/server_store.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

TEST(StoreChoiceTest, ADbValueNamesPostgresqlOnlyByItsSchemeAndPasswordsAreNeverShown) {
  struct Case {
    std::string db;
    bool postgresql;
    std::string printable;
  };
  for (const Case& c : {
           Case{"/srv/study/server.db", false, "/srv/study/server.db"},
           Case{"postgresql.db", false, "postgresql.db"},
           Case{"postgresql:///study?host=/run/pg", true, "postgresql:///study?host=/run/pg"},
           Case{"postgres://tavo@db.example/study", true, "postgres://tavo@db.example/study"},
           Case{"postgresql://tavo:s3cr:et@db.example:5432/study", true, "postgresql://tavo:***@db.example:5432/study"},
           Case{"postgresql://db.example/study?user=tavo&password=s3cret&sslmode=require", true,
                "postgresql://db.example/study?user=tavo&password=***&sslmode=require"},
       }) {
    EXPECT_EQ(is_postgresql_uri(c.db), c.postgresql) << c.db;
    EXPECT_EQ(printable_db(c.db), c.printable) << c.db;
  }
}

TEST(StoreChoiceTest, ADatabaseThatCannotBeReachedFailsTheCommandWithoutShowingThePassword) {
  test::TempDir dir;
  test::write_file(dir / "a.sgf", "(;PB[A];B[pd])");
  std::ostringstream out, err;
  // Port 1 on the loopback address: nothing answers there.
  EXPECT_EQ(run_command({"import-collection", "--db", "postgresql://tavo:s3cret@127.0.0.1:1/study?connect_timeout=5",
                         "--code", "c1", "--name-en", "One", "--name-uk", "Одна", (dir / "a.sgf").string()},
                        out, err),
            1);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str(), "");
  EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tavo::server
