// The study server's games in the games list.
// Not built yet: every operation here does nothing, so its menu entries and buttons are inert.
#include "study/ui/games_main_window.h"

namespace tavo {

void StudyGamesMainWindow::_load_collections() {}
void StudyGamesMainWindow::_server_search(int /*page*/) {}
void StudyGamesMainWindow::_sort_server_games_by(const std::string& /*column_code*/) {}

}  // namespace tavo
