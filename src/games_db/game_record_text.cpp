// Reading a record's metadata, main line and move hash straight from the SGF text. These
// rules are shared with every other client of an account, so they are followed to the
// character, quirks included: no SGF tree is built.
#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "games_db/games_db.h"
#include "games_db/sgf_metadata.h"
#include "support/sha256.h"

namespace tavo {
namespace {

constexpr std::pair<const char*, const char*> kPropertyColumns[] = {
    {"PB", "Black_Player"}, {"BR", "Black_Rank"}, {"PW", "White_Player"}, {"WR", "White_Rank"},
    {"RE", "Result"},       {"DT", "Game_Date"},  {"EV", "Event"},        {"RO", "Round"},
    {"PC", "Place"},        {"KM", "Komi"},       {"HA", "Handicap"},     {"TM", "Time_Limit"},
    {"RU", "Rules"},        {"AN", "Annotator"},  {"CP", "Copyright"},    {"SO", "Source"},
    {"US", "User"},         {"GN", "Game_Name"},  {"GC", "Game_Comment"},
};

constexpr std::int64_t kDefaultBoardSize = 19;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// White space in the Unicode sense, as UTF-8 bytes: records from East Asian sources pad
// names with the ideographic space U+3000.
constexpr std::string_view kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\x1c", "\x1d", "\x1e", "\x1f",
    "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80"};

std::string_view trim(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::string_view sp : kSpaces) {
      if (s.substr(0, sp.size()) == sp) {
        s.remove_prefix(sp.size());
        again = true;
      }
      if (s.size() >= sp.size() && s.substr(s.size() - sp.size()) == sp) {
        s.remove_suffix(sp.size());
        again = true;
      }
    }
  }
  return s;
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// A whole number with an optional sign; nothing for "2.0", "" or one too large.
std::optional<std::int64_t> parse_whole(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A finite decimal number: [+-] digits [. digits] [e [+-] digits], digits on at least one side
// of the point.
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_end = skip_digits(s, i);
  bool digits = int_end > i;
  i = int_end;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac_end = skip_digits(s, i + 1);
    digits = digits || frac_end > i + 1;
    i = frac_end;
  }
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_end = skip_digits(s, j);
    if (exp_end == j) return std::nullopt;
    i = exp_end;
  }
  if (i != s.size()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// First "SZ[<digits>]" anywhere in the text; 19 when there is none.
std::int64_t board_size(std::string_view sgf) {
  for (std::size_t pos = sgf.find("SZ["); pos != std::string_view::npos; pos = sgf.find("SZ[", pos + 1)) {
    const std::size_t start = pos + 3;
    const std::size_t end = skip_digits(sgf, start);
    if (end == start || end >= sgf.size() || sgf[end] != ']') continue;
    return parse_whole(sgf.substr(start, end - start)).value_or(kDefaultBoardSize);
  }
  return kDefaultBoardSize;
}

// For each property of the map, where its first "<id>[" anywhere in the text starts (npos
// when there is none): one pass over the "[" of the text instead of a search per property.
std::array<std::size_t, std::size(kPropertyColumns)> first_occurrences(std::string_view sgf) {
  std::array<std::size_t, std::size(kPropertyColumns)> first;
  first.fill(std::string_view::npos);
  std::size_t missing = first.size();
  for (std::size_t open = sgf.find('[', 2); open != std::string_view::npos && missing > 0;
       open = sgf.find('[', open + 1)) {
    const char a = sgf[open - 2];
    const char b = sgf[open - 1];
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') continue;
    for (std::size_t k = 0; k < first.size(); ++k) {
      const char* id = kPropertyColumns[k].first;
      if (id[0] == a && id[1] == b) {
        if (first[k] == std::string_view::npos) {
          first[k] = open - 2;
          --missing;
        }
        break;
      }
    }
  }
  return first;
}

// The value of the property whose identifier starts at `pos`, up to the next "]", trimmed.
std::optional<std::string_view> value_at(std::string_view sgf, std::size_t pos) {
  if (pos == std::string_view::npos) return std::nullopt;
  const std::size_t start = pos + 3;
  const std::size_t end = sgf.find(']', start);
  if (end == std::string_view::npos) return std::nullopt;
  return trim(sgf.substr(start, end - start));
}

// Index just past the group opened at `open`, or the end of the text when it never closes.
std::size_t skip_group(std::string_view sgf, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < sgf.size(); ++i) {
    if (sgf[i] == '(') {
      ++depth;
    } else if (sgf[i] == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return sgf.size();
}

}  // namespace

namespace sgf_metadata {

static_assert(kFields == std::size(kPropertyColumns) + 1);

const std::array<const char*, kFields>& columns() {
  static const std::array<const char*, kFields> names = [] {
    std::array<const char*, kFields> out{};
    out[0] = "Board_Size";
    for (std::size_t k = 0; k < std::size(kPropertyColumns); ++k) out[k + 1] = kPropertyColumns[k].second;
    return out;
  }();
  return names;
}

Fields read(std::string_view sgf) {
  Fields fields;
  fields[0] = Value(board_size(sgf));
  const auto first = first_occurrences(sgf);
  for (std::size_t k = 0; k < std::size(kPropertyColumns); ++k) {
    const auto value = value_at(sgf, first[k]);
    if (!value) continue;
    const std::string_view name = kPropertyColumns[k].second;
    if (name == "Komi") {
      const auto komi = parse_decimal(*value);
      fields[k + 1] = komi ? Value(*komi) : Value();
    } else if (name == "Handicap") {
      const auto handicap = parse_whole(*value);
      fields[k + 1] = handicap ? Value(*handicap) : Value();
    } else {
      fields[k + 1] = Value(std::string(*value));
    }
  }
  return fields;
}

}  // namespace sgf_metadata

Row GamesDatabase::extract_sgf_metadata(std::string_view sgf) {
  Row meta;
  const auto& names = sgf_metadata::columns();
  sgf_metadata::Fields fields = sgf_metadata::read(sgf);
  for (std::size_t k = 0; k < fields.size(); ++k)
    if (fields[k]) meta.set(names[k], std::move(*fields[k]));
  return meta;
}

// The ";" that opens the first game tree: the first "(" followed by ";", with only blanks
// (space, tab, CR, LF) between them, as editors that pretty-print records write it.
std::size_t sgf_tree_start(std::string_view sgf) {
  for (std::size_t open = sgf.find('('); open != std::string_view::npos; open = sgf.find('(', open + 1)) {
    const std::size_t next = sgf.find_first_not_of(" \t\r\n", open + 1);
    if (next != std::string_view::npos && sgf[next] == ';') return next;
  }
  return std::string_view::npos;
}

std::string GamesDatabase::extract_main_line(std::string_view sgf) {
  std::string moves;
  const std::size_t start = sgf_tree_start(sgf);
  if (start == std::string_view::npos) return moves;
  std::size_t i = start;
  while (i < sgf.size()) {
    const char c = sgf[i];
    if (c == '(') {
      i = skip_group(sgf, i);
      continue;
    }
    if (c == ')') break;
    if (c != ';') {
      ++i;
      continue;
    }
    // A node records a move only when B or W and "[" follow the ";" directly; otherwise the
    // characters looked at are passed over, whatever they are.
    if (i + 1 >= sgf.size()) break;
    const char colour = sgf[i + 1];
    if (colour != 'B' && colour != 'W') {
      i += 2;
      continue;
    }
    if (i + 2 >= sgf.size()) break;
    if (sgf[i + 2] != '[') {
      i += 3;
      continue;
    }
    const std::size_t close = sgf.find(']', i + 3);
    if (close == std::string_view::npos) break;
    moves += ';';
    moves += colour;
    moves += '[';
    moves.append(sgf.substr(i + 3, close - (i + 3)));
    moves += ']';
    i = close + 1;
  }
  return moves;
}

std::string GamesDatabase::generate_move_hash(std::string_view move_string) {
  if (move_string.empty()) return "";
  // Pieces between ";" after the first one, at most kHashedMoves of them, joined by ";": the
  // text from just past the first ";" up to the (kHashedMoves + 1)-th ";" after it.
  std::string_view text;
  const std::size_t first = move_string.find(';');
  if (first != std::string_view::npos) {
    text = move_string.substr(first + 1);
    std::size_t pos = 0;
    for (int piece = 1; piece < kHashedMoves; ++piece) {
      pos = text.find(';', pos);
      if (pos == std::string_view::npos) break;
      ++pos;
    }
    if (pos != std::string_view::npos) {
      const std::size_t cut = text.find(';', pos);
      if (cut != std::string_view::npos) text = text.substr(0, cut);
    }
  }
  return sha256_hex(text).substr(0, 16);
}

int GamesDatabase::count_moves_in_sgf(std::string_view sgf) {
  const std::string moves = extract_main_line(sgf);
  return static_cast<int>(std::count(moves.begin(), moves.end(), ';'));
}

}  // namespace tavo
