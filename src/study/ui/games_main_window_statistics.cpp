// The session statistics window.
// Not built yet: every operation here does nothing, so its menu entries and buttons are inert.
#include "study/ui/games_main_window.h"

namespace tavo {

void StudyGamesMainWindow::_view_session_statistics() {}

}  // namespace tavo
