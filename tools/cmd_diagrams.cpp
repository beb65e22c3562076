/*
 * Turns the main line of one game, read from an SGF file or from a games database, into book
 * diagrams. It prints them as JSON, as text boards or as SVG pages. parse_options checks the
 * arguments, and StaticDiagramRenderer cuts the game into StaticDiagram objects. The text and SVG
 * paths share sheet_grid, sheet_footnotes and heading, so both number stones from 1 in each
 * diagram, while JSON keeps the game's move numbers. sheet_grid rebuilds the position before a
 * diagram from the renderer's setup and moves, then lays the diagram's numbered stones over it.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/go_board.h"
#include "cli.h"
#include "cli_games_common.h"
#include "rendering/board_geometry.h"
#include "rendering/board_renderer.h"
#include "rendering/recording_canvas.h"
#include "rendering/svg_canvas.h"
#include "study/core/static_diagram.h"

namespace tavo::cli {
namespace {

constexpr const char* kUsage =
    "usage: tavo-study-cli diagrams (FILE.sgf | --db PATH --game ID) [--mode all|2|3|4|moves]\n"
    "                               [--moves-per-diagram N] [--format json|text|svg] [--out DIR]\n"
    "\n"
    "The book diagrams of a game: its main line cut into diagrams, every move shown at its\n"
    "point even when captured later, a move played where an earlier move of the same diagram\n"
    "stands listed as a footnote (\"12 at 3\").\n"
    "\n"
    "  FILE.sgf                 an SGF game record\n"
    "  --db PATH --game ID      the game with that Game_ID in a games database (games.db)\n"
    "  --mode MODE              all (one diagram, the default), 2, 3 or 4 (that many diagrams)\n"
    "                           or moves (--moves-per-diagram moves each)\n"
    "  --moves-per-diagram N    moves per diagram in mode moves (default 25)\n"
    "  --format FORMAT          json (default), text or svg\n"
    "  --out DIR                the folder for --format svg (created when missing)\n"
    "\n"
    "json: one object with \"setup\" and \"moves\" as [x, y, \"B\"|\"W\"] (0-based column and row\n"
    "from the top left; moves in playing order, move n is element n) and \"diagrams\", each with\n"
    "\"start_move\", \"end_move\", \"footnotes\" and \"stones\" as [x, y, \"B\"|\"W\", move], all\n"
    "with the game's move numbers.\n"
    "\n"
    "text and svg number the stones like a book: each diagram counts from 1 at its first\n"
    "move (in a diagram of moves 26-50, move 26 is printed 1), footnotes too; the heading\n"
    "names the game's move numbers. Stones already on the board when the diagram begins\n"
    "are printed without numbers.\n"
    "text: each diagram as 19 rows of 19 points: '.' empty, '+' star point, 'X' and 'O' black\n"
    "and white stones already on the board, N a black move, (N) a white move; its footnotes\n"
    "one per line under it.\n"
    "svg: one printable page per diagram, written to DIR as diagram-01.svg, diagram-02.svg, ...;\n"
    "the paths written are printed one per line.\n";

// This board size is used for every grid, text row and star point here.
constexpr int kGrid = 19;

struct Options {
  std::optional<std::string> file;
  std::optional<std::string> db;
  // Only read when --game is given; it stays 0 for a file.
  long game_id = 0;
  std::string mode = "all";
  int moves_per_diagram = 25;
  std::string format = "json";
  std::optional<std::string> out_dir;
};

// The source checks run in this order: more than one positional, a file mixed with --db or --game,
// neither source given, then --db without --game or the reverse.
Options parse_options(const ParsedArgs& parsed) {
  Options o;
  if (parsed.positional.size() > 1) throw UsageError{"unexpected argument '" + parsed.positional[1] + "'"};
  if (!parsed.positional.empty()) o.file = parsed.positional.front();
  o.db = parsed.get("--db");
  const auto game = parsed.get("--game");
  if (o.file && (o.db || game)) throw UsageError{"give either FILE.sgf or --db PATH --game ID, not both"};
  if (!o.file && !o.db && !game) throw UsageError{"give FILE.sgf or --db PATH --game ID"};
  if (!o.file && (!o.db || !game)) throw UsageError{"--db PATH and --game ID go together"};
  if (o.file && o.file->empty()) throw UsageError{"the file name is empty"};
  if (o.db && o.db->empty()) throw UsageError{"--db needs a path"};
  // o.db itself only serves these checks; the path is later read again from --db by games_db_file.
  if (game) o.game_id = parse_long("--game", *game);

  o.mode = parsed.get("--mode").value_or("all");
  if (o.mode != "all" && o.mode != "2" && o.mode != "3" && o.mode != "4" && o.mode != "moves")
    throw UsageError{"unknown mode '" + o.mode + "' (use all, 2, 3, 4 or moves)"};
  if (auto n = parsed.get("--moves-per-diagram")) {
    const long v = parse_long("--moves-per-diagram", *n);
    // The cap is INT_MAX because the value is narrowed to int. The option is accepted with any
    // mode and passed on whether the mode is moves or not.
    if (v < 1 || v > INT_MAX) throw UsageError{"option --moves-per-diagram needs a number of at least 1"};
    o.moves_per_diagram = static_cast<int>(v);
  }
  o.format = parsed.get("--format").value_or("json");
  if (o.format != "json" && o.format != "text" && o.format != "svg")
    throw UsageError{"unknown format '" + o.format + "' (use json, text or svg)"};
  o.out_dir = parsed.get("--out");
  // svg is the only format that writes files, so it alone needs --out and the other formats refuse
  // it.
  if (o.format == "svg" && (!o.out_dir || o.out_dir->empty())) throw UsageError{"--format svg needs --out DIR"};
  if (o.format != "svg" && o.out_dir) throw UsageError{"--out is only used with --format svg"};
  return o;
}

std::string read_sgf_file(const std::string& path) {
  std::error_code ec;
  // A folder is reported as such before it is opened as a stream.
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("cannot read '" + path + "': it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
  std::ostringstream text;
  // The whole file is read in binary mode, so the text is passed on byte for byte.
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
  return text.str();
}

// The SGF text of one game of a games database. A missing file is an error rather than a new,
// empty database left behind by a mistyped path.
std::string read_sgf_from_games_db(const ParsedArgs& parsed, long game_id) {
  const std::filesystem::path file = games_db_file(parsed);
  std::error_code ec;
  // The existence check comes first because open_games_db_to_read falls back to the writing open
  // for a missing file.
  if (!std::filesystem::is_regular_file(file, ec))
    throw std::runtime_error("cannot open games database " + file.string() + ": no such file");
  const std::unique_ptr<GamesDatabase> db = open_games_db_to_read(parsed);
  const std::optional<Row> game = db->get_game(game_id);
  if (!game) throw std::runtime_error(fmt::format("no game {} in games database {}", game_id, file.string()));
  // The game row's SGF column holds the record text.
  return game->get_text("SGF");
}

// A SimpleText value of the record (escapes removed, line breaks as blanks).
std::string simple_text(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // A backslash escapes the next character, and an escaped line break is dropped. So a
    // backslash, a newline and b gives ab, while an unescaped newline between a and b gives a
    // blank. In an escaped CR LF pair only the CR is dropped, and the LF still becomes a blank. A
    // backslash at the very end is kept.
    if (c == '\\' && i + 1 < raw.size()) {
      c = raw[++i];
      if (c == '\n' || c == '\r') continue;  // soft line break
    }
    out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  return out;
}

struct GameInfo {
  std::string black;
  std::string white;
};

GameInfo game_info(const std::vector<SgfNode>& nodes) {
  GameInfo info;
  if (nodes.empty()) return info;
  // Only the root node is read, and the first PB or PW property with a value wins.
  for (const SgfProperty& p : nodes.front()) {
    if (p.values.empty()) continue;
    if (p.id == "PB" && info.black.empty()) info.black = simple_text(p.values.front());
    if (p.id == "PW" && info.white.empty()) info.white = simple_text(p.values.front());
  }
  return info;
}

const char* colour_letter(StoneColor c) { return c == StoneColor::BLACK ? "B" : "W"; }

// The number a book prints for a move of the diagram: 1 at its first move.
int shown_number(const StaticDiagram& d, int move) { return move - d.start_move + 1; }

// The stones on the board when move `move` is played: setup and earlier moves with captures.
GoBoard position_before(const StaticDiagramRenderer& game, int move) {
  GoBoard board(kGrid, kGrid);
  const auto place = [&](const MoveRecord& m) {
    // Moves are 0-based and GoBoard points are 1-based, hence the +1.
    board.set_stone(m.x + 1, m.y + 1, m.color == StoneColor::BLACK ? StoneValue::black() : StoneValue::white());
  };
  for (const MoveRecord& s : game.setup) place(s);
  // The range is clamped so that move 1 or less gives the setup alone, and a move past the end
  // gives the final position.
  const int last = std::max(0, std::min(move - 1, game.total_moves));
  for (int n = 1; n <= last; ++n) place(game.moves[n - 1]);
  return board;
}

// What a diagram prints: earlier stones plain, the diagram's stones with their shown numbers
// (a diagram stone covers an earlier stone on its point). 1-based like GoBoard.
GoBoard sheet_grid(const StaticDiagramRenderer& game, const StaticDiagram& d) {
  const GoBoard before = position_before(game, d.start_move);
  GoBoard grid(kGrid, kGrid);
  for (int x = 1; x <= kGrid; ++x)
    for (int y = 1; y <= kGrid; ++y) grid.set_point(x, y, before.get_stone(x, y));
  // Each diagram stone replaces whatever stood on its point and carries its shown number, not the
  // game's.
  for (const auto& [p, stone] : d.stones)
    grid.set_point(p.first + 1, p.second + 1,
                   StoneValue::numbered(stone.color == StoneColor::BLACK,
                                        static_cast<std::uint32_t>(shown_number(d, stone.move_number))));
  return grid;
}

struct Footnote {
  std::string text;  // shown numbers, "12 at 3"
  // Both moves when the footnote names two moves of the diagram.
  std::optional<std::pair<DiagramMove, DiagramMove>> moves;  // later, first
};

std::optional<int> whole_number(const std::string& s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars must consume the whole text, so '12 ' or '+12' yields nothing.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The footnotes renumbered as the stones are, in playing order of the later move.
std::vector<Footnote> sheet_footnotes(const StaticDiagram& d) {
  std::map<int, DiagramMove> by_number;
  // This maps the game's move number to the diagram move, so a footnote's numbers can be checked
  // and its moves found.
  for (const DiagramMove& m : d.moves) by_number[m.move_number] = m;
  std::vector<Footnote> out;
  for (const std::string& note : d.get_footnotes()) {
    const auto at = note.find(" at ");
    std::optional<int> later, first;
    if (at != std::string::npos) {
      later = whole_number(note.substr(0, at));
      first = whole_number(note.substr(at + 4));
    }
    // A note that does not read 'N at M', or that names a move outside this diagram, is kept word
    // for word, without moves.
    if (!later || !first || !by_number.contains(*later) || !by_number.contains(*first)) {
      out.push_back({note, std::nullopt});
      continue;
    }
    // With the diagram starting at move 26, '30 at 27' becomes '5 at 2'.
    out.push_back({fmt::format("{} at {}", shown_number(d, *later), shown_number(d, *first)),
                   std::make_pair(by_number[*later], by_number[*first])});
  }
  std::stable_sort(out.begin(), out.end(), [](const Footnote& a, const Footnote& b) {
    // Notes with two moves come first, ordered by the later move and then by the first. Notes
    // without moves follow, and stable_sort keeps their original order.
    if (!a.moves || !b.moves) return a.moves.has_value() && !b.moves.has_value();
    return std::pair(a.moves->first.move_number, a.moves->second.move_number) <
           std::pair(b.moves->first.move_number, b.moves->second.move_number);
  });
  return out;
}

std::string heading(const StaticDiagram& d, std::size_t index, std::size_t count) {
  std::string h = fmt::format("Diagram {} of {}: ", index + 1, count);
  if (d.moves.empty()) return h + "no moves";
  if (d.start_move == d.end_move) return h + fmt::format("move {}, numbered 1", d.start_move);
  // For moves 26 to 50 this reads 'moves 26-50, numbered 1-25'.
  return h + fmt::format("moves {}-{}, numbered 1-{}", d.start_move, d.end_move, shown_number(d, d.end_move));
}

// ---- json ----

int print_diagrams_json(const StaticDiagramRenderer& game, const std::vector<StaticDiagram>& diagrams) {
  using nlohmann::ordered_json;
  const auto records = [](const std::vector<MoveRecord>& list) {
    ordered_json a = ordered_json::array();
    for (const MoveRecord& m : list) a.push_back({m.x, m.y, colour_letter(m.color)});
    return a;
  };
  ordered_json out = ordered_json::object();
  out["setup"] = records(game.setup);
  out["moves"] = records(game.moves);
  out["diagrams"] = ordered_json::array();
  for (const StaticDiagram& d : diagrams) {
    std::vector<std::pair<Point, DiagramStone>> stones(d.stones.begin(), d.stones.end());
    // d.stones pairs each point with its stone; sorting by move number lists them in playing
    // order, whatever order the container holds them in.
    std::sort(stones.begin(), stones.end(),
              [](const auto& a, const auto& b) { return a.second.move_number < b.second.move_number; });
    ordered_json s = ordered_json::array();
    for (const auto& [p, stone] : stones)
      s.push_back({p.first, p.second, colour_letter(stone.color), stone.move_number});
    out["diagrams"].push_back(ordered_json{{"start_move", d.start_move},
                                           {"end_move", d.end_move},
                                           {"footnotes", d.get_footnotes()},
                                           {"stones", std::move(s)}});
  }
  // This is compact JSON on one line, unlike the indented print_json output; footnotes keep the
  // game's numbering.
  const std::string text = out.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// ---- text ----

std::string text_cell(const StoneValue& v) {
  switch (v.kind()) {
    case StoneValue::Kind::Black: return "X";
    case StoneValue::Kind::White: return "O";
    case StoneValue::Kind::NumberedBlack: return v.number_text();
    case StoneValue::Kind::NumberedWhite: return "(" + v.number_text() + ")";
    default: return ".";
  }
}

int print_text(const StaticDiagramRenderer& game, const std::vector<StaticDiagram>& diagrams) {
  std::string out;
  for (std::size_t i = 0; i < diagrams.size(); ++i) {
    const StaticDiagram& d = diagrams[i];
    const GoBoard grid = sheet_grid(game, d);
    std::array<std::array<std::string, kGrid>, kGrid> cells;  // [row][column]
    // width ends as the widest cell text in the whole grid, and every cell is right-aligned in
    // width+1 columns. A widest cell '(123)' makes every column 6 wide, with at least one space
    // before each cell.
    std::size_t width = 1;
    for (int y = 0; y < kGrid; ++y)
      for (int x = 0; x < kGrid; ++x) {
        cells[y][x] = text_cell(grid.get_stone(x + 1, y + 1));
        width = std::max(width, cells[y][x].size());
      }
    // Star points only show on empty points.
    for (BoardPoint p : star_points(kGrid, kGrid))
      if (cells[p.y - 1][p.x - 1] == ".") cells[p.y - 1][p.x - 1] = "+";

    // A blank line separates consecutive diagrams.
    if (i > 0) out += "\n";
    out += heading(d, i, diagrams.size()) + "\n";
    for (const auto& row : cells) {
      std::string line;
      for (const std::string& c : row) line += fmt::format("{:>{}}", c, width + 1);
      out += line + "\n";
    }
    for (const Footnote& f : sheet_footnotes(d)) out += f.text + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// ---- svg ----

constexpr int kBoardSide = 720;  // canvas side of the board, as a diagram window of that size
constexpr int kPagePad = 24;
constexpr int kHeader = 60;
constexpr int kNoteCell = 30;    // stone size of the footnote stones
constexpr int kNoteWidth = 120;  // one footnote: stone, "at", stone
constexpr int kNoteRow = 38;

std::string svg_page(const StaticDiagramRenderer& game, const GameInfo& info, const StaticDiagram& d,
                     std::size_t index, std::size_t count) {
  const BoardGeometry geometry = BoardGeometry::for_side(kBoardSide);
  const GoBoard grid = sheet_grid(game, d);
  RecordingCanvas canvas(kBoardSide, kBoardSide);
  // Paper, not wood, and no coordinates, as a book prints it: the labels sit closer to the
  // edge lines than a stone's radius and would be covered by edge stones.
  GoBoardRenderer board(canvas, grid, {{"board_color", "#FFFFFF"}, {"show_coordinates", false}}, geometry.cell,
                        geometry.margin);
  board.draw_board();
  std::vector<ItemId> drawn;
  // At this point the canvas holds only the board's items, so moving every recorded item shifts
  // just the board down and right by the page pad and the header height. The texts and footnote
  // stones drawn later are placed directly in page coordinates.
  for (const RecordingCanvas::Item& it : canvas.items()) drawn.push_back(it.id);
  for (ItemId id : drawn) canvas.move_item(id, kPagePad, kHeader);

  // The page width is 720 + 2 * 24 = 768, and titles are centred on it with the 'n' anchor.
  const double page_width = kBoardSide + 2 * kPagePad;
  TextStyle title;
  title.font = FontSpec{"Arial", 14, true};
  title.anchor = "n";
  // The players' line is left out only when both names are missing; a single missing name shows as
  // '?'.
  if (!info.black.empty() || !info.white.empty()) {
    const std::string black = info.black.empty() ? "?" : info.black;
    const std::string white = info.white.empty() ? "?" : info.white;
    canvas.create_text(page_width / 2, 12, black + " (Black) \u2013 " + white + " (White)", title);
  }
  TextStyle subtitle;
  subtitle.font = FontSpec{"Arial", 11, false};
  subtitle.anchor = "n";
  canvas.create_text(page_width / 2, 38, heading(d, index, count), subtitle);

  // Footnotes as a book prints them: the later stone "at" the stone it was played on.
  const std::vector<Footnote> notes = sheet_footnotes(d);
  // A second renderer with kNoteCell-sized stones and no margin draws the footnote stones at the
  // positions given.
  GoBoardRenderer note_stones(canvas, grid, nlohmann::json::object(), kNoteCell, 0);
  // 720 / 120 gives 6 footnotes per row.
  const int columns = (kBoardSide) / kNoteWidth;
  // Footnotes start just below the board, at 60 + 720 + 4 = 784.
  const double top = kHeader + kBoardSide + 4;
  TextStyle at;
  at.font = FontSpec{"Arial", 11, false};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Note i goes to column i % 6 and row i / 6. Note 7, for example, sits in column 1 of row 1,
    // centred at y = 784 + 19 + 38 = 841.
    const double x = kPagePad + geometry.margin + static_cast<double>(i % columns) * kNoteWidth;
    const double y = top + kNoteRow / 2.0 + static_cast<double>(i / columns) * kNoteRow;
    // A note that could not be renumbered is printed as left-anchored text.
    if (!notes[i].moves) {
      TextStyle plain = at;
      plain.anchor = "w";
      canvas.create_text(x, y, notes[i].text, plain);
      continue;
    }
    const auto& [later, first] = *notes[i].moves;
    const auto stone = [&](const DiagramMove& m) {
      return StoneValue::numbered(m.color == StoneColor::BLACK, static_cast<std::uint32_t>(shown_number(d, m.move_number)));
    };
    // The later stone is centred at x + 15, 'at' is drawn at x + 46, and the first stone is
    // centred at x + 77.
    note_stones.draw_stone(x + kNoteCell / 2.0, y, stone(later));
    canvas.create_text(x + kNoteCell + 16, y, "at", at);
    note_stones.draw_stone(x + kNoteCell + 32 + kNoteCell / 2.0, y, stone(first));
  }
  // Rows are rounded up, so 7 notes take 2 rows; with no notes the page is 784 + 16 = 800 high.
  const std::size_t rows = (notes.size() + columns - 1) / columns;
  const double page_height = top + static_cast<double>(rows) * kNoteRow + 16;
  return canvas_to_svg(canvas, page_width, page_height);
}

int write_svg(const StaticDiagramRenderer& game, const GameInfo& info, const std::vector<StaticDiagram>& diagrams,
              const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // is_directory also covers a path that exists but is not a folder.
  if (ec || !std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot write to the folder '" + dir + "'" + (ec ? ": " + ec.message() : ""));
  // File numbers use at least two digits, more when the count needs them: 9 diagrams give
  // diagram-01 to diagram-09, and 120 give diagram-001 to diagram-120.
  const int digits = std::max<int>(2, static_cast<int>(std::to_string(diagrams.size()).size()));
  for (std::size_t i = 0; i < diagrams.size(); ++i) {
    const std::filesystem::path path =
        std::filesystem::path(dir) / fmt::format("diagram-{:0{}}.svg", i + 1, digits);
    const std::string svg = svg_page(game, info, diagrams[i], i, diagrams.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << svg;
    // Closing before the check makes a failed flush show in the stream state.
    out.close();
    if (!out) throw std::runtime_error("cannot write '" + path.string() + "'");
    // Each path is printed once its file is written, so a failure part way leaves the earlier
    // pages on disk and listed.
    std::printf("%s\n", path.string().c_str());
  }
  return 0;
}

}  // namespace

int cmd_diagrams(const std::vector<std::string>& args) {
  const ParsedArgs parsed =
      parse_args(args, {"--db", "--game", "--mode", "--moves-per-diagram", "--format", "--out"}, {});
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const Options o = parse_options(parsed);
  const std::string sgf = o.file ? read_sgf_file(*o.file) : read_sgf_from_games_db(parsed, o.game_id);
  // The main line nodes are parsed only to reject a text with no game and to read the player
  // names; the renderer is built from the SGF text itself.
  const std::vector<SgfNode> nodes = sgf_main_line_nodes(sgf);
  if (nodes.empty())
    throw std::runtime_error(o.file ? "'" + *o.file + "' holds no SGF game record"
                                    : fmt::format("game {} holds no SGF game record", o.game_id));

  const StaticDiagramRenderer game(sgf);
  const std::vector<StaticDiagram> diagrams = game.generate_diagrams(o.mode, o.moves_per_diagram);
  if (o.format == "json") return print_diagrams_json(game, diagrams);
  if (o.format == "text") return print_text(game, diagrams);
  // parse_options allows only json, text and svg, and requires --out for svg, so this last case
  // needs no further check.
  return write_svg(game, game_info(nodes), diagrams, *o.out_dir);
}

}  // namespace tavo::cli
