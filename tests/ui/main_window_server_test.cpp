// The server's games, reports and the deck's sync in the real window, against the reference
// server running in this process on a loopback port.
#ifdef TAVO_UI_TESTS_WITH_SERVER

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <future>

#include "games_db/games_filter.h"
#include "server/collection_import.h"
#include "server/peers.h"
#include "study/auth/auth_manager.h"
#include "study/core/mistake_review.h"
#include "study/core/mistakes.h"
#include "study/db/study_db_version1.h"
#include "study/remote/progress_sync.h"
#include "study/remote/server_config.h"
#include "study/ui/games_list_model.h"
#include "study/ui/report_dialog.h"
#include "study/ui/sign_in_dialogs.h"
#include "study_flow_fixture.h"

namespace tavo::test {
namespace {

using namespace std::chrono_literals;

// The flow window with more of its protected members opened, so the tests can read the source,
// modes, deck and sign-in manager and call sign-in and sign-out directly.
class ServerWindow : public FlowWindow {
 public:
  using FlowWindow::FlowWindow;
  using StudyGamesMainWindow::current_game_id;
  using StudyGamesMainWindow::games_source;
  using StudyGamesMainWindow::mistakes;
  using StudyGamesMainWindow::session_game_mode;
  using StudyGamesMainWindow::_sign_out;
  using StudyGamesMainWindow::_show_login_dialog;
  using StudyGamesMainWindow::_logout;
  using StudyGamesMainWindow::auth_manager;
  using StudyGamesMainWindow::study_db;
};

// The sign-in manager the window was built with.
AuthManager& auth_of(ServerWindow& w) { return *w.auth_manager; }

// More games than one page holds: 100 rows on the first page and 50 on the second, as the browse
// test checks.
constexpr int kServerGames = 150;

// Server game i: "Black<i>" against "White<i>", its first move on a point of its own, then
// the same few moves on the lowest row.
std::string server_record(int i) {
  // The first move lies at column i % 19 and row i / 19 (i = 20 gives B[bb], i = 149 gives B[qh]);
  // the five moves after it are W[as] B[bs] W[cs] B[ds] W[es] in every record.
  std::string s = "(;GM[1]FF[4]SZ[19]PB[Black" + std::to_string(i) + "]PW[White" + std::to_string(i) +
                  "]EV[Pro Cup]DT[2001-01-01]RE[B+R]";
  s += std::string(";B[") + char('a' + i % 19) + char('a' + i / 19) + "]";
  for (int k = 0; k < 5; ++k) s += std::string(k % 2 == 0 ? ";W[" : ";B[") + char('a' + k) + "s]";
  return s + ")";
}

class MainWindowServerTest : public StudyFlowWindowTest {
 protected:
  void SetUp() override {
    StudyFlowWindowTest::SetUp();
    // A single collection, with an English and a Ukrainian name, to hold all the server games.
    server_.store().put_collection({"pro", "Pro games", "Професійні партії", "Games of professionals", ""});
    std::vector<std::pair<std::string, server::GameFacts>> games;
    // Each record goes in with the facts the server derives from it; all 150 must be stored.
    for (int i = 0; i < kServerGames; ++i) games.emplace_back(server_record(i), server::game_facts(server_record(i)));
    ASSERT_EQ(server_.store().add_games("pro", games), static_cast<std::size_t>(kServerGames));
  }
  void TearDown() override {
    // Windows are destroyed before the sign-in managers, since each window holds a pointer to one
    // of them.
    windows_.clear();
    auths_.clear();
    StudyFlowWindowTest::TearDown();
  }

  // One "computer": its own data folder, sign-in files and window, on the test server.
  ServerWindow& computer(const std::string& name, bool sign_in = true) {
    // Each computer has a folder of its own under the test folder, holding its sign-in files and
    // both databases.
    const std::filesystem::path folder = dir_ / name;
    std::filesystem::create_directories(folder);
    auths_.push_back(std::make_unique<AuthManager>(folder / "auth.json", server_.config(), folder / "tokens.json"));
    AuthManager& auth = *auths_.back();
    if (sign_in) {
      // The result is not checked: the first computer creates ivy, a later one finds the name
      // taken, and all then sign in with the same password.
      auth.register_user("ivy", "secret-pw");  // the second computer finds the name taken
      EXPECT_TRUE(auth.login("ivy", "secret-pw").success);
    }
    MainWindowOptions options;
    options.dialogs = &dialogs_;
    options.games_db_path = folder / "games.db";
    options.study_db_path = folder / "study.db";
    options.screen_size = QSize(1920, 1080);
    options.auth_manager = &auth;
    // Timers fire only when a test fires them through study_timers, so the sync after a finish and
    // the retries run exactly when asked.
    options.manual_timers = true;
    windows_.push_back(std::make_unique<ServerWindow>(nullptr, options));
    // Remote calls go to the test server; tests that need a stalled or closed server set another
    // afterwards.
    remote::set_current_server(server_.config());
    ServerWindow& w = *windows_.back();
    w.show();
    return w;
  }

