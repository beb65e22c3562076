/*
 * Tests OverlapOverlay, a panel of overlap lines that sits on a SceneCanvas as a proxy widget
 * item, or floats as a child of a plain widget. The fixture shows a 600 by 500 canvas and makes
 * the overlay its child. proxy() finds the panel's item through canvas_window(), and corner()
 * reads where the panel's top-right stands in the scene. The tests cover default placement 10 px
 * in from the top-right, sizing to the lines, hiding on an empty list, dragging by the title until
 * the next update, clicks passing through to the board, and clearing, recreating and deleting the
 * canvas item.
 */
#include "study/ui/overlap_overlay.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <memory>

#include "study/ui/scene_canvas.h"

namespace tavo {
namespace {

using Lines = std::vector<std::string>;

class OverlapOverlayOnCanvas : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas.show();
    // The canvas is exposed before the overlay is built so the overlay places from the real width.
    // An unsized canvas places from 900 instead.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    overlay = new OverlapOverlay(&canvas);
  }

  QGraphicsProxyWidget* proxy() const {
    // The cast gives null when the item behind canvas_window() is not a proxy widget, and corner()
    // turns that into (-1, -1).
    return dynamic_cast<QGraphicsProxyWidget*>(canvas.item(overlay->canvas_window()));
  }
  // Where the panel's top-right corner actually stands in the scene.
  QPointF corner() const {
    QGraphicsProxyWidget* p = proxy();
    return p ? p->sceneBoundingRect().topRight() : QPointF(-1, -1);
  }

  SceneCanvas canvas{600, 500};
  OverlapOverlay* overlay = nullptr;  // a child of the canvas
};

TEST_F(OverlapOverlayOnCanvas, StartsEmbeddedHiddenInTheCorner) {
  ASSERT_NE(proxy(), nullptr);
  EXPECT_FALSE(overlay->is_shown());
  EXPECT_FALSE(proxy()->isVisible());
  // The default corner is 10 px in from the right and top of the 600-wide canvas: 600 - 10 = 590.
  EXPECT_EQ(corner(), QPointF(590, 10));
  EXPECT_EQ(overlay->title_label()->text(), "Overlaps:");
  EXPECT_EQ(overlay->panel()->palette().color(QPalette::Window), QColor("#fffacd"));
}

TEST(OverlapOverlay, UnsizedCanvasPlacesFromNineHundred) {
  SceneCanvas canvas;  // neither requested nor shown
  auto* overlay = new OverlapOverlay(&canvas);
  // With no size, the corner is placed as if the canvas were 900 wide: 900 - 10 = 890.
  EXPECT_EQ(canvas.reference_point(overlay->canvas_window()), QPointF(890, 10));
}

// The panel is just big enough for its lines, which stand below the title in list order.
void expect_lines_fit(const OverlapOverlay& overlay) {
  QFrame* panel = overlay.panel();
  // Equality with sizeHint shows the panel was resized to its content after the update.
  EXPECT_EQ(panel->size(), panel->sizeHint());
  int last_bottom = overlay.title_label()->geometry().bottom();
  std::vector<std::string> shown;
  // The labels are taken in child order, and each one must be visible, lie fully inside the panel
  // and start below the one before it.
  for (QLabel* line : panel->findChildren<QLabel*>()) {
    if (line == overlay.title_label()) continue;
    const std::string text = line->text().toStdString();
    shown.push_back(text);
    EXPECT_TRUE(line->isVisible()) << text;
    const QRect in_panel(line->mapTo(panel, QPoint(0, 0)), line->size());
    EXPECT_TRUE(panel->rect().contains(in_panel)) << text;
    EXPECT_GT(in_panel.top(), last_bottom) << text;
    last_bottom = in_panel.bottom();
  }
  // A leftover label from an earlier update would fail either the visibility check or this
  // comparison with lines().
  EXPECT_EQ(shown, overlay.lines());
}

