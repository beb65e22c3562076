// The study of one game: start, continue, finish, quick starts and the mode dialogs.
// Not built yet: every operation here does nothing, so its menu entries and buttons are inert.
#include "study/ui/games_main_window.h"

namespace tavo {

void StudyGamesMainWindow::_start_study() {}
void StudyGamesMainWindow::_continue_session() {}
void StudyGamesMainWindow::_finish_session(bool /*show_summary*/) {}
void StudyGamesMainWindow::_update_statistics_summary() {}
void StudyGamesMainWindow::_quick_start_mode(const std::string& /*mode*/) {}
void StudyGamesMainWindow::_configure_guess_next_move() {}
void StudyGamesMainWindow::_configure_sequential() {}

}  // namespace tavo
