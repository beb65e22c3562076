#pragma once
// Writes of the series records that must land together: each runs in one commit, so a failure
// leaves the rows as they were before it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavo {

class StudyDatabase;

// One planned slot of a series session.
struct SrSlotPlan {
  int slot_index = 0;
  std::int64_t game_id = 0;
  int repetition_number = 1;
};

// What completing a slot moves on to.
struct SrSlotAdvance {
  std::optional<std::pair<int, std::int64_t>> next_slot;  // slot index and game id, at move 0
  bool session_completed = false;
};

// The session row and all its slot rows. Returns the session's SR_Session_ID.
std::int64_t sr_create_session_with_slots(StudyDatabase& db, int session_number,
                                          int games_per_session, int repetitions_per_game,
                                          const std::string& selection_mode,
                                          const std::string& study_mode,
                                          const std::optional<std::string>& hint_config_json,
                                          const std::optional<std::string>& game_order_json,
                                          const std::vector<SrSlotPlan>& slots);

// The slot's result together with the session's move to `advance`.
void sr_complete_slot_and_advance(StudyDatabase& db, std::int64_t sr_session_id, int slot_index,
                                  int moves_attempted, int moves_correct, int total_attempts,
                                  const SrSlotAdvance& advance);

// Passes over a slot whose game is gone: the session moves to `advance` and the slot stays
// not completed.
void sr_skip_slot_and_advance(StudyDatabase& db, std::int64_t sr_session_id, const SrSlotAdvance& advance);

}  // namespace tavo
