// The session statistics window, opened from the Statistics menu.
#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/ui/session_statistics_window.h"

namespace tavo {

void StudyGamesMainWindow::_view_session_statistics() {
  SessionStatisticsHost host;
  host.set_selected_session = [this](const std::optional<Row>& session) { selected_stats_session = session; };
  host.show_game = [this](std::int64_t game_id) {
    // A running study keeps its panel: the game is only marked in the list behind it.
    if (!is_studying) _show_games_panel();
    _select_game_by_id(game_id);
    raise();
    activateWindow();
  };
  host.open_spaced_repetition_details = [this](QWidget* over) {
    dialogs().information(over, "Info", "Spaced Repetition statistics are not available yet.");
  };
  auto* window = new SessionStatisticsWindow(this, *study_db, std::move(host));
  window->show();
}

}  // namespace tavo