TEST_F(OverlapOverlayOnCanvas, ShowsLinesInOrderAndHidesOnEmpty) {
  overlay->update_overlaps({"27 at 21", "30 at 24", "33 at 21"});
  EXPECT_TRUE(overlay->is_shown());
  EXPECT_EQ(overlay->lines(), (Lines{"27 at 21", "30 at 24", "33 at 21"}));
  EXPECT_EQ(corner(), QPointF(590, 10));
  expect_lines_fit(*overlay);
  const int three_lines_high = overlay->panel()->height();

  overlay->update_overlaps({"5 at 1"});
  EXPECT_EQ(overlay->lines(), Lines{"5 at 1"});
  expect_lines_fit(*overlay);
  // Fewer lines make the panel shorter, while the top-right corner stays in place.
  EXPECT_LT(overlay->panel()->height(), three_lines_high);
  EXPECT_EQ(corner(), QPointF(590, 10));

  overlay->update_overlaps({"5 at 1", "140 at 100 (a longer line)"});
  expect_lines_fit(*overlay);
  EXPECT_EQ(corner(), QPointF(590, 10)) << "a wider panel keeps its corner";

  overlay->update_overlaps({});
  EXPECT_FALSE(overlay->is_shown());
  EXPECT_TRUE(overlay->lines().empty());
}

TEST_F(OverlapOverlayOnCanvas, DragByTheTitleLastsUntilTheNextUpdate) {
  overlay->update_overlaps({"27 at 21"});
  // Mouse events go to the viewport, so the grip point is mapped from the title to the scene and
  // then to viewport pixels. The grip sits 4 px inside the title's top-left.
  QWidget* view = canvas.viewport();
  const QPoint grip = canvas.mapFromScene(proxy()->mapToScene(
      overlay->title_label()->geometry().topLeft() + QPointF(4, 4)));

  QTest::mousePress(view, Qt::LeftButton, {}, grip);
  QTest::mouseMove(view, grip + QPoint(-60, 25));
  QTest::mouseMove(view, grip + QPoint(-100, 40));
  QTest::mouseRelease(view, Qt::LeftButton, {}, grip + QPoint(-100, 40));
  // The corner moves by the whole pointer travel (-100, 40), from (590, 10) to (490, 50).
  EXPECT_EQ(corner(), QPointF(490, 50));
  EXPECT_TRUE(overlay->is_shown());

  QTest::mouseMove(view, grip + QPoint(-150, 100));  // button up: no drag
  EXPECT_EQ(corner(), QPointF(490, 50));

  // The next update puts the panel back in the default corner and ends the dragged placement.
  overlay->update_overlaps({"27 at 21", "40 at 38"});
  EXPECT_EQ(corner(), QPointF(590, 10));
}

