#pragma once
// The logic of studying one game, free of windows: the position, the move to guess, the
// diagrams, the chunks of sequential memorisation and the hint regions of both boards.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/core/hint_system.h"
#include "study/core/move_guesser.h"
#include "study/core/orientation.h"
#include "study/core/static_diagram.h"
#include "support/clock.h"

namespace tavo {

// Study settings given to load_game. The controller keeps them in a public field; the
// settings dialog may change them between two guesses and every operation reads them anew.
struct StudySettings {
  std::string diagram_mode = "all";  // "all", "2", "3", "4" or "moves" (full_study)
  int moves_per_diagram = 25;        // diagram length in mode "moves"
  int max_attempts = 3;              // recorded only
  int hint_size = 5;                 // accepted, no effect here
  bool hide_move_numbers = false;    // read by the diagram board
  bool hint_board1_enabled = true;
  int hint_board1_size = 5;
  bool hint_board2_enabled = true;
  int hint_board2_size = 5;
  int hint_board2_after = 2;
  int hint_board2_reduce_per_attempt = 0;
  std::string game_mode = "full_study";  // "full_study", "guess_next_move", "sequential_memorization"
  std::string play_as_color = "both";    // "black", "white" or "both" (guess_next_move)
  int sequential_chunk_size = 10;
  bool diagram_continue_numbering = false;
  bool diagram_smart_digits = true;
};

struct HintRecord {
  HintRegion region;
  int correct_x = 0;  // the next move's point
  int correct_y = 0;
  int size = 0;  // the size asked for
};

struct ProgressInfo {
  int current_move = 0;    // moves already on the board
  int total_moves = 0;
  int current_diagram = 0; // diagram index + 1
  int total_diagrams = 0;
};

struct SequentialChunk {
  int chunk_start = 0;   // moves before the chunk
  int chunk_size = 0;    // the configured chunk size
  int placed_count = 0;  // moves of the chunk already placed
};

class GameStudyController {
 public:
  // (completed move number, x, y, colour, attempts, time taken in seconds)
  using MoveCompletedFn = std::function<void(int, int, int, StoneColor, int, double)>;
  // (new diagram index 0-based, number of diagrams)
  using DiagramChangedFn = std::function<void(int, int)>;

  explicit GameStudyController(MoveCompletedFn on_move_completed_ = {},
                               DiagramChangedFn on_diagram_changed_ = {});
  // Holds a pointer into its own diagram list.
  GameStudyController(const GameStudyController&) = delete;
  GameStudyController& operator=(const GameStudyController&) = delete;

  MoveCompletedFn on_move_completed;
  DiagramChangedFn on_diagram_changed;

  std::optional<StaticDiagramRenderer> diagram_renderer;  // none until a game is loaded
  int total_moves = 0;
  std::vector<StaticDiagram> diagrams;  // empty in guess_next_move
  int diagram_index = 0;
  // Into `diagrams`; null when the list is empty. After the last chunk of sequential
  // memorisation diagram_index runs one past the list while the last diagram stays current.
  const StaticDiagram* current_diagram = nullptr;
  int current_move_index = 0;  // moves on the board; the move to guess is this + 1
  std::vector<MoveRecord> played_moves;
  std::map<Point, StoneColor> board_stones;  // no captures are applied
  MoveGuesser move_guesser;
  HintSystem hint_system;
  clock::TimePoint move_start_time{};
  StudySettings settings;
  Orientation orientation;  // of the loaded record
  bool show_move_numbers = true;
  int current_chunk_start = 0;  // sequential: index of the chunk's first move
  int chunk_placed_count = 0;   // sequential: moves of the chunk already placed

  // Parses the record and starts at move 1. A failure is logged as "Failed to load game: ..."
  // and rethrown. From here on every point, colour and diagram of the controller is in the
  // given orientation; move numbers stay the record's.
  void load_game(std::string_view sgf, const StudySettings& study_settings = {},
                 const Orientation& shown_as = {});

  // Counts one attempt and compares (x, y) with the next move; never moves the position.
  // Throws std::runtime_error "No game loaded", "Game already completed" or "No move at index <k>".
  GuessResult check_guess(int x, int y);

  // Places the move, plays automatic replies, advances chunk and diagram, then calls
  // on_move_completed (after the replies, so it sees the position of the next guess).
  void advance_move(int x, int y, StoneColor color, int attempts, double time_taken);

  const StaticDiagram* get_current_diagram() const { return current_diagram; }

  // The number printed for move_number: counted from the diagram's first move unless
  // numbering continues, and wrapped to 1 ... 100 with smart digits.
  int get_display_move_number(int move_number, const StaticDiagram* diagram = nullptr) const;

  std::vector<MoveRecord> get_played_moves() const { return played_moves; }

  // Jumps to the position after move_index moves (clamped); no automatic replies.
  void restore_to_move(int move_index);

  // Diagram-board hint around the next move: a fresh random placement on every call.
  std::optional<HintRecord> get_hint_board1() const;
  // Replay-board hint once enough attempts were made, shrinking with further attempts.
  std::optional<HintRecord> get_hint_board2() const;

  ProgressInfo get_progress_info() const;
  bool is_game_completed() const { return current_move_index >= total_moves; }

  // Only in sequential_memorization.
  std::optional<SequentialChunk> get_current_sequential_chunk() const;
  void sequential_go_back_chunk();
  void sequential_chunk_completed();

  // Plays the next move without a guess and without any bookkeeping; false when no game is
  // loaded or it is complete.
  bool auto_play_next_move();

 private:
  bool sequential() const { return settings.game_mode == "sequential_memorization"; }
  void place(const MoveRecord& m);
  void select_diagram(int index);
  void play_opponent_moves();
  std::optional<HintRecord> hint_around_next_move(int size) const;
};

}  // namespace tavo
