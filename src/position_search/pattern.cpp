/*
 * Turns pattern text into a Pattern of point conditions and expands it into the variants a search
 * compares with boards. parse_pattern splits lines, reads an optional placement line, maps
 * characters through cell_of and checks shape and fit. pattern_variants maps every cell through
 * transform_point for each of the eight symmetries, optionally with swap_colours too, and drops
 * repeats.
 */
#include "position_search/pattern.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <tuple>

namespace tavo::positions {

bool cell_accepts(Cell cell, Stone stone) {
  switch (cell) {
    case Cell::Any: return true;
    case Cell::Black: return stone == Stone::Black;
    case Cell::White: return stone == Stone::White;
    case Cell::Empty: return stone == Stone::Empty;
    case Cell::EmptyOrBlack: return stone != Stone::White;
    case Cell::EmptyOrWhite: return stone != Stone::Black;
  }
  return false;
}

// Any and Empty have no colour and come back unchanged, so swapping twice returns the original
// cell.
Cell swap_colours(Cell cell) {
  switch (cell) {
    case Cell::Black: return Cell::White;
    case Cell::White: return Cell::Black;
    case Cell::EmptyOrBlack: return Cell::EmptyOrWhite;
    case Cell::EmptyOrWhite: return Cell::EmptyOrBlack;
    default: return cell;
  }
}

namespace {

std::optional<Cell> cell_of(char c) {
  switch (c) {
    case 'X': return Cell::Black;
    case 'O': return Cell::White;
    case '.': return Cell::Empty;
    case '*': return Cell::Any;
    case 'x': return Cell::EmptyOrBlack;
    case 'o': return Cell::EmptyOrWhite;
    default: return std::nullopt;
  }
}

// Only trailing blanks go; a leading blank stays in the row and is then rejected as the unknown
// character ' '.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isprint(u)) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", u);
  return buf;
}

// Reads the numbers after the two letters; each needs at least one blank before it, so 'at5 3'
// fails, as does anything after the row. 'at 4 16' gives (3, 15).
std::pair<int, int> parse_at(std::string_view line) {
  const std::string bad = "bad placement line '" + std::string(line) + "' (expected 'at COL ROW', 1 to 19)";
  std::string_view rest = line.substr(2);
  int values[2] = {0, 0};
  for (int& v : values) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos || start == 0) throw PatternError(bad);
    rest.remove_prefix(start);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || v < 1 || v > BOARD_SIZE) throw PatternError(bad);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  }
  if (!rest.empty()) throw PatternError(bad);
  return {values[0] - 1, values[1] - 1};
}

}  // namespace

Pattern parse_pattern(std::string_view text) {
  std::vector<std::string_view> lines;
  // Looping while pos <= size yields a final empty line when the text ends in a newline; the loop
  // below drops it, and empty text leaves no lines at all.
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back(trim_end(text.substr(pos, end - pos)));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  Pattern p;
  std::size_t first = 0;
  if (!lines.empty() && lines[0].substr(0, 2) == "at") {
    p.at = parse_at(lines[0]);
    first = 1;
  }
  if (first >= lines.size()) throw PatternError("the pattern has no rows");
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // The count includes the placement line, and blank lines in the middle stay in the list (as
    // errors), so this is the line's number in the file.
    const int row = static_cast<int>(i + 1);  // line number in the file
    if (line.empty()) throw PatternError("line " + std::to_string(row) + " is empty");
    if (p.width == 0) p.width = static_cast<int>(line.size());
    if (static_cast<int>(line.size()) != p.width)
      throw PatternError("line " + std::to_string(row) + " has " + std::to_string(line.size()) +
                         " points, the first row has " + std::to_string(p.width));
    for (std::size_t c = 0; c < line.size(); ++c) {
      const auto cell = cell_of(line[c]);
      if (!cell)
        throw PatternError("unknown character " + shown(line[c]) + " at line " + std::to_string(row) +
                           ", column " + std::to_string(c + 1) + " (use X O . * x o)");
      p.cells.push_back(*cell);
    }
  }
  p.height = static_cast<int>(lines.size() - first);
  if (p.width > BOARD_SIZE || p.height > BOARD_SIZE)
    throw PatternError("the pattern is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                       " points; the board has 19 x 19");
  // The placement is 0-based here: 'at 18 1' with width 3 gives 17 + 3 = 20, which exceeds 19, so
  // it is rejected.
  if (p.at && (p.at->first + p.width > BOARD_SIZE || p.at->second + p.height > BOARD_SIZE))
    throw PatternError("a " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                       " pattern placed at column " + std::to_string(p.at->first + 1) + ", row " +
                       std::to_string(p.at->second + 1) + " does not fit on the 19 x 19 board");
  return p;
}

