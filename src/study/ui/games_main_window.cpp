// Construction, layout of both panels, title and sign-in line, placement, language switch
// and closing of the main window.
#include "study/ui/games_main_window.h"
#include "study/ui/sign_in_dialogs.h"

#include "study/auth/auth_manager.h"
#include "study/remote/server_config.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "games_db/games_db.h"
#include "study/core/game_study_controller.h"
#include "study/core/mistake_review.h"
#include "study/core/mistakes.h"
#include "study/core/window_layout.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/storage/data_folder.h"
#include "study/ui/board2_manager.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_list_model.h"
#include "study/ui/main_window_widgets.h"
#include "study/ui/position_search_window.h"
#include "study/ui/scene_canvas.h"
#include "study/ui/study_timers.h"
#include "support/log.h"

namespace tavo {
namespace {

using ui::decoration_of;

// Every log line of this window goes to the "games_main_window" channel.
auto logger() { return log::get("games_main_window"); }

// The games panel's margins and frame around its list.
constexpr int kGamesPanelMarginW = 40;
// The main window's least width and height where the screen has room for them.
constexpr int kMinStudyWindow = 600;

// A whole number as the settings table stores it; `fallback` (with a warning) when the text is
// not one, so that a damaged row cannot stop the program from starting.
int parse_whole(const std::string& key, const std::string& text, int fallback) {
  // Spaces and tabs are trimmed from both ends. For example, " +42\t" becomes "42" and parses to
  // 42.
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // std::from_chars accepts a leading minus but not a plus, so a single plus is dropped first. A
  // value like "-3" still parses to -3.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // All three ways of failing take the fallback: empty text, a failed parse (including out of
  // range for int), or trailing characters. For example, "12abc" stops after 12 and is rejected.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    logger()->warn("Setting {} is not a whole number: '{}'; using {}", key, text, fallback);
    return fallback;
  }
  return value;
}

}  // namespace

StudyGamesMainWindow::StudyGamesMainWindow(QWidget* parent, MainWindowOptions options)
    : QMainWindow(parent), options_(std::move(options)) {
  // An injected service is only borrowed. Otherwise own_dialogs_ holds a QtDialogs for the
  // window's lifetime, and dialogs_ points at it either way. It is set first because later steps
  // may show boxes.
  if (options_.dialogs != nullptr) {
    dialogs_ = options_.dialogs;
  } else {
    own_dialogs_ = std::make_unique<QtDialogs>();
    dialogs_ = own_dialogs_.get();
  }
  ui::install_font_fallbacks();
  ui::use_qt_translations(Localization::get_language());
  setObjectName("studyGamesMainWindow");

  setWindowTitle(QString::fromStdString(window_title_for({})));
  resize(700, 820);
  setMinimumSize(600, 600);

  // Options can redirect each database; otherwise the storage folder's default paths are used.
  const std::filesystem::path games_path = options_.games_db_path.value_or(storage::games_db_path());
  logger()->info("Using games database at: {}", games_path.string());
  // Name the file in the error: "file is not a database" alone does not tell the user which.
  const auto opened = [](const std::filesystem::path& path, auto open) {
    try {
      return open(path);
    } catch (const std::exception& e) {
      throw std::runtime_error(path.string() + ": " + e.what());
    }
  };
  // Nothing may be written when the start found a full disk, a read-only folder or a damaged file.
  const bool read_only = options_.read_only.has_value();
  games_db = opened(games_path, [read_only](const auto& p) {
    return read_only ? std::make_unique<GamesDatabase>(p, GamesDatabase::ReadOnly{}) : std::make_unique<GamesDatabase>(p);
  });

  study_db = opened(options_.study_db_path.value_or(storage::study_db_path()), [read_only](const auto& p) {
    return read_only ? std::make_unique<StudyDatabase>(p, StudyDatabase::ReadOnly{}) : std::make_unique<StudyDatabase>(p);
  });
  // The server settings are read from the study database before the auth manager below is created.
  remote::configure_from(*study_db);
  try {
    // The mistake deck uses the study database's connection and current owner. In a writable
    // window any SQLite error here stops construction.
    mistakes = std::make_unique<MistakeStore>(study_db->connection(), study_db->owner());
  } catch (const SQLite::Exception& e) {
    if (!read_only) throw;
    // A history read as it stands may lack the deck's tables: an empty deck, never saved.
    static std::vector<std::unique_ptr<SQLite::Database>> empty_decks;
    logger()->warn("The mistake deck of {} is not read: {}", study_db->path().string(), e.what());
    empty_decks.push_back(std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE));
    mistakes = std::make_unique<MistakeStore>(*empty_decks.back(), study_db->owner());
  }
  // Only the exact text "true" enables the mistake deck; a missing setting counts as "true".
  mistakes_enabled = study_db->get_setting("mistakes_enabled", "true").value_or("true") == "true";
  // A shared auth manager is borrowed. Otherwise own_auth_ owns a new one, and auth_manager points
  // at it either way.
  if (options_.auth_manager) {
    auth_manager = options_.auth_manager;
    logger()->info("Using shared auth_manager from main window");
  } else {
    own_auth_ = std::make_unique<AuthManager>();
    auth_manager = own_auth_.get();
    logger()->info("Created new auth_manager");
  }

  // The records shown from the start are those of whoever is signed in.
  _use_signed_in_owner(true);
  // Settings come before _create_ui, which reads them. For example, the replay board's canvas is
  // sized from board2_size.
  _load_settings();
  _load_active_sr_session();
  _create_ui();
  _load_game_list();
  _update_window_title();
  {
    // Wide enough for every column of the list, and never larger than the screen.
    const QRect area = _screen_area();
    const QSize frame = decoration_of(*this);
    const int list_w = _fit_games_columns() + kGamesPanelMarginW;
    resize(std::min(std::max(width(), list_w), area.width() - frame.width()),
           std::min(height(), area.height() - frame.height()));
  }

  setAcceptDrops(true);
  // Manual timing is switched on before the first schedule call below, so that call follows it
  // too.
  if (options_.manual_timers) study_timers().set_manual(true);
  // The first progress sync runs 1500 ms after construction, not during it.
  study_timers().schedule(1500, [this] { _sync_progress(); });
}

