/*
 * Checks the settings form: its list of stored keys, the defaults it offers, how stored text
 * becomes field values, and how edited fields are checked before saving. `check_settings_form`
 * rejects the whole form on the first faulty field, naming that field and its allowed range. On
 * success it returns the normalised text of every key to store. `save_settings_form` writes those
 * values to the study database so that either all of them land or none do. Two helpers couple the
 * two board-hint controls, and `apply_running_study_settings` passes some settings to a running
 * controller straight away.
 */
#include "study/core/settings_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/core/game_study_controller.h"
#include "study/localization/localization.h"
#include "study/db/study_db_fixture.h"

namespace tavo::test {
namespace {

TEST(SettingsForm, StoresEveryKeyInSaveOrderWithTheirDefaults) {
  std::vector<std::string> keys;
  // The specs give the save order, which both the form and the stored rows follow; 34 keys in all.
  for (const SettingSpec& s : settings_form_specs()) keys.push_back(s.key);
  const std::vector<std::string> expected = {
      "diagram_mode", "diagram_moves_count", "board1_size", "board2_size", "hint_size", "max_attempts",
      "show_hint_after", "sessions_per_game", "games_per_day", "auto_next_move", "hide_move_numbers",
      "mistakes_enabled", "hint_board1_enabled", "hint_board1_size", "hint_board2_enabled", "hint_board2_size",
      "hint_board2_after", "hint_board2_reduce_per_attempt", "game_mode", "play_as_color",
      "sequential_chunk_size", "diagram_continue_numbering", "diagram_smart_digits", "view_moves_limit",
      "view_auto_delay", "show_wrong_click_hint", "wrong_click_keep_all", "show_coordinates",
      "coordinate_style", "last_move_marker", "backup_keep_count", "study_orientation",
      "study_orientation_fixed", "study_swap_colours"};
  EXPECT_EQ(keys, expected);
  // Every key has a default, but only a sample of them is compared here.
  const SettingsValues d = settings_form_defaults();
  const std::vector<std::pair<std::string, std::string>> some = {
      {"diagram_mode", "all"}, {"diagram_moves_count", "25"}, {"board1_size", "1000"}, {"board2_size", "600"},
      {"hint_size", "5"}, {"show_hint_after", "2"}, {"max_attempts", "3"}, {"hint_board2_after", "2"},
      {"hint_board2_reduce_per_attempt", "0"}, {"show_wrong_click_hint", "true"}, {"view_moves_limit", "0"},
      {"view_auto_delay", "1000"}, {"mistakes_enabled", "true"}, {"play_as_color", "both"},
      {"sequential_chunk_size", "10"}, {"coordinate_style", "numeric_alpha"}, {"last_move_marker", "circle"},
      {"backup_keep_count", "7"}, {"study_orientation", "as_recorded"}, {"study_swap_colours", "never"}};
  for (const auto& [key, value] : some) EXPECT_EQ(d.at(key), value) << key;
}

TEST(SettingsForm, ShowsStoredValuesAndDefaultsForAbsentOrUnreadableOnes) {
  // Stored values take part only if they can be read: text where a number is due, or an unknown
  // choice, falls back to the default.
  const SettingsValues v = settings_form_values({{"board1_size", "1200"},
                                                 {"diagram_mode", "moves"},
                                                 {"board2_size", "big"},
                                                 {"coordinate_style", "roman"},
                                                 {"show_coordinates", "yes"},
                                                 {"hint_size", "7"},
                                                 {"max_attempts", "9"}});
  EXPECT_EQ(v.at("board1_size"), "1200");
  EXPECT_EQ(v.at("diagram_mode"), "moves");
  // "big" is not a number, so the default 600 is shown.
  EXPECT_EQ(v.at("board2_size"), "600");
  EXPECT_EQ(v.at("coordinate_style"), "numeric_alpha");
  // The stored "yes" is shown as "true".
  EXPECT_EQ(v.at("show_coordinates"), "true");
  EXPECT_EQ(v.at("hint_size"), "7");
  EXPECT_EQ(v.at("max_attempts"), "9");  // shown as stored; Save then asks for a value in range
  // A key with nothing stored gets its default.
  EXPECT_EQ(v.at("view_auto_delay"), "1000");
}

TEST(SettingsForm, RefusesEveryFaultyFieldAndNamesIt) {
  Localization::set_language("en");
  struct Case {
    std::string key, text, message_part;
  };
  // Each case breaks one field of an otherwise default form; the message names the field by its
  // label and states its range, or names its key when it has no control.
  const std::vector<Case> cases = {
      {"diagram_moves_count", "", "Moves per Diagram needs a whole number from 10 to 100, not \"\""},
      {"diagram_moves_count", "9", "from 10 to 100"},
      {"diagram_moves_count", "101", "not \"101\""},
      {"board1_size", "1600", "Board 1 (Diagram) needs a whole number from 600 to 1500"},
      {"board2_size", "-", "Board 2 (Replay) needs"},
      {"hint_board1_size", "13", "Board 1 (Diagram) Hints – Size needs a whole number from 0 to 12"},
      {"hint_board2_size", "-1", "Board 2 (Replay) Hints – Size"},
      {"hint_board2_after", "6", "from 0 to 5"},
      {"max_attempts", "0", "Max Attempts needs a whole number from 1 to 5"},
      {"view_auto_delay", "99999999999", "from 100 to 5000"},
      {"games_per_day", "1 2", "Games per Day"},
      {"diagram_mode", "5", "Diagram Mode: \"5\" is not one of its values"},
      {"show_coordinates", "", "Show Coordinates: \"\" is not one of its values"},
      {"hint_size", "x", "hint_size"},
      {"study_orientation_fixed", "identity", "Always this one: \"identity\" is not one of its values"},
  };
  for (const Case& c : cases) {
    SettingsValues v = settings_form_defaults();
    v[c.key] = c.text;
    // Starting from the defaults means the broken field is the only cause of the refusal.
    const SettingsFormCheck check = check_settings_form(v);
    EXPECT_FALSE(check.ok()) << c.key << "=" << c.text;
    EXPECT_EQ(check.bad_key.value_or(""), c.key);
    EXPECT_NE(check.error.find(c.message_part), std::string::npos) << check.error;
    // A refused form stores nothing, not even the fields that were valid.
    EXPECT_TRUE(check.to_store.empty());
  }
}

TEST(SettingsForm, AcceptsTheRangeEndsAndStoresNumbersPlainly) {
  SettingsValues v = settings_form_defaults();
  // 600 is the lowest size allowed for board 1, so the range ends are inclusive.
  v["board1_size"] = "600";
  v["board2_size"] = "1000";
  // Surrounding spaces and a leading plus sign are accepted, and the number is stored without
  // them.
  v["hint_board1_size"] = " 12 ";
  v["view_moves_limit"] = "+500";
  v["hint_size"] = "40";  // no control, no range: written back as read
  const SettingsFormCheck check = check_settings_form(v);
  ASSERT_TRUE(check.ok()) << check.error;
  // A valid form stores every key, including those left at their defaults.
  ASSERT_EQ(check.to_store.size(), 34u);
  std::map<std::string, std::string> stored(check.to_store.begin(), check.to_store.end());
  EXPECT_EQ(stored.at("board1_size"), "600");
  EXPECT_EQ(stored.at("board2_size"), "1000");
  EXPECT_EQ(stored.at("hint_board1_size"), "12");
  EXPECT_EQ(stored.at("view_moves_limit"), "500");
  EXPECT_EQ(stored.at("hint_size"), "40");
}

TEST(SettingsForm, ChangeRulesBetweenTheBoardHints) {
  // Ticking the board 1 hint sets its show-after to 0, and unticking leaves show-after as it is.
  EXPECT_EQ(show_after_for_board1_ticked(true), 0);
  EXPECT_EQ(show_after_for_board1_ticked(false), std::nullopt);
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"0", true}, {"3", false}, {"1", false}, {"", std::nullopt}, {"-", std::nullopt}, {"-2", std::nullopt}};
  // A show-after of 0 ticks the board 1 hint and a positive one unticks it; empty, unreadable or
  // negative text changes nothing.
  for (const auto& [text, expected] : cases) EXPECT_EQ(board1_enabled_for_show_after(text), expected) << text;
}

