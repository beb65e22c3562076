// The series headers come before Qt's, whose "slots" keyword would hide a member of theirs.
#include "study/core/spaced_repetition_flow.h"
#include "study/localization/localization.h"
#include "study/ui/sr_statistics_dialog.h"

#include <algorithm>

#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <exception>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "study/db/study_database.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {

namespace {

auto logger() { return log::get("sr_statistics_dialog"); }

// Shorthand for turning the flow's std::string texts into QString.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SRStatisticsDialog::SRStatisticsDialog(QWidget* parent, StudyDatabase& study_db, SpacedRepetitionManager& manager,
                                       GamesDatabase* games_db)
    : study_db_(study_db), manager_(manager), games_db_(games_db) {
  auto* d = new QDialog(parent);
  window_ = d;
  d->setObjectName("srStatisticsDialog");
  d->setWindowTitle(ui::qtr("sr_stats_title"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  d->resize(900, 600);
  QObject::connect(d, &QObject::destroyed, [this] { delete this; });

  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(10, 10, 10, 10);
  auto* heading = new QLabel("📊 " + ui::qtr("sr_stats_title"));
  heading->setFont(ui::arial(14, true));
  v->addWidget(heading);

  auto* tabs = new QTabWidget;
  tabs->setObjectName("srStatisticsTabs");
  tree_ = new QTreeWidget;
  tree_->setObjectName("sessionsTree");
  // Column 0 has no heading and stays 20 pixels wide for the expand arrow. cells() puts an empty
  // string first, so each row's texts start in column 1.
  tree_->setColumnCount(9);
  tree_->setHeaderLabels({"", ui::qtr("sr_stats_col_session"), ui::qtr("sr_stats_col_started"),
                          ui::qtr("sr_stats_col_completed"), ui::qtr("sr_stats_col_duration"),
                          ui::qtr("sr_stats_col_games"), ui::qtr("sr_stats_col_moves"), ui::qtr("sr_stats_col_accuracy"),
                          ui::qtr("sr_stats_col_status")});
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->setIndentation(20);
  tree_->setItemsExpandable(true);
  // Double-clicking does not expand a row; a single click toggles it through _on_session_select.
  tree_->setExpandsOnDoubleClick(false);
  // These are starting widths only: _load_statistics may widen a column but never narrows it.
  const int widths[] = {20, 150, 120, 120, 70, 50, 80, 70, 90};
  for (int c = 0; c < 9; ++c) tree_->setColumnWidth(c, widths[c]);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Fixed);
  tree_->header()->setStretchLastSection(false);
  for (int c : {1, 4, 5, 6, 7, 8}) tree_->headerItem()->setTextAlignment(c, Qt::AlignCenter);
  QObject::connect(tree_, &QTreeWidget::itemClicked, d, [this](QTreeWidgetItem* item) { _on_session_select(item); });
  tabs->addTab(tree_, "📋 " + ui::qtr("sr_stats_tab_sessions"));

  overall_ = new QPlainTextEdit;
  overall_->setObjectName("overallText");
  overall_->setReadOnly(true);
  overall_->setFont(ui::arial(11));
  overall_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  auto* overall_page = new QWidget;
  auto* ov = new QVBoxLayout(overall_page);
  ov->setContentsMargins(10, 10, 10, 10);
  ov->addWidget(overall_);
  tabs->addTab(overall_page, "📈 " + ui::qtr("sr_stats_tab_overall"));
  v->addWidget(tabs, 1);

  auto* close = new QPushButton(ui::qtr("close"));
  close->setObjectName("closeButton");
  QObject::connect(close, &QPushButton::clicked, d, &QDialog::close);
  v->addWidget(close, 0, Qt::AlignCenter);

  _load_statistics();
  // Uses the parent's screen when there is one, else the primary screen, and skips the move if
  // neither exists. Only the screen's width and height are used: on a 1920-wide screen a 900-wide
  // dialog gets x = 960 - 450 = 510.
  if (const QScreen* s = parent != nullptr && parent->screen() != nullptr ? parent->screen()
                                                                           : QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    d->move(g.width() / 2 - d->width() / 2, g.height() / 2 - d->height() / 2);
  }
  d->show();
}

SRStatisticsDialog::~SRStatisticsDialog() = default;

// Rebuilds the tree with one top-level item per session and one child per game, widens the
// columns, then loads the overall tab. An exception anywhere skips the overall reload and puts the
// error text in front of whatever the overall text already holds.
void SRStatisticsDialog::_load_statistics() {
  try {
    tree_->clear();
    const auto cells = [](const std::vector<std::string>& texts) {
      QStringList list{""};
      for (const std::string& t : texts) list << q(t);
      return list;
    };
    for (const SrStatsRow& s : sr_statistics_rows(study_db_)) {
      auto* item = new QTreeWidgetItem(cells(s.cells));
      for (const SrStatsRow& g : s.games) item->addChild(new QTreeWidgetItem(cells(g.cells)));
      // Columns 4 to 8 are centred in session rows and game rows alike, while column 1 is centred
      // only in session rows; columns 2 and 3 keep the default alignment.
      for (int c : {4, 5, 6, 7, 8}) {
        item->setTextAlignment(c, Qt::AlignCenter);
        for (int k = 0; k < item->childCount(); ++k) item->child(k)->setTextAlignment(c, Qt::AlignCenter);
      }
      item->setTextAlignment(1, Qt::AlignCenter);
      tree_->addTopLevelItem(item);
    }
    // Never narrower than a cell or heading: statuses and dates are longer in Ukrainian.
    const QFontMetrics metrics(tree_->font());
    // Each column's width is the widest of its header hint and every session and game text plus 16
    // pixels: a text 100 pixels wide needs 116.
    for (int c = 1; c < tree_->columnCount(); ++c) {
      int widest = tree_->header()->sectionSizeHint(c);
      for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree_->topLevelItem(i);
        widest = std::max(widest, metrics.horizontalAdvance(item->text(c)) + 16);
        for (int k = 0; k < item->childCount(); ++k)
          widest = std::max(widest, metrics.horizontalAdvance(item->child(k)->text(c)) + 16);
      }
      tree_->setColumnWidth(c, std::max(tree_->columnWidth(c), widest));
    }
    _load_overall_stats();
  } catch (const std::exception& e) {
    logger()->error("Series statistics not loaded: {}", e.what());
    overall_->setPlainText(q(trf("sr_stats_load_failed", {{"error", e.what()}})) + overall_->toPlainText());
  }
}

