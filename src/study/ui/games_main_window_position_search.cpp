// The position search window, opened from the Game menu: its results are put forward in the
// games list and the viewer, and its games studied (the engine: position_search/).
#include "study/core/spaced_repetition_flow.h"
#include "study/core/study_flow.h"
#include "study/core/window_layout.h"
#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/position_search_window.h"
#include "games_db/games_db.h"
#include "study/db/study_database.h"
#include "support/log.h"

namespace tavo {

namespace {
auto logger() { return log::get("games_main_window"); }
}  // namespace

QWidget* StudyGamesMainWindow::_open_position_search() {
  if (position_search_window_) {
    position_search_window_->show();
    position_search_window_->raise();
    position_search_window_->activateWindow();
    return position_search_window_;
  }
  PositionSearchHost host;
  host.show_game = [this](std::int64_t game_id, int replay_move) { _show_found_game(game_id, replay_move); };
  host.study_games = [this](const std::vector<std::int64_t>& ids, positions::StudyKind kind) {
    _study_found_games(ids, kind == positions::StudyKind::Series);
  };
  host.series_exists = [this] {
    try {
      return study_db->sr_get_latest_session().has_value();
    } catch (const std::exception& e) {
      // Unknown counts as stored: the choice then warns rather than stays silent.
      logger()->warn("Series not readable: {}", e.what());
      return true;
    }
  };
  auto* window = new PositionSearchWindow(this, games_db->path(), dialogs(), std::move(host));
  window->set_coordinate_style(coordinate_style);
  position_search_window_ = window;
  // Over the main window's corner, and inside the screen however large the window asks to be.
  const QRect area = _screen_area();
  const QSize frame = ui::decoration_of(*window);
  const LayoutRect place = keep_inside({area.x(), area.y(), area.width(), area.height()}, x(), y(),
                                       {window->width(), window->height()}, {frame.width(), frame.height()});
  window->resize(place.w, place.h);
  window->move(place.x, place.y);
  window->show();
  return window;
}

void StudyGamesMainWindow::_show_found_game(std::int64_t game_id, int replay_move) {
  _run_handler(tavo::tr("op_show_game"), [&] {
    // A study keeps its panel: the game is only marked in the list behind it. The viewer
    // gives way to the game asked for.
    if (is_studying && !view_mode) {
      _select_game_by_id(game_id);
      return;
    }
    if (is_studying) leave_study();
    if (!_ensure_game_selected_for_start(game_id)) {
      dialogs().error(this, tavo::tr("error"), trf("game_not_visible", {{"game", std::to_string(game_id)}}));
      return;
    }
    _view_game();
    if (view_mode) _with_flow([replay_move](StudyFlow& f) { f.view_go_to(replay_move); });
    raise();
    activateWindow();
  });
}

void StudyGamesMainWindow::_study_found_games(const std::vector<std::int64_t>& game_ids, bool as_series) {
  if (game_ids.empty()) return;
  if (as_series) {
    if (_refuse_when_read_only()) return;
    _with_flow([this, &game_ids](StudyFlow&) { sr_flow().start_with_games(game_ids); });
    raise();
    activateWindow();
    return;
  }
  _run_handler(tavo::tr("op_study_found"), [&] {
    if (!_ensure_game_selected_for_start(game_ids.front())) {
      dialogs().error(this, tavo::tr("error"), trf("game_not_visible", {{"game", std::to_string(game_ids.front())}}));
      return;
    }
    _quick_start_mode("full_study");
    raise();
    activateWindow();
  });
}

}  // namespace tavo
