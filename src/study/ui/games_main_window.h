#pragma once
// The program's main window: the games panel for choosing a game, the study panel shown
// during a study, the menu bar, the language switch, window placement, title and closing.
//
// One class whose operations are split over one source file per subject:
//   games_main_window.cpp                    construction, panels, title, sign-in line, placement,
//                                            language switch, closing, leave_study
//   games_main_window_menu.cpp               the menu bar
//   games_main_window_games_list.cpp         the local games list, random game, imports, drops
//   games_main_window_help.cpp               the user guide window and the about box
//   games_main_window_study_flow.cpp         study start, finish, continue, pause, quick starts,
//                                            mode dialogs (the engine: study/core/study_flow.h)
//   games_main_window_view_mode.cpp          viewing a game
//   games_main_window_study_hooks.cpp        the study's hand-over points to the subjects below
//   games_main_window_spaced_repetition.cpp  the spaced-repetition series (the engine:
//                                            study/core/spaced_repetition_flow.h)
//   games_main_window_position_search.cpp    the position search window and its games
// Files of later subjects, whose bodies do nothing until those subjects are built:
//   games_main_window_mistakes.cpp           mistake deck, game reports, progress sync
//   games_main_window_server_games.cpp       the study server's games in the list
//   games_main_window_settings.cpp           the settings dialog
//   games_main_window_statistics.cpp         the session statistics window
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "games_db/games_filter.h"
#include "games_db/games_list_import.h"
#include "study/storage/start_state.h"
#include "study/core/sync_status.h"
#include "study/ui/background_call.h"
#include "study/ui/diagram_window.h"
#include "support/sqlite_row.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTimer;
class QTreeView;

namespace tavo {

class AuthManager;
class Board2Manager;
class DialogService;
class GameStudyController;
class GamesDatabase;
class GamesListModel;
class MainWindowStudyView;
class MistakeReview;
class MistakeStore;
class MainWindowBrowserView;
class MainWindowReviewView;
class BackgroundSync;
class SceneCanvas;
class ServerBrowser;
class StudyDatabase;
class StudyFlow;
class SpacedRepetitionFlow;
class SpacedRepetitionManager;
class MainWindowSrView;
struct StudySlot;
enum class SrStartChoice;
struct StudyFlowSettings;
class StudyTimers;

// What the window is built with. Everything has a production default; tests replace it.
struct MainWindowOptions {
  DialogService* dialogs = nullptr;  // not owned; null: the real message boxes and choosers
  std::optional<std::filesystem::path> games_db_path;  // null: the data folder's games.db
  std::optional<std::filesystem::path> study_db_path;  // null: the data folder's study.db
  std::optional<QSize> screen_size;  // null: the free area of the window's screen
  AuthManager* auth_manager = nullptr;  // not owned; null: the window makes its own
  // Every study timer, the start-up sync included, waits for StudyTimers::fire (tests).
  bool manual_timers = false;
  // Set when the start found that nothing can be saved: both databases are opened only to read,
  // a bar says why, and studying and importing are off.
  std::optional<storage::ReadOnlyState> read_only;
};

// Who is signed in, as the title, the sign-in line and the File menu show it.
struct SignInState {
  std::optional<std::string> user;  // nobody when empty
  bool offline = false;
};

class StudyGamesMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* VERSION = "2.0.1";
  static constexpr const char* RELEASE_DATE = "2026-10";

  // Opens both databases (seeding the data folder on the first start), reads the settings,
  // builds the menus and panels, loads the games list and sets the title. A database that
  // cannot be opened throws: the program does not start.
  explicit StudyGamesMainWindow(QWidget* parent = nullptr, MainWindowOptions options = {});
  ~StudyGamesMainWindow() override;

