// The spaced-repetition series on the window side: its dialogs, its buttons in the study box
// and its four Game-menu entries (the rules: study/core/spaced_repetition_flow.h).
// The series headers come before Qt's, whose "slots" keyword would hide a member of theirs.
#include "study/core/spaced_repetition_flow.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "games_db/games_db.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_list_model.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/spaced_repetition_config_dialog.h"
#include "study/ui/sr_hints_editor_dialog.h"
#include "study/ui/sr_statistics_dialog.h"
#include "support/log.h"

namespace tavo {

namespace {

// All four window classes in this file write their log lines under the same "games_main_window"
// name.
auto logger() { return log::get("games_main_window"); }

// Shorthand for the std::string to QString conversion that the series dialogs below need for
// summary fields and formatted texts.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Left and top that put `d` over the centre of `over`, never left of or above its corner.
void centre_dialog(QWidget* d, const QWidget* over) {
  // Without a window to centre over, the dialog keeps the place Qt gives it.
  if (over == nullptr) return;
  // Example: a window at x 100 and 800 wide with a dialog 300 wide gives x = 100 + 250 = 350. A
  // dialog wider than the window gets offset 0, so its left edge meets the window's.
  int x = over->x() + std::max(0, (over->width() - d->width()) / 2);
  int y = over->y() + std::max(0, (over->height() - d->height()) / 2);
  // Never past the screen's free area, however the window it is centred over stands.
  if (const QScreen* s = over->screen()) {
    const QRect area = s->availableGeometry();
    const QSize frame = ui::decoration_of(*d);
    // The min keeps the right edge and frame inside the free area, and the max, applied last,
    // wins. A dialog larger than the screen is therefore pinned to the area's left or top.
    // Example: area 0 to 1920, dialog 500, frame 10, x 1600 gives min(1600, 1410) = 1410.
    x = std::max(area.x(), std::min(x, area.x() + area.width() - d->width() - frame.width()));
    y = std::max(area.y(), std::min(y, area.y() + area.height() - d->height() - frame.height()));
  }
  d->move(x, y);
}

// While the series waits for a game pick, a double click in the games list picks the row
// instead of starting a study.
class DoubleClickPicker : public QObject {
 public:
  // Parented to the tree, so the tree's destruction takes the picker with it. The filter goes on
  // the viewport because the viewport, not the tree, receives the mouse events.
  DoubleClickPicker(QTreeView* tree, std::function<void()> pick) : QObject(tree), tree_(tree), pick_(std::move(pick)) {
    tree_->viewport()->installEventFilter(this);
  }

 protected:
  // Every double click is swallowed, even one on empty space, so the list's own double-click start
  // never fires while the picker exists. All other events pass through.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonDblClick) return false;
    // indexAt takes viewport coordinates, and the event position is already in them because the
    // filter sits on the viewport.
    const QModelIndex index = tree_->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
    if (index.isValid()) {
      // The row is made current and selected before the callback runs, because the callback reads
      // the selection to learn which game was picked.
      tree_->selectionModel()->setCurrentIndex(index,
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      pick_();
    }
    return true;
  }

 private:
  QTreeView* tree_;
  std::function<void()> pick_;
};

}  // namespace

// The series' effects on this window.
class MainWindowSrView : public SpacedRepetitionFlowView {
 public:
  // Holds the window by reference. The window keeps this view in sr_view_, and the series flow
  // calls back through it.
  explicit MainWindowSrView(StudyGamesMainWindow& w) : w_(w) {}

  // Ids come in the order _available_games returns its rows, each read from the row's Game_ID
  // column.
  std::vector<std::int64_t> available_game_ids() override {
    std::vector<std::int64_t> ids;
    for (const Row& g : w_._available_games()) ids.push_back(g.get_int("Game_ID"));
    return ids;
  }
  std::optional<Row> get_game(std::int64_t id) override { return w_.games_db->get_game(id); }

  SrStartChoice ask_start_choice() override { return w_._ask_sr_start_choice(); }

