// The local games list: filter, order and headings, selection, the row menu, the random
// game, and imports by menu and by drop.
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>

#include "main_window_fixture.h"
#include "support/random.h"

namespace tavo::test {
namespace {

// Adds to the fixture four local games whose players, events and move counts all differ, so each
// filter and each ordering below gives a row order of its own.
class GamesListTest : public MainWindowTest {
 protected:
  // Ids of the shown rows, top to bottom.
  std::vector<std::int64_t> shown() { return shown_game_ids(*find<QTreeView>("gamesTree")); }
  // Ids returned by add_four_games; they stay zero in tests that never call it.
  std::int64_t zedkin = 0, lee = 0, cup = 0, cho = 0;

  // Move counts are 3, 1, 2 and 4 in the order added, so by moves the list reads lee, cup, zedkin,
  // cho; Black names sort Abe (cup), Cho, Lee, Zedkin and White names Abe (zedkin), Cho (lee), Lee
  // (cho), Ota (cup).
  void add_four_games() {
    zedkin = add_game(sgf_record("Zedkin", "Abe", ";B[pd];W[dd];B[pq]", "Kisei"));
    lee = add_game(sgf_record("Lee", "Cho", ";B[qd]", "Meijin"));
    // The event holds "ZED", so a filter on that text keeps this game by its event while zedkin is
    // kept by its player.
    cup = add_game(sgf_record("Abe", "Ota", ";B[dp];W[pp]", "ZED Cup"));
    cho = add_game(sgf_record("Cho", "Lee", ";B[cc];W[dd];B[ee];W[ff]", "Oza"));
  }
  // Clicks 5 pixels inside the left edge of the given section, at half the header's height, so the
  // click lands on that heading whatever the column widths are.
  void click_heading(int section) {
    QHeaderView* header = find<QTreeView>("gamesTree")->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
  }
};

TEST_F(GamesListTest, FilterKeepsMatchingPlayersEventsAndIds) {
  add_four_games();
  open_window().show();
  // Before any heading is clicked the rows come in id order, which here is the order of adding.
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{zedkin, lee, cup, cho}));  // by id
  // Mixed case on purpose: the match ignores case, so "Zedkin" and "ZED Cup" stay and the other
  // two go.
  QTest::keyClicks(find<QLineEdit>("filterEntry"), "zED");
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{zedkin, cup}));
  find<QPushButton>("clearFilterButton")->click();
  EXPECT_EQ(find<QLineEdit>("filterEntry")->text(), "");
  EXPECT_EQ(shown().size(), 4u);
  // The id typed as text keeps only that game.
  QTest::keyClicks(find<QLineEdit>("filterEntry"), std::to_string(cho).c_str());
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{cho}));
}

TEST_F(GamesListTest, HeadingsSortAndFlipAndTheSortBoxFollows) {
  add_four_games();
  open_window().show();
  auto* box = find<QComboBox>("sortCombo");
  auto* desc = find<QCheckBox>("descCheck");
  // Each step names the heading clicked and what the sort box, the descending switch and the row
  // order must show after it.
  const struct {
    int heading;
    std::string box_text;
    bool descending;
    std::vector<std::int64_t> expected;
  } clicks[] = {
      {1, "black", false, {cup, cho, lee, zedkin}},
      {1, "black", true, {zedkin, lee, cho, cup}},
      {2, "white", false, {zedkin, lee, cho, cup}},
      {6, "moves", false, {lee, cup, zedkin, cho}},
      {6, "moves", true, {cho, zedkin, cup, lee}},
  };
  // Steps run in order on one window: a second click on the same heading flips it to descending,
  // and a click on another heading starts that column ascending again.
  for (const auto& c : clicks) {
    click_heading(c.heading);
    EXPECT_EQ(box->currentData().toString().toStdString(), c.box_text);
    // The box names the column as its heading does, never by its stored code.
    EXPECT_EQ(box->currentText(), find<QTreeView>("gamesTree")->model()->headerData(c.heading, Qt::Horizontal).toString());
    EXPECT_EQ(desc->isChecked(), c.descending);
    EXPECT_EQ(shown(), c.expected) << c.box_text << (c.descending ? " desc" : "");
  }
  // The last step left moves descending; unticking the switch alone brings back the ascending
  // moves order with no further click.
  desc->click();  // the switch re-applies by itself
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{lee, cup, zedkin, cho}));
}

