/*
 * Shows study sessions in one top-level window: a summary line, a per-mode summary table, a
 * sortable session table, three progress charts and an "Ahead" tab with the forecast. Everything
 * except the forecast comes from `stats_`, which `_load_sessions` reloads from `db_` before it
 * clears and refills both tables and rebuilds the charts through `fill_charts`. Every filter
 * change, sort click or summary click first changes `stats_` and then calls `_load_sessions`
 * again. The `loading_` flag keeps the table selection handlers quiet while the tables are
 * rebuilt. The forecast is read separately by `_load_forecast`, and every host callback is
 * optional and checked before it is called.
 */
#include "study/ui/session_statistics_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "study/localization/localization.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/tree_columns.h"
#include "support/clock.h"
#include "support/log.h"

namespace tavo {

namespace {

// Named logger for this window; only `fill_charts` writes to it, when the attempts behind the
// charts cannot be read.
auto logger() { return log::get("session_statistics_window"); }

using ui::qtr;

// `QString::fromStdString` reads the bytes as UTF-8, so localized texts from the core keep their
// characters.
QString q(const std::string& s) { return QString::fromStdString(s); }

// A flat, single-selection list with centred headings. The last section does not stretch, so the
// column widths the caller sets stay as given.
QTreeWidget* new_table(const char* name, const QStringList& headings) {
  auto* t = new QTreeWidget;
  t->setObjectName(name);
  t->setRootIsDecorated(false);
  t->setItemsExpandable(false);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setColumnCount(headings.size());
  t->setHeaderLabels(headings);
  t->header()->setDefaultAlignment(Qt::AlignCenter);
  t->header()->setStretchLastSection(false);
  t->header()->setSectionsMovable(false);
  return t;
}

// Column `left_column` is left-aligned and every other column is centred. For example, the session
// table passes 2, so only its third column reads from the left.
void add_row(QTreeWidget* t, const std::vector<std::string>& cells, int left_column) {
  auto* item = new QTreeWidgetItem;
  for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
    item->setText(c, q(cells[static_cast<std::size_t>(c)]));
    item->setTextAlignment(c, Qt::AlignVCenter | (c == left_column ? Qt::AlignLeft : Qt::AlignHCenter));
  }
  t->addTopLevelItem(item);
}

// Index 0 of the stack is the chart view and index 1 is the notice label; `show_chart` relies on
// this order when it switches pages.
QStackedWidget* chart_page(const char* name) {
  auto* stack = new QStackedWidget;
  stack->setObjectName(name);
  auto* view = new QChartView;
  view->setRenderHint(QPainter::Antialiasing);
  auto* notice = new QLabel;
  notice->setObjectName(QString(name) + "Notice");
  notice->setAlignment(Qt::AlignCenter);
  notice->setWordWrap(true);
  notice->setFont(ui::arial(11));
  stack->addWidget(view);
  stack->addWidget(notice);
  return stack;
}

// Puts a new chart into the page's view (the old one goes), or the notice when there is nothing.
void show_chart(QStackedWidget* page, QChart* chart) {
  // The new chart is handed to the view before the old one is deleted, so the view never points at
  // a deleted chart. When there is nothing to draw, an empty chart still replaces the old one,
  // which frees the previous chart's series.
  auto* view = qobject_cast<QChartView*>(page->widget(0));
  QChart* old = view->chart();
  if (chart == nullptr) {
    qobject_cast<QLabel*>(page->widget(1))->setText(qtr("chart_nothing_to_draw"));
    page->setCurrentIndex(1);
    chart = new QChart;
  } else {
    page->setCurrentIndex(0);
  }
  view->setChart(chart);
  delete old;
}

// A new chart with a localized title and its legend at the bottom; series and axes are added by
// the caller.
QChart* new_chart(const char* title_key) {
  auto* chart = new QChart;
  chart->setTitle(qtr(title_key));
  chart->legend()->setVisible(true);
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

// The axis starts at 0. `applyNiceNumbers` may widen the upper bound to round tick values, so
// `max` is a lower bound on the top of the axis. `format` is a printf-style label format such as
// "%d".
QValueAxis* value_axis(const char* title_key, double max, const char* format) {
  auto* axis = new QValueAxis;
  axis->setTitleText(qtr(title_key));
  axis->setRange(0, max);
  axis->setLabelFormat(format);
  axis->applyNiceNumbers();
  return axis;
}

// One bar per category, of one series.
QChart* bar_chart(const char* title_key, const char* series_key, const QList<qreal>& values, const char* x_title_key,
                  const QStringList& categories, QValueAxis* y) {
  // The y axis comes from the caller, so each chart picks its own range and label format. `values`
  // and `categories` pair up by position.
  QChart* chart = new_chart(title_key);
  auto* set = new QBarSet(qtr(series_key));
  set->append(values);
  auto* series = new QBarSeries;
  series->append(set);
  chart->addSeries(series);
  auto* x = new QBarCategoryAxis;
  x->setTitleText(qtr(x_title_key));
  x->append(categories);
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);
  return chart;
}

}  // namespace

