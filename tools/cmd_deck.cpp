/*
 * Shows the mistake deck of a study database in one of three views. The default is a JSON of
 * counts and of the cards due today; show_due covers a window of days with a per-day forecast and
 * series sessions; show_leeches lists often-missed and suspended cards. cmd_deck validates every
 * option before opening the database, then resolves whose cards to show and builds one
 * MistakeStore that all three views read. show_due and show_leeches write either JSON through
 * print_json or localized text lines through the tr functions.
 */
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "deck_common.h"
#include "study/core/mistake_review.h"
#include "study/core/mistakes.h"
#include "study/core/study_forecast.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "support/clock.h"

namespace tavo::cli {
namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: tavo-study-cli deck [--study-db PATH] [--account NAME] [--today YYYY-MM-DD]\n"
    "                           [--due [--days N] | --leeches] [--format json|text]\n"
    "\n"
    "The mistake deck of a study database. Without --due or --leeches: one JSON object with\n"
    "\"counts\" (due, active, learnt) and \"due\", the cards due on or before the day, in review\n"
    "order.\n"
    "\n"
    "  --due                the cards due within N days (suspended ones left out), the count of\n"
    "                       each day and the spaced-repetition sessions ahead, one a day\n"
    "  --days N             days counted from today, 1 to 365 (default 1: today and overdue)\n"
    "  --leeches            cards missed as often as the setting \"Leech after misses\" says (8),\n"
    "                       and every suspended card, most misses first\n"
    "  --format json|text   JSON (the default; its members stay as they are) or lines of text in\n"
    "                       the program's language\n"
    "  --study-db PATH      the study database (default: study.db in the data folder); the\n"
    "                       deck's tables are created when missing, as the program does\n"
    "  --today YYYY-MM-DD   the local date to count from (default: today)\n"
    "  --account NAME       the deck of that server account (default: the account the program\n"
    "                       is signed in to, else the offline user's)\n"
    "\n"
    "Exit status: 0 done, 1 the study database could not be used, 2 bad arguments.\n";

// Every member always there, so that scripts can rely on them.
ojson cli_card(const MistakeStore& store, const Card& c) {
  ojson j = ojson::object();
  j["game"] = c.game;
  j["title"] = store.game_title(c.game);
  j["move"] = c.move;
  j["step"] = c.step;
  j["due"] = c.due;
  j["lapses"] = c.lapses;
  j["misses"] = c.miss_count();
  j["active"] = c.active;
  j["suspended"] = c.is_suspended();
  j["last_seen"] = card_last_seen(c);
  j["at"] = c.at;
  return j;
}

std::string label_of(const MistakeStore& store, const Card& c) {
  return card_label(store.game_title(c.game), c.move);
}

std::string misses_text(const Card& c) {
  // trp picks the plural form from the miss count and fills the count placeholder with the same
  // number.
  return trp("leech_misses", c.miss_count(), {{"count", std::to_string(c.miss_count())}});
}

// fwrite with the explicit size writes the whole string, whatever bytes it holds.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_json(const ojson& out) {
  // Stored texts are not guaranteed to be UTF-8; replace what is not rather than fail.
  print(out.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n");
}

int show_due(StudyDatabase& db, const MistakeStore& store, const std::string& today, long days, bool text) {
  // This is the last day of the window. With today as day number D and days 3, last is D+2; the
  // default of 1 day makes last equal to today, so only today's and overdue cards are included.
  const std::string last = clock::date_from_days(*clock::parse_date_days(today) + days - 1);
  const DeckCounts counts = store.counts(today);
  // The value reported as the suspended count is the number of cards that leeches returns for a
  // threshold of 0.
  const std::int64_t suspended = static_cast<std::int64_t>(store.leeches(0).size());
  const StudyForecast forecast = study_forecast(db, store, today, static_cast<int>(days));
  // These are the cards due on or before the window's last day, not only those due today.
  const std::vector<Card> due = store.due(last);
  if (!text) {
    ojson out = ojson::object();
    out["today"] = today;
    out["days"] = days;
    out["counts"] = counts_record(counts);
    out["counts"]["suspended"] = suspended;
    out["due"] = ojson::array();
    for (const Card& c : due) out["due"].push_back(cli_card(store, c));
    out["per_day"] = ojson::array();
    // Entry i of forecast.cards belongs to day today+i, so the date is rebuilt from today's day
    // number for each index.
    for (std::size_t i = 0; i < forecast.cards.size(); ++i)
      out["per_day"].push_back({{"date", clock::date_from_days(*clock::parse_date_days(today) + static_cast<long>(i))},
                                {"cards", forecast.cards[i]}});
    out["series"] = ojson::array();
    for (const SeriesSessionAhead& s : forecast.sessions)
      out["series"].push_back({{"session", s.session_number}, {"date", s.date}, {"games", s.games},
                               {"under_way", s.started}});
    print_json(out);
    return 0;
  }
  // The heading names the window's last day and the total due in the window, next to the deck
  // counts.
  std::string out = trf("cli_deck_due_heading", {{"date", last},
                                                 {"due", std::to_string(due.size())},
                                                 {"active", std::to_string(counts.active)},
                                                 {"suspended", std::to_string(suspended)},
                                                 {"learnt", std::to_string(counts.learnt)}}) +
                    "\n";
  // The per-day list is only printed for a window longer than today alone.
  if (days > 1) {
    for (std::size_t i = 0; i < forecast.cards.size(); ++i)
      out += "  " + trf("cli_deck_day_line",
                        {{"date", clock::date_from_days(*clock::parse_date_days(today) + static_cast<long>(i))},
                         {"count", std::to_string(forecast.cards[i])}}) +
             "\n";
  }
  for (const Card& c : due)
    out += "  " + trf("cli_deck_card_line", {{"due", c.due}, {"card", label_of(store, c)}, {"misses", misses_text(c)}}) +
           "\n";
  // The series section, heading included, is left out when no session lies ahead.
  if (!forecast.sessions.empty()) {
    out += tr("cli_deck_series_heading") + "\n";
    for (const SeriesSessionAhead& s : forecast.sessions)
      out += "  " + trf("cli_deck_series_line", {{"date", s.date},
                                                 {"number", std::to_string(s.session_number)},
                                                 {"games", std::to_string(s.games)}}) +
             "\n";
  }
  print(out);
  return 0;
}

int show_leeches(StudyDatabase& db, const MistakeStore& store, bool text) {
  // leech_threshold_from turns the stored setting into the number that is passed to leeches and
  // reported as threshold.
  const std::int64_t threshold = leech_threshold_from(db.get_setting(LEECH_THRESHOLD_SETTING));
  const std::vector<Card> leeches = store.leeches(threshold);
  if (!text) {
    ojson out = ojson::object();
    out["threshold"] = threshold;
    out["leeches"] = ojson::array();
    for (const Card& c : leeches) out["leeches"].push_back(cli_card(store, c));
    print_json(out);
    return 0;
  }
  std::string out = trf("cli_deck_leeches_heading",
                        {{"times", leech_times_text(threshold)}, {"count", std::to_string(leeches.size())}}) +
                    "\n";
  // Suspended cards get a mark in their line; other cards get an empty string in that placeholder.
  for (const Card& c : leeches)
    out += "  " + trf("cli_deck_leech_line", {{"card", label_of(store, c)},
                                              {"misses", misses_text(c)},
                                              {"last_seen", card_last_seen(c)},
                                              {"suspended", c.is_suspended() ? tr("cli_deck_suspended_mark") : ""}}) +
           "\n";
  print(out);
  return 0;
}

}  // namespace