TEST_F(GamesListTest, SelectionSurvivesFilteringAndReloadPrefersTheLastGame) {
  add_four_games();
  TestMainWindow& w = open_window();
  // Selects while no filter is set; the call returns false when the id has no visible row, as
  // checked two lines below.
  ASSERT_TRUE(w._select_game_by_id(cup));
  QTest::keyClicks(find<QLineEdit>("filterEntry"), "zed");
  // "zed" keeps zedkin and cup, so the selected row survives the refilter.
  EXPECT_EQ(w.selected_game_id(), cup);
  EXPECT_FALSE(w._select_game_by_id(lee));  // hidden by the filter
  // The filter is cleared so that lee has a visible row for the reload below.
  w._clear_filter();

  // Written through a second connection to the study database; _load_game_list must read it and
  // select that game instead of keeping cup.
  set_setting("last_game_id", std::to_string(lee));
  w._load_game_list();
  EXPECT_EQ(w.selected_game_id(), lee);
}

TEST_F(GamesListTest, RandomGameIsOneOfAllLocalGamesOrSaysThereAreNone) {
  // No games were added, so the random pick has nothing to choose and shows an info box.
  TestMainWindow& w = open_window();
  w._select_random_game();
  ASSERT_NE(dialogs_.last(), nullptr);
  EXPECT_EQ(dialogs_.last()->title, "Info");
  EXPECT_EQ(dialogs_.last()->text, "No games in database");
  // The first window is dropped before the games are added, so the next window reads the four new
  // rows when it opens.
  window_.reset();

  add_four_games();
  TestMainWindow& w2 = open_window();
  // Forgets the first window's boxes, so the empty check at the end sees only what this window
  // showed.
  dialogs_.clear_calls();
  std::set<std::int64_t> picked;
  // Forty seeded presses of the button: each must select a game, and together they must reach
  // every one of the four.
  for (int seed = 0; seed < 40; ++seed) {
    random::seed(static_cast<std::uint64_t>(seed));
    find<QPushButton>("randomGameButton")->click();
    ASSERT_TRUE(w2.selected_game_id().has_value());
    picked.insert(*w2.selected_game_id());
  }
  EXPECT_EQ(picked, (std::set<std::int64_t>{zedkin, lee, cup, cho}));
  // A pick hidden by the filter selects nothing and says nothing.
  find<QLineEdit>("filterEntry")->setText("no such game");
  // The filter is applied by hand after setText; with every row hidden the pick neither selects a
  // game nor shows a box.
  w2._apply_filter();
  w2._select_random_game();
  EXPECT_FALSE(w2.selected_game_id().has_value());
  EXPECT_TRUE(dialogs_.calls().empty());
}

