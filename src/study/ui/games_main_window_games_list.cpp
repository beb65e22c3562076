// The local games list: loading, filter and order, selection, the row menu, the random game,
// and imports (menu commands and drops).
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "games_db/games_list_import.h"
#include "games_db/games_list_salvage.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_list_model.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"
#include "support/random.h"

namespace fs = std::filesystem;

namespace tavo {
namespace {

auto logger() { return log::get("games_main_window"); }

// Reads the file as raw bytes into one string; if nothing can be read the string is empty.
std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path's extension is lowercased before the compare, so lower_ext must already be lowercase
// and include the dot: "Game.SGF" gives ".sgf", which matches ".sgf".
bool has_extension(const fs::path& path, const char* lower_ext) {
  QString ext = QString::fromStdString(path.extension().string()).toLower();
  return ext == lower_ext;
}

// A progress dialog with Cancel that the import steps report to.
class ImportProgressDialog {
 public:
  // The range starts at 0..1 until the first step sets the real total. The 400 ms minimum duration
  // keeps a short import from flashing a window. Because auto-close and auto-reset are off,
  // reaching the maximum neither hides nor resets the dialog. It stays until this object is
  // destroyed.
  explicit ImportProgressDialog(QWidget* parent) : dialog_("", ui::qtr("cancel"), 0, 1, parent) {
    dialog_.setObjectName("importProgressDialog");
    dialog_.setWindowTitle(ui::qtr("importing_title"));
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(400);
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
  }
  // The callback receives 1-based file numbers, and the bar shows files already done. For example,
  // number 3 of total 10 sets the maximum to 10 and the value to 2. processEvents() lets a Cancel
  // click register, and returning false tells the import to stop.
  ImportStep step() {
    return [this](int number, int total, const std::string& name) {
      dialog_.setMaximum(total);
      dialog_.setLabelText(QString::fromStdString(trf(
          "import_progress", {{"number", std::to_string(number)}, {"total", std::to_string(total)}, {"name", name}})));
      dialog_.setValue(number - 1);
      QCoreApplication::processEvents();
      return !dialog_.wasCanceled();
    };
  }

