#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "study/core/mistakes.h"
#include "support/clock.h"
#include "support/sqlite_row.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using test::CliRun;

CliRun run_deck(std::vector<std::string> args) {
  args.insert(args.begin(), "deck");
  return test::run_cli(args);
}

class MistakesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SQLite::Database db(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configure_connection(db);
    MistakeStore store(db);
    for (const Card& c : cards_) {
      json rec = json::parse(card_record(c).dump());
      ASSERT_EQ(store.merge(json{{"cards", json::array({rec})}}), 1);
    }
  }
  std::string db_path() const { return (dir_ / "study.db").string(); }

  test::TempDir dir_;
  const std::vector<Card> cards_ = {
      {"h:a", 5, 1, "2024-03-11", 0, true, "2024-03-01T00:00:00"},
      {"s:7", 2, 0, "2024-03-10", 2, true, "2024-03-01T00:00:00"},
      {"h:b", 1, 3, "2024-03-12", 0, true, "2024-03-01T00:00:00"},
      {"h:c", 4, 6, "2024-01-01", 1, false, "2024-03-01T00:00:00"},
  };
};

TEST_F(MistakesCliTest, PrintsCountsAndDueCardsInOrder) {
  CliRun r = run_deck({"--study-db", db_path(), "--today", "2024-03-11"});
  ASSERT_EQ(r.code, 0) << r.err;
  const ordered_json want = {
      {"counts", {{"due", 2}, {"active", 3}, {"learnt", 1}}},
      {"due", ordered_json::array({card_record(cards_[1]), card_record(cards_[0])})},
  };
  EXPECT_EQ(ordered_json::parse(r.out), want);
  EXPECT_EQ(r.err, "");
}

TEST_F(MistakesCliTest, EachAccountHasItsOwnDeck) {
  {
    SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
    MistakeStore(db, account_owner("ann")).missed("h:ann", 3, "2024-03-01");
  }
  CliRun ann = run_deck({"--study-db", db_path(), "--today", "2024-03-11", "--account", "ann"});
  ASSERT_EQ(ann.code, 0) << ann.err;
  EXPECT_EQ(ordered_json::parse(ann.out)["counts"], ordered_json({{"due", 1}, {"active", 1}, {"learnt", 0}}));
  EXPECT_EQ(ordered_json::parse(ann.out)["due"][0]["game"], "h:ann");
  CliRun ben = run_deck({"--study-db", db_path(), "--today", "2024-03-11", "--account", "ben"});
  ASSERT_EQ(ben.code, 0) << ben.err;
  EXPECT_EQ(ordered_json::parse(ben.out)["counts"], ordered_json({{"due", 0}, {"active", 0}, {"learnt", 0}}));
  CliRun offline = run_deck({"--study-db", db_path(), "--today", "2024-03-11"});
  EXPECT_EQ(ordered_json::parse(offline.out)["counts"]["active"], 3) << "the offline user's cards, not ann's";
}

TEST_F(MistakesCliTest, HelpDescribesTheCommand) {
  CliRun r = run_deck({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: tavo-study-cli deck --study-db PATH [--today YYYY-MM-DD] [--account NAME]\n", 0), 0u)
      << r.out;
}

TEST_F(MistakesCliTest, BadArgumentsGiveOneLineAndExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--study-db"},
      {"--study-db", db_path(), "--today", "2024-3-11"},
      {"--study-db", db_path(), "--today", "2024-02-30"},
      {"--study-db", db_path(), "--today", "tomorrow"},
      {"--study-db", db_path(), "--verbose"},
      {"--study-db", db_path(), "extra"},
      {"--study-db", db_path(), "--account", ""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    CliRun r = run_deck(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tavo-study-cli deck: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(MistakesCliTest, UnusableFileExitsOneWithoutCreatingIt) {
  test::write_file(dir_ / "notes.txt", "not a database at all, just some words in a file");
  const std::string cases[] = {(dir_ / "missing.db").string(), (dir_ / "notes.txt").string(), dir_.path().string()};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    CliRun r = run_deck({"--study-db", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tavo-study-cli deck: cannot open the study database '" + path + "': ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));
  EXPECT_EQ(test::read_file(dir_ / "notes.txt"), "not a database at all, just some words in a file");
}

}  // namespace
}  // namespace tavo