// A database that fails under a handler: an error box naming the operation and the file, and
// the window with its list and its selection as they were.
TEST_F(GamesListTest, AHandlerWhoseDatabaseFailsIsReportedAndTheWindowGoesOn) {
  // Four games and a visible window with lee selected, so each failure below can be checked
  // against an unchanged list and selection.
  add_four_games();
  TestMainWindow& w = open_window();
  w.show();
  ASSERT_TRUE(w._select_game_by_id(lee));
  // Renames a table through a second read-write connection to the same file, so the window's own
  // later queries on Games fail with SQLite's "no such table".
  const auto rename_table = [this](const char* from, const char* to) {
    SQLite::Database other(games_path().string(), SQLite::OPEN_READWRITE);
    other.exec(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
  };
  rename_table("Games", "Games_moved");
  // The same failure reached by the button, by the Game menu entry and by the local source radio;
  // each names its own operation at the start of the box.
  const struct {
    std::string operation;
    std::function<void()> press;
  } cases[] = {
      {"Random game", [this] { find<QPushButton>("randomGameButton")->click(); }},
      {tavo::tr("random_game"), [this] { menu_action("gameMenu", tavo::tr("random_game"))->trigger(); }},
      {"Switching the games source", [this] { find<QRadioButton>("localSourceRadio")->click(); }},
  };
  // For each way in: exactly one error box starting with "<operation> failed: ", holding the
  // SQLite message and the file path, while the four rows, the lee selection and the window itself
  // stay.
  for (const auto& c : cases) {
    dialogs_.clear_calls();
    c.press();
    ASSERT_EQ(dialogs_.count(DialogKind::Error), 1u) << c.operation;
    const std::string text = dialogs_.last()->text;
    EXPECT_EQ(text.rfind(c.operation + " failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("no such table: Games"), std::string::npos) << text;
    EXPECT_NE(text.find("File: " + games_path().string()), std::string::npos) << text;
    EXPECT_EQ(shown(), (std::vector<std::int64_t>{zedkin, lee, cup, cho})) << c.operation;
    EXPECT_EQ(w.selected_game_id(), lee) << c.operation;
    EXPECT_TRUE(w.isVisible());
  }
  // With the table back under its name, the same radio click reloads with no box and shows all
  // four rows again.
  rename_table("Games_moved", "Games");
  dialogs_.clear_calls();
  find<QRadioButton>("localSourceRadio")->click();
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_EQ(shown().size(), 4u);
}

TEST_F(GamesListTest, RightClickSelectsTheRowAndOpensItsMenu) {
  add_four_games();
  TestMainWindow& w = open_window();
  w.show();
  auto* tree = find<QTreeView>("gamesTree");
  // Row 2 in id order is cup; the menu is asked for at the centre of that row's cell in viewport
  // coordinates.
  const QRect row2 = tree->visualRect(tree->model()->index(2, 0));
  w._show_game_context_menu(row2.center());
  EXPECT_EQ(w.selected_game_id(), cup);
  auto* menu = w.findChild<QMenu*>("gameContextMenu");
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> entries;
  for (QAction* a : menu->actions()) entries.push_back(a->isSeparator() ? "---" : a->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"📚 Start Study Session", "👁 View Game", "---", "Cancel"}));
  // Closes the menu and runs its deferred deletion, so the findChild below can only find a menu
  // made by the next call.
  menu->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  const QRect last = tree->visualRect(tree->model()->index(3, 0));
  // Thirty pixels below the last row there is no row: no menu is made and the cup selection stays.
  w._show_game_context_menu(QPoint(last.center().x(), last.bottom() + 30));
  EXPECT_EQ(w.findChild<QMenu*>("gameContextMenu"), nullptr);
  EXPECT_EQ(w.selected_game_id(), cup);
}

TEST_F(GamesListTest, ImportingAFileReportsItsIdThenTheDuplicate) {
  TestMainWindow& w = open_window();
  const auto file = dir_ / "one.sgf";
  write_file(file, sgf_record("Abe", "Cho", ";B[pd];W[dd]"));

  // An empty answer stands for the cancelled file dialog; only the dialog call itself is recorded,
  // with its filter string in the text field.
  dialogs_.file_answers = {""};  // cancelled
  w._import_sgf();
  EXPECT_EQ(dialogs_.calls().size(), 1u);
  EXPECT_EQ(dialogs_.last()->title, "Select SGF File");
  EXPECT_EQ(dialogs_.last()->text, "SGF files (*.sgf);;All files (*.*)");

  dialogs_.file_answers = {file.string()};
  w._import_sgf();
  ASSERT_EQ(shown().size(), 1u);
  // The list holds only this import, so its single row gives the id the success box must name.
  const std::int64_t id = shown()[0];
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Information);
  EXPECT_EQ(dialogs_.last()->title, "Success");
  EXPECT_EQ(dialogs_.last()->text, "Game imported successfully! (ID: " + std::to_string(id) + ")");

  // The same file again: refused as a duplicate naming the stored id, and the list still has one
  // row.
  dialogs_.file_answers = {file.string()};
  w._import_sgf();
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Error);
  EXPECT_EQ(dialogs_.last()->title, "Error");
  EXPECT_EQ(dialogs_.last()->text, "Failed to import game: DUPLICATE_FOUND:" + std::to_string(id));
  EXPECT_EQ(shown().size(), 1u);

  // Only the prefix of the error text is fixed by this check.
  write_file(dir_ / "bad.sgf", std::string("(;GM[1]PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80])"));  // no encoding reads it
  dialogs_.file_answers = {(dir_ / "bad.sgf").string()};
  w._import_sgf();
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Error);
  EXPECT_EQ(dialogs_.last()->text.rfind("Failed to import game: ", 0), 0u);
}

