// The settings dialog and what the window does with the settings once it closes.
#include <QAction>

#include "study/core/game_study_controller.h"
#include "study/core/settings_form.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"
#include "study/ui/board2_manager.h"
#include "study/ui/games_main_window.h"
#include "study/ui/position_search_window.h"
#include "study/ui/scene_canvas.h"
#include "study/ui/settings_dialog.h"
#include "support/log.h"

namespace tavo {

namespace {
auto logger() { return log::get("games_main_window"); }
}  // namespace

void StudyGamesMainWindow::_open_settings() {
  // One dialog at a time: a second request brings the open one forward.
  if (settings_dialog_) {
    settings_dialog_->raise();
    settings_dialog_->activateWindow();
    return;
  }
  auto* dialog = new StudySettingsDialog(this, *study_db, dialogs());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  settings_dialog_ = dialog;
  // Saved or not, the window takes the stored settings again once the dialog is gone.
  connect(dialog, &QDialog::finished, this, [this] { _apply_settings(); });
  dialog->show();
}

void StudyGamesMainWindow::_apply_settings() {
  const int old_board2_size = board2_size;
  _load_settings();
  mistakes_enabled = study_db->get_setting("mistakes_enabled", "true").value_or("true") == "true";
  if (remember_mistakes_action != nullptr) remember_mistakes_action->setChecked(mistakes_enabled);
  _update_mistakes_button();

  if (is_studying && game_controller) {
    apply_running_study_settings(*game_controller, _study_flow_settings().controller_settings());
    logger()->info("Hints now: Board 1 {} size {}, Board 2 {} size {} after {} less {}, max attempts {}",
                   hint_board1_enabled, hint_board1_size, hint_board2_enabled, hint_board2_size,
                   hint_board2_after, hint_board2_reduce_per_attempt, max_attempts);
    if (current_study_window) {
      current_study_window->render_diagram();
      current_study_window->update_info(study_flow().shown_game());
      // The redraw wiped the diagram's hint for the move being guessed.
      current_study_window->show_hint();
    }
  }
  if (is_studying && board2_manager) {
    board2_manager->render_board();
    board2_manager->show_hint();
  }
  if (auto* search = qobject_cast<PositionSearchWindow*>(position_search_window_.data()))
    search->set_coordinate_style(coordinate_style);
  if (board2_size != old_board2_size && board2_canvas != nullptr) {
    const int side = _shown_board2_size();
    board2_canvas->set_requested_size(side, side);
    // Also without the diagram window: a board drawn on the old geometry would not fit its canvas.
    if (is_studying && board2_manager) {
      board2_manager->set_board_size(side);
      logger()->info("Replay board now {} px: margin {}, cell {}", board2_size, board2_manager->margin,
                     board2_manager->cell_size);
      board2_manager->render_board();
      board2_manager->show_hint();
      _position_windows();
    }
  }
}

}  // namespace tavo
