/*
 * Draws the study's current diagram onto one canvas. The renderer paints a bare 19 x 19 board from
 * an always-empty GoBoard. The markers of the grid computed from the controller are drawn over it,
 * and the overlap panel is refreshed last. Every drawing repaints the whole board, so hint_shown_
 * is reset each time. Presses reach on_click through a canvas binding that holds only a weak
 * pointer to self_, so a binding that outlives the manager does nothing. resize_board recomputes
 * the geometry and redraws in whichever mode the controller's game_mode selects.
 */
#include "study/ui/board1_manager.h"

#include <stdexcept>

#include "rendering/board_geometry.h"
#include "study/ui/board_display.h"
#include "study/core/game_study_controller.h"
#include "study/core/hint_system.h"
#include "study/db/study_database.h"
#include "study/ui/scene_canvas.h"
#include "support/log.h"

namespace tavo {

namespace {

auto logger() { return log::get("board1_manager"); }

}  // namespace

// margin and cell_size are declared before renderer, so both are set when the renderer is built.
// require_canvas throws std::invalid_argument on a null canvas before anything is drawn or bound.
Board1Manager::Board1Manager(SceneCanvas* canvas_, int board_size_, ClickFn on_click_, StudyDatabase* study_db_)
    : canvas(canvas_),
      board_size(board_size_),
      margin(BoardGeometry::for_side(board_size_).margin),
      cell_size(BoardGeometry::for_side(board_size_).cell),
      empty_board(19, 19),
      renderer(require_canvas(canvas_, "Board1Manager"), empty_board, full_board_renderer_settings(cell_size), cell_size, margin),
      overlap_overlay(new OverlapOverlay(canvas_)),
      on_click(std::move(on_click_)),
      study_db(study_db_),
      self_(std::make_shared<Board1Manager*>(this)) {
  // The settings are read before the first draw so that the empty board already follows the
  // database's coordinate settings.
  read_display_settings();
  enable_clicks();
  renderer.draw_board();
}

// The overlay is a child of the canvas. If the canvas has already destroyed it, the QPointer reads
// null and deleting null does nothing.
Board1Manager::~Board1Manager() { delete overlap_overlay.data(); }

void Board1Manager::set_controller(GameStudyController* c) { controller = c; }

void Board1Manager::read_display_settings() {
  const BoardDisplaySettings d = read_board_display_settings(study_db, "board1_manager");
  apply_board_display_settings(renderer, d);
}

// False without a controller, so resize_board then falls to render_diagram, which only logs.
bool Board1Manager::sequential_mode() const {
  return controller && controller->settings.game_mode == "sequential_memorization";
}

// Visits all 361 points and skips empty markers. pixel gives margin + line * cell, so with margin
// 40 and cell 45, point (3, 0) is drawn at (175, 40).
void Board1Manager::draw_markers() {
  for (int x = 0; x < 19; ++x)
    for (int y = 0; y < 19; ++y) {
      const StoneValue& v = grid_[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
      if (!v.is_none()) renderer.draw_stone(pixel(x), pixel(y), v);
    }
}

void Board1Manager::render_diagram() {
  if (!controller) {
    logger()->warn("render_diagram called without a controller");
    return;
  }
  if (!controller->get_current_diagram()) {
    logger()->warn("No current diagram to draw");
    return;
  }
  if (!canvas) return;
  // The settings are read again on every drawing, so a change stored in the database shows on the
  // next render.
  read_display_settings();
  grid_ = diagram_display_grid(*controller);
  renderer.draw_board();
  // draw_board wiped the canvas, and the hint with it.
  hint_shown_ = false;
  draw_markers();
  if (overlap_overlay) {
    overlap_overlay->recreate_canvas_window();
    overlap_overlay->update_overlaps(diagram_overlap_lines(*controller));
  }
}

void Board1Manager::render_sequential_diagram() {
  if (!controller) {
    logger()->warn("render_sequential_diagram called without a controller");
    return;
  }
  read_display_settings();
  // Unlike render_diagram, the settings are read before the chunk is checked, so they are
  // refreshed even when nothing is drawn.
  const std::optional<SequentialChunk> chunk = controller->get_current_sequential_chunk();
  if (!chunk) {
    logger()->warn("No sequential chunk to draw");
    return;
  }
  if (!canvas) return;
  grid_ = sequential_display_grid(*controller, *chunk);
  renderer.draw_board();
  hint_shown_ = false;
  draw_markers();
  // Embedded after the stones so that the panel stays above them.
  if (overlap_overlay) {
    overlap_overlay->recreate_canvas_window();
    overlap_overlay->update_overlaps(sequential_overlap_lines(*controller, *chunk));
  }
}

void Board1Manager::resize_board(double requested) {
  // Equal sides return without a redraw. For example, 612.7 and 612.2 both give 612.
  const int s = board_side_of(requested);
  if (s == board_size) return;
  const BoardGeometry g = BoardGeometry::for_side(s);
  board_size = s;
  margin = g.margin;
  // The cell is kept at least 1 pixel so that the geometry never collapses to zero.
  cell_size = std::max(1, g.cell);
  if (canvas) canvas->set_requested_size(s, s);
  renderer.margin = margin;
  renderer.cell_size = cell_size;
  // The renderer's JSON settings carry their own copy of cell_size, which must change together
  // with the field.
  renderer.settings["cell_size"] = cell_size;
  read_display_settings();
  // Without a controller, the geometry is updated but nothing is redrawn until the next render.
  if (!controller) return;
  if (sequential_mode())
    render_sequential_diagram();
  else
    render_diagram();
}

void Board1Manager::show_hint() {
  if (!controller || !canvas) return;
  const std::optional<HintRecord> hint = controller->get_hint_board1();
  if (!hint) {
    logger()->debug("Board 1 hints are off");
    return;
  }
  // The old hint is removed first, so that only one hint region is on the canvas at a time.
  clear_hint();
  draw_hint_on_canvas(*canvas, hint->region, margin, cell_size);
  hint_shown_ = true;
}

void Board1Manager::clear_hint() {
  if (!hint_shown_ || !canvas) return;
  clear_hint_from_canvas(*canvas);
  hint_shown_ = false;
}

void Board1Manager::enable_clicks() {
  if (!canvas) return;
  std::weak_ptr<Board1Manager*> weak = self_;
  canvas->set_on_click([weak](double x, double y, Qt::MouseButton button) {
    if (button != Qt::LeftButton) return;
    // lock() fails once the manager is destroyed and self_ is gone, so a stale binding ignores the
    // press.
    if (auto self = weak.lock()) (*self)->handle_press(x, y);
  });
}

void Board1Manager::disable_clicks() {
  // An empty function replaces the binding, so presses stop reaching this manager.
  if (canvas) canvas->set_on_click({});
}

void Board1Manager::handle_press(double px, double py) {
  const std::optional<std::pair<int, int>> point = BoardGeometry{margin, cell_size}.point_at(px, py);
  // Presses that map to no board point are dropped, as are all presses when no handler was given.
  if (!point || !on_click) return;
  // The copy keeps the callable alive while it runs, even if the handler reassigns on_click or
  // destroys this manager.
  ClickFn handler = on_click;
  handler(point->first, point->second);
}

}  // namespace tavo
