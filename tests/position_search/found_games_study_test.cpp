/*
 * Tests the rules for studying games found by a position search: which games a choice of scope and
 * kind gives, which message key tells what becomes of a stored series, which choice is offered
 * first, and which scopes can be picked. A last check makes sure every text of that choice exists
 * in both the en and uk message sets.
 */
#include <gtest/gtest.h>

#include "position_search/found_games_study.h"
#include "study/localization/localization.h"

namespace tavo::positions {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(FoundGamesStudy, ChoiceGivesTheGamesAndSaysWhatBecomesOfTheSeries) {
  const struct {
    Ids selected;
    bool series;
    FoundGamesStudyChoice choice;
    Ids games;
    const char* series_key;
  } cases[] = {
      // A full study takes the first game of the chosen ones and keeps a series.
      {{}, false, {StudyScope::All, StudyKind::FullStudy}, {7}, ""},
      {{}, true, {StudyScope::All, StudyKind::FullStudy}, {7}, "position_study_series_kept"},
      {{9, 3}, true, {StudyScope::Selected, StudyKind::FullStudy}, {9}, "position_study_series_kept"},
      // A series takes them all, in the list's order; only it resets a stored series.
      {{9, 3}, false, {StudyScope::Selected, StudyKind::Series}, {9, 3}, ""},
      {{9, 3}, true, {StudyScope::Selected, StudyKind::Series}, {9, 3}, "position_study_series_reset"},
      {{9}, true, {StudyScope::All, StudyKind::Series}, {7, 9, 3}, "position_study_series_reset"},
      // "Selected" with nothing selected studies nothing.
      {{}, true, {StudyScope::Selected, StudyKind::Series}, {}, "position_study_series_reset"},
  };
  for (const auto& c : cases) {
    // All cases share the found list 7, 9, 3; with scope All and kind Series a selection of {9} is
    // ignored and all three come back in list order.
    const FoundGamesStudyInput in{c.selected, {7, 9, 3}, c.series};
    EXPECT_EQ(games_to_study(in, c.choice), c.games) << c.selected.size() << " selected";
    EXPECT_EQ(series_consequence_key(in, c.choice), c.series_key) << c.selected.size() << " selected";
  }
}

TEST(FoundGamesStudy, OffersTheSelectionOnlyWhenSeveralRowsAreSelectedAndNeverASeriesFirst) {
  const Ids all{7, 9, 3};
  EXPECT_EQ(default_study_choice({{}, all, true}), (FoundGamesStudyChoice{StudyScope::All, StudyKind::FullStudy}));
  // One selected row is the game just looked at, not a choice of games.
  EXPECT_EQ(default_study_choice({{9}, all, true}), (FoundGamesStudyChoice{StudyScope::All, StudyKind::FullStudy}));
  // Two or more selected rows make the selection the default scope, still as a full study.
  EXPECT_EQ(default_study_choice({{9, 3}, all, true}),
            (FoundGamesStudyChoice{StudyScope::Selected, StudyKind::FullStudy}));
  EXPECT_FALSE(scope_available({{}, all, false}, StudyScope::Selected));
  // A single selected row can still be picked as the scope, though it is never the default.
  EXPECT_TRUE(scope_available({{9}, all, false}, StudyScope::Selected));
  // With no games found, not even All can be picked.
  EXPECT_FALSE(scope_available({{}, {}, false}, StudyScope::All));
}

TEST(FoundGamesStudy, EveryTextOfTheChoiceIsInBothLanguages) {
  for (const char* key : {"position_study_title", "position_study_which", "position_study_selected",
                          "position_study_all", "position_study_how", "position_study_full",
                          "position_study_series", "position_study_series_replaces", "position_study_series_kept",
                          "position_study_series_reset", "position_study_start"})
    for (const char* lang : {"en", "uk"}) {
      bool found = false;
      for (const auto& [k, text] : Localization::messages(lang))
        if (k == key) found = !text.empty() && text != key;
      EXPECT_TRUE(found) << key << " in " << lang;
    }
}

}  // namespace
}  // namespace tavo::positions
