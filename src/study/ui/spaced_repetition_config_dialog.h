#pragma once
// The dialog before a spaced-repetition series starts: its scheme, how games are picked, the
// study mode, a preview of the first sessions with the progress so far, and a full reset.
#include <functional>
#include <string>

#include <QPointer>

class QButtonGroup;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

namespace tavo {

class DialogService;
class GamesDatabase;
class StudyDatabase;

class SpacedRepetitionConfigDialog {
 public:
  // M, N, selection mode (sequential, random, choose), study mode (full_study,
  // sequential_memorization).
  using ConfirmFn = std::function<void(int, int, const std::string&, const std::string&)>;

  // Builds and shows the window (modal, centred over the parent) and returns at once; the window
  // deletes itself and this object when it closes. The databases outlive the window.
  // `on_reset` runs after all series progress was deleted.
  SpacedRepetitionConfigDialog(QWidget* parent, GamesDatabase& games_db, ConfirmFn on_confirm,
                               StudyDatabase* study_db, DialogService& dialogs,
                               std::function<void()> on_reset = {});
  ~SpacedRepetitionConfigDialog();

  void _update_preview();
  void _confirm();
  void _reset_progress();

  QDialog* window() const { return window_; }

 private:
  int games_per_session() const;
  int repetitions() const;
  std::string checked(const QButtonGroup* group) const;

  GamesDatabase& games_db_;
  ConfirmFn on_confirm_;
  std::function<void()> on_reset_;
  StudyDatabase* study_db_;
  DialogService& dialogs_;
  QPointer<QDialog> window_;
  QSpinBox* m_spin_ = nullptr;
  QSpinBox* n_spin_ = nullptr;
  QButtonGroup* selection_group_ = nullptr;
  QButtonGroup* mode_group_ = nullptr;
  QPlainTextEdit* preview_ = nullptr;
  QLabel* info_label_ = nullptr;
};

}  // namespace tavo
