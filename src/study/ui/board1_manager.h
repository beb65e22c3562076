#pragma once
// The diagram board: the current diagram of the study drawn as a Go book prints it, with
// numbered stones, the earlier stones plain and the overlap panel, plus its hint region.
#include <QPointer>

#include <functional>
#include <memory>

#include "board/go_board.h"
#include "rendering/board_renderer.h"
#include "study/core/board_views.h"
#include "study/ui/overlap_overlay.h"

namespace tavo {

class GameStudyController;
class SceneCanvas;
class StudyDatabase;

class Board1Manager {
 public:
  // A board point (x, y), both 0 ... 18.
  using ClickFn = std::function<void(int x, int y)>;

  // Reads the display settings, puts the overlap panel on the canvas, takes over the
  // canvas's left-button presses and draws the empty board. Neither the canvas nor the
  // database (may be null) is owned.
  Board1Manager(SceneCanvas* canvas, int board_size = 900, ClickFn on_click = {}, StudyDatabase* study_db = nullptr);
  ~Board1Manager();
  Board1Manager(const Board1Manager&) = delete;
  Board1Manager& operator=(const Board1Manager&) = delete;

  // The controller is not owned; null makes the drawings log and do nothing.
  void set_controller(GameStudyController* controller);

  // The controller's current diagram, overlaps included; clears the whole canvas first.
  void render_diagram();
  // Sequential memorisation: the position before the chunk and, until its first move is
  // placed, the chunk's moves numbered.
  void render_sequential_diagram();
  // New canvas side: its whole part, at least 200; the same side does nothing. Redraws.
  void resize_board(double board_size);

  // The controller's diagram-board hint; a shown hint stays when there is none.
  void show_hint();
  void clear_hint();

  void enable_clicks();
  void disable_clicks();

  double pixel(int line) const { return margin + line * static_cast<double>(cell_size); }

  // The marker drawn at each point by the last drawing, [x][y].
  const DisplayGrid& display_grid() const { return grid_; }

  QPointer<SceneCanvas> canvas;
  int board_size;
  int margin;
  int cell_size;
  // Always empty: the renderer draws the bare board and the markers come on top.
  GoBoard empty_board;
  GoBoardRenderer renderer;
  QPointer<OverlapOverlay> overlap_overlay;  // a child of the canvas
  ClickFn on_click;
  StudyDatabase* study_db;
  GameStudyController* controller = nullptr;

 private:
  void read_display_settings();
  void handle_press(double px, double py);
  void draw_markers();
  bool sequential_mode() const;

  DisplayGrid grid_{};
  bool hint_shown_ = false;
  std::shared_ptr<Board1Manager*> self_;
};

}  // namespace tavo
