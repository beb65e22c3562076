/*
 * Tests SceneCanvas, a canvas drawn on a Qt graphics scene, mostly by running the same drawing
 * calls on it and on a RecordingCanvas and comparing the results item by item. expect_same_items
 * checks kind, tags, visibility, coordinates read back from the scene, pens, brushes, text and
 * embedded widgets, with scene_coords turning scene items back into the recording canvas's flat
 * coordinate list. Parameterised scenarios cover drawing, deletion, moving and visibility.
 * Separate tests check id allocation, stipple, colour and font resolution, text and window
 * anchors, who owns an embedded widget when its item goes away, the size before and after showing,
 * click forwarding and stacking order.
 */
#include "study/ui/scene_canvas.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>
#include <tuple>

#include "rendering/recording_canvas.h"

namespace tavo {
namespace {

using Kind = RecordingCanvas::Kind;

// Both axes are compared within 1e-6, and `what` names the item or anchor, so a failure inside a
// loop says which case broke.
void expect_near(QPointF actual, QPointF expected, const std::string& what) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-6) << what;
  EXPECT_NEAR(actual.y(), expected.y(), 1e-6) << what;
}

// The item's coordinates in the recording canvas's form, read back from the scene.
std::vector<double> scene_coords(const SceneCanvas& canvas, ItemId id) {
  // Every point is mapped through mapToScene, so an item's position and its local geometry both
  // count, whichever of the two the canvas changes when it moves an item.
  QGraphicsItem* item = canvas.item(id);
  std::vector<QPointF> points;
  if (auto* line = dynamic_cast<QGraphicsLineItem*>(item)) {
    points = {line->mapToScene(line->line().p1()), line->mapToScene(line->line().p2())};
  } else if (auto* rect = dynamic_cast<QGraphicsRectItem*>(item)) {
    // Rectangles and ovals give top-left then bottom-right, already in normal order, which is why
    // the recorded box is normalised before it is compared.
    points = {rect->mapToScene(rect->rect().topLeft()), rect->mapToScene(rect->rect().bottomRight())};
  } else if (auto* oval = dynamic_cast<QGraphicsEllipseItem*>(item)) {
    points = {oval->mapToScene(oval->rect().topLeft()), oval->mapToScene(oval->rect().bottomRight())};
  } else if (auto* polygon = dynamic_cast<QGraphicsPolygonItem*>(item)) {
    // A polygon gives each vertex in order, as x then y, the same flat form that create_polygon
    // takes.
    for (QPointF p : polygon->polygon()) points.push_back(polygon->mapToScene(p));
  } else {
    // Text and windows have no geometry of their own here, so they are compared through the
    // canvas's reference point, which is the anchor point and not a corner of the box.
    points = {canvas.reference_point(id)};
  }
  std::vector<double> out;
  for (QPointF p : points) {
    out.push_back(p.x());
    out.push_back(p.y());
  }
  return out;
}

// The final return false covers values outside the enum, so an unknown kind is reported as a
// mismatch.
bool kind_matches(Kind kind, QGraphicsItem* item) {
  switch (kind) {
    case Kind::Line: return dynamic_cast<QGraphicsLineItem*>(item) != nullptr;
    case Kind::Rectangle: return dynamic_cast<QGraphicsRectItem*>(item) != nullptr;
    case Kind::Oval: return dynamic_cast<QGraphicsEllipseItem*>(item) != nullptr;
    case Kind::Polygon: return dynamic_cast<QGraphicsPolygonItem*>(item) != nullptr;
    case Kind::Text: return dynamic_cast<QGraphicsSimpleTextItem*>(item) != nullptr;
    case Kind::Window: return dynamic_cast<QGraphicsProxyWidget*>(item) != nullptr;
  }
  return false;
}

// An empty colour means no brush at all. Otherwise the colour must match, and half-stipple must
// give Dense4Pattern instead of SolidPattern.
void expect_brush(const QBrush& brush, const std::string& color, bool stipple, const std::string& what) {
  if (color.empty()) {
    EXPECT_EQ(brush.style(), Qt::NoBrush) << what;
    return;
  }
  EXPECT_EQ(brush.color(), to_qcolor(color)) << what;
  EXPECT_EQ(brush.style(), stipple ? Qt::Dense4Pattern : Qt::SolidPattern) << what;
}

