/*
 * SQLite store for the owner's mistake cards and per-game study progress, with JSON exchange for
 * syncing them with other clients. Cards follow a step schedule: a miss resets a card to step 0,
 * due INTERVALS[0] days later, and each find advances the step and sets the due date by that
 * step's interval, until LEARNT_STEP makes the card inactive. Queries give the due cards, counts,
 * leeches, a forecast and titles. unsynced() gathers rows with Synced = 0 as JSON, merge() reads
 * another client's records defensively and keeps the later Updated_At, and mark_synced() flags
 * rows that still match what was sent. Every read-then-write step runs in an IMMEDIATE
 * transaction.
 */
#include "study/core/mistakes.h"
#include "study/remote/server_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "support/log.h"
#include "support/stamps.h"
#include "support/utf8.h"

namespace tavo {
namespace {

// The column order is the one card_from reads by index 0 … 8, so changing one means changing the
// other.
constexpr const char* kCardColumns = "Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Suspended, Misses";
// A card's misses in SQL, as Card::miss_count counts them.
constexpr const char* kMissCount = "COALESCE(Misses, MAX(Lapses, 0) + 1)";

// An upsert on (Owner, Game_Key, Move). Its eleven parameters are bound in bind_card's order, and
// the key columns are not part of the update.
constexpr const char* kSaveCard =
    "INSERT INTO Mistake_Cards (Game_Key, Move, Step, Due, Lapses, Active, Updated_At, Synced, Owner, "
    "Suspended, Misses) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (Owner, Game_Key, Move) DO UPDATE SET Step = excluded.Step, Due = excluded.Due, "
    "Lapses = excluded.Lapses, Active = excluded.Active, Updated_At = excluded.Updated_At, "
    "Synced = excluded.Synced, Suspended = excluded.Suspended, Misses = excluded.Misses";

// Lengths of the date and time forms; received texts are cut to them.
constexpr std::size_t kDateChars = 10;
// Received values are cut before they are checked against the date and time forms, so only the cut
// prefix has to match the form and anything after it is dropped.
constexpr std::size_t kTimeChars = 19;

// A UTF-8 text accurate to the second, used as Updated_At. merge and mark_synced compare these
// stamps as text.
std::string now_at() { return clock::now_utc_iso_seconds(); }

// Throws instead of guessing, so missed, found and forecast fail before they open a transaction or
// query.
long date_days(const std::string& date) {
  auto d = clock::parse_date_days(date);
  if (!d) throw std::invalid_argument("not a date (YYYY-MM-DD): '" + date + "'");
  return *d;
}

// Received step counts are not checked, so a step outside 0 … 6 must still pick an interval.
int interval_for_step(std::int64_t step) {
  // The step is clamped into the table's index range. For example, step -3 uses INTERVALS[0] and a
  // step past the end uses the last interval.
  const auto last = static_cast<std::int64_t>(INTERVALS.size()) - 1;
  return INTERVALS[static_cast<std::size_t>(std::clamp<std::int64_t>(step, 0, last))];
}

// Saturates at the int64 maximum, so lapses, steps and misses that came from received records
// cannot overflow.
std::int64_t plus_one(std::int64_t v) { return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1; }

// A NULL Suspended or Misses leaves the optional empty, which keeps "not known" (rows from older
// clients) apart from an explicit false or 0.
Card card_from(SQLite::Statement& q) {
  Card c;
  c.game = q.getColumn(0).getString();
  c.move = q.getColumn(1).getInt64();
  c.step = q.getColumn(2).getInt64();
  c.due = q.getColumn(3).getString();
  c.lapses = q.getColumn(4).getInt64();
  c.active = q.getColumn(5).getInt64() != 0;
  c.at = q.getColumn(6).getString();
  if (!q.getColumn(7).isNull()) c.suspended = q.getColumn(7).getInt64() != 0;
  if (!q.getColumn(8).isNull()) c.misses = q.getColumn(8).getInt64();
  return c;
}

// Binds parameters 1 … 11 of kSaveCard. Empty optionals bind NULL, so they come back empty through
// card_from. `synced` is false for local changes and true for merged records.
void bind_card(SQLite::Statement& q, const Card& c, bool synced, const std::string& owner) {
  q.bind(1, c.game);
  q.bind(2, static_cast<int64_t>(c.move));
  q.bind(3, static_cast<int64_t>(c.step));
  q.bind(4, c.due);
  q.bind(5, static_cast<int64_t>(c.lapses));
  q.bind(6, c.active ? 1 : 0);
  q.bind(7, c.at);
  q.bind(8, synced ? 1 : 0);
  q.bind(9, owner);
  if (c.suspended) q.bind(10, *c.suspended ? 1 : 0);
  else q.bind(10);
  if (c.misses) q.bind(11, static_cast<int64_t>(*c.misses));
  else q.bind(11);
}

// Prepares a new statement on each call; merge prepares its own statement once and reuses it.
void save_card(SQLite::Database& db, const Card& c, bool synced, const std::string& owner) {
  SQLite::Statement q(db, kSaveCard);
  bind_card(q, c, synced, owner);
  q.exec();
}

// The first n characters of a UTF-8 text; cutting by bytes could split a character and
// leave a text that no longer writes as JSON.
std::string utf8_prefix(const std::string& s, std::size_t n) {
  // decode's length is raised to at least 1 so that the loop always advances. For example, n = 1
  // on "éa" keeps both bytes of "é".
  std::size_t i = 0;
  char32_t cp = 0;
  // A byte that starts no character counts as one.
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += std::max<std::size_t>(1, utf8::decode(s, i, cp));
  return s.substr(0, i);
}

// ---- reading received records ----
// Received records come from another client through the server, so every member is
// read defensively: a member that is missing gives nullptr, and a value of an unusable
// kind makes the reader give nothing, which skips the record.

template <class Json>
const Json* member(const Json& obj, const char* name) {
  // The pointer points into `obj` and is valid only while `obj` lives unchanged.
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

template <class Json>
bool absent(const Json* v) {
  // A missing member and an explicit null are treated the same everywhere below.
  return v == nullptr || v->is_null();
}

// Strings as they are, numbers in decimal, booleans as true/false; arrays and objects have
// no text form.
template <class Json>
std::optional<std::string> read_text(const Json& v) {
  // Numbers go through dump, so 5 becomes "5" and a numeric game key is still read as text.
  if (v.is_string()) return v.template get_ref<const typename Json::string_t&>();
  if (v.is_boolean()) return std::string(v.template get<bool>() ? "true" : "false");
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

// Whole numbers within 64 bits: JSON integers, floats without a fraction, decimal text.
template <class Json>
std::optional<std::int64_t> read_int(const Json& v) {
  // Unsigned values above the int64 maximum give none instead of wrapping.
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.template get<double>();
    // 2^63 is exact as a double; every whole double below it fits.
    constexpr double kLimit = 9223372036854775808.0;
    // For example, 3.0 gives 3, while 3.5, NaN and 1e19 give none.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const auto& s = v.template get_ref<const typename Json::string_t&>();
    std::int64_t out = 0;
    // The whole text must be parsed. For example, "12" gives 12, while "12x", " 12" and "" give
    // none.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
  }
  return std::nullopt;
}

// The truth value of a received flag: null, false, zero and empty values are false.
template <class Json>
bool truth(const Json& v) {
  // Only emptiness counts for strings, so "0" and "false" as texts are true and only "" is false.
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.template get<bool>();
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>() != 0;
  if (v.is_number_integer()) return v.template get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.template get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  if (v.is_binary()) return !v.template get_ref<const typename Json::binary_t&>().empty();
  return false;
}

template <class Json>
std::optional<std::string> required_text(const Json& rec, const char* name) {
  // None for a missing, null, array or object value, and read_card_record and read_game_record
  // then skip the whole record.
  const Json* v = member(rec, name);
  if (absent(v)) return std::nullopt;
  return read_text(*v);
}

template <class Json>
std::optional<std::int64_t> required_int(const Json& rec, const char* name) {
  const Json* v = member(rec, name);
  if (absent(v)) return std::nullopt;
  return read_int(*v);
}

// Missing or null gives 0; any other value must read as an integer.
template <class Json>
std::optional<std::int64_t> optional_int(const Json& rec, const char* name) {
  // A present but unreadable value, such as "lapses": [1], gives none and the record is skipped,
  // unlike a missing one.
  const Json* v = member(rec, name);
  if (absent(v)) return 0;
  return read_int(*v);
}

template <class Json>
std::optional<Card> read_card_record(const Json& rec) {
  // The Card is built in its member order: game, move, step, due, lapses, active, at, suspended,
  // misses. A record without "active" counts as active. Due and at are cut before the form checks.
  if (!rec.is_object()) return std::nullopt;
  auto game = required_text(rec, "game");
  auto move = required_int(rec, "move");
  auto step = required_int(rec, "step");
  auto due = required_text(rec, "due");
  auto lapses = optional_int(rec, "lapses");
  auto at = required_text(rec, "at");
  if (!game || !move || !step || !due || !lapses || !at) return std::nullopt;
  const Json* active = member(rec, "active");
  Card c{*game, *move, *step, utf8_prefix(*due, kDateChars), *lapses,
         active == nullptr ? true : truth(*active), utf8_prefix(*at, kTimeChars), std::nullopt, std::nullopt};
  // A stamp out of its form would win or lose every later merge by its text alone.
  if (!clock::is_iso_date(c.due) || !clock::is_iso_stamp(c.at)) return std::nullopt;
  // Members of later versions: an unreadable one counts as not sent.
  if (const Json* s = member(rec, "suspended"); !absent(s)) c.suspended = truth(*s);
  // Negative misses are raised to 0. An unreadable value keeps the record with misses unknown
  // instead of skipping it, as happens for lapses.
  if (const Json* m = member(rec, "misses"); !absent(m)) {
    if (auto n = read_int(*m)) c.misses = std::max<std::int64_t>(0, *n);
  }
  return c;
}

// Mirrors a Game_Progress row in bind_game's order. last is Last_Studied, which may be absent.
struct GameRecord {
  std::string game;
  std::string title;
  std::int64_t studied = 0;
  std::optional<std::string> last;
  std::int64_t moves = 0;
  std::int64_t first_try = 0;
  std::string at;
};

template <class Json>
std::optional<GameRecord> read_game_record(const Json& rec) {
  // The stamp is checked on its cut prefix. Title and last may be missing, which gives an empty
  // title and no last date, but a present one without a text form skips the whole record.
  if (!rec.is_object()) return std::nullopt;
  auto game = required_text(rec, "game");
  auto at = required_text(rec, "at");
  auto studied = optional_int(rec, "studied");
  auto moves = optional_int(rec, "moves");
  auto first_try = optional_int(rec, "first_try");
  if (!game || !at || !studied || !moves || !first_try) return std::nullopt;
  if (!clock::is_iso_stamp(utf8_prefix(*at, kTimeChars))) return std::nullopt;
  GameRecord g{*game, "", *studied, std::nullopt, *moves, *first_try, utf8_prefix(*at, kTimeChars)};
  if (const Json* title = member(rec, "title"); !absent(title)) {
    auto t = read_text(*title);
    if (!t) return std::nullopt;
    g.title = *t;
  }
  if (const Json* last = member(rec, "last"); !absent(last)) {
    g.last = read_text(*last);
    if (!g.last) return std::nullopt;
  }
  return g;
}

// The records of one array member; a missing member or one that is not an array is empty.
template <class Json>
const Json* records(const Json& obj, const char* name) {
  // A received value that is not an object, or that lacks the array, gives nullptr, and merge and
  // mark_synced then skip that part entirely.
  if (!obj.is_object()) return nullptr;
  const Json* arr = member(obj, name);
  return arr != nullptr && arr->is_array() ? arr : nullptr;
}

void bind_optional_text(SQLite::Statement& q, int index, const std::optional<std::string>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}

// Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At, Owner as parameters 1 … 8.
void bind_game(SQLite::Statement& q, const GameRecord& g, const std::string& owner) {
  // The same order fits both the merge upsert and the mark_synced UPDATE of Game_Progress, which
  // both use this binder.
  q.bind(1, g.game);
  q.bind(2, g.title);
  q.bind(3, static_cast<int64_t>(g.studied));
  bind_optional_text(q, 4, g.last);
  q.bind(5, static_cast<int64_t>(g.moves));
  q.bind(6, static_cast<int64_t>(g.first_try));
  q.bind(7, g.at);
  q.bind(8, owner);
}

}  // namespace

std::string deck_source_prefix() { return remote::source_prefix(); }

// Stored misses win. Otherwise the count is lapses + 1, or 1 when lapses is negative, as in
// kMissCount. For example, lapses 0 gives 1 and lapses 4 gives 5.
std::int64_t Card::miss_count() const { return misses.value_or(lapses < 0 ? 1 : plus_one(lapses)); }

// For example, "8" gives 8 and "0" gives 0, which turns leeches off. A missing setting, "", "8 ",
// "-1" and "1001" all give DEFAULT_LEECH_THRESHOLD.
std::int64_t leech_threshold_from(const std::optional<std::string>& setting) {
  if (!setting) return DEFAULT_LEECH_THRESHOLD;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(setting->data(), setting->data() + setting->size(), v);
  if (ec != std::errc() || p != setting->data() + setting->size() || setting->empty() || v < 0 || v > 1000)
    return DEFAULT_LEECH_THRESHOLD;
  return v;
}

std::string card_last_seen(const Card& card) {
  auto due = clock::parse_date_days(card.due);
  if (!due) return card.due;
  // The last answer set due to that day plus the interval of the current step, so subtracting the
  // interval gives that answer's day. After a miss at step 0, for example, it is today.
  return clock::date_from_days(*due - interval_for_step(card.step));
}

// The Source must be the prefix followed by at least one character, all of them digits. For
// example, prefix P with "P123" gives "s:123", while "P12a" falls through to the Hash. A game with
// neither gives none.
std::optional<std::string> game_key(const Row& game, const std::string& source_prefix) {
  if (auto source = game.get_optional_text("Source");
      source && source->size() > source_prefix.size() && source->starts_with(source_prefix)) {
    const std::string id = source->substr(source_prefix.size());
    if (std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return "s:" + id;
  }
  if (auto hash = game.get_optional_text("Hash"); hash && !hash->empty()) return "h:" + *hash;
  return std::nullopt;
}

// Uses the member names read_card_record expects. Suspended and misses are left out when unknown,
// so a receiver keeps its own values.
nlohmann::ordered_json card_record(const Card& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["game"] = c.game;
  j["move"] = c.move;
  j["step"] = c.step;
  j["due"] = c.due;
  j["lapses"] = c.lapses;
  j["active"] = c.active;
  j["at"] = c.at;
  if (c.suspended) j["suspended"] = *c.suspended;
  if (c.misses) j["misses"] = *c.misses;
  return j;
}

nlohmann::ordered_json counts_record(const DeckCounts& counts) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["due"] = counts.due;
  j["active"] = counts.active;
  j["learnt"] = counts.learnt;
  return j;
}

// Both tables are created in one transaction. The format fills each schema text's placeholder with
// its IF NOT EXISTS name, so an existing table is kept.
MistakeStore::MistakeStore(SQLite::Database& db, std::string owner) : db_(db), owner_(std::move(owner)) {
  // Made by the study database's schema; here for a store over a connection of its own.
  SQLite::Transaction tx(db_);
  db_.exec(fmt::format(fmt::runtime(MISTAKE_CARDS_TABLE), "IF NOT EXISTS Mistake_Cards"));
  db_.exec(fmt::format(fmt::runtime(GAME_PROGRESS_TABLE), "IF NOT EXISTS Game_Progress"));
  tx.commit();
}

std::optional<Card> MistakeStore::card(const std::string& game, std::int64_t move) const {
  SQLite::Statement q(db_, std::string("SELECT ") + kCardColumns +
                               " FROM Mistake_Cards WHERE Owner = ? AND Game_Key = ? AND Move = ?");
  q.bind(1, owner_);
  q.bind(2, game);
  q.bind(3, static_cast<int64_t>(move));
  if (!q.executeStep()) return std::nullopt;
  return card_from(q);
}

// Read and write in one immediate transaction so that a sync on another connection cannot
// slip a change in between.
Card MistakeStore::missed(const std::string& game, std::int64_t move, const std::string& today) {
  // The due date is computed before the transaction, so a bad `today` throws before anything is
  // locked. A new card has lapses 0 and misses 1. An old card with lapses 2 and unknown misses
  // becomes lapses 3 and misses 4, returns to step 0, becomes active again, and keeps its
  // suspension.
  const std::string due = clock::date_from_days(date_days(today) + INTERVALS[0]);
  SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
  auto old = card(game, move);
  Card c{game, move, 0, due, old ? plus_one(old->lapses) : 0, true, now_at(), old && old->is_suspended(),
         old ? plus_one(old->miss_count()) : 1};
  save_card(db_, c, false, owner_);
  tx.commit();
  return c;
}

// A missing card gives none and nothing is written, because the transaction is never committed.
// For example, step 0 becomes 1 and due becomes today + INTERVALS[1]. Reaching LEARNT_STEP makes
// the card inactive, and lapses and misses do not change.
std::optional<Card> MistakeStore::found(const std::string& game, std::int64_t move, const std::string& today) {
  const long day = date_days(today);
  SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
  auto c = card(game, move);
  if (!c) return std::nullopt;
  c->step = plus_one(c->step);
  c->active = c->step < LEARNT_STEP;
  c->due = clock::date_from_days(day + interval_for_step(c->step));
  c->at = now_at();
  save_card(db_, *c, false, owner_);
  tx.commit();
  return c;
}

// Due is compared as text, which orders correctly only because dates are stored in the YYYY-MM-DD
// form. Learnt and suspended cards are left out.
std::vector<Card> MistakeStore::due(const std::string& today) const {
  SQLite::Statement q(db_, std::string("SELECT ") + kCardColumns +
                               " FROM Mistake_Cards WHERE Owner = ? AND Active <> 0 AND Due <= ?"
                               " AND COALESCE(Suspended, 0) = 0 ORDER BY Due, Game_Key, Move");
  q.bind(1, owner_);
  q.bind(2, today);
  std::vector<Card> out;
  while (q.executeStep()) out.push_back(card_from(q));
  return out;
}

// An aggregate without GROUP BY always returns one row, and COALESCE turns the NULL sum over no
// rows into 0. The columns are due today, all active (suspended and later ones included) and
// learnt, in DeckCounts order.
DeckCounts MistakeStore::counts(const std::string& today) const {
  SQLite::Statement q(db_,
                      "SELECT COALESCE(SUM(Active <> 0 AND Due <= ? AND COALESCE(Suspended, 0) = 0), 0), "
                      "COALESCE(SUM(Active <> 0), 0), "
                      "COALESCE(SUM(Active = 0), 0) FROM Mistake_Cards WHERE Owner = ?");
  q.bind(1, today);
  q.bind(2, owner_);
  q.executeStep();
  return DeckCounts{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()};
}

// Lists active cards that are suspended, or whose miss count reaches `threshold` when it is above
// 0, so a threshold of 0 or below lists only suspended ones. The threshold is bound twice for its
// two placeholders.
std::vector<Card> MistakeStore::leeches(std::int64_t threshold) const {
  SQLite::Statement q(db_, fmt::format("SELECT {0} FROM Mistake_Cards WHERE Owner = ? AND Active <> 0 AND "
                                       "(COALESCE(Suspended, 0) <> 0 OR (? > 0 AND {1} >= ?)) "
                                       "ORDER BY {1} DESC, Game_Key, Move",
                                       kCardColumns, kMissCount));
  q.bind(1, owner_);
  q.bind(2, static_cast<int64_t>(threshold));
  q.bind(3, static_cast<int64_t>(threshold));
  std::vector<Card> out;
  while (q.executeStep()) out.push_back(card_from(q));
  return out;
}

// Nothing is written when the card is already explicitly in that state. An unknown suspension
// asked to be false is still written, so it becomes explicit. The miss count is stored as well, so
// it no longer derives from lapses.
bool MistakeStore::set_suspended(const std::string& game, std::int64_t move, bool suspended) {
  SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
  auto c = card(game, move);
  if (!c) return false;
  if (c->is_suspended() == suspended && c->suspended) return true;
  c->suspended = suspended;
  if (!c->misses) c->misses = c->miss_count();
  c->at = now_at();
  save_card(db_, *c, false, owner_);
  tx.commit();
  return true;
}

// An explicit 0 stops miss_count from falling back to lapses + 1. The card is also unsuspended,
// and its step and due date stay.
bool MistakeStore::reset_misses(const std::string& game, std::int64_t move) {
  SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
  auto c = card(game, move);
  if (!c) return false;
  c->misses = 0;
  c->suspended = false;
  c->at = now_at();
  save_card(db_, *c, false, owner_);
  tx.commit();
  return true;
}

// out[i] counts cards due on today + i. Overdue cards fall into out[0] through max(0, …). For
// example, with days 3, a card due yesterday counts at index 0, and the query bound today + 3
// excludes index 3. days of 0 or below returns empty without querying.
std::vector<std::int64_t> MistakeStore::forecast(int days, const std::string& today) const {
  const long first = date_days(today);
  std::vector<std::int64_t> out(static_cast<std::size_t>(std::max(days, 0)), 0);
  if (out.empty()) return out;
  SQLite::Statement q(db_,
                      "SELECT Due, COUNT(*) FROM Mistake_Cards WHERE Owner = ? AND Active <> 0 AND "
                      "COALESCE(Suspended, 0) = 0 AND Due < ? GROUP BY Due");
  q.bind(1, owner_);
  q.bind(2, clock::date_from_days(first + days));
  while (q.executeStep()) {
    // A received date out of its form was refused on merge; one written by hand is left out.
    auto day = clock::parse_date_days(q.getColumn(0).getString());
    if (!day) continue;
    const long index = std::max(0L, *day - first);
    if (index < days) out[static_cast<std::size_t>(index)] += q.getColumn(1).getInt64();
  }
  return out;
}

// Empty for no row and for a NULL title alike.
std::string MistakeStore::game_title(const std::string& game) const {
  SQLite::Statement q(db_, "SELECT Title FROM Game_Progress WHERE Owner = ? AND Game_Key = ?");
  q.bind(1, owner_);
  q.bind(2, game);
  if (!q.executeStep() || q.getColumn(0).isNull()) return {};
  return q.getColumn(0).getString();
}

// Every active card becomes learnt and unsynced, so the change goes out with the next sync. Rows
// are kept, and their misses and due dates do not change.
void MistakeStore::clear() {
  SQLite::Statement q(db_,
                      "UPDATE Mistake_Cards SET Active = 0, Step = ?, Updated_At = ?, Synced = 0 "
                      "WHERE Active <> 0 AND Owner = ?");
  q.bind(1, static_cast<int64_t>(LEARNT_STEP));
  q.bind(2, now_at());
  q.bind(3, owner_);
  q.exec();
}

// A new row starts with Studied at 1. An existing one is incremented and marked unsynced.
// Last_Studied and Updated_At get the same stamp.
void MistakeStore::studied(const std::string& game, const std::string& title, std::int64_t total_moves,
                           std::int64_t first_try) {
  const std::string at = now_at();
  SQLite::Statement q(db_,
                      "INSERT INTO Game_Progress (Game_Key, Title, Studied, Last_Studied, Moves, First_Try, "
                      "Updated_At, Owner) VALUES (?, ?, 1, ?, ?, ?, ?, ?) "
                      "ON CONFLICT (Owner, Game_Key) DO UPDATE SET Title = excluded.Title, Studied = Studied + 1, "
                      "Last_Studied = excluded.Last_Studied, Moves = excluded.Moves, "
                      "First_Try = excluded.First_Try, Updated_At = excluded.Updated_At, Synced = 0");
  q.bind(1, game);
  q.bind(2, title);
  q.bind(3, at);
  q.bind(4, static_cast<int64_t>(total_moves));
  q.bind(5, static_cast<int64_t>(first_try));
  q.bind(6, at);
  q.bind(7, owner_);
  q.exec();
}

// Rows come in insertion (rowid) order under the member names records() reads, so this object can
// be passed to mark_synced after it has been sent. A NULL title is sent as "" and a NULL last date
// as JSON null.
nlohmann::ordered_json MistakeStore::unsynced() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["cards"] = nlohmann::ordered_json::array();
  out["games"] = nlohmann::ordered_json::array();
  SQLite::Statement cards(db_, std::string("SELECT ") + kCardColumns +
                                   " FROM Mistake_Cards WHERE Synced = 0 AND Owner = ? ORDER BY rowid");
  cards.bind(1, owner_);
  while (cards.executeStep()) out["cards"].push_back(card_record(card_from(cards)));

