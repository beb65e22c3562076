// Every window and dialog of the program, opened as a user opens them: in Ukrainian none shows
// English, and in both languages each stays on the screen with no text cut short and no
// widgets lying on one another. Runs on the screens that CTest configures (1366×768 and
// 1920×1080, through the offscreen platform's screen file); elsewhere it is skipped.
#include "study/core/spaced_repetition.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QBarCategoryAxis>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <set>

#include "study/core/mistakes.h"
#include "study/ui/report_dialog.h"
#include "study/ui/sign_in_dialogs.h"
#include "ui/study_flow_fixture.h"

namespace tavo::test {
namespace {

// Latin words that may stand in the Ukrainian interface: the program's name, key and format
// names, the language's own name and the names in the games of this test.
const char* const kAllowedLatin[] = {"Tavo Study Games", "SGF", "ZIP", "ID", "Ctrl", "Esc", "Enter", "Delete",
                                     "TLS", "UTF", "English", "https", "http", "px", "Lee", "Cho", "Kim", "Park",
                                     "PageUp", "PageDown", "Page Up", "Page Down", "Home", "End", "Space",
                                     // the board's coordinate letters, as the settings show the two styles
                                     "123456789ABCDEFGHIJ", "ABCDEFGHJKLMNOPQRST"};

// The Latin words of `text` that are none of the allowed ones.
QStringList english_in(QString text) {
  // Whole words only: "Space" must not hide the start of "spaced".
  for (const char* allowed : kAllowedLatin)
    text.replace(QRegularExpression("\\b" + QRegularExpression::escape(QString::fromUtf8(allowed)) + "\\b",
                                    QRegularExpression::CaseInsensitiveOption),
                 " ");
  // The words left after the replacement are runs of two or more ASCII letters, so a single letter
  // such as the "x" of "5x5" never counts and Cyrillic never matches; in "Режим:
  // spaced_repetition" the underscore splits the run, giving "spaced" and "repetition".
  static const QRegularExpression word("[A-Za-z]{2,}");
  QStringList out;
  for (auto it = word.globalMatch(text); it.hasNext();) out << it.next().captured();
  return out;
}

// Reads TAVO_TEST_SCREEN as WIDTHxHEIGHT, so "1366x768" gives QSize(1366, 768); an unset variable
// or one that does not yield two numbers gives nullopt, and SetUp then skips the test.
std::optional<QSize> configured_screen() {
  const char* s = std::getenv("TAVO_TEST_SCREEN");
  if (s == nullptr) return std::nullopt;
  int w = 0, h = 0;
  if (std::sscanf(s, "%dx%d", &w, &h) != 2) return std::nullopt;
  return QSize(w, h);
}

// Removes every '&' so mnemonic markers do not split words: "&Settings" is checked as "Settings",
// and a doubled "&&" loses both signs.
QString plain(QString text) { return text.remove('&'); }

// Each test fills shown_ with texts and faults_ with layout problems while walk_everything opens
// the windows one by one; run turns both into failures only after the whole walk, so one run
// reports every fault it meets.
class EveryWindowTest : public StudyFlowWindowTest {
 protected:
  // The available geometry of the primary screen must equal the size asked for, since every window
  // is measured against area_ and a mismatch would make the fit checks measure the wrong screen.
  void SetUp() override {
    StudyFlowWindowTest::SetUp();
    const std::optional<QSize> wanted = configured_screen();
    if (!wanted) GTEST_SKIP() << "runs on the screens CTest sets up (TAVO_TEST_SCREEN)";
    area_ = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area_.size(), *wanted) << "the offscreen platform did not take the screen file";
  }

  // ---- what a window shows ----