  // The window pointer is copied into the callbacks because they run after this call has returned.
  // Both the confirm callback and the progress reset run inside _with_flow, the same wrapper the
  // menu entries use.
  void open_config_dialog(std::function<void(const SrConfigChoice&)> on_confirm) override {
    StudyGamesMainWindow* w = &w_;
    new SpacedRepetitionConfigDialog(
        &w_, *w_.games_db,
        [w, on_confirm](int m, int n, const std::string& selection, const std::string& mode) {
          // The four dialog values go into SrConfigChoice in the order m, n, selection, mode.
          w->_with_flow([&](StudyFlow&) { on_confirm(SrConfigChoice{m, n, selection, mode}); });
        },
        w_.study_db.get(), w_.dialogs(), [w] { w->_with_flow([w](StudyFlow&) { w->sr_flow().progress_reset(); }); });
  }

  std::optional<int> ask_starting_game_number(int game_count) override {
    return w_._ask_starting_game_number(game_count);
  }
  // Answered by the window's non-modal picker; it is empty when the user cancels or closes it.
  std::optional<std::int64_t> choose_game(const StudySlot& slot) override { return w_._choose_game_for_sr(slot); }

  void open_hints_editor(const SRHintConfig& config, std::function<void(const SRHintConfig&)> on_apply) override {
    StudyGamesMainWindow* w = &w_;
    new SRHintsEditorDialog(
        &w_, config,
        [w, on_apply](const SRHintConfig& c) { w->_with_flow([&](StudyFlow&) { on_apply(c); }); }, w_.dialogs());
  }
  void open_statistics(std::shared_ptr<SpacedRepetitionManager> manager) override {
    // The destroyed connection captures a copy of the shared pointer. That copy keeps the manager
    // alive until the statistics window is gone, even after _forget_series resets the flow's own
    // pointer.
    SRStatisticsDialog* d = open_sr_statistics(&w_, *w_.study_db, *manager, w_.games_db.get());
    // The window reads the manager while it is open.
    QObject::connect(d->window(), &QObject::destroyed, [manager] {});
  }
  bool ask_yes_no(const std::string& title, const std::string& text, SrQuestionIcon icon) override {
    // Any icon other than Warning or Information is shown as a question.
    const QuestionIcon i = icon == SrQuestionIcon::Warning       ? QuestionIcon::Warning
                           : icon == SrQuestionIcon::Information ? QuestionIcon::Information
                                                                 : QuestionIcon::Question;
    return w_.dialogs().ask_yes_no(&w_, title, text, i);
  }
  void information(const std::string& t, const std::string& x) override { w_.dialogs().information(&w_, t, x); }
  void warning(const std::string& t, const std::string& x) override { w_.dialogs().warning(&w_, t, x); }
  void error(const std::string& t, const std::string& x) override { w_.dialogs().error(&w_, t, x); }

  // This may switch the list to local games and clear the filter before it answers.
  bool select_game_for_start(std::int64_t id) override { return w_._ensure_game_selected_for_start(id); }
  // These are the six window fields that a series game sets. set_study_fields writes the same six
  // back, so values read before a series game can be restored after it.
  SrStudyFields study_fields() const override {
    return {w_.game_mode,           w_.hide_move_numbers, w_.hint_board1_enabled,
            w_.hint_board2_enabled, w_.hint_board2_size,  w_.hint_board2_after};
  }
  void set_study_fields(const SrStudyFields& f) override {
    w_.game_mode = f.game_mode;
    w_.hide_move_numbers = f.hide_move_numbers;
    w_.hint_board1_enabled = f.hint_board1_enabled;
    w_.hint_board2_enabled = f.hint_board2_enabled;
    w_.hint_board2_size = f.hint_board2_size;
    w_.hint_board2_after = f.hint_board2_after;
  }
  void show_games_panel() override { w_._show_games_panel(); }
  void set_series_buttons(bool on) override { w_._set_sr_buttons(on); }
  void set_menu_active(bool active) override { w_._apply_sr_menu_state(active); }
  // The timer is tied to the window, so it never fires after the window is destroyed. When it
  // fires, the call goes through _with_flow like every other series action.
  void schedule(int delay_ms, std::function<void()> fn) override {
    StudyGamesMainWindow* w = &w_;
    QTimer::singleShot(delay_ms, &w_, [w, fn = std::move(fn)] { w->_with_flow([&](StudyFlow&) { fn(); }); });
  }

