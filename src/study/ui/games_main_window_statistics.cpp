// The session statistics window, opened from the Statistics menu.
#include <exception>
#include <memory>
#include <string>

// Before any Qt header: the series records have a member named like a Qt keyword.
#include "study/core/spaced_repetition.h"

#include <QDialog>

#include "study/core/mistakes.h"
#include "study/core/study_forecast.h"
#include "study/localization/localization.h"
#include "support/clock.h"
#include "support/log.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/ui/session_statistics_window.h"
#include "study/ui/sr_statistics_dialog.h"

namespace tavo {
namespace {

auto logger() { return log::get("games_main_window"); }

}  // namespace

void StudyGamesMainWindow::_view_session_statistics() {
  SessionStatisticsHost host;
  host.set_selected_session = [this](const std::optional<Row>& session) { selected_stats_session = session; };
  host.show_game = [this](std::int64_t game_id) {
    // A running study keeps its panel: the game is only marked in the list behind it.
    if (!is_studying) _show_games_panel();
    // A session's game is a local one: on a server page its id would name another game.
    if (games_source != "local") _show_local_games();
    _select_local_game_clearing_filter(game_id);
    raise();
    activateWindow();
  };
  host.open_spaced_repetition_details = [this](QWidget* over) {
    try {
      // Without a loaded series the history is still read, through a manager of its own.
      std::shared_ptr<SpacedRepetitionManager> manager = sr_manager();
      if (!manager) manager = std::make_shared<SpacedRepetitionManager>(*study_db);
      SRStatisticsDialog* details = open_sr_statistics(over, *study_db, *manager, games_db.get());
      // The window reads the manager while it is open.
      QObject::connect(details->window(), &QObject::destroyed, [manager] {});
    } catch (const std::exception& e) {
      dialogs().error(over, tavo::tr("error"), trf("sr_stats_open_failed", {{"error", e.what()}}));
    }
  };
  host.forecast = [this]() -> std::optional<StudyForecast> {
    try {
      return study_forecast(*study_db, *mistakes, clock::today_local());
    } catch (const std::exception& e) {
      logger()->error("Days ahead not read: {}", e.what());
      return std::nullopt;
    }
  };
  auto* window = new SessionStatisticsWindow(this, *study_db, std::move(host));
  window->show();
}

}  // namespace tavo