  SQLite::Statement games(db_,
                          "SELECT Game_Key, Title, Studied, Last_Studied, Moves, First_Try, Updated_At "
                          "FROM Game_Progress WHERE Synced = 0 AND Owner = ? ORDER BY rowid");
  games.bind(1, owner_);
  while (games.executeStep()) {
    nlohmann::ordered_json g = nlohmann::ordered_json::object();
    g["game"] = games.getColumn(0).getString();
    g["title"] = games.getColumn(1).isNull() ? std::string() : games.getColumn(1).getString();
    g["studied"] = static_cast<std::int64_t>(games.getColumn(2).getInt64());
    if (games.getColumn(3).isNull()) g["last"] = nullptr;
    else g["last"] = games.getColumn(3).getString();
    g["moves"] = static_cast<std::int64_t>(games.getColumn(4).getInt64());
    g["first_try"] = static_cast<std::int64_t>(games.getColumn(5).getInt64());
    g["at"] = games.getColumn(6).getString();
    out["games"].push_back(std::move(g));
  }
  return out;
}

int MistakeStore::merge(const nlohmann::json& received) { return merge_impl(received); }
int MistakeStore::merge(const nlohmann::ordered_json& received) { return merge_impl(received); }
void MistakeStore::mark_synced(const nlohmann::json& sent) { mark_synced_impl(sent); }
void MistakeStore::mark_synced(const nlohmann::ordered_json& sent) { mark_synced_impl(sent); }

template <class Json>
int MistakeStore::merge_impl(const Json& received) {
  int changed = 0;
  std::size_t skipped = 0;
  SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);

