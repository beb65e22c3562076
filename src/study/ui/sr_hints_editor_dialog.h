#pragma once
// The editor of a series' hint pair (region size, hide numbers) for every repetition, opened
// during a series game.
#include <functional>
#include <vector>

#include <QPointer>

#include "study/core/sr_hint_config.h"

class QCheckBox;
class QDialog;
class QSpinBox;
class QWidget;

namespace tavo {

class DialogService;

class SRHintsEditorDialog {
 public:
  using ApplyFn = std::function<void(const SRHintConfig&)>;

  // Builds and shows the window (modal, centred over the parent) and returns at once; the window
  // deletes itself and this object when it closes.
  SRHintsEditorDialog(QWidget* parent, SRHintConfig config, ApplyFn on_apply, DialogService& dialogs);
  ~SRHintsEditorDialog();

  void _save();
  void _reset_defaults();

  QDialog* window() const { return window_; }

 private:
  void show_config();

  SRHintConfig config_;
  ApplyFn on_apply_;
  DialogService& dialogs_;
  QPointer<QDialog> window_;
  std::vector<QSpinBox*> sizes_;
  std::vector<QCheckBox*> hides_;
};

}  // namespace tavo