  template <class T>
  T* in(ServerWindow& w, const char* name) {
    T* widget = w.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << "no widget named " << name;
    return widget;
  }
  std::string page_label(ServerWindow& w) { return in<QLabel>(w, "pageLabel")->text().toStdString(); }
  std::vector<std::int64_t> rows(ServerWindow& w) {
    std::vector<std::int64_t> ids;
    const QAbstractItemModel* model = in<QTreeView>(w, "gamesTree")->model();
    for (int row = 0; row < model->rowCount(); ++row)
      ids.push_back(model->index(row, 0).data(GamesListModel::GameIdRole).toLongLong());
    return ids;
  }
  void show_server(ServerWindow& w) {
    // The click must switch the source at once, before the search has answered.
    QTest::mouseClick(in<QRadioButton>(w, "serverSourceRadio"), Qt::LeftButton);
    ASSERT_EQ(w.games_source, "server");
  }
  // Waits until the page label shows a finished search (not "Searching…").
  void wait_for_page(ServerWindow& w, const std::string& label) {
    // Waits up to 10 seconds for that exact label, so neither "Searching…" nor an earlier page
    // passes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page_label(w) == label; }, 10000)) << page_label(w);
  }
  void sync_now(ServerWindow& w) {
    // Waits out any sync already running, then starts one, checks that it did start and waits for
    // it to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.sync_running(); }, 10000));
    w._sync_progress();
    ASSERT_TRUE(w.sync_running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.sync_running(); }, 10000));
  }
  // The report dialog on screen (closed ones may wait for their deletion).
  static ReportDialog* open_report(ServerWindow& w) {
    // Closed dialogs may still be children until their deferred deletion runs, so only a visible
    // one counts.
    for (ReportDialog* d : w.findChildren<ReportDialog*>("reportDialog"))
      if (d->isVisible()) return d;
    return nullptr;
  }
  std::string label(ServerWindow& w, const char* name) { return in<QLabel>(w, name)->text().toStdString(); }
  static std::string day(int offset) {
    // Today's local date by the test clock moved by offset days; day(1) is tomorrow.
    return clock::date_from_days(*clock::parse_date_days(clock::today_local()) + offset);
  }
  std::string button_text(ServerWindow& w) { return in<QPushButton>(w, "mistakesButton")->text().toStdString(); }
  // Plays the next move of the running study after `wrong` clicks beside it.
  void play_next(ServerWindow& w, int wrong) {
    // The move the study expects next, read from the controller's renderer one past the current
    // index.
    GameStudyController& c = *w.game_controller;
    const MoveRecord m = *c.diagram_renderer->get_move_at(c.current_move_index + 1);
    // Wrong clicks go down the column x = 10 from y = 10, one point per click, before the true
    // move is clicked.
    for (int k = 0; k < wrong; ++k) click(w, 10, 10 + k);
    click(w, m.x, m.y);
  }
  void click(ServerWindow& w, int x, int y) {
    Board2Manager& b = *w.board2_manager;
    // Board coordinates turned into viewport pixels by the board's own mapping.
    QTest::mouseClick(b.canvas->viewport(), Qt::LeftButton, {}, QPoint(int(b.pixel(x)), int(b.pixel(y))));
  }
  // The deck and the unsynced records of one owner; by default the account the computers use.
  std::vector<Card> deck(const std::filesystem::path& study_db, const std::string& owner = account_owner("ivy")) {
    SQLite::Database db(study_db.string(), SQLite::OPEN_READWRITE);
    // A due date far ahead returns every card of the owner, not only those due today.
    return MistakeStore(db, owner).due("2100-01-01");
  }
  nlohmann::ordered_json unsynced(const std::filesystem::path& study_db,
                                  const std::string& owner = account_owner("ivy")) {
    SQLite::Database db(study_db.string(), SQLite::OPEN_READWRITE);
    return MistakeStore(db, owner).unsynced();
  }
  // What an account holds on the server: a fresh computer's first sync of it.
  nlohmann::ordered_json account_records(const std::string& name) {
    // A fresh study database in its own temporary folder, synced once with the account's token
    // under the owner "probe", shows what the server holds for that account.
    TempDir probe;
    const auto path = probe / "study.db";
    { StudyDatabase made(path); }
    const progress_sync::SyncResult r = progress_sync::sync(path, server_.token_for(name), 5, server_.config(), "probe");
    EXPECT_TRUE(r.success) << r.error;
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
    // Cards come out as "<game key>#<move>" and games as their keys in key order, so whole
    // accounts compare with one EXPECT.
    nlohmann::ordered_json out{{"cards", nlohmann::ordered_json::array()}, {"games", nlohmann::ordered_json::array()}};
    for (const Card& c : MistakeStore(db, "probe").due("2100-01-01"))
      out["cards"].push_back(c.game + "#" + std::to_string(c.move));
    SQLite::Statement games(db, "SELECT Game_Key FROM Game_Progress WHERE Owner = 'probe' ORDER BY Game_Key");
    while (games.executeStep()) out["games"].push_back(games.getColumn(0).getString());
    return out;
  }
  // Signs in through File → Login, as a user does, and waits for the sync that follows.
  void sign_in(ServerWindow& w, const std::string& name) {
    // The login dialog is modal and _show_login_dialog waits inside it, so filling it in and
    // clicking are queued to run once its event loop starts.
    QTimer::singleShot(0, [name] {
      auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      d->username_entry->setText(QString::fromStdString(name));
      d->password_entry->setText("secret-pw");
      QTest::mouseClick(d->login_button, Qt::LeftButton);
    });
    w._show_login_dialog();
    // Signing in starts a sync; the helper returns only when it has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.sync_running(); }, 10000));
  }
  void sign_out(ServerWindow& w) {
    // A scripted yes to the sign-out question.
    dialogs_.yes_no_answers.push_back(true);
    w._logout();
  }
  // Sessions in the history the study database shows to the current user.
  std::size_t history_size(ServerWindow& w) { return w.study_db->get_session_history_details().size(); }

  // The reference server in this process; each computer's sign-in manager and window talk to it.
  RunningServer server_;
  std::vector<std::unique_ptr<AuthManager>> auths_;
  std::vector<std::unique_ptr<ServerWindow>> windows_;
};

TEST_F(MainWindowServerTest, BrowsePageByPageFilterSortCopyAndStudy) {
  // A computer with nobody signed in: browsing the server needs no account.
  ServerWindow& w = computer("a", false);
  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  EXPECT_EQ(rows(w).size(), 100u);
  EXPECT_TRUE(in<QWidget>(w, "collectionRow")->isVisible());
  // The server source shows the collection row and hides the local filter row.
  EXPECT_FALSE(in<QWidget>(w, "filterRow")->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return in<QComboBox>(w, "collectionCombo")->count() == 2; }, 10000));
  // The collection is the second entry of the box, shown with its game count.
  EXPECT_EQ(in<QComboBox>(w, "collectionCombo")->itemText(1).toStdString(), "Pro games (150)");

  // The arrows lead only where there is a page.
  EXPECT_FALSE(in<QPushButton>(w, "pagePrevButton")->isEnabled());
  EXPECT_TRUE(in<QPushButton>(w, "pageNextButton")->isEnabled());
  QTest::mouseClick(in<QPushButton>(w, "pageNextButton"), Qt::LeftButton);
  wait_for_page(w, "Page 2 of 2 · 150 games");
  EXPECT_EQ(rows(w).size(), 50u);
  EXPECT_TRUE(in<QPushButton>(w, "pagePrevButton")->isEnabled());
  EXPECT_FALSE(in<QPushButton>(w, "pageNextButton")->isEnabled());

  // Players containing "Black1": 1, 10-19, 100-149.
  QTest::keyClicks(in<QLineEdit>(w, "playerEntry"), "Black1");
  // Return sends the search with the player text.
  QTest::keyClick(in<QLineEdit>(w, "playerEntry"), Qt::Key_Return);
  wait_for_page(w, "Page 1 of 1 · 61 games");
  QTreeView* tree = in<QTreeView>(w, "gamesTree");
  // Emits the header signal directly; the label goes back to "Searching…" at once while the sorted
  // page is fetched.
  emit tree->header()->sectionClicked(GamesListModel::Id);  // id ascending
  EXPECT_EQ(page_label(w), "Searching…");
  wait_for_page(w, "Page 1 of 1 · 61 games");
  const std::vector<std::int64_t> ascending = rows(w);
  ASSERT_EQ(ascending.size(), 61u);
  EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
  // A second signal on the same heading flips it to descending: the same 61 ids reversed.
  emit tree->header()->sectionClicked(GamesListModel::Id);  // descending
  EXPECT_EQ(page_label(w), "Searching…");
  wait_for_page(w, "Page 1 of 1 · 61 games");
  EXPECT_EQ(rows(w), std::vector<std::int64_t>(ascending.rbegin(), ascending.rend()));

  // Copy the game with the highest id and study it.
  const std::int64_t server_id = ascending.back();
  ASSERT_TRUE(w._select_game_by_id(server_id));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  // The game is fetched in the background; the study starts once it is here.
  EXPECT_TRUE(in<QWidget>(w, "busyRow")->isVisible());
  // The study starts only after the copy is stored, and the source then turns local with its radio
  // checked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.is_studying; }, 10000));
  EXPECT_FALSE(in<QWidget>(w, "busyRow")->isVisible());
  EXPECT_EQ(w.games_source, "local");
  EXPECT_TRUE(in<QRadioButton>(w, "localSourceRadio")->isChecked());
  GamesDatabase local(dir_ / "a" / "games.db");
  const std::vector<Row> copies = local.get_all_games(10);
  ASSERT_EQ(copies.size(), 1u);
  // The copy's Source names the server host and the server's id for the game.
  EXPECT_EQ(copies[0].get_text("Source"), "127.0.0.1 #" + std::to_string(server_id));
  EXPECT_EQ(copies[0].get_text("Event"), "Pro Cup");
  // The study runs on the local copy's id, not on the server id.
  EXPECT_EQ(*w.current_game_id, copies[0].get_int("Game_ID"));
  play_next(w, 0);
  EXPECT_EQ(w.game_controller->current_move_index, 1);
  w._finish_session();

  // A second study of the same server game reuses the copy, even with the server gone.
  show_server(w);
  wait_for_page(w, "Page 1 of 1 · 61 games");
  ASSERT_TRUE(w._select_game_by_id(server_id));
  // The port is closed from here on: the second study must not need the server.
  remote::set_current_server(closed_port_config());
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  // No wait this time: the stored copy is found, so the study starts within the click, with no
  // second copy and no error box.
  ASSERT_TRUE(w.is_studying);
  EXPECT_EQ(*w.current_game_id, copies[0].get_int("Game_ID"));
  EXPECT_EQ(local.get_all_games(10).size(), 1u);
  EXPECT_EQ(dialogs_.count(DialogKind::Error), 0u);
}

