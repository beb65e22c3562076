/*
 * Checks one guess against the correct point, counts it on both attempt counters, and reports the
 * guess's Manhattan distance from that point.
 */
#include "study/core/move_guesser.h"

#include <cstdlib>

namespace tavo {

GuessCheck MoveGuesser::check_guess(int guess_x, int guess_y, int correct_x, int correct_y) {
  ++current_attempts;
  ++total_moves_attempted;
  const bool correct = guess_x == correct_x && guess_y == correct_y;
  return {correct, std::abs(guess_x - correct_x) + std::abs(guess_y - correct_y)};
}

}  // namespace tavo