  // ---- shell (games_main_window.cpp) ----
  void _load_settings();
  // Builds the menu bar and both panels (replacing any earlier content); shows the games panel.
  void _create_ui();
  void _show_games_panel();
  void _show_study_panel();
  // "en" or "uk". During a study only the menu bar is rebuilt.
  void _set_language(const std::string& code);
  // Sizes the main window for the study panel where it stands (moved only as far as the screen
  // needs) and puts the diagram window beside it; the end of the study puts it back as it was.
  void _position_windows();
  // The replay board's side on this screen: the setting, or less on a screen too low for it.
  int _shown_board2_size() const;
  // Sets the games list's columns to their content; the width the whole list needs.
  int _fit_games_columns();
  void _update_window_title();
  void _update_user_info();
  void _show_login_dialog();
  void _logout();
  // The signed-in user's new password, in a dialog that asks the server in the background.
  void _change_password();
  // Ends a running study the way its finish button would; true when one was running.
  bool leave_study();
  // File -> Exit: the same as the close box.
  void _request_close();
  // The close box: a running study is ended and the window stays; otherwise the databases
  // are closed and closed() is emitted. Returns true when the window may close.
  bool _on_close();

  // The title for a sign-in state (the window title rule).
  static std::string window_title_for(const SignInState& state);

  // ---- menu (games_main_window_menu.cpp) ----
  void _create_menu();

  // ---- games list (games_main_window_games_list.cpp) ----
  void _load_game_list();
  // Every local game, newest first.
  std::vector<Row> _available_games();
  void _apply_filter();
  // Reads each loaded game's study history again (after a study) and shows the list again.
  void _refresh_game_history();
  void _sort_games_by(const std::string& column_code);
  bool _select_game_by_id(std::int64_t game_id);
  void _clear_filter();
  // Selects the row under `pos` (list viewport coordinates) and opens its menu.
  void _show_game_context_menu(const QPoint& pos);
  void _select_random_game();
  void _import_sgf();
  void _import_folder();
  // The chosen source ("local" or "server") was changed by its radio buttons.
  void _games_source_changed();
  // Shows the rows of the chosen source and hides the others.
  void _update_source_controls();
  // The game of the selected row, if any.
  std::optional<std::int64_t> selected_game_id() const;
  // Imports dropped or chosen paths: SGF files, ZIP archives, folders (their own SGF files).
  void import_paths(const std::vector<std::filesystem::path>& paths);
  // The files given on the command line ("Open with"): imported as a drop is, missing ones
  // named in a warning; the first game they bring (or the stored copy of the first file) is
  // selected.
  void open_paths(const std::vector<std::filesystem::path>& paths);

  // ---- position search (games_main_window_position_search.cpp) ----
  // Opens the position search window, or raises the open one; returns it.
  QWidget* _open_position_search();
  // A found game: selected in the games list and shown in the viewer at the replay board's
  // move index; during a study it is only selected.
  void _show_found_game(std::int64_t game_id, int replay_move);
  // As the user chose in the search window: a full study of the first game (a stored series is
  // kept, paused where it is), or a new spaced-repetition series over them all through the
  // series' own start, which confirms the reset of a stored series.
  void _study_found_games(const std::vector<std::int64_t>& game_ids, bool as_series);

  // ---- help (games_main_window_help.cpp) ----
  // Opens a new guide window, in the interface language; returns it.
  QWidget* _show_help();
  void _show_about();