TEST_F(MainWindowServerTest, ACopyOfAGameAlreadyImportedStudiesTheImport) {
  // The comma expression creates the folder before the database opens, so server game 7's record
  // is stored before the window exists.
  GamesDatabase local((std::filesystem::create_directories(dir_ / "a"), dir_ / "a" / "games.db"));
  const std::int64_t imported = local.add_game(server_record(7));
  ServerWindow& w = computer("a", false);
  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  QTest::keyClicks(in<QLineEdit>(w, "playerEntry"), "Black7");
  QTest::keyClick(in<QLineEdit>(w, "playerEntry"), Qt::Key_Return);
  // "Black7" matches players 7 and 70 to 79: 11 games.
  wait_for_page(w, "Page 1 of 1 · 11 games");
  // The server's own search, page 1 of 100 by id ascending, gives the id of its first "Black7"
  // game.
  const std::int64_t server_id = server_.store().search({1, 100, "id", false, "", "Black7", "", "", ""})["games"][0]["game_id"];
  ASSERT_TRUE(w._select_game_by_id(server_id));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.is_studying; }, 10000));
  // The game already stored locally is studied, and no copy is added beside it.
  EXPECT_EQ(*w.current_game_id, imported);
  EXPECT_EQ(local.get_all_games(10).size(), 1u);
}

TEST_F(MainWindowServerTest, ACopyThatFailsSaysSoAndKeepsTheServerList) {
  ServerWindow& w = computer("a", false);
  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  ASSERT_TRUE(w._select_game_by_id(rows(w).front()));
  // The list is loaded before the port is closed, so only the copy fails.
  remote::set_current_server(closed_port_config());
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  // The copy fails in the background; the test waits for its box.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.last() != nullptr; }, 10000));
  // No study starts, the source stays on the server and the loaded page is kept as it was.
  EXPECT_FALSE(w.is_studying);
  EXPECT_EQ(w.games_source, "server");
  EXPECT_EQ(rows(w).size(), 100u);
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->title, "Server games");
  EXPECT_EQ(dialogs_.last()->text.rfind("The game could not be copied:\nCannot connect to 127.0.0.1 (", 0), 0u)
      << dialogs_.last()->text;
  EXPECT_EQ(page_label(w), "Page 1 of 2 · 150 games");
}

