#pragma once
// Hint settings of a spaced-repetition series, one pair per repetition number, and their JSON
// text as stored with each series session.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavo {

// What one repetition of a series game shows: the side of the replay board's hint region
// (0 = no region) and whether move numbers are hidden after each correct guess.
struct SRHint {
  int region_size = 0;
  bool hide_numbers = true;
  bool operator==(const SRHint&) const = default;
};

// Thrown by SRHintConfig::from_json for text that is not a hint array.
class SRHintConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SRHintConfig {
 public:
  // The default table (5/hide, 7/hide, 8/hide, 10/show, 0/hide) cut to `repetitions` rows,
  // padded with (0, hide) rows beyond five. A count below 0 counts as 0.
  explicit SRHintConfig(int repetitions = 5);

  int repetition_count() const { return static_cast<int>(hints.size()); }

  // The pair of repetition `repetition` (from 1); (0, hide) outside 1 .. repetition_count().
  SRHint get_hint_for_repetition(int repetition) const;
  // Replaces one pair; a repetition outside 1 .. repetition_count() is ignored.
  void update_hint(int repetition, int region_size, bool hide_numbers);

  // "[[5, true], [7, true], ...]": ", " between elements, no other spaces.
  std::string to_json() const;
  // A configuration with one repetition per element of a JSON array of [integer, boolean]
  // pairs. Throws SRHintConfigError for any other text.
  static SRHintConfig from_json(const std::string& text);
  // As from_json, but no value instead of the error.
  static std::optional<SRHintConfig> try_from_json(const std::string& text);

  bool operator==(const SRHintConfig&) const = default;

  // Index 0 holds repetition 1.
  std::vector<SRHint> hints;
};

}  // namespace tavo
