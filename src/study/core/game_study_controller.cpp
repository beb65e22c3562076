/*
 * Runs one study session over a parsed game record. load_game builds the renderer and the diagram
 * list and resets all progress. check_guess then compares a click with the next move, and
 * advance_move places it. place updates board_stones, played_moves and current_move_index
 * together, and advance_move then runs automatic opponent replies, chunk counting and diagram
 * switching. restore_to_move and sequential_go_back_chunk rebuild that state by replaying from
 * move 1, and current_diagram, a pointer into diagrams, is reassigned whenever that list changes.
 */
#include "study/core/game_study_controller.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "support/log.h"

namespace tavo {

namespace {

// The strings compared with settings.game_mode; sequential() spells out the sequential one inline.
constexpr const char* kFullStudy = "full_study";
constexpr const char* kGuessNextMove = "guess_next_move";
constexpr const char* kSequential = "sequential_memorization";

}  // namespace

GameStudyController::GameStudyController(MoveCompletedFn on_move_completed_,
                                         DiagramChangedFn on_diagram_changed_)
    : on_move_completed(std::move(on_move_completed_)), on_diagram_changed(std::move(on_diagram_changed_)) {}

void GameStudyController::load_game(std::string_view sgf, const StudySettings& study_settings,
                                    const Orientation& shown_as) {
  auto log = log::get("game_study_controller");
  try {
    // Everything is built in locals, and members are assigned only after parsing and diagram
    // generation succeed, so a throw leaves the loaded game untouched.
    StaticDiagramRenderer renderer(sgf);
    // Setup and moves are turned into the view orientation before the diagrams are generated, so
    // every diagram uses view coordinates.
    if (!shown_as.is_identity()) {
      renderer.setup = shown_as.to_view(renderer.setup);
      renderer.moves = shown_as.to_view(renderer.moves);
    }
    std::vector<StaticDiagram> new_diagrams;
    // In guess_next_move neither branch matches and the diagram list stays empty.
    if (study_settings.game_mode == kFullStudy)
      new_diagrams = renderer.generate_diagrams(study_settings.diagram_mode, study_settings.moves_per_diagram);
    else if (study_settings.game_mode == kSequential)
      new_diagrams = renderer.generate_diagrams("moves", study_settings.sequential_chunk_size);

    diagram_renderer = std::move(renderer);
    total_moves = diagram_renderer->total_moves;
    settings = study_settings;
    orientation = shown_as;
    current_chunk_start = 0;
    chunk_placed_count = 0;
    diagrams = std::move(new_diagrams);
    diagram_index = 0;
    // Taken after new_diagrams has been moved into the member, so the pointer refers to an element
    // of the stored list.
    current_diagram = diagrams.empty() ? nullptr : &diagrams.front();
    current_move_index = 0;
    played_moves.clear();
    board_stones.clear();
    move_guesser = MoveGuesser(settings.max_attempts);
    hint_system = HintSystem(19);
    // When the user plays one colour, the opponent's opening moves are placed straight away;
    // playing White, Black's first move is already on the board.
    if (settings.game_mode == kGuessNextMove && settings.play_as_color != "both") play_opponent_moves();
    move_start_time = clock::now();
    log->info("Game loaded: {} moves, {} diagrams, mode {}, play as {}, shown {}{}", total_moves, diagrams.size(),
              settings.game_mode, settings.play_as_color, symmetry_name(shown_as.symmetry()),
              shown_as.swaps_colours() ? " with colours swapped" : "");
  } catch (const std::exception& e) {
    log->error("Failed to load game: {}", e.what());
    throw;
  }
}

GuessResult GameStudyController::check_guess(int x, int y) {
  if (!diagram_renderer) throw std::runtime_error("No game loaded");
  if (current_move_index >= total_moves) throw std::runtime_error("Game already completed");
  // k is the 1-based number of the next move; with 0 moves on the board, move 1 is guessed.
  const int k = current_move_index + 1;
  const auto move = diagram_renderer->get_move_at(k);
  if (!move) throw std::runtime_error("No move at index " + std::to_string(k));
  const GuessCheck check = move_guesser.check_guess(x, y, move->x, move->y);
  return GuessResult{check.is_correct, check.distance, move->color, k, move->x, move->y};
}

void GameStudyController::place(const MoveRecord& m) {
  // No captures are applied: a later stone simply overwrites the colour recorded at its point.
  board_stones[{m.x, m.y}] = m.color;
  played_moves.push_back(m);
  ++current_move_index;
}

void GameStudyController::select_diagram(int index) {
  // diagram_index is always stored, but current_diagram changes only for an index inside the list,
  // so an out-of-range index keeps the previous diagram current.
  diagram_index = index;
  if (index >= 0 && index < static_cast<int>(diagrams.size()))
    current_diagram = &diagrams[static_cast<std::size_t>(index)];
}

void GameStudyController::advance_move(int x, int y, StoneColor color, int attempts, double time_taken) {
  place(MoveRecord{x, y, color});
  // Read before the automatic replies, so the callback reports the user's move number rather than
  // the last reply's.
  const int completed = current_move_index;

  if (sequential()) {
    ++chunk_placed_count;
    // The chunk closes when the count reaches the size exactly; because the count is at least 1
    // here, a size of 0 or less never closes it.
    if (chunk_placed_count == settings.sequential_chunk_size) sequential_chunk_completed();
  } else if (settings.game_mode == kGuessNextMove && settings.play_as_color != "both") {
    play_opponent_moves();
  }

  const int count = static_cast<int>(diagrams.size());
  // Switches when the next move lies past the current diagram, as with end_move 25 and 25 moves
  // placed. It steps at most one diagram per call and never past the last.
  if (current_diagram && current_move_index + 1 > current_diagram->end_move && diagram_index + 1 < count) {
    select_diagram(diagram_index + 1);
    if (on_diagram_changed) on_diagram_changed(diagram_index, count);
  }

  move_guesser.reset_attempts();
  move_start_time = clock::now();
  if (on_move_completed) on_move_completed(completed, x, y, color, attempts, time_taken);
}

void GameStudyController::play_opponent_moves() {
  // Any value other than "black" counts as White; advance_move and load_game call this only when
  // play_as_color is not "both".
  const StoneColor user = settings.play_as_color == "black" ? StoneColor::BLACK : StoneColor::WHITE;
  while (diagram_renderer && current_move_index < total_moves) {
    const auto next = diagram_renderer->get_move_at(current_move_index + 1);
    // Every consecutive opponent move is placed, stopping at the first move of the user's colour
    // or at a missing move.
    if (!next || next->color == user) break;
    place(*next);
  }
  move_guesser.reset_attempts();
  move_start_time = clock::now();
}

int GameStudyController::get_display_move_number(int move_number, const StaticDiagram* diagram) const {
  int d = move_number;
  // Relative numbering: with start_move 26, move 30 prints as 5. An explicit diagram takes
  // precedence over current_diagram, and with neither the record's number stays.
  if (!settings.diagram_continue_numbering) {
    if (const StaticDiagram* on = diagram ? diagram : current_diagram) d = move_number - on->start_move + 1;
  }
  // Numbers above 100 wrap: 101 becomes 1, 150 becomes 50 and 200 becomes 100.
  if (settings.diagram_smart_digits && d > 100) d = (d - 1) % 100 + 1;
  return d;
}

void GameStudyController::restore_to_move(int move_index) {
  if (!diagram_renderer) return;
  // A negative index gives the empty board, and one past the end gives the final position.
  const int t = std::clamp(move_index, 0, total_moves);
  board_stones.clear();
  played_moves.clear();
  current_move_index = 0;
  // Rebuilt from scratch through place, so played_moves and board_stones match a fresh run,
  // without triggering replies or callbacks.
  for (int n = 1; n <= t; ++n)
    if (const auto m = diagram_renderer->get_move_at(n)) place(*m);

  const int count = static_cast<int>(diagrams.size());
  if (count > 0) {
    // Picks the diagram holding the next move; after 25 moves, target 26 picks the diagram whose
    // range covers 26. If no range contains it, the last diagram is used.
    const int target = std::min(current_move_index + 1, total_moves);
    int found = count - 1;
    for (int i = 0; i < count; ++i) {
      const StaticDiagram& d = diagrams[static_cast<std::size_t>(i)];
      if (d.start_move <= target && target <= d.end_move) {
        found = i;
        break;
      }
    }
    select_diagram(found);
  }

  // Sequential mode replaces that choice by chunk: with a size of 10 and t = 23, the chunk starts
  // at 20 with 3 moves placed, and diagram 2 becomes current.
  if (sequential()) {
    // A size below 1 is treated as 1, so the divisions below never divide by zero.
    const int c = std::max(1, settings.sequential_chunk_size);
    current_chunk_start = t / c * c;
    chunk_placed_count = t - current_chunk_start;
    select_diagram(std::min(current_chunk_start / c, std::max(0, count - 1)));
  }

  move_guesser.reset_attempts();
  move_start_time = clock::now();
}

std::optional<HintRecord> GameStudyController::hint_around_next_move(int size) const {
  if (!diagram_renderer) return std::nullopt;
  const auto next = diagram_renderer->get_move_at(current_move_index + 1);
  if (!next) return std::nullopt;
  // The hint is placed around the next move's view coordinates.
  return HintRecord{hint_system.create_hint(next->x, next->y, size), next->x, next->y, size};
}

std::optional<HintRecord> GameStudyController::get_hint_board1() const {
  // A size of 0 switches the hint off; a negative one would otherwise point at the move itself.
  if (!settings.hint_board1_enabled || settings.hint_board1_size <= 0) return std::nullopt;
  return hint_around_next_move(settings.hint_board1_size);
}

std::optional<HintRecord> GameStudyController::get_hint_board2() const {
  if (!settings.hint_board2_enabled || settings.hint_board2_size <= 0) return std::nullopt;
  const int attempts = move_guesser.current_attempts;
  // Nothing appears before hint_board2_after attempts. With size 7, after 2 and a reduction of 2,
  // sizes run 7, 5, 3 and 1 over attempts 2 to 5, and attempt 6 shows no hint.
  if (attempts < settings.hint_board2_after) return std::nullopt;
  const int size = std::max(0, settings.hint_board2_size - std::max(0, attempts - settings.hint_board2_after) *
                                                             settings.hint_board2_reduce_per_attempt);
  if (size <= 0) return std::nullopt;
  return hint_around_next_move(size);
}

ProgressInfo GameStudyController::get_progress_info() const {
  // Both the move count and the diagram number are reported 1-based; the move count is the number
  // of moves on the board.
  return ProgressInfo{current_move_index, total_moves, diagram_index + 1, static_cast<int>(diagrams.size())};
}

std::optional<SequentialChunk> GameStudyController::get_current_sequential_chunk() const {
  if (!sequential()) return std::nullopt;
  // chunk_size is the raw setting, so the last chunk may claim more moves than remain; board_views
  // clamps its end with total_moves.
  return SequentialChunk{current_chunk_start, settings.sequential_chunk_size, chunk_placed_count};
}

void GameStudyController::sequential_chunk_completed() {
  if (!sequential()) return;
  current_chunk_start += settings.sequential_chunk_size;
  chunk_placed_count = 0;
  // After the last chunk the index runs past the list and the last diagram stays current.
  select_diagram(diagram_index + 1);
}

void GameStudyController::sequential_go_back_chunk() {
  if (!sequential() || !diagram_renderer) return;
  // At the very start there is nothing to go back to.
  if (chunk_placed_count == 0 && current_chunk_start == 0) return;
  const int size = settings.sequential_chunk_size;
  // Mid-chunk it returns to the chunk's start, and at a chunk boundary it goes back a whole chunk.
  // With size 10, start 20 with 3 placed gives 20, and start 20 with none placed gives 10.
  const int target = chunk_placed_count > 0 ? current_chunk_start : std::max(0, current_chunk_start - size);
  restore_to_move(target);
  current_chunk_start = target;
  chunk_placed_count = 0;
  select_diagram(std::min(target / std::max(1, size), std::max(0, static_cast<int>(diagrams.size()) - 1)));
}

bool GameStudyController::auto_play_next_move() {
  // Only place runs, so chunk_placed_count, the current diagram, the attempt count and the timer
  // stay as they were.
  if (!diagram_renderer || is_game_completed()) return false;
  const auto next = diagram_renderer->get_move_at(current_move_index + 1);
  if (!next) return false;
  place(*next);
  return true;
}

}  // namespace tavo