SessionStatisticsWindow::SessionStatisticsWindow(QWidget* parent, StudyDatabase& study_db, SessionStatisticsHost host)
    : QWidget(parent, Qt::Window), db_(study_db), host_(std::move(host)) {
  setObjectName("sessionStatisticsWindow");
  // Closing the window destroys it, so whoever opened it must not use the pointer after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qtr("session_statistics_title"));
  resize(1180, 720);
  setMinimumSize(900, 480);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);

  // The summary line on a row of its own with room for two lines, so that a longer line for
  // another mode or language neither is cut nor moves what lies below; under it mode, period
  // and Refresh.
  summary_label_ = new QLabel;
  summary_label_->setObjectName("summaryLine");
  summary_label_->setFont(ui::arial(10, true));
  summary_label_->setWordWrap(true);
  summary_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for exactly two lines of the bold font plus 4 px, so the height stays the same whether
  // the text needs one line or two.
  summary_label_->setFixedHeight(2 * QFontMetrics(summary_label_->font()).lineSpacing() + 4);
  v->addWidget(summary_label_);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(new QLabel(qtr("mode") + ":"));
  mode_combo_ = new QComboBox;
  mode_combo_->setObjectName("modeCombo");
  // Item 0 is Total and the modes follow in `STATS_MODE_ORDER`. This is the same order that
  // `_on_summary_selected` assumes for the summary rows.
  mode_combo_->addItem(qtr("total"));
  for (const char* mode : STATS_MODE_ORDER) mode_combo_->addItem(q(stats_mode_label(mode)));
  mode_combo_->setMinimumWidth(ui::chars_wide(mode_combo_, 24));
  top->addWidget(mode_combo_);
  // `activated` fires only on a user choice, not on the `setCurrentText` in `_load_sessions`, so
  // syncing the combo after a reload does not start another reload. `stats_` maps the visible
  // label back to a mode.
  connect(mode_combo_, &QComboBox::activated, this, [this](int) { _on_mode_filter_selected(mode_combo_->currentText()); });
  period_group_ = new QButtonGroup(this);
  for (const char* period : STATS_PERIODS) {
    auto* r = new QRadioButton(qtr(period));
    r->setObjectName(QString("period_") + period);
    // The period key is kept in the "value" property; the click handler reads it from there rather
    // than from the translated caption.
    r->setProperty("value", period);
    r->setChecked(std::string(period) == "all");
    period_group_->addButton(r);
    top->addWidget(r);
  }
  connect(period_group_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
    // Only the session data is reloaded; the forecast on the Ahead tab is not read again, and
    // neither Refresh nor mode changes touch it.
    stats_.period_filter = b->property("value").toString().toStdString();
    _load_sessions();
  });
  auto* refresh = new QPushButton(qtr("refresh"));
  refresh->setObjectName("refreshButton");
  connect(refresh, &QPushButton::clicked, this, [this] { _load_sessions(); });
  top->addWidget(refresh);
  v->addLayout(top);

  // The summary per mode.
  auto* frame = new QGroupBox(qtr("overall_stats_by_game_type"));
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(6, 6, 6, 6);
  QStringList summary_headings;
  for (const char* key : {"game_type", "sessions", "moves", "completion", "first_try_short", "second_try_short",
                          "third_plus_short", "wrong_moves", "wrong_clicks", "avg_attempts", "duration", "avg_duration"})
    summary_headings << qtr(key);
  summary_table_ = new_table("summaryTable", summary_headings);
  // Twelve widths, one for each heading key above in the same order.
  const int summary_widths[] = {180, 80, 120, 95, 60, 60, 65, 90, 90, 80, 90, 90};
  for (int c = 0; c < 12; ++c) summary_table_->setColumnWidth(c, summary_widths[c]);
  // Mode names whole in either language: the first column is as wide as the longest of them.
  int longest_mode = summary_table_->fontMetrics().horizontalAdvance(qtr("total"));
  for (const char* mode : STATS_MODE_ORDER)
    longest_mode = std::max(longest_mode, summary_table_->fontMetrics().horizontalAdvance(q(stats_mode_label(mode))));
  // The first column is the wider of 180 and the longest mode name plus 24 px; a 170 px name gives
  // 194.
  summary_table_->setColumnWidth(0, std::max(summary_widths[0], longest_mode + 24));
  summary_table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Five rows visible under the headings.
  const int row_height = summary_table_->fontMetrics().height() + 6;
  // The header plus five rows of text height + 6, plus 6 px; further rows scroll.
  summary_table_->setFixedHeight(summary_table_->header()->sizeHint().height() + 5 * row_height + 6);
  connect(summary_table_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // `indexOfTopLevelItem` gives the row number, which `_on_summary_selected` maps to Total or a
    // mode.
    if (!loading_) _on_summary_selected(summary_table_->indexOfTopLevelItem(item));
  });
  frame_layout->addWidget(summary_table_);
  v->addWidget(frame);

  // The sessions and the charts.
  tabs_ = new QTabWidget;
  tabs_->setObjectName("statisticsTabs");
  QStringList session_headings;
  for (const StatsColumn& c : session_table_columns()) session_headings << qtr(c.caption_key);
  session_table_ = new_table("sessionTable", session_headings);
  session_table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  session_table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  session_table_->header()->setSectionsClickable(true);
  session_table_->header()->setSortIndicatorShown(true);
  for (int c = 0; c < static_cast<int>(session_table_columns().size()); ++c) {
    const StatsColumn& column = session_table_columns()[static_cast<std::size_t>(c)];
    int width = column.width;
    // The mode column gets the longest mode name plus 16 px if its preset width is smaller.
    if (std::string(column.caption_key) == "game_type") width = std::max(width, longest_mode + 16);
    session_table_->setColumnWidth(c, width);
  }
  connect(session_table_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
    // Sorting is done by `stats_` followed by a full reload, not by the tree widget itself. The
    // section index maps to a column code through `session_table_columns`, and `_load_sessions`
    // then sets the indicator.
    _sort_sessions_by(session_table_columns()[static_cast<std::size_t>(section)].code);
  });
  connect(session_table_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (loading_) return;
    const QList<QTreeWidgetItem*> selected = session_table_->selectedItems();
    // Column 0 of each row carries its Session_ID in `Qt::UserRole`; with single selection, at
    // most one item is selected.
    if (!selected.isEmpty()) _on_session_selected(selected.front()->data(0, Qt::UserRole).toLongLong());
  });
  tabs_->addTab(session_table_, qtr("stats_tab_sessions"));
  accuracy_page_ = chart_page("accuracyChart");
  time_page_ = chart_page("studyTimeChart");
  phase_page_ = chart_page("phaseChart");
  tabs_->addTab(accuracy_page_, qtr("stats_tab_accuracy"));
  tabs_->addTab(time_page_, qtr("stats_tab_time"));
  tabs_->addTab(phase_page_, qtr("stats_tab_phase"));

  // The days ahead: what comes back from the mistake deck, and the series sessions.
  auto* ahead = new QWidget;
  ahead->setObjectName("aheadPage");
  auto* ahead_layout = new QVBoxLayout(ahead);
  forecast_label_ = new QLabel;
  forecast_label_->setObjectName("forecastSummary");
  forecast_label_->setWordWrap(true);
  ahead_layout->addWidget(forecast_label_);
  auto* ahead_row = new QHBoxLayout;
  forecast_page_ = chart_page("forecastChart");
  // The chart takes three parts of the width and the list of series sessions one part.
  ahead_row->addWidget(forecast_page_, 3);
  auto* series_box = new QVBoxLayout;
  auto* series_heading = new QLabel(qtr("forecast_sessions_title"));
  series_heading->setWordWrap(true);
  series_box->addWidget(series_heading);
  series_ahead_table_ = new_table("seriesAheadTable", {qtr("forecast_col_date"), qtr("forecast_col_session"),
                                                       qtr("forecast_col_games")});
  series_box->addWidget(series_ahead_table_, 1);
  series_notice_ = new QLabel(qtr("forecast_no_series"));
  series_notice_->setObjectName("seriesAheadNotice");
  series_notice_->setWordWrap(true);
  series_notice_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The series table and this notice take turns; `_load_forecast` shows exactly one of them.
  series_box->addWidget(series_notice_, 1);
  ahead_row->addLayout(series_box, 1);
  ahead_layout->addLayout(ahead_row, 1);
  tabs_->addTab(ahead, qtr("stats_tab_ahead"));
  v->addWidget(tabs_, 1);

  // The forecast is read only here and by explicit calls to `_load_forecast`.
  _load_sessions();
  _load_forecast();
}