// The scene holds exactly what the recording canvas holds after the same calls.
void expect_same_items(const RecordingCanvas& rec, const SceneCanvas& scene) {
  // The counts are compared first so that an extra or missing item fails at once, before any
  // per-item lookup.
  ASSERT_EQ(scene.item_count(), rec.items().size());
  for (const auto& it : rec.items()) {
    const std::string what = "item " + std::to_string(it.id);
    QGraphicsItem* item = scene.item(it.id);
    ASSERT_NE(item, nullptr) << what;
    EXPECT_TRUE(kind_matches(it.kind, item)) << what;
    EXPECT_EQ(scene.tags_of(it.id), it.tags) << what;
    EXPECT_EQ(item->isVisible(), it.visible) << what;
    std::vector<double> expected = it.coords;
    // Recorded boxes may have their corners in either order. For example, draw_board_like's last
    // rectangle is recorded as 160,40,40,160 and is normalised to 40,40,160,160, which is what the
    // scene reports.
    if (it.kind == Kind::Rectangle || it.kind == Kind::Oval) {
      const QRectF box = QRectF(QPointF(expected[0], expected[1]), QPointF(expected[2], expected[3])).normalized();
      expected = {box.left(), box.top(), box.right(), box.bottom()};
    }
    const std::vector<double> coords = scene_coords(scene, it.id);
    ASSERT_EQ(coords.size(), expected.size()) << what;
    for (std::size_t i = 0; i < coords.size(); ++i) EXPECT_NEAR(coords[i], expected[i], 1e-6) << what;
    // The reference point is the first recorded pair, taken as given. For that same reversed
    // rectangle it is 160,40, even though its box starts at 40,40.
    if (it.coords.size() >= 2) expect_near(scene.reference_point(it.id), {it.coords[0], it.coords[1]}, what);

    // A line keeps its colour in the pen, so the recorded fill is compared with the pen colour.
    if (auto* line = dynamic_cast<QGraphicsLineItem*>(item)) {
      EXPECT_EQ(line->pen().color(), to_qcolor(it.fill)) << what;
      EXPECT_DOUBLE_EQ(line->pen().widthF(), it.width) << what;
    } else if (auto* shape = dynamic_cast<QAbstractGraphicsShapeItem*>(item);
               shape && it.kind != Kind::Text) {
      // Only non-text shapes reach this branch, because QGraphicsSimpleTextItem is also a
      // QAbstractGraphicsShapeItem; the kind check in the condition sends text to the branch
      // below.
      expect_brush(shape->brush(), it.fill, it.stipple_half, what + " fill");
      const QPen pen = shape->pen();
      // An empty outline must mean no pen. Otherwise the pen's brush carries the same half-stipple
      // flag as the fill.
      if (it.outline.empty()) {
        EXPECT_EQ(pen.style(), Qt::NoPen) << what;
      } else {
        expect_brush(pen.brush(), it.outline, it.stipple_half, what + " outline");
        EXPECT_DOUBLE_EQ(pen.widthF(), it.width) << what;
      }
    } else if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
      EXPECT_EQ(text->text().toStdString(), it.text) << what;
      EXPECT_EQ(text->brush().color(), to_qcolor(it.fill)) << what;
      // Only size and boldness are checked, because the family may resolve to another installed
      // font, as FontsResolveToInstalledFamilies allows.
      EXPECT_EQ(text->font().pointSize(), it.font.size) << what;
      EXPECT_EQ(text->font().bold(), it.font.bold) << what;
    } else if (auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item)) {
      // The proxy must hold the very widget whose handle was recorded; only identity is compared.
      EXPECT_EQ(static_cast<WidgetHandle>(proxy->widget()), it.widget) << what;
    }
  }
  // Each tag used by the scenarios must return the same ids in the same order, including a tag
  // whose items have all been deleted.
  for (const char* tag : {"stone", "text", "hint", "last_move_marker", "grid"})
    EXPECT_EQ(scene.find_with_tag(tag), rec.find_with_tag(tag)) << tag;
}

// Stipple is off and width is 1 unless given, which most calls rely on.
ShapeStyle shape(std::string fill, std::string outline, std::vector<std::string> tags, bool stipple = false,
                 double width = 1) {
  ShapeStyle s;
  s.fill = std::move(fill);
  s.outline = std::move(outline);
  s.tags = std::move(tags);
  s.stipple_half = stipple;
  s.width = width;
  return s;
}

