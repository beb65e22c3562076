// Cards are written with their seven members of old; suspension and misses stay unknown.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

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

// Prepends the deck subcommand, so each test lists only the deck's own options. The result carries
// the exit code and the captured standard output and error.
CliRun run_deck(std::vector<std::string> args) {
  args.insert(args.begin(), "deck");
  return test::run_cli(args);
}

// Each test gets a fresh temporary folder whose study.db holds the four cards below. They are
// merged as received records, so they are the offline owner's synced versions. The tests then run
// the command-line tool as a separate process against that file.
class MistakesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection and store live only in this scope, so they are closed before any test starts
    // the tool on the same file.
    SQLite::Database db(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configure_connection(db);
    MistakeStore store(db);
    for (const Card& c : cards_) {
      // The record is dumped and parsed back so merge gets a plain json value. Every card is new,
      // so each merge must report exactly one change.
      json rec = json::parse(card_record(c).dump());
      ASSERT_EQ(store.merge(json{{"cards", json::array({rec})}}), 1);
    }
  }
  std::string db_path() const { return (dir_ / "study.db").string(); }

  test::TempDir dir_;
  // The members are game, move, step, due, lapses, active and at. On 2024-03-11, h:a (due that
  // day) and s:7 (overdue) are due, h:b comes due the next day, and h:c is inactive, so it counts
  // as learnt.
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
  // Due cards come by date, so s:7 (2024-03-10) precedes h:a (2024-03-11). The counts are 2 due, 3
  // active (h:a, s:7, h:b) and 1 learnt (h:c). ordered_json keeps member order, so the output's
  // order is checked too.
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
    // A card made for the account ann: a first miss on 2024-03-01 comes back the next day, so it
    // is due by 2024-03-11. The braces close this connection before the tool runs.
    MistakeStore(db, account_owner("ann")).missed("h:ann", 3, "2024-03-01");
  }
  CliRun ann = run_deck({"--study-db", db_path(), "--today", "2024-03-11", "--account", "ann"});
  ASSERT_EQ(ann.code, 0) << ann.err;
  EXPECT_EQ(ordered_json::parse(ann.out)["counts"], ordered_json({{"due", 1}, {"active", 1}, {"learnt", 0}}));
  EXPECT_EQ(ordered_json::parse(ann.out)["due"][0]["game"], "h:ann");
  CliRun ben = run_deck({"--study-db", db_path(), "--today", "2024-03-11", "--account", "ben"});
  ASSERT_EQ(ben.code, 0) << ben.err;
  EXPECT_EQ(ordered_json::parse(ben.out)["counts"], ordered_json({{"due", 0}, {"active", 0}, {"learnt", 0}}));
  // Without --account the tool reads the offline owner's deck.
  CliRun offline = run_deck({"--study-db", db_path(), "--today", "2024-03-11"});
  EXPECT_EQ(ordered_json::parse(offline.out)["counts"]["active"], 3) << "the offline user's cards, not ann's";
}

// A home folder whose remembered language is `lang`, for the text output.
std::string home_env(const test::TempDir& home, const std::string& lang) {
  // Writes .tavo/language_config.json under the given home folder. It returns a shell-quoted HOME
  // assignment for run_cli's second argument, so the tool finds this folder as its home.
  std::filesystem::create_directories(home / ".tavo");
  test::write_file(home / ".tavo" / "language_config.json", R"({"language": ")" + lang + R"("})");
  return "HOME=" + test::shell_quote(home.path().string());
}

// Records stamped 2024-03-02, newer than the seeded 2024-03-01, replace h:a and s:7. h:a then has
// 7 lapses and no recorded misses, which the output counts as lapses + 1 = 8. s:7 becomes
// suspended with 2 + 1 = 3 misses.
class DeckAheadCliTest : public MistakesCliTest {
 protected:
  void SetUp() override {
    MistakesCliTest::SetUp();
    SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
    MistakeStore store(db);
    // h:a move 5 missed 8 times in all; s:7 move 2 suspended; a summary names h:a.
    Card leech{"h:a", 5, 1, "2024-03-11", 7, true, "2024-03-02T00:00:00"};
    Card suspended{"s:7", 2, 0, "2024-03-10", 2, true, "2024-03-02T00:00:00"};
    suspended.suspended = true;
    store.merge(json::parse(ordered_json{{"cards", {card_record(leech), card_record(suspended)}}}.dump()));
    // Gives h:a a summary with a title, so h:a is shown by name while the other games fall back to
    // the text for a game not in the games list.
    store.studied("h:a", "Cho – Go", 180, 120);
  }
};

