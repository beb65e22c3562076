#pragma once
// The replay board of the main window: the game as played so far in the study, with
// captures, the last move marked, hint regions and wrong-click circles. With navigation on
// it steps through the played moves; that changes only what it shows, never the study.
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/go_board.h"
#include "rendering/board_renderer.h"

class QAbstractButton;
class QShortcut;

namespace tavo {

class GameStudyController;
class SceneCanvas;
class StudyDatabase;

class Board2Manager {
 public:
  // A board point (x, y), both 0 ... 18.
  using ClickFn = std::function<void(int x, int y)>;

  // Takes over the canvas's left-button presses (replacing an earlier manager's) and its
  // navigation keys, reads the display settings and draws the empty board. Keys, in the
  // canvas's window while the canvas is visible and navigation is on: Home, PageUp, Left,
  // Right, PageDown, End, in the order of the buttons. `nav_buttons`
  // are, in order: to start, back 10, back 1, forward 1, forward 10, to end (may be empty).
  // `study_db` may be null; then the display defaults hold. Neither the canvas, the
  // buttons nor the database is owned; the canvas must outlive its use by this manager.
  Board2Manager(SceneCanvas* canvas, int board_size = 600, std::vector<QAbstractButton*> nav_buttons = {},
                ClickFn on_click = {}, StudyDatabase* study_db = nullptr);
  ~Board2Manager();
  Board2Manager(const Board2Manager&) = delete;
  Board2Manager& operator=(const Board2Manager&) = delete;

  // The controller is not owned; null makes rendering, navigation and hints log and do nothing.
  void set_controller(GameStudyController* controller);

  // Replays the setup and the shown moves and draws them; the whole canvas is redrawn, so
  // hints and wrong-click circles are gone afterwards.
  void render_board();

  // The controller's replay-board hint; removes a shown hint when there is none.
  void show_hint();
  void clear_hint();
  // A fresh region of `size` around (x, y); a size of 0 or less only clears.
  void show_hint_at(int x, int y, int size);

  // Buttons enabled, index at the newest move; nothing redrawn.
  void enable_navigation();
  // Buttons disabled, all played moves drawn again.
  void disable_navigation();
  // Shows the first move_index played moves (clamped); only while navigation is on.
  void navigate_to_move(int move_index);
  void nav_goto_start();
  void nav_goto_end();
  void nav_back_1();
  void nav_forward_1();
  void nav_back_10();
  void nav_forward_10();

  // A red circle on (x, y); earlier circles go first unless keep_existing.
  void show_wrong_click_hint(int x, int y, bool keep_existing = false);
  void clear_wrong_click_hint();

  // Sets board_size, margin, cell_size and the renderer's geometry for a new canvas side;
  // the canvas itself and the drawing are left to the caller.
  void set_board_size(int size);

  // Pixel of a 0-based line.
  double pixel(int line) const { return margin + line * static_cast<double>(cell_size); }

  QPointer<SceneCanvas> canvas;
  int board_size;
  int margin;
  int cell_size;
  GoBoard board;
  GoBoardRenderer renderer;
  std::vector<QPointer<QAbstractButton>> nav_buttons;
  ClickFn on_click;
  StudyDatabase* study_db;
  GameStudyController* controller = nullptr;
  std::string last_move_marker = "circle";
  bool navigation_enabled = false;
  int navigation_move_index = 0;

 private:
  enum class Step { Start, Back10, Back1, Forward1, Forward10, End };

  void read_display_settings();
  void handle_press(double px, double py);
  void bind_keys();
  // A navigation key: presses the matching button when the owner gave all six (so its own
  // binding runs), else takes the step directly.
  void on_key(Step step);
  void take_step(Step step);
  int played_count() const;

  bool hint_shown_ = false;
  std::vector<ItemId> wrong_click_items_;
  std::vector<QPointer<QShortcut>> shortcuts_;
  // Lets a click binding that outlives this manager on the canvas find out it is stale.
  std::shared_ptr<Board2Manager*> self_;
};

}  // namespace tavo
