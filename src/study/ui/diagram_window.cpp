/*
 * A top-level window with the diagram canvas above an information label. It owns a Board1Manager
 * and forwards the controller, drawing and hints to it. resizeEvent leads to keep_square.
 * keep_square squares the window using fit_square. It resizes the board when the fitted side moves
 * by 2 pixels or more, and reports the new side through on_resize_. fitted_board_side_ and
 * user_resized_ tell sizes the program set apart from sizes the user dragged to. closeEvent calls
 * on_close and then schedules the window's deletion.
 */
#include "study/ui/diagram_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "study/core/board_views.h"
#include "study/core/game_study_controller.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/scene_canvas.h"
#include "support/log.h"

namespace tavo {

namespace {

auto logger() { return log::get("diagram_window"); }

// Height taken for the information line when there is none.
constexpr int kNoLabelHeight = 24;

}  // namespace

DiagramWindow::DiagramWindow(QWidget* parent, int board1_size_, CloseFn on_close_, ClickFn on_click_,
                             StudyDatabase* study_db_)
    : QWidget(parent, Qt::Window),
      board1_size(board1_size_),
      on_close(std::move(on_close_)),
      on_click(std::move(on_click_)),
      study_db(study_db_),
      last_board_side_(board1_size_) {
  setObjectName("diagram_window");
  setWindowTitle(QString::fromStdString(tavo::tr("diagram_window_title")));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 5, 8, 2);
  layout->setSpacing(0);
  // The window may be dragged to any size; the board follows it, not the other way round.
  layout->setSizeConstraint(QLayout::SetNoConstraint);

  // The canvas is a child of the window, and its fixed size policy keeps the layout from
  // stretching it. Only resize_board changes its size.
  canvas = new SceneCanvas(board1_size, board1_size, this);
  canvas->setObjectName("board1_canvas");
  canvas->set_background("#DCB35C");
  canvas->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(canvas, 0, Qt::AlignHCenter | Qt::AlignTop);
  layout->addSpacing(1);

  info_label = new QLabel(this);
  info_label->setObjectName("info_label");
  info_label->setFont(to_qfont({"Arial", 9, false}));
  info_label->setAlignment(Qt::AlignCenter);
  info_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  layout->addWidget(info_label);
  // The stretch takes the spare height below the label, which keeps the canvas and label at the
  // top.
  layout->addStretch(1);

  // The window's own handler, so that a handler replaced later on the window still applies.
  board1_manager = std::make_unique<Board1Manager>(
      canvas, board1_size,
      [this](int x, int y) {
        // The handler is copied before it is called, so it may replace on_click or close the
        // window while it runs.
        if (on_click) {
          ClickFn handler = on_click;
          handler(x, y);
        }
      },
      study_db);

  resize(board1_size + 20, board1_size + 20);
  // The fitted side is taken from the same size just requested, so resize events from it are not
  // counted as the user's.
  fitted_board_side_ = fit_square(board1_size + 20, board1_size + 20, label_height()).board_side;
  move(50, 50);
}

DiagramWindow::~DiagramWindow() {
  // The manager leaves the canvas before the canvas goes with the other children.
  board1_manager.reset();
}

void DiagramWindow::set_controller(GameStudyController* controller) {
  if (board1_manager) board1_manager->set_controller(controller);
}

void DiagramWindow::render_diagram() {
  if (!board1_manager) return;
  GameStudyController* controller = board1_manager->controller;
  // This is the same game_mode test that Board1Manager uses to pick its mode on resize.
  if (controller && controller->settings.game_mode == "sequential_memorization")
    board1_manager->render_sequential_diagram();
  else
    board1_manager->render_diagram();
  // Called without a game row, so this line never shows the players.
  update_info();
}

void DiagramWindow::update_info(const std::optional<Row>& game_info) {
  if (!board1_manager || !board1_manager->controller) return;
  std::optional<PlayerNames> players;
  if (game_info)
    players = PlayerNames{game_info->get_optional_text("Black_Player"), game_info->get_optional_text("White_Player")};
  const std::string line = diagram_info_line(board1_manager->controller->get_progress_info(), players);
  info_label->setText(QString::fromStdString(line));
}

void DiagramWindow::show_hint() {
  if (board1_manager) board1_manager->show_hint();
}

void DiagramWindow::clear_hint() {
  if (board1_manager) board1_manager->clear_hint();
}

int DiagramWindow::save_board_size() {
  if (!board1_manager || !study_db || board1_manager->board_size <= 0) return 0;
  const int side = board1_manager->board_size;
  study_db->set_setting("board1_size", std::to_string(side));
  board1_size = side;
  return side;
}

// Taken from the label's size hint, or 24 pixels when there is no label.
int DiagramWindow::label_height() const { return info_label ? info_label->sizeHint().height() : kNoLabelHeight; }

int DiagramWindow::window_side_for(int board_side) const {
  // The inverse of fit_square: the board is the side less the line and the paddings.
  return std::max(260, board_side + label_height() + 12);
}

void DiagramWindow::fit_board(int board_side) {
  const int side = window_side_for(board_side);
  fitted_board_side_ = fit_square(side, side, label_height()).board_side;
  // Cleared so that the resize events this call causes, which give the fitted side, leave the
  // window counted as not user-sized.
  user_resized_ = false;
  resize(side, side);
}

int DiagramWindow::user_board_side() const {
  return user_resized_ && board1_manager ? board1_manager->board_size : 0;
}

void DiagramWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  keep_square(event->size().width(), event->size().height());
}

void DiagramWindow::keep_square(int width, int height) {
  // While the flag is set, every resize event is ignored, including those caused by the squaring
  // resize. The flag is cleared on the next turn of the event loop.
  if (square_pending_) return;
  const SquareFit fit = fit_square(width, height, label_height());
  if (fit.needs_squaring) {
    square_pending_ = true;
    resize(fit.side, fit.side);
    QPointer<DiagramWindow> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->square_pending_ = false;
    });
  }
  // Sizes the program sets itself come back here as well; only another board is the user's.
  if (std::abs(fit.board_side - fitted_board_side_) >= 2) user_resized_ = true;
  // Changes under 2 pixels are ignored: 599 after 600 changes nothing, but 598 resizes the board.
  if (std::abs(fit.board_side - last_board_side_) < 2) return;
  last_board_side_ = fit.board_side;
  if (board1_manager) board1_manager->resize_board(fit.board_side);
  logger()->debug("Diagram board resized to {} px", fit.board_side);
  // The manager's side is reported, because resize_board may truncate the side or raise it to its
  // minimum.
  if (on_resize_) on_resize_(board1_manager ? board1_manager->board_size : fit.board_side);
}

void DiagramWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // on_close may destroy the window, so the QPointer is checked before deleteLater is called.
  QPointer<DiagramWindow> self(this);
  if (on_close) {
    CloseFn handler = on_close;
    handler();
  }
  if (self) self->deleteLater();
}

}  // namespace tavo