StudyGamesMainWindow::~StudyGamesMainWindow() = default;

void StudyGamesMainWindow::_load_settings() {
  // All settings are read in one query. The three lambdas below only look keys up in this map, and
  // a missing key gives its fallback.
  const std::map<std::string, std::string> all = study_db->get_all_settings();
  auto text = [&](const char* key, const char* fallback) {
    const auto it = all.find(key);
    return it == all.end() ? std::string(fallback) : it->second;
  };
  auto whole = [&](const char* key, int fallback) {
    const auto it = all.find(key);
    return it == all.end() ? fallback : parse_whole(key, it->second, fallback);
  };
  // Only the exact text "true" counts as true. "True" or "1" read as false, even where the
  // fallback is true.
  auto flag = [&](const char* key, bool fallback) {
    const auto it = all.find(key);
    return it == all.end() ? fallback : it->second == "true";
  };
  diagram_mode = text("diagram_mode", "all");
  // Some keys differ from the fields they fill; for example, "diagram_moves_count" feeds
  // moves_per_diagram.
  moves_per_diagram = whole("diagram_moves_count", 25);
  board1_size = whole("board1_size", 1000);
  board2_size = whole("board2_size", 600);
  hint_size = whole("hint_size", 5);
  max_attempts = whole("max_attempts", 3);
  hide_move_numbers = flag("hide_move_numbers", false);
  hint_board1_enabled = flag("hint_board1_enabled", true);
  hint_board1_size = whole("hint_board1_size", 5);
  hint_board2_enabled = flag("hint_board2_enabled", true);
  hint_board2_size = whole("hint_board2_size", 5);
  hint_board2_after = whole("hint_board2_after", 2);
  hint_board2_reduce_per_attempt = whole("hint_board2_reduce_per_attempt", 0);
  show_wrong_click_hint = flag("show_wrong_click_hint", true);
  wrong_click_keep_all = flag("wrong_click_keep_all", false);
  game_mode = text("game_mode", "full_study");
  play_as_color = text("play_as_color", "both");
  sequential_chunk_size = whole("sequential_chunk_size", 10);
  diagram_continue_numbering = flag("diagram_continue_numbering", false);
  diagram_smart_digits = flag("diagram_smart_digits", true);
  show_coordinates = flag("show_coordinates", true);
  coordinate_style = text("coordinate_style", "numeric_alpha");
  last_move_marker = text("last_move_marker", "circle");
  guess_initial_hint_size = whole("guess_initial_hint_size", 5);
  guess_hint_reduce_per_attempt = whole("guess_hint_reduce_per_attempt", 1);
  guess_auto_place_after = whole("guess_auto_place_after", 3);
  logger()->info("Settings loaded: Board 1 {} px, Board 2 {} px, mode {}", board1_size, board2_size,
                 game_mode);
}

// Builds the menu and both panels again from scratch. It runs at start and after a language
// change, and its update calls come last because they need the new widgets.
void StudyGamesMainWindow::_create_ui() {
  _create_menu();
  auto* content = new QWidget;
  content->setObjectName("mainContent");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  games_panel = _create_games_panel();
  study_panel = _create_study_panel();
  layout->addWidget(games_panel);
  layout->addWidget(study_panel);
  // The old content may be the sender of the signal that brought us here.
  if (QWidget* old = takeCentralWidget()) old->deleteLater();
  setCentralWidget(content);
  // Showing the games panel also hides the study panel and refreshes the history columns.
  _show_games_panel();
  _update_mistakes_button();
  _update_user_info();
  _update_statistics_summary();
  // The read-only state is applied after every widget exists, so that it reaches all of them.
  _apply_read_only();
  _show_busy_row();
}

