// The study server's games in the games list (the rules live in study/core/server_browser.h;
// this file carries them out on the window), and the copy of a server game before a study.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

#include "games_db/games_db.h"
#include <utility>
#include <variant>

#include "study/core/server_browser.h"
#include "study/core/study_flow.h"
#include "study/localization/localization.h"
#include "study/remote/server_games.h"
#include "study/ui/busy_cursor.h"
#include "study/ui/dialogs.h"
#include "study/ui/games_list_model.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {
namespace {

auto logger() { return log::get("games_main_window"); }

}  // namespace

// The browser's effects on this window. Every call does nothing without its widget.
class MainWindowBrowserView : public ServerBrowserView {
 public:
  explicit MainWindowBrowserView(StudyGamesMainWindow& w) : w_(w) {}

  bool showing_server() const override { return w_.games_source == "server"; }
  void show_collection_values(const std::vector<std::string>& values) override {
    QComboBox* box = w_.collection_combo;
    if (box == nullptr) return;
    const QString current = box->currentText();
    const QSignalBlocker block(box);
    box->clear();
    for (const std::string& v : values) box->addItem(QString::fromStdString(v));
    box->setCurrentIndex(std::max(0, box->findText(current)));
    w_.filled_collection_combo_ = box;
  }
  std::string collection_text() const override {
    return w_.collection_combo != nullptr ? w_.collection_combo->currentText().toStdString() : std::string();
  }
  void show_collection_about(const std::string& text) override {
    if (w_.collection_description_label != nullptr)
      w_.collection_description_label->setText(QString::fromStdString(text));
  }
  ServerSearchFields search_fields() const override {
    auto text = [](const QLineEdit* e) { return e != nullptr ? e->text().toStdString() : std::string(); };
    return {text(w_.player_entry), text(w_.tournament_entry), text(w_.year_from_entry), text(w_.year_to_entry)};
  }
  void show_page_label(const std::string& text) override {
    if (w_.page_label != nullptr) w_.page_label->setText(QString::fromStdString(text));
  }
  void show_games(std::vector<GameListEntry> rows) override {
    const ServerBrowser& b = w_.server_browser();
    w_.server_page = static_cast<int>(b.page());
    w_.server_page_count = static_cast<int>(b.page_count());
    // At the ends the arrows lead nowhere, and look so.
    if (w_.page_prev_button != nullptr) w_.page_prev_button->setEnabled(w_.server_page > 1);
    if (w_.page_next_button != nullptr) w_.page_next_button->setEnabled(w_.server_page < w_.server_page_count);
    if (w_.games_model != nullptr) w_.games_model->show_as_given(std::move(rows));
    w_._show_server_sort();
  }
  void poll_later(int delay_ms, std::function<void()> fn) override {
    QTimer::singleShot(delay_ms, &w_, std::move(fn));
  }

 private:
  StudyGamesMainWindow& w_;
};

ServerBrowser& StudyGamesMainWindow::server_browser() {
  if (!server_browser_) {
    browser_view_ = std::make_shared<MainWindowBrowserView>(*this);
    server_browser_ = std::make_shared<ServerBrowser>(*browser_view_);
  }
  return *server_browser_;
}

void StudyGamesMainWindow::_load_collections() {
  // A rebuilt window content starts again from "All games" alone.
  if (collection_combo != filled_collection_combo_) server_browser().forget_collections();
  server_browser().load_collections();
}

void StudyGamesMainWindow::_server_search(int page) { server_browser().search(page); }

void StudyGamesMainWindow::_sort_server_games_by(const std::string& column_code) {
  server_browser().sort_by(column_code);
  _show_server_sort();
}

void StudyGamesMainWindow::_show_server_sort() {
  if (games_tree == nullptr || games_source != "server") return;
  const std::optional<GameListColumn> column = game_list_column_from_code(server_browser().sort_column());
  if (!column) return;
  games_tree->header()->setSortIndicatorShown(true);
  games_tree->header()->setSortIndicator(static_cast<int>(*column), server_browser().sort_descending()
                                                                        ? Qt::DescendingOrder
                                                                        : Qt::AscendingOrder);
}

void StudyGamesMainWindow::_show_local_games() {
  games_source = "local";
  if (local_source_radio != nullptr) local_source_radio->setChecked(true);
  _update_source_controls();
  _load_game_list();
}

bool StudyGamesMainWindow::_use_server_selection() {
  if (games_source != "server") return true;
  const std::optional<std::int64_t> server_id = selected_game_id();
  if (!server_id) {
    dialogs().warning(this, tavo::tr("warning"), tavo::tr("select_game_first"));
    return false;
  }
  // The mode the study was asked with (a viewer, a series game) goes with it to the copy.
  const std::optional<std::string> session_mode = study_flow().state.session_game_mode;
  const remote::ServerConfig server = remote::current_server().cancellable();
  if (const auto earlier = server_games::existing_copy(*games_db, *server_id, server)) {
    _show_local_games();
    if (!_select_local_game_clearing_filter(*earlier)) return false;
    logger()->info("Server game {} studied as local game {}", *server_id, *earlier);
    return true;
  }
  // The fetch runs in the background; the window keeps taking input, and the study starts
  // once the game is here. A newer start replaces this one.
  const std::int64_t id = *server_id;
  _begin_busy(tavo::tr("busy_copying"), server.cancel);
  ui::run_in_background<std::variant<server_games::ServerGame, std::string>>(
      this,
      [id, server]() -> std::variant<server_games::ServerGame, std::string> {
        try {
          return server_games::game(id, server);
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      },
      [this, id, server, session_mode](std::variant<server_games::ServerGame, std::string> fetched) {
        _end_busy(server.cancel);
        if (const auto* error = std::get_if<std::string>(&fetched)) {
          logger()->error("Server game {} not copied: {}", id, *error);
          dialogs().error(this, tavo::tr("server_games_title"), trf("copy_failed", {{"error", *error}}));
          return;
        }
        std::int64_t local_id = 0;
        try {
          // The games database's connection belongs to this thread: stored here.
          local_id = server_games::store_copy(*games_db, std::get<server_games::ServerGame>(fetched), server);
        } catch (const std::exception& e) {
          logger()->error("Server game {} not stored: {}", id, e.what());
          dialogs().error(this, tavo::tr("server_games_title"), trf("copy_failed", {{"error", e.what()}}));
          return;
        }
        _study_fetched_copy(id, local_id, session_mode);
      },
      server.cancel);
  return false;
}

void StudyGamesMainWindow::_study_fetched_copy(std::int64_t server_id, std::int64_t local_id,
                                               const std::optional<std::string>& session_mode) {
  // Another study began meanwhile, or the user went back to the local games: the copy is
  // kept for later and nothing else happens.
  if (is_studying || games_source != "server") {
    logger()->info("Server game {} copied as local game {}; no study started", server_id, local_id);
    if (games_source == "local") _load_game_list();
    return;
  }
  _show_local_games();
  if (!_select_local_game_clearing_filter(local_id)) return;
  logger()->info("Server game {} studied as local game {}", server_id, local_id);
  session_game_mode = session_mode;
  _with_flow([&session_mode](StudyFlow& f) {
    // The viewer opens the copy as the viewer; any other start as the study it was.
    if (session_mode == MODE_VIEW_GAME) {
      f.view_game();
      return;
    }
    f.state.session_game_mode = session_mode;
    f.start_study();
  });
}

bool StudyGamesMainWindow::_select_local_game_clearing_filter(std::int64_t game_id) {
  if (_select_game_by_id(game_id)) return true;
  if (filter_entry != nullptr && !filter_entry->text().isEmpty()) {
    _clear_filter();
    if (_select_game_by_id(game_id)) {
      dialogs().information(this, tavo::tr("info", "Info"), tavo::tr("copy_filter_cleared"));
      return true;
    }
  }
  logger()->error("Local game {} is not in the games list", game_id);
  dialogs().error(this, tavo::tr("error"), tavo::tr("game_not_found"));
  return false;
}

// ---- the busy row ----

void StudyGamesMainWindow::_begin_busy(const std::string& text, ui::CancelFlag cancel,
                                       std::function<void()> on_cancel) {
  // A newer call replaces the one under way: only one waits in the row.
  if (busy_cancel_) _cancel_network_call();
  busy_cancel_ = std::move(cancel);
  busy_on_cancel_ = std::move(on_cancel);
  busy_text_ = text;
  _show_busy_row();
}

void StudyGamesMainWindow::_end_busy(const ui::CancelFlag& cancel) {
  if (busy_cancel_ != cancel) return;
  busy_cancel_.reset();
  busy_on_cancel_ = nullptr;
  busy_text_.clear();
  _show_busy_row();
}

void StudyGamesMainWindow::_show_busy_row() {
  if (busy_row == nullptr) return;
  busy_label->setText(QString::fromStdString(busy_text_));
  busy_row->setVisible(busy_cancel_ != nullptr);
}

void StudyGamesMainWindow::_cancel_network_call() {
  if (!busy_cancel_) return;
  busy_cancel_->store(true);
  busy_cancel_.reset();
  busy_text_.clear();
  _show_busy_row();
  logger()->info("Server call cancelled");
  // Whoever waited for the call goes on without its result.
  if (auto on_cancel = std::exchange(busy_on_cancel_, nullptr)) on_cancel();
}

}  // namespace tavo