  // ---- later subjects: declared here, bodies in their own files ----
  // Study flow.
  void _start_study();
  void _continue_session();
  void _finish_session(bool show_summary = false);
  void _update_statistics_summary();
  void _quick_start_mode(const std::string& mode);
  void _configure_guess_next_move();
  void _configure_sequential();
  // Pause button and Space: stops the clock and refuses guesses, or resumes.
  void _toggle_pause();
  // The diagram window's close box: the study ends without a summary.
  void _on_diagram_window_close();
  // The engine of every study of this window, made on first use.
  StudyFlow& study_flow();
  // The study's one-shot timers (tests switch them to manual firing).
  StudyTimers& study_timers();
  // Hand-over points of the study flow to later subjects (games_main_window_study_hooks.cpp
  // until each subject takes its own over).
  bool _use_server_selection();
  void _restore_sr_overrides();
  void _complete_sr_game();
  bool _review_answer(int move, int attempts);
  void _note_mistake(int move, int attempts);
  std::optional<std::string> _current_game_key();
  // Spaced repetition.
  void _load_active_sr_session();
  // Drops the series loaded for the previous owner of the records.
  void _forget_series();
  // Sets the four series entries of the Game menu when a series is active.
  void _update_sr_menu_state();
  // File → Exit during a series game pauses the game first, so that closing then ends the program.
  void _pause_series_before_exit();
  void _start_spaced_repetition();
  void _continue_sr_study();
  void _stop_sr_study();
  void _show_sr_statistics();
  // The finish button during a series game, and the Edit Hints button.
  void _pause_sr_session();
  void _edit_sr_hints();
  // The series engine of this window, made on first use.
  SpacedRepetitionFlow& sr_flow();
  // The loaded series' manager; none without a series. The session statistics window opens
  // the series statistics with it (open_sr_statistics in sr_statistics_dialog.h).
  std::shared_ptr<SpacedRepetitionManager> sr_manager() const;
  // Mistake deck, reports, sync.
  void _toggle_mistakes();
  void _start_mistake_review();
  void _report_game();
  void _sync_progress();
  void _update_mistakes_button();
  // The Leeches window (cards missed too often, suspended cards), opened or raised.
  QWidget* _show_leeches();
  // Misses that make a leech, from the settings; 0 for none.
  std::int64_t _leech_threshold();
  // The title of a card's game in the local games database, never asking the server; "" if none.
  std::string _local_game_title(const std::string& key);
  // The local game of a card's game key, copying a server game first; none when there is none.
  std::optional<std::int64_t> _local_game_for_key(const std::string& key);
  // The same without waiting on the interface thread: a server game not copied yet is fetched
  // in the background (busy row, Cancel) and `then` gets its local id, or none.
  void _find_local_game(const std::string& key, std::function<void(std::optional<std::int64_t>)> then);
  // Opens the next card of the review, or ends it.
  void _review_next();
  // True from the start of a background sync until its result was read.
  bool sync_running() const;
  // File menu "Sync now": a sync at once, also while a retry waits.
  void _sync_now();
  // What the user line says about the sync, and when a failed one is tried again.
  const SyncStatus& sync_status() const { return sync_status_; }
  // True while a retry after a failed sync is waiting.
  bool sync_retry_pending() const;
  // A server call in the background (copy, sign-out): the busy row with its Cancel is shown.
  bool network_busy() const { return busy_cancel_ != nullptr; }
  // The Cancel of the busy row: the call's result is dropped and its request stopped.
  void _cancel_network_call();
  // Server games.
  void _load_collections();
  void _server_search(int page);
  void _sort_server_games_by(const std::string& column_code);
  // The browser of the server's games and the review of the mistake deck, made on first use.
  ServerBrowser& server_browser();
  MistakeReview& mistake_review();
  // Viewer, settings, statistics.
  void _view_game();
  void _open_settings();
  // After the settings dialog closed: reloads the settings and applies what a running study
  // takes at once (hints, attempts, numbering, the replay board's size).
  void _apply_settings();
  void _view_session_statistics();

 signals:
  // The window closed for good; the entry point ends its event loop.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  // Who is signed in. Nobody until the sign-in manager is attached.
  virtual SignInState _sign_in_state() const;
  // Signs the current user out.
  virtual void _sign_out();

  DialogService& dialogs() { return *dialogs_; }

  // The one place where the exception of a button or menu handler stops: it is logged and
  // told in an error box naming the operation and the file, and the program goes on.
  void _run_handler(const std::string& operation, const std::function<void()>& fn);
  // A slot for connect() that runs `fn` through _run_handler.
  template <class Fn>
  auto _handler(std::string operation, Fn fn) {
    return [this, operation = std::move(operation), fn = std::move(fn)] { _run_handler(operation, fn); };
  }
  // The error box of a failed operation: "<operation> failed: <error>" and the file concerned.
  void _report_failure(const std::string& operation, const std::exception& error);
  // ---- data safety (games_main_window_data_safety.cpp) ----
  // Shows the read-only bar and turns studying and importing off, when the start said so.
  void _apply_read_only();
  // Run again whenever the menus are rebuilt (language, sign-in).
  void _disable_writing_menus();
  // True (after telling the user why) when nothing can be saved in this run.
  bool _refuse_when_read_only();
  // File → Restore study history…: picks a copy, keeps the history as it is now as a copy too,
  // and copies the chosen one in.
  void _restore_study_history();
  bool is_read_only() const { return options_.read_only.has_value(); }
  QLabel* read_only_bar = nullptr;

