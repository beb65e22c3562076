/*
 * Checks that a RecordingCanvas, filled either by direct create_* calls or by GoBoardRenderer
 * drawing a board, is turned by canvas_to_svg into well-formed SVG whose elements carry the
 * recorded geometry, colours, fonts and stipples. It also checks that xml_escape makes arbitrary
 * bytes fit to embed. Each test records items and renders the whole canvas at a given page size.
 * It runs xml_fault on the result first, then reads elements back with xml_elements, which returns
 * attribute values and text as written, entities included.
 */
#include "rendering/svg_canvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/go_board.h"
#include "rendering/board_renderer.h"
#include "rendering/xml_check.h"

namespace tavo {
namespace {

using test::xml_elements;
using test::xml_fault;

// Parses an attribute value as a double; std::stod throws on text with no leading number, which
// fails the test instead of comparing garbage.
double number(const std::string& s) { return std::stod(s); }

TEST(SvgCanvasTest, ShapesKeepTheirGeometryAndColours) {
  RecordingCanvas canvas(200, 100);
  // The line comes back as a polyline whose points keep the shortest written form of each number,
  // so 30.5 stays 30.5 and 1 stays 1.
  canvas.create_line(1, 2, 30.5, 40, LineStyle{"red", 2, {}});
  // Corners are given as (50,60) and (10,20); the output takes the smaller of each pair as x and y
  // and the difference as the size: x 10, y 20, width 50 - 10 = 40, height 60 - 20 = 40. The empty
  // outline colour comes out as stroke none.
  canvas.create_rectangle(50, 60, 10, 20, ShapeStyle{"#E8B06F", "", 1, false, {}});
  // The bounding box (10,20)-(50,40) becomes centre ((10+50)/2, (20+40)/2) = (30,30) and radii
  // (50-10)/2 = 20 and (40-20)/2 = 10.
  canvas.create_oval(10, 20, 50, 40, ShapeStyle{"white", "black", 1.5, false, {}});
  // Here it is the empty fill colour that comes out as fill none.
  canvas.create_polygon({0, 0, 10, 0, 5, 8}, ShapeStyle{"", "blue", 1, false, {}});
  // With no background argument the page gets a white rectangle of its own, which the rect checks
  // below expect first.
  const std::string svg = canvas_to_svg(canvas, 200, 100);
  // The structural check comes first, so the lookups below only run on a document xml_elements can
  // read; the SVG is printed when it fails.
  ASSERT_EQ(xml_fault(svg), "") << svg;

  const auto root = xml_elements(svg, "svg");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].attributes.at("width"), "200");
  EXPECT_EQ(root[0].attributes.at("height"), "100");

  const auto lines = xml_elements(svg, "polyline");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].attributes.at("points"), "1,2 30.5,40");
  EXPECT_EQ(lines[0].attributes.at("stroke"), "red");
  EXPECT_EQ(lines[0].attributes.at("stroke-width"), "2");

  // The page background comes first, then the board's rectangle with its corners in any order.
  const auto rects = xml_elements(svg, "rect");
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].attributes.at("fill"), "white");
  const auto& r = rects[1].attributes;
  EXPECT_EQ(r.at("x") + " " + r.at("y") + " " + r.at("width") + " " + r.at("height"), "10 20 40 40");
  EXPECT_EQ(r.at("fill"), "#E8B06F");
  EXPECT_EQ(r.at("stroke"), "none");

  const auto ovals = xml_elements(svg, "ellipse");
  ASSERT_EQ(ovals.size(), 1u);
  const auto& o = ovals[0].attributes;
  EXPECT_EQ(o.at("cx") + " " + o.at("cy") + " " + o.at("rx") + " " + o.at("ry"), "30 30 20 10");
  EXPECT_EQ(o.at("stroke") + " " + o.at("stroke-width"), "black 1.5");

  const auto polygons = xml_elements(svg, "polygon");
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0].attributes.at("points"), "0,0 10,0 5,8");
  EXPECT_EQ(polygons[0].attributes.at("fill"), "none");
  EXPECT_EQ(polygons[0].attributes.at("stroke"), "blue");
}