TEST_F(MainWindowServerTest, AStalledOrRefusedServerShowsTheMessageAndTheWindowStaysUsable) {
  ServerWindow& w = computer("a", false);
  // A local game, so the local list has something to show while the server stalls.
  const std::int64_t own = GamesDatabase(dir_ / "a" / "games.db").add_game(flow_record(8));
  ScriptedPeer stalled;
  // The peer takes every request and never answers.
  stalled.hang();
  remote::set_current_server(stalled.config());
  show_server(w);
  EXPECT_EQ(page_label(w), "Searching…");
  // The interface thread is free while the search waits: back to the local games at once.
  QTest::mouseClick(in<QRadioButton>(w, "localSourceRadio"), Qt::LeftButton);
  // The local rows come back while the server search is still waiting.
  EXPECT_EQ(rows(w), std::vector<std::int64_t>{own});
  show_server(w);
  // It took the request and never answered: told as such, not as a failed connection.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page_label(w) == "127.0.0.1 did not answer in time"; }, 10000))
      << page_label(w);
  // After the time-out the list is empty and the label carries the message.
  EXPECT_TRUE(rows(w).empty());

  remote::set_current_server(closed_port_config());
  // The search button tries again against a closed port: a connection error this time.
  QTest::mouseClick(in<QPushButton>(w, "serverSearchButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page_label(w).rfind("Cannot connect to 127.0.0.1 (", 0) == 0; }, 10000));
  EXPECT_TRUE(rows(w).empty());
}

TEST_F(MainWindowServerTest, ReportsGoOutSignedInOrNotAndOwnGamesAreRefused) {
  ServerWindow& w = computer("a", false);
  const std::int64_t own = GamesDatabase(dir_ / "a" / "games.db").add_game(flow_record(8));
  // Reloads the list so the game added behind the window's back shows and can be selected.
  w._load_game_list();
  ASSERT_TRUE(w._select_game_by_id(own));
  // A local game has no server id: the window explains that in a box and opens no report dialog.
  w._report_game();
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->text,
            "This game is not from the 127.0.0.1 server: it is one of your own games, nobody else has it.");
  EXPECT_EQ(open_report(w), nullptr);

  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  const std::int64_t server_id = rows(w).front();
  ASSERT_TRUE(w._select_game_by_id(server_id));
  // Opens the dialog on the selected server game, checks what it names, sends the text and returns
  // the dialog's result text, or "closed" once the dialog has gone.
  auto report = [&](const std::string& text) {
    w._report_game();
    ReportDialog* d = open_report(w);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return std::string("no dialog");
    EXPECT_EQ(d->what_label->text().toStdString(),
              "Game " + std::to_string(server_id) + " of the server, move -. What is wrong with the record?");
    d->text_edit->setPlainText(QString::fromStdString(text));
    QTest::mouseClick(d->send_button, Qt::LeftButton);
    // Sent in the background: wait for its answer (the dialog deletes itself once closed).
    QPointer<ReportDialog> open = d;
    // Ends once the dialog is deleted, hidden, or no longer sending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible() || !open->sending(); }, 10000));
    return open && open->isVisible() ? open->result_label->text().toStdString() : std::string("closed");
  };
  // Blank text is refused inside the dialog and nothing reaches the server.
  EXPECT_EQ(report("  \n "), "Describe the error, please.");
  EXPECT_EQ(server_.store().report_count(), 0);
  dialogs_.clear_calls();
  // A real text is sent, the dialog closes and a thank-you box follows.
  EXPECT_EQ(report("Move 3 is missing"), "closed");
  EXPECT_EQ(dialogs_.last()->text, "Thank you! The report has been sent.");
  EXPECT_EQ(server_.store().report_count(), 1);

  // Signs this computer's manager in directly: a report goes out signed in as well.
  ASSERT_TRUE(auths_.back()->register_user("ivy", "secret-pw").success);
  ASSERT_TRUE(auths_.back()->login("ivy", "secret-pw").success);
  EXPECT_EQ(report("Wrong result"), "closed");
  EXPECT_EQ(server_.store().report_count(), 2);

  remote::set_current_server(closed_port_config());
  // With the port closed the dialog stays open showing the connection error, and no report is
  // counted.
  const std::string refused = report("Wrong date");
  EXPECT_EQ(refused.rfind("Cannot connect to 127.0.0.1 (", 0), 0u) << refused;
  EXPECT_NE(open_report(w), nullptr);  // kept open for another try
  EXPECT_EQ(server_.store().report_count(), 2);
}

TEST_F(MainWindowServerTest, MissedMovesBecomeCardsAndAReviewFindsAndMissesThem) {
  // Nobody signed in, so every card of this test belongs to OFFLINE_OWNER.
  ServerWindow& w = computer("a", false);
  const std::int64_t game = GamesDatabase(dir_ / "a" / "games.db").add_game(flow_record(8));
  w._load_game_list();
  EXPECT_EQ(button_text(w), "🔁 Repeat my mistakes (0)");
  ASSERT_TRUE(w._select_game_by_id(game));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  ASSERT_TRUE(w.is_studying);
  play_next(w, 0);  // move 1 at the first click: no card
  play_next(w, 1);  // move 2 at the second click
  play_next(w, 2);  // move 3 at the third click
  // Move 4 is found at the first click.
  play_next(w, 0);
  w._finish_session();
  const std::string key = *game_key(*GamesDatabase(dir_ / "a" / "games.db").get_game(game));
  // Two cards, moves 2 and 3, the ones not found at the first click; moves 1 and 4 give none.
  const std::vector<Card> cards = deck(dir_ / "a" / "study.db", OFFLINE_OWNER);
  ASSERT_EQ(cards.size(), 2u);
  for (const Card& c : cards) {
    EXPECT_EQ(c.game, key);
    EXPECT_EQ(c.step, 0);
    // A new card starts at step 0 with no lapses and is due tomorrow.
    EXPECT_EQ(c.due, day(1));
    EXPECT_EQ(c.lapses, 0);
  }
  EXPECT_EQ(cards[0].move, 2);
  EXPECT_EQ(cards[1].move, 3);
  // Neither card is due today, so the button counts 0.
  EXPECT_EQ(button_text(w), "🔁 Repeat my mistakes (0)");

  QTest::mouseClick(in<QPushButton>(w, "mistakesButton"), Qt::LeftButton);  // nothing due today
  // Nothing due: an info box counts the cards waiting and learnt, and no study starts.
  EXPECT_EQ(dialogs_.last()->text, "Nothing to repeat today.\n\nMistakes waiting for a later day: 2; learnt: 0.");
  EXPECT_FALSE(w.is_studying);

  // The test clock moves a day on, so both cards are due and the button shows 2 once refreshed.
  clock::advance(24h);
  w._update_mistakes_button();
  EXPECT_EQ(button_text(w), "🔁 Repeat my mistakes (2)");
  w.game_mode = "full_study";  // the player's own mode; a review studies in guess-next-move
  QTest::mouseClick(in<QPushButton>(w, "mistakesButton"), Qt::LeftButton);
  ASSERT_TRUE(w.is_studying);
  // The review runs as its own session mode in the main window, opens no study window and leaves
  // game_mode as the player set it.
  EXPECT_EQ(w.session_game_mode, std::optional<std::string>("mistake_review"));
  EXPECT_TRUE(w.current_study_window.isNull());
  EXPECT_EQ(w.game_mode, "full_study");
  // The board stands before move 2, the first card, so move 2 is the next to find.
  EXPECT_EQ(w.game_controller->current_move_index, 1);
  EXPECT_EQ(label(w, "feedbackLabel"), "Repeat my mistakes (1 of 2): find move 2");
  play_next(w, 0);
  EXPECT_EQ(label(w, "feedbackLabel"), "Right! This move comes back later.");
  // The next card waits for a timer of NEXT_CARD_MS; firing it moves the board to move 3.
  ASSERT_EQ(w.study_timers().fire(NEXT_CARD_MS), 1);
  EXPECT_EQ(w.game_controller->current_move_index, 2);
  EXPECT_EQ(label(w, "feedbackLabel"), "Repeat my mistakes (2 of 2): find move 3");
  play_next(w, 1);
  EXPECT_EQ(label(w, "feedbackLabel"), "Not at the first try: this move comes back tomorrow.");
  ASSERT_EQ(w.study_timers().fire(NEXT_CARD_MS), 1);
  // After the last card the review ends with a summary box, and no card is due today any more.
  EXPECT_FALSE(w.is_studying);
  EXPECT_EQ(dialogs_.last()->text,
            "Repetition finished: 1 of 2 moves found at the first try.\nThe others come back tomorrow.");
  EXPECT_EQ(button_text(w), "🔁 Repeat my mistakes (0)");
  const std::vector<Card> after = deck(dir_ / "a" / "study.db", OFFLINE_OWNER);
  ASSERT_EQ(after.size(), 2u);
  // The card missed again comes back tomorrow with one lapse; the found one goes to step 1, due
  // three days on.
  EXPECT_EQ(after[0].move, 3);  // due tomorrow again
  EXPECT_EQ(after[0].due, day(1));
  EXPECT_EQ(after[0].lapses, 1);
  EXPECT_EQ(after[1].move, 2);  // three days on
  EXPECT_EQ(after[1].step, 1);
  EXPECT_EQ(after[1].due, day(3));

  // Switched off, the button is disabled and a miss makes no card.
  QAction* remember = nullptr;
  // The menu entry is found by its text among the window's actions.
  for (QAction* a : w.findChildren<QAction*>())
    if (a->text().toStdString() == "Remember my mistakes for repetition") remember = a;
  ASSERT_NE(remember, nullptr);
  // Triggering unticks it: the button is disabled and the setting is stored as "false".
  remember->trigger();
  EXPECT_FALSE(in<QPushButton>(w, "mistakesButton")->isEnabled());
  EXPECT_EQ(StudyDatabase(dir_ / "a" / "study.db").get_setting("mistakes_enabled", "").value_or(""), "false");
  ASSERT_TRUE(w._select_game_by_id(game));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  // Moves 1 to 4 found at the first click; move 5 is then missed twice, yet with the setting off
  // no card is added and the deck still has 2.
  for (int m = 0; m < 4; ++m) play_next(w, 0);
  play_next(w, 2);  // move 5
  w._finish_session();
  EXPECT_EQ(deck(dir_ / "a" / "study.db", OFFLINE_OWNER).size(), 2u);
}

TEST_F(MainWindowServerTest, TwoComputersOfOneAccountConvergeAfterTheirSyncs) {
  // Both computers sign in as ivy, each with its own files and window.
  ServerWindow& a = computer("a");
  ServerWindow& b = computer("b");
  const std::int64_t game = GamesDatabase(dir_ / "a" / "games.db").add_game(flow_record(6));
  a._load_game_list();
  ASSERT_TRUE(a._select_game_by_id(game));
  QTest::mouseClick(in<QPushButton>(a, "guessNextButton"), Qt::LeftButton);
  // Move 1 missed once: one card.
  play_next(a, 1);
  play_next(a, 0);
  a._finish_session();
  // Finishing starts no sync by itself; it is queued on a timer.
  EXPECT_FALSE(a.sync_running());
  // The finish schedules the sync 500 ms later.
  ASSERT_EQ(a.study_timers().fire(SYNC_AFTER_FINISH_MS), 1);
  ASSERT_TRUE(a.sync_running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
  // After that sync A has no unsynced cards left.
  EXPECT_TRUE(unsynced(dir_ / "a" / "study.db")["cards"].empty());

  // B's first sync brings A's card and game summary: the same deck and the same summaries.
  sync_now(b);
  EXPECT_EQ(deck(dir_ / "b" / "study.db"), deck(dir_ / "a" / "study.db"));
  EXPECT_EQ(deck(dir_ / "b" / "study.db").size(), 1u);
  // Reads each game's progress row as one string, so the summaries of two databases compare as
  // lists.
  auto summaries = [](const std::filesystem::path& file) {
    SQLite::Database db(file.string());
    SQLite::Statement q(db, "SELECT Game_Key, Title, Studied, Moves, First_Try FROM Game_Progress");
    std::vector<std::string> out;
    while (q.executeStep())
      out.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" +
                    q.getColumn(2).getString() + "|" + q.getColumn(3).getString() + "|" + q.getColumn(4).getString());
    return out;
  };
  EXPECT_EQ(summaries(dir_ / "b" / "study.db"), summaries(dir_ / "a" / "study.db"));
  EXPECT_EQ(summaries(dir_ / "b" / "study.db").size(), 1u);

  // B finds the card the next day; A learns of it at its next sync.
  clock::advance(24h);
  // B marks the card found on the next day; the change must travel from B through the server to A.
  b.mistakes->found(deck(dir_ / "b" / "study.db")[0].game, 1);
  sync_now(b);
  sync_now(a);
  EXPECT_EQ(deck(dir_ / "a" / "study.db"), deck(dir_ / "b" / "study.db"));
  // A's card is now at step 1, so none is due and the button counts 0.
  EXPECT_EQ(deck(dir_ / "a" / "study.db")[0].step, 1);
  EXPECT_EQ(button_text(a), "🔁 Repeat my mistakes (0)");
}

// ann signs in, syncs a card, adds another and signs out; ben signs in on the same computer: he
// sees none of ann's cards, summaries or studies and sends none of them; ann's unsynced card
// reaches her own account when she signs in again; the offline user has records of its own.
TEST_F(MainWindowServerTest, TwoAccountsAndTheOfflineUserOnOneComputerKeepTheirRecordsApart) {
  server_.token_for("ann");
  server_.token_for("ben");
  // One computer with nobody signed in yet.
  ServerWindow& w = computer("pc", false);
  const auto study = dir_ / "pc" / "study.db";
  const std::int64_t game = GamesDatabase(dir_ / "pc" / "games.db").add_game(flow_record(6));
  w._load_game_list();

  // ann signs in through the dialog; the helper waits for the sync that follows.
  sign_in(w, "ann");
  ASSERT_EQ(auth_of(w).get_current_user(), "ann");
  ASSERT_TRUE(w._select_game_by_id(game));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  play_next(w, 1);  // missed at the first try: a card
  play_next(w, 0);
  w._finish_session();
  // The sync after the finish sends the card to ann's account.
  ASSERT_EQ(w.study_timers().fire(SYNC_AFTER_FINISH_MS), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.sync_running(); }, 10000));
  const std::vector<Card> synced = deck(study, account_owner("ann"));
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_TRUE(unsynced(study, account_owner("ann"))["cards"].empty());
  const std::string key = synced[0].game;
  // A second card for ann, made after the sync, so it waits as unsynced.
  w.mistakes->missed(key, 2);  // another card, not synced yet
  EXPECT_EQ(history_size(w), 1u);
  // The server holds only the synced card.
  EXPECT_EQ(account_records("ann")["cards"].size(), 1u);

  // The summary of ann's one session, kept to compare with what the offline user sees.
  const std::string ann_summary = label(w, "statsSummaryLabel");
  sign_out(w);
  // Signed out, the window shows the offline user's deck and history, with nothing of ann's.
  EXPECT_TRUE(w.mistakes->due("2100-01-01").empty()) << "signed out: the offline user's deck";
  EXPECT_EQ(history_size(w), 0u);
  EXPECT_NE(ann_summary.find("Sessions: 1\n"), std::string::npos) << ann_summary;
  EXPECT_EQ(label(w, "statsSummaryLabel").find("Sessions: 1\n"), std::string::npos) << "the offline user's summary";

  sign_in(w, "ben");
  ASSERT_EQ(auth_of(w).get_current_user(), "ben");
  // ben starts empty: no cards, nothing unsynced, no sessions, and the button counts 0.
  EXPECT_TRUE(w.mistakes->due("2100-01-01").empty());
  EXPECT_EQ(w.mistakes->unsynced(), (nlohmann::ordered_json{{"cards", nlohmann::ordered_json::array()},
                                                            {"games", nlohmann::ordered_json::array()}}));
  EXPECT_EQ(history_size(w), 0u);
  EXPECT_EQ(w.study_db->get_overall_stats().total_sessions, 0);
  EXPECT_EQ(button_text(w), "🔁 Repeat my mistakes (0)");
  // ben's sync after sign-in sent nothing, and ann's unsynced card still waits under her owner.
  EXPECT_EQ(account_records("ben"), (nlohmann::ordered_json{{"cards", nlohmann::ordered_json::array()},
                                                           {"games", nlohmann::ordered_json::array()}}))
      << "ben's sync sent nothing of ann's";
  EXPECT_EQ(unsynced(study, account_owner("ann"))["cards"].size(), 1u) << "ann's card waits for her";
  // ben's own card stays his.
  w.mistakes->missed("h:00bb", 5);
  // The card reaches ben's account only.
  sync_now(w);
  EXPECT_EQ(account_records("ben")["cards"], nlohmann::ordered_json::array({"h:00bb#5"}));

  sign_out(w);
  // Her sign-in sync sends the card that waited: the server now holds both, under the one game
  // key.
  sign_in(w, "ann");
  EXPECT_TRUE(unsynced(study, account_owner("ann"))["cards"].empty());
  EXPECT_EQ(account_records("ann")["cards"], nlohmann::ordered_json::array({key + "#1", key + "#2"}));
  EXPECT_EQ(account_records("ann")["games"], nlohmann::ordered_json::array({key}));
  // Both her cards and her session come back into view.
  EXPECT_EQ(w.mistakes->due("2100-01-01").size(), 2u);
  EXPECT_EQ(history_size(w), 1u);

  // Continue Offline: records of its own, and nothing of them goes to a cached account.
  sign_out(w);
  // Queued as in sign_in, but through the offline button with a name typed.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->username_entry->setText("guest");
    QTest::mouseClick(d->offline_button, Qt::LeftButton);
  });
  w._show_login_dialog();
  // Offline mode, and its deck starts empty.
  ASSERT_TRUE(auth_of(w).is_offline_mode());
  EXPECT_TRUE(w.mistakes->due("2100-01-01").empty());
  w.mistakes->missed("h:00cc", 7);
  // No sync starts for the offline user; its card stays local and ann's account keeps its two.
  w._sync_progress();
  EXPECT_FALSE(w.sync_running()) << "the offline user never syncs";
  EXPECT_EQ(deck(study, OFFLINE_OWNER).size(), 1u);
  EXPECT_EQ(account_records("ann")["cards"].size(), 2u);
  // The earlier-records message never appears in this test.
  for (const DialogCall& call : dialogs_.calls()) EXPECT_NE(call.title, "Your earlier study records");
}

