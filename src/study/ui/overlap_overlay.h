#pragma once
// A note panel in the top-right corner of the diagram board that lists the moves played
// where an earlier move of the diagram stood ("27 at 21"). It hides itself when there is
// nothing to list and can be dragged aside by its title.
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <string>
#include <vector>

#include "rendering/canvas.h"

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tavo {

class SceneCanvas;

class OverlapOverlay : public QObject {
  Q_OBJECT

 public:
  // On a SceneCanvas the panel is embedded as a canvas window, hidden; on any other
  // parent it is a hidden child widget. The overlay is a child of `parent` and owns its panel.
  explicit OverlapOverlay(QWidget* parent);
  ~OverlapOverlay() override;

  // Replaces the lines by `footnotes`, top to bottom; an empty list hides the panel,
  // any other list shows it back in the corner.
  void update_overlaps(const std::vector<std::string>& footnotes);
  // Shows the panel in the top-right corner, (width - 10, 10) of the parent.
  void show();
  void hide();
  // Embeds the panel again after the owner cleared the canvas; call it before the next
  // update_overlaps. Does nothing on a parent that is not a canvas.
  void recreate_canvas_window();
  // Places the panel with its `anchor` point at (x, y) of the parent, and shows it.
  void set_position(int x, int y, const std::string& anchor = "ne");

  QFrame* panel() const { return panel_; }
  QLabel* title_label() const { return title_; }
  // The footnote lines shown, top to bottom.
  std::vector<std::string> lines() const;
  // The canvas window item of the panel, 0 when there is none.
  ItemId canvas_window() const { return window_id_; }
  bool is_shown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The parent's width for corner placement: current, else requested, else 900.
  int canvas_width() const;
  // A point of the title in canvas coordinates.
  QPointF title_scene_pos(QPointF in_title) const;
  // Sizes the panel to its title and lines.
  void fit_panel();

  QPointer<QWidget> parent_;
  SceneCanvas* canvas_ = nullptr;  // the parent when it is a canvas
  QPointer<QFrame> panel_;
  QLabel* title_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  ItemId window_id_ = 0;
  bool dragging_ = false;
  QPointF drag_start_;
  QPointF drag_moved_;       // how far the panel has been dragged since the press
  QPointF press_scene_pos_;  // where the press landed on the canvas

};

}  // namespace tavo