QWidget* StudyGamesMainWindow::_create_games_panel() {
  using namespace ui;
  auto* panel = new QWidget;
  panel->setObjectName("gamesPanel");
  panel->setFont(arial(10));
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(0);

  title_label = new QLabel(qtr("study_games_title"));
  title_label->setObjectName("titleLabel");
  title_label->setFont(arial(24, true));
  title_label->setAlignment(Qt::AlignCenter);
  v->addSpacing(20);
  v->addWidget(title_label);
  v->addSpacing(20);

  user_info_label = new QLabel;
  user_info_label->setObjectName("userInfoLabel");
  user_info_label->setFont(arial(10));
  user_info_label->setAlignment(Qt::AlignCenter);
  v->addSpacing(5);
  v->addWidget(user_info_label);
  v->addSpacing(5);

  game_select_box = new QGroupBox(qtr("select_game"));
  game_select_box->setObjectName("gameSelectBox");
  auto* box = new QVBoxLayout(game_select_box);
  box->setContentsMargins(15, 15, 15, 15);
  box->setSpacing(6);
  v->addSpacing(20);
  v->addWidget(game_select_box, 1);
  v->addSpacing(20);

  // Source row.
  {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(qtr("games_source") + ":"));
    local_source_radio = new QRadioButton(qtr("local_games"));
    local_source_radio->setObjectName("localSourceRadio");
    server_source_radio = new QRadioButton(qtr("server_games"));
    server_source_radio->setObjectName("serverSourceRadio");
    source_group = new QButtonGroup(panel);
    source_group->addButton(local_source_radio);
    source_group->addButton(server_source_radio);
    (games_source == "server" ? server_source_radio : local_source_radio)->setChecked(true);
    source_note_label = grey_label(QString());
    source_note_label->setObjectName("sourceNoteLabel");
    row->addWidget(local_source_radio);
    row->addWidget(server_source_radio);
    row->addWidget(source_note_label, 1);
    box->addLayout(row);
    // Each slot is wrapped with a translated operation name, which is the name an error report
    // would use for it.
    connect(source_group, &QButtonGroup::buttonClicked, this,
            _handler(tavo::tr("op_switch_source"), [this] { _games_source_changed(); }));
  }

  // Collection row and server search row (shown for the server source).
  {
    collection_row = new QWidget;
    collection_row->setObjectName("collectionRow");
    auto* row = new QHBoxLayout(collection_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(qtr("collection") + ":"));
    collection_combo = new QComboBox;
    collection_combo->setObjectName("collectionCombo");
    collection_combo->addItem(qtr("all_games"));
    // Shrinks in a narrow window; the description beside it wraps instead of running under it.
    collection_combo->setMinimumWidth(chars_wide(collection_combo, 18) + 24);
    collection_combo->setMaximumWidth(chars_wide(collection_combo, 34) + 24);
    row->addWidget(collection_combo, 1);
    collection_description_label = grey_label(QString());
    collection_description_label->setTextFormat(Qt::PlainText);  // the server's own text
    collection_description_label->setObjectName("collectionDescriptionLabel");
    collection_description_label->setWordWrap(true);
    row->addWidget(collection_description_label, 1);
    box->addWidget(collection_row);
    // activated fires only on a user's choice, not when code changes the selection. A new
    // collection searches from page 1.
    connect(collection_combo, &QComboBox::activated, this, _handler(tavo::tr("op_server_search"), [this] { _server_search(1); }));

    server_search_row = new QWidget;
    server_search_row->setObjectName("serverSearchRow");
    auto* srow = new QHBoxLayout(server_search_row);
    srow->setContentsMargins(0, 0, 0, 0);
    // A null key adds no label, so the year-to field sits right after year-from under the single
    // "years" label.
    auto entry = [&](const char* key, QLineEdit*& field, const char* name, int chars) {
      if (key != nullptr) srow->addWidget(new QLabel(qtr(key) + ":"));
      field = new QLineEdit;
      field->setObjectName(name);
      // Narrow windows shrink the fields rather than letting them run over their labels.
      field->setMinimumWidth(chars_wide(field, (chars + 1) / 2) + 10);
      field->setMaximumWidth(chars_wide(field, chars) + 10);
      srow->addWidget(field);
      connect(field, &QLineEdit::returnPressed, this, _handler(tavo::tr("op_server_search"), [this] { _server_search(1); }));
    };
    entry("player", player_entry, "playerEntry", 16);
    entry("tournament", tournament_entry, "tournamentEntry", 16);
    entry("years", year_from_entry, "yearFromEntry", 5);
    entry(nullptr, year_to_entry, "yearToEntry", 5);
    server_search_button = new QPushButton(qtr("search"));
    server_search_button->setObjectName("serverSearchButton");
    srow->addWidget(server_search_button);
    srow->addStretch(1);
    box->addWidget(server_search_row);
    connect(server_search_button, &QPushButton::clicked, this,
            _handler(tavo::tr("op_server_search"), [this] { _server_search(1); }));
  }

  // Filter row (local source).
  {
    filter_row = new QWidget;
    filter_row->setObjectName("filterRow");
    auto* row = new QHBoxLayout(filter_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(qtr("filter") + ":"));
    filter_entry = new QLineEdit;
    filter_entry->setObjectName("filterEntry");
    filter_entry->setMinimumWidth(chars_wide(filter_entry, 20));
    filter_entry->setMaximumWidth(chars_wide(filter_entry, 30) + 10);
    row->addWidget(filter_entry, 1);
    clear_filter_button = new QPushButton(qtr("clear"));
    clear_filter_button->setObjectName("clearFilterButton");
    set_button_chars(clear_filter_button, 8);
    row->addWidget(clear_filter_button);
    row->addSpacing(20);
    row->addWidget(new QLabel(qtr("sort_by") + ":"));
    sort_combo = new QComboBox;
    sort_combo->setObjectName("sortCombo");
    // The columns under their headings' names; the stored code rides along as the item's data.
    for (std::string_view code : game_list_column_codes()) {
      const std::string key(code);
      sort_combo->addItem(QString::fromStdString(tavo::tr(key)), QString::fromStdString(key));
    }
    sort_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(sort_combo);
    desc_check = new QCheckBox(qtr("desc"));
    desc_check->setObjectName("descCheck");
    row->addWidget(desc_check);
    row->addStretch(1);
    box->addWidget(filter_row);
    const std::string filtering = "Filtering the games list";
    // textEdited fires only for the user's typing, so text set from code does not refilter. The
    // sort combo's activated also ignores changes made in code, but toggled fires for those as
    // well.
    connect(filter_entry, &QLineEdit::textEdited, this, _handler(filtering, [this] { _apply_filter(); }));
    connect(clear_filter_button, &QPushButton::clicked, this, _handler(filtering, [this] { _clear_filter(); }));
    connect(sort_combo, &QComboBox::activated, this, _handler(filtering, [this] { _apply_filter(); }));
    connect(desc_check, &QCheckBox::toggled, this, _handler(filtering, [this] { _apply_filter(); }));
  }

  // The list.
  {
    games_model = new GamesListModel(panel);
    games_tree = new QTreeView;
    games_tree->setObjectName("gamesTree");
    games_tree->setModel(games_model);
    games_tree->setRootIsDecorated(false);
    games_tree->setItemsExpandable(false);
    games_tree->setUniformRowHeights(true);
    games_tree->setAllColumnsShowFocus(true);
    games_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    games_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    games_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    games_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    games_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = games_tree->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    // One width per column, in the Column order, ten in all.
    static constexpr int kWidths[] = {40, 105, 105, 50, 75, 170, 75, 55, 45, 75};
    // A heading longer than its column (as some translations are) widens the column.
    const QFontMetrics heading_metrics(header->font());
    for (int c = 0; c < GamesListModel::ColumnCount; ++c) {
      const int heading = heading_metrics.horizontalAdvance(games_model->headerData(c, Qt::Horizontal).toString());
      // For example, a 60 px heading over the 40 px Id column gives that column 74 px.
      games_tree->setColumnWidth(c, std::max(kWidths[c], heading + 14));
    }
    // The event column gives and takes the width the others leave, so that the list fits the
    // window without a horizontal scroll bar.
    header->setSectionResizeMode(GamesListModel::Event, QHeaderView::Stretch);
    // No column can be dragged narrower than 30 px.
    header->setMinimumSectionSize(30);
    box->addWidget(games_tree, 1);
    // Slots that need the signal's argument call _run_handler themselves, so that a thrown
    // std::exception becomes an error box naming the operation.
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
      _run_handler(tavo::tr("op_sort_list"), [this, section] {
        // The clicked section maps to its column code in the same order as the columns.
        _sort_games_by(std::string(game_list_column_codes()[static_cast<std::size_t>(section)]));
      });
    });
    connect(games_tree, &QTreeView::doubleClicked, this, _handler(tavo::tr("op_start_study"), [this] { _start_study(); }));
    connect(games_tree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
      _run_handler(tavo::tr("op_game_menu"), [this, pos] { _show_game_context_menu(pos); });
    });
  }

  // Pages row (server source), below the list.
  {
    server_pages_row = new QWidget;
    server_pages_row->setObjectName("serverPagesRow");
    auto* row = new QHBoxLayout(server_pages_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    page_prev_button = new QPushButton("‹");
    page_prev_button->setObjectName("pagePrevButton");
    set_button_chars(page_prev_button, 3);
    page_label = new QLabel;
    page_label->setObjectName("pageLabel");
    page_next_button = new QPushButton("›");
    page_next_button->setObjectName("pageNextButton");
    set_button_chars(page_next_button, 3);
    // Until a page has come, neither arrow leads anywhere.
    page_prev_button->setEnabled(false);
    page_next_button->setEnabled(false);
    row->addWidget(page_prev_button);
    row->addWidget(page_label);
    row->addWidget(page_next_button);
    row->addStretch(1);
    box->addWidget(server_pages_row);
    // The arrows step one page from server_page, the page the last search showed.
    connect(page_prev_button, &QPushButton::clicked, this,
            _handler(tavo::tr("op_server_search"), [this] { _server_search(server_page - 1); }));
    connect(page_next_button, &QPushButton::clicked, this,
            _handler(tavo::tr("op_server_search"), [this] { _server_search(server_page + 1); }));
  }

  // Busy row: a server call running in the background, with its Cancel.
  {
    busy_row = new QWidget;
    busy_row->setObjectName("busyRow");
    auto* row = new QHBoxLayout(busy_row);
    row->setContentsMargins(0, 0, 0, 0);
    busy_label = new QLabel;
    busy_label->setObjectName("busyLabel");
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);  // no known length: the bar moves to show the wait goes on
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    busy_cancel_button = new QPushButton(qtr("cancel"));
    busy_cancel_button->setObjectName("busyCancelButton");
    row->addWidget(busy_label, 1);
    row->addWidget(bar);
    row->addWidget(busy_cancel_button);
    box->addWidget(busy_row);
    busy_row->setVisible(false);
    // Cancel is connected without an error handler around it.
    connect(busy_cancel_button, &QPushButton::clicked, this, [this] { _cancel_network_call(); });
  }

  // The three button rows.
  {
    auto* frame = new QWidget;
    frame->setObjectName("quickButtons");
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto add_row = [&] {
      auto* row = new QHBoxLayout;
      row->setSpacing(2);
      row->addStretch(1);
      rows->addLayout(row);
      return row;
    };
    auto button = [&](QHBoxLayout* row, QPushButton*& field, const char* name, const QString& text,
                      int chars) {
      field = new QPushButton(text);
      field->setObjectName(name);
      set_button_chars(field, chars);
      row->addWidget(field);
    };
    QHBoxLayout* r1 = add_row();
    button(r1, full_study_button, "fullStudyButton", "📚 " + qtr("full_study_short"), 20);
    button(r1, guess_next_button, "guessNextButton", "🎯 " + qtr("guess_next_move"), 20);
    button(r1, sequential_button, "sequentialButton", "🧠 " + qtr("sequential_short"), 18);
    r1->addStretch(1);
    QHBoxLayout* r2 = add_row();
    button(r2, spaced_repetition_button, "spacedRepetitionButton", "🎓 " + qtr("spaced_repetition"), 20);
    button(r2, view_game_button, "viewGameButton", "👁 " + qtr("view_game"), 20);
    button(r2, random_game_button, "randomGameButton", "🎲 " + qtr("random_game"), 18);
    r2->addStretch(1);
    QHBoxLayout* r3 = add_row();
    button(r3, continue_session_button, "continueSessionButton", "▶ " + qtr("continue_session"), 20);
    // Its caption and state belong to the mistake deck; this is the caption before its count is known.
    button(r3, mistakes_button, "mistakesButton", "🔁 " + qtr("repeat_mistakes"), 26);
    r3->addStretch(1);
    // Every button in the three rows gets one shared height.
    same_height(frame->findChildren<QPushButton*>());
    v->addSpacing(10);
    v->addWidget(frame);
    v->addSpacing(10);
    // A shorthand for connecting a button's click through the error-reporting wrapper with its
    // operation name.
    const auto on_click = [this](QPushButton* b, const std::string& operation, auto fn) {
      connect(b, &QPushButton::clicked, this, _handler(operation, std::move(fn)));
    };
    // The three quick buttons pass mode codes matching the values stored under the "game_mode"
    // setting.
    on_click(full_study_button, tavo::tr("op_full_study"), [this] { _quick_start_mode("full_study"); });
    on_click(guess_next_button, tavo::tr("op_guess_next"), [this] { _quick_start_mode("guess_next_move"); });
    on_click(sequential_button, tavo::tr("op_sequential"), [this] { _quick_start_mode("sequential_memorization"); });
    on_click(spaced_repetition_button, tavo::tr("op_spaced"), [this] { _start_spaced_repetition(); });
    on_click(view_game_button, tavo::tr("op_view_game"), [this] { _view_game(); });
    on_click(random_game_button, tavo::tr("op_random_game"), [this] { _select_random_game(); });
    on_click(continue_session_button, tavo::tr("op_continue_session"), [this] { _continue_session(); });
    on_click(mistakes_button, tavo::tr("op_mistake_review"), [this] { _start_mistake_review(); });
  }

  // Statistics box.
  {
    auto* stats_box = new QGroupBox(qtr("statistics_summary"));
    stats_box->setObjectName("statisticsBox");
    auto* s = new QVBoxLayout(stats_box);
    s->setContentsMargins(10, 10, 10, 10);
    stats_summary_label = new QLabel(qtr("no_statistics_yet"));
    stats_summary_label->setObjectName("statsSummaryLabel");
    stats_summary_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    s->addWidget(stats_summary_label);
    v->addWidget(stats_box);
  }
  return panel;
}