// A study.db of the version before owners: its records go to the first account that signs in,
// which is told once; the offline user and a second account start empty.
TEST_F(MainWindowServerTest, EarlierRecordsGoToTheFirstAccountThatSignsInAndItIsSaidOnce) {
  server_.token_for("ann");
  server_.token_for("ben");
  std::filesystem::create_directories(dir_ / "pc");
  // An older study database, written before the window opens, holding two cards and two sessions.
  make_version1_study_db(dir_ / "pc" / "study.db");
  ServerWindow& w = computer("pc", false);
  EXPECT_EQ(w.mistakes->due("2100-01-01").size(), 2u) << "until an account signs in, the records stay in view";
  EXPECT_EQ(history_size(w), 2u);

  sign_in(w, "ann");
  // Texts of every box about earlier records shown so far.
  const auto said = [&] {
    std::vector<std::string> texts;
    for (const DialogCall& call : dialogs_.calls())
      if (call.title == "Your earlier study records") texts.push_back(call.text);
    return texts;
  };
  // ann's sign-in says once that the records now belong to her, and her first sync sends them up.
  ASSERT_EQ(said().size(), 1u);
  EXPECT_NE(said()[0].find("now belong to ann"), std::string::npos) << said()[0];
  EXPECT_EQ(w.mistakes->due("2100-01-01").size(), 2u);
  EXPECT_EQ(history_size(w), 2u);
  EXPECT_EQ(account_records("ann")["cards"].size(), 2u) << "ann's first sync sent them to her account";

  // Signing out, and then ben's sign-in, show none of those records and no second message.
  sign_out(w);
  EXPECT_TRUE(w.mistakes->due("2100-01-01").empty());
  EXPECT_EQ(history_size(w), 0u);
  sign_in(w, "ben");
  EXPECT_TRUE(w.mistakes->due("2100-01-01").empty());
  EXPECT_EQ(history_size(w), 0u);
  EXPECT_TRUE(account_records("ben")["cards"].empty());
  EXPECT_EQ(said().size(), 1u) << "said once";
}