// The colour and the 12-point bold Arial font are fixed, so only the anchor and the tags vary
// between callers.
TextStyle text_style(std::string anchor, std::vector<std::string> tags) {
  TextStyle s;
  s.color = "#333333";
  s.font = {"Arial", 12, true};
  s.anchor = std::move(anchor);
  s.tags = std::move(tags);
  return s;
}

// Covers every shape kind except windows, an untagged background, a text that shares the stone
// tag, half-stipple fill and outline, and one rectangle with reversed corners.
void draw_board_like(Canvas& c) {
  c.create_rectangle(10, 10, 390, 390, shape("#dcb35c", "black", {}, false, 2));
  c.create_line(20, 20, 380, 20, LineStyle{"black", 1, {"grid"}});
  c.create_oval(95, 95, 125, 125, shape("black", "gray", {"stone"}));
  c.create_oval(125, 95, 155, 125, shape("white", "black", {"stone"}));
  c.create_text(110, 110, "27", text_style("center", {"stone", "text"}));
  c.create_polygon({200, 200, 260, 200, 230, 250}, shape("red", "", {"last_move_marker"}));
  c.create_rectangle(40, 40, 160, 160, shape("gray", "", {"hint"}, true));
  c.create_rectangle(160, 40, 40, 160, shape("", "blue", {"hint"}, true, 3));
}

struct Scenario {
  const char* name;
  std::function<void(Canvas&)> run;
};

// Lets gtest print the scenario's name when a case fails, instead of its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class SceneCanvasMirror : public ::testing::TestWithParam<Scenario> {};

// The recording canvas is the reference: both canvases receive identical calls, and the scene must
// end up holding the same items.
TEST_P(SceneCanvasMirror, HoldsWhatTheRecordingCanvasHolds) {
  RecordingCanvas rec(400, 400);
  SceneCanvas scene(400, 400);
  GetParam().run(rec);
  GetParam().run(scene);
  expect_same_items(rec, scene);
}

