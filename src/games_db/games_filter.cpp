/*
 * Turns Games rows into list entries with lower-cased keys, and filters and sorts those entries
 * for the games list. load_game_list_entries reads the rows, and the GameList constructor joins
 * every game's searched keys into one NUL-separated text. set_history attaches study history and
 * drops the orders of the three history columns. filter_and_sort lowers the filter, fetches or
 * builds the chosen column's stable order, marks matching games in one pass over the joined text,
 * then walks the order forward or run by run backward. The const methods fill the mutable caches
 * (orders_, search_text_, search_starts_) on first need.
 */
#include "games_db/games_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <locale>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "support/log.h"
#include "support/utf8.h"

namespace tavo {
namespace {

// Indexed by the enum's underlying value, so this order must match GameListColumn exactly, or
// codes and columns would pair wrongly.
constexpr std::array<std::string_view, kGameListColumnCount> kCodes{
    "id", "black", "white", "result", "date", "event", "moves", "studied", "best", "last"};

// The C.UTF-8 character class of the C library; null where the locale is missing, and then
// only ASCII letters are lowered.
const std::ctype<wchar_t>* wide_ctype() {
  // The static lambda runs once, so the first locale name that constructs is kept. std::locale
  // throws for a name the system lacks, and the next name is then tried.
  static const std::optional<std::locale> loc = []() -> std::optional<std::locale> {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::exception&) {
      }
    }
    // Logged only once, because the static initializer never runs again.
    log::get("games_filter")->warn("No UTF-8 locale: only ASCII letters are lowered");
    return std::nullopt;
  }();
  // The facet pointer stays valid because the locale it belongs to lives in a static until the
  // program ends.
  return loc ? &std::use_facet<std::ctype<wchar_t>>(*loc) : nullptr;
}

}  // namespace

const std::array<std::string_view, kGameListColumnCount>& game_list_column_codes() { return kCodes; }

std::string_view game_list_column_code(GameListColumn column) {
  return kCodes[static_cast<std::size_t>(column)];
}

std::optional<GameListColumn> game_list_column_from_code(std::string_view code) {
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i] == code) return static_cast<GameListColumn>(i);
  return std::nullopt;
}

// ASCII is lowered inline. Other sequences go through utf8::decode, where a length of 0 means the
// byte is copied unchanged. The locale is looked up only when the first non-ASCII character
// appears, so pure ASCII text never touches it. Code points above WCHAR_MAX are left as they are.
std::string lower_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const std::ctype<wchar_t>* ctype = nullptr;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A')) : utf8[pos];
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8::decode(utf8, pos, cp);
    if (len == 0) {
      out += utf8[pos];
      ++pos;
      continue;
    }
    if (ctype == nullptr) ctype = wide_ctype();
    if (ctype != nullptr && cp <= static_cast<char32_t>(WCHAR_MAX))
      cp = static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(cp)));
    utf8::append(cp, out);
    pos += len;
  }
  return out;
}

GameListEntry make_game_list_entry(std::int64_t id, std::optional<std::string> black,
                                   std::optional<std::string> white, std::optional<std::string> result,
                                   std::optional<std::string> date, std::optional<std::string> event,
                                   std::optional<std::int64_t> moves) {
  GameListEntry e;
  e.id = id;
  e.id_text = std::to_string(id);
  e.black_key = lower_text(black.value_or(""));
  e.white_key = lower_text(white.value_or(""));
  // A missing or empty name shows "Unknown", but its key stays "", so filtering on "unknown" does
  // not find these games.
  e.black = black && !black->empty() ? std::move(*black) : "Unknown";
  e.white = white && !white->empty() ? std::move(*white) : "Unknown";
  e.result = result.value_or("");
  e.result_key = lower_text(e.result);
  e.date = date.value_or("");
  e.event = event.value_or("");
  e.event_key = lower_text(e.event);
  e.moves = moves ? std::to_string(*moves) : std::string();
  // A missing move count sorts together with games of zero moves.
  e.moves_key = moves.value_or(0);
  return e;
}