TEST_F(MainWindowServerTest, ACardChangedDuringASyncStaysUnsyncedAndGoesUpNextTime) {
  ServerWindow& a = computer("a");
  // One card missed before the sync, so it is unsynced.
  a.mistakes->missed("h:00aa", 4);
  ScriptedPeer peer;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  // The peer holds its own lock while the hook runs: the test only watches the flag meanwhile.
  peer.before_answer([released, arrived] {
    *arrived = true;
    // The answer is held for at most 10 seconds, until the test releases it.
    released.wait_for(10s);
  });
  peer.answer(200, "{}");
  // A 10 second time-out, so the held answer still arrives within it.
  remote::ServerConfig slow = peer.config();
  slow.timeout = 10s;
  remote::set_current_server(slow);
  a._sync_progress();
  // The request has reached the peer; the card changes only now.
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived->load(); }, 10000));
  // Moves the clock on before the second miss.
  clock::advance(1h);
  a.mistakes->missed("h:00aa", 4);  // changed while the answer is under way
  // Lets the answer through.
  release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
  EXPECT_EQ(peer.requests().size(), 1u);
  const auto left = unsynced(dir_ / "a" / "study.db");
  // One request only; the card changed under it stays unsynced and carries the second miss as one
  // lapse.
  ASSERT_EQ(left["cards"].size(), 1u);
  EXPECT_EQ(left["cards"][0]["lapses"], 1);

  remote::set_current_server(server_.config());
  // A real sync now sends it, and a second computer receives it with that lapse.
  sync_now(a);
  EXPECT_TRUE(unsynced(dir_ / "a" / "study.db")["cards"].empty());
  ServerWindow& b = computer("b");
  sync_now(b);
  ASSERT_EQ(deck(dir_ / "b" / "study.db").size(), 1u);
  EXPECT_EQ(deck(dir_ / "b" / "study.db")[0].lapses, 1);
}

TEST_F(MainWindowServerTest, TheServerDownDuringAReviewOrASyncLosesNoCard) {
  ServerWindow& a = computer("a");
  const std::int64_t game = GamesDatabase(dir_ / "a" / "games.db").add_game(flow_record(6));
  a.mistakes->missed("s:99999", 3);  // a server game never copied here
  // A local game's card at move 2.
  a.mistakes->missed(*game_key(*GamesDatabase(dir_ / "a" / "games.db").get_game(game)), 2);
  remote::set_current_server(closed_port_config());
  // The sync against a closed port fails, so both cards stay unsynced.
  sync_now(a);
  EXPECT_EQ(unsynced(dir_ / "a" / "study.db")["cards"].size(), 2u);

  clock::advance(24h);
  a._load_game_list();
  QTest::mouseClick(in<QPushButton>(a, "mistakesButton"), Qt::LeftButton);
  ASSERT_TRUE(a.is_studying);
  // The local card comes first in the review.
  EXPECT_EQ(label(a, "feedbackLabel"), "Repeat my mistakes (1 of 2): find move 2");
  play_next(a, 0);
  ASSERT_EQ(a.study_timers().fire(NEXT_CARD_MS), 1);  // the server game cannot be fetched: skipped
  // Waits for the review to end after the skipped card.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.mistake_review().reviewing(); }, 10000));
  EXPECT_FALSE(a.is_studying);
  EXPECT_EQ(dialogs_.last()->text,
            "Repetition finished: 1 of 2 moves found at the first try.\nThe others come back tomorrow.");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));  // the review's sync fails
  EXPECT_EQ(unsynced(dir_ / "a" / "study.db")["cards"].size(), 2u);
  EXPECT_EQ(deck(dir_ / "a" / "study.db").size(), 2u);
  // The skipped card is unchanged at step 0.
  EXPECT_EQ(a.mistakes->card("s:99999", 3)->step, 0);

  remote::set_current_server(server_.config());
  // Back online, one sync sends both cards and B's deck then equals A's.
  sync_now(a);
  EXPECT_TRUE(unsynced(dir_ / "a" / "study.db")["cards"].empty());
  ServerWindow& b = computer("b");
  sync_now(b);
  EXPECT_EQ(deck(dir_ / "b" / "study.db"), deck(dir_ / "a" / "study.db"));
}


