/*
 * Describes every field of the study settings dialog in one static table and converts between
 * stored, shown and typed text. settings_form_values and check_settings_form both walk the table
 * in order and test each text with valid_text. The check also range-tests numbers and rewrites
 * them through parse_whole_number, and it stops at the first bad field with a localised message.
 * save_settings_form writes only the pairs of a passing check. Two small rules keep the Board 1
 * hint switch and "show after" in step, and apply_running_study_settings copies the fields that
 * act at once into a live controller.
 */
#include "study/core/settings_form.h"

#include <algorithm>
#include <charconv>

#include "study/core/game_study_controller.h"
#include "study/core/orientation.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"

namespace tavo {

namespace {

// Min, max and step stay at 0, 0 and 1 because only numbers use them; def must be one of values
// for the default to pass valid_text.
SettingSpec choice(const char* key, const char* def, std::vector<std::string> values, const char* caption) {
  return {key, SettingKind::Choice, def, std::move(values), 0, 0, 1, caption};
}
// The default is kept as text like every other field. The step defaults to 1, and the board sizes
// and delay pass 100.
SettingSpec number(const char* key, int def, int lo, int hi, const char* caption, int step = 1) {
  return {key, SettingKind::Number, std::to_string(def), {}, lo, hi, step, caption};
}
// A switch default becomes the text "true" or "false", the only two texts valid_text accepts for a
// switch.
SettingSpec flag(const char* key, bool def, const char* caption) {
  return {key, SettingKind::Switch, def ? "true" : "false", {}, 0, 0, 1, caption};
}
// A Kept field has no range and no caption, so check_settings_form accepts any whole number for it
// and names it by its key in messages.
SettingSpec kept(const char* key, int def) { return {key, SettingKind::Kept, std::to_string(def), {}, 0, 0, 1, {}}; }

// Lists the names of fixed_symmetries in their order, as the allowed values of
// study_orientation_fixed; it runs once, when the static table is built.
std::vector<std::string> fixed_symmetry_names() {
  std::vector<std::string> out;
  for (Symmetry s : fixed_symmetries()) out.emplace_back(symmetry_name(s));
  return out;
}

// The hint boxes share the caption "Size:"; a message names their section too.
std::string field_name(const SettingSpec& spec) {
  // Trailing colons and blanks are stripped so that a caption such as "Size:" becomes "Size"
  // before a section heading is put in front of it.
  std::string caption = tr(spec.caption_key);
  while (!caption.empty() && (caption.back() == ':' || caption.back() == ' ')) caption.pop_back();
  const char* section = nullptr;
  // Only the two hint size keys get a section; for any other key the stripped caption alone is
  // returned.
  if (spec.key == "hint_board1_size") section = "board1_hints";
  if (spec.key == "hint_board2_size") section = "board2_hints";
  if (section == nullptr) return caption;
  std::string head = tr(section);
  while (!head.empty() && (head.back() == ':' || head.back() == ' ')) head.pop_back();
  return head + " – " + caption;
}

// Checks only the form of the text. Number ranges are tested by check_settings_form, so
// settings_form_values keeps a stored number that is out of range. The final return is reached
// only for a kind outside the enum.
bool valid_text(const SettingSpec& spec, const std::string& text) {
  switch (spec.kind) {
    case SettingKind::Choice:
      return std::find(spec.choices.begin(), spec.choices.end(), text) != spec.choices.end();
    case SettingKind::Switch:
      return text == "true" || text == "false";
    case SettingKind::Number:
    case SettingKind::Kept:
      return parse_whole_number(text).has_value();
  }
  return false;
}

}  // namespace

// Spaces and tabs are trimmed first. One leading '+' is removed by hand because from_chars takes
// '-' but not '+'. For example, " +12 " gives 12.
std::optional<int> parse_whole_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Text that is empty, does not fit an int, or has characters left after the digits (such as
  // "12a") yields nothing.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

const std::vector<SettingSpec>& settings_form_specs() {
  // A function-local static, built on the first call and kept for the program's life. Its order is
  // both the store order and the order in which the first fault is found.
  static const std::vector<SettingSpec> specs = {
      choice("diagram_mode", "all", {"all", "2", "3", "4", "moves"}, "diagram_mode"),
      number("diagram_moves_count", 25, 10, 100, "moves_per_diagram"),
      number("board1_size", 1000, 600, 1500, "board1_diagram", 100),
      number("board2_size", 600, 400, 1000, "board2_replay", 100),
      kept("hint_size", 5),
      number("max_attempts", 3, 1, 5, "max_attempts"),
      kept("show_hint_after", 2),
      number("sessions_per_game", 5, 1, 10, "sessions_per_game"),
      number("games_per_day", 5, 1, 10, "games_per_day"),
      flag("auto_next_move", false, "auto_advance_after_correct"),
      flag("hide_move_numbers", false, "hide_move_numbers_after_guess"),
      flag("mistakes_enabled", true, "remember_mistakes"),
      flag("hint_board1_enabled", true, "enable_board1_hints"),
      number("hint_board1_size", 5, 0, 12, "size"),
      flag("hint_board2_enabled", true, "enable_board2_hints"),
      number("hint_board2_size", 5, 0, 12, "size"),
      number("hint_board2_after", 2, 0, 5, "show_after"),
      number("hint_board2_reduce_per_attempt", 0, 0, 5, "reduce_after_each_miss"),
      choice("game_mode", "full_study", {"full_study", "guess_next_move", "sequential_memorization"}, "study_mode"),
      choice("play_as_color", "both", {"black", "white", "both"}, "play_as_guess"),
      number("sequential_chunk_size", 10, 5, 30, "chunk_size"),
      flag("diagram_continue_numbering", false, "continue_numbering_next_diagram"),
      flag("diagram_smart_digits", true, "smart_digit_display"),
      number("view_moves_limit", 0, 0, 500, "moves_to_view"),
      number("view_auto_delay", 1000, 100, 5000, "auto_delay_ms", 100),
      flag("show_wrong_click_hint", true, "show_wrong_click_circle"),
      flag("wrong_click_keep_all", false, "keep_wrong_click_circles"),
      flag("show_coordinates", true, "show_coordinates"),
      choice("coordinate_style", "numeric_alpha", {"numeric_alpha", "standard_letters"}, "coordinate_style"),
      choice("last_move_marker", "circle", {"circle", "cross"}, "last_move_marker"),
      number("backup_keep_count", 7, 1, 100, "backups_kept"),
      choice("study_orientation", "as_recorded", {"as_recorded", "random", "fixed"}, "study_orientation"),
      choice("study_orientation_fixed", "rotate_90", fixed_symmetry_names(), "orientation_fixed"),
      choice("study_swap_colours", "never", {"never", "random", "always"}, "swap_colours"),
  };
  return specs;
}

// Linear search through the table, returning nullptr for an unknown key. A returned pointer stays
// valid because the table is static.
const SettingSpec* settings_form_spec(std::string_view key) {
  for (const SettingSpec& s : settings_form_specs())
    if (s.key == key) return &s;
  return nullptr;
}

SettingsValues settings_form_defaults() {
  SettingsValues out;
  for (const SettingSpec& s : settings_form_specs()) out[s.key] = s.default_value;
  return out;
}

// The result holds exactly the table's keys. Stored keys that are not in the table are dropped,
// and each missing or malformed one takes its default.
SettingsValues settings_form_values(const std::map<std::string, std::string>& stored) {
  SettingsValues out;
  for (const SettingSpec& s : settings_form_specs()) {
    const auto it = stored.find(s.key);
    out[s.key] = it != stored.end() && valid_text(s, it->second) ? it->second : s.default_value;
  }
  return out;
}

// A key missing from values is checked as its default. A valid number is stored in its normalised
// form; for example, " +800 " for board1_size passes 600..1500 and is stored as "800".
SettingsFormCheck check_settings_form(const SettingsValues& values) {
  SettingsFormCheck check;
  for (const SettingSpec& s : settings_form_specs()) {
    const auto it = values.find(s.key);
    const std::string text = it == values.end() ? s.default_value : it->second;
    std::string stored = text;
    bool ok = valid_text(s, text);
    if (ok && (s.kind == SettingKind::Number || s.kind == SettingKind::Kept)) {
      const int n = *parse_whole_number(text);
      // Kept fields skip the range test, so any whole number passes for them.
      ok = s.kind == SettingKind::Kept || (n >= s.min && n <= s.max);
      stored = std::to_string(n);
    }
    if (!ok) {
      // Clearing the list makes a failed check carry no partial pairs, as ok() and the header
      // promise.
      check.to_store.clear();
      check.bad_key = s.key;
      if (s.kind == SettingKind::Number) {
        // For example, board1_size "2000" gives the number message with min 600, max 1500 and the
        // text exactly as typed.
        check.error = format_message(tr("settings_number_invalid"), {{"field", field_name(s)},
                                                                    {"min", std::to_string(s.min)},
                                                                    {"max", std::to_string(s.max)},
                                                                    {"value", text}});
      } else {
        // Kept fields have an empty caption key, so the setting key itself names the field.
        check.error = format_message(tr("settings_value_invalid"),
                                     {{"field", s.caption_key.empty() ? s.key : field_name(s)}, {"value", text}});
      }
      return check;
    }
    check.to_store.emplace_back(s.key, stored);
  }
  return check;
}

SettingsFormCheck save_settings_form(StudyDatabase& db, const SettingsValues& values) {
  SettingsFormCheck check = check_settings_form(values);
  // The database is touched only when every field passed.
  if (check.ok()) db.set_settings(check.to_store);
  return check;
}

// Ticking sets "show after" to 0. nullopt tells the caller to leave the field as it is.
std::optional<int> show_after_for_board1_ticked(bool ticked) {
  if (ticked) return 0;
  return std::nullopt;
}

// For example, "3" gives false, "0" gives true, and "-1" or "abc" give nullopt, meaning the switch
// is left unchanged.
std::optional<bool> board1_enabled_for_show_after(std::string_view text) {
  const std::optional<int> n = parse_whole_number(text);
  if (!n || *n < 0) return std::nullopt;
  return *n == 0;
}

// Only these fields change; every other setting of the running controller keeps its value.
void apply_running_study_settings(GameStudyController& controller, const StudySettings& s) {
  controller.settings.hint_board1_enabled = s.hint_board1_enabled;
  controller.settings.hint_board1_size = s.hint_board1_size;
  controller.settings.hint_board2_enabled = s.hint_board2_enabled;
  controller.settings.hint_board2_size = s.hint_board2_size;
  controller.settings.hint_board2_after = s.hint_board2_after;
  controller.settings.hint_board2_reduce_per_attempt = s.hint_board2_reduce_per_attempt;
  controller.settings.max_attempts = s.max_attempts;
  // The move guesser keeps its own copy of the limit, so both are set to stay equal.
  controller.move_guesser.max_attempts = s.max_attempts;
  controller.settings.diagram_continue_numbering = s.diagram_continue_numbering;
  controller.settings.diagram_smart_digits = s.diagram_smart_digits;
}

}  // namespace tavo