  // What happened to `file` and what the user can do, in the current language.
  std::string _failure_text(DbFailure failure, const std::filesystem::path& file) const;
  // The screen's area free for windows (without panels and docks).
  QRect _screen_area() const;

  // ---- owned for the whole life of the window ----
  std::unique_ptr<GamesDatabase> games_db;
  std::unique_ptr<StudyDatabase> study_db;
  // The mistake deck, on the study database's connection.
  std::unique_ptr<MistakeStore> mistakes;
  AuthManager* auth_manager = nullptr;  // the given one, or own_auth_
  std::unique_ptr<AuthManager> own_auth_;
  bool mistakes_enabled = true;

  // ---- settings fields (_load_settings) ----
  std::string diagram_mode = "all";
  int moves_per_diagram = 25;
  int board1_size = 1000;
  int board2_size = 600;
  int hint_size = 5;
  int max_attempts = 3;
  bool hide_move_numbers = false;
  bool hint_board1_enabled = true;
  int hint_board1_size = 5;
  bool hint_board2_enabled = true;
  int hint_board2_size = 5;
  int hint_board2_after = 2;
  int hint_board2_reduce_per_attempt = 0;
  bool show_wrong_click_hint = true;
  bool wrong_click_keep_all = false;
  std::string game_mode = "full_study";
  std::string play_as_color = "both";
  int sequential_chunk_size = 10;
  bool diagram_continue_numbering = false;
  bool diagram_smart_digits = true;
  bool show_coordinates = true;
  std::string coordinate_style = "numeric_alpha";
  std::string last_move_marker = "circle";
  int guess_initial_hint_size = 5;
  int guess_hint_reduce_per_attempt = 1;
  int guess_auto_place_after = 3;

  // ---- the running study (set and cleared by the study flow) ----
  // The controller and the replay board's manager of the running study, none between studies.
  // The manager is declared second so that it goes first: it keeps a pointer to the controller.
  std::shared_ptr<GameStudyController> game_controller;
  std::unique_ptr<Board2Manager> board2_manager;
  // The study's diagram window, none in modes without one; destroyed when the window closes.
  QPointer<DiagramWindow> current_study_window;
  bool is_studying = false;
  // The mode recorded for the session instead of game_mode: "spaced_repetition", "view_game",
  // "mistake_review"; none for an ordinary study.
  std::optional<std::string> session_game_mode;
  std::optional<std::int64_t> current_game_id;
  std::optional<std::int64_t> current_session_id;
  std::optional<Row> resume_session_data;
  bool is_paused = false;
  double session_elapsed_seconds = 0;
  double session_base_seconds = 0;
  // The pending clock tick; stopped when the window closes.
  QPointer<QTimer> timer_job;
  std::optional<Row> selected_stats_session;
  int total_attempts_base = 0;
  int total_attempts = 0;
  int successful_moves = 0;
  int first_try_success = 0;
  // True while a game is viewed; leave_study then leaves through the Back button.
  bool view_mode = false;
  // The open settings dialog, if any.
  QPointer<QDialog> settings_dialog_;
  // The open position search window, if any.
  QPointer<QWidget> position_search_window_;

  // ---- games list state ----
  std::string games_source = "local";  // survives a rebuild of the content
  int server_page = 1;
  int server_page_count = 1;

  // ---- menu entries looked up by later subjects ----
  QAction* remember_mistakes_action = nullptr;
  QAction* sr_start_action = nullptr;
  QAction* sr_continue_action = nullptr;
  QAction* sr_stop_action = nullptr;
  QAction* sr_statistics_action = nullptr;
  QAction* logout_action = nullptr;
  QAction* change_password_action = nullptr;
  QAction* sync_now_action = nullptr;