QWidget* StudyGamesMainWindow::_create_study_panel() {
  using namespace ui;
  auto* panel = new QWidget;
  panel->setObjectName("studyPanel");
  panel->setFont(arial(10));
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(5, 5, 5, 5);
  v->setSpacing(0);

  game_info_label = new QLabel;
  game_info_label->setObjectName("gameInfoLabel");
  game_info_label->setFont(arial(10, true));
  set_text_color(game_info_label, kBlue);
  game_info_label->setAlignment(Qt::AlignCenter);
  // A series game's line is long; it breaks rather than runs off both sides.
  game_info_label->setWordWrap(true);
  v->addWidget(game_info_label);

  board2_frame = new QFrame;
  board2_frame->setObjectName("board2Frame");
  auto* board_layout = new QVBoxLayout(board2_frame);
  board_layout->setContentsMargins(0, 0, 0, 0);
  // The canvas is square, at the board size that fits the current screen rather than the stored
  // setting.
  board2_canvas = new SceneCanvas(_shown_board2_size(), _shown_board2_size());
  board2_canvas->setObjectName("board2Canvas");
  board2_canvas->set_background("#DCB35C");
  board_layout->addWidget(board2_canvas);
  v->addSpacing(5);
  v->addWidget(board2_frame, 0, Qt::AlignHCenter);
  v->addSpacing(2);

  auto* nav1 = new QHBoxLayout;
  nav1->setSpacing(1);
  nav1->addStretch(1);
  // The loop below runs over nav_buttons, so both arrays need as many entries as it has.
  static constexpr const char* kNavTexts[] = {"⏮", "◀◀", "◀", "▶", "▶▶", "⏭"};
  static constexpr const char* kNavNames[] = {"navStartButton", "navBack10Button", "navBackButton",
                                              "navForwardButton", "navForward10Button", "navEndButton"};
  for (std::size_t i = 0; i < nav_buttons.size(); ++i) {
    nav_buttons[i] = new QPushButton(QString::fromUtf8(kNavTexts[i]));
    nav_buttons[i]->setObjectName(kNavNames[i]);
    set_button_chars(nav_buttons[i], 4);
    // Every navigation button starts disabled, as do the auto, back, pause and finish buttons
    // below.
    nav_buttons[i]->setEnabled(false);
    nav1->addWidget(nav_buttons[i]);
  }
  nav1->addStretch(1);
  v->addLayout(nav1);
  same_height(QList<QPushButton*>(nav_buttons.begin(), nav_buttons.end()));

  auto* nav2 = new QHBoxLayout;
  nav2->setSpacing(1);
  nav2->addStretch(1);
  auto_button = new QPushButton(qtr("auto_button"));
  auto_button->setObjectName("autoButton");
  back_button = new QPushButton(qtr("back_button"));
  back_button->setObjectName("backButton");
  for (QPushButton* b : {auto_button, back_button}) {
    set_button_chars(b, 10);
    b->setEnabled(false);
    nav2->addWidget(b);
  }
  nav2->addStretch(1);
  v->addLayout(nav2);

  auto* session_box = new QGroupBox(qtr("session"));
  session_box->setObjectName("sessionBox");
  auto* s = new QVBoxLayout(session_box);
  s->setContentsMargins(5, 5, 5, 5);
  auto* stats_row = new QHBoxLayout;
  timer_label = new QLabel(qtr("time_zero"));
  timer_label->setObjectName("timerLabel");
  timer_label->setFont(arial(11, true));
  set_text_color(timer_label, kBlue);
  attempt_stats_label = new QLabel(qtr("attempt_stats_initial"));
  attempt_stats_label->setObjectName("attemptStatsLabel");
  attempt_stats_label->setFont(arial(9));
  // A narrow window (a small screen's smaller board) breaks the line rather than cut it.
  attempt_stats_label->setWordWrap(true);
  stats_row->addWidget(timer_label);
  stats_row->addSpacing(10);
  stats_row->addWidget(attempt_stats_label, 1);
  s->addLayout(stats_row);

  button_frame = new QWidget;
  button_frame->setObjectName("sessionButtonFrame");
  auto* buttons = new QHBoxLayout(button_frame);
  buttons->setContentsMargins(0, 2, 0, 2);
  pause_button = new QPushButton("⏸ " + qtr("pause"));
  pause_button->setObjectName("pauseButton");
  finish_button = new QPushButton("✓ " + qtr("finish_session"));
  finish_button->setObjectName("finishButton");
  for (QPushButton* b : {pause_button, finish_button}) {
    set_button_chars(b, 15);
    b->setEnabled(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  s->addWidget(button_frame);

  feedback_label = new QLabel(qtr("select_game_to_start"));
  feedback_label->setObjectName("feedbackLabel");
  feedback_label->setFont(arial(9));
  feedback_label->setWordWrap(true);
  set_text_color(feedback_label, kGrey);
  s->addWidget(feedback_label);
  v->addWidget(session_box);
  v->addStretch(1);
  return panel;
}

void StudyGamesMainWindow::_show_games_panel() {
  if (study_panel != nullptr) study_panel->hide();
  if (games_panel != nullptr) games_panel->show();
  is_studying = false;
  // The window goes back to where and how large the user had it before the study.
  if (const std::optional<QRect> before = std::exchange(pre_study_geometry_, std::nullopt)) {
    resize(before->size());
    move(before->topLeft());
  }
  // Back from a study (or anything else that wrote sessions): the history columns catch up.
  _refresh_game_history();
}

void StudyGamesMainWindow::_show_study_panel() {
  if (games_panel != nullptr) games_panel->hide();
  if (study_panel != nullptr) study_panel->show();
  is_studying = true;
}

void StudyGamesMainWindow::_set_language(const std::string& code) {
  // The menu is rebuilt at once because it is visible in both panels.
  Localization::set_language(code);
  ui::use_qt_translations(Localization::get_language());
  _create_menu();
  // The search window keeps its shape and results; only its texts change.
  if (auto* search = qobject_cast<PositionSearchWindow*>(position_search_window_.data())) search->retranslate();
  // _create_ui ends by showing the games panel, so during a study only the menu and search window
  // change, and the panels keep their current language.
  if (is_studying) return;
  _create_ui();
  _load_game_list();
  _update_window_title();
}

int StudyGamesMainWindow::_shown_board2_size() const {
  // The stored size is reduced, where needed, to what the screen height and the window frame
  // leave.
  return fitting_replay_board(board2_size, _screen_area().height(), decoration_of(*this).height());
}

QRect StudyGamesMainWindow::_screen_area() const {
  // A fixed screen size from the options is placed at the origin, which makes the layout
  // independent of the real display.
  if (options_.screen_size) return QRect(QPoint(0, 0), *options_.screen_size);
  const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  // With no screen at all, a fixed 1280 by 1024 area is used.
  return s != nullptr ? s->availableGeometry() : QRect(0, 0, 1280, 1024);
}

void StudyGamesMainWindow::_position_windows() {
  // Pending layout first, so that the sizes below are not overridden by a late layout pass.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QRect area = _screen_area();
  // Only the first placement of a study records where the window stood, so placing again during
  // the same study keeps the pre-study geometry.
  if (!pre_study_geometry_) pre_study_geometry_ = QRect(pos(), size());
  const QSize main_frame = decoration_of(*this);
  auto* diagram = qobject_cast<DiagramWindow*>(current_study_window.data());
  const QSize diagram_frame = diagram != nullptr ? decoration_of(*diagram) : QSize();
  const int board2 = _shown_board2_size();
  // The main window's wanted size is the board plus the panel chrome, but never less than
  // kMinStudyWindow on either side.
  const StudyLayout layout = plan_study_layout(
      {area.x(), area.y(), area.width(), area.height()}, x(), y(),
      {std::max(kMinStudyWindow, board2 + STUDY_PANEL_CHROME_W), std::max(kMinStudyWindow, board2 + STUDY_PANEL_CHROME_H)},
      {main_frame.width(), main_frame.height()},
      diagram != nullptr, [diagram](int board) { return diagram->window_side_for(board); },
      {diagram_frame.width(), diagram_frame.height()}, board1_size);
  // The minimum size follows the plan when the plan is smaller than 600, so a small screen can
  // show a smaller window.
  setMinimumSize(std::min(kMinStudyWindow, layout.main.w), std::min(kMinStudyWindow, layout.main.h));
  resize(layout.main.w, layout.main.h);
  move(layout.main.x, layout.main.y);
  if (diagram != nullptr) {
    // The board keeps the chosen size in the setting; a screen too small for it shows it smaller.
    diagram->fit_board(layout.diagram_board);
    diagram->move(layout.diagram.x, layout.diagram.y);
    logger()->info("Windows placed: diagram {}x{}+{}+{}, main {}x{}+{}+{}", layout.diagram.w, layout.diagram.h,
                   layout.diagram.x, layout.diagram.y, layout.main.w, layout.main.h, layout.main.x, layout.main.y);
  }
}

std::string StudyGamesMainWindow::window_title_for(const SignInState& state) {
  // Without a user, the title is the catalogue title with the version filled in. With a user, it
  // becomes "<title> <version> - <user>", plus the offline suffix when offline.
  if (!state.user) return format_message(tavo::tr("study_games_window_title"), {{"version", VERSION}});
  std::string title = tavo::tr("study_games_title") + " " + VERSION + " - " + *state.user;
  if (state.offline) title += " " + tavo::tr("offline_suffix");
  return title;
}

void StudyGamesMainWindow::_update_window_title() {
  setWindowTitle(QString::fromStdString(window_title_for(_sign_in_state())));
}

void StudyGamesMainWindow::_update_user_info() {
  if (user_info_label == nullptr) return;
  const SignInState state = _sign_in_state();
  user_info_label->setToolTip({});
  // Three cases: an online account (with its sync state and a tooltip), an offline account, and no
  // sign-in.
  if (state.user && !state.offline) {
    // A server account: the line also tells how its sync stands.
    const bool failed = sync_status_.state() == SyncStatus::State::failed;
    user_info_label->setText(QString::fromStdString("👤 " + *state.user + (failed ? " ⚠ " : " ✓ ") + "· " +
                                                    sync_status_.line_text()));
    user_info_label->setToolTip(QString::fromStdString(sync_status_.tooltip()));
    ui::set_text_color(user_info_label, failed ? ui::kOrange : ui::kGreen);
  } else if (state.user) {
    user_info_label->setText(QString::fromStdString("👤 " + *state.user + " ✓"));
    ui::set_text_color(user_info_label, ui::kGreen);
  } else {
    user_info_label->setText("👤 " + ui::qtr("not_signed_in", "Not signed in"));
    ui::set_text_color(user_info_label, ui::kRed);
  }
}

SignInState StudyGamesMainWindow::_sign_in_state() const {
  // A missing auth manager counts as not signed in.
  if (!auth_manager || !auth_manager->is_logged_in()) return {};
  return {auth_manager->get_current_user(), auth_manager->is_offline_mode()};
}

void StudyGamesMainWindow::_sign_out() {
  if (!auth_manager) return;
  // Signed out here at once; the server is told in the background, so that a server that
  // does not answer cannot hold the window.
  const std::optional<std::string> token = auth_manager->_server_client().get_cached_token();
  if (const AuthResult r = auth_manager->logout_here(); r.warning) dialogs().warning(this, tavo::tr("warning"), *r.warning);
  // The account's sync is forgotten before the owner switches, so a late result cannot land under
  // the new owner.
  _forget_sync_state();
  _use_signed_in_owner();
  // With no cached token, there is nothing for the server to revoke, and no busy row is shown.
  if (!token) return;
  // A cancellable copy of the server settings: its cancel handle is shared by the busy row's
  // Cancel and the background call.
  const remote::ServerConfig server = auth_manager->server_config().cancellable();
  _begin_busy(tavo::tr("busy_signing_out"), server.cancel);
  // The revoke runs off the UI thread. Its bool result is ignored, and completion only ends the
  // busy row for that cancel handle.
  ui::run_in_background<bool>(
      this, [server, token] { ServerAuthClient::revoke_token(server, *token); return true; },
      [this, cancel = server.cancel](bool) { _end_busy(cancel); }, server.cancel);
}

void StudyGamesMainWindow::_forget_sync_state() {
  // A sync of the account that left may still be under way: its result is not this account's.
  if (sync_) sync_->abandon();
  // A pending sync retry is cancelled, so it cannot fire for the next account.
  if (sync_retry_id_) study_timers().cancel(*sync_retry_id_);
  sync_retry_id_.reset();
  sync_status_.reset();
}

std::string StudyGamesMainWindow::_signed_in_owner() const {
  const SignInState state = _sign_in_state();
  // An online account gets its own owner; signed out and offline both use OFFLINE_OWNER.
  return state.user && !state.offline ? account_owner(*state.user) : std::string(OFFLINE_OWNER);
}

void StudyGamesMainWindow::_use_signed_in_owner(bool at_start) {
  const std::string owner = _signed_in_owner();
  const std::string before = study_db->owner();
  bool claimed = false;
  try {
    // use_owner returns whether earlier records were given to this owner. If it throws, the user
    // is warned, and the database keeps whatever owner it then has.
    claimed = study_db->use_owner(owner);
  } catch (const std::exception& e) {
    logger()->error("Earlier study records not given to the account: {}", e.what());
    dialogs().warning(this, "Warning", e.what());
  }
  // The deck follows the owner the database actually has, not the one asked for, so the two agree
  // even after a failure.
  if (mistakes) mistakes->set_owner(study_db->owner());
  // An owner change after start makes the series, spaced-repetition session, deck button and
  // summary reload for the new owner.
  if (study_db->owner() != before && !at_start) {
    // The series, the deck and the games' history on screen were the previous owner's.
    _forget_series();
    _load_active_sr_session();
    _update_sr_menu_state();
    _update_mistakes_button();
    _update_statistics_summary();
  }
  if (!claimed) return;
  const std::string text =
      format_message(tavo::tr("records_claimed"), {{"name", _sign_in_state().user.value_or(owner)}});
  if (!at_start) {
    dialogs().information(this, tavo::tr("records_claimed_title"), text);
    return;
  }
  // Said over the window once it shows, not before it.
  QTimer::singleShot(0, this, [this, text] { dialogs().information(this, tavo::tr("records_claimed_title"), text); });
}

bool StudyGamesMainWindow::_refuse_account_change_during_study() {
  // Outside a study nothing is refused. During one, the user is told to finish first, and true
  // stops the caller.
  if (!is_studying) return false;
  dialogs().information(this, tavo::tr("account_change_title"), tavo::tr("finish_study_before_account_change"));
  return true;
}

void StudyGamesMainWindow::_show_login_dialog() {
  if (_refuse_account_change_during_study()) return;
  const SignInState before = _sign_in_state();
  if (auth_manager) {
    // The callback refreshes the window from inside the dialog. The same updates run again after
    // exec, for the case where the dialog ended without calling it.
    LoginDialog dialog(this, *auth_manager, [this] {
      _update_window_title();
      _update_user_info();
      _use_signed_in_owner();
      _load_game_list();
      _create_menu();
    }, dialogs());
    dialog.exec();
  }
  _create_menu();
  const SignInState after = _sign_in_state();
  // Sync state is dropped only when the user or the offline flag changed, so reopening the dialog
  // and cancelling leaves a running sync alone.
  if (after.user != before.user || after.offline != before.offline) _forget_sync_state();
  _use_signed_in_owner();
  if (after.user) {
    _update_user_info();
    _update_window_title();
    _load_game_list();
    // The account's deck and summaries come down at once, not only after the next study.
    _sync_progress();
  }
}

void StudyGamesMainWindow::_change_password() {
  const SignInState state = _sign_in_state();
  const std::optional<std::string> token =
      auth_manager != nullptr ? auth_manager->_server_client().get_cached_token() : std::nullopt;
  // Changing the password needs an online account with a cached token; otherwise the user gets an
  // explanation.
  if (!state.user || state.offline || !token) {
    dialogs().information(this, tavo::tr("change_password_title"), tavo::tr("change_password_offline"));
    return;
  }
  ChangePasswordDialog dialog(this, *state.user, auth_manager->server_config(), *token, dialogs());
  dialog.exec();
}

void StudyGamesMainWindow::_logout() {
  if (_refuse_account_change_during_study()) return;
  // Answering No or closing the box leaves the user signed in.
  if (!dialogs().ask_yes_no(this, tavo::tr("sign_out_menu"), tavo::tr("sign_out_question"), QuestionIcon::Question))
    return;
  _sign_out();
  // The title, user line, menu and list are refreshed after _sign_out has switched the owner.
  _update_window_title();
  _update_user_info();
  _create_menu();
  _load_game_list();
}

void StudyGamesMainWindow::_run_handler(const std::string& operation, const std::function<void()>& fn) {
  // Only std::exception is caught and reported; anything else thrown passes on to the caller.
  try {
    fn();
  } catch (const std::exception& e) {
    _report_failure(operation, e);
  }
}

void StudyGamesMainWindow::_report_failure(const std::string& operation, const std::exception& error) {
  const std::string what = error.what();
  std::vector<std::filesystem::path> files;
  // The file in the message, else the database whose connection holds this very error.
  for (const std::filesystem::path* p : {&games_db->path(), &study_db->path()})
    if (what.find(p->string()) != std::string::npos) files.push_back(*p);
  // A SQLite error that names no file is matched against each connection's last error: it belongs
  // to the connection whose message equals it.
  if (files.empty() && dynamic_cast<const SQLite::Exception*>(&error) != nullptr) {
    const auto failed_here = [&what](SQLite::Database* db) {
      return db != nullptr && db->getErrorCode() != SQLITE_OK && what == db->getErrorMsg();
    };
    if (failed_here(games_db->conn.get())) files.push_back(games_db->path());
    if (study_db->is_open() && failed_here(&study_db->connection())) files.push_back(study_db->path());
    // If neither connection claims the error, both files are listed.
    if (files.empty()) files = {games_db->path(), study_db->path()};
  }
  logger()->error("{} failed: {}", operation, what);
  std::string text = trf("operation_failed", {{"operation", operation}, {"error", what}});
  if (!files.empty()) {
    std::string names;
    for (std::size_t i = 0; i < files.size(); ++i) names += (i > 0 ? ", " : "") + files[i].string();
    // The key is picked by count: one file uses "failure_file", two use "failure_files".
    text += "\n\n" + trf(files.size() == 1 ? "failure_file" : "failure_files", {{"files", names}});
    // A full disk or a damaged file fails the next try too: say what would help.
    if (const DbFailure failure = lasting_failure(error); failure != DbFailure::None)
      text += "\n\n" + _failure_text(failure, files.front());
  }
  dialogs().error(this, tavo::tr("error"), text);
}

std::string StudyGamesMainWindow::_failure_text(DbFailure failure, const std::filesystem::path& file) const {
  return format_message(tavo::tr(failure_message_key(failure)), {{"file", file.string()}});
}

bool StudyGamesMainWindow::leave_study() {
  // Returns true when a study was open and its ending has been started.
  if (!is_studying) return false;
  // The button's own click runs the same steps as pressing it: back leaves view mode, and finish
  // ends a session. _finish_session is called directly only when neither button exists.
  if (view_mode && back_button != nullptr) {
    back_button->click();
  } else if (finish_button != nullptr) {
    finish_button->click();
  } else {
    _finish_session();
  }
  return true;
}

void StudyGamesMainWindow::_request_close() {
  // The series is paused before close, since close may be refused while a study is still open.
  _pause_series_before_exit();
  close();
}

bool StudyGamesMainWindow::_on_close() {
  // When a study is open, this close only ends the study and is refused, so the user must close
  // again to quit.
  if (leave_study()) return false;
  try {
    // Deleting the study window through the guarded pointer does nothing when it is already gone.
    delete current_study_window.data();
    if (timer_job) timer_job->stop();
    games_db->close();
    study_db->close();
    logger()->info("Study Games application closing");
  } catch (const std::exception& e) {
    // Errors while closing are only logged, so the window still closes.
    logger()->error("Error during close: {}", e.what());
  }
  return true;
}

void StudyGamesMainWindow::closeEvent(QCloseEvent* event) {
  if (!_on_close()) {
    // An ignored event keeps the window open, and closed is not emitted.
    event->ignore();
    return;
  }
  event->accept();
  emit closed();
}

}  // namespace tavo
