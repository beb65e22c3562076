/*
 * Draws a whole board onto a Canvas. draw_board clears the canvas and then draws, in this order:
 * the fill, the grid, star points for square 9, 13 and 19 boards, a stone at each intersection,
 * and finally the labels. cell_size, board_color and show_coordinates come from the settings once,
 * in the constructor. coordinates_mode, coordinate_style and border_thickness are read again on
 * each draw. coordinate_label and point_label use the same label tables, so texts that name points
 * match the drawn labels.
 */
#include "rendering/board_renderer.h"
#include "rendering/coordinate_labels.h"

#include <string>

namespace tavo {

namespace {

// Both tables hold 19 characters and label indexes them 1-based; STANDARD_LETTERS has no I.
constexpr const char* NUMERIC_ALPHA = "123456789ABCDEFGHIJ";
constexpr const char* STANDARD_LETTERS = "ABCDEFGHJKLMNOPQRST";
constexpr int LABEL_OFFSET = 15;
constexpr int STAR_RADIUS = 3;

// The renderer's star points, in drawing order.
std::vector<BoardPoint> drawn_star_points(int num_x, int num_y) {
  // Non-square boards get no star points, and neither do square sizes other than 19, 13 and 9.
  if (num_x != num_y) return {};
  switch (num_x) {
    case 19: return {{4, 4}, {10, 10}, {16, 4}, {4, 16}, {16, 16}, {4, 10}, {10, 4}, {16, 10}, {10, 16}};
    case 13: return {{4, 4}, {7, 7}, {10, 4}, {4, 10}, {10, 10}};
    case 9: return {{3, 3}, {5, 5}, {7, 3}, {3, 7}, {7, 7}};
    default: return {};
  }
}

std::string label(int position, const char* symbols) {
  // Positions outside 1 ... 19 are written as decimal numbers, for example 20 as "20", so the
  // tables are never read out of range.
  if (position >= 1 && position <= 19) return std::string(1, symbols[position - 1]);
  return std::to_string(position);
}

// Whole part of cell x percent / 100 for the number on a marker.
int number_font_size(int cell, size_t characters) {
  const int percent = characters <= 1 ? 43 : characters == 2 ? 41 : 30;
  const long scaled = static_cast<long>(cell) * percent;
  return static_cast<int>(scaled >= 0 ? scaled / 100 : -((-scaled) / 100));
}

}  // namespace

GoBoardRenderer::GoBoardRenderer(Canvas& target, const GoBoard& drawn, nlohmann::json display_settings,
                                 int cell, int margin_px)
    : canvas(&target),
      board(&drawn),
      settings(std::move(display_settings)),
      cell_size(cell),
      margin(margin_px),
      num_x(drawn.num_x()),
      num_y(drawn.num_y()) {
  // A numeric cell_size setting overrides the cell argument given to the constructor.
  if (const nlohmann::json* v = setting("cell_size"); v && v->is_number()) cell_size = v->get<int>();
  // An empty board_color string keeps the appearance default.
  if (const nlohmann::json* v = setting("board_color"); v && v->is_string() && !v->get_ref<const std::string&>().empty())
    appearance.board_color = v->get<std::string>();
  if (const nlohmann::json* v = setting("show_coordinates"); v && v->is_boolean()) show_coordinates = v->get<bool>();
}

const nlohmann::json* GoBoardRenderer::setting(const char* key) const {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

// The columns and rows arguments are ignored; draw_board reads the grid size from the board.
void GoBoardRenderer::resize_board(int, int, int cell, int margin_px) {
  cell_size = cell;
  margin = margin_px;
  draw_board();
}

void GoBoardRenderer::draw_board() {
  // Reading the size again on every draw picks up a board whose size has changed since
  // construction.
  num_x = board->num_x();
  num_y = board->num_y();
  // This also deletes items that owners drew, so owners must draw their items again afterwards.
  canvas->delete_all();

  // The fill spans only from the first line to the last, so the margin stays unpainted.
  const double left = pixel_x(1), right = pixel_x(num_x);
  const double top = pixel_y(1), bottom = pixel_y(num_y);

  ShapeStyle fill;
  fill.fill = appearance.board_color;
  canvas->create_rectangle(left, top, right, bottom, fill);

  double thickness = 1;
  if (const nlohmann::json* v = setting("border_thickness"); v && v->is_number()) thickness = v->get<double>();
  // border_thickness scales only the four outer lines; for example, line width 1 with thickness 2
  // draws edges 2 wide.
  const double edge_width = appearance.grid_line_width * thickness;
  LineStyle line;
  line.color = appearance.line_color;
  for (int x = 1; x <= num_x; ++x) {
    line.width = (x == 1 || x == num_x) ? edge_width : appearance.grid_line_width;
    canvas->create_line(pixel_x(x), top, pixel_x(x), bottom, line);
  }
  for (int y = 1; y <= num_y; ++y) {
    line.width = (y == 1 || y == num_y) ? edge_width : appearance.grid_line_width;
    canvas->create_line(left, pixel_y(y), right, pixel_y(y), line);
  }

  ShapeStyle star;
  star.fill = appearance.line_color;
  for (BoardPoint p : drawn_star_points(num_x, num_y)) {
    const double cx = pixel_x(p.x), cy = pixel_y(p.y);
    canvas->create_oval(cx - STAR_RADIUS, cy - STAR_RADIUS, cx + STAR_RADIUS, cy + STAR_RADIUS, star);
  }

  // Every intersection is passed to draw_stone, and empty ones draw nothing.
  for (int x = 1; x <= num_x; ++x)
    for (int y = 1; y <= num_y; ++y) draw_stone(pixel_x(x), pixel_y(y), board->get_stone(x, y));

  if (show_coordinates) draw_coordinates();
}

void GoBoardRenderer::draw_coordinates() {
  const nlohmann::json* mode = setting("coordinates_mode");
  // A string "No" hides the labels. "2 side", or no setting at all, labels all four sides. Any
  // other value labels only the bottom and the left.
  if (mode && mode->is_string() && mode->get_ref<const std::string&>() == "No") return;
  // Without the setting labels are shown, so the default mode is "2 side".
  const bool two_sides = !mode || (mode->is_string() && mode->get_ref<const std::string&>() == "2 side");

  const nlohmann::json* style = setting("coordinate_style");
  const char* symbols =
      style && style->is_string() && style->get_ref<const std::string&>() == "standard_letters" ? STANDARD_LETTERS
                                                                                              : NUMERIC_ALPHA;
  TextStyle text;
  text.color = "black";
  text.font = FontSpec{"Arial", 10, false};

  const double left = margin - LABEL_OFFSET;
  const double right = pixel_x(num_x) + LABEL_OFFSET;
  const double top = margin - LABEL_OFFSET;
  const double bottom = pixel_y(num_y) + LABEL_OFFSET;
  for (int x = 1; x <= num_x; ++x) {
    const std::string s = label(x, symbols);
    canvas->create_text(pixel_x(x), bottom, s, text);
    if (two_sides) canvas->create_text(pixel_x(x), top, s, text);
  }
  for (int y = 1; y <= num_y; ++y) {
    // Rows are counted from the bottom: on 19 lines, y = 1 (the top row) gets label 19, which is
    // "J" in numeric_alpha.
    const std::string s = label(num_y - y + 1, symbols);
    canvas->create_text(left, pixel_y(y), s, text);
    if (two_sides) canvas->create_text(right, pixel_y(y), s, text);
  }
}

void GoBoardRenderer::draw_stone(double x, double y, std::string_view stone) {
  if (std::optional<StoneValue> v = StoneValue::from_text(stone)) draw_stone(x, y, *v);
}

void GoBoardRenderer::draw_stone(double x, double y, const StoneValue& stone) {
  if (stone.is_none()) return;
  // The disc sits 2 px inside its cell; with cell 30 it spans x - 13 to x + 13.
  const double half = cell_size / 2.0;
  const bool black_disc = stone.is_black_disc();

  ShapeStyle disc;
  disc.fill = black_disc ? appearance.black_stone_color : appearance.white_stone_color;
  // Only the plain black stone is outlined in its own colour; every other disc, markers included,
  // gets a black outline.
  disc.outline = stone == StoneValue::black() ? appearance.black_stone_color : "black";
  disc.width = appearance.stone_outline_width;
  disc.tags = {std::string(STONE_TAG)};
  canvas->create_oval(x - half + 2, y - half + 2, x + half - 2, y + half - 2, disc);
  if (!stone.is_marker()) return;

  const std::string number = stone.number_text();
  TextStyle text;
  // The number takes the opposite stone colour so that it stands out against the disc.
  text.color = black_disc ? appearance.white_stone_color : appearance.black_stone_color;
  text.font = FontSpec{"Arial", number_font_size(cell_size, number.size()), true};
  text.tags = {std::string(TEXT_TAG)};
  canvas->create_text(x, y, number, text);
}

std::string coordinate_label(int position, std::string_view style) {
  return label(position, style == "standard_letters" ? STANDARD_LETTERS : NUMERIC_ALPHA);
}

std::string point_label(int x, int y, std::string_view style, int board_lines) {
  // This converts from 0-based, top-origin points: x 5, y 11 on 19 lines gives labels 6 and 8,
  // which is "F-H" in standard_letters.
  return coordinate_label(x + 1, style) + "-" + coordinate_label(board_lines - y, style);
}

}  // namespace tavo