  if (const Json* cards = records(received, "cards")) {
    SQLite::Statement find(db_, std::string("SELECT ") + kCardColumns +
                                    " FROM Mistake_Cards WHERE Owner = ? AND Game_Key = ? AND Move = ?");
    SQLite::Statement save(db_, kSaveCard);
    for (const Json& rec : *cards) {
      auto c = read_card_record(rec);
      if (!c) {
        ++skipped;
        continue;
      }
      // A prepared statement must be reset before it is bound and stepped again for the next
      // record.
      find.reset();
      find.bind(1, owner_);
      find.bind(2, c->game);
      find.bind(3, static_cast<int64_t>(c->move));
      std::optional<Card> local;
      if (find.executeStep()) local = card_from(find);
      if (local && local->at > c->at) continue;  // ours is newer and goes out next time
      // A record from an older client or server does not know these: what is known here stays.
      if (!c->suspended && local) c->suspended = local->suspended;
      if (!c->misses && local) c->misses = local->misses;
      if (!local || *local != *c) ++changed;
      save.reset();
      // Saved with Synced = 1 even when nothing changed, so a local row equal to the received one
      // stops being sent.
      bind_card(save, *c, true, owner_);
      save.exec();
    }
  }

  if (const Json* games = records(received, "games")) {
    SQLite::Statement find(db_, "SELECT Updated_At FROM Game_Progress WHERE Owner = ? AND Game_Key = ?");
    SQLite::Statement save(db_,
                           "INSERT INTO Game_Progress (Game_Key, Title, Studied, Last_Studied, Moves, First_Try, "
                           "Updated_At, Owner, Synced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1) "
                           "ON CONFLICT (Owner, Game_Key) DO UPDATE SET Title = excluded.Title, "
                           "Studied = excluded.Studied, Last_Studied = excluded.Last_Studied, "
                           "Moves = excluded.Moves, First_Try = excluded.First_Try, "
                           "Updated_At = excluded.Updated_At, Synced = 1");
    for (const Json& rec : *games) {
      auto g = read_game_record(rec);
      if (!g) {
        ++skipped;
        continue;
      }
      find.reset();
      find.bind(1, owner_);
      find.bind(2, g->game);
      // Stamps are compared as text, and equal stamps let the received record win. Received
      // Studied replaces the local count instead of adding to it.
      if (find.executeStep() && find.getColumn(0).getString() > g->at) continue;
      save.reset();
      bind_game(save, *g, owner_);
      save.exec();
    }
  }

