#pragma once
// The answer to one guess and the attempt counter of a studied game.
#include "study/core/static_diagram.h"

namespace tavo {

struct GuessResult {
  bool is_correct = false;
  int distance = 0;  // Manhattan distance from the guess to the correct point
  StoneColor color = StoneColor::EMPTY;  // colour of the move to guess
  int move_num = 0;                      // 1-based
  int x = 0;  // the correct point, not the guessed one
  int y = 0;
};

struct GuessCheck {
  bool is_correct = false;
  int distance = 0;
};

class MoveGuesser {
 public:
  MoveGuesser() = default;
  explicit MoveGuesser(int max_attempts_) : max_attempts(max_attempts_) {}

  int current_attempts = 0;       // guesses on the current move
  int total_moves_attempted = 0;  // guesses since the game was loaded
  int max_attempts = 3;           // recorded only; the study flow applies the limit

  // Counts one guess on both counters.
  GuessCheck check_guess(int guess_x, int guess_y, int correct_x, int correct_y);
  void reset_attempts() { current_attempts = 0; }
  // Uncounts the last guess, for a click whose record could not be stored.
  void take_back_guess() {
    if (current_attempts > 0) --current_attempts;
    if (total_moves_attempted > 0) --total_moves_attempted;
  }
};

}  // namespace tavo