// A server that takes every request and never answers, with a time-out far beyond the test.
remote::ServerConfig stalled_config(const ScriptedPeer& peer) {
  // The peer's address with a 20 second time-out, past the 10 second waits of the tests.
  remote::ServerConfig c = peer.config();
  c.timeout = 20s;
  return c;
}

TEST_F(MainWindowServerTest, AStalledCopyLeavesTheWindowAnsweringAndCancelReturnsAtOnce) {
  ServerWindow& w = computer("a", false);
  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  ASSERT_TRUE(w._select_game_by_id(rows(w).front()));
  ScriptedPeer stalled;
  stalled.hang();
  remote::set_current_server(stalled_config(stalled));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  // Waits until the peer holds the fetch request.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stalled.requests().empty(); }, 10000));
  EXPECT_TRUE(in<QWidget>(w, "busyRow")->isVisible());
  EXPECT_EQ(label(w, "busyLabel"), "Copying the game from the server…");
  // The window takes typing and clicks while the fetch waits.
  QTest::keyClicks(in<QLineEdit>(w, "playerEntry"), "Kim");
  // Typing during the fetch lands in the field.
  EXPECT_EQ(in<QLineEdit>(w, "playerEntry")->text().toStdString(), "Kim");
  // Cancel hides the row and leaves nothing busy at once.
  QTest::mouseClick(in<QPushButton>(w, "busyCancelButton"), Qt::LeftButton);
  EXPECT_FALSE(in<QWidget>(w, "busyRow")->isVisible());
  EXPECT_FALSE(w.network_busy());
  QTest::qWait(300);  // the stopped fetch brings nothing: no study, no error box
  EXPECT_FALSE(w.is_studying);
  EXPECT_EQ(dialogs_.count(DialogKind::Error), 0u);
  // Nothing was copied.
  EXPECT_EQ(GamesDatabase(dir_ / "a" / "games.db").get_game_count(), 0);
}

TEST_F(MainWindowServerTest, AStalledReportCanBeStoppedAndSentAgainUnderTheSameId) {
  ServerWindow& w = computer("a", false);
  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  ASSERT_TRUE(w._select_game_by_id(rows(w).front()));
  ScriptedPeer stalled;
  stalled.hang();
  remote::set_current_server(stalled_config(stalled));
  w._report_game();
  ReportDialog* d = open_report(w);
  ASSERT_NE(d, nullptr);
  d->text_edit->setPlainText("Move 3 is missing");
  QTest::mouseClick(d->send_button, Qt::LeftButton);
  // Sending runs in the background: the button is off and the label says the report is on its way.
  EXPECT_TRUE(d->sending());
  EXPECT_EQ(d->result_label->text().toStdString(), "Sending the report…");
  EXPECT_FALSE(d->send_button->isEnabled());
  // The request is at the peer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.requests().size() == 1; }, 10000));
  d->text_edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(d->text_edit, "!");  // still typing
  EXPECT_EQ(d->text_edit->toPlainText().toStdString(), "Move 3 is missing!");
  // Cancel stops waiting but keeps the dialog open, with send enabled again and a note that a
  // resend files no second report.
  QTest::mouseClick(d->cancel_button, Qt::LeftButton);
  EXPECT_FALSE(d->sending());
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->send_button->isEnabled());
  EXPECT_EQ(d->result_label->text().toStdString(),
            "Stopped waiting. The report may still arrive; sending it again will not file it twice.");

  // Sent again to the real server: the same text goes with the same id.
  d->text_edit->setPlainText("Move 3 is missing");
  // The id the first send carried, read from the body the stalled peer recorded.
  const std::string first_id = nlohmann::json::parse(stalled.requests()[0].body)["report_id"];
  ScriptedPeer recorder;
  // A peer that answers ok at once.
  recorder.answer(200, R"({"status": "ok"})");
  remote::set_current_server(recorder.config());
  QTest::mouseClick(d->send_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.requests().size() == 1; }, 10000));
  // The second send carries the same report id.
  EXPECT_EQ(nlohmann::json::parse(recorder.requests()[0].body)["report_id"], first_id);
  // On success the dialog closes and a thank-you box follows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return open_report(w) == nullptr; }, 10000));
  EXPECT_EQ(dialogs_.last()->text, "Thank you! The report has been sent.");
}

TEST_F(MainWindowServerTest, SigningOutAtAStalledServerSignsOutAtOnceAndCanBeCancelled) {
  ScriptedPeer stalled;
  // The peer answers the login with a token first.
  stalled.answer(200, R"({"status": "ok", "token": "tok-1", "username": "ivy"})");
  std::filesystem::create_directories(dir_ / "a");
  AuthManager auth(dir_ / "a" / "auth.json", stalled_config(stalled), dir_ / "a" / "tokens.json");
  ASSERT_TRUE(auth.login("ivy", "secret-pw").success);
  // From now on it takes requests and never answers.
  stalled.hang();
  MainWindowOptions options;
  options.dialogs = &dialogs_;
  options.games_db_path = dir_ / "a" / "games.db";
  options.study_db_path = dir_ / "a" / "study.db";
  options.screen_size = QSize(1920, 1080);
  options.auth_manager = &auth;
  options.manual_timers = true;
  ServerWindow w(nullptr, options);
  w.show();
  // Signed out here at once, with no user and no cached token left, while the logout request waits
  // in the background.
  w._sign_out();
  // Signed out here at once; the server is told in the background.
  EXPECT_FALSE(auth.is_logged_in());
  EXPECT_FALSE(auth._server_client().get_cached_token());
  EXPECT_TRUE(in<QWidget>(w, "busyRow")->isVisible());
  EXPECT_EQ(label(w, "busyLabel"), "Signing out at the server…");
  // The second request after the login is the logout at the server.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.requests().size() == 2; }, 10000));
  EXPECT_EQ(stalled.requests()[1].target, "/api/auth/logout");
  // Cancel stops waiting and the busy row goes.
  QTest::mouseClick(in<QPushButton>(w, "busyCancelButton"), Qt::LeftButton);
  EXPECT_FALSE(in<QWidget>(w, "busyRow")->isVisible());
}

TEST_F(MainWindowServerTest, AStalledSignInKeepsTheDialogAnsweringAndCancelReturnsAtOnce) {
  ScriptedPeer stalled;
  stalled.hang();
  std::filesystem::create_directories(dir_ / "a");
  AuthManager auth(dir_ / "a" / "auth.json", stalled_config(stalled), dir_ / "a" / "tokens.json");
  // The dialog alone, with no main window.
  LoginDialog d(nullptr, auth, {}, dialogs_);
  d.show();
  d.username_entry->setText("ivy");
  d.password_entry->setText("secret-pw");
  QTest::mouseClick(d.login_button, Qt::LeftButton);
  // Waiting: the busy label and its cancel button show and the login button is off.
  EXPECT_TRUE(d.waiting());
  EXPECT_EQ(d.busy_label->text().toStdString(), "Signing in…");
  EXPECT_TRUE(d.busy_cancel_button->isVisible());
  EXPECT_FALSE(d.login_button->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.requests().size() == 1; }, 10000));
  // Cancel gives the dialog back at once with its fields enabled again.
  QTest::mouseClick(d.busy_cancel_button, Qt::LeftButton);
  EXPECT_FALSE(d.waiting());
  EXPECT_TRUE(d.login_button->isEnabled());
  EXPECT_TRUE(d.username_entry->isEnabled());
  EXPECT_FALSE(d.busy_cancel_button->isVisible());
  // Waits a while: no box appears and nobody is signed in.
  QTest::qWait(300);
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_FALSE(auth.is_logged_in());
  // Still usable: going on offline works at once.
  QTest::mouseClick(d.offline_button, Qt::LeftButton);
  // Going on offline succeeds at once.
  EXPECT_TRUE(d.login_successful);
}

