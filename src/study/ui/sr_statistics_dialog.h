#pragma once
// The history of the spaced-repetition series: every session with its games, and an overall
// summary. Opened from the Game menu and from the session statistics window.
#include <QPointer>

class QDialog;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tavo {

class GamesDatabase;
class SpacedRepetitionManager;
class StudyDatabase;

class SRStatisticsDialog {
 public:
  // Builds the window (modal), loads everything, centres it on the screen, shows it and returns;
  // the window deletes itself and this object when it closes. The games database may be null.
  // The databases and the manager outlive the window.
  SRStatisticsDialog(QWidget* parent, StudyDatabase& study_db, SpacedRepetitionManager& manager,
                     GamesDatabase* games_db);
  ~SRStatisticsDialog();

  void _load_statistics();
  void _load_overall_stats();
  void _on_session_select(QTreeWidgetItem* item);

  QDialog* window() const { return window_; }

 private:
  StudyDatabase& study_db_;
  SpacedRepetitionManager& manager_;
  GamesDatabase* games_db_;
  QPointer<QDialog> window_;
  QTreeWidget* tree_ = nullptr;
  QPlainTextEdit* overall_ = nullptr;
};

// Opens the series statistics over `parent`; what the session statistics window calls.
SRStatisticsDialog* open_sr_statistics(QWidget* parent, StudyDatabase& study_db, SpacedRepetitionManager& manager,
                                       GamesDatabase* games_db);

}  // namespace tavo