void SessionStatisticsWindow::_load_forecast() {
  // Reset first, so a host without a forecast function leaves nothing rather than a stale
  // forecast.
  forecast_.reset();
  if (host_.forecast) forecast_ = host_.forecast();
  series_ahead_table_->clear();
  // With no forecast or no days, the label is cleared, the notice replaces the series table and
  // the chart page shows its nothing-to-draw text.
  if (!forecast_ || forecast_->cards.empty()) {
    forecast_label_->clear();
    series_ahead_table_->setVisible(false);
    series_notice_->setVisible(true);
    show_chart(forecast_page_, nullptr);
    return;
  }
  // `cards[i]` counts the cards due on the day `first + i`; if today's date does not parse, the
  // count starts from day 0.
  const long first = clock::parse_date_days(forecast_->today).value_or(0);
  QList<qreal> counts;
  QStringList days;
  std::int64_t total = 0;
  std::int64_t most = 0;
  for (std::size_t i = 0; i < forecast_->cards.size(); ++i) {
    const std::int64_t n = forecast_->cards[i];
    counts << static_cast<qreal>(n);
    // Month and day; the year is the window's own.
    days << q(clock::date_from_days(first + static_cast<long>(i)).substr(5));
    total += n;
    most = std::max(most, n);
  }
  const std::string days_text = std::to_string(forecast_->cards.size());
  // The summary gives the first day's count as today's, the number of days, and the sum over all
  // days.
  forecast_label_->setText(q(trf("forecast_summary", {{"today", std::to_string(forecast_->cards.front())},
                                                      {"days", days_text},
                                                      {"total", std::to_string(total)}})));
  QChart* chart = bar_chart("chart_forecast_title", "chart_forecast_series", counts, "chart_axis_date", days,
                            value_axis("chart_axis_cards", static_cast<double>(std::max<std::int64_t>(4, most)), "%d"));
  // The title is set again here because its text takes the number of days, which `bar_chart`
  // cannot fill in.
  chart->setTitle(q(trf("chart_forecast_title", {{"days", days_text}})));
  // Date labels are turned upright so that many days fit under the bars.
  for (QAbstractAxis* axis : chart->axes(Qt::Horizontal)) axis->setLabelsAngle(-90);
  show_chart(forecast_page_, chart);
  series_ahead_table_->setVisible(!forecast_->sessions.empty());
  series_notice_->setVisible(forecast_->sessions.empty());
  for (const SeriesSessionAhead& s : forecast_->sessions) {
    const std::string number = std::to_string(s.session_number);
    add_row(series_ahead_table_,
            {s.date, s.started ? trf("forecast_under_way", {{"number", number}}) : number, std::to_string(s.games)}, 0);
  }
  // The table is kept at least as wide as its fitted columns plus 24 px, so the columns are not
  // squeezed by the chart beside it.
  series_ahead_table_->setMinimumWidth(ui::fit_columns(series_ahead_table_) + 24);
}

