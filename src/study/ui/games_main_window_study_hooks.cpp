// Points where the study flow hands over to subjects built around it. Until a subject is
// built, its hook here does the least that keeps a study correct; the subject's own file
// takes the hook over (and it is removed from here).
#include "games_db/games_db.h"
#include "study/core/mistakes.h"
#include "study/core/study_flow.h"
#include "study/ui/games_main_window.h"
#include "support/log.h"

namespace tavo {

bool StudyGamesMainWindow::_use_server_selection() {
  // A server row's id is no local game id: without the copy into the local games there is
  // nothing correct to start.
  if (games_source != "server") return true;
  log::get("games_main_window")->warn("Server games cannot be studied yet");
  return false;
}

bool StudyGamesMainWindow::_review_answer(int /*move*/, int /*attempts*/) { return false; }

void StudyGamesMainWindow::_note_mistake(int /*move*/, int /*attempts*/) {}

std::optional<std::string> StudyGamesMainWindow::_current_game_key() {
  if (!current_game_id) return std::nullopt;
  const std::optional<Row> game = games_db->get_game(*current_game_id);
  return game ? game_key(*game) : std::nullopt;
}

}  // namespace tavo