TEST(SettingsForm, RunningControllerTakesHintsAttemptsAndNumbering) {
  GameStudyController c;
  c.settings.diagram_mode = "all";
  StudySettings s;
  s.hint_board1_enabled = false;
  s.hint_board1_size = 7;
  s.hint_board2_enabled = false;
  s.hint_board2_size = 3;
  s.hint_board2_after = 4;
  s.hint_board2_reduce_per_attempt = 2;
  s.max_attempts = 5;
  s.diagram_continue_numbering = true;
  s.diagram_smart_digits = false;
  s.diagram_mode = "moves";  // takes effect at the next start only
  // The hint, attempt and numbering settings are copied into the running controller's settings.
  apply_running_study_settings(c, s);
  EXPECT_FALSE(c.settings.hint_board1_enabled);
  EXPECT_EQ(c.settings.hint_board1_size, 7);
  EXPECT_FALSE(c.settings.hint_board2_enabled);
  EXPECT_EQ(c.settings.hint_board2_size, 3);
  EXPECT_EQ(c.settings.hint_board2_after, 4);
  EXPECT_EQ(c.settings.hint_board2_reduce_per_attempt, 2);
  EXPECT_EQ(c.settings.max_attempts, 5);
  // The guesser keeps its own attempt limit, so that limit has to change too for the new maximum
  // to apply to the current game.
  EXPECT_EQ(c.move_guesser.max_attempts, 5);
  EXPECT_TRUE(c.settings.diagram_continue_numbering);
  EXPECT_FALSE(c.settings.diagram_smart_digits);
  EXPECT_EQ(c.settings.diagram_mode, "all");
}