TEST_F(GamesListTest, ImportingAFolderCountsNewGamesOnly) {
  // Stored before the window opens, with the very record that a.sgf holds below.
  add_game(sgf_record("Abe", "Cho", ";B[pd];W[dd]"));
  TestMainWindow& w = open_window();
  const auto folder = dir_ / "records";
  std::filesystem::create_directories(folder / "inner");
  // a.sgf repeats the stored game, b.SGF has an upper-case extension, notes.txt is not a record
  // and d.sgf sits in a subfolder.
  write_file(folder / "a.sgf", sgf_record("Abe", "Cho", ";B[pd];W[dd]"));  // already there
  write_file(folder / "b.SGF", sgf_record("Lee", "Kim", ";B[qd]"));
  write_file(folder / "c.sgf", sgf_record("Ota", "Go", ";B[dp]"));
  write_file(folder / "notes.txt", "not a game");
  write_file(folder / "inner" / "d.sgf", sgf_record("Sub", "Folder", ";B[cc]"));

  dialogs_.folder_answers = {folder.string()};
  w._import_folder();
  EXPECT_EQ(dialogs_.calls().front().title, "Select Folder with SGF Files");
  EXPECT_EQ(dialogs_.last()->title, "Success");
  // Two new games, b.SGF and c.sgf: a.sgf is a duplicate and is not counted, and d.sgf in the
  // subfolder is not imported, so the list shows 1 + 2 = 3 rows.
  EXPECT_EQ(dialogs_.last()->text, "Imported 2 games successfully!");
  EXPECT_EQ(shown().size(), 3u);

  // A folder with no .sgf file in it gives an info box instead of a count.
  std::filesystem::create_directories(dir_ / "empty");
  write_file(dir_ / "empty" / "readme.txt", "nothing");
  dialogs_.folder_answers = {(dir_ / "empty").string()};
  w._import_folder();
  EXPECT_EQ(dialogs_.last()->title, "Info");
  EXPECT_EQ(dialogs_.last()->text, "No SGF files found in folder");

  // A folder that does not exist gives an error box with the folder prefix.
  dialogs_.folder_answers = {(dir_ / "missing").string()};
  w._import_folder();
  EXPECT_EQ(dialogs_.last()->kind, DialogKind::Error);
  EXPECT_EQ(dialogs_.last()->text.rfind("Failed to import folder: ", 0), 0u);
}

// A full disk part-way through a folder: a warning that names the counts and the reason, in the
// current language, instead of "Success"; the games that fitted are in the list.
TEST_F(GamesListTest, FolderImportStoppedByAFullDiskSaysSo) {
  // Record numbers carry on from one language to the next, so the second window's records are new
  // games and not duplicates of the first's.
  int first = 0;  // the second language's records are other games
  // Each pass sets the language, opens a fresh window, fills the games file to its limit and
  // checks the box against that language's strings.
  for (const char* language : {"en", "uk"}) {
    SCOPED_TRACE(language);
    Localization::set_language(language);
    TestMainWindow& w = open_window();
    const auto folder = dir_ / ("records-" + std::string(language));
    std::filesystem::create_directories(folder);
    // Each of the 40 records has a first move on a point of its own, column n % 19 and row n / 19
    // (n = 20 gives B[bb]), and a 3000-character comment so that only a few fit in the room left.
    for (int n = first; n < first + 40; ++n)
      write_file(folder / ("g" + std::to_string(n) + ".sgf"),
                 sgf_record("Black" + std::to_string(n), "White", ";B[" + std::string(1, char('a' + n % 19)) +
                                                                   std::string(1, char('a' + n / 19)) + "]GC[" +
                                                                   std::string(3000, 'x') + "]"));
    // Caps the games file at its present page count plus 12 through the window's own connection,
    // so the import runs out of room part-way through the 40 files.
    const int pages = w.games_db->conn->execAndGet("PRAGMA page_count").getInt();
    w.games_db->conn->exec("PRAGMA max_page_count = " + std::to_string(pages + 12));
    // Counted before the import, so the difference afterwards is what this import added.
    const std::size_t before = shown().size();
    dialogs_.folder_answers = {folder.string()};
    w._import_folder();
    ASSERT_NE(dialogs_.last(), nullptr);
    EXPECT_EQ(dialogs_.last()->kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last()->title, tr("import_stopped_title"));
    // Some games must fit and some must not: between 1 and 39.
    const int imported = static_cast<int>(shown().size() - before);
    EXPECT_GT(imported, 0);
    EXPECT_LT(imported, 40);
    // The expected text built from the same localized strings: counts of games imported and left,
    // and the disk-full reason naming the games file.
    const std::string expected = format_message(
        tr("import_stopped_text"),
        {{"imported", std::to_string(imported)},
         {"left", std::to_string(40 - imported)},
         {"reason", format_message(tr("db_failure_disk_full"), {{"file", games_path().string()}})}});
    EXPECT_EQ(dialogs_.last()->text, expected);
    // Closes this window before the next pass opens its own in the other language.
    window_.reset();
    first += 40;
  }
}

