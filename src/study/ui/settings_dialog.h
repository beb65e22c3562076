#pragma once
// "Study Settings": every study setting on four tabs. It reads the settings when it opens and
// writes them only on Save, all or none; the rules of what is valid live in
// study/core/settings_form.h.
#include <map>
#include <string>

#include <QAbstractSpinBox>
#include <QDialog>

#include "study/core/settings_form.h"

class QButtonGroup;
class QCheckBox;
class QRadioButton;

namespace tavo {

class DialogService;
class StudyDatabase;

// A spin box whose text is the value: the arrows step within [min, max], while typed digits
// stay as typed (also outside the range, or empty) until Save checks them.
class SettingSpinBox : public QAbstractSpinBox {
  Q_OBJECT

 public:
  SettingSpinBox(int min, int max, int step, QWidget* parent = nullptr);

  QString text_value() const;
  void set_text_value(const QString& text);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString&) const override {}

 signals:
  // Typed or stepped by the user; not emitted by set_text_value.
  void user_changed();

 protected:
  StepEnabled stepEnabled() const override;

 private:
  int min_, max_, step_;
};

class StudySettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the whole window with the stored settings; it neither grabs input nor waits.
  StudySettingsDialog(QWidget* parent, StudyDatabase& study_db, DialogService& dialogs);

  // Checks every field and stores all thirty-one keys at once, then closes. A faulty field or a
  // failed write shows "Failed to save settings: ..." and keeps the dialog open with the
  // faulty field focused; nothing is stored then.
  void _save_settings();
  // Every field to its default; nothing is stored until Save.
  void _reset_to_defaults();
  // The change rules, run on the user's action only.
  void _on_board1_enabled_changed();
  void _on_board2_after_changed();

  // What the controls hold, by settings key (numbers as typed, Kept keys as read).
  SettingsValues values() const;
  // Puts values into the controls without running the change rules.
  void set_values(const SettingsValues& values);

 private:
  QWidget* build_diagram_tab();
  QWidget* build_hints_tab();
  QWidget* build_game_tab();
  QWidget* build_orientation_tab();
  QWidget* build_schedule_tab();
  SettingSpinBox* spin(const std::string& key);
  QCheckBox* check(const std::string& key, const char* caption_key);
  QButtonGroup* radio_group(const std::string& key);
  QRadioButton* radio(QButtonGroup* group, const QString& text, const char* value);

  StudyDatabase& db_;
  DialogService& dialogs_;
  std::map<std::string, SettingSpinBox*> spins_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<std::string, QButtonGroup*> choices_;
  SettingsValues kept_;  // the settings without a control, written back unchanged
};

}  // namespace tavo