  // ---- games panel ----
  QWidget* games_panel = nullptr;
  QLabel* title_label = nullptr;
  QLabel* user_info_label = nullptr;
  QGroupBox* game_select_box = nullptr;
  QButtonGroup* source_group = nullptr;
  QRadioButton* local_source_radio = nullptr;
  QRadioButton* server_source_radio = nullptr;
  QLabel* source_note_label = nullptr;
  QWidget* collection_row = nullptr;
  QComboBox* collection_combo = nullptr;
  QLabel* collection_description_label = nullptr;
  QWidget* server_search_row = nullptr;
  QLineEdit* player_entry = nullptr;
  QLineEdit* tournament_entry = nullptr;
  QLineEdit* year_from_entry = nullptr;
  QLineEdit* year_to_entry = nullptr;
  QPushButton* server_search_button = nullptr;
  QWidget* filter_row = nullptr;
  QLineEdit* filter_entry = nullptr;
  QPushButton* clear_filter_button = nullptr;
  QComboBox* sort_combo = nullptr;
  QCheckBox* desc_check = nullptr;
  QTreeView* games_tree = nullptr;
  GamesListModel* games_model = nullptr;
  QWidget* server_pages_row = nullptr;
  QPushButton* page_prev_button = nullptr;
  QLabel* page_label = nullptr;
  QPushButton* page_next_button = nullptr;
  QPushButton* full_study_button = nullptr;
  QPushButton* guess_next_button = nullptr;
  QPushButton* sequential_button = nullptr;
  QPushButton* spaced_repetition_button = nullptr;
  QPushButton* view_game_button = nullptr;
  QPushButton* random_game_button = nullptr;
  QPushButton* continue_session_button = nullptr;
  QPushButton* mistakes_button = nullptr;
  QLabel* stats_summary_label = nullptr;
  // Shown while a server call runs in the background: what it does, and its Cancel.
  QWidget* busy_row = nullptr;
  QLabel* busy_label = nullptr;
  QPushButton* busy_cancel_button = nullptr;

  // ---- study panel ----
  QWidget* study_panel = nullptr;
  QLabel* game_info_label = nullptr;
  // The replay board's canvas (board2_size square) in its own frame; the replay board draws on it.
  QFrame* board2_frame = nullptr;
  SceneCanvas* board2_canvas = nullptr;
  // To start, back 10, back 1, forward 1, forward 10, to end; all disabled at first.
  std::array<QPushButton*, 6> nav_buttons{};
  QPushButton* auto_button = nullptr;  // "▶ Auto"
  QPushButton* back_button = nullptr;  // "◀ Back"
  QLabel* timer_label = nullptr;
  QLabel* attempt_stats_label = nullptr;
  QPushButton* pause_button = nullptr;
  QPushButton* finish_button = nullptr;
  QLabel* feedback_label = nullptr;
  // The session box's button row; the spaced-repetition flow adds a button to it.
  QWidget* button_frame = nullptr;
  // "⚙️ Edit Hints", made on the first series game; gone with a rebuilt study panel.
  QPointer<QPushButton> edit_hints_button;

 private:
  friend class MainWindowStudyView;
  // Runs a step of the study engine with the fields other subjects set handed in, then
  // copies the engine's state back into the window's fields.
  void _with_flow(const std::function<void(StudyFlow&)>& fn);
  StudyFlowSettings _study_flow_settings() const;

