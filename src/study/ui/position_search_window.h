#pragma once
// "Position Search": a board on which the user draws a shape and its region, the search run on
// a worker with its progress, the games found and the continuations lettered on the board.
// The rules live in position_search/pattern_editor.h and search_runner.h; this window draws
// and forwards.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "board/go_board.h"
#include "position_search/found_games_study.h"
#include "position_search/pattern_editor.h"
#include "position_search/search_runner.h"
#include "rendering/board_geometry.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavo {

class DialogService;
class GoBoardRenderer;
class SceneCanvas;

// What the window asks of the main window; an empty function is skipped.
struct PositionSearchHost {
  // The game put forward in the main window at the replay board's move index.
  std::function<void(std::int64_t game_id, int replay_move)> show_game;
  // Studies the games as the user chose: a full study of the one game, or a new series over
  // them all (which replaces a stored series).
  std::function<void(const std::vector<std::int64_t>& game_ids, positions::StudyKind kind)> study_games;
  // Whether a spaced-repetition series is stored (the choice then says what becomes of it).
  std::function<bool()> series_exists;
};

class PositionSearchWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int BOARD_SIDE = 560;
  static constexpr int POLL_MS = 50;

  // A top-level window over `parent` searching the games of `games_db_file`; not modal.
  PositionSearchWindow(QWidget* parent, std::filesystem::path games_db_file, DialogService& dialogs,
                       PositionSearchHost host);
  ~PositionSearchWindow() override;

  positions::PatternEditor& editor() { return editor_; }
  // Redraws the board after the editor changed.
  void refresh();
  // Says every text again in the current language; shape, options and results stay.
  void retranslate();
  // The board's coordinate style ("numeric_alpha" or "standard_letters"): the board's labels
  // and the names of the continuations' points follow it.
  void set_coordinate_style(const std::string& style);
  // A press on board point (x, y) with the current tool; for the region tool the first press
  // is one corner and a second press (or the release of a drag) the other.
  void press_point(int x, int y);
  void release_point(int x, int y);
  void select_tool(int tool);  // an EditorTool, or REGION_TOOL
  static constexpr int REGION_TOOL = 100;

  void _search();
  void _cancel();
  void _clear();
  void _swap_colours();
  void _study_games();
  // The "Study these games" choice for these games; nothing when cancelled. Tests answer it
  // through the dialog named "positionStudyDialog".
  std::optional<positions::FoundGamesStudyChoice> _ask_study_choice(const positions::FoundGamesStudyInput& in);
  // The result row's game in the main window.
  void _show_result(QTreeWidgetItem* item);
  // Takes the runner's events (the poll timer does this while a search runs).
  void _poll();

  const std::vector<positions::LabelledContinuation>& continuations() const { return labels_; }
  bool searching() const { return runner_ && runner_->running(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void draw_overlays();
  void options_changed();
  void set_cursor(int x, int y);
  void finish(const positions::SearchEvent& e);
  void show_status(const char* key, std::vector<std::pair<std::string, std::string>> values = {});
  void fill_continuations_table();
  // "#12 Kim – Lee" of a found game, from its row.
  std::string game_caption(std::int64_t game_id) const;

  std::filesystem::path games_db_file_;
  DialogService& dialogs_;
  PositionSearchHost host_;
  positions::PatternEditor editor_;
  std::unique_ptr<positions::PositionSearchRunner> runner_;
  std::vector<positions::LabelledContinuation> labels_;
  int tool_ = 0;
  std::optional<std::pair<int, int>> region_corner_;
  std::pair<int, int> cursor_{3, 3};
  std::string coordinate_style_ = "numeric_alpha";
  std::int64_t found_ = 0;
  const char* status_key_ = nullptr;
  std::vector<std::pair<std::string, std::string>> status_values_;

  GoBoard board_;
  BoardGeometry geometry_;
  SceneCanvas* canvas_ = nullptr;
  std::unique_ptr<GoBoardRenderer> renderer_;
  QButtonGroup* tools_ = nullptr;
  QCheckBox* anywhere_box_ = nullptr;
  QCheckBox* fixed_colours_box_ = nullptr;
  QComboBox* to_play_combo_ = nullptr;
  QLabel* mode_label_ = nullptr;
  QLabel* hint_label_ = nullptr;
  QLabel* to_play_label_ = nullptr;
  QGroupBox* continuations_box_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QPushButton* swap_button_ = nullptr;
  QPushButton* study_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_label_ = nullptr;
  QTreeWidget* results_ = nullptr;
  QTreeWidget* continuations_table_ = nullptr;
  QTimer* poll_timer_ = nullptr;
};

}  // namespace tavo