void SessionStatisticsWindow::_load_sessions() {
  // Clearing and refilling the tables emits selection signals. While this flag is set, the
  // handlers ignore them, so a rebuild does not select a session or show a game.
  loading_ = true;
  // The table selection is about to be lost, so the host's chosen session is cleared with it.
  if (host_.set_selected_session) host_.set_selected_session(std::nullopt);
  summary_table_->clear();
  session_table_->clear();
  stats_.load(db_, clock::now());
  // The combo follows the filter held in `stats_`, whether that filter came from the combo or from
  // a summary click; with no filter it shows Total.
  mode_combo_->setCurrentText(stats_.mode_filter ? q(stats_mode_label(*stats_.mode_filter)) : qtr("total"));
  summary_label_->setText(q(stats_.summary_line()));
  for (const auto& row : stats_.summary_rows()) add_row(summary_table_, row, 0);
  for (const Row& r : stats_.visible) {
    // Session rows keep column 2 left-aligned and centre the rest.
    add_row(session_table_, session_row_texts(r), 2);
    session_table_->topLevelItem(session_table_->topLevelItemCount() - 1)
        ->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(r.get_int("Session_ID")));
  }
  const auto& columns = session_table_columns();
  // The indicator goes on the column whose code matches the current sort: reversed shows
  // descending, otherwise ascending.
  for (int c = 0; c < static_cast<int>(columns.size()); ++c)
    if (stats_.sort_column == columns[static_cast<std::size_t>(c)].code)
      session_table_->header()->setSortIndicator(c, stats_.sort_reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
  // The charts are built from `stats_.visible`, so they follow the same period and mode filters as
  // the table.
  fill_charts();
  loading_ = false;
}

