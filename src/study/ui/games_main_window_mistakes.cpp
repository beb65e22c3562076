// The mistake deck, reports of faulty server games and the progress sync.
// Not built yet: every operation here does nothing, so its menu entries and buttons are inert.
#include "study/ui/games_main_window.h"

namespace tavo {

void StudyGamesMainWindow::_toggle_mistakes() {}
void StudyGamesMainWindow::_start_mistake_review() {}
void StudyGamesMainWindow::_report_game() {}
void StudyGamesMainWindow::_sync_progress() {}
void StudyGamesMainWindow::_update_mistakes_button() {}

}  // namespace tavo