TEST_F(MainWindowServerTest, RegisteringFillsInTheNewNameForTheFirstSignIn) {
  std::filesystem::create_directories(dir_ / "a");
  AuthManager auth(dir_ / "a" / "auth.json", server_.config(), dir_ / "a" / "tokens.json");
  LoginDialog d(nullptr, auth, {}, dialogs_);
  d.show();
  // The register dialog is modal and opened by the click below, so filling it in is queued to run
  // once it shows.
  QTimer::singleShot(0, [&] {
    auto* r = qobject_cast<RegisterDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(r, nullptr);
    r->username_entry->setText("newbie");
    r->password_entry->setText("secret-pw");
    r->confirm_entry->setText("secret-pw");
    r->create_button->click();
  });
  QTest::mouseClick(d.register_button, Qt::LeftButton);
  // After the success box the login dialog holds the new name, with the focus on the password.
  EXPECT_EQ(dialogs_.last()->title, "Success");
  EXPECT_EQ(d.username_entry->text().toStdString(), "newbie");
  EXPECT_EQ(d.focusWidget(), d.password_entry);
  d.password_entry->setText("secret-pw");
  // Signing in with the new account completes in the background.
  QTest::mouseClick(d.login_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.login_successful; }, 10000));
  EXPECT_EQ(auth.get_current_user(), "newbie");
}

TEST_F(MainWindowServerTest, AFailedSyncIsShownAndTriedAgainWithGrowingWaits) {
  ServerWindow& a = computer("a");
  // The sync after sign-in has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
  QLabel* line = in<QLabel>(a, "userInfoLabel");
  // Signed in, with nothing synced yet.
  EXPECT_EQ(line->text().toStdString(), "👤 ivy ✓ · not synced yet");
  a.mistakes->missed("h:00aa", 4);

  remote::set_current_server(closed_port_config());  // the server stopped
  // Starting a sync shows "syncing…" on the line at once.
  a._sync_now();
  EXPECT_EQ(line->text().toStdString(), "👤 ivy ✓ · syncing…");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
  // The failure shows a warning mark and the reason on the line, with the next try in its tooltip.
  EXPECT_EQ(line->text().toStdString(), "👤 ivy ⚠ · not synced: Cannot connect to the server (connection refused)");
  EXPECT_NE(line->toolTip().toStdString().find("Next try at"), std::string::npos) << line->toolTip().toStdString();
  EXPECT_TRUE(a.sync_retry_pending());
  // One retry waits 30 seconds on the manual timers.
  ASSERT_EQ(a.study_timers().pending(30'000), 1);
  ASSERT_EQ(a.study_timers().fire(30'000), 1);  // the retry, the server still down
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
  // Two failures in a row, and the next retry waits 60 seconds: the wait grows from 30 to 60.
  EXPECT_EQ(a.sync_status().failures_in_a_row(), 2);
  ASSERT_EQ(a.study_timers().pending(60'000), 1);  // waits longer

  remote::set_current_server(server_.config());  // started again
  ASSERT_EQ(a.study_timers().fire(60'000), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
  // The success line shows the local hour and minute of the test clock now.
  const std::string now = local_hour_minute(clock::now());
  EXPECT_EQ(line->text().toStdString(), "👤 ivy ✓ · synced at " + now);
  EXPECT_FALSE(a.sync_retry_pending());
  EXPECT_TRUE(unsynced(dir_ / "a" / "study.db")["cards"].empty());

  // "Sync now" in the File menu, for a server account only.
  QAction* sync_now = a.findChild<QAction*>("syncNowAction");
  ASSERT_NE(sync_now, nullptr);
  // The entry is on for a signed-in server account and starts a sync when triggered.
  EXPECT_TRUE(sync_now->isEnabled());
  EXPECT_EQ(sync_now->text().toStdString(), "🔄 Sync now");
  sync_now->trigger();
  EXPECT_TRUE(a.sync_running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.sync_running(); }, 10000));
}

TEST_F(MainWindowServerTest, AReviewFetchesItsServerGameInTheBackgroundAndCancelSkipsTheCard) {
  ServerWindow& a = computer("a", false);
  a.mistakes->missed("s:99999", 3);  // never copied here
  ScriptedPeer stalled;
  stalled.hang();
  // The fetch of the card's game never gets an answer.
  remote::set_current_server(stalled_config(stalled));
  // A day on, the card is due.
  clock::advance(24h);
  a._load_game_list();
  QTest::mouseClick(in<QPushButton>(a, "mistakesButton"), Qt::LeftButton);
  // The review waits for the fetch: busy row shown, reviewing, but no study yet.
  EXPECT_TRUE(in<QWidget>(a, "busyRow")->isVisible());
  EXPECT_TRUE(a.mistake_review().reviewing());
  EXPECT_FALSE(a.is_studying);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.requests().size() == 1; }, 10000));
  // Cancel skips the card and ends the review with 0 of 1 found.
  QTest::mouseClick(in<QPushButton>(a, "busyCancelButton"), Qt::LeftButton);
  EXPECT_FALSE(a.mistake_review().reviewing());
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->text,
            "Repetition finished: 0 of 1 moves found at the first try.\nThe others come back tomorrow.");
  // The skipped card is unchanged at step 0.
  EXPECT_EQ(a.mistakes->card("s:99999", 3)->step, 0);
}

TEST_F(MainWindowServerTest, TheCopiedGameIsStudiedAlsoWhenTheFilterHidesIt) {
  ServerWindow& w = computer("a", false);
  const std::int64_t own = GamesDatabase(dir_ / "a" / "games.db").add_game(flow_record(8));
  w._load_game_list();
  // A filter that hides every local game, own included.
  QTest::keyClicks(in<QLineEdit>(w, "filterEntry"), "nothing like this");
  ASSERT_FALSE(w._select_game_by_id(own));
  show_server(w);
  wait_for_page(w, "Page 1 of 2 · 150 games");
  // The last row of the first server page.
  const std::int64_t server_id = rows(w).back();
  ASSERT_TRUE(w._select_game_by_id(server_id));
  QTest::mouseClick(in<QPushButton>(w, "guessNextButton"), Qt::LeftButton);
  // The copy is studied although the filter would hide it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.is_studying; }, 10000));
  const std::optional<Row> studied = GamesDatabase(dir_ / "a" / "games.db").get_game(*w.current_game_id);
  ASSERT_TRUE(studied);
  EXPECT_EQ(studied->get_text("Source"), "127.0.0.1 #" + std::to_string(server_id));
  // The filter is cleared and an info box says why.
  EXPECT_TRUE(in<QLineEdit>(w, "filterEntry")->text().isEmpty());
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->text, "The filter was cleared so that the copied game shows in the list.");
}

}  // namespace
}  // namespace tavo::test

#endif
