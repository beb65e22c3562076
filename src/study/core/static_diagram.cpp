#include "study/core/static_diagram.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tavo {

namespace {

constexpr int kGrid = 19;

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool joins_previous_value(char c) { return c == ']' || c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// One left-to-right pass over the text that reports the main line as events, so that
// callers which only need the moves never hold every node in memory. No recursion: a record
// nested a hundred thousand levels deep costs one bit per level.
//   sink.node()                         a new, empty node
//   sink.property(id, value)            a new property on the current node
//   sink.more_value(value)              one more value for the current node's last property
template <class Sink>
void scan_main_line(std::string_view text, Sink& sink) {
  const std::size_t n = text.size();
  long long depth = 0;
  long long skip = 0;
  // entered[d]: a child tree has been entered at depth d. A second child is a variation.
  std::vector<bool> entered;
  bool have_node = false;
  std::string ident;     // current property identifier, empty when none
  std::string last_id;   // identifier of the current node's last property
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '[') {
      std::size_t j = i + 1;
      while (j < n && text[j] != ']') j += (text[j] == '\\') ? 2 : 1;
      const std::size_t end = std::min(j, n);
      if (skip == 0 && have_node && !ident.empty()) {
        const std::string_view value = text.substr(i + 1, end - (i + 1));
        if (last_id == ident && i > 0 && joins_previous_value(text[i - 1])) {
          sink.more_value(value);
        } else {
          sink.property(ident, value);
          last_id = ident;
        }
      }
      i = end + 1;
      continue;
    }
    if (skip > 0) {
      if (c == '(') ++skip;
      else if (c == ')') --skip;
      ++i;
      continue;
    }
    if (c == '(') {
      const auto d = static_cast<std::size_t>(depth > 0 ? depth : 0);
      if (depth > 0 && d < entered.size() && entered[d]) {
        skip = 1;
      } else {
        if (depth > 0) {
          if (entered.size() <= d) entered.resize(d + 1, false);
          entered[d] = true;
        }
        ++depth;
        if (depth > 0) {
          const auto nd = static_cast<std::size_t>(depth);
          if (nd < entered.size()) entered[nd] = false;
        }
      }
      ++i;
    } else if (c == ')') {
      --depth;
      ++i;
    } else if (c == ';') {
      sink.node();
      have_node = true;
      ident.clear();
      last_id.clear();
      ++i;
    } else if (is_capital(c)) {
      std::size_t j = i;
      while (j < n && is_capital(text[j])) ++j;
      ident.assign(text.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
}

struct NodeListSink {
  std::vector<SgfNode> nodes;
  void node() { nodes.emplace_back(); }
  void property(const std::string& id, std::string_view value) {
    nodes.back().push_back(SgfProperty{id, {std::string(value)}});
  }
  void more_value(std::string_view value) { nodes.back().back().values.emplace_back(value); }
};

std::optional<Point> decode_point(std::string_view v) {
  if (v.size() != 2 || v == "tt") return std::nullopt;
  const int x = static_cast<unsigned char>(v[0]) - 'a';
  const int y = static_cast<unsigned char>(v[1]) - 'a';
  if (x < 0 || x >= kGrid || y < 0 || y >= kGrid) return std::nullopt;
  return Point{x, y};
}

struct MainLineSink {
  MainLine line;
  bool keep_passes = false;
  // Stones placed so far: setup is read only before the first, and passes do not count.
  std::size_t placed = 0;
  // The colour of the setup property being read, EMPTY when the last property adds nothing.
  StoneColor setup_color = StoneColor::EMPTY;
  // Stones already listed, by colour and point: repeats are dropped so that a record full of
  // "aa:ss" ranges cannot grow the list beyond two stones per point.
  std::array<std::array<bool, kGrid * kGrid>, 3> listed{};

  void add_setup_stone(const Point& p) {
    bool& seen = listed[static_cast<int>(setup_color)][p.first * kGrid + p.second];
    if (seen) return;
    seen = true;
    line.setup.push_back(MoveRecord{p.first, p.second, setup_color});
  }

  void add_setup_value(std::string_view v) {
    if (const auto colon = v.find(':'); colon != std::string_view::npos) {
      const auto a = decode_point(v.substr(0, colon));
      const auto b = decode_point(v.substr(colon + 1));
      if (!a || !b) return;
      const auto [x1, x2] = std::minmax(a->first, b->first);
      const auto [y1, y2] = std::minmax(a->second, b->second);
      for (int x = x1; x <= x2; ++x)
        for (int y = y1; y <= y2; ++y) add_setup_stone({x, y});
      return;
    }
    if (const auto p = decode_point(v)) add_setup_stone(*p);
  }

  void node() { setup_color = StoneColor::EMPTY; }

  void property(const std::string& id, std::string_view value) {
    setup_color = StoneColor::EMPTY;
    if ((id == "AB" || id == "AW") && placed == 0) {
      setup_color = id == "AB" ? StoneColor::BLACK : StoneColor::WHITE;
      add_setup_value(value);
    } else if (id == "B" || id == "W") {
      // Passes and off-grid points take no move number.
      const StoneColor color = id == "B" ? StoneColor::BLACK : StoneColor::WHITE;
      if (const auto p = decode_point(value)) {
        line.moves.push_back(MoveRecord{p->first, p->second, color});
        ++placed;
      } else if (keep_passes) {
        line.moves.push_back(MoveRecord{PASS_COORD, PASS_COORD, color});
      }
    }
  }

  void more_value(std::string_view value) {
    if (setup_color != StoneColor::EMPTY) add_setup_value(value);
  }
};

}  // namespace

std::vector<SgfNode> sgf_main_line_nodes(std::string_view sgf) {
  NodeListSink sink;
  scan_main_line(sgf, sink);
  return std::move(sink.nodes);
}

MainLine parse_main_line(std::string_view sgf) {
  MainLineSink sink;
  scan_main_line(sgf, sink);
  return std::move(sink.line);
}

MainLine parse_main_line_with_passes(std::string_view sgf) {
  MainLineSink sink;
  sink.keep_passes = true;
  scan_main_line(sgf, sink);
  return std::move(sink.line);
}

void StaticDiagram::add_move(int x, int y, StoneColor color, int move_number) {
  const Point p{x, y};
  if (auto it = stones.find(p); it == stones.end()) {
    stones.emplace(p, DiagramStone{color, move_number});
  } else {
    auto& list = overlaps[p];
    if (list.empty()) list.push_back(it->second.move_number);
    list.push_back(move_number);
  }
  moves.push_back(DiagramMove{x, y, color, move_number});
}

std::vector<std::string> StaticDiagram::get_footnotes() const {
  std::vector<std::string> out;
  for (const auto& [point, numbers] : overlaps)
    for (std::size_t i = 1; i < numbers.size(); ++i)
      out.push_back(std::to_string(numbers[i]) + " at " + std::to_string(numbers.front()));
  // Sorted as text on purpose: the diagram board relies on this order.
  std::sort(out.begin(), out.end());
  return out;
}

StaticDiagramRenderer::StaticDiagramRenderer(std::string_view sgf) {
  MainLine line = parse_main_line(sgf);
  setup = std::move(line.setup);
  moves = std::move(line.moves);
  total_moves = static_cast<int>(moves.size());
}

std::vector<StaticDiagram> StaticDiagramRenderer::generate_diagrams(std::string_view mode,
                                                                     int moves_per_diagram) const {
  const int n = total_moves;
  std::vector<StaticDiagram> out;
  if (mode == "all") {
    out.push_back(_create_diagram(0, n));
  } else if (mode == "2" || mode == "3" || mode == "4") {
    const int k = mode[0] - '0';
    const int p = n / k;
    for (int i = 0; i < k; ++i) out.push_back(_create_diagram(i * p, i == k - 1 ? n : (i + 1) * p));
  } else if (mode == "moves") {
    // A size below 1 would never reach the end of the game.
    const int m = std::max(1, moves_per_diagram);
    for (int s = 0; s < n; s += m) out.push_back(_create_diagram(s, std::min(n, s + m)));
  }
  return out;
}

StaticDiagram StaticDiagramRenderer::_create_diagram(int start, int end) const {
  StaticDiagram d(start < total_moves ? start + 1 : start, end);
  const int from = std::max(start, 0);
  const int to = std::min(end, total_moves);
  for (int i = from; i < to; ++i) {
    const MoveRecord& m = moves[static_cast<std::size_t>(i)];
    d.add_move(m.x, m.y, m.color, i + 1);
  }
  return d;
}

std::optional<MoveRecord> StaticDiagramRenderer::get_move_at(int n) const {
  if (n < 1 || n > total_moves) return std::nullopt;
  return moves[static_cast<std::size_t>(n - 1)];
}

}  // namespace tavo