// An empty background colour leaves out the page rectangle, so a document holding just one ellipse
// has no rect at all.
TEST(SvgCanvasTest, TransparentPageHasNoBackground) {
  RecordingCanvas canvas;
  canvas.create_oval(0, 0, 4, 4, ShapeStyle{"black", "", 1, false, {}});
  EXPECT_TRUE(xml_elements(canvas_to_svg(canvas, 10, 10, ""), "rect").empty());
}

// Each compass anchor must map to the matching SVG text-anchor while x stays at the point, and the
// vertical part is emulated by moving the baseline. A 15 point font is 20 px at 96 dpi. Centred
// text must therefore put the baseline between 0 and 10 px below the point, and hanging text more
// than 15 px below it.
TEST(SvgCanvasTest, TextAnchorsPlaceTheLineBoxAroundThePoint) {
  struct Case {
    const char* anchor;
    const char* text_anchor;
    int vertical;  // -1: baseline above the point (text above), 0: text centred on it, 1: below
  };
  const Case cases[] = {
      {"center", "middle", 0}, {"n", "middle", 1}, {"s", "middle", -1}, {"e", "end", 0},   {"w", "start", 0},
      {"ne", "end", 1},        {"nw", "start", 1}, {"se", "end", -1},   {"sw", "start", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    RecordingCanvas canvas;
    TextStyle style;
    style.font = FontSpec{"Arial", 15, false};
    style.anchor = c.anchor;
    // Every case anchors the same one-character text at (100,200), the point the checks below
    // measure from.
    canvas.create_text(100, 200, "7", style);
    const auto texts = xml_elements(canvas_to_svg(canvas, 300, 300), "text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].attributes.at("text-anchor"), c.text_anchor);
    EXPECT_EQ(texts[0].attributes.at("x"), "100");
    const double px = number(texts[0].attributes.at("font-size"));
    const double below = number(texts[0].attributes.at("y")) - 200;  // baseline below the point
    if (c.vertical < 0) {
      EXPECT_LT(below, 0);
    } else if (c.vertical == 0) {
      // Centred: the baseline a little under the point, less than half a line.
      EXPECT_TRUE(below > 0 && below < px / 2) << below;
    } else {
      // Hanging from the point: a whole ascent under it.
      EXPECT_GT(below, px * 0.75);
    }
  }
}

// Colour, family, size and weight become SVG presentation attributes. The text is compared in
// escaped form because xml_elements returns character data with its entities kept.
TEST(SvgCanvasTest, TextKeepsColourFontAndEscapesItsContent) {
  RecordingCanvas canvas;
  TextStyle style;
  style.color = "#FFFFFF";
  style.font = FontSpec{"DejaVu Sans", 12, true};
  canvas.create_text(10, 10, "Cho & <Ryu> \"1\"", style);
  const std::string svg = canvas_to_svg(canvas, 50, 50);
  ASSERT_EQ(xml_fault(svg), "") << svg;
  const auto texts = xml_elements(svg, "text");
  ASSERT_EQ(texts.size(), 1u);
  const auto& a = texts[0].attributes;
  EXPECT_EQ(a.at("fill"), "#FFFFFF");
  EXPECT_EQ(a.at("font-family"), "DejaVu Sans");
  EXPECT_EQ(a.at("font-size"), "16");  // 12 points at 96 dpi
  EXPECT_EQ(a.at("font-weight"), "bold");
  EXPECT_EQ(texts[0].text, "Cho &amp; &lt;Ryu&gt; &quot;1&quot;");
}

// Stippled shapes of one colour share a single 2 by 2 pattern, and both the fill and the stroke of
// a stippled shape refer to it by url. The unstippled rectangle of the same colour keeps a plain
// fill. With an empty background, no page rectangle comes before the pattern's squares.
TEST(SvgCanvasTest, StippleIsACheckerboardPatternPerColour) {
  RecordingCanvas canvas;
  canvas.create_rectangle(0, 0, 10, 10, ShapeStyle{"red", "red", 1, true, {}});
  canvas.create_rectangle(20, 0, 30, 10, ShapeStyle{"red", "", 1, true, {}});
  canvas.create_rectangle(40, 0, 50, 10, ShapeStyle{"red", "", 1, false, {}});
  const std::string svg = canvas_to_svg(canvas, 60, 20, "");
  ASSERT_EQ(xml_fault(svg), "") << svg;

  const auto patterns = xml_elements(svg, "pattern");
  ASSERT_EQ(patterns.size(), 1u);
  const std::string url = "url(#" + patterns[0].attributes.at("id") + ")";
  EXPECT_EQ(patterns[0].attributes.at("width"), "2");
  EXPECT_EQ(patterns[0].attributes.at("height"), "2");

  // The pattern's two squares, then the three shapes.
  const auto rects = xml_elements(svg, "rect");
  ASSERT_EQ(rects.size(), 5u);
  EXPECT_EQ(rects[0].attributes.at("fill"), "red");
  // The second square sits at (1,1), diagonal to the first, which makes the checkerboard.
  EXPECT_EQ(rects[1].attributes.at("x") + "," + rects[1].attributes.at("y"), "1,1");
  EXPECT_EQ(rects[2].attributes.at("fill"), url);
  EXPECT_EQ(rects[2].attributes.at("stroke"), url);
  EXPECT_EQ(rects[3].attributes.at("fill"), url);
  EXPECT_EQ(rects[4].attributes.at("fill"), "red");
}

// An item hidden with set_visible and an embedded window item produce no SVG element, so the later
// white oval is the only ellipse drawn.
TEST(SvgCanvasTest, HiddenItemsAndWidgetsAreLeftOut) {
  RecordingCanvas canvas;
  const ItemId hidden = canvas.create_oval(0, 0, 4, 4, ShapeStyle{"black", "", 1, false, {}});
  canvas.set_visible(hidden, false);
  int widget = 0;
  canvas.create_window(5, 5, &widget, "nw", {});
  canvas.create_oval(0, 0, 8, 8, ShapeStyle{"white", "", 1, false, {}});
  const std::string svg = canvas_to_svg(canvas, 10, 10, "");
  ASSERT_EQ(xml_fault(svg), "");
  const auto ovals = xml_elements(svg, "ellipse");
  ASSERT_EQ(ovals.size(), 1u);
  EXPECT_EQ(ovals[0].attributes.at("fill"), "white");
}

// Renders a 9 by 9 board without coordinates. Nine horizontal and nine vertical grid lines give 18
// polylines, five star points and two stones give seven ellipses, and the number on the numbered
// stone is the only text.
TEST(SvgCanvasTest, DrawnBoardBecomesOneShapePerItem) {
  RecordingCanvas canvas(300, 300);
  GoBoard board(9, 9);
  board.set_point(3, 3, StoneValue::numbered(true, 12));
  board.set_point(4, 4, StoneValue::white());
  GoBoardRenderer renderer(canvas, board, {{"show_coordinates", false}}, 30, 20);
  renderer.draw_board();
  const std::string svg = canvas_to_svg(canvas, 300, 300);
  ASSERT_EQ(xml_fault(svg), "");
  EXPECT_EQ(xml_elements(svg, "polyline").size(), 18u);
  EXPECT_EQ(xml_elements(svg, "ellipse").size(), 5u + 2u);  // star points, stones
  const auto texts = xml_elements(svg, "text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "12");
  EXPECT_EQ(texts[0].attributes.at("x"), "80");
}

// Markup characters become the five named entities, and tab, newline and carriage return pass
// through. Every other control byte, and every byte of a cut, overlong, surrogate, noncharacter or
// out-of-range UTF-8 sequence, becomes one copy of fffd. So a cut tail of two bytes yields two
// copies and a four-byte sequence above the range yields four, while valid multi-byte text is
// copied unchanged.
TEST(XmlEscapeTest, MarkupCharactersAndInvalidBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"\xE8\xB6\x99\xE6\xB2\xBB\xE5\x8B\xB2 \xC3\x84 \xF0\x9F\x82\xA1", "\xE8\xB6\x99\xE6\xB2\xBB\xE5\x8B\xB2 \xC3\x84 \xF0\x9F\x82\xA1"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {"bell\x07" "end", "bell" + fffd + "end"},
      {std::string("nul\0x", 5), "nul" + fffd + "x"},
      {"\xFF" "a", fffd + "a"},
      {"cut\xE8\xB6", "cut" + fffd + fffd},
      {"\xC0\xAF", fffd + fffd},                // overlong "/"
      {"\xED\xA0\x80", fffd + fffd + fffd},     // surrogate half
      {"\xEF\xBF\xBE", fffd + fffd + fffd},     // U+FFFE
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavo
