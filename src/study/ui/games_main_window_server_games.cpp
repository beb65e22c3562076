// The study server's games in the games list (the rules live in study/core/server_browser.h;
// this file carries them out on the window), and the copy of a server game before a study.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

#include "games_db/games_db.h"
#include "study/core/server_browser.h"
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
    dialogs().warning(this, "Warning", "Please select a game first");
    return false;
  }
  std::int64_t local_id = 0;
  {
    const QString page_text = page_label != nullptr ? page_label->text() : QString();
    if (page_label != nullptr) {
      page_label->setText(ui::qtr("copying_game"));
      page_label->repaint();
    }
    // The copy writes the games database, whose connection belongs to this thread; the
    // window waits for at most the request's time-out.
    ui::BusyCursor busy;
    try {
      local_id = server_games::copy_to_local(*games_db, *server_id);
    } catch (const std::exception& e) {
      logger()->error("Server game {} not copied: {}", *server_id, e.what());
      if (page_label != nullptr) page_label->setText(page_text);
      dialogs().error(this, "Server games", std::string("The game could not be copied:\n") + e.what());
      return false;
    }
  }
  _show_local_games();
  _select_game_by_id(local_id);
  logger()->info("Server game {} studied as local game {}", *server_id, local_id);
  return true;
}

}  // namespace tavo