// Sends a mouse event straight to the title, in title coordinates.
void send(QWidget* title, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
  // The global position is mapped from the same point so both positions agree. Sending straight to
  // the title skips the view and tests the title's own handling.
  QMouseEvent event(type, QPointF(pos), title->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
  QApplication::sendEvent(title, &event);
}

TEST_F(OverlapOverlayOnCanvas, OnlyALeftButtonDragMovesThePanel) {
  struct Case {
    const char* name;
    Qt::MouseButton press;  // NoButton: no press at all
    bool release_first;
    QPointF expected_corner;
  };
  // Only the left drag moves the corner by the pointer's (-30, 20), so (590, 10) becomes (560,
  // 30). The other cases leave it at (590, 10).
  const std::vector<Case> cases = {
      {"left drag", Qt::LeftButton, false, {560, 30}},
      {"right drag", Qt::RightButton, false, {590, 10}},
      {"move without press", Qt::NoButton, false, {590, 10}},
      {"move after release", Qt::LeftButton, true, {590, 10}},
  };
  QWidget* title = overlay->title_label();
  for (const Case& c : cases) {
    // The update before each case puts the corner back, so one case's drag cannot carry into the
    // next.
    overlay->update_overlaps({"27 at 21"});
    const QPoint start(5, 5);
    if (c.press != Qt::NoButton) send(title, QEvent::MouseButtonPress, start, c.press, c.press);
    if (c.release_first) send(title, QEvent::MouseButtonRelease, start, c.press, Qt::NoButton);
    // The move carries the pressed button as held, unless that button was released first or none
    // was pressed.
    send(title, QEvent::MouseMove, start + QPoint(-30, 20), Qt::NoButton,
         c.release_first ? Qt::MouseButtons() : Qt::MouseButtons(c.press));
    if (!c.release_first && c.press != Qt::NoButton)
      send(title, QEvent::MouseButtonRelease, start + QPoint(-30, 20), c.press, Qt::NoButton);
    EXPECT_EQ(corner(), c.expected_corner) << c.name;
  }
}

// The board under the panel stays playable: presses on the lines reach the canvas at
// once, a press and release on the title counts as a click, a drag by the title does not.
TEST_F(OverlapOverlayOnCanvas, ClicksThroughThePanelReachTheBoard) {
  struct Case {
    const char* name;
    bool on_title;
    QPoint drag;  // how far the pointer moves between press and release
    bool clicks;
  };
  const std::vector<Case> cases = {
      {"press on a line", false, {0, 0}, true},
      {"click on the title", true, {0, 0}, true},
      {"drag by the title", true, {-40, 30}, false},
  };
  std::vector<QPointF> clicks;
  // Records the scene position of each click the canvas reports.
  canvas.set_on_click([&](double x, double y, Qt::MouseButton) { clicks.emplace_back(x, y); });
  QWidget* view = canvas.viewport();
  for (const Case& c : cases) {
    clicks.clear();
    overlay->update_overlaps({"27 at 21", "30 at 24"});
    QWidget* target = c.on_title ? static_cast<QWidget*>(overlay->title_label())
                                 : overlay->panel()->findChildren<QLabel*>().back();
    ASSERT_NE(target, overlay->panel());
    // A point 6, 4 px inside the target is mapped into the panel and through the proxy to the
    // scene. The click must arrive at that same scene point.
    const QPointF in_scene = proxy()->mapToScene(QPointF(target->mapTo(overlay->panel(), QPoint(6, 4))));
    const QPoint at = canvas.mapFromScene(in_scene);
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    if (c.drag != QPoint()) QTest::mouseMove(view, at + c.drag);
    QTest::mouseRelease(view, Qt::LeftButton, {}, at + c.drag);
    // Processing events lets a click delivered after the release arrive before the clicks are
    // counted.
    QCoreApplication::processEvents();
    if (c.clicks) {
      ASSERT_EQ(clicks.size(), 1u) << c.name;
      EXPECT_EQ(clicks[0], in_scene) << c.name;
    } else {
      EXPECT_TRUE(clicks.empty()) << c.name;
    }
  }
}

// A press on the panel hands it the scene's focus; the overlay must still go cleanly, before
// its canvas (its owner goes first) or with it.
TEST_F(OverlapOverlayOnCanvas, GoesCleanlyAfterAPressOnThePanel) {
  overlay->update_overlaps({"27 at 21", "30 at 24"});
  QWidget* line = overlay->panel()->findChildren<QLabel*>().back();
  const QPoint at = canvas.mapFromScene(proxy()->mapToScene(QPointF(line->mapTo(overlay->panel(), QPoint(6, 4)))));
  // The click gives the panel scene focus before the overlay is deleted.
  QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, at);
  delete overlay;
  // Deleting the overlay on its own must remove its item, which leaves the canvas empty.
  EXPECT_EQ(canvas.item_count(), 0u);

  // The second overlay is a child of a stack canvas and goes with it at the end of the test, after
  // a click gave it focus.
  SceneCanvas other(600, 500);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  auto* second = new OverlapOverlay(&other);
  second->update_overlaps({"27 at 21"});
  QTest::mouseClick(other.viewport(), Qt::LeftButton, {},
                    other.mapFromScene(other.item(second->canvas_window())->sceneBoundingRect().center()));
}

