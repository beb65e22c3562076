#pragma once
// The position-search index: per 19 x 19 game a summary of where each colour ever stood, and
// the main line as a compact stream of stone events (setup, moves, captures), so a search
// replays games without rules and skips most games without replaying them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "position_search/pattern.h"

namespace tavo {
class GamesDatabase;
}

namespace tavo::positions {

// One event of a game's stream: bits 0-8 the point (y * 19 + x; PASS_POINT for a pass),
// bits 9-11 the kind.
enum class EventKind : std::uint8_t {
  BlackMove = 0,
  WhiteMove = 1,
  Capture = 2,  // the point becomes empty; follows the move that captured
  SetupBlack = 3,
  SetupWhite = 4,
  SetupEmpty = 5,
  RefusedBlack = 6,  // a move the board model refuses (suicide, ko): counted, changes nothing
  RefusedWhite = 7,
};
inline constexpr int PASS_POINT = BOARD_POINTS;

inline std::uint16_t make_event(EventKind kind, int point) {
  return static_cast<std::uint16_t>((static_cast<int>(kind) << 9) | point);
}
inline EventKind event_kind(std::uint16_t e) { return static_cast<EventKind>(e >> 9); }
inline int event_point(std::uint16_t e) { return e & 0x1FF; }
inline bool is_move(EventKind k) {
  return k == EventKind::BlackMove || k == EventKind::WhiteMove || k == EventKind::RefusedBlack ||
         k == EventKind::RefusedWhite;
}
inline Stone move_colour(EventKind k) {
  return (k == EventKind::BlackMove || k == EventKind::RefusedBlack) ? Stone::Black : Stone::White;
}

// A coarse move time for the per-point summary: two moves per step, capped.
inline constexpr std::uint8_t NEVER_OCCUPIED = 255;
inline std::uint8_t first_stage(int move) { return static_cast<std::uint8_t>(move / 2 < 254 ? move / 2 : 254); }

// A board-sized bit set, one 32-bit word per row (bit x = column x), so that shifting a whole
// set by a vector is one shift per row.
using RowBits = std::array<std::uint32_t, BOARD_SIZE>;

struct IndexedGame {
  std::int64_t game_id = 0;
  Stone winner = Stone::Empty;  // from the result: "B+..." or "W+..."
  std::uint64_t move_hash = 0;  // the stored move hash (16 hex digits) as a number, 0 for none
  bool searchable = false;      // false for records of other board sizes (kept so a sync skips them)
  RowBits ever_black{};         // points that held a black stone at some moment
  RowBits ever_white{};
  RowBits ever_captured{};      // points where a stone was ever captured
  // Per point, when it was first occupied, as first_stage(move); NEVER_OCCUPIED when never.
  std::array<std::uint8_t, BOARD_POINTS> first_occupied{};
  std::vector<std::uint16_t> events;
};

// The winner named by a result text: "B+..." black, "W+..." white, otherwise nobody.
Stone winner_of_result(std::string_view result);

// The index entry of one record, or nothing when it is not a 19 x 19 game. The line is the one
// the study plays (the first line at every branch, with its setup stones), passes included.
// Moves are played through the board model, so its captures, suicide and ko refusals hold
// here too.
std::optional<IndexedGame> index_game(std::int64_t game_id, std::string_view sgf, std::string_view result,
                                      std::string_view move_hash);

// The games of one database, ordered by game id.
class PositionIndex {
 public:
  const std::vector<IndexedGame>& games() const { return games_; }
  std::size_t size() const { return games_.size(); }
  bool contains(std::int64_t game_id) const { return find(game_id) != nullptr; }
  const IndexedGame* find(std::int64_t game_id) const;
  // Adds or replaces the entry of its game id.
  void put(IndexedGame game);
  // Removes the entries of these ids; returns how many were there.
  std::size_t remove(const std::vector<std::int64_t>& game_ids);
  void clear() { games_.clear(); }
  void reserve(std::size_t games) { games_.reserve(games); }
  // Bytes held by the entries (for the size figures).
  std::size_t memory_bytes() const;

 private:
  std::vector<IndexedGame> games_;
};

// What a sync did, and whether the side file could be written.
struct SyncReport {
  bool rebuilt = false;   // the side file was missing, unreadable, of another version or
                          // left marked "update in progress" (a crash), so it was built anew
  int added = 0;
  int removed = 0;
  std::string save_error; // not empty when the side file could not be written; memory is right
};

// Progress of a long build: (games done, games to do). Return false to stop; the entries
// built so far stay in memory, and the side file is left for the next sync to finish.
using IndexProgress = std::function<bool(std::int64_t, std::int64_t)>;

// The side file of a games database: "<database file>.positions".
std::filesystem::path index_file_for(const std::filesystem::path& games_db_file);

// Keeps an index and its side file in step with a games database.
class PositionIndexStore {
 public:
  explicit PositionIndexStore(std::filesystem::path file);
  const std::filesystem::path& file() const { return file_; }
  const PositionIndex& index() const { return index_; }

  // Loads the side file on first use (rebuilding it when it is unusable), then indexes the
  // games added since and drops the games deleted since, and writes the changes to the side
  // file under an "update in progress" mark. A game whose move hash changed is indexed again.
  SyncReport sync(GamesDatabase& db, const IndexProgress& progress = {});
  // Builds the whole index and side file anew from the database.
  SyncReport rebuild(GamesDatabase& db, const IndexProgress& progress = {});

 private:
  SyncReport update(GamesDatabase& db, bool from_scratch, const IndexProgress& progress);

  std::filesystem::path file_;
  PositionIndex index_;
  bool loaded_ = false;
  bool file_matches_ = false;  // the side file holds exactly index_
};

// Side-file reading and writing, exposed for tests. read_index_file gives nothing for a
// missing, truncated, foreign or "update in progress" file.
std::optional<PositionIndex> read_index_file(const std::filesystem::path& file);
// Writes the whole index. Throws std::runtime_error naming the file when it cannot.
void write_index_file(const std::filesystem::path& file, const PositionIndex& index);
// Sets the "update in progress" mark of an existing side file, as a crash mid-update leaves it.
void mark_index_file_updating(const std::filesystem::path& file);

}  // namespace tavo::positions
