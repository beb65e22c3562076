/*
 * Implements the Canvas drawing surface on a QGraphicsScene shown 1:1 from its top-left corner.
 * Every item gets an id from `next_id_`; `add` stores it in `items_` and in the item's own data
 * along with its tags and a reference point, and every deletion goes through `remove`, which hands
 * embedded widgets back before deleting the item. Window items are proxies that remember an anchor
 * and an anchor point, and `place_window` puts them back there when they move or change size.
 * Until the first `showEvent` the scene rect follows the requested size and width() and height()
 * report 0. Mouse presses reach the click handler unless an embedded widget marked with
 * `kTakesPresses` claims them.
 */
#include "study/ui/scene_canvas.h"

#include <QBrush>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QPen>
#include <QPolygonF>
#include <QResizeEvent>

#include <algorithm>
#include <cctype>

#include "support/log.h"

namespace tavo {

namespace {

// Keys of the data every item carries.
enum DataKey : int {
  // The id is stored as a qlonglong so that `create_window` can find a proxy's entry in `items_`
  // again.
  kId = 0,
  kTags = 1,         // QStringList
  kLocalRef = 2,     // QPointF: reference point in item coordinates (not for windows)
  kAnchor = 3,       // QString: anchor of a window item
  kAnchorPoint = 4,  // QPointF: where a window item's anchor stands in the scene
};

// An empty fill gives no brush; `stipple_half` swaps solid for the Dense4 pattern, which paints
// about half the pixels.
QBrush fill_brush(const ShapeStyle& s) {
  if (s.fill.empty()) return Qt::NoBrush;
  return QBrush(to_qcolor(s.fill), s.stipple_half ? Qt::Dense4Pattern : Qt::SolidPattern);
}

// The pen is built on a brush so the stipple applies to the outline as well.
QPen outline_pen(const ShapeStyle& s) {
  if (s.outline.empty()) return Qt::NoPen;
  QBrush brush(to_qcolor(s.outline), s.stipple_half ? Qt::Dense4Pattern : Qt::SolidPattern);
  return QPen(brush, s.width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
}

QStringList to_qstrings(const std::vector<std::string>& tags) {
  QStringList out;
  for (const std::string& t : tags) out << QString::fromStdString(t);
  return out;
}

}  // namespace

// Only spaces are dropped and letters lowered: "Light Gray" becomes "lightgray", and "#RRGGBB"
// passes through as lowercase hex.
QColor to_qcolor(const std::string& name) {
  // Names may be written with blanks and capitals ("Light Gray").
  std::string key;
  for (char c : name)
    if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  QColor color = QColor::fromString(QString::fromStdString(key));
  if (!color.isValid()) {
    log::get("scene_canvas")->warn("unknown colour '{}', using black", name);
    return Qt::black;
  }
  return color;
}

// The comparison is case-sensitive. For example, "se" on a 40x20 box gives (40, 20), so
// subtracting it from (x, y) puts the box's bottom-right corner there.
QPointF anchor_offset(const std::string& anchor, QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  if (anchor == "nw") return {0, 0};
  if (anchor == "n") return {w / 2, 0};
  if (anchor == "ne") return {w, 0};
  if (anchor == "e") return {w, h / 2};
  if (anchor == "se") return {w, h};
  if (anchor == "s") return {w / 2, h};
  if (anchor == "sw") return {0, h};
  if (anchor == "w") return {0, h / 2};
  if (anchor != "center") log::get("scene_canvas")->warn("unknown anchor '{}', using center", anchor);
  return {w / 2, h / 2};
}

// A size of 0 or below becomes 1 point.
QFont to_qfont(const FontSpec& spec) {
  QFont font;
  QStringList families{QString::fromStdString(spec.family)};
  if (spec.family == "Arial") families << QStringLiteral("Liberation Sans");
  font.setFamilies(families);
  font.setPointSize(std::max(1, spec.size));
  font.setBold(spec.bold);
  return font;
}

SceneCanvas::SceneCanvas(int requested_width, int requested_height, QWidget* parent)
    : QGraphicsView(parent),
      scene_(new QGraphicsScene(this)),
      requested_w_(requested_width),
      requested_h_(requested_height) {
  // Items come and go with every redraw; an index would only cost time.
  scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
  setScene(scene_);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // With no anchors, a scene rect starting at 0 and top-left alignment, scene (0, 0) stays at the
  // view's top-left corner through every resize.
  setTransformationAnchor(QGraphicsView::NoAnchor);
  setResizeAnchor(QGraphicsView::NoAnchor);
  setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  if (requested_w_ > 0 && requested_h_ > 0) resize(requested_w_, requested_h_);
  fit_scene_rect();
}

// The loop runs on a local copy, so `items_` is already empty while items are removed.
SceneCanvas::~SceneCanvas() {
  // The scene would delete embedded widgets with their proxies; their owners delete them.
  std::map<ItemId, QGraphicsItem*> items;
  items.swap(items_);
  for (auto& [id, item] : items) remove(item);
}

void SceneCanvas::set_requested_size(int w, int h) {
  requested_w_ = w;
  requested_h_ = h;
  updateGeometry();
  if (w > 0 && h > 0) resize(w, h);
  fit_scene_rect();
}

void SceneCanvas::set_background(const std::string& color) { setBackgroundBrush(to_qcolor(color)); }

QSize SceneCanvas::sizeHint() const {
  if (requested_w_ > 0 && requested_h_ > 0) return {requested_w_, requested_h_};
  return QGraphicsView::sizeHint();
}

int SceneCanvas::width() const { return shown_ ? QWidget::width() : 0; }
int SceneCanvas::height() const { return shown_ ? QWidget::height() : 0; }

// Before the first show the widget's size is not yet the one it will have, so the requested size
// is used. For example, an unshown canvas asked for 560x560 gets the rect (0, 0, 560, 560), and a
// width of 0 is clamped to 1.
void SceneCanvas::fit_scene_rect() {
  int w = QWidget::width();
  int h = QWidget::height();
  if (!shown_ && requested_w_ > 0 && requested_h_ > 0) {
    w = requested_w_;
    h = requested_h_;
  }
  // A null rect would let the scene grow with its items and move the origin.
  setSceneRect(0, 0, std::max(1, w), std::max(1, h));
}

ItemId SceneCanvas::add(QGraphicsItem* item, const std::vector<std::string>& tags, QPointF local_reference) {
  // Ids start at 1 and only grow, so 0 can mean failure and the ordered map keeps items in
  // creation order.
  const ItemId id = next_id_++;
  item->setData(kId, QVariant::fromValue<qlonglong>(id));
  item->setData(kTags, to_qstrings(tags));
  item->setData(kLocalRef, local_reference);
  scene_->addItem(item);
  items_.emplace(id, item);
  return id;
}

ItemId SceneCanvas::create_line(double x1, double y1, double x2, double y2, const LineStyle& style) {
  auto* item = new QGraphicsLineItem(x1, y1, x2, y2);
  item->setPen(QPen(QBrush(to_qcolor(style.color)), style.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  return add(item, style.tags, {x1, y1});
}

ItemId SceneCanvas::create_rectangle(double x1, double y1, double x2, double y2, const ShapeStyle& style) {
  // Normalising accepts corners in either order, while the reference point stays (x1, y1) as
  // given.
  auto* item = new QGraphicsRectItem(QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized());
  item->setPen(outline_pen(style));
  item->setBrush(fill_brush(style));
  return add(item, style.tags, {x1, y1});
}

ItemId SceneCanvas::create_oval(double x1, double y1, double x2, double y2, const ShapeStyle& style) {
  auto* item = new QGraphicsEllipseItem(QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized());
  item->setPen(outline_pen(style));
  item->setBrush(fill_brush(style));
  return add(item, style.tags, {x1, y1});
}

ItemId SceneCanvas::create_polygon(const std::vector<double>& xy, const ShapeStyle& style) {
  QPolygonF polygon;
  // Coordinates are taken in pairs; a trailing odd value is ignored, so five values make two
  // points.
  for (std::size_t i = 0; i + 1 < xy.size(); i += 2) polygon << QPointF(xy[i], xy[i + 1]);
  auto* item = new QGraphicsPolygonItem(polygon);
  item->setPen(outline_pen(style));
  item->setBrush(fill_brush(style));
  // An empty polygon gets the origin as its reference.
  return add(item, style.tags, polygon.isEmpty() ? QPointF() : polygon.first());
}

ItemId SceneCanvas::create_text(double x, double y, const std::string& text, const TextStyle& style) {
  auto* item = new QGraphicsSimpleTextItem(QString::fromStdString(text));
  item->setFont(to_qfont(style.font));
  item->setBrush(to_qcolor(style.color));
  // The anchor offset doubles as the local reference point, so the reference maps back to (x, y).
  // For example, "center" on a 30x14 text at (100, 50) gives position (85, 43) and local reference
  // (15, 7), which maps to (100, 50).
  const QPointF offset = anchor_offset(style.anchor, item->boundingRect().size());
  item->setPos(QPointF(x, y) - offset);
  return add(item, style.tags, offset);
}

ItemId SceneCanvas::create_window(double x, double y, WidgetHandle handle, const std::string& anchor,
                                  const std::vector<std::string>& tags) {
  auto* widget = static_cast<QWidget*>(handle);
  auto logger = log::get("scene_canvas");
  if (!widget) return 0;
  if (widget->parentWidget()) {
    logger->warn("cannot embed a widget that has a parent");
    return 0;
  }
  // A widget already embedded in this canvas loses its old item first, which unembeds it, so it
  // can move to the new one; the pointer comparison makes sure the stored id really belongs to
  // that proxy.
  if (QGraphicsProxyWidget* old = widget->graphicsProxyWidget()) {
    if (old->scene() != scene_) {
      logger->warn("cannot embed a widget shown by another canvas");
      return 0;
    }
    const auto previous = items_.find(old->data(kId).toLongLong());
    if (previous != items_.end() && previous->second == old) delete_item(previous->first);
  }

  auto* proxy = new QGraphicsProxyWidget();
  proxy->setWidget(widget);
  // An embedded panel stays above the drawing, even above what is drawn after it (hints).
  proxy->setZValue(1);
  proxy->setData(kAnchor, QString::fromStdString(anchor));
  proxy->setData(kAnchorPoint, QPointF(x, y));
  // Proxies use `kAnchorPoint` instead of a local reference.
  const ItemId id = add(proxy, tags, {});
  // Whoever deletes the widget takes the proxy with it; forget the item then.
  connect(proxy, &QObject::destroyed, this, [this, id] { items_.erase(id); });
  connect(proxy, &QGraphicsWidget::geometryChanged, this, [this, proxy] { place_window(proxy); });
  proxy->show();
  place_window(proxy);
  return id;
}

// For example, anchor "s" at (200, 300) on an 80x40 proxy gives the top-left corner (160, 260).
// setPos emits geometryChanged, which calls this again; the equality check ends that second call
// without moving.
void SceneCanvas::place_window(QGraphicsProxyWidget* proxy) {
  const QPointF anchor_point = proxy->data(kAnchorPoint).toPointF();
  const QPointF offset = anchor_offset(proxy->data(kAnchor).toString().toStdString(), proxy->size());
  const QPointF top_left = anchor_point - offset;
  if (proxy->pos() != top_left) proxy->setPos(top_left);
}

void SceneCanvas::remove(QGraphicsItem* item) {
  // The proxy is disconnected first so its `destroyed` handler does not touch `items_`. Detaching
  // the widget from the proxy means deleting the proxy leaves the hidden widget to its owner.
  if (auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item)) {
    disconnect(proxy, nullptr, this, nullptr);
    if (QWidget* widget = proxy->widget()) {
      widget->hide();
      proxy->setWidget(nullptr);
      widget->hide();
    }
  }
  delete item;
}

void SceneCanvas::delete_all() {
  std::map<ItemId, QGraphicsItem*> items;
  items.swap(items_);
  for (auto& [id, item] : items) remove(item);
}

void SceneCanvas::delete_tag(const std::string& tag) {
  // The ids are collected first, so `items_` is not changed while it is being scanned.
  for (ItemId id : find_with_tag(tag)) delete_item(id);
}

void SceneCanvas::delete_item(ItemId id) {
  const auto it = items_.find(id);
  if (it == items_.end()) return;
  QGraphicsItem* item = it->second;
  // The entry is erased before the item is deleted, so no lookup can return a deleted pointer.
  items_.erase(it);
  remove(item);
}

void SceneCanvas::set_visible(ItemId id, bool visible) {
  if (QGraphicsItem* it = item(id)) it->setVisible(visible);
}

void SceneCanvas::move_item(ItemId id, double dx, double dy) {
  QGraphicsItem* it = item(id);
  if (!it) return;
  if (auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(it)) {
    // A proxy moves by its anchor point, so a later resize keeps the new place.
    proxy->setData(kAnchorPoint, proxy->data(kAnchorPoint).toPointF() + QPointF(dx, dy));
    place_window(proxy);
  } else {
    it->moveBy(dx, dy);
  }
}

// For example, a line starting at (10, 10) moved with `set_position(id, 30, 15)` shifts by (20,
// 5).
void SceneCanvas::set_position(ItemId id, double x, double y) {
  if (!item(id)) return;
  const QPointF delta = QPointF(x, y) - reference_point(id);
  move_item(id, delta.x(), delta.y());
}

std::vector<ItemId> SceneCanvas::find_with_tag(const std::string& tag) const {
  const QString wanted = QString::fromStdString(tag);
  std::vector<ItemId> out;
  for (const auto& [id, item] : items_)
    if (item->data(kTags).toStringList().contains(wanted)) out.push_back(id);
  return out;
}

QGraphicsItem* SceneCanvas::item(ItemId id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

std::vector<std::string> SceneCanvas::tags_of(ItemId id) const {
  std::vector<std::string> out;
  if (QGraphicsItem* it = item(id))
    for (const QString& t : it->data(kTags).toStringList()) out.push_back(t.toStdString());
  return out;
}

QPointF SceneCanvas::reference_point(ItemId id) const {
  QGraphicsItem* it = item(id);
  if (!it) return {};
  if (dynamic_cast<QGraphicsProxyWidget*>(it)) return it->data(kAnchorPoint).toPointF();
  // Mapping the stored local point through the item's current transform keeps the point correct
  // after `moveBy`.
  return it->mapToScene(it->data(kLocalRef).toPointF());
}

// For each visible proxy under the press, it finds the deepest child widget at that point and
// climbs its parents up to the proxy's root widget. If any of them has `kTakesPresses` set, the
// press belongs to that widget and is not forwarded.
bool SceneCanvas::press_taken_by_embedded_widget(const QPoint& view_pos) const {
  const QPointF scene_pos = mapToScene(view_pos);
  for (QGraphicsItem* it : items(view_pos)) {
    auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(it->topLevelItem());
    if (!proxy || !it->isVisible() || !proxy->widget()) continue;
    QWidget* root = proxy->widget();
    const QPoint in_root = proxy->mapFromScene(scene_pos).toPoint();
    QWidget* hit = root->childAt(in_root);
    for (QWidget* w = hit ? hit : root; w; w = w == root ? nullptr : w->parentWidget())
      if (w->property(kTakesPresses).toBool()) return true;
  }
  return false;
}

void SceneCanvas::forward_click(QPointF scene_pos, Qt::MouseButton button) {
  if (!on_click_) return;
  // The handler runs from a copy, so it can replace or clear `on_click_` while it is running.
  ClickHandler handler = on_click_;
  handler(scene_pos.x(), scene_pos.y(), button);
}

void SceneCanvas::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // The decision and the scene position are taken before the base class hands the press on to
  // embedded widgets.
  const bool forward = on_click_ && !press_taken_by_embedded_widget(pos);
  const QPointF scene_pos = mapToScene(pos);
  const Qt::MouseButton button = event->button();
  QGraphicsView::mousePressEvent(event);
  // Last: the handler may close the window that owns this canvas.
  if (forward) {
    event->accept();
    forward_click(scene_pos, button);
  }
}

void SceneCanvas::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  fit_scene_rect();
  // Resizes that happen before the first show are not reported; `showEvent` reports the size once
  // it is shown.
  if (shown_ && on_resize_) on_resize_(event->size().width(), event->size().height());
}

void SceneCanvas::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  // Only the first show counts: it switches the scene rect from the requested size to the real one
  // and reports that size once.
  if (shown_) return;
  shown_ = true;
  fit_scene_rect();
  if (on_resize_) on_resize_(QWidget::width(), QWidget::height());
}

}  // namespace tavo
