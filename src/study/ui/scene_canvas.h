#pragma once
// The board canvas of the interface: the drawing surface of rendering/canvas.h on a
// QGraphicsScene, shown 1:1 by this view (top-left origin, no scroll bars).
#include <QColor>
#include <QFont>
#include <QGraphicsView>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rendering/canvas.h"

class QGraphicsItem;
class QGraphicsProxyWidget;

namespace tavo {

// A colour by name ("gray", "black", Qt's named colours) or "#RRGGBB". An unknown
// name gives black and a warning in the log.
QColor to_qcolor(const std::string& name);
// The font of a FontSpec; "Arial" falls back to "Liberation Sans" where Arial is missing.
QFont to_qfont(const FontSpec& spec);
// Where the `anchor` point ("nw", "n", ..., "center") of a box of `size` lies, from its
// top-left corner. An unknown anchor counts as "center".
QPointF anchor_offset(const std::string& anchor, QSizeF size);

class SceneCanvas : public QGraphicsView, public Canvas {
  Q_OBJECT

 public:
  // (x, y) in scene pixels and the button pressed.
  using ClickHandler = std::function<void(double x, double y, Qt::MouseButton button)>;
  // The new size of the view in pixels.
  using ResizeHandler = std::function<void(int width, int height)>;

  explicit SceneCanvas(int requested_width = 0, int requested_height = 0, QWidget* parent = nullptr);
  // Embedded widgets are handed back (unembedded, hidden) before the scene goes.
  ~SceneCanvas() override;

  // The size the owner wants; the view is resized to it and reports it as its size hint.
  void set_requested_size(int w, int h);
  void set_background(const std::string& color);

  // Called on every mouse press on the canvas. A press on an embedded widget reaches the
  // handler too, unless the part of the widget under the pointer (or one of its parents)
  // carries the property kTakesPresses: the board under a note panel stays playable.
  void set_on_click(ClickHandler handler) { on_click_ = std::move(handler); }
  static constexpr const char* kTakesPresses = "canvas_takes_presses";
  // Hands a press to the click handler as if it had landed on the canvas at `scene_pos`.
  void forward_click(QPointF scene_pos, Qt::MouseButton button);
  // Called when the view has been shown for the first time and on every later resize.
  void set_on_resize(ResizeHandler handler) { on_resize_ = std::move(handler); }

  ItemId create_line(double x1, double y1, double x2, double y2, const LineStyle& style) override;
  ItemId create_rectangle(double x1, double y1, double x2, double y2, const ShapeStyle& style) override;
  ItemId create_oval(double x1, double y1, double x2, double y2, const ShapeStyle& style) override;
  ItemId create_polygon(const std::vector<double>& xy, const ShapeStyle& style) override;
  ItemId create_text(double x, double y, const std::string& text, const TextStyle& style) override;
  // `widget` is a QWidget* without a parent. The canvas never owns it: deleting the item
  // (or the canvas) unembeds and hides the widget, and its owner deletes it. A widget
  // already shown by another item of this canvas moves to the new item. The item keeps
  // the widget's `anchor` point at (x, y) when the widget changes size. Returns 0 when
  // the widget cannot be embedded.
  ItemId create_window(double x, double y, WidgetHandle widget, const std::string& anchor,
                       const std::vector<std::string>& tags) override;

  void delete_all() override;
  void delete_tag(const std::string& tag) override;
  void delete_item(ItemId id) override;

  void set_visible(ItemId id, bool visible) override;
  void move_item(ItemId id, double dx, double dy) override;
  void set_position(ItemId id, double x, double y) override;
  std::vector<ItemId> find_with_tag(const std::string& tag) const override;

  // The view's size once it has been shown, 0 before.
  int width() const override;
  int height() const override;
  int requested_width() const override { return requested_w_; }
  int requested_height() const override { return requested_h_; }

  // The scene item of an id, or nullptr. For the owners' own inspection and for tests.
  QGraphicsItem* item(ItemId id) const;
  std::vector<std::string> tags_of(ItemId id) const;
  // The item's reference point (first coordinate pair, text or window anchor) in the scene.
  QPointF reference_point(ItemId id) const;
  std::size_t item_count() const { return items_.size(); }

  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  ItemId add(QGraphicsItem* item, const std::vector<std::string>& tags, QPointF local_reference);
  void remove(QGraphicsItem* item);
  void place_window(QGraphicsProxyWidget* proxy);
  void fit_scene_rect();
  bool press_taken_by_embedded_widget(const QPoint& view_pos) const;

  QGraphicsScene* scene_;
  std::map<ItemId, QGraphicsItem*> items_;  // in drawing order
  ItemId next_id_ = 1;
  int requested_w_;
  int requested_h_;
  bool shown_ = false;
  ClickHandler on_click_;
  ResizeHandler on_resize_;
};

}  // namespace tavo