GameListEntry make_game_list_entry(const Row& game) {
  return make_game_list_entry(game.get_int("Game_ID"), game.get_optional_text("Black_Player"),
                              game.get_optional_text("White_Player"), game.get_optional_text("Result"),
                              game.get_optional_text("Game_Date"), game.get_optional_text("Event"),
                              game.get_optional_int("Num_plays"));
}

// A plain substring test on each key; mark_matches falls back to it when the filter holds a NUL.
bool game_matches_filter(const GameListEntry& game, std::string_view lowered_filter) {
  if (lowered_filter.empty()) return true;
  return game.black_key.find(lowered_filter) != std::string::npos ||
         game.white_key.find(lowered_filter) != std::string::npos ||
         game.event_key.find(lowered_filter) != std::string::npos ||
         game.id_text.find(lowered_filter) != std::string::npos;
}

// For example, from {Black, ascending} a click on Black gives {Black, descending}, and a click on
// Date gives {Date, ascending}.
GameListOrder order_after_heading_click(GameListOrder current, GameListColumn clicked) {
  if (clicked == current.column) return {clicked, !current.descending};
  return {clicked, false};
}

namespace {

// The positions of `count` games in ascending key order, equal keys in load order, and the
// starts of the runs of equal keys. Keys are compared by a plain sort once; the load order
// within equal keys then comes from a counting pass over their ranks.
template <class Key>
void order_by(std::size_t count, Key key, std::vector<std::uint32_t>& positions,
              std::vector<std::uint32_t>& run_starts) {
  // std::sort is not stable, so it only groups equal keys. Load order inside each group comes from
  // the rank pass below.
  std::vector<std::uint32_t> by_key(count);
  std::iota(by_key.begin(), by_key.end(), 0u);
  std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<std::uint32_t> rank(count);
  run_starts.clear();
  for (std::size_t i = 0; i < count; ++i) {
    // Since by_key is sorted, a key that is not greater than the previous one is equal to it, so a
    // new run starts only on a strict increase.
    if (i == 0 || key(by_key[i - 1]) < key(by_key[i])) run_starts.push_back(static_cast<std::uint32_t>(i));
    rank[by_key[i]] = static_cast<std::uint32_t>(run_starts.size() - 1);
  }
  run_starts.push_back(static_cast<std::uint32_t>(count));
  std::vector<std::uint32_t> next(run_starts.begin(), run_starts.end() - 1);
  positions.resize(count);
  // Walking i in load order fills each run's slots in ascending position. For keys [b, a, b]:
  // run_starts is [0, 1, 3] and ranks are [1, 0, 1], which gives positions [1, 0, 2].
  for (std::uint32_t i = 0; i < count; ++i) positions[next[rank[i]]++] = i;
}

}  // namespace

const GameList::ColumnOrder& GameList::column_order(GameListColumn column) const {
  ColumnOrder& o = orders_[static_cast<std::size_t>(column)];
  // The cache is reused when its size fits and it was built. For an empty list, run_starts is [0]
  // once built. After set_history, run_starts is empty, which forces a rebuild.
  if (o.positions.size() == games_.size() && !o.run_starts.empty()) return o;
  // The key lambda returns a const reference, so comparisons copy no strings.
  auto by = [&](auto member) {
    order_by(games_.size(), [&](std::uint32_t i) -> const auto& { return games_[i].*member; }, o.positions,
             o.run_starts);
  };
  switch (column) {
    case GameListColumn::Id: by(&GameListEntry::id); break;
    case GameListColumn::Black: by(&GameListEntry::black_key); break;
    case GameListColumn::White: by(&GameListEntry::white_key); break;
    case GameListColumn::Result: by(&GameListEntry::result_key); break;
    // Dates are compared as stored text, not lowered.
    case GameListColumn::Date: by(&GameListEntry::date); break;
    case GameListColumn::Event: by(&GameListEntry::event_key); break;
    case GameListColumn::Moves: by(&GameListEntry::moves_key); break;
    case GameListColumn::Studied: by(&GameListEntry::studied); break;
    case GameListColumn::Best: by(&GameListEntry::best); break;
    case GameListColumn::Last: by(&GameListEntry::last); break;
  }
  return o;
}

GameList::GameList(std::vector<GameListEntry> games) : games_(std::move(games)) { build_search_text(); }

