/*
 * Checks SRHintConfig, a table of one pair per repetition, a number and a flag, built from a
 * default table cut or padded to the repetition count. It is looked up by repetition starting at
 * 1, edited one pair at a time, and written to and read from a JSON array of pairs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/core/sr_hint_config.h"

namespace tavo {
namespace {

using Hints = std::vector<SRHint>;

TEST(SRHintConfigTest, DefaultTableIsCutOrPaddedToTheRepetitionCount) {
  struct Case {
    int repetitions;
    Hints hints;
  };
  // Default pairs beyond the first five are {0, true}; zero repetitions give an empty table.
  const Case cases[] = {
      {0, {}},
      {3, {{5, true}, {7, true}, {8, true}}},
      {5, {{5, true}, {7, true}, {8, true}, {10, false}, {0, true}}},
      {7, {{5, true}, {7, true}, {8, true}, {10, false}, {0, true}, {0, true}, {0, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SRHintConfig(c.repetitions).hints, c.hints) << c.repetitions;
  }
  EXPECT_EQ(SRHintConfig().hints.size(), 5u);
}

TEST(SRHintConfigTest, RepetitionsOutsideTheCountGiveNoRegionAndHiddenNumbers) {
  const SRHintConfig config(7);
  EXPECT_EQ(config.get_hint_for_repetition(1), (SRHint{5, true}));
  EXPECT_EQ(config.get_hint_for_repetition(4), (SRHint{10, false}));
  EXPECT_EQ(config.get_hint_for_repetition(7), (SRHint{0, true}));
  // Repetition 0, negatives and numbers past the count all give {0, true}.
  for (int outside : {0, 8, -1}) {
    EXPECT_EQ(config.get_hint_for_repetition(outside), (SRHint{0, true})) << outside;
  }
}

TEST(SRHintConfigTest, UpdateReplacesOnePairAndIgnoresOtherNumbers) {
  SRHintConfig config(3);
  config.update_hint(2, 3, false);
  // Repetitions 0 and 4 fall outside a three-repetition table, so both updates are ignored.
  config.update_hint(0, 9, false);
  config.update_hint(4, 9, false);
  EXPECT_EQ(config.hints, (Hints{{5, true}, {3, false}, {8, true}}));
}

TEST(SRHintConfigTest, JsonTextHasCommaSpaceSeparatorsOnly) {
  EXPECT_EQ(SRHintConfig(5).to_json(), "[[5, true], [7, true], [8, true], [10, false], [0, true]]");
  EXPECT_EQ(SRHintConfig(0).to_json(), "[]");
  SRHintConfig edited(2);
  edited.update_hint(1, 0, false);
  EXPECT_EQ(edited.to_json(), "[[0, false], [7, true]]");
}

TEST(SRHintConfigTest, ReadingTakesOneRepetitionPerElement) {
  const SRHintConfig read = SRHintConfig::from_json("[[3,false],[0, true]]");
  EXPECT_EQ(read.hints, (Hints{{3, false}, {0, true}}));
  // The count comes from the number of elements read, not from the default five.
  EXPECT_EQ(read.repetition_count(), 2);

  SRHintConfig seven(7);
  seven.update_hint(6, 4, false);
  EXPECT_EQ(SRHintConfig::from_json(seven.to_json()), seven);
  EXPECT_EQ(SRHintConfig::from_json(" [ ] ").repetition_count(), 0);
}

TEST(SRHintConfigTest, TextThatIsNotAHintArrayIsRefused) {
  const char* malformed[] = {
      "",
      "not json",
      "[[5, true]",
      "null",
      "{\"hints\": []}",
      "5",
      "[1, 2]",
      "[[5]]",
      "[[5, true, 1]]",
      "[[\"5\", true]]",
      "[[5, 1]]",
      "[[5.5, true]]",
      "[[null, true]]",
      "[[5, true], {}]",
      "[[99999999999, true]]",
  };
  // Each element must be a two-element array of an integer and a boolean, and 99999999999 is
  // refused too; from_json throws where try_from_json returns nullopt.
  for (const char* text : malformed) {
    EXPECT_THROW(SRHintConfig::from_json(text), SRHintConfigError) << text;
    EXPECT_EQ(SRHintConfig::try_from_json(text), std::nullopt) << text;
  }
  EXPECT_EQ(SRHintConfig::try_from_json("[[8, true]]"), SRHintConfig::from_json("[[8, true]]"));
}

}  // namespace
}  // namespace tavo