void SessionStatisticsWindow::_on_mode_filter_selected(const QString& label) {
  stats_.choose_mode_label(label.toStdString());
  _load_sessions();
}

void SessionStatisticsWindow::_sort_sessions_by(const std::string& column) {
  stats_.sort_by(column);
  _load_sessions();
}

void SessionStatisticsWindow::_on_summary_selected(int row) {
  // Valid rows are 0 to the number of modes: row 0 clears the filter, and row k picks mode k-1, so
  // row 2 picks the second mode.
  if (row < 0 || row > static_cast<int>(STATS_MODE_ORDER.size())) return;
  if (row == 0)
    stats_.mode_filter.reset();
  else
    stats_.mode_filter = STATS_MODE_ORDER[static_cast<std::size_t>(row - 1)];
  _load_sessions();
  // The spaced-repetition row also opens its details. This happens after the reload, so the window
  // behind already shows that mode.
  if (row > 0 && std::string(STATS_MODE_ORDER[static_cast<std::size_t>(row - 1)]) == "spaced_repetition")
    _open_spaced_repetition_details();
}

void SessionStatisticsWindow::_on_session_selected(std::int64_t session_id) {
  const Row* row = stats_.find_session(session_id);
  // An id no longer among the loaded sessions is ignored.
  if (row == nullptr) return;
  if (host_.set_selected_session) host_.set_selected_session(*row);
  // Only a session tied to a game asks the host to show that game.
  if (!row->is_null("Game_ID") && host_.show_game) host_.show_game(row->get_int("Game_ID"));
}

void SessionStatisticsWindow::_open_spaced_repetition_details() {
  if (host_.open_spaced_repetition_details) host_.open_spaced_repetition_details(this);
}

void SessionStatisticsWindow::closeEvent(QCloseEvent* event) {
  // The host should not keep a session chosen in a window that is going away.
  if (host_.set_selected_session) host_.set_selected_session(std::nullopt);
  event->accept();
}

