/*
 * Keeps every created item as an Item in a vector, in drawing order. Ids come from a counter that
 * starts at 1 and never resets. Deleting an item removes it, while set_visible only flags it.
 * move_item and set_position change the stored coordinates in place. The sizes the canvas reports
 * are separate from its items and change only through set_size and set_requested_size. items, find
 * and with_tag let tests and the SVG writer read back what was drawn.
 */
#pragma once
// A canvas that only remembers its items, in drawing order. Used by tests and by the
// command-line tool, which turns the items into SVG.
#include <algorithm>
#include <string>
#include <vector>

#include "rendering/canvas.h"

namespace tavo {

class RecordingCanvas : public Canvas {
 public:
  enum class Kind { Line, Rectangle, Oval, Polygon, Text, Window };

  struct Item {
    ItemId id = 0;
    Kind kind = Kind::Line;
    std::vector<double> coords;  // x1 y1 x2 y2 ..., or x y for text and windows
    std::string fill;            // shapes: fill; lines and text: colour
    std::string outline;
    double width = 1;
    bool stipple_half = false;
    std::string text;
    FontSpec font;
    std::string anchor;
    WidgetHandle widget = nullptr;
    // set_visible changes only this flag, so a hidden item stays in the list.
    bool visible = true;
    std::vector<std::string> tags;

    bool has_tag(const std::string& tag) const {
      return std::find(tags.begin(), tags.end(), tag) != tags.end();
    }
  };

  // The current and requested sizes both start at the constructor's values and can then be set
  // separately.
  explicit RecordingCanvas(int w = 900, int h = 900) : width_(w), height_(h), req_w_(w), req_h_(h) {}

  ItemId create_line(double x1, double y1, double x2, double y2, const LineStyle& s) override {
    // Line and text colours go into `fill`, following the Item field convention.
    Item it = make(Kind::Line, {x1, y1, x2, y2}, s.tags);
    it.fill = s.color;
    it.width = s.width;
    return add(std::move(it));
  }
  ItemId create_rectangle(double x1, double y1, double x2, double y2, const ShapeStyle& s) override {
    return add(shape(Kind::Rectangle, {x1, y1, x2, y2}, s));
  }
  ItemId create_oval(double x1, double y1, double x2, double y2, const ShapeStyle& s) override {
    return add(shape(Kind::Oval, {x1, y1, x2, y2}, s));
  }
  ItemId create_polygon(const std::vector<double>& xy, const ShapeStyle& s) override {
    return add(shape(Kind::Polygon, xy, s));
  }
  ItemId create_text(double x, double y, const std::string& text, const TextStyle& s) override {
    Item it = make(Kind::Text, {x, y}, s.tags);
    it.fill = s.color;
    it.text = text;
    it.font = s.font;
    it.anchor = s.anchor;
    return add(std::move(it));
  }
  ItemId create_window(double x, double y, WidgetHandle widget, const std::string& anchor,
                       const std::vector<std::string>& tags) override {
    Item it = make(Kind::Window, {x, y}, tags);
    it.widget = widget;
    it.anchor = anchor;
    return add(std::move(it));
  }

  // next_id_ is not reset, so ids stay unique across redraws.
  void delete_all() override { items_.clear(); }
  void delete_tag(const std::string& tag) override {
    // Removes every item that has the tag; the remaining items keep their order.
    std::erase_if(items_, [&](const Item& it) { return it.has_tag(tag); });
  }
  void delete_item(ItemId id) override {
    std::erase_if(items_, [&](const Item& it) { return it.id == id; });
  }
  void set_visible(ItemId id, bool visible) override {
    // An unknown id is ignored here and in the other edits by id.
    if (Item* it = find(id)) it->visible = visible;
  }
  void move_item(ItemId id, double dx, double dy) override {
    // Shifts every x, y pair; a trailing value without a partner is left as is.
    if (Item* it = find(id))
      for (size_t i = 0; i + 1 < it->coords.size(); i += 2) {
        it->coords[i] += dx;
        it->coords[i + 1] += dy;
      }
  }
  void set_position(ItemId id, double x, double y) override {
    // The move is the offset from the first pair: an item at (10, 20) sent to (40, 25) shifts by
    // (30, 5). Items with fewer than two coordinates are left unmoved.
    if (Item* it = find(id); it && it->coords.size() >= 2)
      move_item(id, x - it->coords[0], y - it->coords[1]);
  }
  std::vector<ItemId> find_with_tag(const std::string& tag) const override {
    std::vector<ItemId> out;
    for (const Item& it : items_)
      if (it.has_tag(tag)) out.push_back(it.id);
    return out;
  }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int requested_width() const override { return req_w_; }
  int requested_height() const override { return req_h_; }

  void set_size(int w, int h) { width_ = w; height_ = h; }
  void set_requested_size(int w, int h) { req_w_ = w; req_h_ = h; }

  const std::vector<Item>& items() const { return items_; }
  // The pointer goes stale after any later create or delete, because the vector can reallocate or
  // shift its elements.
  Item* find(ItemId id) {
    for (Item& it : items_)
      if (it.id == id) return &it;
    return nullptr;
  }
  // These pointers go stale in the same way as the one from find.
  std::vector<const Item*> with_tag(const std::string& tag) const {
    std::vector<const Item*> out;
    for (const Item& it : items_)
      if (it.has_tag(tag)) out.push_back(&it);
    return out;
  }

 private:
  static Item make(Kind k, std::vector<double> coords, const std::vector<std::string>& tags) {
    Item it;
    it.kind = k;
    it.coords = std::move(coords);
    it.tags = tags;
    return it;
  }
  static Item shape(Kind k, std::vector<double> coords, const ShapeStyle& s) {
    Item it = make(k, std::move(coords), s.tags);
    it.fill = s.fill;
    it.outline = s.outline;
    it.width = s.width;
    it.stipple_half = s.stipple_half;
    return it;
  }
  ItemId add(Item it) {
    // Ids run 1, 2, 3 and so on, so 0 is never handed out, as the Canvas interface requires.
    it.id = next_id_++;
    items_.push_back(std::move(it));
    return items_.back().id;
  }

  std::vector<Item> items_;
  ItemId next_id_ = 1;
  int width_, height_, req_w_, req_h_;
};

}  // namespace tavo
