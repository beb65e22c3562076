#pragma once
// Reading a drawn board back from its scene canvas: stones, their numbers and tagged marks,
// by board point.
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QPen>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rendering/board_geometry.h"
#include "study/ui/scene_canvas.h"

namespace tavo::test {

using BoardPointXY = std::pair<int, int>;

// What stands on a point: 'B' or 'W', and the number written on it ("" for a plain stone).
struct ShownStone {
  char colour = '?';
  std::string number;
  bool operator==(const ShownStone&) const = default;
};

inline std::optional<BoardPointXY> point_of(const BoardGeometry& g, QPointF centre) {
  return g.point_at(centre.x(), centre.y());
}

// Every stone drawn on the canvas, by the board point under its centre.
inline std::map<BoardPointXY, ShownStone> shown_stones(const SceneCanvas& canvas, const BoardGeometry& g) {
  std::map<BoardPointXY, ShownStone> out;
  for (ItemId id : canvas.find_with_tag("stone")) {
    auto* disc = dynamic_cast<QGraphicsEllipseItem*>(canvas.item(id));
    if (!disc) continue;
    const auto p = point_of(g, disc->mapRectToScene(disc->rect()).center());
    if (!p) continue;
    out[*p].colour = disc->brush().color() == QColor(Qt::black) ? 'B' : 'W';
  }
  for (ItemId id : canvas.find_with_tag("text")) {
    auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(canvas.item(id));
    if (!text) continue;
    const auto p = point_of(g, canvas.reference_point(id));
    if (p) out[*p].number = text->text().toStdString();
  }
  return out;
}

// The scene box of each item with the tag, in drawing order.
inline std::vector<QRectF> tagged_boxes(const SceneCanvas& canvas, const std::string& tag) {
  std::vector<QRectF> out;
  for (ItemId id : canvas.find_with_tag(tag)) {
    QGraphicsItem* it = canvas.item(id);
    if (auto* oval = dynamic_cast<QGraphicsEllipseItem*>(it))
      out.push_back(oval->mapRectToScene(oval->rect()));
    else if (auto* rect = dynamic_cast<QGraphicsRectItem*>(it))
      out.push_back(rect->mapRectToScene(rect->rect()));
    else if (auto* line = dynamic_cast<QGraphicsLineItem*>(it))
      out.push_back(QRectF(line->line().p1(), line->line().p2()));
    else if (it)
      out.push_back(it->sceneBoundingRect());
  }
  return out;
}

// Number of coordinate labels: the texts that are not stone numbers.
inline int label_count(const SceneCanvas& canvas) {
  int texts = 0;
  for (QGraphicsItem* it : canvas.scene()->items())
    if (dynamic_cast<QGraphicsSimpleTextItem*>(it)) ++texts;
  return texts - static_cast<int>(canvas.find_with_tag("text").size());
}

}  // namespace tavo::test