TEST_F(GamesListTest, DroppedFilesAndFoldersAreImported) {
  TestMainWindow& w = open_window();
  const auto folder = dir_ / "dropped";
  std::filesystem::create_directories(folder);
  write_file(folder / "a.sgf", sgf_record("Abe", "Cho", ";B[pd];W[dd]"));
  write_file(folder / "b.sgf", sgf_record("Lee", "Kim", ";B[qd]"));
  write_file(dir_ / "single.sgf", sgf_record("Ota", "Go", ";B[dp]"));
  write_file(dir_ / "ignored.txt", "text");

  QMimeData mime;
  // A folder holding two records, one loose record and a text file, all dropped together.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                QUrl::fromLocalFile(QString::fromStdString((dir_ / "single.sgf").string())),
                QUrl::fromLocalFile(QString::fromStdString((dir_ / "ignored.txt").string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &enter);
  // A drag that holds records is accepted on entering.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &drop);
  // Three games from one drop: both folder records and the loose one, with the text file passed
  // over.
  EXPECT_EQ(dialogs_.last()->title, "Success");
  EXPECT_EQ(dialogs_.last()->text, "Imported 3 games successfully!");
  EXPECT_EQ(shown().size(), 3u);

  QMimeData text_only;
  text_only.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "ignored.txt").string()))});
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
  // The event starts out ignored, so isAccepted shows only the window's own decision: a drag of
  // nothing but a text file is refused.
  refused.ignore();
  QCoreApplication::sendEvent(&w, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// Files named on the command line ("Open with"): imported as a drop is, the first one selected;
// a file already stored selects its stored copy.
TEST_F(GamesListTest, FilesGivenAtStartAreImportedAndTheFirstIsSelected) {
  // stored.sgf below holds this same record, so opening it later finds a duplicate.
  const std::int64_t old = add_game(sgf_record("Old", "Game", ";B[aa]"));
  TestMainWindow& w = open_window();
  const auto folder = dir_ / "opened";
  std::filesystem::create_directories(folder);
  write_file(folder / "a.sgf", sgf_record("Abe", "Cho", ";B[pd];W[dd]"));
  write_file(dir_ / "first.sgf", sgf_record("Ota", "Go", ";B[dp]"));
  write_file(dir_ / "stored.sgf", sgf_record("Old", "Game", ";B[aa]"));
  const auto missing = dir_ / "missing.sgf";

  // The missing path comes first; it gives a warning but does not stop the other two.
  w.open_paths({missing, dir_ / "first.sgf", folder});
  // Two boxes in order: the warning for the missing path, then one success box counting first.sgf
  // and the folder's a.sgf together.
  ASSERT_EQ(dialogs_.calls().size(), 2u);
  EXPECT_EQ(dialogs_.calls()[0].kind, DialogKind::Warning);
  EXPECT_EQ(dialogs_.calls()[0].text, "Not found:\n" + missing.string());
  EXPECT_EQ(dialogs_.calls()[1].text, "Imported 2 games successfully!");
  EXPECT_EQ(shown().size(), 3u);
  ASSERT_TRUE(w.selected_game_id().has_value());
  // The selection is the game of the first path that imported, first.sgf, and not the folder's
  // game.
  EXPECT_EQ(GamesDatabase(games_path()).get_game(*w.selected_game_id())->get_text("Black_Player"), "Ota");

  dialogs_.clear_calls();
  // A stored record still gives the duplicate error box, yet its stored copy becomes the selection
  // and no row is added.
  w.open_paths({dir_ / "stored.sgf"});
  ASSERT_EQ(dialogs_.count(DialogKind::Error), 1u);
  EXPECT_EQ(dialogs_.last()->text, "Failed to import game: DUPLICATE_FOUND:" + std::to_string(old));
  EXPECT_EQ(w.selected_game_id(), old);
  EXPECT_EQ(shown().size(), 3u);
}

}  // namespace
}  // namespace tavo::test