void SessionStatisticsWindow::fill_charts() {
  try {
    // If the attempts cannot be read, the error is logged and empty series are used, so all three
    // pages show their notice instead of failing the reload.
    progress_ = progress_series(db_, stats_.visible);
  } catch (const std::exception& e) {
    logger()->error("Could not read the attempts for the charts: {}", e.what());
    progress_ = {};
  }

  if (progress_.accuracy_empty()) {
    show_chart(accuracy_page_, nullptr);
  } else {
    QChart* chart = new_chart("chart_accuracy_title");
    auto* series = new QLineSeries;
    series->setName(qtr("chart_accuracy_series"));
    series->setPointsVisible(true);
    for (const AccuracyPoint& p : progress_.accuracy) {
      // `QDateTimeAxis` works in milliseconds since the epoch, so the session start time is
      // converted to that scale.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.started.time_since_epoch()).count();
      series->append(static_cast<qreal>(ms), p.percent);
    }
    chart->addSeries(series);
    auto* x = new QDateTimeAxis;
    x->setTitleText(qtr("chart_axis_session_start"));
    const qint64 first = static_cast<qint64>(series->at(0).x());
    const qint64 last = static_cast<qint64>(series->at(series->count() - 1).x());
    // The padding on each side is a twentieth of the span, but at least one hour. For example, ten
    // days give 12 hours, and a single session with zero span gets one hour on each side.
    const qint64 pad = std::max<qint64>((last - first) / 20, 3600 * 1000);
    x->setRange(QDateTime::fromMSecsSinceEpoch(first - pad), QDateTime::fromMSecsSinceEpoch(last + pad));
    // A span under two days shows times of day; a longer span shows only dates.
    x->setFormat(last - first < 2LL * 24 * 3600 * 1000 ? "MM-dd HH:mm" : "yyyy-MM-dd");
    x->setTickCount(6);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    QValueAxis* y = value_axis("chart_axis_percent", 100, "%d");
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    show_chart(accuracy_page_, chart);
  }

  if (progress_.per_day_empty()) {
    show_chart(time_page_, nullptr);
  } else {
    QList<qreal> minutes;
    QStringList days;
    // If the first and last dates share their first four characters (the year), that part is
    // dropped from every label.
    const bool one_year = progress_.per_day.front().date.substr(0, 4) == progress_.per_day.back().date.substr(0, 4);
    for (const DayTotal& d : progress_.per_day) {
      minutes << d.minutes;
      days << q(one_year ? d.date.substr(5) : d.date);
    }
    const double most = *std::max_element(minutes.begin(), minutes.end());
    // The top of the axis is 10% above the largest day, rounded up, and at least 1; a 25-minute
    // peak gives 28.
    show_chart(time_page_, bar_chart("chart_time_title", "chart_time_series", minutes, "chart_axis_day", days,
                                     value_axis("chart_axis_minutes", std::max(1.0, std::ceil(most * 1.1)), "%.0f")));
  }

  if (progress_.phases_empty()) {
    show_chart(phase_page_, nullptr);
  } else {
    QList<qreal> percents;
    QStringList phases;
    // There are three labels, matched to phases by index, so `phases` must hold at most three
    // entries.
    const char* keys[] = {"chart_phase_opening", "chart_phase_middle", "chart_phase_late"};
    for (std::size_t i = 0; i < progress_.phases.size(); ++i) {
      const PhaseAccuracy& p = progress_.phases[i];
      percents << p.percent;
      // Each label combines the localized phase name with its move count in brackets.
      phases << q(tavo::tr(keys[i]) + " (" +
                  format_message(tavo::tr("chart_moves_count"), {{"count", std::to_string(p.moves)}}) + ")");
    }
    show_chart(phase_page_, bar_chart("chart_phase_title", "chart_accuracy_series", percents, "chart_axis_phase",
                                      phases, value_axis("chart_axis_percent", 100, "%d")));
  }
}

}  // namespace tavo