  // Opened only to read, the engine records into a database in memory: viewing a game still
  // works and nothing reaches the files. Declared first so that it outlives the engine.
  std::unique_ptr<StudyDatabase> scratch_study_db_;
  // Declared in this order so that the engine goes before its view and timers.
  std::shared_ptr<StudyTimers> study_timers_;
  std::shared_ptr<MainWindowStudyView> study_view_;
  std::shared_ptr<StudyFlow> study_flow_;
  // The series; declared after the study engine, which it uses, so that it goes first.
  friend class MainWindowSrView;
  std::shared_ptr<MainWindowSrView> sr_view_;
  std::shared_ptr<SpacedRepetitionFlow> sr_flow_;
  void _apply_sr_menu_state(bool active);
  void _set_sr_buttons(bool on);
  bool _ensure_game_selected_for_start(std::int64_t game_id);
  SrStartChoice _ask_sr_start_choice();
  void _show_sr_series_details_window(QWidget* parent);
  std::optional<int> _ask_starting_game_number(int game_count);
  std::optional<std::int64_t> _choose_game_for_sr(const StudySlot& slot);
  QShortcut* pause_shortcut_ = nullptr;
  int flow_depth_ = 0;

  // Server games and the mistake deck; each view is declared before the engine it serves.
  friend class MainWindowBrowserView;
  friend class MainWindowReviewView;
  std::shared_ptr<MainWindowBrowserView> browser_view_;
  std::shared_ptr<ServerBrowser> server_browser_;
  std::shared_ptr<MainWindowReviewView> review_view_;
  std::shared_ptr<MistakeReview> mistake_review_;
  std::shared_ptr<BackgroundSync> sync_;
  // The collection box that holds the loaded collections (a rebuilt window has a new one).
  QPointer<QComboBox> filled_collection_combo_;
  QPointer<QWidget> report_dialog_;
  void _poll_sync();
  // Shows the sync's state on the user line after a change.
  void _sync_finished(const std::string& error, bool success);
  // Another account (or none) from now on: the sync state and any sync under way are dropped.
  void _forget_sync_state();
  // The owner of the records for whoever is signed in: an account's own, else the offline user's.
  std::string _signed_in_owner() const;
  // Makes it current for the study database and the deck, reloads what showed another owner's
  // records, and says once when the earlier records went to the account that signed in.
  void _use_signed_in_owner(bool at_start = false);
  // Signing in or out during a study would split its record between two owners.
  bool _refuse_account_change_during_study();
  SyncStatus sync_status_;
  std::optional<std::uint64_t> sync_retry_id_;  // the study timer of the waiting retry
  // The running background call of the busy row, none when idle.
  ui::CancelFlag busy_cancel_;
  std::string busy_text_;
  // Shows the busy row for a call whose requests watch `cancel`; a newer call replaces it.
  void _begin_busy(const std::string& text, ui::CancelFlag cancel, std::function<void()> on_cancel = {});
  std::function<void()> busy_on_cancel_;
  // Hides the row when `cancel` is still the running call's.
  void _end_busy(const ui::CancelFlag& cancel);
  void _show_busy_row();
  // After the fetch of a server game for a study: stores it and starts the study on it.
  void _study_fetched_copy(std::int64_t server_id, std::int64_t local_id,
                           const std::optional<std::string>& session_mode);
  // Selects a local game in the list, clearing the filter (and saying so) when it hides it.
  bool _select_local_game_clearing_filter(std::int64_t game_id);
  // The heading shows the server's sort.
  void _show_server_sort();
  // Switches the list to the local games (radio and remembered source) and reloads it.
  void _show_local_games();

  QWidget* _create_games_panel();
  QWidget* _create_study_panel();
  GameListOrder _list_order() const;
  // Shows newly loaded games, or the loaded ones again, under the filter entry and the sort
  // box; the selected game stays selected when it is still shown.
  void _show_games(std::optional<std::vector<GameListEntry>> loaded);
  void _import_sgf_path(const std::filesystem::path& file);
  // Imports what `make_plan` gives with a progress dialog and reports the count; a plan that
  // cannot be made (a folder that cannot be listed) is reported as a failed folder import.
  void _import_with_progress(const std::function<ImportPlan()>& make_plan);

  MainWindowOptions options_;
  // Where the window stood before the study that is running; it goes back there afterwards.
  std::optional<QRect> pre_study_geometry_;
  std::unique_ptr<DialogService> own_dialogs_;
  DialogService* dialogs_ = nullptr;
};

}  // namespace tavo