void GameList::build_search_text() const {
  search_text_.clear();
  search_starts_.clear();
  search_starts_.reserve(games_.size() + 1);
  std::size_t size = 0;
  for (const GameListEntry& g : games_)
    size += g.black_key.size() + g.white_key.size() + g.event_key.size() + g.id_text.size() + 4;
  search_text_.reserve(size);
  for (const GameListEntry& g : games_) {
    search_starts_.push_back(search_text_.size());
    for (const std::string* field : {&g.black_key, &g.white_key, &g.event_key, &g.id_text}) {
      search_text_ += *field;
      // A filter without a NUL cannot match across a NUL, so no hit spans two fields or two games.
      search_text_ += '\0';
    }
  }
  search_starts_.push_back(search_text_.size());
}

std::size_t GameList::mark_matches(std::string_view lowered, std::vector<std::uint8_t>& kept) const {
  kept.assign(games_.size(), 0);
  std::size_t count = 0;
  // The joined text cannot tell a NUL typed in the filter from a field's end.
  if (lowered.find('\0') != std::string_view::npos) {
    for (std::size_t i = 0; i < games_.size(); ++i)
      if (game_matches_filter(games_[i], lowered)) kept[i] = 1, ++count;
    return count;
  }
  // Also covers a default-constructed list: it has no starts, but the check needs games_.size() +
  // 1 of them.
  if (search_starts_.size() != games_.size() + 1) build_search_text();
  // One pass over the joined text; after a hit the search goes on at the next game.
  const std::string_view text(search_text_);
  std::size_t game = 0;
  // Each hit first advances `game` to the game that contains it. The search then resumes at the
  // next game's start, so each game is counted at most once. After the last game, the start equals
  // the text size and find returns npos.
  for (std::size_t at = text.find(lowered); at != std::string_view::npos; at = text.find(lowered, at)) {
    while (search_starts_[game + 1] <= at) ++game;
    kept[game] = 1;
    ++count;
    at = search_starts_[++game];
  }
  return count;
}

std::vector<std::size_t> GameList::filter_and_sort(std::string_view filter_text, GameListOrder order) const {
  const std::string lowered = lower_text(filter_text);
  const ColumnOrder& o = column_order(order.column);
  std::vector<std::uint8_t> matches;
  // With an empty filter, `matches` is never filled, and `all` keeps every position.
  const bool all = lowered.empty();
  const std::size_t count = all ? games_.size() : mark_matches(lowered, matches);
  std::vector<std::size_t> kept;
  kept.reserve(count);
  auto take = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const std::uint32_t i = o.positions[k];
      if (all || matches[i] != 0) kept.push_back(i);
    }
  };
  if (!order.descending) {
    take(0, o.positions.size());
  } else {
    // Runs from the greatest key down; each run stays in load order.
    for (std::size_t r = o.run_starts.size() - 1; r > 0; --r) take(o.run_starts[r - 1], o.run_starts[r]);
  }
  return kept;
}

const char* const kGameListQuery =
    "SELECT Game_ID, Black_Player, White_Player, Result, Game_Date, Event, Num_plays "
    "FROM Games ORDER BY Date_Added DESC, Game_ID DESC";

std::vector<GameListEntry> load_game_list_entries(SQLite::Database& games_db) {
  SQLite::Statement q(games_db, kGameListQuery);
  // Columns are read directly: a row map per game would double the time of a large load.
  auto text = [&q](int i) -> std::optional<std::string> {
    const SQLite::Column c = q.getColumn(i);
    if (c.isNull()) return std::nullopt;
    // Reads getBytes() bytes, so text with embedded NULs is kept whole.
    return std::string(c.getText(), static_cast<std::size_t>(c.getBytes()));
  };
  auto whole = [&q](int i) -> std::optional<std::int64_t> {
    const SQLite::Column c = q.getColumn(i);
    if (c.isInteger()) return c.getInt64();
    // A float is truncated toward zero. Text counts only when it parses entirely as a decimal
    // integer: "250" gives 250, while "250 " or "12a" is missing.
    if (c.isFloat()) return static_cast<std::int64_t>(c.getDouble());
    if (!c.isText()) return std::nullopt;
    const std::string t = c.getString();
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
  };
  std::vector<GameListEntry> entries;
  // Sized first: growing a list of 100,000 entries moves every entry many times.
  entries.reserve(static_cast<std::size_t>(games_db.execAndGet("SELECT COUNT(*) FROM Games").getInt64()));
  while (q.executeStep())
    entries.push_back(make_game_list_entry(q.getColumn(0).getInt64(), text(1), text(2), text(3), text(4),
                                           text(5), whole(6)));
  return entries;
}

