/*
 * Exercises GoBoardRenderer against a RecordingCanvas that keeps each drawn item in order, so
 * tests can check kinds, coordinates, colours, fonts and tags. The Drawn fixture sizes the
 * renderer from BoardGeometry::for_side. Each draw_board call clears the canvas and redraws the
 * fill, the vertical and then the horizontal lines, the star points, the stones column by column,
 * and the coordinate labels. Settings arrive as JSON and can be changed between draws, as can the
 * renderer's display fields.
 */
#include "rendering/board_renderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rendering/board_geometry.h"
#include "rendering/coordinate_labels.h"
#include "rendering/recording_canvas.h"

namespace tavo {
namespace {

using Item = RecordingCanvas::Item;
using Kind = RecordingCanvas::Kind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<const Item*> of_kind(const RecordingCanvas& canvas, Kind kind) {
  std::vector<const Item*> out;
  for (const Item& it : canvas.items())
    if (it.kind == kind) out.push_back(&it);
  return out;
}

// Centres of the items, as "x,y".
std::vector<std::string> centres(const std::vector<const Item*>& items) {
  std::vector<std::string> out;
  for (const Item* it : items) {
    // Four coordinates are a bounding box, so the centre is its midpoint; text items carry a
    // single anchor point, which is used as is.
    const double x = it->coords.size() == 4 ? (it->coords[0] + it->coords[2]) / 2 : it->coords[0];
    const double y = it->coords.size() == 4 ? (it->coords[1] + it->coords[3]) / 2 : it->coords[1];
    out.push_back(std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
  }
  return out;
}

// For side 900 this gives cell 47 and margin 27, so line k sits at 27 + 47 k; the renderer is
// declared last so canvas and board are built before it takes them.
struct Drawn {
  RecordingCanvas canvas;
  GoBoard board;
  GoBoardRenderer renderer;
  Drawn(int side, nlohmann::json settings, int num = 19)
      : canvas(side, side),
        board(num, num),
        renderer(canvas, board, std::move(settings), BoardGeometry::for_side(side).cell,
                 BoardGeometry::for_side(side).margin) {}
};

TEST(GoBoardRendererTest, EmptyBoardIsFillThenGridThenStarPoints) {
  Drawn d(900, {{"show_coordinates", false}});
  d.renderer.draw_board();
  const auto& items = d.canvas.items();
  // One rectangle, 19 vertical lines, 19 horizontal lines and 9 star points make 48 items; there
  // are no stones and no labels because coordinates are off.
  ASSERT_EQ(items.size(), 1u + 19 + 19 + 9);

  const Item& fill = items[0];
  EXPECT_EQ(fill.kind, Kind::Rectangle);
  // The fill covers only the grid, from margin 27 to 27 + 18 * 47 = 873, not the full 900-pixel
  // canvas.
  EXPECT_THAT(fill.coords, ElementsAre(27, 27, 873, 873));
  EXPECT_EQ(fill.fill, "#E8B06F");
  EXPECT_EQ(fill.outline, "");

  for (int i = 0; i < 19; ++i) {
    const double at = 27 + i * 47;
    const Item& vertical = items[1 + i];
    const Item& horizontal = items[20 + i];
    EXPECT_EQ(vertical.kind, Kind::Line);
    EXPECT_THAT(vertical.coords, ElementsAre(at, 27, at, 873));
    EXPECT_THAT(horizontal.coords, ElementsAre(27, at, 873, at));
    EXPECT_EQ(vertical.fill, "#000000");
    EXPECT_EQ(horizontal.width, 1);
  }

  std::vector<const Item*> stars;
  for (size_t i = 39; i < items.size(); ++i) stars.push_back(&items[i]);
  EXPECT_THAT(centres(stars), ElementsAre("168,168", "450,450", "732,168", "168,732", "732,732", "168,450",
                                          "450,168", "732,450", "450,732"));
  EXPECT_THAT(stars[0]->coords, ElementsAre(165, 165, 171, 171));
  EXPECT_EQ(stars[0]->fill, "#000000");
  EXPECT_EQ(stars[0]->outline, "");
  for (const Item& it : items) EXPECT_TRUE(it.tags.empty());
}

TEST(GoBoardRendererTest, StarPointsDependOnTheBoardSize) {
  struct Case {
    int size;
    std::vector<std::string> centres;
  };
  // 900-pixel canvas: lines at 27 + 47 k.
  const std::vector<Case> cases = {
      {13, {"168,168", "309,309", "450,168", "168,450", "450,450"}},
      {9, {"121,121", "215,215", "309,121", "121,309", "309,309"}},
      {15, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Drawn d(900, {{"show_coordinates", false}}, c.size);
    d.renderer.draw_board();
    EXPECT_THAT(centres(of_kind(d.canvas, Kind::Oval)), ElementsAreArray(c.centres));
    EXPECT_EQ(of_kind(d.canvas, Kind::Line).size(), 2u * c.size);
  }
}

TEST(GoBoardRendererTest, BorderThicknessWidensOnlyTheEdgeLines) {
  Drawn d(900, {{"show_coordinates", false}, {"border_thickness", 2.5}}, 9);
  d.renderer.draw_board();
  std::vector<double> widths;
  for (const Item* line : of_kind(d.canvas, Kind::Line)) widths.push_back(line->width);
  // Only the first and last line of each direction take border_thickness; widths are listed
  // verticals first, then horizontals, matching the drawing order.
  const std::vector<double> one_way = {2.5, 1, 1, 1, 1, 1, 1, 1, 2.5};
  std::vector<double> expected = one_way;
  expected.insert(expected.end(), one_way.begin(), one_way.end());
  EXPECT_EQ(widths, expected);
}

TEST(GoBoardRendererTest, SettingsOverrideCellSizeAndBoardColour) {
  RecordingCanvas canvas;
  GoBoard board;
  GoBoardRenderer renderer(canvas, board, {{"cell_size", 28}, {"board_color", "#123456"}}, 47, 20);
  EXPECT_EQ(renderer.cell_size, 28);
  EXPECT_EQ(renderer.appearance.board_color, "#123456");
  renderer.draw_board();
  // cell_size 28 replaces the 47 passed in, while margin 20 comes from the constructor, so the
  // fill ends at 20 + 18 * 28 = 524.
  EXPECT_THAT(canvas.items()[0].coords, ElementsAre(20, 20, 20 + 18 * 28, 20 + 18 * 28));
  EXPECT_EQ(canvas.items()[0].fill, "#123456");

  // An empty board_color does not override anything, so the renderer keeps the default appearance.
  GoBoardRenderer defaults(canvas, board, {{"board_color", ""}}, 47, 27);
  EXPECT_EQ(defaults.cell_size, 47);
  EXPECT_EQ(defaults.appearance, AppearanceSettings());
  // Settings that are an array, a string or null are ignored, so labels on four sides are drawn;
  // the shared canvas holds only 76 texts each time because draw_board clears it first.
  for (const nlohmann::json& not_a_map : {nlohmann::json::array({1, 2}), nlohmann::json("x"), nlohmann::json()}) {
    GoBoardRenderer r(canvas, board, not_a_map, 33, 25);
    EXPECT_EQ(r.cell_size, 33);
    EXPECT_TRUE(r.show_coordinates);
    r.draw_board();
    EXPECT_EQ(of_kind(canvas, Kind::Text).size(), 4u * 19);
  }
}

TEST(GoBoardRendererTest, StonesAreDrawnColumnByColumnAfterTheGrid) {
  Drawn d(900, {{"show_coordinates", false}});
  // set_point takes a one-based column and row, so (1, 2) is drawn at x 27 and y 27 + 47 = 74.
  d.board.set_point(2, 1, StoneValue::black());
  d.board.set_point(1, 2, StoneValue::white());
  d.board.set_point(19, 19, StoneValue::numbered(true, 7));
  d.renderer.draw_board();
  const auto& items = d.canvas.items();
  ASSERT_EQ(items.size(), 48u + 4);
  std::vector<const Item*> last(4);
  for (int i = 0; i < 4; ++i) last[i] = &items[48 + i];
  // Stones follow the 48 board items in column order: the white at column 1, the black at column
  // 2, then the numbered disc and its text at 19, 19.
  EXPECT_THAT(centres(last), ElementsAre("27,74", "74,27", "873,873", "873,873"));
  EXPECT_EQ(last[0]->fill, "#FFFFFF");
  EXPECT_EQ(last[1]->fill, "#000000");
  EXPECT_EQ(last[3]->kind, Kind::Text);
  EXPECT_EQ(d.canvas.find_with_tag("stone").size(), 3u);
}

TEST(GoBoardRendererTest, StoneDiscsAndNumbers) {
  struct Case {
    int side;
    std::string stone;
    std::string fill, outline;
    std::string number, number_colour;
    int font_size;
  };
  // Font sizes shrink with digit count and cell size: a 47-pixel cell gives 20, 19 and 14 for one
  // to three digits, and a 28-pixel cell gives 12, 11 and 8. The number takes the colour opposite
  // its disc.
  const std::vector<Case> cases = {
      {900, "Black Stone", "#000000", "#000000", "", "", 0},
      {900, "White Stone", "#FFFFFF", "black", "", "", 0},
      {900, "Move:B:7", "#000000", "black", "7", "#FFFFFF", 20},
      {900, "Move:W:23", "#FFFFFF", "black", "23", "#000000", 19},
      {900, "Move:B:123", "#000000", "black", "123", "#FFFFFF", 14},
      {550, "Move:W:7", "#FFFFFF", "black", "7", "#000000", 12},
      {550, "Move:B:23", "#000000", "black", "23", "#FFFFFF", 11},
      {550, "Move:W:123", "#FFFFFF", "black", "123", "#000000", 8},
      {550, "Move:4", "#FFFFFF", "black", "4", "#000000", 12},
      {550, "Move:5", "#000000", "black", "5", "#FFFFFF", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stone);
    Drawn d(c.side, nlohmann::json::object());
    const BoardGeometry g = BoardGeometry::for_side(c.side);
    const double x = 100, y = 200, half = g.cell / 2.0;
    d.renderer.draw_stone(x, y, c.stone);
    const auto& items = d.canvas.items();
    ASSERT_EQ(items.size(), c.number.empty() ? 1u : 2u);
    const Item& disc = items[0];
    EXPECT_EQ(disc.kind, Kind::Oval);
    // The disc is inset 2 pixels from each side of the cell square, so its diameter is cell - 4,
    // which is 43 for a 47-pixel cell.
    EXPECT_THAT(disc.coords, ElementsAre(x - half + 2, y - half + 2, x + half - 2, y + half - 2));
    EXPECT_EQ(disc.coords[2] - disc.coords[0], g.cell - 4);
    EXPECT_EQ(disc.fill, c.fill);
    EXPECT_EQ(disc.outline, c.outline);
    EXPECT_EQ(disc.width, 1);
    EXPECT_THAT(disc.tags, ElementsAre("stone"));
    if (c.number.empty()) continue;
    const Item& text = items[1];
    EXPECT_EQ(text.kind, Kind::Text);
    EXPECT_THAT(text.coords, ElementsAre(x, y));
    EXPECT_EQ(text.text, c.number);
    EXPECT_EQ(text.fill, c.number_colour);
    EXPECT_EQ(text.font.family, "Arial");
    EXPECT_EQ(text.font.size, c.font_size);
    EXPECT_TRUE(text.font.bold);
    EXPECT_EQ(text.anchor, "center");
    EXPECT_THAT(text.tags, ElementsAre("text"));
  }
}

TEST(GoBoardRendererTest, ValuesThatAreNoStoneDrawNothing) {
  Drawn d(900, nlohmann::json::object());
  // Empty, unrecognised and partial move strings, and a default StoneValue, all produce no item.
  for (const char* value : {"", "Empty", "0", "Move:", "Move:B:", "Stone"}) d.renderer.draw_stone(10, 10, value);
  d.renderer.draw_stone(10, 10, StoneValue());
  EXPECT_TRUE(d.canvas.items().empty());
}

// Label texts by position, as "x,y=text".
std::map<std::string, std::string> labels(const RecordingCanvas& canvas) {
  std::map<std::string, std::string> out;
  for (const Item* it : of_kind(canvas, Kind::Text)) {
    out[centres({it})[0]] = it->text;
    EXPECT_EQ(it->fill, "black");
    EXPECT_EQ(it->font.family, "Arial");
    EXPECT_EQ(it->font.size, 10);
    EXPECT_FALSE(it->font.bold);
    EXPECT_TRUE(it->tags.empty());
  }
  return out;
}

TEST(GoBoardRendererTest, CoordinateLabelsInBothStyles) {
  struct Case {
    const char* style;
    std::string columns;  // left to right
    std::string rows;     // bottom to top
  };
  const std::vector<Case> cases = {
      {"numeric_alpha", "123456789ABCDEFGHIJ", "123456789ABCDEFGHIJ"},
      {"something else", "123456789ABCDEFGHIJ", "123456789ABCDEFGHIJ"},
      {"standard_letters", "ABCDEFGHJKLMNOPQRST", "ABCDEFGHJKLMNOPQRST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Drawn d(900, {{"coordinate_style", c.style}});
    d.renderer.draw_board();
    const std::map<std::string, std::string> got = labels(d.canvas);
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 19; ++i) {
      const std::string at = std::to_string(27 + i * 47);
      const std::string column(1, c.columns[i]);
      const std::string row(1, c.rows[18 - i]);  // rows are counted from the bottom
      // Labels sit 15 pixels outside the grid edge: at 27 - 15 = 12 on the top and left, and at
      // 873 + 15 = 888 on the bottom and right.
      expected[at + ",888"] = column;            // bottom
      expected[at + ",12"] = column;             // top
      expected["12," + at] = row;                // left
      expected["888," + at] = row;               // right
    }
    EXPECT_EQ(got, expected);
  }
}

// A point's name reads the labels drawn at its column (bottom) and its row (left).
TEST(GoBoardRendererTest, PointLabelNamesAPointByTheDrawnLabels) {
  const struct {
    int x, y;
    const char* style;
    const char* name;
  } cases[] = {
      {14, 2, "numeric_alpha", "F-H"},   {14, 2, "standard_letters", "P-R"},
      {0, 18, "numeric_alpha", "1-1"},   {0, 18, "standard_letters", "A-A"},
      {18, 0, "numeric_alpha", "J-J"},   {18, 0, "standard_letters", "T-T"},
      {8, 10, "something else", "9-9"},
  };
  for (const auto& c : cases) {
    // point_label counts y down from the top, so for x 14, y 2 under numeric_alpha the column is
    // symbol 14, F, and the row is symbol 18 - 2 = 16, H.
    EXPECT_EQ(point_label(c.x, c.y, c.style), c.name) << c.x << "," << c.y << " " << c.style;
    Drawn d(900, {{"coordinate_style", c.style}});
    d.renderer.draw_board();
    const std::map<std::string, std::string> drawn = labels(d.canvas);
    EXPECT_EQ(drawn.at(std::to_string(27 + c.x * 47) + ",888") + "-" + drawn.at("12," + std::to_string(27 + c.y * 47)),
              c.name);
  }
}

TEST(GoBoardRendererTest, LabelsPastNineteenAreDecimal) {
  // The margin stays 27 from the 900 side but the cell is 30, so the last line is at 627 and the
  // bottom labels at 642; labels 20 and 21 are decimal, while 19 is still J.
  Drawn d(900, {{"cell_size", 30}, {"coordinates_mode", "left bottom"}}, 21);
  d.renderer.draw_board();
  const std::map<std::string, std::string> got = labels(d.canvas);
  EXPECT_EQ(got.at("627,642"), "21");  // column 21, bottom: margin 27 + 20 * 30
  EXPECT_EQ(got.at("12,27"), "21");    // top row, left
  EXPECT_EQ(got.at("12,57"), "20");
  EXPECT_EQ(got.at("12,87"), "J");
}

TEST(GoBoardRendererTest, CoordinateModesChooseTheSides) {
  struct Case {
    nlohmann::json settings;
    size_t labels;
  };
  const std::vector<Case> cases = {
      {nlohmann::json::object(), 76},
      {{{"coordinates_mode", "2 side"}}, 76},
      {{{"coordinates_mode", "1 side"}}, 38},
      {{{"coordinates_mode", "No"}}, 0},
      {{{"show_coordinates", false}, {"coordinates_mode", "2 side"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    Drawn d(900, c.settings);
    d.renderer.draw_board();
    const std::map<std::string, std::string> got = labels(d.canvas);
    EXPECT_EQ(got.size(), c.labels);
    // One side means only left labels (x 12) and bottom labels (y 888), 19 of each.
    if (c.labels == 38) {
      for (const auto& [at, text] : got) EXPECT_TRUE(at.starts_with("12,") || at.ends_with(",888")) << at;
    }
  }
}

TEST(GoBoardRendererTest, OwnersChangeDisplayFieldsAndSettingsBetweenDraws) {
  Drawn d(900, nlohmann::json::object());
  // show_coordinates and settings are read on each draw_board, so changing them between draws
  // alters the next drawing.
  d.renderer.show_coordinates = false;
  d.renderer.draw_board();
  EXPECT_TRUE(of_kind(d.canvas, Kind::Text).empty());

  d.renderer.show_coordinates = true;
  d.renderer.settings["coordinate_style"] = "standard_letters";
  d.renderer.draw_board();
  EXPECT_EQ(labels(d.canvas).at("74,888"), "B");

  // resize_board redraws at once: the fill now ends at 524, and column B's label sits at x 20 + 28
  // = 48 and y 524 + 15 = 539.
  d.renderer.resize_board(19, 19, 28, 20);
  EXPECT_EQ(d.renderer.cell_size, 28);
  EXPECT_EQ(d.renderer.margin, 20);
  EXPECT_THAT(d.canvas.items()[0].coords, ElementsAre(20, 20, 524, 524));
  EXPECT_EQ(labels(d.canvas).at("48,539"), "B");
}

TEST(GoBoardRendererTest, DrawBoardRemovesEveryItemOfTheCanvas) {
  Drawn d(900, nlohmann::json::object());
  d.board.set_point(3, 3, StoneValue::black());
  d.renderer.draw_board();
  const size_t board_items = d.canvas.items().size();
  // Items with other tags added straight to the canvas, and a numbered stone drawn outside
  // draw_board, are gone after the next draw, leaving the same count as before.
  d.canvas.create_oval(1, 1, 5, 5, ShapeStyle{"red", "red", 1, false, {"last_move_marker"}});
  d.canvas.create_rectangle(1, 1, 5, 5, ShapeStyle{"", "blue", 1, true, {"hint"}});
  d.renderer.draw_stone(400, 400, "Move:B:9");
  d.renderer.draw_board();
  EXPECT_EQ(d.canvas.items().size(), board_items);
  EXPECT_TRUE(d.canvas.find_with_tag("last_move_marker").empty());
  EXPECT_TRUE(d.canvas.find_with_tag("hint").empty());
  EXPECT_TRUE(d.canvas.find_with_tag("text").empty());
}

TEST(GoBoardRendererTest, GridSizeComesFromTheBoard) {
  RecordingCanvas canvas;
  GoBoard small(9, 9);
  GoBoardRenderer renderer(canvas, small, {{"show_coordinates", false}}, 30, 40);
  // The column and row counts passed to resize_board do not change num_x; the 9-line board still
  // yields 9 + 9 lines.
  renderer.resize_board(19, 19, 30, 40);
  EXPECT_EQ(renderer.num_x, 9);
  EXPECT_EQ(of_kind(canvas, Kind::Line).size(), 18u);
}

}  // namespace
}  // namespace tavo
