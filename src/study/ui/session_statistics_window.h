#pragma once
// "Session Statistics": the recent sessions with their results, the summary per mode, the
// period and mode filters, the sortable table and the progress charts. The rules and the texts
// are study/core/session_statistics.h; this window shows them.
#include <cstdint>
#include <functional>
#include <optional>

#include <QWidget>

#include "study/core/session_statistics.h"
#include "study/core/study_forecast.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

namespace tavo {

class StudyDatabase;

// What the window asks of the main window; an empty function is skipped.
struct SessionStatisticsHost {
  // The session Continue Session should prefer; none clears it.
  std::function<void(const std::optional<Row>&)> set_selected_session;
  // Puts the game forward: the games panel shown, the game selected, the window raised.
  std::function<void(std::int64_t game_id)> show_game;
  // The spaced-repetition statistics, over the given window.
  std::function<void(QWidget* over)> open_spaced_repetition_details;
  // The days ahead of the signed-in owner (mistake cards due, series sessions); none when they
  // cannot be read.
  std::function<std::optional<StudyForecast>()> forecast;
};

class SessionStatisticsWindow : public QWidget {
  Q_OBJECT

 public:
  // A top-level window over `parent`, filled at once; it is not modal.
  SessionStatisticsWindow(QWidget* parent, StudyDatabase& study_db, SessionStatisticsHost host);

  // Reads everything again under the current filters and sort.
  void _load_sessions();
  void _on_mode_filter_selected(const QString& label);
  void _sort_sessions_by(const std::string& column);
  // A row of the summary table: 0 is Total, then the modes in order.
  void _on_summary_selected(int row);
  void _on_session_selected(std::int64_t session_id);
  void _open_spaced_repetition_details();

  const SessionStatistics& statistics() const { return stats_; }
  // The numbers the charts show now.
  const ProgressSeries& progress() const { return progress_; }
  // What the "Ahead" tab shows now.
  const std::optional<StudyForecast>& forecast() const { return forecast_; }
  // Reads the days ahead again and redraws the tab.
  void _load_forecast();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void fill_charts();

  StudyDatabase& db_;
  SessionStatisticsHost host_;
  SessionStatistics stats_;
  ProgressSeries progress_;
  std::optional<StudyForecast> forecast_;
  QLabel* forecast_label_ = nullptr;
  QStackedWidget* forecast_page_ = nullptr;
  QTreeWidget* series_ahead_table_ = nullptr;
  QLabel* series_notice_ = nullptr;
  QLabel* summary_label_ = nullptr;
  QComboBox* mode_combo_ = nullptr;
  QButtonGroup* period_group_ = nullptr;
  QTreeWidget* summary_table_ = nullptr;
  QTreeWidget* session_table_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QStackedWidget* accuracy_page_ = nullptr;
  QStackedWidget* time_page_ = nullptr;
  QStackedWidget* phase_page_ = nullptr;
  bool loading_ = false;
};

}  // namespace tavo
