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

constexpr std::array<std::string_view, kGameListColumnCount> kCodes{
    "id", "black", "white", "result", "date", "event", "moves", "studied", "best", "last"};

// The C.UTF-8 character class of the C library; null where the locale is missing, and then
// only ASCII letters are lowered.
const std::ctype<wchar_t>* wide_ctype() {
  static const std::optional<std::locale> loc = []() -> std::optional<std::locale> {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::exception&) {
      }
    }
    log::get("games_filter")->warn("No UTF-8 locale: only ASCII letters are lowered");
    return std::nullopt;
  }();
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
  e.black = black && !black->empty() ? std::move(*black) : "Unknown";
  e.white = white && !white->empty() ? std::move(*white) : "Unknown";
  e.result = result.value_or("");
  e.result_key = lower_text(e.result);
  e.date = date.value_or("");
  e.event = event.value_or("");
  e.event_key = lower_text(e.event);
  e.moves = moves ? std::to_string(*moves) : std::string();
  e.moves_key = moves.value_or(0);
  return e;
}

GameListEntry make_game_list_entry(const Row& game) {
  return make_game_list_entry(game.get_int("Game_ID"), game.get_optional_text("Black_Player"),
                              game.get_optional_text("White_Player"), game.get_optional_text("Result"),
                              game.get_optional_text("Game_Date"), game.get_optional_text("Event"),
                              game.get_optional_int("Num_plays"));
}

bool game_matches_filter(const GameListEntry& game, std::string_view lowered_filter) {
  if (lowered_filter.empty()) return true;
  return game.black_key.find(lowered_filter) != std::string::npos ||
         game.white_key.find(lowered_filter) != std::string::npos ||
         game.event_key.find(lowered_filter) != std::string::npos ||
         game.id_text.find(lowered_filter) != std::string::npos;
}

GameListOrder order_after_heading_click(GameListOrder current, GameListColumn clicked) {
  if (clicked == current.column) return {clicked, !current.descending};
  return {clicked, false};
}

const std::vector<std::uint32_t>& GameList::ranks(GameListColumn column) const {
  std::vector<std::uint32_t>& ranks = ranks_[static_cast<std::size_t>(column)];
  if (ranks.size() == games_.size()) return ranks;
  const std::string GameListEntry::*key = nullptr;
  switch (column) {
    case GameListColumn::Black: key = &GameListEntry::black_key; break;
    case GameListColumn::White: key = &GameListEntry::white_key; break;
    case GameListColumn::Result: key = &GameListEntry::result_key; break;
    case GameListColumn::Date: key = &GameListEntry::date; break;
    case GameListColumn::Last: key = &GameListEntry::last; break;
    default: key = &GameListEntry::event_key; break;
  }
  std::vector<std::uint32_t> by_key(games_.size());
  std::iota(by_key.begin(), by_key.end(), 0u);
  std::sort(by_key.begin(), by_key.end(),
            [&](std::uint32_t a, std::uint32_t b) { return games_[a].*key < games_[b].*key; });
  ranks.assign(games_.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < by_key.size(); ++i) {
    if (i > 0 && games_[by_key[i - 1]].*key != games_[by_key[i]].*key) ++rank;
    ranks[by_key[i]] = rank;
  }
  return ranks;
}

std::vector<std::size_t> GameList::filter_and_sort(std::string_view filter_text, GameListOrder order) const {
  const std::string lowered = lower_text(filter_text);
  std::vector<std::size_t> kept;
  kept.reserve(games_.size());
  for (std::size_t i = 0; i < games_.size(); ++i)
    if (game_matches_filter(games_[i], lowered)) kept.push_back(i);

  // Descending swaps the arguments, so that the stable sort still keeps equal keys in load order.
  auto sort_by = [&](auto key) {
    if (order.descending)
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return key(b) < key(a); });
    else
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  };
  switch (order.column) {
    case GameListColumn::Id:
      sort_by([this](std::size_t i) { return games_[i].id; });
      break;
    case GameListColumn::Moves:
      sort_by([this](std::size_t i) { return games_[i].moves_key; });
      break;
    case GameListColumn::Studied:
      sort_by([this](std::size_t i) { return games_[i].studied; });
      break;
    case GameListColumn::Best:
      sort_by([this](std::size_t i) { return games_[i].best; });
      break;
    default: {
      const std::vector<std::uint32_t>& r = ranks(order.column);
      sort_by([&r](std::size_t i) { return r[i]; });
    }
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
    return std::string(c.getText(), static_cast<std::size_t>(c.getBytes()));
  };
  auto whole = [&q](int i) -> std::optional<std::int64_t> {
    const SQLite::Column c = q.getColumn(i);
    if (c.isInteger()) return c.getInt64();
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
  return std::to_string(static_cast<int>(std::floor(game.best + 1e-9))) + "%";
}

void attach_game_history(std::vector<GameListEntry>& games,
                         const std::unordered_map<std::int64_t, GameHistory>& history) {
  for (GameListEntry& g : games) {
    const auto it = history.find(g.id);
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
  ranks_[static_cast<std::size_t>(GameListColumn::Last)].clear();
}

std::unordered_map<std::int64_t, GameHistory> load_game_history(SQLite::Database& study_db) {
  // Uses idx_study_sessions_game for the grouping; the times are local ISO text, so the
  // greatest text is the latest time.
  SQLite::Statement q(study_db,
                      "SELECT Game_ID, SUM(Completed_At IS NOT NULL), MAX(COALESCE(Completion_Percent, 0)), "
                      "MAX(COALESCE(Completed_At, Started_At)) FROM Study_Sessions GROUP BY Game_ID");
  std::unordered_map<std::int64_t, GameHistory> out;
  while (q.executeStep()) {
    GameHistory h;
    h.studied = q.getColumn(1).getInt64();
    h.best = std::clamp(q.getColumn(2).getDouble(), 0.0, 100.0);
    h.last = q.getColumn(3).getString().substr(0, 10);
    out.emplace(q.getColumn(0).getInt64(), std::move(h));
  }
  return out;
}

std::vector<std::int64_t> load_game_ids(SQLite::Database& games_db) {
  SQLite::Statement q(games_db, "SELECT Game_ID FROM Games ORDER BY Date_Added DESC, Game_ID DESC");
  std::vector<std::int64_t> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  return ids;
}

}  // namespace tavo