TEST_F(DeckAheadCliTest, DueWithinDaysAsJsonWithEveryMember) {
  // With --days 3 the window is 2024-03-11 to 2024-03-13: h:a is due on the 11th and h:b on the
  // 12th, and the 13th shows zero cards. last_seen for h:a is 2024-03-08, three days before its
  // step-1 due date.
  CliRun r = run_deck({"--study-db", db_path(), "--today", "2024-03-11", "--due", "--days", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  const ordered_json out = ordered_json::parse(r.out);
  EXPECT_EQ(out["today"], "2024-03-11");
  EXPECT_EQ(out["days"], 3);
  // In this mode the counts carry a suspended member, and the suspended card still counts as
  // active.
  EXPECT_EQ(out["counts"], ordered_json({{"due", 1}, {"active", 3}, {"learnt", 1}, {"suspended", 1}}));
  ASSERT_EQ(out["due"].size(), 2u);  // h:a today and h:b on the 12th; s:7 is suspended
  EXPECT_EQ(out["due"][0].dump(),
            R"({"game":"h:a","title":"Cho – Go","move":5,"step":1,"due":"2024-03-11","lapses":7,"misses":8,)"
            R"("active":true,"suspended":false,"last_seen":"2024-03-08","at":"2024-03-02T00:00:00"})");
  EXPECT_EQ(out["due"][1]["game"], "h:b");
  EXPECT_EQ(out["per_day"], ordered_json::parse(R"([{"date":"2024-03-11","cards":1},{"date":"2024-03-12","cards":1},)"
                                                R"({"date":"2024-03-13","cards":0}])"));
  EXPECT_EQ(out["series"], ordered_json::array());
}

TEST_F(DeckAheadCliTest, TextInTheRememberedLanguage) {
  // Each case has its own home folder, so the remembered language is the only thing that changes
  // the text. Without --days only cards due today are listed: one card. With --days 2 the per-day
  // totals come before the cards. The leeches case lists h:a at the threshold of 8 misses and the
  // suspended s:7.
  struct Case {
    const char* lang;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"en", {"--due"},
       "Mistake cards due by 2024-03-11: 1 (active: 3, suspended: 1, learnt: 1)\n"
       "  2024-03-11  Cho – Go, move 5  (8 misses)\n"},
      {"uk", {"--due", "--days", "2"},
       "Карток помилок до 2024-03-12: 2 (активних: 3, призупинених: 1, вивчених: 1)\n"
       "  2024-03-11  1\n  2024-03-12  1\n"
       "  2024-03-11  Cho – Go, хід 5  (8 помилок)\n"
       "  2024-03-12  партія, якої немає в списку партій, хід 1  (1 помилка)\n"},
      {"en", {"--leeches"},
       "Leeches (missed 8 times or more) and suspended cards: 2\n"
       "  Cho – Go, move 5  8 misses, last seen 2024-03-08\n"
       "  a game not in the games list, move 2  3 misses, last seen 2024-03-09, suspended\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    test::TempDir home;
    // run_cli is called directly here, because the environment must be passed too, so the
    // subcommand is written out.
    std::vector<std::string> args = {"deck", "--study-db", db_path(), "--today", "2024-03-11", "--format", "text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun r = test::run_cli(args, home_env(home, c.lang));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

TEST_F(DeckAheadCliTest, LeechesAsJsonFollowTheSetting) {
  CliRun r = run_deck({"--study-db", db_path(), "--leeches"});
  ASSERT_EQ(r.code, 0) << r.err;
  ordered_json out = ordered_json::parse(r.out);
  EXPECT_EQ(out["threshold"], 8);
  ASSERT_EQ(out["leeches"].size(), 2u);
  EXPECT_EQ(out["leeches"][0]["misses"], 8);
  EXPECT_EQ(out["leeches"][1]["suspended"], true);
  {
    SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
    // A threshold of 0 turns leech listing off, but suspended cards are still listed so they can
    // be resumed.
    db.exec("UPDATE Study_Settings SET Value = '0' WHERE Key = 'leech_threshold'");
  }
  out = ordered_json::parse(run_deck({"--study-db", db_path(), "--leeches"}).out);
  EXPECT_EQ(out["threshold"], 0);
  ASSERT_EQ(out["leeches"].size(), 1u);  // leeches off: only the suspended card
  EXPECT_EQ(out["leeches"][0]["game"], "s:7");
}

TEST_F(MistakesCliTest, HelpDescribesTheCommand) {
  CliRun r = run_deck({"--help"});
  EXPECT_EQ(r.code, 0);
  // rfind at position 0 checks only that the output starts with the two usage lines; more text may
  // follow.
  EXPECT_EQ(r.out.rfind("usage: tavo-study-cli deck [--study-db PATH] [--account NAME] [--today YYYY-MM-DD]\n"
                        "                           [--due [--days N] | --leeches] [--format json|text]\n",
                        0),
            0u)
      << r.out;
}

TEST_F(MistakesCliTest, BadArgumentsGiveOneLineAndExitTwo) {
  // The cases are a missing option value, --due with --leeches, and --days without --due. Others
  // are 0, 366 or a word as the day count, an unknown format, and text output without --due or
  // --leeches. The rest are malformed or nonexistent dates, an unknown option, a stray argument
  // and an empty account.
  const std::vector<std::vector<std::string>> cases = {
      {"--study-db"},
      {"--study-db", db_path(), "--due", "--leeches"},
      {"--study-db", db_path(), "--days", "3"},
      {"--study-db", db_path(), "--due", "--days", "0"},
      {"--study-db", db_path(), "--due", "--days", "366"},
      {"--study-db", db_path(), "--due", "--days", "two"},
      {"--study-db", db_path(), "--due", "--format", "xml"},
      {"--study-db", db_path(), "--format", "text"},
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
    // Each error is a single prefixed line on standard error, and standard output stays empty.
    EXPECT_EQ(r.err.rfind("tavo-study-cli deck: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A missing file, a plain text file and a directory all fail with exit code 1 and a message naming
// the path.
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
  // Opening must neither create the missing database nor alter the text file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));
  EXPECT_EQ(test::read_file(dir_ / "notes.txt"), "not a database at all, just some words in a file");
}

}  // namespace
}  // namespace tavo
