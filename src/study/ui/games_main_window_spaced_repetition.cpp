// The spaced-repetition series.
// Not built yet: every operation here does nothing, so its menu entries and buttons are inert.
#include "study/ui/games_main_window.h"

namespace tavo {

void StudyGamesMainWindow::_load_active_sr_session() {}
void StudyGamesMainWindow::_update_sr_menu_state() {}
void StudyGamesMainWindow::_start_spaced_repetition() {}
void StudyGamesMainWindow::_continue_sr_study() {}
void StudyGamesMainWindow::_stop_sr_study() {}
void StudyGamesMainWindow::_show_sr_statistics() {}

}  // namespace tavo