  void note(const QString& where, const QString& text) {
    // Blank and whitespace-only texts are never stored, so empty labels and missing tooltips
    // cannot reach the English check.
    if (text.trimmed().isEmpty()) return;
    shown_.push_back({where, text});
  }
  // Submenus are walked with the same label; each leaf action adds its text and its shortcut in
  // native form, which is why key names such as "Ctrl" and "Delete" are allowed words.
  void collect_menu(const QString& where, QMenu* menu) {
    note(where, plain(menu->title()));
    for (QAction* a : menu->actions()) {
      if (a->menu() != nullptr) {
        collect_menu(where, a->menu());
        continue;
      }
      note(where + " menu", plain(a->text()));
      note(where + " menu", a->shortcut().toString(QKeySequence::NativeText));
    }
  }
  // Gathers the chart title, each axis title, each category of a bar axis and each series name; a
  // view that has no chart adds nothing.
  void collect_chart(const QString& where, QChartView* view) {
    QChart* chart = view->chart();
    if (chart == nullptr) return;
    note(where, chart->title());
    for (QAbstractAxis* axis : chart->axes()) {
      note(where, axis->titleText());
      if (auto* bars = qobject_cast<QBarCategoryAxis*>(axis))
        for (const QString& c : bars->categories()) note(where, c);
    }
    for (QAbstractSeries* s : chart->series()) note(where, s->name());
  }
  // Gathers the texts a user can see: the window title, then top and every descendant visible
  // relative to top, each labelled "label/objectName" or, without a name, "label/ClassName";
  // menu-bar menus are added only for a QMainWindow.
  void collect(QWidget* top, const QString& label) {
    note(label + " title", top->windowTitle());
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
      // Widgets hidden inside top, such as the pages of tabs that are not current, are skipped;
      // top itself is always taken.
      if (!w->isVisibleTo(top) && w != top) continue;
      const QString where = label + "/" + (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName());
      note(where + " tooltip", w->toolTip());
      if (auto* l = qobject_cast<QLabel*>(w)) note(where, l->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) note(where, plain(b->text()));
      if (auto* g = qobject_cast<QGroupBox*>(w)) note(where, g->title());
      if (auto* e = qobject_cast<QLineEdit*>(w)) note(where, e->placeholderText());
      if (auto* p = qobject_cast<QPlainTextEdit*>(w)) note(where, p->toPlainText());
      if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i) note(where, plain(t->tabText(i)));
      if (auto* c = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i) note(where, c->itemText(i));
      if (auto* s = qobject_cast<QSpinBox*>(w)) note(where, s->suffix() + s->prefix() + s->specialValueText());
      // Headings are read only when the header is shown, and only for columns that are not hidden.
      if (auto* v = qobject_cast<QTreeView*>(w); v != nullptr && v->model() != nullptr && !v->isHeaderHidden())
        for (int c = 0; c < v->model()->columnCount(); ++c)
          if (!v->isColumnHidden(c)) note(where + " heading", v->model()->headerData(c, Qt::Horizontal).toString());
      if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        // The std::function lets the lambda call itself for each child item, so cells at every
        // depth of the tree are gathered.
        std::function<void(QTreeWidgetItem*)> item = [&](QTreeWidgetItem* i) {
          for (int c = 0; c < t->columnCount(); ++c) note(where + " cell", i->text(c));
          for (int k = 0; k < i->childCount(); ++k) item(i->child(k));
        };
        for (int k = 0; k < t->topLevelItemCount(); ++k) item(t->topLevelItem(k));
      }
      if (auto* chart = qobject_cast<QChartView*>(w)) collect_chart(where, chart);
      // Panels drawn inside a board's scene (the overlaps) are widgets of their own.
      if (auto* view = qobject_cast<QGraphicsView*>(w); view != nullptr && view->scene() != nullptr)
        for (QGraphicsItem* item : view->scene()->items())
          if (auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item); proxy != nullptr && proxy->widget() != nullptr)
            for (QLabel* l : proxy->widget()->findChildren<QLabel*>())
              if (proxy->isVisible()) note(where + " panel", l->text());
    }
    // Only menus of the menu bar are walked; a bar action without a menu adds no text here.
    if (auto* main = qobject_cast<QMainWindow*>(top))
      for (QAction* a : main->menuBar()->actions())
        if (a->menu() != nullptr) collect_menu(label, a->menu());
  }

  // ---- how a window lies ----

  void fault(const QString& where, const QString& what) {
    // Faults are stored rather than failed at once, so the walk goes on and expect_all_fits
    // reports each of them at the end.
    faults_.push_back((where + ": " + what).toStdString());
  }
  // Widgets a widget's layout places, at any depth of nested layouts.
  static void laid_out(QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
      QLayoutItem* item = layout->itemAt(i);
      if (item->widget() != nullptr) out << item->widget();
      if (item->layout() != nullptr) laid_out(item->layout(), out);
    }
  }
  // Pending layout requests are delivered and events processed first, so the geometries measured
  // are the ones the layouts settle on; the window's frame must then lie wholly inside the
  // screen's available area.
  void check_geometry(QWidget* top, const QString& label) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    if (!area_.contains(top->frameGeometry()))
      fault(label, QString("window %1,%2 %3×%4 reaches past the screen %5×%6")
                       .arg(top->frameGeometry().x())
                       .arg(top->frameGeometry().y())
                       .arg(top->frameGeometry().width())
                       .arg(top->frameGeometry().height())
                       .arg(area_.width())
                       .arg(area_.height()));
    for (QWidget* w : top->findChildren<QWidget*>()) {
      // Hidden widgets and widgets whose window is another one (dialogs with top as parent) are
      // left out here; each of those windows gets its own look.
      if (!w->isVisibleTo(top) || w->window() != top) continue;
      const QString where = label + "/" + (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName());
      // Labels that show a pixmap are skipped. A wrapping label must be as tall as heightForWidth
      // at its width, any other label as wide as its minimum size hint, with 1 px of slack: at a
      // hint of 101, a width of 100 passes and 99 is a fault.
      if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && !l->text().isEmpty() && l->pixmap().isNull()) {
        if (l->wordWrap() ? l->height() + 1 < l->heightForWidth(l->width())
                          : l->width() + 1 < l->minimumSizeHint().width())
          fault(where, "shows less than its text \"" + l->text().left(60) + "\"");
      }
      if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !b->text().isEmpty()) {
        // The same 1 px of slack holds for buttons against their size hint.
        if (b->width() + 1 < b->sizeHint().width())
          fault(where, QString("button %1 px wide, its text needs %2: \"%3\"")
                           .arg(b->width())
                           .arg(b->sizeHint().width())
                           .arg(b->text()));
      }
      // A table's cells and headings whole in their columns (mode names above all).
      if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        // A cell needs its text's advance in the tree's font plus 8 px, and in column 0 one
        // indentation per depth: 100 px of text at depth 2 with an indentation of 20 needs 148 px.
        const QFontMetrics cells(t->font());
        for (int c = 0; c < t->columnCount(); ++c) {
          if (t->isColumnHidden(c)) continue;
          std::function<void(QTreeWidgetItem*, int)> item = [&](QTreeWidgetItem* i, int depth) {
            const int needed = cells.horizontalAdvance(i->text(c)) + 8 + (c == 0 ? depth * t->indentation() : 0);
            if (!i->text(c).isEmpty() && t->columnWidth(c) < needed)
              fault(where, QString("column %1 (%2 px) cuts \"%3\"").arg(c).arg(t->columnWidth(c)).arg(i->text(c)));
            for (int k = 0; k < i->childCount(); ++k) item(i->child(k), depth + 1);
          };
          for (int k = 0; k < t->topLevelItemCount(); ++k) item(t->topLevelItem(k), 0);
        }
      }
      // A group box must be at least as wide as its title's advance, with no margin added.
      if (auto* g = qobject_cast<QGroupBox*>(w); g != nullptr && !g->title().isEmpty()) {
        if (g->width() < g->fontMetrics().horizontalAdvance(g->title()))
          fault(where, "frame narrower than its title \"" + g->title() + "\"");
      }
      // Inside its window, unless a scroll area shows it in part on purpose.
      bool scrolled = false;
      // Any scroll area between the widget and top exempts it, since it may show the widget in
      // part.
      for (QWidget* p = w->parentWidget(); p != nullptr && p != top; p = p->parentWidget())
        if (qobject_cast<QAbstractScrollArea*>(p) != nullptr) scrolled = true;
      // The widget's rectangle is mapped into top's coordinates; a widget of zero width or height
      // is never reported as reaching past the edge.
      const QRect in_window(w->mapTo(top, QPoint(0, 0)), w->size());
      if (!scrolled && !top->rect().contains(in_window) && w->width() > 0 && w->height() > 0)
        fault(where, "reaches past its window's edge");
      // Widgets its layout places must not lie on one another.
      if (w->layout() != nullptr) {
        QList<QWidget*> placed;
        laid_out(w->layout(), placed);
        for (int i = 0; i < placed.size(); ++i)
          for (int j = i + 1; j < placed.size(); ++j) {
            QWidget* a = placed[i];
            QWidget* b = placed[j];
            if (!a->isVisibleTo(top) || !b->isVisibleTo(top)) continue;
            const QRect both = a->geometry().intersected(b->geometry());
            if (both.width() > 1 && both.height() > 1)
              fault(where, QString("%1 and %2 overlap").arg(a->objectName().isEmpty() ? a->metaObject()->className() : a->objectName(),
                                                          b->objectName().isEmpty() ? b->metaObject()->className() : b->objectName()));
          }
      }
    }
  }

  // Looks at a window: its texts now, its geometry in both languages.
  void look(QWidget* top, const QString& label) {
    // A failed assertion here leaves only look, so the walk goes on with the next window; the
    // label goes into walked_, which run checks against the windows it must reach.
    ASSERT_NE(top, nullptr) << label.toStdString();
    walked_.insert(label.toStdString());
    QApplication::processEvents();
    collect(top, label);
    // With TAVO_WINDOW_SHOTS set, the picture is named language-WIDTHxHEIGHT-label with spaces
    // turned into dashes and commas dropped, such as "uk-1366x768-settings-tab-0.png".
    check_geometry(top, label);
    // For looking at by eye: TAVO_WINDOW_SHOTS=<folder> keeps a picture of every window.
    if (const char* folder = std::getenv("TAVO_WINDOW_SHOTS"))
      top->grab().save(QString("%1/%2-%3x%4-%5.png")
                           .arg(folder, QString::fromStdString(Localization::get_language()))
                           .arg(area_.width())
                           .arg(area_.height())
                           .arg(QString(label).replace(' ', '-').replace(',', "")));
  }
  // Gives the first visible top-level widget with that object name, or nullptr, which look's
  // assertion then reports.
  QWidget* shown(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
  }
  // Runs `act` on the window named `name` once a modal loop shows it.
  void when_shown(const char* name, std::function<void(QWidget*)> act) {
    // The shared pointers keep the try count and the polling function alive across the queued
    // calls after when_shown has returned.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, name, act, tries, poll] {
      if (QWidget* w = shown(name)) {
        act(w);
        return;
      }
      // After 50 tries the window is taken as missing: a failure is added and each visible dialog
      // is closed, so any modal loop returns and the walk can go on.
      if (++*tries < 50) {
        QTimer::singleShot(0, [poll] { (*poll)(); });
        return;
      }
      ADD_FAILURE() << "no window " << name;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) w->close();
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
  }
  // A missing button fails and leaves only click_in; the caller goes on.
  void click_in(QWidget* w, const char* name) {
    auto* b = w->findChild<QAbstractButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Deferred deletions are delivered right after the close, so a window deleted on close is gone
  // before the next lookup by name.
  void close_top(const char* name) {
    if (QWidget* w = shown(name)) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // ---- the walk ----

  void walk_everything() {
    // The order matters: the study modes need the local game list, and the leech and days-ahead
    // views at the end need the cards made by the wrong clicks of the studies.
    FlowWindow& main = w();
    look(&main, "main window");

    // Games from the server: only the controls, the server need not answer.
    if (auto* server = main.findChild<QRadioButton*>("serverSourceRadio")) {
      // The server radio is only clicked and looked at; the local source is chosen again so the
      // later studies use the games the test added.
      server->click();
      look(&main, "main window, server games");
      if (auto* local = main.findChild<QRadioButton*>("localSourceRadio")) local->click();
    }

    main._open_settings();
    if (QWidget* settings = shown("studySettingsDialog")) {
      auto* tabs = settings->findChild<QTabWidget*>();
      // Each tab is made current before it is looked at, because the widgets of the other tabs are
      // hidden and collect skips them.
      for (int i = 0; tabs != nullptr && i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        look(settings, "settings tab " + QString::number(i));
      }
      settings->close();
    } else {
      ADD_FAILURE() << "no settings dialog";
    }

    main._view_session_statistics();
    if (QWidget* stats = shown("sessionStatisticsWindow")) {
      auto* tabs = stats->findChild<QTabWidget*>();
      for (int i = 0; tabs != nullptr && i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        look(stats, "session statistics tab " + QString::number(i));
      }
      // Choosing a mode keeps the summary line where it was and on one line.
      if (auto* mode = stats->findChild<QComboBox*>("modeCombo"); mode != nullptr && mode->count() > 1) {
        if (auto* summary = stats->findChild<QLabel*>("summaryLine")) {
          const QRect before = summary->geometry();
          mode->setCurrentIndex(mode->count() - 1);
          QApplication::processEvents();
          QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
          EXPECT_EQ(summary->geometry().topLeft(), before.topLeft()) << "the summary line moved";
          look(stats, "session statistics, one mode");
        }
      }
      stats->close();
    } else {
      ADD_FAILURE() << "no session statistics window";
    }

    main._configure_guess_next_move();
    look(shown("guessNextMoveDialog"), "guess next move settings");
    close_top("guessNextMoveDialog");
    main._configure_sequential();
    look(shown("sequentialDialog"), "sequential settings");
    close_top("sequentialDialog");

    look(main._show_help(), "help");
    close_top("helpWindow");
    main._show_about();

    look(main._open_position_search(), "position search");
    close_top("positionSearchWindow");

    // Qt's own file chooser, as the import opens it (folder paths are not texts to translate).
    {
      // A temporary folder gives the chooser a listing of its own; afterwards each chooser text
      // holding the folder path's first part (for "/tmp/abc", "tmp") is dropped, since paths are
      // not texts to translate.
      QTemporaryDir folder;
      QFileDialog chooser(&main, QString::fromStdString(tr("select_sgf_file")), folder.path(),
                          QString::fromStdString(tr("sgf_file_filter")));
      // Qt's own widget dialog is used so its widgets can be walked like the program's.
      chooser.setOption(QFileDialog::DontUseNativeDialog);
      chooser.show();
      const std::size_t before = shown_.size();
      look(&chooser, "file chooser");
      std::erase_if(shown_, [&](const auto& seen) {
        return seen.first.startsWith("file chooser") && seen.second.contains(folder.path().section('/', 1, 1));
      });
      // Some of the chooser's own texts must remain after the paths are dropped.
      EXPECT_GT(shown_.size(), before) << "the file chooser's own texts were seen";
      // The type column names a folder in the language too.
      note("file chooser/type of a folder", QCoreApplication::translate("QAbstractFileIconProvider", "Folder"));
      chooser.close();
    }

    // Sign-in and registration, with a form left empty.
    when_shown("loginDialog", [this](QWidget* login) {
      look(login, "sign-in");
      click_in(login, "loginButton");
      when_shown("registerDialog", [this, login](QWidget* reg) {
        look(reg, "registration");
        click_in(reg, "createButton");
        click_in(reg, "cancelButton");
        QTimer::singleShot(0, login, [login] { login->close(); });
      });
      click_in(login, "registerButton");
    });
    main._show_login_dialog();

    // The send callback returns a default Sending, and the dialog's message boxes go to dialogs_,
    // where expect_no_english later checks them.
    auto* report = new ReportDialog(&main, 7, 12, [](const std::string&, const std::string&) {
      return ReportDialog::Sending{};
    }, dialogs_);
    report->show();
    look(report, "report");
    // A text past the server's cap is refused in the dialog, in the language.
    report->text_edit->setPlainText(QString(5000, QChar(0x0436)));  // 10,000 bytes
    report->_send();
    look(report, "report too long");
    report->close();

    // The change of password, its empty form refused in the dialog.
    {
      ChangePasswordDialog change(&main, "Олена", remote::ServerConfig::from_url("https://127.0.0.1:9"), "token",
                                  dialogs_);
      change.show();
      // The button is clicked with the form still empty, so the dialog shows its refusal before it
      // is looked at.
      click_in(&change, "changePasswordButton");
      look(&change, "change password");
      change.close();
    }
    // Windows closed above are deleted before the game list is used again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    select_game(game_);
    // The report and mistakes actions are not looked at here; what they put in message boxes still
    // reaches dialogs_ for the English check.
    main._report_game();
    QTest::mouseClick(button("mistakesButton"), Qt::LeftButton);

    // The panel of each study mode, with a wrong click or two.
    start("fullStudyButton", game_);
    // A click at 18,18 is the wrong click that leaves a card behind; the click at next_move
    // afterwards plays the expected move before the study is finished.
    click_board1(18, 18);
    look(&main, "full study panel");
    look(diagram(), "diagram window");
    // The pause button is pressed twice, once to look at the paused panel and once to go on.
    QTest::mouseClick(button("pauseButton"), Qt::LeftButton);
    look(&main, "full study paused");
    QTest::mouseClick(button("pauseButton"), Qt::LeftButton);
    click_board1(next_move().x, next_move().y);
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);

    start("guessNextButton", game_);
    click_board2(18, 18);
    click_board2(18, 17);
    look(&main, "guess next move panel");
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);

    start("sequentialButton", game_);
    look(&main, "sequential panel");
    look(diagram(), "sequential diagram window");
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);

    start("viewGameButton", game_);
    // The viewer is looked at while auto-play runs, and auto-play is stopped again before
    // finishing.
    QTest::mouseClick(button("autoButton"), Qt::LeftButton);
    look(&main, "viewer panel");
    QTest::mouseClick(button("autoButton"), Qt::LeftButton);
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);

    // The series: configuration, its game, hints, statistics, the choice when one exists.
    QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);
    if (QWidget* config = shown("srConfigDialog")) {
      look(config, "series configuration");
      config->findChild<QRadioButton*>("selection_random")->setChecked(true);
      // One yes is queued for the yes/no question the start of the series asks.
      dialogs_.yes_no_answers.push_back(true);
      click_in(config, "startButton");
    } else {
      ADD_FAILURE() << "no series configuration";
    }
    // Without a running series the rest of the walk has nothing to look at, so walk_everything
    // ends here.
    ASSERT_TRUE(main.is_studying);
    look(&main, "series game panel");
    look(diagram(), "series diagram window");
    QTest::mouseClick(button("editHintsButton"), Qt::LeftButton);
    look(shown("srHintsEditorDialog"), "series hints editor");
    close_top("srHintsEditorDialog");
    main._show_sr_statistics();
    if (QWidget* sr = shown("srStatisticsDialog")) {
      auto* tabs = sr->findChild<QTabWidget*>();
      for (int i = 0; tabs != nullptr && i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        look(sr, "series statistics tab " + QString::number(i));
      }
      sr->close();
    } else {
      ADD_FAILURE() << "no series statistics";
    }
    // Finishing the series asks a yes/no question; the queued yes makes it pause.
    dialogs_.yes_no_answers.push_back(true);
    QTest::mouseClick(button("finishButton"), Qt::LeftButton);  // pause the series
    // The choice dialog opens modally when the series button is pressed again, so its handler, and
    // within it the details handler, are queued first; details is looked at and closed, then the
    // choice is cancelled.
    when_shown("srChoiceDialog", [this](QWidget* choice) {
      look(choice, "series choice");
      when_shown("srSeriesDetailsDialog", [this, choice](QWidget* details) {
        look(details, "series details");
        click_in(details, "closeButton");
        click_in(choice, "cancelButton");
      });
      click_in(choice, "detailsButton");
    });
    QTest::mouseClick(button("spacedRepetitionButton"), Qt::LeftButton);

    // The deck after the studies: the wrong clicks made cards, each a leech at a threshold of 1,
    // and the days ahead hold them and the paused series.
    main.study_db->set_setting(LEECH_THRESHOLD_SETTING, "1");
    // At a threshold of 1 the cards from the wrong clicks count as leeches, so the table must hold
    // at least one row.
    QWidget* leeches = main._show_leeches();
    ASSERT_NE(leeches->findChild<QTreeWidget*>("leechesTable")->topLevelItemCount(), 0);
    look(leeches, "leeches");
    close_top("leechesWindow");
    main._view_session_statistics();
    if (QWidget* stats = shown("sessionStatisticsWindow")) {
      auto* tabs = stats->findChild<QTabWidget*>();
      // The last tab is taken as the days ahead; its table must list at least one row.
      tabs->setCurrentIndex(tabs->count() - 1);
      ASSERT_NE(stats->findChild<QTreeWidget*>("seriesAheadTable")->topLevelItemCount(), 0);
      look(stats, "session statistics, the days ahead");
      stats->close();
    } else {
      ADD_FAILURE() << "no session statistics window";
    }
    look(&main, "main window after the studies");
  }

  // The Ukrainian texts seen so far: none may be English.
  void expect_no_english() {
    // Each stored text is checked, and a failure names where it was seen, the whole text and the
    // English words found.
    for (const auto& [where, text] : shown_) {
      const QStringList words = english_in(text);
      EXPECT_TRUE(words.isEmpty()) << where.toStdString() << ": \"" << text.toStdString() << "\" has "
                                   << words.join(", ").toStdString();
    }
    // Titles and texts of the message boxes shown through dialogs_ are checked the same way.
    for (const DialogCall& call : dialogs_.calls())
      for (const std::string& text : {call.title, call.text}) {
        const QStringList words = english_in(QString::fromStdString(text));
        EXPECT_TRUE(words.isEmpty()) << "message box \"" << call.title << "\": \"" << text << "\" has "
                                     << words.join(", ").toStdString();
      }
  }
  void expect_all_fits() {
    for (const std::string& f : faults_) ADD_FAILURE() << f;
  }

  // Two games are added, the second with players Kim and Park, both allowed words; the language is
  // set before the window opens so every window is built in it, and only Ukrainian runs the
  // English check.
  void run(const std::string& language) {
    game_ = add_game(60);
    add_game(40, "Kim", "Park");
    Localization::set_language(language);
    open_window(area_.size());
    walk_everything();
    expect_all_fits();
    if (language == "uk") expect_no_english();
    // The walk reached every window it names.
    for (const char* must : {"main window", "settings tab 0", "session statistics tab 0", "guess next move settings",
                             "sequential settings", "help", "position search", "file chooser", "sign-in", "registration", "report",
                             "report too long", "change password",
                             "full study panel", "diagram window", "guess next move panel", "sequential panel",
                             "viewer panel", "series configuration", "series game panel", "series hints editor",
                             "series statistics tab 0", "series choice", "series details"})
      EXPECT_TRUE(walked_.count(must)) << must;
    // More than three message boxes must have been shown through dialogs_ during the walk.
    EXPECT_GT(dialogs_.calls().size(), 3u) << "the message boxes of the walk were seen";
  }

  // The primary screen's available geometry, taken in SetUp.
  QRect area_;
  std::int64_t game_ = 0;
  // Pairs of where a text was seen and the text itself.
  std::vector<std::pair<QString, QString>> shown_;
  std::vector<std::string> faults_;
  std::set<std::string> walked_;
};

TEST_F(EveryWindowTest, UkrainianShowsNoEnglishAndEveryWindowFits) { run("uk"); }

TEST_F(EveryWindowTest, EnglishWindowsFit) { run("en"); }

TEST(EveryWindowCheck, FindsEnglishWordsButNotTheAllowedNames) {
  // The whole phrase "Tavo Study Games" and the names are removed, and "2.0.1" holds no letters.
  EXPECT_TRUE(english_in("Партія Lee — Cho, SGF, Tavo Study Games 2.0.1").isEmpty());
  EXPECT_EQ(english_in("Режим: spaced_repetition"), QStringList({"spaced", "repetition"}));
  EXPECT_EQ(english_in("Pause"), QStringList({"Pause"}));
  // The single "x" and the Cyrillic "а" are no English words.
  EXPECT_TRUE(english_in("5x5, 1-а").isEmpty());
}

}  // namespace
}  // namespace tavo::test
