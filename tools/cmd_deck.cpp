#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "cli.h"
#include "study/core/mistakes.h"
#include "study/db/study_database.h"
#include "support/clock.h"
#include "support/sqlite_row.h"

namespace tavo::cli {
namespace {

constexpr const char* kUsage =
    "usage: tavo-study-cli deck --study-db PATH [--today YYYY-MM-DD] [--account NAME]\n"
    "\n"
    "Prints the mistake deck of a study database as one JSON object: \"counts\" (due, active,\n"
    "learnt) and \"due\", the cards due on or before the day, in review order.\n"
    "\n"
    "  --study-db PATH      the study database (study.db); the deck's tables are created\n"
    "                       when missing, as the program does\n"
    "  --today YYYY-MM-DD   the local date to count from (default: today)\n"
    "  --account NAME       the deck of that server account (default: the offline user's)\n";

}  // namespace

int cmd_deck(const std::vector<std::string>& args) {
  ParsedArgs parsed = parse_args(args, {"--study-db", "--today", "--account"}, {});
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};
  auto path = parsed.get("--study-db");
  if (!path || path->empty()) throw UsageError{"--study-db PATH is required"};
  std::string today = clock::today_local();
  if (auto t = parsed.get("--today")) {
    auto days = clock::parse_date_days(*t);
    if (!days || clock::date_from_days(*days) != *t)
      throw UsageError{"option --today needs a date YYYY-MM-DD, not '" + *t + "'"};
    today = *t;
  }

  // The file must exist: a mistyped path should fail rather than leave an empty database behind.
  std::unique_ptr<StudyDatabase> db;
  try {
    { SQLite::Database exists(*path, SQLite::OPEN_READWRITE); configure_connection(exists); }
    // Opened as the program opens it, so that a file of an earlier version is upgraded first.
    db = std::make_unique<StudyDatabase>(*path);
  } catch (const SQLite::Exception& e) {
    throw std::runtime_error("cannot open the study database '" + *path + "': " + e.what());
  }
  // Only read: records still waiting for the first account stay where they are.
  std::string owner = db->owner();
  if (auto account = parsed.get("--account")) {
    if (account->empty()) throw UsageError{"option --account needs a user name"};
    owner = account_owner(*account);
  }
  MistakeStore store(db->connection(), owner);

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["counts"] = counts_record(store.counts(today));
  out["due"] = nlohmann::ordered_json::array();
  for (const Card& c : store.due(today)) out["due"].push_back(card_record(c));
  // Stored texts are not guaranteed to be UTF-8; replace what is not rather than fail.
  std::string text = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace tavo::cli
