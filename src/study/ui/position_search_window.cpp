/*
 * A window for searching a games database by position: the user draws stones, wildcards and an
 * optional region on a 19×19 board, starts a background search, and gets the matching games and
 * the statistics of the moves played next. Mouse clicks, releases and keys reach press_point,
 * release_point and eventFilter, which change editor_; refresh then rebuilds board_ from editor_,
 * redraws it and draws the overlays. _search turns editor_ into a query and starts runner_, and
 * poll_timer_ calls _poll, which drains the runner's events into the results list until finish
 * labels the continuations and sorts the list once. The study button gathers the listed games,
 * asks how to study them in a modal dialog and hands the chosen ids to host_.
 */
#include "study/ui/position_search_window.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "rendering/board_renderer.h"
#include "rendering/coordinate_labels.h"
#include "study/localization/localization.h"
#include "study/ui/board_display.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/scene_canvas.h"

namespace tavo {

using positions::Cell;
using positions::EditorTool;
using positions::SearchEvent;
using ui::qtr;

namespace {

// Per-row data kept on column ColBlack of each result item: the game id, the move to replay the
// game to, and the point played next (-1 when there is none).
constexpr int GameIdRole = Qt::UserRole;
constexpr int ReplayMoveRole = Qt::UserRole + 1;
constexpr int NextPointRole = Qt::UserRole + 2;
// Blue used for the region outline, the pending corner marker and the continuation discs and
// letters.
const char* const kRegionColour = "#1E66D0";
// Every item that draw_overlays puts on the canvas carries this tag.
const char* const kOverlayTag = "position_overlay";

// The last enumerator of each enum is its column count: 7 result columns and 5 continuation
// columns.
enum ResultColumn { ColBlack, ColWhite, ColDate, ColEvent, ColResult, ColMove, ColNext, ResultColumnCount };
enum ContinuationColumn { ContLetter, ContPoint, ContGames, ContBlackWins, ContWhiteWins, ContinuationColumnCount };

// Formats the translated message for `key` with its named values and converts the result to a
// QString.
QString fill(const char* key, const std::vector<std::pair<std::string, std::string>>& values) {
  return QString::fromStdString(format_message(tavo::tr(key), values));
}

// One palette button: `id` is its button group id, which is either an EditorTool value or
// REGION_TOOL; `symbol` and `shortcut` are shown in the caption next to the translated name.
struct ToolButton {
  int id;
  const char* key;
  const char* symbol;
  const char* shortcut;
  const char* name;
};
// The order of the entries sets the grid: the first four buttons fill row 0 and the last three
// fill row 1.
const ToolButton kToolButtons[] = {
    {static_cast<int>(EditorTool::Black), "position_search_tool_black", "●", "B", "toolBlack"},
    {static_cast<int>(EditorTool::White), "position_search_tool_white", "○", "W", "toolWhite"},
    {static_cast<int>(EditorTool::Empty), "position_search_tool_empty", "·", "E", "toolEmpty"},
    {static_cast<int>(EditorTool::Any), "position_search_tool_any", "?", "A", "toolAny"},
    {static_cast<int>(EditorTool::EmptyOrBlack), "position_search_tool_empty_or_black", "◐", "X", "toolEmptyOrBlack"},
    {static_cast<int>(EditorTool::EmptyOrWhite), "position_search_tool_empty_or_white", "◑", "O", "toolEmptyOrWhite"},
    {PositionSearchWindow::REGION_TOOL, "position_search_tool_region", "▭", "R", "toolRegion"},
};

}  // namespace

PositionSearchWindow::PositionSearchWindow(QWidget* parent, std::filesystem::path games_db_file,
                                           DialogService& dialogs, PositionSearchHost host)
    : QWidget(parent, Qt::Window),
      games_db_file_(std::move(games_db_file)),
      dialogs_(dialogs),
      host_(std::move(host)),
      board_(19, 19),
      geometry_(BoardGeometry::for_side(BOARD_SIDE)) {
  setObjectName("positionSearchWindow");
  // Closing the window deletes it.
  setAttribute(Qt::WA_DeleteOnClose);

  auto* root = new QHBoxLayout(this);

  // Tools and board.
  auto* left = new QVBoxLayout;
  auto* palette = new QGridLayout;
  tools_ = new QButtonGroup(this);
  for (const ToolButton& b : kToolButtons) {
    auto* button = new QPushButton;
    button->setObjectName(b.name);
    button->setCheckable(true);
    tools_->addButton(button, b.id);
    // The index of the button just added; for example, the region button is the seventh, so n = 6
    // and it goes to row 1, column 2.
    const int n = static_cast<int>(tools_->buttons().size()) - 1;
    palette->addWidget(button, n / 4, n % 4);
  }
  // This checks the button whose id is 0. setChecked does not emit idClicked, so select_tool is
  // not called here.
  tools_->button(0)->setChecked(true);
  connect(tools_, &QButtonGroup::idClicked, this, [this](int id) { select_tool(id); });
  left->addLayout(palette);

  canvas_ = new SceneCanvas(BOARD_SIDE, BOARD_SIDE);
  canvas_->setObjectName("positionBoard");
  canvas_->setFixedSize(BOARD_SIDE, BOARD_SIDE);
  canvas_->setFocusPolicy(Qt::StrongFocus);
  // Both are watched: the canvas for focus and key events, and its viewport for mouse releases,
  // which end a region drag.
  canvas_->installEventFilter(this);
  canvas_->viewport()->installEventFilter(this);
  // Pixel positions off the grid give no point and are ignored. A right click always erases the
  // point, whatever tool is chosen, and a left click goes through press_point. Taking the focus
  // lets the arrow keys work right after a click.
  canvas_->set_on_click([this](double px, double py, Qt::MouseButton button) {
    const auto p = geometry_.point_at(px, py);
    if (!p) return;
    canvas_->setFocus();
    if (button == Qt::RightButton) {
      set_cursor(p->first, p->second);
      editor_.apply_tool(p->first, p->second, EditorTool::Empty);
      refresh();
      return;
    }
    press_point(p->first, p->second);
  });
  // The renderer draws board_ onto the canvas. Wildcards and marks are not stones, so
  // draw_overlays adds them on top.
  renderer_ = std::make_unique<GoBoardRenderer>(*canvas_, board_, full_board_renderer_settings(geometry_.cell),
                                                geometry_.cell, geometry_.margin);
  // Coordinates stay on whatever the study boards show: the continuations are named by them.
  apply_board_display_settings(*renderer_, BoardDisplaySettings{true, coordinate_style_, "circle"});
  left->addWidget(canvas_, 0, Qt::AlignLeft);
  hint_label_ = ui::grey_label(QString());
  hint_label_->setWordWrap(true);
  hint_label_->setMaximumWidth(BOARD_SIDE);
  left->addWidget(hint_label_);
  left->addStretch();
  root->addLayout(left);

  // Options, actions, progress, results.
  auto* right = new QVBoxLayout;
  auto* options = new QHBoxLayout;
  anywhere_box_ = new QCheckBox;
  anywhere_box_->setObjectName("anywhereBox");
  fixed_colours_box_ = new QCheckBox;
  fixed_colours_box_->setObjectName("fixedColoursBox");
  to_play_combo_ = new QComboBox;
  to_play_combo_->setObjectName("toPlayCombo");
  // Three empty items whose texts are set by retranslate. Index 0 means either side, 1 means black
  // and 2 means white, which is the order options_changed relies on.
  to_play_combo_->addItems({QString(), QString(), QString()});
  to_play_label_ = new QLabel;
  to_play_label_->setBuddy(to_play_combo_);
  options->addWidget(anywhere_box_);
  options->addWidget(fixed_colours_box_);
  options->addWidget(to_play_label_);
  options->addWidget(to_play_combo_);
  options->addStretch();
  right->addLayout(options);
  // Every option change goes through options_changed, which copies all three controls into
  // editor_.
  connect(anywhere_box_, &QCheckBox::toggled, this, [this] { options_changed(); });
  connect(fixed_colours_box_, &QCheckBox::toggled, this, [this] { options_changed(); });
  connect(to_play_combo_, &QComboBox::currentIndexChanged, this, [this] { options_changed(); });

  mode_label_ = new QLabel;
  mode_label_->setObjectName("positionModeLabel");
  right->addWidget(mode_label_);

  auto* actions = new QHBoxLayout;
  search_button_ = new QPushButton;
  search_button_->setObjectName("positionSearchButton");
  // These tooltips name the keys that keyPressEvent handles for the two buttons.
  search_button_->setToolTip("Enter");
  clear_button_ = new QPushButton;
  clear_button_->setObjectName("positionClearButton");
  swap_button_ = new QPushButton;
  swap_button_->setObjectName("positionSwapButton");
  cancel_button_ = new QPushButton;
  cancel_button_->setObjectName("positionCancelButton");
  cancel_button_->setToolTip("Esc");
  // The cancel button stays disabled until _search starts a run; _poll and finish disable it
  // again.
  cancel_button_->setEnabled(false);
  for (QPushButton* b : {search_button_, clear_button_, swap_button_, cancel_button_}) actions->addWidget(b);
  actions->addStretch();
  right->addLayout(actions);
  connect(search_button_, &QPushButton::clicked, this, [this] { _search(); });
  connect(clear_button_, &QPushButton::clicked, this, [this] { _clear(); });
  connect(swap_button_, &QPushButton::clicked, this, [this] { _swap_colours(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] { _cancel(); });

  progress_ = new QProgressBar;
  progress_->setObjectName("positionProgress");
  progress_->setVisible(false);
  right->addWidget(progress_);
  status_label_ = new QLabel;
  status_label_->setObjectName("positionStatus");
  right->addWidget(status_label_);

  results_ = new QTreeWidget;
  results_->setObjectName("positionResults");
  results_->setRootIsDecorated(false);
  results_->setUniformRowHeights(true);
  // Several rows can be selected, and the selection is what "selected games" means in
  // _study_games.
  results_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  results_->setColumnCount(ResultColumnCount);
  results_->setSortingEnabled(true);
  // Sorting is on but no column is chosen, so rows keep the order in which they arrived until the
  // user clicks a header.
  results_->sortByColumn(-1, Qt::AscendingOrder);
  results_->header()->setSectionResizeMode(QHeaderView::Interactive);
  results_->setColumnWidth(ColBlack, 125);
  results_->setColumnWidth(ColWhite, 125);
  results_->setColumnWidth(ColDate, 85);
  results_->setColumnWidth(ColEvent, 140);
  results_->setColumnWidth(ColResult, 70);
  results_->setColumnWidth(ColMove, 50);
  results_->setColumnWidth(ColNext, 40);
  connect(results_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { _show_result(item); });
  // The results list gets a stretch of 3 against 2 for the continuations row below it.
  right->addWidget(results_, 3);

  auto* below = new QHBoxLayout;
  continuations_box_ = new QGroupBox;
  auto* cont_layout = new QVBoxLayout(continuations_box_);
  continuations_table_ = new QTreeWidget;
  continuations_table_->setObjectName("positionContinuations");
  continuations_table_->setRootIsDecorated(false);
  continuations_table_->setColumnCount(ContinuationColumnCount);
  continuations_table_->setColumnWidth(ContLetter, 40);
  continuations_table_->setColumnWidth(ContPoint, 60);
  continuations_table_->setColumnWidth(ContGames, 60);
  continuations_table_->setColumnWidth(ContBlackWins, 110);
  cont_layout->addWidget(continuations_table_);
  below->addWidget(continuations_box_, 2);
  auto* study_column = new QVBoxLayout;
  study_button_ = new QPushButton;
  study_button_->setObjectName("positionStudyButton");
  connect(study_button_, &QPushButton::clicked, this, [this] { _study_games(); });
  study_column->addWidget(study_button_);
  study_column->addStretch();
  below->addLayout(study_column, 1);
  right->addLayout(below, 2);
  root->addLayout(right, 1);

  // Keyboard order: tools, board, options, actions, results, continuations, study.
  QWidget* previous = nullptr;
  // The tool buttons are chained first, in palette order. The last of them then leads to the
  // board, so `previous` is never null in the second loop.
  for (QAbstractButton* b : tools_->buttons()) {
    if (previous) setTabOrder(previous, b);
    previous = b;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{canvas_, anywhere_box_, fixed_colours_box_, to_play_combo_,
                                                    search_button_, clear_button_, swap_button_, cancel_button_,
                                                    results_, continuations_table_, study_button_}) {
    setTabOrder(previous, w);
    previous = w;
  }

  // The timer runs only while a search runs: _search starts it and _poll stops it once the runner
  // reports that it is not running.
  poll_timer_ = new QTimer(this);
  poll_timer_->setInterval(POLL_MS);
  connect(poll_timer_, &QTimer::timeout, this, [this] { _poll(); });

  resize(1320, 780);
  // Sets every visible text, then shows the status line and draws the board.
  retranslate();
  canvas_->setFocus();
}

// Puts every translatable text in place; it can be called again to relabel the whole window.
void PositionSearchWindow::retranslate() {
  setWindowTitle(qtr("position_search_title"));
  for (const ToolButton& b : kToolButtons) {
    QAbstractButton* button = tools_->button(b.id);
    // A caption such as "● <translated name> (B)"; the tooltip repeats the name with the shortcut
    // letter.
    button->setText(QString("%1 %2 (%3)").arg(b.symbol, qtr(b.key), b.shortcut));
    button->setToolTip(qtr(b.key) + " — " + b.shortcut);
  }
  hint_label_->setText(qtr("position_search_hint"));
  anywhere_box_->setText(qtr("position_search_anywhere"));
  fixed_colours_box_->setText(qtr("position_search_fixed_colours"));
  to_play_label_->setText(qtr("position_search_to_play"));
  to_play_combo_->setItemText(0, qtr("position_search_either"));
  to_play_combo_->setItemText(1, qtr("black"));
  to_play_combo_->setItemText(2, qtr("white"));
  search_button_->setText("🔍 " + qtr("position_search_search"));
  clear_button_->setText(qtr("position_search_clear"));
  swap_button_->setText("⇄ " + qtr("position_search_swap"));
  cancel_button_->setText(qtr("position_search_cancel"));
  results_->setHeaderLabels({qtr("black"), qtr("white"), qtr("date"), qtr("event"), qtr("result"),
                             qtr("position_search_col_move"), qtr("position_search_col_next")});
  continuations_box_->setTitle(qtr("position_search_continuations"));
  continuations_table_->setHeaderLabels({"", qtr("position_search_col_point"), qtr("position_search_col_count"),
                                         qtr("position_search_col_black_wins"), qtr("position_search_col_white_wins")});
  for (int c : {ContBlackWins, ContWhiteWins})
    continuations_table_->headerItem()->setToolTip(c, qtr("position_search_wins_tip"));
  study_button_->setText("🎓 " + qtr("position_search_study"));
  // Shows the stored status message again, so that it appears in the current language.
  show_status(status_key_, status_values_);
  refresh();  // the line saying how the shape is searched
}

PositionSearchWindow::~PositionSearchWindow() {
  // The board outlives this body (children go last): no focus change may redraw it then.
  canvas_->removeEventFilter(this);
  canvas_->viewport()->removeEventFilter(this);
}

// Clears any pending region corner, so a half-drawn region does not carry over to the next tool.
// It also checks the button, which matters when the tool was picked by key.
void PositionSearchWindow::select_tool(int tool) {
  tool_ = tool;
  region_corner_.reset();
  if (QAbstractButton* b = tools_->button(tool)) b->setChecked(true);
  refresh();
}

void PositionSearchWindow::set_cursor(int x, int y) {
  // Keeps the cursor on the board. For example, Left at x = 0 asks for -1, which is clamped back
  // to 0, so the cursor stays where it is.
  cursor_ = {std::clamp(x, 0, positions::BOARD_SIZE - 1), std::clamp(y, 0, positions::BOARD_SIZE - 1)};
}

// With the region tool, the first press stores a corner and the second press sets the region from
// both corners. Any other tool id is cast straight to EditorTool, which relies on the palette ids
// being EditorTool values.
void PositionSearchWindow::press_point(int x, int y) {
  set_cursor(x, y);
  if (tool_ == REGION_TOOL) {
    if (region_corner_) {
      editor_.set_region(region_corner_->first, region_corner_->second, x, y);
      region_corner_.reset();
    } else {
      region_corner_ = std::pair{x, y};
    }
  } else {
    editor_.apply_tool(x, y, static_cast<EditorTool>(tool_));
  }
  refresh();
}

void PositionSearchWindow::release_point(int x, int y) {
  // A drag with the region tool spans the region at once.
  if (tool_ != REGION_TOOL || !region_corner_ || *region_corner_ == std::pair{x, y}) return;
  editor_.set_region(region_corner_->first, region_corner_->second, x, y);
  region_corner_.reset();
  set_cursor(x, y);
  refresh();
}

bool PositionSearchWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == canvas_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* m = static_cast<QMouseEvent*>(event);
    if (m->button() == Qt::LeftButton) {
      // The viewport position is mapped to scene coordinates, which are the coordinates that
      // point_at expects.
      const QPointF scene = canvas_->mapToScene(m->position().toPoint());
      if (const auto p = geometry_.point_at(scene.x(), scene.y())) release_point(p->first, p->second);
    }
  }
  // The cursor is drawn only while the board has the focus.
  if (watched == canvas_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    refresh();
  // Arrow keys move the cursor, Space presses the cursor's point with the current tool, and Delete
  // or Backspace erase it. Any other key returns false and is not consumed here, so it can reach
  // the tool letters, Enter and Esc in keyPressEvent.
  if (watched == canvas_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    auto [x, y] = cursor_;
    switch (k->key()) {
      case Qt::Key_Left: set_cursor(x - 1, y); break;
      case Qt::Key_Right: set_cursor(x + 1, y); break;
      case Qt::Key_Up: set_cursor(x, y - 1); break;
      case Qt::Key_Down: set_cursor(x, y + 1); break;
      // Returns at once because press_point has already refreshed the board.
      case Qt::Key_Space: press_point(x, y); return true;
      case Qt::Key_Delete:
      case Qt::Key_Backspace:
        editor_.apply_tool(x, y, EditorTool::Empty);
        break;
      default: return false;
    }
    refresh();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void PositionSearchWindow::keyPressEvent(QKeyEvent* event) {
  // The palette's letters; a key the focused control did not take comes here.
  static const std::pair<int, int> kToolKeys[] = {
      {Qt::Key_B, static_cast<int>(EditorTool::Black)},        {Qt::Key_W, static_cast<int>(EditorTool::White)},
      {Qt::Key_E, static_cast<int>(EditorTool::Empty)},        {Qt::Key_A, static_cast<int>(EditorTool::Any)},
      {Qt::Key_X, static_cast<int>(EditorTool::EmptyOrBlack)}, {Qt::Key_O, static_cast<int>(EditorTool::EmptyOrWhite)},
      {Qt::Key_R, REGION_TOOL}};
  // Tool letters count only with no modifier or with Shift, so shortcuts that use Ctrl or Alt pass
  // on.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier)
    for (const auto& [key, tool] : kToolKeys)
      if (event->key() == key) {
        select_tool(tool);
        return;
      }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter opens the current result when the results list has the focus, and starts a search
      // anywhere else.
      if (results_->hasFocus() && results_->currentItem())
        _show_result(results_->currentItem());
      else
        _search();
      return;
    case Qt::Key_Escape:
      // Esc stops a running search first; only when nothing runs does it close the window, which
      // also deletes it.
      if (searching())
        _cancel();
      else
        close();
      return;
    default: QWidget::keyPressEvent(event);
  }
}

void PositionSearchWindow::options_changed() {
  editor_.anywhere = anywhere_box_->isChecked();
  editor_.fixed_colours = fixed_colours_box_->isChecked();
  const int to_play = to_play_combo_->currentIndex();
  // Combo index 1 means black and 2 means white; anything else means either side may be to play.
  editor_.to_play = to_play == 1 ? positions::ToPlay::Black
                    : to_play == 2 ? positions::ToPlay::White
                                   : positions::ToPlay::Either;
  refresh();
}

// Rebuilds the whole board from editor_ every time, then draws the overlays and updates the line
// that says how the shape is searched.
void PositionSearchWindow::refresh() {
  // The box follows editor_.anywhere. It is set only when the two differ, because setChecked emits
  // toggled, options_changed calls refresh again, and by then they agree, so the calls stop.
  if (anywhere_box_->isChecked() != editor_.anywhere) anywhere_box_->setChecked(editor_.anywhere);
  board_.clear_board();
  for (int y = 0; y < positions::BOARD_SIZE; ++y)
    for (int x = 0; x < positions::BOARD_SIZE; ++x) {
      const std::optional<Cell> c = editor_.point(x, y);
      // editor_ counts points from 0 while board_ counts from 1, so point (0, 0) becomes stone (1,
      // 1).
      if (c == Cell::Black) board_.set_stone(x + 1, y + 1, StoneValue::black());
      if (c == Cell::White) board_.set_stone(x + 1, y + 1, StoneValue::white());
    }
  renderer_->draw_board();
  draw_overlays();
  if (!editor_.search_region())
    mode_label_->setText(qtr("position_search_nothing_drawn"));
  else
    mode_label_->setText(qtr(editor_.anchored() ? "position_search_mode_anchored" : "position_search_mode_anywhere"));
}

void PositionSearchWindow::draw_overlays() {
  Canvas& c = *canvas_;
  const double cell = geometry_.cell;
  // Converts a board line index to the pixel of that line on the canvas.
  const auto px = [this](int line) { return static_cast<double>(geometry_.pixel(line)); };
  const std::vector<std::string> tags{kOverlayTag};

  // Wildcards: a grey "?" for any, half-size stippled stones for "empty or ...".
  for (int y = 0; y < positions::BOARD_SIZE; ++y)
    for (int x = 0; x < positions::BOARD_SIZE; ++x) {
      const std::optional<Cell> cell_mark = editor_.point(x, y);
      // Stones are already drawn by the renderer, so only wildcard cells get marks here.
      if (!cell_mark || *cell_mark == Cell::Black || *cell_mark == Cell::White) continue;
      if (*cell_mark == Cell::Any) {
        TextStyle t;
        t.color = "#505050";
        // The font size is 45% of the cell, but at least 8; for example, a 30-pixel cell gives 13.
        t.font = FontSpec{"Arial", std::max(8, static_cast<int>(cell * 0.45)), true};
        t.tags = tags;
        c.create_text(px(x), px(y), "?", t);
        continue;
      }
      const bool black = *cell_mark == Cell::EmptyOrBlack;
      ShapeStyle s;
      s.fill = black ? "#000000" : "#FFFFFF";
      s.outline = "#000000";
      s.stipple_half = true;
      s.tags = tags;
      // Stone marks get a radius of 0.3 cell, smaller than a stone, so they read as half-size.
      const double r = cell * 0.3;
      c.create_oval(px(x) - r, px(y) - r, px(x) + r, px(y) + r, s);
    }

  // The region searched: solid when drawn, thin when it is the marks' own box.
  if (const std::optional<positions::Region> r = editor_.search_region()) {
    ShapeStyle s;
    s.outline = kRegionColour;
    // A region drawn by the user gets a width of 3. The region the editor derives from the marks
    // gets a width of 1.
    s.width = editor_.drawn_region() ? 3 : 1;
    s.tags = tags;
    const double half = cell / 2;
    // The rectangle reaches half a cell beyond the outer lines of the region, so stones on its
    // edge sit inside it.
    c.create_rectangle(px(r->x0) - half, px(r->y0) - half, px(r->x1) + half, px(r->y1) + half, s);
  }
  // A pending first corner of the region tool is shown as a small filled square, 0.36 cell wide.
  if (region_corner_) {
    ShapeStyle s;
    s.fill = kRegionColour;
    s.tags = tags;
    const double d = cell * 0.18;
    c.create_rectangle(px(region_corner_->first) - d, px(region_corner_->second) - d, px(region_corner_->first) + d,
                       px(region_corner_->second) + d, s);
  }

  // Continuations: a letter on a light disc at each point played next.
  for (const positions::LabelledContinuation& l : labels_) {
    // A continuation without a letter is not drawn.
    if (l.label.empty()) continue;
    ShapeStyle disc;
    disc.fill = "#FFFFFF";
    disc.outline = kRegionColour;
    disc.width = 2;
    disc.tags = {kOverlayTag, "continuation"};
    // The disc has a radius of 0.42 cell; a 30-pixel cell gives 12.6 pixels, almost covering the
    // point.
    const double r = cell * 0.42;
    c.create_oval(px(l.x) - r, px(l.y) - r, px(l.x) + r, px(l.y) + r, disc);
    TextStyle t;
    t.color = kRegionColour;
    t.font = FontSpec{"Arial", std::max(8, static_cast<int>(cell * 0.4)), true};
    t.tags = {kOverlayTag, "continuation"};
    c.create_text(px(l.x), px(l.y), l.label, t);
  }

  // The keyboard cursor, while the board has the focus.
  if (canvas_->hasFocus()) {
    ShapeStyle s;
    s.outline = "#D02020";
    s.width = 2;
    s.tags = tags;
    // The cursor square is 0.96 cell wide, just inside the neighbouring points.
    const double d = cell * 0.48;
    c.create_rectangle(px(cursor_.first) - d, px(cursor_.second) - d, px(cursor_.first) + d,
                       px(cursor_.second) + d, s);
  }
}

void PositionSearchWindow::show_status(const char* key, std::vector<std::pair<std::string, std::string>> values) {
  // Kept so that a change of language can say it again.
  status_key_ = key;
  status_values_ = std::move(values);
  // A null key clears the status line; it is also stored, so retranslate keeps the line empty.
  status_label_->setText(key == nullptr ? QString() : fill(key, status_values_));
}

void PositionSearchWindow::_search() {
  const std::optional<positions::PositionQuery> query = editor_.query();
  // editor_ gives no query while the shape cannot be searched, and problem_key names the message
  // that says why.
  if (!query) {
    dialogs_.information(this, tavo::tr("info"), tavo::tr(editor_.problem_key()));
    return;
  }
  // The runner is created on the first search and reused for later ones.
  if (!runner_) runner_ = std::make_unique<positions::PositionSearchRunner>(games_db_file_);
  results_->clear();
  continuations_table_->clear();
  labels_.clear();
  found_ = 0;
  // A sorted list re-sorts all its rows whenever rows come in; with 100,000 found games that
  // froze the window for seconds per chunk. Rows are appended unsorted and sorted once at the end.
  results_->setSortingEnabled(false);
  runner_->start(*query);
  // A range of (0, 0) shows a busy bar until the first event brings real totals.
  progress_->setRange(0, 0);
  progress_->setVisible(true);
  cancel_button_->setEnabled(true);
  show_status("position_search_started");
  poll_timer_->start();
  // Redraws the board without the continuation letters that were just dropped.
  refresh();
}

// This only asks the runner to stop. The interface is reset when the Finished event arrives with
// its cancelled flag, or when _poll sees the runner stopped.
void PositionSearchWindow::_cancel() {
  if (runner_) runner_->cancel();
}

// Clears the drawn shape and the continuations, but the list of found games stays.
void PositionSearchWindow::_clear() {
  editor_.clear();
  region_corner_.reset();
  labels_.clear();
  continuations_table_->clear();
  refresh();
}

void PositionSearchWindow::_swap_colours() {
  editor_.swap_colours();
  refresh();
}

// Each tick handles every event queued since the last tick, in order.
void PositionSearchWindow::_poll() {
  if (!runner_) return;
  for (const SearchEvent& e : runner_->take_events()) {
    switch (e.kind) {
      case SearchEvent::Kind::Indexing:
        // The maximum is at least 1, so a total of 0 does not turn the bar back into a busy
        // indicator.
        progress_->setRange(0, static_cast<int>(std::max<std::int64_t>(e.total, 1)));
        progress_->setValue(static_cast<int>(e.done));
        show_status("position_search_indexing", {{"done", std::to_string(e.done)}, {"total", std::to_string(e.total)}});
        break;
      case SearchEvent::Kind::IndexSaveFailed:
        dialogs_.warning(this, tavo::tr("warning"), format_message(tavo::tr("position_search_index_not_saved"), {{"error", e.message}}));
        break;
      // A chunk of matches is turned into items first and then added in one call. The id, replay
      // move and next point are kept as hidden data that _show_result, finish and _study_games
      // read back.
      case SearchEvent::Kind::Matches: {
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(e.rows.size()));
        for (std::size_t i = 0; i < e.rows.size(); ++i) {
          const positions::ResultRow& r = e.rows[i];
          auto* item = new QTreeWidgetItem;
          item->setText(ColBlack, QString::fromStdString(r.black));
          item->setText(ColWhite, QString::fromStdString(r.white));
          item->setText(ColDate, QString::fromStdString(r.date));
          item->setText(ColEvent, QString::fromStdString(r.event));
          item->setText(ColResult, QString::fromStdString(r.result));
          item->setData(ColMove, Qt::DisplayRole, r.move);
          item->setData(ColBlack, GameIdRole, QVariant::fromValue<qlonglong>(r.game_id));
          item->setData(ColBlack, ReplayMoveRole, e.replay_moves[i]);
          // -1 marks a match with no next move; finish turns it into nullopt.
          item->setData(ColBlack, NextPointRole, e.matches[i].next_point.value_or(-1));
          items.push_back(item);
        }
        results_->addTopLevelItems(items);
        found_ += static_cast<std::int64_t>(e.rows.size());
        progress_->setRange(0, static_cast<int>(std::max<std::int64_t>(e.total, 1)));
        progress_->setValue(static_cast<int>(e.done));
        show_status("position_search_searching", {{"done", std::to_string(e.done)},
                                                  {"total", std::to_string(e.total)},
                                                  {"found", std::to_string(found_)}});
        break;
      }
      case SearchEvent::Kind::Finished: finish(e); break;
      // A failed search gets back the sorting that _search turned off, and the busy bar and the
      // status line are cleared.
      case SearchEvent::Kind::Failed:
        results_->setSortingEnabled(true);
        progress_->setVisible(false);
        cancel_button_->setEnabled(false);
        show_status(nullptr);
        dialogs_.error(this, tavo::tr("error"), format_message(tavo::tr("position_search_failed"), {{"error", e.message}}));
        break;
    }
  }
  // Once the runner has stopped for any reason, polling stops and cancelling makes no sense any
  // more.
  if (!runner_->running()) {
    poll_timer_->stop();
    cancel_button_->setEnabled(false);
  }
}

void PositionSearchWindow::finish(const SearchEvent& e) {
  progress_->setVisible(false);
  cancel_button_->setEnabled(false);
  // Gives the continuations their letters. The same labels_ feed the Next column, the table and
  // the letters drawn on the board.
  labels_ = positions::label_continuations(e.continuations);
  {
    // Each item change looks its row up in the whole list: 100,000 of them took seconds. The
    // letters are set quietly and the list repainted once.
    const QSignalBlocker quiet(results_->model());
    for (int i = 0; i < results_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = results_->topLevelItem(i);
      const int next = item->data(ColBlack, NextPointRole).toInt();
      // Writes each row's letter for its next point; a row with no next move gets the label for
      // nullopt.
      item->setText(ColNext, QString::fromStdString(positions::label_at(labels_, next >= 0 ? std::optional(next) : std::nullopt)));
    }
  }
  results_->viewport()->update();
  // Turning sorting back on sorts all rows at once.
  results_->setSortingEnabled(true);  // one sort, by the column the user chose, if any
  fill_continuations_table();
  show_status(e.cancelled ? "position_search_cancelled" : "position_search_found",
              {{"found", std::to_string(found_)}, {"total", std::to_string(e.total)}});
  refresh();
}

// Rebuilt from labels_, with each point named in the current coordinate style. Win counts read
// like "12 (60%)".
void PositionSearchWindow::fill_continuations_table() {
  continuations_table_->clear();
  for (const positions::LabelledContinuation& l : labels_) {
    auto* item = new QTreeWidgetItem(continuations_table_);
    item->setText(ContLetter, QString::fromStdString(l.label));
    item->setText(ContPoint, QString::fromStdString(point_label(l.x, l.y, coordinate_style_)));
    item->setData(ContGames, Qt::DisplayRole, l.count);
    item->setText(ContBlackWins, QString("%1 (%2%)").arg(l.black_wins).arg(l.black_percent));
    item->setText(ContWhiteWins, QString("%1 (%2%)").arg(l.white_wins).arg(l.white_percent));
  }
}

void PositionSearchWindow::set_coordinate_style(const std::string& style) {
  coordinate_style_ = style;
  // Changes the board's coordinates and the point names in the table together, so the two always
  // match.
  apply_board_display_settings(*renderer_, BoardDisplaySettings{true, coordinate_style_, "circle"});
  fill_continuations_table();
  refresh();
}

void PositionSearchWindow::_show_result(QTreeWidgetItem* item) {
  // Does nothing without an item or when the host gave no show_game callback.
  if (!item || !host_.show_game) return;
  host_.show_game(item->data(ColBlack, GameIdRole).toLongLong(), item->data(ColBlack, ReplayMoveRole).toInt());
}

// Looks up the first row with this game id and gives "#id Black – White"; for example, "#42 A –
// B". A game that is not in the list gets just "#42".
std::string PositionSearchWindow::game_caption(std::int64_t game_id) const {
  for (int i = 0; i < results_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = results_->topLevelItem(i);
    if (item->data(ColBlack, GameIdRole).toLongLong() != game_id) continue;
    return "#" + std::to_string(game_id) + " " + item->text(ColBlack).toStdString() + " – " +
           item->text(ColWhite).toStdString();
  }
  return "#" + std::to_string(game_id);
}

// Asks, in a window-modal dialog, which games to study (selected or all) and how (a full study or
// a series). It returns nullopt when the dialog is rejected.
std::optional<positions::FoundGamesStudyChoice> PositionSearchWindow::_ask_study_choice(
    const positions::FoundGamesStudyInput& in) {
  using positions::StudyKind;
  using positions::StudyScope;
  QDialog d(this);
  d.setObjectName("positionStudyDialog");
  d.setWindowTitle(qtr("position_study_title"));
  d.setWindowModality(Qt::WindowModal);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(14, 14, 14, 14);

  auto* which = new QGroupBox(qtr("position_study_which"));
  auto* which_layout = new QVBoxLayout(which);
  auto* selected = new QRadioButton(fill("position_study_selected", {{"count", std::to_string(in.selected.size())}}));
  selected->setObjectName("studySelectedGames");
  // The "selected" choice is disabled when scope_available says that scope cannot be used for this
  // input.
  selected->setEnabled(positions::scope_available(in, StudyScope::Selected));
  auto* all = new QRadioButton(fill("position_study_all", {{"count", std::to_string(in.all.size())}}));
  all->setObjectName("studyAllGames");
  which_layout->addWidget(selected);
  which_layout->addWidget(all);
  v->addWidget(which);

  auto* how = new QGroupBox(qtr("position_study_how"));
  auto* how_layout = new QVBoxLayout(how);
  auto* full = new QRadioButton;
  full->setObjectName("studyFullStudy");
  auto* series = new QRadioButton;
  series->setObjectName("studySeries");
  how_layout->addWidget(full);
  how_layout->addWidget(series);
  v->addWidget(how);

  auto* note = new QLabel;
  note->setObjectName("studySeriesNote");
  note->setWordWrap(true);
  note->setMinimumWidth(460);
  v->addWidget(note);

  auto* buttons = new QDialogButtonBox;
  QPushButton* start = buttons->addButton(qtr("position_study_start"), QDialogButtonBox::AcceptRole);
  start->setObjectName("startButton");
  start->setDefault(true);
  QPushButton* cancel = buttons->addButton(qtr("cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancelButton");
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);

  // The dialog opens on the default choice for this input.
  positions::FoundGamesStudyChoice choice = positions::default_study_choice(in);
  (choice.scope == StudyScope::Selected ? selected : all)->setChecked(true);
  (choice.kind == StudyKind::Series ? series : full)->setChecked(true);
  // The captions name what each answer would start, for the games now chosen.
  const auto update = [&] {
    // Reads both groups back into `choice`, then recaptions: the full study names its first game,
    // and the series gives its game count.
    choice.scope = selected->isChecked() ? StudyScope::Selected : StudyScope::All;
    choice.kind = series->isChecked() ? StudyKind::Series : StudyKind::FullStudy;
    const std::vector<std::int64_t> first = positions::games_to_study(in, {choice.scope, StudyKind::FullStudy});
    const std::vector<std::int64_t> games = positions::games_to_study(in, {choice.scope, StudyKind::Series});
    full->setText(fill("position_study_full", {{"game", first.empty() ? "" : game_caption(first.front())}}));
    series->setText(fill(in.series_exists ? "position_study_series_replaces" : "position_study_series",
                         {{"count", std::to_string(games.size())}}));
    const std::string key = positions::series_consequence_key(in, choice);
    note->setText(key.empty() ? QString() : qtr(key.c_str()));
    note->setVisible(!key.empty());
    note->setStyleSheet(choice.kind == StudyKind::Series ? "color: #B00020;" : QString());
    // Start is disabled whenever the chosen scope and kind give no games.
    start->setEnabled(!positions::games_to_study(in, choice).empty());
  };
  // The dialog is the context of these connections, and the lambda captures by reference. That
  // holds because exec below blocks until the dialog ends. Each switch toggles two buttons, so
  // update runs twice, and both runs give the same result.
  for (QRadioButton* b : {selected, all, full, series}) connect(b, &QRadioButton::toggled, &d, update);
  update();
  d.adjustSize();
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return choice;
}

// Gathers every listed game id and the selected ones, asks how to study them, and passes the
// resulting ids and kind to the host.
void PositionSearchWindow::_study_games() {
  positions::FoundGamesStudyInput in;
  // In the list's order, whichever way it is sorted.
  for (int i = 0; i < results_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = results_->topLevelItem(i);
    const std::int64_t id = item->data(ColBlack, GameIdRole).toLongLong();
    in.all.push_back(id);
    if (item->isSelected()) in.selected.push_back(id);
  }
  // With no games listed there is nothing to study, so no dialog opens.
  if (in.all.empty()) {
    dialogs_.information(this, tavo::tr("info"), tavo::tr("position_search_nothing_found"));
    return;
  }
  // Counts as false when the host gave no series_exists callback.
  in.series_exists = host_.series_exists && host_.series_exists();
  const std::optional<positions::FoundGamesStudyChoice> choice = _ask_study_choice(in);
  if (!choice) return;
  const std::vector<std::int64_t> ids = positions::games_to_study(in, *choice);
  // The ids go to the host only when there are any and it gave a study_games callback.
  if (!ids.empty() && host_.study_games) host_.study_games(ids, choice->kind);
}

}  // namespace tavo
