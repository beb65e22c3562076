#pragma once
// The drawing surface of a board. The renderer, the hint drawing and the board managers
// draw through this interface only; the interface layer implements it on a Qt scene and
// tests use RecordingCanvas.
#include <string>
#include <vector>

namespace tavo {

using ItemId = long;  // 0 is never a valid item

struct FontSpec {
  std::string family = "Arial";
  int size = 10;  // points
  bool bold = false;
};

// Outline and fill of a closed shape. An empty colour means "none".
struct ShapeStyle {
  std::string fill;
  std::string outline;
  double width = 1;
  bool stipple_half = false;  // 50 % checkerboard stipple on the fill and outline
  std::vector<std::string> tags;
};

struct LineStyle {
  std::string color = "black";
  double width = 1;
  std::vector<std::string> tags;
};

struct TextStyle {
  std::string color = "black";
  FontSpec font;
  std::string anchor = "center";  // "center", "n", "ne", "e", "se", "s", "sw", "w", "nw"
  std::vector<std::string> tags;
};

// Opaque handle of a widget embedded in the canvas (a QWidget* in the interface layer).
using WidgetHandle = void*;

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual ItemId create_line(double x1, double y1, double x2, double y2, const LineStyle& style) = 0;
  virtual ItemId create_rectangle(double x1, double y1, double x2, double y2, const ShapeStyle& style) = 0;
  // Oval inscribed in the box (x1, y1)-(x2, y2).
  virtual ItemId create_oval(double x1, double y1, double x2, double y2, const ShapeStyle& style) = 0;
  virtual ItemId create_polygon(const std::vector<double>& xy, const ShapeStyle& style) = 0;
  virtual ItemId create_text(double x, double y, const std::string& text, const TextStyle& style) = 0;
  // Embeds a widget with its `anchor` point at (x, y).
  virtual ItemId create_window(double x, double y, WidgetHandle widget, const std::string& anchor,
                               const std::vector<std::string>& tags) = 0;

  virtual void delete_all() = 0;
  virtual void delete_tag(const std::string& tag) = 0;
  virtual void delete_item(ItemId id) = 0;

  virtual void set_visible(ItemId id, bool visible) = 0;
  virtual void move_item(ItemId id, double dx, double dy) = 0;
  // Moves an item so that its reference point (first coordinate pair) is at (x, y).
  virtual void set_position(ItemId id, double x, double y) = 0;
  virtual std::vector<ItemId> find_with_tag(const std::string& tag) const = 0;

  // Current size in pixels; 0 before the canvas is laid out.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The size the owner asked for.
  virtual int requested_width() const = 0;
  virtual int requested_height() const = 0;
};

}  // namespace tavo
