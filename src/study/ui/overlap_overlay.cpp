#include "study/ui/overlap_overlay.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsItem>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "study/localization/localization.h"
#include "study/ui/scene_canvas.h"

namespace tavo {

namespace {

const QColor kBackground("#fffacd");
constexpr int kCornerInset = 10;
constexpr int kFallbackWidth = 900;

void set_colors(QWidget* w, const QColor& text) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, kBackground);
  palette.setColor(QPalette::WindowText, text);
  w->setPalette(palette);
}

}  // namespace

OverlapOverlay::OverlapOverlay(QWidget* parent)
    : QObject(parent), parent_(parent), canvas_(qobject_cast<SceneCanvas*>(parent)) {
  // A widget embedded in a scene must have no parent; elsewhere it floats as a child.
  panel_ = new QFrame(canvas_ ? nullptr : parent);
  panel_->setObjectName("overlap_overlay");
  panel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel_->setLineWidth(2);
  panel_->setAutoFillBackground(true);
  set_colors(panel_, Qt::black);
  panel_->setCursor(Qt::PointingHandCursor);

  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(0);

  title_ = new QLabel(QString::fromStdString(tavo::tr("overlaps_title")), panel_);
  title_->setObjectName("overlap_title");
  title_->setFont(to_qfont({"Arial", 9, true}));
  set_colors(title_, QColor("#333333"));
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title_->setCursor(Qt::SizeAllCursor);
  // Only the title keeps presses for itself; the lines let the board under them be played.
  title_->setProperty(SceneCanvas::kTakesPresses, true);
  title_->installEventFilter(this);
  layout->addWidget(title_);

  content_ = new QWidget(panel_);
  content_->setObjectName("overlap_content");
  content_->setAutoFillBackground(true);
  set_colors(content_, Qt::black);
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(0);
  layout->addWidget(content_, 1);

  fit_panel();
  if (canvas_) {
    const int requested = canvas_->requested_width();
    window_id_ = canvas_->create_window((requested > 0 ? requested : kFallbackWidth) - kCornerInset,
                                        kCornerInset, panel_.data(), "ne", {});
    canvas_->set_visible(window_id_, false);
  } else {
    panel_->hide();
  }
}

OverlapOverlay::~OverlapOverlay() {
  // Out of the canvas first: a panel deleted while embedded (after a press gave it the scene's
  // focus) makes the scene pass the focus on from a half-destroyed widget and crash. Still
  // embedded means the canvas is alive: it unembeds every panel when it goes.
  if (panel_ && panel_->graphicsProxyWidget() && canvas_) canvas_->delete_item(window_id_);
  delete panel_.data();
}

void OverlapOverlay::fit_panel() {
  // adjustSize() would give a floating panel a window's minimum height.
  QLayout* layout = panel_->layout();
  layout->invalidate();
  layout->activate();
  panel_->resize(panel_->sizeHint());
}

QPointF OverlapOverlay::title_scene_pos(QPointF in_title) const {
  QGraphicsItem* item = canvas_ ? canvas_->item(window_id_) : nullptr;
  if (!item) return {};
  return item->mapToScene(QPointF(title_->mapTo(panel_.data(), QPoint(0, 0))) + in_title);
}

int OverlapOverlay::canvas_width() const {
  if (canvas_) {
    if (canvas_->width() > 0) return canvas_->width();
    if (canvas_->requested_width() > 0) return canvas_->requested_width();
    return kFallbackWidth;
  }
  return parent_ ? parent_->width() : 0;
}

std::vector<std::string> OverlapOverlay::lines() const {
  std::vector<std::string> out;
  for (int i = 0; i < content_layout_->count(); ++i)
    if (auto* label = qobject_cast<QLabel*>(content_layout_->itemAt(i)->widget()))
      out.push_back(label->text().toStdString());
  return out;
}

bool OverlapOverlay::is_shown() const {
  if (canvas_) {
    QGraphicsItem* item = canvas_->item(window_id_);
    return item && item->isVisible();
  }
  return panel_ && !panel_->isHidden();
}

void OverlapOverlay::update_overlaps(const std::vector<std::string>& footnotes) {
  while (QLayoutItem* item = content_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (footnotes.empty()) {
    hide();
    return;
  }
  for (const std::string& text : footnotes) {
    auto* line = new QLabel(QString::fromStdString(text), content_);
    line->setFont(to_qfont({"Arial", 9, false}));
    set_colors(line, QColor("#000000"));
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->setContentsMargins(0, 1, 0, 1);
    content_layout_->addWidget(line);
    // A label added to a shown panel would only appear on the next event-loop turn.
    line->show();
  }
  show();
}

void OverlapOverlay::show() {
  if (!panel_) return;
  if (canvas_) {
    if (!canvas_->item(window_id_)) return;
    // Visible first: a hidden embedded panel takes its size back from its item when shown.
    canvas_->set_visible(window_id_, true);
    fit_panel();
    canvas_->set_position(window_id_, canvas_width() - kCornerInset, kCornerInset);
    return;
  }
  fit_panel();
  set_position(canvas_width() - kCornerInset, kCornerInset, "ne");
}

void OverlapOverlay::hide() {
  dragging_ = false;
  if (canvas_) {
    canvas_->set_visible(window_id_, false);
  } else if (panel_) {
    panel_->hide();
  }
}

void OverlapOverlay::recreate_canvas_window() {
  if (!canvas_ || !panel_) return;
  dragging_ = false;
  fit_panel();
  // A window item still standing would otherwise keep a second claim on the panel.
  canvas_->delete_item(window_id_);
  window_id_ = canvas_->create_window(canvas_width() - kCornerInset, kCornerInset, panel_.data(), "ne", {});
  canvas_->set_visible(window_id_, false);
}

void OverlapOverlay::set_position(int x, int y, const std::string& anchor) {
  if (!panel_) return;
  if (canvas_) {
    canvas_->delete_item(window_id_);
    window_id_ = canvas_->create_window(x, y, panel_.data(), anchor, {});
    return;
  }
  const QPointF top_left = QPointF(x, y) - anchor_offset(anchor, panel_->size());
  panel_->move(top_left.toPoint());
  panel_->show();
  panel_->raise();
}

bool OverlapOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched != title_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      dragging_ = true;
      drag_start_ = mouse->position();
      drag_moved_ = {};
      press_scene_pos_ = title_scene_pos(mouse->position());
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      // Off a canvas the panel stays where it was placed.
      if (canvas_) {
        const QPointF delta = mouse->position() - drag_start_;
        canvas_->move_item(window_id_, delta.x(), delta.y());
        drag_moved_ += delta;
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !dragging_) return false;
      dragging_ = false;
      // A press and release without a drag is a click on the board point under the title.
      // Queued: the click may redraw the board, which re-embeds this panel, or close the window.
      if (canvas_ && drag_moved_.manhattanLength() < QApplication::startDragDistance()) {
        const QPointF at = press_scene_pos_;
        QPointer<SceneCanvas> canvas(canvas_);
        QTimer::singleShot(0, canvas_, [canvas, at] {
          if (canvas) canvas->forward_click(at, Qt::LeftButton);
        });
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tavo
