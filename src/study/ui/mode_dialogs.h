#pragma once
// The small dialogs around starting a study: the guess-next-move and sequential settings,
// and the choice between two sessions to continue.
#include <functional>
#include <string>

#include "study/core/study_flow.h"

class QDialog;
class QWidget;

namespace tavo {

class StudyDatabase;

struct GuessNextMoveValues {
  std::string play_as_color;  // "black", "white", "both"
  int initial_hint_size = 5;
  int hint_reduce_per_attempt = 1;
  int auto_place_after = 3;
};

// "Guess Next Move Settings" over `parent`, modal by grabbing input; returns the shown dialog
// at once. It shows `play_as_color` and the three stored numbers (5, 1, 3 when absent). Save
// stores play_as_color, guess_initial_hint_size, guess_hint_reduce_per_attempt and
// guess_auto_place_after in this order, then passes the values to on_saved and closes.
QDialog* open_guess_next_move_dialog(QWidget* parent, StudyDatabase& db, const std::string& play_as_color,
                                     std::function<void(const GuessNextMoveValues&)> on_saved);

// "Sequential Memorization Settings": Save stores sequential_chunk_size, passes it on, closes.
QDialog* open_sequential_dialog(QWidget* parent, StudyDatabase& db, int chunk_size,
                                std::function<void(int)> on_saved);

// Asks which of two sessions to continue; waits for the answer. The close box is Cancel.
ContinueChoice ask_continue_session_choice(QWidget* parent, const std::string& latest,
                                           const std::string& highlighted);

}  // namespace tavo
