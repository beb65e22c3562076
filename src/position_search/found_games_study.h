#pragma once
// What "Study these games" of the position search asks before it starts anything: which of
// the found games (the selected ones or all of them), and how (a full study of one game or a
// spaced-repetition series), saying what becomes of a stored series, which is never reset
// unless the user chose a new series.
#include <cstdint>
#include <string>
#include <vector>

namespace tavo::positions {

enum class StudyScope { Selected, All };
enum class StudyKind { FullStudy, Series };

struct FoundGamesStudyInput {
  std::vector<std::int64_t> selected;  // the selected rows' games, in the list's order
  std::vector<std::int64_t> all;       // every found game, in the list's order
  bool series_exists = false;          // a spaced-repetition series is stored
};

struct FoundGamesStudyChoice {
  StudyScope scope = StudyScope::All;
  StudyKind kind = StudyKind::FullStudy;
  friend bool operator==(const FoundGamesStudyChoice&, const FoundGamesStudyChoice&) = default;
};

// The choice offered first: the selected games when several are selected (one selected row
// is mostly the game last looked at), else all; a full study, which leaves a series alone.
FoundGamesStudyChoice default_study_choice(const FoundGamesStudyInput& in);

// "Selected" needs a selection; "all" needs a found game.
bool scope_available(const FoundGamesStudyInput& in, StudyScope scope);

// The games the choice studies, in the list's order; a full study takes the first of them.
std::vector<std::int64_t> games_to_study(const FoundGamesStudyInput& in, const FoundGamesStudyChoice& choice);

// What the choice does to the stored series, as a catalogue key: kept and paused by a full
// study, reset by a new series; "" when no series is stored.
std::string series_consequence_key(const FoundGamesStudyInput& in, const FoundGamesStudyChoice& choice);

}  // namespace tavo::positions