  tx.commit();
  if (skipped != 0) log::get("mistakes")->debug("Skipped {} unreadable synced records", skipped);
  return changed;
}

// The whole record must still match, not only its time stamp: a change made within the same
// second as the sent version keeps the same `Updated_At` and must not be marked as synced.
template <class Json>
void MistakeStore::mark_synced_impl(const Json& sent) {
  // Records that cannot be read are skipped silently. Suspended, Misses and Last_Studied use IS so
  // that a NULL matches a NULL, which = never does. IFNULL(Title, '') matches the "" that unsynced
  // sends for a NULL title.
  SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
  if (const Json* cards = records(sent, "cards")) {
    SQLite::Statement q(db_,
                        "UPDATE Mistake_Cards SET Synced = 1 WHERE Game_Key = ? AND Move = ? AND Step = ? "
                        "AND Due = ? AND Lapses = ? AND Active = ? AND Updated_At = ? AND Owner = ? "
                        "AND Suspended IS ? AND Misses IS ?");
    for (const Json& rec : *cards) {
      auto c = read_card_record(rec);
      if (!c) continue;
      q.reset();
      q.bind(1, c->game);
      q.bind(2, static_cast<int64_t>(c->move));
      q.bind(3, static_cast<int64_t>(c->step));
      q.bind(4, c->due);
      q.bind(5, static_cast<int64_t>(c->lapses));
      q.bind(6, c->active ? 1 : 0);
      q.bind(7, c->at);
      q.bind(8, owner_);
      if (c->suspended) q.bind(9, *c->suspended ? 1 : 0);
      else q.bind(9);
      if (c->misses) q.bind(10, static_cast<int64_t>(*c->misses));
      else q.bind(10);
      q.exec();
    }
  }
  if (const Json* games = records(sent, "games")) {
    SQLite::Statement q(db_,
                        "UPDATE Game_Progress SET Synced = 1 WHERE Game_Key = ? AND IFNULL(Title, '') = ? "
                        "AND Studied = ? AND Last_Studied IS ? AND Moves = ? AND First_Try = ? "
                        "AND Updated_At = ? AND Owner = ?");
    for (const Json& rec : *games) {
      auto g = read_game_record(rec);
      if (!g) continue;
      q.reset();
      bind_game(q, *g, owner_);
      q.exec();
    }
  }
  // Nothing is marked unless every update succeeds, because an exception before this commit rolls
  // all of them back.
  tx.commit();
}

}  // namespace tavo