 private:
  StudyGamesMainWindow& w_;
};

// Built once, on first use, in this order: the view, then the flow, then the study flow's hooks.
// The hooks dereference sr_flow_, so it must be set before either hook can fire. This call also
// creates study_flow() if it does not exist yet.
SpacedRepetitionFlow& StudyGamesMainWindow::sr_flow() {
  if (sr_flow_) return *sr_flow_;
  StudyFlow& study = study_flow();
  sr_view_ = std::make_shared<MainWindowSrView>(*this);
  sr_flow_ = std::make_shared<SpacedRepetitionFlow>(*study_db, study, *sr_view_);
  study.hooks.sr_move_completed = [this](int move) { sr_flow_->move_completed(move); };
  study.hooks.continue_sr_session = [this] { return sr_flow_->continue_from_session(); };
  return *sr_flow_;
}

// Null before sr_flow() has first run, and also after _forget_series.
std::shared_ptr<SpacedRepetitionManager> StudyGamesMainWindow::sr_manager() const {
  return sr_flow_ ? sr_flow_->sr_manager : nullptr;
}

// ---- entry points ----

void StudyGamesMainWindow::_load_active_sr_session() {
  // Nothing to restore without a series: the engines are made on first use.
  try {
    // Checking the database first means the series engines are not built at startup when no series
    // is active. A read error is logged, and the series is then not restored.
    if (!study_db->sr_get_active_session()) return;
  } catch (const std::exception& e) {
    logger()->error("Unfinished series not read: {}", e.what());
    return;
  }
  sr_flow().load_active_session();
}

// The flow object and its hooks stay. Only the manager and the menu state are dropped, so a later
// sr_flow() call returns this same flow.
void StudyGamesMainWindow::_forget_series() {
  if (!sr_flow_) return;
  sr_flow_->sr_manager.reset();
  sr_flow_->menu_active = false;
}

// All three conditions must hold: a study is running, it is a series game, and a manager exists.
void StudyGamesMainWindow::_pause_series_before_exit() {
  // Exit during a series game: the game is paused, its record kept, and the program ends.
  if (is_studying && study_flow().state.session_game_mode == MODE_SPACED_REPETITION && sr_manager())
    _with_flow([this](StudyFlow&) { sr_flow().pause_quietly(); });
}

// Without a flow the entries show the inactive state: start is enabled, and continue, stop and
// statistics are disabled.
void StudyGamesMainWindow::_update_sr_menu_state() { _apply_sr_menu_state(sr_flow_ && sr_flow_->menu_active); }

// Of the series entries, only start and continue check _refuse_when_read_only. Stop, statistics,
// pause and hint editing run regardless.
void StudyGamesMainWindow::_start_spaced_repetition() {
  if (_refuse_when_read_only()) return;
  _with_flow([this](StudyFlow&) { sr_flow().start(); });
}

void StudyGamesMainWindow::_continue_sr_study() {
  if (_refuse_when_read_only()) return;
  _with_flow([this](StudyFlow&) { sr_flow().continue_study(); });
}

void StudyGamesMainWindow::_stop_sr_study() {
  _with_flow([this](StudyFlow&) { sr_flow().stop(); });
}

void StudyGamesMainWindow::_show_sr_statistics() {
  _with_flow([this](StudyFlow&) { sr_flow().show_statistics(); });
}

void StudyGamesMainWindow::_pause_sr_session() {
  _with_flow([this](StudyFlow&) { sr_flow().pause(); });
}

void StudyGamesMainWindow::_edit_sr_hints() {
  _with_flow([this](StudyFlow&) { sr_flow().edit_hints(); });
}

// ---- hooks of the study flow ----

void StudyGamesMainWindow::_restore_sr_overrides() {
  // Without a flow, no series has changed any settings, so there is nothing to restore.
  if (sr_flow_) sr_flow_->restore_overrides();
}

// Without a flow, the game ends as an ordinary session through _finish_session(true).
void StudyGamesMainWindow::_complete_sr_game() {
  if (sr_flow_)
    sr_flow_->complete_game();
  else
    _finish_session(true);
}

// ---- the window's part ----

void StudyGamesMainWindow::_apply_sr_menu_state(bool active) {
  // Entries are found by their shown text, emoji prefix included, in the current language. These
  // labels must therefore match the menu's exactly. If two actions share a text, the last one
  // found is used.
  QMenu* game = menuBar()->findChild<QMenu*>("gameMenu", Qt::FindDirectChildrenOnly);
  const std::pair<QString, bool> entries[] = {
      {"🎓 " + ui::qtr("spaced_repetition_study"), !active},
      {"▶️ " + ui::qtr("continue_study"), active},
      {"⏹ " + ui::qtr("stop_study"), active},
      {"📊 " + ui::qtr("study_statistics"), active},
  };
  // Start is enabled only while no series is active; the other three entries only while one is. A
  // missing entry is logged and skipped.
  for (const auto& [label, enabled] : entries) {
    QAction* found = nullptr;
    if (game != nullptr)
      for (QAction* a : game->actions())
        if (a->text() == label) found = a;
    if (found == nullptr) {
      logger()->warn("SR menu entry not found: {}", label.toStdString());
      continue;
    }
    found->setEnabled(enabled);
  }
}

// Every clicked connection of the finish button is dropped first, so it ends up with exactly one
// handler: pause during a series, finish otherwise.
void StudyGamesMainWindow::_set_sr_buttons(bool on) {
  if (finish_button != nullptr) {
    QObject::disconnect(finish_button, &QPushButton::clicked, nullptr, nullptr);
    if (on) {
      finish_button->setText("⏸ " + ui::qtr("sr_pause_session"));
      connect(finish_button, &QPushButton::clicked, this, [this] { _pause_sr_session(); });
    } else {
      finish_button->setText("✓ " + ui::qtr("finish_session"));
      connect(finish_button, &QPushButton::clicked, this, [this] { _finish_session(); });
    }
  }
  // The hints button is created only once, on the first series start that has a button frame.
  // After that it is only shown or hidden. It goes first in a horizontal row, followed by a 5 px
  // gap.
  if (on && !edit_hints_button && button_frame != nullptr) {
    auto* b = new QPushButton("⚙️ " + ui::qtr("sr_edit_hints"));
    b->setObjectName("editHintsButton");
    b->setFont(ui::arial(10));
    b->setFlat(true);
    b->setAutoFillBackground(true);
    b->setStyleSheet("QPushButton { background-color: #007acc; color: white; border: none; padding: 5px 10px; }");
    connect(b, &QPushButton::clicked, this, [this] { _edit_sr_hints(); });
    if (auto* row = qobject_cast<QHBoxLayout*>(button_frame->layout())) {
      row->insertWidget(0, b);
      row->insertSpacing(1, 5);
    }
    edit_hints_button = b;
  }
  if (edit_hints_button) edit_hints_button->setVisible(on);
}

// Checking the radio button alone does not reload the list; _games_source_changed does. The id is
// tried as is, then once more with the filter emptied and applied. A false result means the game
// is not in the list even unfiltered.
bool StudyGamesMainWindow::_ensure_game_selected_for_start(std::int64_t game_id) {
  // Series games are local games.
  if (games_source == "server" && local_source_radio != nullptr) {
    local_source_radio->setChecked(true);
    _games_source_changed();
  }
  if (_select_game_by_id(game_id)) return true;
  if (filter_entry != nullptr) filter_entry->clear();
  _apply_filter();
  return _select_game_by_id(game_id);
}

// The dialog runs modally through exec. choice stays Cancel unless Continue or New was clicked, so
// closing the window also counts as Cancel. Details opens a second modal dialog on top without
// closing this one.
SrStartChoice StudyGamesMainWindow::_ask_sr_start_choice() {
  QDialog d(this);
  d.setObjectName("srChoiceDialog");
  d.setWindowTitle(ui::qtr("spaced_repetition"));
  d.setWindowModality(Qt::ApplicationModal);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(14, 14, 14, 14);
  auto* text = new QLabel(ui::qtr("sr_choice_text"));
  text->setWordWrap(true);
  text->setMaximumWidth(680);
  text->setAlignment(Qt::AlignLeft);
  v->addWidget(text);

  auto* table = new QTreeWidget;
  table->setObjectName("seriesSummaryTable");
  table->setRootIsDecorated(false);
  table->setHeaderLabels({ui::qtr("sr_choice_col_series"), ui::qtr("sr_choice_col_scheme"), ui::qtr("sr_choice_col_mode"),
                         ui::qtr("sr_choice_col_sessions"), ui::qtr("sr_choice_col_slots"), ui::qtr("sr_choice_col_games"),
                         ui::qtr("sr_choice_col_status")});
  const int widths[] = {70, 70, 90, 110, 110, 90, 120};
  // The table has exactly one row, built from the stored series summary. Its seven fields match
  // the seven headings in order.
  const SrSeriesSummary s = sr_series_summary(*study_db);
  auto* row = new QTreeWidgetItem(QStringList{q(s.series), q(s.scheme), q(s.mode), q(s.sessions), q(s.slot_rows),
                                              q(s.games), q(s.status)});
  table->addTopLevelItem(row);
  int total = 0;
  // Seven columns, matching the seven headings and the widths array. Example: a base of 90 and a
  // text 150 px wide give max(90, 166, heading + 24) = 166 or more.
  for (int c = 0; c < 7; ++c) {
    table->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    row->setTextAlignment(c, Qt::AlignCenter);
    // Never narrower than its text or heading: "sequential / Full Study" is wider than the usual 90.
    const int width = std::max({widths[c], table->fontMetrics().horizontalAdvance(row->text(c)) + 16,
                                table->header()->fontMetrics().horizontalAdvance(table->headerItem()->text(c)) + 24});
    table->setColumnWidth(c, width);
    total += width;
  }
  // The table's minimum width is the sum of its columns, and its height fits the header plus the
  // one row.
  table->setMinimumWidth(total + 4);
  table->setFixedHeight(table->header()->sizeHint().height() + table->sizeHintForRow(0) + 6);
  v->addWidget(table);
  v->addSpacing(14);

  SrStartChoice choice = SrStartChoice::Cancel;
  auto* buttons = new QHBoxLayout;
  auto add = [&](const char* key, const char* name) {
    auto* b = new QPushButton(ui::qtr(key));
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  connect(add("sr_choice_continue", "continueSeriesButton"), &QPushButton::clicked, &d, [&] {
    choice = SrStartChoice::Continue;
    d.accept();
  });
  connect(add("sr_choice_new", "newSeriesButton"), &QPushButton::clicked, &d, [&] {
    choice = SrStartChoice::New;
    d.accept();
  });
  connect(add("sr_choice_details", "detailsButton"), &QPushButton::clicked, &d, [&] { _show_sr_series_details_window(&d); });
  buttons->addStretch(1);
  connect(add("cancel", "cancelButton"), &QPushButton::clicked, &d, &QDialog::reject);
  v->addLayout(buttons);
  // adjustSize comes before centre_dialog so that the centring uses the dialog's final size.
  d.adjustSize();
  centre_dialog(&d, this);
  d.exec();
  return choice;
}

// A failure while formatting the details is shown as text in the window instead of propagating out
// of it.
void StudyGamesMainWindow::_show_sr_series_details_window(QWidget* parent) {
  QDialog d(parent);
  d.setObjectName("srSeriesDetailsDialog");
  d.setWindowTitle(ui::qtr("sr_details_title"));
  d.setWindowModality(Qt::ApplicationModal);
  d.resize(820, 520);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(10, 10, 10, 10);
  auto* text = new QPlainTextEdit;
  text->setObjectName("seriesDetailsText");
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A monospaced font keeps the formatted columns aligned. The style hint lets Qt choose another
  // monospaced font when Consolas is missing.
  QFont mono("Consolas", 9);
  mono.setStyleHint(QFont::Monospace);
  text->setFont(mono);
  std::string details;
  try {
    details = format_sr_series_details(*study_db);
  } catch (const std::exception& e) {
    details = trf("error_prefix", {{"error", e.what()}});
  }
  text->setPlainText(q(details));
  v->addWidget(text, 1);
  auto* close = new QPushButton(ui::qtr("close"));
  close->setObjectName("closeButton");
  connect(close, &QPushButton::clicked, &d, &QDialog::accept);
  v->addWidget(close, 0, Qt::AlignCenter);
  centre_dialog(&d, parent);
  d.exec();
}

// Returns nullopt on Cancel or close. Otherwise it returns a number from 1 to game_count, or
// exactly 1 when game_count is below 1.
std::optional<int> StudyGamesMainWindow::_ask_starting_game_number(int game_count) {
  QDialog d(this);
  d.setObjectName("srStartingGameDialog");
  d.setWindowTitle(ui::qtr("sr_start_game_title"));
  d.setWindowModality(Qt::ApplicationModal);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel(ui::qtr("sr_start_game_heading"));
  heading->setFont(ui::arial(11, true));
  v->addWidget(heading);
  auto* row = new QHBoxLayout;
  auto* caption = new QLabel(q(trf("sr_start_game_caption", {{"count", std::to_string(game_count)}})));
  caption->setFont(ui::arial(10));
  row->addWidget(caption);
  auto* spin = new QSpinBox;
  spin->setObjectName("startingGameSpin");
  // Example: game_count 0 gives the range 1 to 1, so the only answer possible is 1.
  spin->setRange(1, std::max(1, game_count));
  spin->setValue(1);
  spin->setMinimumWidth(ui::chars_wide(spin, 10) + 30);
  row->addWidget(spin);
  row->addStretch(1);
  v->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(ui::qtr("ok"));
  ok->setObjectName("okButton");
  auto* cancel = new QPushButton(ui::qtr("cancel"));
  cancel->setObjectName("cancelButton");
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  v->addLayout(buttons);
  connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  centre_dialog(&d, this);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  // Commits a number that was typed but not yet accepted by the spin box, so OK returns what is
  // shown.
  spin->interpretText();
  return spin->value();
}

// The dialog is non-modal, so the games list stays usable for picking. This call still returns
// only once the dialog is gone, because a local event loop waits on its destruction.
std::optional<std::int64_t> StudyGamesMainWindow::_choose_game_for_sr(const StudySlot& slot) {
  _show_games_panel();
  if (games_source == "server" && local_source_radio != nullptr) {
    local_source_radio->setChecked(true);
    _games_source_changed();
  }
  raise();
  activateWindow();
  // A slot game_id of 0 preselects nothing.
  if (slot.game_id != 0) _select_game_by_id(slot.game_id);

  const int r = slot.repetition_number;
  auto* d = new QDialog(this);
  d->setObjectName("srChooseGameDialog");
  d->setWindowTitle(q(trf("sr_choose_title", {{"repetition", std::to_string(r)}})));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setModal(false);
  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(14, 14, 14, 14);
  v->setSizeConstraint(QLayout::SetFixedSize);
  auto* text = new QLabel(q(trf("sr_choose_text", {{"repetition", std::to_string(r)}})));
  text->setWordWrap(true);
  text->setFixedWidth(420);
  v->addWidget(text);
  QLabel* hint = ui::grey_label(ui::qtr("sr_choose_hint"));
  hint->setWordWrap(true);
  hint->setFixedWidth(420);
  v->addWidget(hint);
  auto* buttons = new QHBoxLayout;
  auto* select = new QPushButton(ui::qtr("sr_choose_select"));
  select->setObjectName("selectGameButton");
  auto* cancel = new QPushButton(ui::qtr("cancel"));
  cancel->setObjectName("cancelButton");
  buttons->addWidget(select);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  v->addLayout(buttons);
  if (feedback_label != nullptr) {
    feedback_label->setText(q(trf("sr_choose_feedback", {{"repetition", std::to_string(r)}})));
    ui::set_text_color(feedback_label, ui::kBlue);
  }

  // picked lives in this frame, and pick captures it by reference. That works because loop.exec()
  // below keeps the frame alive until the dialog is destroyed.
  std::optional<std::int64_t> picked;
  // The QPointer becomes null once the dialog is deleted, so pick never touches a dead dialog.
  QPointer<QDialog> window(d);
  auto pick = [this, &picked, window] {
    const std::optional<std::int64_t> id = selected_game_id();
    if (!id) {
      dialogs().warning(window, tavo::tr("warning"), tavo::tr("sr_choose_none"));
      return;
    }
    picked = id;
    // WA_DeleteOnClose makes close() destroy the dialog, which ends the event loop below.
    if (window) window->close();
  };
  connect(select, &QPushButton::clicked, d, pick);
  connect(cancel, &QPushButton::clicked, d, &QDialog::close);
  // Double clicks in the list now pick the row instead of starting a study.
  auto* picker = games_tree != nullptr ? new DoubleClickPicker(games_tree, pick) : nullptr;
  // The guard goes null if the tree, the picker's parent, is destroyed during the wait.
  QPointer<QObject> picker_guard(picker);

  // While the window waits, nothing may start another study or reset the series under it:
  // the 🎓 button, the series entries and the quick starts are off, and come back as they were.
  std::vector<std::pair<QPointer<QWidget>, bool>> widgets;
  // Each widget's enabled state is recorded before it is turned off, so it can be restored exactly
  // as it was.
  for (QWidget* b : {static_cast<QWidget*>(spaced_repetition_button), static_cast<QWidget*>(full_study_button),
                     static_cast<QWidget*>(guess_next_button), static_cast<QWidget*>(sequential_button)})
    if (b != nullptr) widgets.emplace_back(b, b->isEnabled());
  std::vector<std::pair<QPointer<QAction>, bool>> actions;
  if (QMenu* game = menuBar()->findChild<QMenu*>("gameMenu", Qt::FindDirectChildrenOnly)) {
    const QString locked[] = {"📚 " + ui::qtr("full_study"), "🎯 " + ui::qtr("guess_next_move"),
                              "🧠 " + ui::qtr("sequential_mem"), "🎓 " + ui::qtr("spaced_repetition_study"),
                              "▶️ " + ui::qtr("continue_study"), "⏹ " + ui::qtr("stop_study")};
    for (QAction* a : game->actions())
      if (std::find(std::begin(locked), std::end(locked), a->text()) != std::end(locked))
        actions.emplace_back(a, a->isEnabled());
  }
  // Anything destroyed during the wait leaves a null QPointer, which the restore loops skip.
  for (auto& [w, enabled] : widgets) w->setEnabled(false);
  for (auto& [a, enabled] : actions) a->setEnabled(false);

  // The local loop processes events until the dialog's destroyed signal quits it.
  QEventLoop loop;
  connect(d, &QObject::destroyed, &loop, &QEventLoop::quit);
  d->adjustSize();
  // The dialog is centred horizontally over the window, 80 px below its top edge.
  d->move(x() + width() / 2 - d->width() / 2, y() + 80);
  d->show();
  if (games_tree != nullptr) games_tree->setFocus();
  loop.exec();
  // The list's own double-click action is back.
  delete picker_guard.data();
  for (auto& [w, enabled] : widgets)
    if (w) w->setEnabled(enabled);
  for (auto& [a, enabled] : actions)
    if (a) a->setEnabled(enabled);
  // Empty unless a game was selected through the Select button or a double click.
  return picked;
}

}  // namespace tavo