TEST_F(OverlapOverlayOnCanvas, ShowsAgainInTheCornerAfterClearAndRecreate) {
  overlay->update_overlaps({"27 at 21"});
  const ItemId before = overlay->canvas_window();
  // Widening to 700 before the clear means the recreated item is placed from the new width: 700 -
  // 10 = 690.
  canvas.resize(700, 500);
  // delete_all removes the overlay's item while the panel widget survives, and the overlay then
  // reports itself hidden.
  canvas.delete_all();
  EXPECT_FALSE(overlay->is_shown());
  ASSERT_NE(overlay->panel(), nullptr) << "clearing the canvas must not destroy the panel";

  overlay->recreate_canvas_window();
  EXPECT_NE(overlay->canvas_window(), before);
  EXPECT_FALSE(overlay->is_shown());
  EXPECT_EQ(corner(), QPointF(690, 10));

  overlay->update_overlaps({"30 at 24", "33 at 21"});
  EXPECT_TRUE(overlay->is_shown());
  EXPECT_EQ(overlay->lines(), (Lines{"30 at 24", "33 at 21"}));
  EXPECT_EQ(corner(), QPointF(690, 10));
  // Only the recreated item is on the canvas.
  EXPECT_EQ(canvas.item_count(), 1u);
}

TEST_F(OverlapOverlayOnCanvas, RecreateWithoutClearLeavesOneItem) {
  // Recreating twice without a clear must replace the earlier item instead of adding another.
  overlay->recreate_canvas_window();
  overlay->recreate_canvas_window();
  overlay->update_overlaps({"27 at 21"});
  EXPECT_EQ(canvas.item_count(), 1u);
  EXPECT_TRUE(overlay->is_shown());
}

TEST_F(OverlapOverlayOnCanvas, SetPositionPlacesByTheGivenAnchor) {
  overlay->update_overlaps({"27 at 21"});
  // "nw" puts the panel's top-left at the point. Without an anchor the point is the top-right
  // corner, as in the default placement.
  overlay->set_position(100, 120, "nw");
  ASSERT_NE(proxy(), nullptr);
  EXPECT_EQ(proxy()->sceneBoundingRect().topLeft(), QPointF(100, 120));
  EXPECT_TRUE(overlay->is_shown());
  EXPECT_EQ(canvas.item_count(), 1u);
  overlay->set_position(300, 200);
  EXPECT_EQ(corner(), QPointF(300, 200));
}

TEST_F(OverlapOverlayOnCanvas, DeletingTheOverlayRemovesItsItem) {
  // The line is an unrelated item. Deleting the overlay removes only its own item, so the line
  // remains.
  canvas.create_line(0, 0, 10, 10, LineStyle{});
  delete overlay;
  EXPECT_EQ(canvas.item_count(), 1u);
}

TEST(OverlapOverlay, OnAPlainWidgetFloatsInTheCornerAndIgnoresDrags) {
  QWidget parent;
  parent.resize(400, 300);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  auto* overlay = new OverlapOverlay(&parent);
  QFrame* panel = overlay->panel();
  // On a plain widget there is no canvas item, so canvas_window() is 0.
  EXPECT_EQ(overlay->canvas_window(), 0);
  EXPECT_FALSE(panel->isVisible());

  overlay->update_overlaps({"27 at 21", "30 at 24"});
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->parentWidget(), &parent);
  // The floating panel is also placed 10 px in from the top-right: 400 - 10 = 390.
  EXPECT_EQ(panel->x() + panel->width(), 390);
  EXPECT_EQ(panel->y(), 10);

  const QPoint before = panel->pos();
  QWidget* title = overlay->title_label();
  send(title, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  send(title, QEvent::MouseMove, {-40, 30}, Qt::NoButton, Qt::LeftButton);
  send(title, QEvent::MouseButtonRelease, {-40, 30}, Qt::LeftButton, Qt::NoButton);
  // Here drags are ignored: the press, move and release that move the panel on a canvas leave it
  // where it was.
  EXPECT_EQ(panel->pos(), before);

  overlay->set_position(20, 30, "nw");
  EXPECT_EQ(panel->pos(), QPoint(20, 30));

  // An empty list hides the floating panel as well.
  overlay->update_overlaps({});
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace tavo
