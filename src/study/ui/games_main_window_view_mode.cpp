// Viewing a game: the replay board with scored clicks and automatic stepping, run by the
// study engine as a session of the mode "view_game".
#include "study/core/study_flow.h"
#include "study/ui/games_main_window.h"

namespace tavo {

void StudyGamesMainWindow::_view_game() {
  if (_refuse_when_read_only()) return;
  _with_flow([](StudyFlow& f) { f.view_game(); });
}

}  // namespace tavo