class SettingsFormDbTest : public StudyDbTest {};

TEST_F(SettingsFormDbTest, SavesAllOrNothing) {
  SettingsValues v = settings_form_defaults();
  v["board1_size"] = "1300";
  v["max_attempts"] = "7";  // out of range: nothing may be written
  // A refused form leaves the database as it was: board1_size keeps its old value and
  // view_auto_delay is still absent.
  EXPECT_FALSE(save_settings_form(db(), v).ok());
  EXPECT_EQ(db().get_setting("board1_size"), "1000");
  EXPECT_EQ(db().get_setting("view_auto_delay"), std::nullopt);

  // A write that fails at the last key leaves the earlier ones unwritten too.
  conn().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON Study_Settings WHEN NEW.Key = 'last_move_marker' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // With the trigger rejecting the last_move_marker insert, which follows board1_size and
  // max_attempts in save order, their old values show that the earlier writes were undone.
  v["max_attempts"] = "4";
  // A database failure comes out as a thrown StudyDatabaseError, not as a failed check.
  EXPECT_THROW(save_settings_form(db(), v), StudyDatabaseError);
  EXPECT_EQ(db().get_setting("board1_size"), "1000");
  EXPECT_EQ(db().get_setting("max_attempts"), "3");

  conn().exec("DROP TRIGGER refuse");
  EXPECT_TRUE(save_settings_form(db(), v).ok());
  EXPECT_EQ(db().get_setting("board1_size"), "1300");
  EXPECT_EQ(db().get_setting("max_attempts"), "4");
  // view_auto_delay now has a stored row, so the save writes keys left at their defaults as well.
  EXPECT_EQ(db().get_setting("view_auto_delay"), "1000");
  EXPECT_EQ(db().get_setting("mistakes_enabled"), "true");
}

}  // namespace
}  // namespace tavo::test