int cmd_deck(const std::vector<std::string>& args) {
  ParsedArgs parsed =
      parse_args(args, {"--study-db", "--today", "--account", "--days", "--format"}, {"--due", "--leeches"});
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};
  const bool due = parsed.has_flag("--due");
  const bool leeches = parsed.has_flag("--leeches");
  // All option checks run before the database is opened, so a usage error never touches the file.
  if (due && leeches) throw UsageError{"--due and --leeches cannot be used together"};
  // --days only makes sense with --due; given alone it is an error rather than being ignored.
  if (parsed.get("--days") && !due) throw UsageError{"--days goes with --due"};
  long days = 1;
  if (auto d = parsed.get("--days")) {
    days = parse_long("--days", *d);
    if (days < 1 || days > 365) throw UsageError{"option --days needs a number from 1 to 365, not '" + *d + "'"};
  }
  const std::string format = parsed.get("--format").value_or("json");
  if (format != "json" && format != "text") throw UsageError{"option --format needs json or text, not '" + format + "'"};
  // The default view is JSON only; text output needs one of the two views.
  if (format == "text" && !due && !leeches) throw UsageError{"--format text goes with --due or --leeches"};
  std::string today = clock::today_local();
  if (auto t = parsed.get("--today")) {
    auto d = clock::parse_date_days(*t);
    // Parsing the date and writing it back, then comparing with the input, accepts only text that
    // date_from_days itself would produce, not just any text that parse_date_days accepts.
    if (!d || clock::date_from_days(*d) != *t)
      throw UsageError{"option --today needs a date YYYY-MM-DD, not '" + *t + "'"};
    today = *t;
  }
  std::optional<std::string> account = parsed.get("--account");
  // An empty --account is rejected; it is not treated as no account.
  if (account && account->empty()) throw UsageError{"option --account needs a user name"};

  std::unique_ptr<StudyDatabase> db = open_existing_study_db(parsed);
  // Only read: records still waiting for the first account stay where they are.
  std::string owner = db->owner();
  // Without --account the signed-in account is used; when there is none, account stays empty and
  // the database's own owner is kept.
  if (!account) {
    AuthManager auth;
    account = signed_in_account(auth);
  }
  if (account) owner = account_owner(*account);
  // One store for the chosen owner serves all three views.
  MistakeStore store(db->connection(), owner);

  if (due) return show_due(*db, store, today, days, format == "text");
  if (leeches) return show_leeches(*db, store, format == "text");
  ojson out = ojson::object();
  // The default view always counts and lists for today; --days is rejected without --due, so it
  // plays no part here.
  out["counts"] = counts_record(store.counts(today));
  out["due"] = ojson::array();
  for (const Card& c : store.due(today)) {
    // The members this output has always had, and no others.
    ojson record = card_record(c);
    record.erase("suspended");
    record.erase("misses");
    out["due"].push_back(std::move(record));
  }
  print_json(out);
  return 0;
}

}  // namespace tavo::cli
