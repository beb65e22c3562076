/*
 * Shows the leech rows that the core builds for a MistakeStore and threshold, and passes Suspend,
 * Resume and Reset on to the store. reload is the one path that refills rows_, the intro and the
 * table. Every change goes through change, which reloads and then runs the changed callback. Each
 * table item holds its index into rows_, so selected can map the current item back to its row. The
 * buttons are enabled from that row after each selection change and each reload.
 */
#include "study/ui/leeches_window.h"

#include <algorithm>
#include <exception>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/tree_columns.h"
#include "support/log.h"

namespace tavo {
namespace {

// Same order as the header labels and the item texts. Only MoveColumn through MissesColumn are
// right-aligned.
enum Column { GameColumn, MoveColumn, MissesColumn, LastSeenColumn, StateColumn, ColumnCount };

}  // namespace

LeechesWindow::LeechesWindow(QWidget* parent, MistakeStore& store, std::int64_t threshold,
                             std::function<std::string(const std::string&)> local_title, DialogService& dialogs,
                             std::function<void()> changed)
    : QDialog(parent),
      store_(store),
      threshold_(threshold),
      local_title_(std::move(local_title)),
      dialogs_(dialogs),
      changed_(std::move(changed)) {
  setObjectName("leechesWindow");
  // Closing the window deletes it.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(ui::qtr("leeches_title"));

  auto* v = new QVBoxLayout(this);
  intro_ = new QLabel;
  intro_->setObjectName("leechesIntro");
  intro_->setWordWrap(true);
  v->addWidget(intro_);

  table_ = new QTreeWidget;
  table_->setObjectName("leechesTable");
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setHeaderLabels({ui::qtr("leech_col_game"), ui::qtr("leech_col_move"), ui::qtr("leech_col_misses"),
                           ui::qtr("leech_col_last_seen"), ui::qtr("leech_col_state")});
  table_->header()->setStretchLastSection(true);
  table_->setMinimumSize(640, 260);
  v->addWidget(table_, 1);

  auto* buttons = new QHBoxLayout;
  suspend_ = new QPushButton(ui::qtr("leech_suspend"));
  suspend_->setObjectName("leechSuspendButton");
  resume_ = new QPushButton(ui::qtr("leech_resume"));
  resume_->setObjectName("leechResumeButton");
  reset_ = new QPushButton(ui::qtr("leech_reset"));
  reset_->setObjectName("leechResetButton");
  auto* close = new QPushButton(ui::qtr("close"));
  close->setObjectName("leechesCloseButton");
  buttons->addWidget(suspend_);
  buttons->addWidget(resume_);
  buttons->addWidget(reset_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  v->addLayout(buttons);

  connect(suspend_, &QPushButton::clicked, this, [this] { _suspend(); });
  connect(resume_, &QPushButton::clicked, this, [this] { _resume(); });
  connect(reset_, &QPushButton::clicked, this, [this] { _reset(); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(table_, &QTreeWidget::itemSelectionChanged, this, [this] { update_buttons(); });
  // Called last, because reload fills widgets that were created above and update_buttons reads
  // them.
  reload();
}

void LeechesWindow::reload() {
  // The selection is remembered by game and move, not by index, because the rebuilt rows can come
  // in a different order or lose the card.
  std::optional<std::pair<std::string, std::int64_t>> keep;
  if (const LeechRow* row = selected()) keep = std::pair{row->card.game, row->card.move};
  try {
    rows_ = leech_rows(store_, threshold_, local_title_);
  } catch (const std::exception& e) {
    log::get("leeches_window")->error("Leeches not read: {}", e.what());
    rows_.clear();
  }
  intro_->setText(QString::fromStdString(leeches_intro_text(threshold_, rows_.size())));
  table_->clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const LeechRow& r = rows_[i];
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(r.game), QString::number(r.card.move),
                                                 QString::fromStdString(r.misses), QString::fromStdString(r.last_seen),
                                                 QString::fromStdString(r.state)});
    // The row's index into rows_ is stored on column 0, and selected reads it back from there.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    for (int c = MoveColumn; c <= MissesColumn; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    table_->addTopLevelItem(item);
    // The kept card is selected again if it is still listed. Otherwise the first row is chosen
    // below, or nothing if the table is empty.
    if (keep && keep->first == r.card.game && keep->second == r.card.move) table_->setCurrentItem(item);
  }
  if (table_->currentItem() == nullptr && table_->topLevelItemCount() > 0)
    table_->setCurrentItem(table_->topLevelItem(0));
  // Wide enough for every column, within the screen.
  table_->setMinimumWidth(std::min(std::max(640, ui::fit_columns(table_) + 24), 1200));
  update_buttons();
}

const LeechRow* LeechesWindow::selected() const {
  // Also covers calls made before the table exists.
  const QTreeWidgetItem* item = table_ == nullptr ? nullptr : table_->currentItem();
  if (item == nullptr) return nullptr;
  const int i = item->data(0, Qt::UserRole).toInt();
  // An index outside rows_ gives no selection, so the buttons stay disabled.
  return i >= 0 && static_cast<std::size_t>(i) < rows_.size() ? &rows_[static_cast<std::size_t>(i)] : nullptr;
}

void LeechesWindow::update_buttons() {
  const LeechRow* row = selected();
  // Suspend and Resume depend on the card's current state, so at most one of them is enabled.
  suspend_->setEnabled(row != nullptr && !row->card.is_suspended());
  resume_->setEnabled(row != nullptr && row->card.is_suspended());
  reset_->setEnabled(row != nullptr);
}

void LeechesWindow::change(const std::function<bool(const Card&)>& fn) {
  const LeechRow* row = selected();
  if (row == nullptr) return;
  // A copy, because the pointer points into rows_, which reload rebuilds right after fn.
  const Card card = row->card;
  try {
    // fn's bool result is not looked at. Only an exception stops the reload and the callback.
    fn(card);
  } catch (const std::exception& e) {
    dialogs_.error(this, tavo::tr("error"), trf("leech_not_saved", {{"error", e.what()}}));
    return;
  }
  // Reloaded before changed_ runs, so the window already shows the stored state when the caller
  // reacts.
  reload();
  if (changed_) changed_();
}

void LeechesWindow::_suspend() {
  change([this](const Card& c) { return store_.set_suspended(c.game, c.move, true); });
}

void LeechesWindow::_resume() {
  change([this](const Card& c) { return store_.set_suspended(c.game, c.move, false); });
}

void LeechesWindow::_reset() {
  const LeechRow* row = selected();
  if (row == nullptr) return;
  const std::string label = card_label(row->game, row->card.move);
  // Answering No leaves the store untouched and skips the reload.
  if (!dialogs_.ask_yes_no(this, tavo::tr("leeches_title"), trf("leech_reset_confirm", {{"card", label}}),
                           QuestionIcon::Question))
    return;
  change([this](const Card& c) { return store_.reset_misses(c.game, c.move); });
}

}  // namespace tavo
