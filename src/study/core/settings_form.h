#pragma once
// The study settings as the settings dialog edits them, without a window: every key with its
// kind, range and default, the values shown for what is stored, the check of typed values
// before anything is written, the two hint change rules, and what a running study takes over
// when the dialog closes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

class GameStudyController;
class StudyDatabase;
struct StudySettings;

enum class SettingKind { Choice, Number, Switch, Kept };

struct SettingSpec {
  std::string key;
  SettingKind kind = SettingKind::Number;
  std::string default_value;
  std::vector<std::string> choices;  // Choice only
  int min = 0;                       // Number only
  int max = 0;
  int step = 1;  // the arrows' step
  // Catalogue key of the control's caption, for messages about the field; empty for Kept.
  std::string caption_key;
};

// The thirty-four keys the dialog stores, in the order it stores them.
const std::vector<SettingSpec>& settings_form_specs();
const SettingSpec* settings_form_spec(std::string_view key);

using SettingsValues = std::map<std::string, std::string>;

// Every key's default ("Reset").
SettingsValues settings_form_defaults();

// What the dialog shows for the stored rows: the stored text, or the default when the key is
// absent, a choice is not one of its values, a switch is neither "true" nor "false", or a
// number is not a whole number.
SettingsValues settings_form_values(const std::map<std::string, std::string>& stored);

struct SettingsFormCheck {
  // The (key, value) pairs to store, in store order; empty when the check failed.
  std::vector<std::pair<std::string, std::string>> to_store;
  // The first faulty field in store order, and why (in the interface language).
  std::optional<std::string> bad_key;
  std::string error;
  bool ok() const { return !bad_key.has_value(); }
};

// Checks every field before anything is written: a number must be a whole number within its
// range (blanks around it are dropped), a choice one of its values, a switch "true" or "false".
SettingsFormCheck check_settings_form(const SettingsValues& values);

// Checks and stores all fields in one transaction, so a failure stores nothing. Returns the
// check; throws StudyDatabaseError when the write fails.
SettingsFormCheck save_settings_form(StudyDatabase& db, const SettingsValues& values);

// "Show after" after "Enable Board 1 hints" changed by hand: 0 when ticked, unchanged otherwise.
std::optional<int> show_after_for_board1_ticked(bool ticked);
// "Enable Board 1 hints" after "Show after" changed by hand: unticked above 0, ticked at 0,
// unchanged when the text is not a whole number.
std::optional<bool> board1_enabled_for_show_after(std::string_view text);

// Copies into a running study's controller what takes effect at once: the six hint settings,
// max_attempts (also its move guesser's), diagram_continue_numbering, diagram_smart_digits.
void apply_running_study_settings(GameStudyController& controller, const StudySettings& settings);

// A whole decimal number with blanks around it and an optional sign; nothing otherwise.
std::optional<int> parse_whole_number(std::string_view text);

}  // namespace tavo