// With a games database every game in it is counted. Without one, only the distinct games that
// have progress rows for this owner in SR_Slot_Progress are counted, and the total passed to
// sr_overall_text is that count.
void SRStatisticsDialog::_load_overall_stats() {
  try {
    std::vector<std::int64_t> ids;
    if (games_db_ != nullptr) {
      for (const Row& g : games_db_->get_all_games(1'000'000'000)) ids.push_back(g.get_int("Game_ID"));
    } else {
      SQLite::Statement query(study_db_.connection(), "SELECT DISTINCT Game_ID FROM SR_Slot_Progress WHERE Owner = ?");
      query.bind(1, study_db_.owner());
      while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
    }
    const SrOverallStats stats = manager_.get_overall_stats(ids);
    overall_->setPlainText(q(sr_overall_text(stats, static_cast<int>(ids.size()), study_db_.sr_get_latest_session())));
  } catch (const std::exception& e) {
    logger()->error("Series overall statistics not loaded: {}", e.what());
    // Any earlier overall text is kept after the error message.
    overall_->setPlainText(q(trf("sr_stats_overall_failed", {{"error", e.what()}})) + overall_->toPlainText());
  }
}

void SRStatisticsDialog::_on_session_select(QTreeWidgetItem* item) {
  // Only a session row that has games toggles; clicks on game rows or on empty sessions do
  // nothing.
  if (item == nullptr || item->parent() != nullptr || item->childCount() == 0) return;
  item->setExpanded(!item->isExpanded());
}

// The returned object deletes itself when its window closes, so the pointer is valid only until
// then and must not be deleted by the caller.
SRStatisticsDialog* open_sr_statistics(QWidget* parent, StudyDatabase& study_db, SpacedRepetitionManager& manager,
                                       GamesDatabase* games_db) {
  return new SRStatisticsDialog(parent, study_db, manager, games_db);
}

}  // namespace tavo
