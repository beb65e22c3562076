#pragma once
// The diagram window of a study: the diagram board over a one-line information label. The
// window keeps itself square and fits the board to its size.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "study/ui/board1_manager.h"
#include "support/sqlite_row.h"

class QLabel;

namespace tavo {

class GameStudyController;
class SceneCanvas;
class StudyDatabase;

class DiagramWindow : public QWidget {
  Q_OBJECT

 public:
  using CloseFn = std::function<void()>;
  using ClickFn = std::function<void(int x, int y)>;
  using ResizeFn = std::function<void(int board_side)>;

  // A top-level window over `parent` (which owns it), titled "Board 1: Static Diagram",
  // (board1_size + 20) pixels square at (50, 50). `study_db` (may be null) is not owned.
  // The window is not shown; the owner places and shows it.
  DiagramWindow(QWidget* parent, int board1_size = 900, CloseFn on_close = {}, ClickFn on_click = {},
                StudyDatabase* study_db = nullptr);
  ~DiagramWindow() override;

  void set_controller(GameStudyController* controller);
  // The sequential drawing in sequential memorisation, the diagram otherwise; then the
  // information line without the players.
  void render_diagram();
  // "{black} vs {white} | Move m/t | Diagram d/t"; the players only with a game row
  // (its Black_Player and White_Player). Nothing without a controller.
  void update_info(const std::optional<Row>& game_info = std::nullopt);
  void show_hint();
  void clear_hint();

  // Stores the board's current side as the setting board1_size and returns it; 0 (and
  // nothing stored) without a database or a positive side.
  int save_board_size();

  // The window side whose board, under the information line, is `board_side` pixels.
  int window_side_for(int board_side) const;
  // Sizes the window so that its board is `board_side` pixels. A later size change that gives
  // another board is the user's choice (user_board_side).
  void fit_board(int board_side);
  // The board side the user chose by resizing the window since it was last fitted; 0 when
  // they did not resize it.
  int user_board_side() const;

  // Called with the new board side after the user resized the window.
  void set_on_resize(ResizeFn handler) { on_resize_ = std::move(handler); }

  int board1_size;
  CloseFn on_close;
  ClickFn on_click;
  StudyDatabase* study_db;
  SceneCanvas* canvas = nullptr;
  std::unique_ptr<Board1Manager> board1_manager;
  QLabel* info_label = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Tells the owner (on_close) and then deletes the window later; owners that destroy it
  // themselves use deleteLater().
  void closeEvent(QCloseEvent* event) override;

 private:
  void keep_square(int width, int height);

  int label_height() const;

  bool square_pending_ = false;
  int last_board_side_;
  // The board side the window was last sized for, and whether a size change gave another.
  int fitted_board_side_ = 0;
  bool user_resized_ = false;
  ResizeFn on_resize_;
};

}  // namespace tavo
