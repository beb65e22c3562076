/*
 * Works out the study dialog's default choice, which scopes have games, the games a choice studies
 * and the catalogue key for the stored series. Each function uses only its arguments.
 */
#include "position_search/found_games_study.h"

namespace tavo::positions {

FoundGamesStudyChoice default_study_choice(const FoundGamesStudyInput& in) {
  FoundGamesStudyChoice c;
  c.scope = in.selected.size() > 1 ? StudyScope::Selected : StudyScope::All;
  c.kind = StudyKind::FullStudy;
  return c;
}

bool scope_available(const FoundGamesStudyInput& in, StudyScope scope) {
  return scope == StudyScope::Selected ? !in.selected.empty() : !in.all.empty();
}

std::vector<std::int64_t> games_to_study(const FoundGamesStudyInput& in, const FoundGamesStudyChoice& choice) {
  if (!scope_available(in, choice.scope)) return {};
  const std::vector<std::int64_t>& games = choice.scope == StudyScope::Selected ? in.selected : in.all;
  // The scope check above makes this list non-empty, so front() has a game; a series takes the
  // whole list.
  if (choice.kind == StudyKind::FullStudy) return {games.front()};
  return games;
}

std::string series_consequence_key(const FoundGamesStudyInput& in, const FoundGamesStudyChoice& choice) {
  if (!in.series_exists) return {};
  return choice.kind == StudyKind::Series ? "position_study_series_reset" : "position_study_series_kept";
}

}  // namespace tavo::positions