std::string studied_text(const GameListEntry& game) {
  return game.studied < 0 ? std::string() : std::to_string(game.studied);
}

std::string best_text(const GameListEntry& game) {
  if (game.best < 0) return {};
  // The 1e-9 absorbs float error before the floor: 56.99999999995 shows "57%", while 99.5 shows
  // "99%".
  return std::to_string(static_cast<int>(std::floor(game.best + 1e-9))) + "%";
}

void attach_game_history(std::vector<GameListEntry>& games,
                         const std::unordered_map<std::int64_t, GameHistory>& history) {
  for (GameListEntry& g : games) {
    const auto it = history.find(g.id);
    // The fields are reset so that values from an earlier attach do not survive.
    if (it == history.end()) {
      g.studied = -1;
      g.best = -1;
      g.last.clear();
    } else {
      g.studied = it->second.studied;
      g.best = it->second.best;
      g.last = it->second.last;
    }
  }
}

void GameList::set_history(const std::unordered_map<std::int64_t, GameHistory>& history) {
  attach_game_history(games_, history);
  // Only these orders depend on history. The other orders and the search text are unaffected and
  // stay cached.
  for (GameListColumn c : {GameListColumn::Studied, GameListColumn::Best, GameListColumn::Last})
    orders_[static_cast<std::size_t>(c)] = {};
}

std::unordered_map<std::int64_t, GameHistory> load_game_history(SQLite::Database& study_db, const std::string& owner) {
  // Uses idx_study_sessions_game for the grouping; the times are local ISO text, so the
  // greatest text is the latest time.
  // A review asks one move of a game: it is no study of the game. Files too old to record
  // modes hold no reviews.
  const bool has_mode =
      study_db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('Study_Sessions') WHERE name = 'Game_Mode'")
          .getInt() > 0;
  const bool has_owner =
      study_db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('Study_Sessions') WHERE name = 'Owner'").getInt() > 0;
  // SUM(Completed_At IS NOT NULL) counts finished sessions. A null percent counts as 0, and the
  // last time is the greater of finish or start per session. IS NOT keeps rows whose Game_Mode is
  // null, which != would drop.
  SQLite::Statement q(study_db,
                      std::string("SELECT Game_ID, SUM(Completed_At IS NOT NULL), MAX(COALESCE(Completion_Percent, 0)), "
                                  "MAX(COALESCE(Completed_At, Started_At)) FROM Study_Sessions WHERE 1 ") +
                          (has_mode ? "AND Game_Mode IS NOT 'mistake_review' " : "") +
                          (has_owner ? "AND Owner = ? " : "") + "GROUP BY Game_ID");
  // Bound only when the Owner condition was added. Without that column, every session is read.
  if (has_owner) q.bind(1, owner);
  std::unordered_map<std::int64_t, GameHistory> out;
  while (q.executeStep()) {
    GameHistory h;
    h.studied = q.getColumn(1).getInt64();
    h.best = std::clamp(q.getColumn(2).getDouble(), 0.0, 100.0);
    // Keeps the first ten characters, the date part of the ISO text.
    h.last = q.getColumn(3).getString().substr(0, 10);
    out.emplace(q.getColumn(0).getInt64(), std::move(h));
  }
  return out;
}

std::vector<std::int64_t> load_game_ids(SQLite::Database& games_db) {
  // Uses the same ORDER BY as kGameListQuery, so on an unchanged table these ids line up with the
  // entries.
  SQLite::Statement q(games_db, "SELECT Game_ID FROM Games ORDER BY Date_Added DESC, Game_ID DESC");
  std::vector<std::int64_t> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  return ids;
}

}  // namespace tavo