// Mirrors use the original w and h and come before the swap: symmetry 5 on a 3 x 2 box takes (0,
// 1) to (2, 1), then to (1, 2) in the 2 x 3 image.
std::pair<int, int> transform_point(int symmetry, int x, int y, int w, int h) {
  if (symmetry & 1) x = w - 1 - x;
  if (symmetry & 2) y = h - 1 - y;
  if (symmetry & 4) std::swap(x, y);
  return {x, y};
}

std::vector<Variant> pattern_variants(const Pattern& pattern, bool anchored, bool fixed_colours,
                                      bool side_to_play) {
  if (anchored && !pattern.at) throw PatternError("an anchored pattern needs a placement");
  std::vector<Variant> out;
  // One pass keeps the colours; a second, skipped for fixed colours, repeats all eight symmetries
  // with colours swapped.
  for (int swapped = 0; swapped < (fixed_colours ? 1 : 2); ++swapped) {
    for (int s = 0; s < 8; ++s) {
      Variant v;
      v.symmetry = s;
      v.colours_swapped = swapped != 0;
      v.width = (s & 4) ? pattern.height : pattern.width;
      v.height = (s & 4) ? pattern.width : pattern.height;
      v.cells.assign(pattern.cells.size(), Cell::Any);
      v.user_cell.assign(pattern.cells.size(), 0);
      int min_x = BOARD_SIZE, min_y = BOARD_SIZE;
      // The offset is the top-left of the placed rectangle's image under the board symmetry: a 3 x
      // 2 pattern at (0, 0) under symmetry 1 covers columns 18 to 16, so fixed_x is 16.
      if (anchored) {
        for (int y = 0; y < pattern.height; ++y)
          for (int x = 0; x < pattern.width; ++x) {
            const auto [bx, by] =
                transform_point(s, pattern.at->first + x, pattern.at->second + y, BOARD_SIZE, BOARD_SIZE);
            min_x = std::min(min_x, bx);
            min_y = std::min(min_y, by);
          }
        v.fixed_x = min_x;
        v.fixed_y = min_y;
      }
      for (int y = 0; y < pattern.height; ++y)
        for (int x = 0; x < pattern.width; ++x) {
          int vx, vy;
          if (anchored) {
            std::tie(vx, vy) =
                transform_point(s, pattern.at->first + x, pattern.at->second + y, BOARD_SIZE, BOARD_SIZE);
            vx -= min_x;
            vy -= min_y;
          } else {
            std::tie(vx, vy) = transform_point(s, x, y, pattern.width, pattern.height);
          }
          const auto i = static_cast<std::size_t>(vy * v.width + vx);
          const Cell c = pattern.cell(x, y);
          v.cells[i] = swapped ? swap_colours(c) : c;
          // Records which drawn cell each variant cell came from, so a matched cell can be traced
          // back to the user's pattern.
          v.user_cell[i] = static_cast<std::uint16_t>(y * pattern.width + x);
        }
      // The symmetry number is ignored, so symmetric shapes collapse: an unanchored single X gives
      // one variant, plus one O unless colours are fixed. With side_to_play, variants of different
      // colour choice never count as equal.
      const bool seen = std::any_of(out.begin(), out.end(), [&](const Variant& o) {
        return (!side_to_play || o.colours_swapped == v.colours_swapped) && o.width == v.width && o.height == v.height && o.fixed_x == v.fixed_x && o.fixed_y == v.fixed_y &&
               o.cells == v.cells;
      });
      if (!seen) out.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace tavo::positions