// Each test is named after its scenario's name field, as the last argument sets.
INSTANTIATE_TEST_SUITE_P(
    Calls, SceneCanvasMirror,
    ::testing::Values(
        Scenario{"draw", draw_board_like},
        Scenario{"delete_tag",
                 [](Canvas& c) {
                   draw_board_like(c);
                   // An unknown tag here, and the unknown id 999 below, must be ignored by both
                   // canvases in the same way.
                   c.delete_tag("stone");
                   c.delete_tag("no_such_tag");
                 }},
        Scenario{"delete_item_and_all",
                 [](Canvas& c) {
                   draw_board_like(c);
                   c.delete_item(2);
                   c.delete_item(999);
                   // Items drawn after delete_all check that both canvases keep assigning ids in
                   // step after a full clear.
                   c.delete_all();
                   c.create_oval(0, 0, 10, 10, shape("black", "", {"stone"}));
                   c.create_line(0, 5, 10, 5, LineStyle{"red", 2, {"hint"}});
                 }},
        Scenario{"move_and_set_position",
                 [](Canvas& c) {
                   draw_board_like(c);
                   // Relative moves, including negative and fractional ones, are mixed with
                   // absolute positions on the same items, so the order in which the two are
                   // combined matters.
                   c.move_item(3, 30, -5);
                   c.set_position(6, 10, 20);
                   c.set_position(5, 300, 300);
                   c.move_item(5, -4.5, 2);
                   c.set_position(8, 0, 0);
                   // Ids from a tag lookup drive the moves, so every grid line shifts down by 19.
                   for (ItemId id : c.find_with_tag("grid")) c.move_item(id, 0, 19);
                 }},
        Scenario{"visibility",
                 [](Canvas& c) {
                   draw_board_like(c);
                   for (ItemId id : c.find_with_tag("hint")) c.set_visible(id, false);
                   c.set_visible(3, false);
                   // Hiding and then showing the same item must leave it visible.
                   c.set_visible(3, true);
                 }}),
    [](const ::testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

// After delete_all the next id differs from the old one, and the old id no longer resolves. An id
// of 0 is what create_window returns on refusal, so a real item never gets it.
TEST(SceneCanvas, IdsAreNeverReusedAfterDeletion) {
  SceneCanvas c(100, 100);
  const ItemId a = c.create_oval(0, 0, 5, 5, shape("black", "", {"stone"}));
  c.delete_all();
  const ItemId b = c.create_oval(0, 0, 5, 5, shape("black", "", {"stone"}));
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(c.item(a), nullptr);
  EXPECT_EQ(c.find_with_tag("stone"), std::vector<ItemId>{b});
}

// The half-stipple flag applies Dense4Pattern to both the brush and the pen's brush; without it,
// both are solid.
TEST(SceneCanvas, HalfStippleIsDense4OnFillAndOutline) {
  SceneCanvas c(100, 100);
  auto* hint = static_cast<QGraphicsRectItem*>(c.item(c.create_rectangle(0, 0, 50, 50, shape("gray", "gray", {}, true))));
  auto* plain = static_cast<QGraphicsRectItem*>(c.item(c.create_rectangle(0, 0, 50, 50, shape("gray", "gray", {}))));
  EXPECT_EQ(hint->brush().style(), Qt::Dense4Pattern);
  EXPECT_EQ(hint->pen().brush().style(), Qt::Dense4Pattern);
  EXPECT_EQ(plain->brush().style(), Qt::SolidPattern);
  EXPECT_EQ(plain->pen().brush().style(), Qt::SolidPattern);
}

// "Light Gray", with capitals and a space, resolves to light gray, and hex works in either case.
// An unknown or empty name gives black.
TEST(SceneCanvas, ColoursByNameAndHex) {
  const std::vector<std::tuple<std::string, QColor>> cases = {
      {"black", QColor(0, 0, 0)},       {"gray", QColor(0x80, 0x80, 0x80)},  {"#fffacd", QColor(0xff, 0xfa, 0xcd)},
      {"#DCB35C", QColor(0xdc, 0xb3, 0x5c)}, {"Light Gray", QColor(0xd3, 0xd3, 0xd3)}, {"orange", QColor(0xff, 0xa5, 0)},
      {"no such colour", QColor(0, 0, 0)},  {"", QColor(0, 0, 0)}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(to_qcolor(name), expected) << name;
}

// When Arial is not installed, Liberation Sans may stand in for it. Size and boldness must survive
// whichever family is chosen.
TEST(SceneCanvas, FontsResolveToInstalledFamilies) {
  const std::vector<std::tuple<FontSpec, QString>> cases = {
      {{"Arial", 9, true}, "Liberation Sans"},
      {{"Arial", 14, false}, "Liberation Sans"},
      {{"Liberation Sans", 10, true}, "Liberation Sans"},
      {{"DejaVu Sans", 11, false}, "DejaVu Sans"},
  };
  for (const auto& [spec, installed] : cases) {
    const QFont font = to_qfont(spec);
    const QFontInfo info(font);
    // Where a real Arial is installed it is the better answer.
    EXPECT_TRUE(info.family() == installed || info.family() == spec.family.c_str())
        << spec.family << " resolved to " << info.family().toStdString();
    EXPECT_EQ(info.pointSize(), spec.size) << spec.family;
    EXPECT_EQ(info.bold(), spec.bold) << spec.family;
  }
}

using Corner = std::function<QPointF(const QRectF&)>;

// Maps each anchor name to the point of a bounding box that must land on the requested point. For
// example, "se" picks the bottom-right corner and "n" picks the middle of the top edge.
const std::vector<std::tuple<std::string, Corner>>& anchors() {
  static const std::vector<std::tuple<std::string, Corner>> table = {
      {"nw", [](const QRectF& r) { return r.topLeft(); }},
      {"n", [](const QRectF& r) { return QPointF(r.center().x(), r.top()); }},
      {"ne", [](const QRectF& r) { return r.topRight(); }},
      {"e", [](const QRectF& r) { return QPointF(r.right(), r.center().y()); }},
      {"se", [](const QRectF& r) { return r.bottomRight(); }},
      {"s", [](const QRectF& r) { return QPointF(r.center().x(), r.bottom()); }},
      {"sw", [](const QRectF& r) { return r.bottomLeft(); }},
      {"w", [](const QRectF& r) { return QPointF(r.left(), r.center().y()); }},
      {"center", [](const QRectF& r) { return r.center(); }},
  };
  return table;
}

// With anchor "se", the text "Move 27" placed at 200,100 must have its bottom-right corner at
// 200,100. The width check keeps an empty box from passing every anchor trivially.
TEST(SceneCanvas, TextStandsWithItsAnchorOnThePoint) {
  SceneCanvas c(400, 400);
  for (const auto& [anchor, corner] : anchors()) {
    const ItemId id = c.create_text(200, 100, "Move 27", text_style(anchor, {}));
    const QRectF box = c.item(id)->sceneBoundingRect();
    ASSERT_GT(box.width(), 10) << anchor;
    expect_near(corner(box), {200, 100}, anchor);
    expect_near(c.reference_point(id), {200, 100}, anchor);
  }
}

// The proxy follows the label from 40x20 to 90x35 while the anchored corner stays at 150,60. A
// move by 10,5 then puts that corner at 160,65.
TEST(SceneCanvas, WindowKeepsItsAnchorWhenTheWidgetResizes) {
  SceneCanvas c(400, 400);
  for (const auto& [anchor, corner] : anchors()) {
    QLabel label("panel");
    label.resize(40, 20);
    const ItemId id = c.create_window(150, 60, &label, anchor, {"panel"});
    ASSERT_NE(id, 0) << anchor;
    auto* proxy = static_cast<QGraphicsProxyWidget*>(c.item(id));
    expect_near(corner(proxy->sceneBoundingRect()), {150, 60}, anchor);
    label.resize(90, 35);
    EXPECT_EQ(proxy->size(), QSizeF(90, 35)) << anchor;
    expect_near(corner(proxy->sceneBoundingRect()), {150, 60}, anchor + " after resize");
    c.move_item(id, 10, 5);
    expect_near(corner(proxy->sceneBoundingRect()), {160, 65}, anchor + " after move");
    c.delete_item(id);
  }
}

// Removing a window's item unembeds and hides the widget but does not destroy it, so the test's
// unique_ptr remains its owner.
TEST(SceneCanvas, DeletingAWindowHandsTheWidgetBack) {
  auto canvas = std::make_unique<SceneCanvas>(300, 300);
  auto label = std::make_unique<QLabel>("panel");
  const ItemId first = canvas->create_window(100, 10, label.get(), "ne", {});
  EXPECT_TRUE(label->isVisible());
  canvas->delete_all();
  EXPECT_EQ(canvas->item(first), nullptr);
  EXPECT_EQ(label->graphicsProxyWidget(), nullptr);
  EXPECT_FALSE(label->isVisible()) << "an unembedded widget must not pop up as a window";

  // The same widget can be embedded again, and moves when embedded twice.
  const ItemId second = canvas->create_window(100, 10, label.get(), "ne", {});
  ASSERT_NE(canvas->item(second), nullptr);
  EXPECT_TRUE(canvas->item(second)->isVisible());
  // Embedding a widget that is already embedded moves it: the earlier item is gone and only one
  // item is left.
  const ItemId third = canvas->create_window(50, 50, label.get(), "nw", {});
  EXPECT_EQ(canvas->item(second), nullptr);
  EXPECT_EQ(canvas->item_count(), 1u);
  EXPECT_EQ(label->graphicsProxyWidget(), canvas->item(third));

  // The canvas going away leaves the widget to its owner.
  canvas.reset();
  EXPECT_EQ(label->graphicsProxyWidget(), nullptr);
  EXPECT_FALSE(label->isVisible());
}

// Deleting the widget itself removes its item and its tag entry. The later delete_all must find
// nothing left to remove.
TEST(SceneCanvas, DeletedWidgetTakesItsItemAlong) {
  SceneCanvas c(300, 300);
  auto* label = new QLabel("gone");
  const ItemId id = c.create_window(10, 10, label, "nw", {"panel"});
  delete label;
  EXPECT_EQ(c.item(id), nullptr);
  EXPECT_TRUE(c.find_with_tag("panel").empty());
  c.delete_all();  // nothing left to touch
  EXPECT_EQ(c.item_count(), 0u);
}

// A widget that has a parent is refused with id 0, and it stays with its parent.
TEST(SceneCanvas, RefusesAWidgetWithAParent) {
  SceneCanvas c(300, 300);
  QWidget owner;
  auto* child = new QLabel("child", &owner);
  EXPECT_EQ(c.create_window(10, 10, child, "nw", {}), 0);
  EXPECT_EQ(c.item_count(), 0u);
  EXPECT_EQ(child->parentWidget(), &owner);
}

// width and height report the view, so they are 0 until shown, while the requested size is kept
// separately. The resize callback first reports 640x480 and then follows later resizes.
TEST(SceneCanvas, SizeIsZeroUntilShownThenFollowsTheView) {
  SceneCanvas c(640, 480);
  std::vector<QSize> resizes;
  c.set_on_resize([&](int w, int h) { resizes.emplace_back(w, h); });
  EXPECT_EQ(c.width(), 0);
  EXPECT_EQ(c.height(), 0);
  EXPECT_EQ(c.requested_width(), 640);
  EXPECT_EQ(c.requested_height(), 480);
  EXPECT_EQ(c.sceneRect(), QRectF(0, 0, 640, 480));

  c.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
  EXPECT_EQ(c.width(), 640);
  EXPECT_EQ(c.height(), 480);

  // An item outside the view must not stretch the scene rect, which follows the view size:
  // 0,0,500,300 after the resize.
  c.create_rectangle(900, 900, 1200, 1200, shape("black", "", {}));  // outside the view
  c.resize(500, 300);
  EXPECT_EQ(c.width(), 500);
  EXPECT_EQ(c.height(), 300);
  EXPECT_EQ(c.requested_width(), 640);
  EXPECT_EQ(c.sceneRect(), QRectF(0, 0, 500, 300));
  // With the scene rect pinned at the origin, scene and view coordinates coincide, so 10,20 maps
  // to 10,20.
  EXPECT_EQ(c.mapFromScene(QPointF(10, 20)), QPoint(10, 20)) << "origin must stay top-left";
  ASSERT_FALSE(resizes.empty());
  EXPECT_EQ(resizes.front(), QSize(640, 480));
  EXPECT_EQ(resizes.back(), QSize(500, 300));
}

// Clicks are forwarded with scene coordinates and the button. A plain embedded label lets clicks
// through; only a child marked kTakesPresses keeps them.
TEST(SceneCanvas, ForwardsPressesExceptOnEmbeddedPartsThatTakeThem) {
  SceneCanvas c(400, 400);
  QLabel note("note");  // a plain note: the board under it stays playable
  note.resize(60, 30);
  c.create_window(300, 300, &note, "nw", {});
  QWidget grip_panel;
  grip_panel.resize(80, 40);
  auto* grip = new QLabel("grip", &grip_panel);
  grip->setGeometry(0, 0, 80, 20);
  grip->setProperty(SceneCanvas::kTakesPresses, true);
  c.create_window(20, 300, &grip_panel, "nw", {});
  std::vector<std::tuple<double, double, Qt::MouseButton>> clicks;
  c.set_on_click([&](double x, double y, Qt::MouseButton b) { clicks.emplace_back(x, y, b); });
  c.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));

  QTest::mouseClick(c.viewport(), Qt::LeftButton, {}, QPoint(30, 40));
  QTest::mouseClick(c.viewport(), Qt::RightButton, {}, QPoint(399, 0));
  QTest::mouseClick(c.viewport(), Qt::LeftButton, {}, QPoint(310, 310));  // on the note
  // The panel sits at 20,300 and the grip covers its top 20 pixels, so 30,310 hits the grip and is
  // missing from the expected list, while 30,330 falls below it and is forwarded.
  QTest::mouseClick(c.viewport(), Qt::LeftButton, {}, QPoint(30, 310));   // on the grip
  QTest::mouseClick(c.viewport(), Qt::LeftButton, {}, QPoint(30, 330));   // below the grip
  QTest::mouseClick(c.viewport(), Qt::LeftButton, {}, QPoint(200, 370));

  const std::vector<std::tuple<double, double, Qt::MouseButton>> expected = {
      {30, 40, Qt::LeftButton}, {399, 0, Qt::RightButton}, {310, 310, Qt::LeftButton},
      {30, 330, Qt::LeftButton}, {200, 370, Qt::LeftButton}};
  EXPECT_EQ(clicks, expected);
}

// Items are listed topmost first, so the window created earlier must still lie above the rectangle
// drawn after it.
TEST(SceneCanvas, EmbeddedWidgetsStayAboveLaterDrawing) {
  SceneCanvas c(400, 400);
  QLabel panel("panel");
  panel.resize(60, 30);
  const ItemId window = c.create_window(100, 100, &panel, "nw", {});
  const ItemId later = c.create_rectangle(90, 90, 200, 200, ShapeStyle{});
  const QList<QGraphicsItem*> stack = c.scene()->items(QPointF(110, 110));  // topmost first
  ASSERT_EQ(stack.size(), 2);
  EXPECT_EQ(stack[0], c.item(window));
  EXPECT_EQ(stack[1], c.item(later));
}

}  // namespace
}  // namespace tavo
