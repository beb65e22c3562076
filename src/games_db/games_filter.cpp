#include "games_db/games_filter.h"

#include <algorithm>
#include <locale>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "support/log.h"

namespace tavo {
namespace {

constexpr std::array<std::string_view, kGameListColumnCount> kCodes{
    "id", "black", "white", "result", "date", "event", "moves"};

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

// Decodes one well-formed UTF-8 sequence at `pos`; 0 bytes consumed when it is not one.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string text_or(const Row& game, const std::string& column, const std::string& missing) {
  std::string text = game.get_text(column);
  return text.empty() ? missing : text;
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
    const std::size_t len = decode(utf8, pos, cp);
    if (len == 0) {
      out += utf8[pos];
      ++pos;
      continue;
    }
    if (ctype == nullptr) ctype = wide_ctype();
    if (ctype != nullptr && cp <= static_cast<char32_t>(WCHAR_MAX))
      cp = static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(cp)));
    encode(cp, out);
    pos += len;
  }
  return out;
}

GameListEntry make_game_list_entry(const Row& game) {
  GameListEntry e;
  e.id = game.get_int("Game_ID");
  e.id_text = std::to_string(e.id);
  e.black = text_or(game, "Black_Player", "Unknown");
  e.white = text_or(game, "White_Player", "Unknown");
  e.result = game.get_text("Result");
  e.date = game.get_text("Game_Date");
  e.event = game.get_text("Event");
  const std::optional<std::int64_t> moves = game.get_optional_int("Num_plays");
  e.moves = moves ? std::to_string(*moves) : std::string();
  e.black_key = lower_text(game.get_text("Black_Player"));
  e.white_key = lower_text(game.get_text("White_Player"));
  e.result_key = lower_text(e.result);
  e.event_key = lower_text(e.event);
  e.moves_key = moves.value_or(0);
  return e;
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

std::vector<std::size_t> filter_and_sort_games(const std::vector<GameListEntry>& games,
                                               std::string_view filter_text, GameListOrder order) {
  const std::string lowered = lower_text(filter_text);
  std::vector<std::size_t> kept;
  kept.reserve(games.size());
  for (std::size_t i = 0; i < games.size(); ++i)
    if (game_matches_filter(games[i], lowered)) kept.push_back(i);

  // `before(a, b)`: a's key orders before b's; descending swaps the arguments so that
  // the stable sort still keeps equal keys in load order.
  auto sort_by = [&](auto key) {
    if (order.descending)
      std::stable_sort(kept.begin(), kept.end(),
                       [&](std::size_t a, std::size_t b) { return key(games[b]) < key(games[a]); });
    else
      std::stable_sort(kept.begin(), kept.end(),
                       [&](std::size_t a, std::size_t b) { return key(games[a]) < key(games[b]); });
  };
  // Keys are returned by reference so that comparing never copies a string.
  switch (order.column) {
    case GameListColumn::Id:
      sort_by([](const GameListEntry& g) { return g.id; });
      break;
    case GameListColumn::Black:
      sort_by([](const GameListEntry& g) -> const std::string& { return g.black_key; });
      break;
    case GameListColumn::White:
      sort_by([](const GameListEntry& g) -> const std::string& { return g.white_key; });
      break;
    case GameListColumn::Result:
      sort_by([](const GameListEntry& g) -> const std::string& { return g.result_key; });
      break;
    case GameListColumn::Date:
      sort_by([](const GameListEntry& g) -> const std::string& { return g.date; });
      break;
    case GameListColumn::Event:
      sort_by([](const GameListEntry& g) -> const std::string& { return g.event_key; });
      break;
    case GameListColumn::Moves:
      sort_by([](const GameListEntry& g) { return g.moves_key; });
      break;
  }
  return kept;
}

std::vector<GameListEntry> load_game_list_entries(SQLite::Database& games_db) {
  SQLite::Statement q(games_db,
                      "SELECT Game_ID, Black_Player, White_Player, Result, Game_Date, Event, Num_plays "
                      "FROM Games ORDER BY Date_Added DESC, Game_ID DESC");
  std::vector<GameListEntry> entries;
  while (q.executeStep()) entries.push_back(make_game_list_entry(Row::from_statement(q)));
  return entries;
}

std::vector<std::int64_t> load_game_ids(SQLite::Database& games_db) {
  SQLite::Statement q(games_db, "SELECT Game_ID FROM Games ORDER BY Date_Added DESC, Game_ID DESC");
  std::vector<std::int64_t> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  return ids;
}

}  // namespace tavo