 private:
  // Held by value, so the dialog goes away with this object.
  QProgressDialog dialog_;
};

}  // namespace

// The very large limit makes the call return every stored game.
std::vector<Row> StudyGamesMainWindow::_available_games() { return games_db->get_all_games(1000000000); }

// Anything other than a checked server radio, including a radio that was never built, means
// "local".
void StudyGamesMainWindow::_games_source_changed() {
  games_source = server_source_radio != nullptr && server_source_radio->isChecked() ? "server" : "local";
  _update_source_controls();
  _load_game_list();
}

// A missing filter row means the source controls are not built yet, so nothing is shown or hidden.
// Switching to the server also loads its collections.
void StudyGamesMainWindow::_update_source_controls() {
  if (filter_row == nullptr) return;
  const bool server = games_source == "server";
  filter_row->setVisible(!server);
  collection_row->setVisible(server);
  server_search_row->setVisible(server);
  server_pages_row->setVisible(server);
  if (server) _load_collections();
}

// On the server source the model is emptied and the current server page is fetched instead. On the
// local source, readable entries are loaded, merged with this owner's study history, shown and
// sized, and the game remembered as last_game_id is selected again.
void StudyGamesMainWindow::_load_game_list() {
  if (local_source_radio != nullptr) _update_source_controls();
  if (games_source == "server") {
    games_model->clear();
    _server_search(server_page);
    return;
  }
  GameListLoad load = load_readable_game_list_entries(*games_db->conn);
  // A damaged file still lists what can be read; the user hears once how much could not be.
  if (load.damaged && !property("listDamageTold").toBool()) {
    setProperty("listDamageTold", true);
    const std::string text = format_message(tavo::tr("games_list_damaged_text"),
                                            {{"file", games_db->path().string()},
                                             {"read", std::to_string(load.entries.size())},
                                             {"unreadable", std::to_string(load.unreadable)}});
    logger()->warn("{}", text);
    // Deferred with a zero timer so the modal warning opens from the event loop after the load has
    // finished.
    QTimer::singleShot(0, this, [this, text] { dialogs().warning(this, tavo::tr("damaged_file_title"), text); });
  }
  std::vector<GameListEntry> entries = std::move(load.entries);
  attach_game_history(entries, load_game_history(study_db->connection(), study_db->owner()));
  _show_games(std::move(entries));
  _fit_games_columns();
  // std::stoll throws on a value that is not a number or is out of range. That is caught, logged
  // and the selection left alone.
  const std::string last = study_db->get_setting("last_game_id", "").value_or("");
  if (!last.empty()) {
    try {
      _select_game_by_id(std::stoll(last));
    } catch (const std::exception&) {
      logger()->warn("Setting last_game_id is not a game id: '{}'", last);
    }
  }
}

// nullopt tells _show_games to re-filter and re-order the games already in the model instead of
// replacing them.
void StudyGamesMainWindow::_apply_filter() { _show_games(std::nullopt); }

// Sets each column's width from the larger of its heading and its widest measured cell. The return
// value is the width the whole list needs: the column widths plus the vertical scrollbar and both
// frame edges.
int StudyGamesMainWindow::_fit_games_columns() {
  if (games_tree == nullptr || games_model == nullptr) return 0;
  // Widest cell among the first rows (a long list is not measured whole), capped so that one
  // long name cannot push the history columns out of view.
  static constexpr int kCaps[] = {70, 170, 170, 80, 95, 0, 60, 70, 60, 95};
  constexpr int kRowsMeasured = 400;
  const QFontMetrics cells(games_tree->font());
  const QFontMetrics headings(games_tree->header()->font());
  const int rows = std::min(games_model->rowCount(), kRowsMeasured);
  int total = 0;
  for (int c = 0; c < GamesListModel::ColumnCount; ++c) {
    // The heading text plus 22 px of padding. The Event column is never set here; it only adds at
    // least 120 px to the total.
    int width = headings.horizontalAdvance(games_model->headerData(c, Qt::Horizontal).toString()) + 22;
    if (c == GamesListModel::Event) {
      total += std::max(width, 120);
      continue;
    }
    int content = 0;
    for (int r = 0; r < rows; ++r)
      content = std::max(content, cells.horizontalAdvance(games_model->index(r, c).data().toString()) + 14);
    // For a heading 40 px wide (62 with padding) and a widest cell of 200 px in a column capped at
    // 170, the width is max(62, min(200, 170)) = 170.
    width = std::max(width, std::min(content, kCaps[c]));
    games_tree->setColumnWidth(c, width);
    total += width;
  }
  return total + games_tree->verticalScrollBar()->sizeHint().width() + 2 * games_tree->frameWidth();
}

// Only for the local source with games loaded. The history columns are rebuilt with the current
// filter and order, and the previously selected game is selected again if it is still listed.
void StudyGamesMainWindow::_refresh_game_history() {
  if (games_model == nullptr || games_source != "local" || games_model->loaded_games().empty()) return;
  const std::optional<std::int64_t> selected = selected_game_id();
  games_model->set_history(load_game_history(study_db->connection(), study_db->owner()), filter_entry->text().toStdString(),
                           _list_order());
  if (const int row = selected ? games_model->row_of_game(*selected) : -1; row >= 0)
    games_tree->selectionModel()->setCurrentIndex(games_model->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A sort code that maps to no column falls back to ordering by id.
GameListOrder StudyGamesMainWindow::_list_order() const {
  return {game_list_column_from_code(sort_combo->currentData().toString().toStdString()).value_or(GameListColumn::Id),
          desc_check->isChecked()};
}

// The current selection is taken before the model changes and restored afterwards by game id,
// because row numbers shift when the filter or order changes.
void StudyGamesMainWindow::_show_games(std::optional<std::vector<GameListEntry>> loaded) {
  if (games_model == nullptr) return;
  const std::optional<std::int64_t> selected = selected_game_id();
  const std::string filter = filter_entry->text().toStdString();
  const GameListOrder order = _list_order();
  if (loaded)
    games_model->set_games(std::move(*loaded), filter, order);
  else
    games_model->apply(filter, order);
  games_tree->header()->setSortIndicatorShown(true);
  games_tree->header()->setSortIndicator(static_cast<int>(order.column),
                                         order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  if (selected) {
    const int row = games_model->row_of_game(*selected);
    if (row >= 0)
      games_tree->selectionModel()->setCurrentIndex(
          games_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
}

// Heading clicks on the server source are passed to the server sort, except for the study-history
// columns. On the local source the next order comes from the current one and the clicked column.
void StudyGamesMainWindow::_sort_games_by(const std::string& column_code) {
  if (games_source == "server") {
    // Server pages carry no study history to order by.
    if (column_code == "studied" || column_code == "best" || column_code == "last") return;
    _sort_server_games_by(column_code);
    return;
  }
  const std::optional<GameListColumn> clicked = game_list_column_from_code(column_code);
  if (!clicked) return;
  const GameListOrder next = order_after_heading_click(_list_order(), *clicked);
  {
    // The blockers stop the combo and check box from firing their own change handlers, so the list
    // is re-filtered only once, by _apply_filter below. An unknown code (findData gives -1)
    // selects the first entry.
    const QSignalBlocker block_combo(sort_combo);
    const QSignalBlocker block_check(desc_check);
    sort_combo->setCurrentIndex(std::max(0, sort_combo->findData(QString::fromStdString(column_code))));
    desc_check->setChecked(next.descending);
  }
  _apply_filter();
}

// With several rows selected, the first one counts.
std::optional<std::int64_t> StudyGamesMainWindow::selected_game_id() const {
  if (games_tree == nullptr || games_tree->selectionModel() == nullptr) return std::nullopt;
  const QModelIndexList rows = games_tree->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return games_model->game_id_at(rows.first().row());
}

// Returns false, changing nothing, when the game is not among the listed rows, for example because
// the filter hides it.
bool StudyGamesMainWindow::_select_game_by_id(std::int64_t game_id) {
  const int row = games_model->row_of_game(game_id);
  if (row < 0) return false;
  const QModelIndex index = games_model->index(row, 0);
  games_tree->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  games_tree->setFocus();
  games_tree->scrollTo(index);
  // Again once the window is on the screen: before that the list has no height to scroll in.
  QTimer::singleShot(0, games_tree, [tree = games_tree] {
    if (tree->currentIndex().isValid()) tree->scrollTo(tree->currentIndex(), QAbstractItemView::PositionAtCenter);
  });
  return true;
}

void StudyGamesMainWindow::_clear_filter() {
  filter_entry->clear();
  _apply_filter();
}

// A right-click on empty space opens nothing. Otherwise the clicked row is selected first, so the
// menu's commands act on it. WA_DeleteOnClose frees the menu once it closes.
void StudyGamesMainWindow::_show_game_context_menu(const QPoint& pos) {
  const QModelIndex index = games_tree->indexAt(pos);
  if (!index.isValid()) return;
  games_tree->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  auto* menu = new QMenu(this);
  menu->setObjectName("gameContextMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction("📚 " + ui::qtr("start_study_session")), &QAction::triggered, this,
          _handler(tavo::tr("start_study_session"), [this] { _start_study(); }));
  connect(menu->addAction("👁 " + ui::qtr("view_game")), &QAction::triggered, this,
          _handler(tavo::tr("view_game"), [this] { _view_game(); }));
  menu->addSeparator();
  connect(menu->addAction(ui::qtr("cancel")), &QAction::triggered, menu, &QMenu::close);
  menu->popup(games_tree->viewport()->mapToGlobal(pos));
}

// The pick is drawn from every game id in the database, not just the listed rows. If the chosen
// game is hidden by the filter, the selection is cleared instead.
void StudyGamesMainWindow::_select_random_game() {
  const std::vector<std::int64_t> ids = load_game_ids(*games_db->conn);
  if (ids.empty()) {
    dialogs().information(this, tavo::tr("info"), tavo::tr("no_games_in_database"));
    return;
  }
  // The bounds are inclusive: with 5 ids the index falls in 0..4.
  const auto pick = static_cast<std::size_t>(random::uniform_int(0, static_cast<long>(ids.size()) - 1));
  if (!_select_game_by_id(ids[pick])) games_tree->selectionModel()->clearSelection();
}

// A read-only window refuses the import before any file dialog opens.
void StudyGamesMainWindow::_import_sgf() {
  if (_refuse_when_read_only()) return;
  const std::string file =
      dialogs().open_file(this, tavo::tr("select_sgf_file"), tavo::tr("sgf_file_filter"));
  if (file.empty()) return;
  // An archive chosen under "All files" is imported as an archive rather than refused as text.
  if (has_extension(file, ".zip")) {
    import_paths({fs::path(file)});
    return;
  }
  _import_sgf_path(file);
}

// Imports one text SGF file. On success the list is reloaded and the new game's id is reported. A
// failure that lasting_failure classifies adds the reason text for the games file; any other
// failure shows only the error.
void StudyGamesMainWindow::_import_sgf_path(const fs::path& file) {
  try {
    const std::int64_t id = import_sgf_text_file(*games_db, file);
    _load_game_list();
    dialogs().information(this, tavo::tr("success"), trf("game_imported", {{"id", std::to_string(id)}}));
  } catch (const std::exception& e) {
    logger()->error("Import of {} failed: {}", file.string(), e.what());
    const DbFailure failure = lasting_failure(e);
    if (failure == DbFailure::None) {
      dialogs().error(this, tavo::tr("error"), trf("import_game_failed", {{"error", e.what()}}));
    } else {
      dialogs().error(this, tavo::tr("error"),
                      format_message(tavo::tr("import_failed_reason"),
                                     {{"error", e.what()}, {"reason", _failure_text(failure, games_db->path())}}));
    }
  }
}

// The folder string is captured by reference, which holds because the plan is built within this
// call.
void StudyGamesMainWindow::_import_folder() {
  if (_refuse_when_read_only()) return;
  const std::string folder = dialogs().open_folder(this, tavo::tr("select_sgf_folder"), "");
  if (folder.empty()) return;
  _import_with_progress([&folder] { return ImportPlan{sgf_files_in_folder(folder), {}}; });
}

// A single regular .sgf file takes the simple path without a progress dialog. Anything else, such
// as several files, folders or archives, goes through a planned import. The error_code overload of
// is_regular_file reports failure by returning false rather than throwing.
void StudyGamesMainWindow::import_paths(const std::vector<fs::path>& paths) {
  if (_refuse_when_read_only()) return;
  std::error_code ec;
  if (paths.size() == 1 && fs::is_regular_file(paths[0], ec) && has_extension(paths[0], ".sgf")) {
    _import_sgf_path(paths[0]);
    return;
  }
  _import_with_progress([&paths] { return plan_import(paths); });
}

// The progress dialog is scoped to the import itself, so it is gone before the list reloads and
// the result message appears. A storage stop is reported ahead of a cancel, and both show the
// count already imported.
void StudyGamesMainWindow::_import_with_progress(const std::function<ImportPlan()>& make_plan) {
  try {
    const ImportPlan plan = make_plan();
    if (plan.empty()) {
      dialogs().information(this, tavo::tr("info"), tavo::tr("no_sgf_files_found"));
      return;
    }
    BatchImportResult result;
    {
      ImportProgressDialog progress(this);
      result = run_import_plan(*games_db, plan, progress.step());
    }
    _load_game_list();
    if (result.stopped != DbFailure::None)
      dialogs().warning(this, tavo::tr("import_stopped_title"),
                        format_message(tavo::tr("import_stopped_text"),
                                       {{"imported", std::to_string(result.imported)},
                                        {"left", std::to_string(result.left)},
                                        {"reason", _failure_text(result.stopped, games_db->path())}}));
    else if (result.cancelled)
      dialogs().information(this, tavo::tr("info"),
                           trp("import_cancelled", result.imported, {{"count", std::to_string(result.imported)}}));
    else
      dialogs().information(this, tavo::tr("success"),
                           trp("imported_games", result.imported, {{"count", std::to_string(result.imported)}}));
  } catch (const std::exception& e) {
    logger()->error("Import failed: {}", e.what());
    dialogs().error(this, tavo::tr("error"), trf("import_folder_failed", {{"error", e.what()}}));
  }
}

void StudyGamesMainWindow::open_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> found;
  std::vector<std::string> missing;
  std::error_code ec;
  for (const fs::path& p : paths) {
    if (fs::exists(p, ec))
      found.push_back(p);
    else
      missing.push_back(p.string());
  }
  if (!missing.empty()) {
    std::string text = tavo::tr("paths_not_found");
    for (const std::string& m : missing) text += "\n" + m;
    dialogs().warning(this, tavo::tr("warning"), text);
  }
  if (found.empty()) return;
  const auto newest_id = [this] {
    // COALESCE makes an empty table give 0, so the first imported game counts as new.
    SQLite::Statement q(*games_db->conn, "SELECT COALESCE(MAX(Game_ID), 0) FROM Games");
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
  };
  const std::int64_t before = newest_id();
  import_paths(found);
  // The first game the import added; a file already in the list selects its stored copy.
  std::optional<std::int64_t> first;
  {
    // The lowest id above the earlier maximum; NULL when the import added nothing.
    SQLite::Statement q(*games_db->conn, "SELECT MIN(Game_ID) FROM Games WHERE Game_ID > ?");
    q.bind(1, before);
    if (q.executeStep() && !q.getColumn(0).isNull()) first = q.getColumn(0).getInt64();
  }
  if (!first && fs::is_regular_file(found.front(), ec) && has_extension(found.front(), ".sgf")) {
    try {
      const std::string hash =
          GamesDatabase::generate_move_hash(GamesDatabase::extract_main_line(whole_file(found.front())));
      if (const std::optional<Row> stored = games_db->find_duplicate_by_hash(hash))
        first = stored->get_int("Game_ID");
    } catch (const std::exception& e) {
      logger()->warn("No stored copy of {} looked up: {}", found.front().string(), e.what());
    }
  }
  if (first) _select_game_by_id(*first);
}

namespace {

// Drops URLs that are not local files; null or URL-less data gives an empty list.
std::vector<fs::path> local_paths(const QMimeData* mime) {
  std::vector<fs::path> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace

// Leaving the event unaccepted refuses the drag. One importable path among those dragged is enough
// to accept it.
void StudyGamesMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only on the games panel: a drop during a study would change the list under it.
  if (is_studying) return;
  for (const fs::path& p : local_paths(event->mimeData())) {
    if (is_importable_path(p)) {
      event->acceptProposedAction();
      return;
    }
  }
}

// Only importable paths are passed on. If none remain, the drop is left unaccepted and nothing is
// imported.
void StudyGamesMainWindow::dropEvent(QDropEvent* event) {
  if (is_studying) return;
  std::vector<fs::path> paths;
  for (const fs::path& p : local_paths(event->mimeData()))
    if (is_importable_path(p)) paths.push_back(p);
  if (paths.empty()) return;
  event->acceptProposedAction();
  import_paths(paths);
}

}  // namespace tavo
