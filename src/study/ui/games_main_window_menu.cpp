// The menu bar, rebuilt whole at every language switch, sign-in and sign-out.
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "study/localization/localization.h"
#include "study/ui/games_main_window.h"
#include "study/ui/main_window_widgets.h"

namespace tavo {

// Removes every top-level menu and builds the bar again from the current language, sign-in state
// and options. Members such as logout_action and sr_start_action are reassigned to new actions on
// every call, so pointers held from an earlier build refer to menus already scheduled for
// deletion.
void StudyGamesMainWindow::_create_menu() {
  using ui::qtr;
  QMenuBar* bar = menuBar();
  // Deleted later: the rebuild may run inside the triggered() of one of these very actions.
  for (QMenu* old : bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Detaching from the bar takes the old menu out of the bar's children at once. deleteLater
    // keeps the object alive until control returns to the event loop.
    old->setParent(nullptr);
    old->deleteLater();
  }
  bar->clear();

  // The entry's own words name the operation when its handler fails.
  const auto operation_of = [](const QString& text) {
    QString name = text.section('\t', 0, 0).trimmed();
    while (!name.isEmpty() && !name.front().isLetter()) name.remove(0, 1);
    if (name.endsWith("...")) name.chop(3);
    return name.toStdString();
  };
  // Every entry made through add reaches its slot through _handler, with the operation name taken
  // from the entry's displayed text. Using this as the context object drops the connection with
  // the window.
  auto add = [this, operation_of](QMenu* menu, const QString& text, auto slot) {
    QAction* a = menu->addAction(text);
    connect(a, &QAction::triggered, this, _handler(operation_of(text), std::move(slot)));
    return a;
  };
  auto menu_for = [bar](const char* key, const char* name) {
    // Giving the bar as parent is what lets the next rebuild find this menu among the bar's direct
    // children.
    auto* m = new QMenu(qtr(key), bar);
    m->setObjectName(name);
    m->setTearOffEnabled(false);
    bar->addMenu(m);
    return m;
  };
  // The state is read once here. Every enabled flag below depends on whether a user is present,
  // the offline flag and, for sync, the read-only option.
  const SignInState state = _sign_in_state();

  QMenu* file = menu_for("file", "fileMenu");
  add(file, qtr("import_sgf_file"), [this] { _import_sgf(); });
  add(file, qtr("import_folder"), [this] { _import_folder(); });
  add(file, qtr("restore_study_history"), [this] { _restore_study_history(); });
  file->addSeparator();
  QAction* status = file->addAction(state.user ? QString::fromStdString(trf("signed_in_as", {{"user", *state.user}}))
                                               : qtr("not_signed_in_menu", "Not signed in"));
  // This entry is only a status line showing who is signed in, so it cannot be triggered.
  status->setEnabled(false);
  QAction* login = add(file, qtr("login_register_menu"), [this] { _show_login_dialog(); });
  login->setObjectName("loginAction");
  login->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  // Signing out is worded apart from leaving the program.
  logout_action = add(file, qtr("sign_out_menu"), [this] { _logout(); });
  logout_action->setEnabled(state.user.has_value());
  change_password_action = add(file, qtr("change_password_menu"), [this] { _change_password(); });
  change_password_action->setObjectName("changePasswordAction");
  // A password change needs an online server account. Sync also needs a history that can be
  // written.
  change_password_action->setEnabled(state.user.has_value() && !state.offline);
  sync_now_action = add(file, "🔄 " + qtr("sync_now"), [this] { _sync_now(); });
  sync_now_action->setObjectName("syncNowAction");
  sync_now_action->setEnabled(state.user.has_value() && !state.offline && !options_.read_only);
  file->addSeparator();
  QAction* exit = add(file, qtr("exit_program"), [this] { _request_close(); });
  exit->setObjectName("exitAction");
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* game = menu_for("game", "gameMenu");
  add(game, "📚 " + qtr("full_study"), [this] { _quick_start_mode("full_study"); });
  add(game, "🎯 " + qtr("guess_next_move"), [this] { _quick_start_mode("guess_next_move"); });
  add(game, "  ⚙ " + qtr("configure_guess_next"), [this] { _configure_guess_next_move(); });
  game->addSeparator();
  add(game, "🧠 " + qtr("sequential_mem"), [this] { _quick_start_mode("sequential_memorization"); });
  add(game, "  ⚙ " + qtr("configure_sequential"), [this] { _configure_sequential(); });
  game->addSeparator();
  sr_start_action = add(game, "🎓 " + qtr("spaced_repetition_study"), [this] { _start_spaced_repetition(); });
  sr_continue_action = add(game, "▶️ " + qtr("continue_study"), [this] { _continue_sr_study(); });
  sr_stop_action = add(game, "⏹ " + qtr("stop_study"), [this] { _stop_sr_study(); });
  sr_statistics_action = add(game, "📊 " + qtr("study_statistics"), [this] { _show_sr_statistics(); });
  // The three follow-up entries start disabled; _update_sr_menu_state below sets their state from
  // the current study.
  sr_continue_action->setEnabled(false);
  sr_stop_action->setEnabled(false);
  sr_statistics_action->setEnabled(false);
  game->addSeparator();
  // Made with addAction rather than add so it can be checkable. Its tick is seeded from
  // mistakes_enabled, and _toggle_mistakes reads isChecked after the click.
  remember_mistakes_action = game->addAction(qtr("remember_mistakes"));
  remember_mistakes_action->setCheckable(true);
  remember_mistakes_action->setChecked(mistakes_enabled);
  connect(remember_mistakes_action, &QAction::triggered, this,
          _handler(operation_of(remember_mistakes_action->text()), [this] { _toggle_mistakes(); }));
  add(game, "🔁 " + qtr("repeat_mistakes"), [this] { _start_mistake_review(); });
  add(game, "🩹 " + qtr("leeches_menu"), [this] { _show_leeches(); })->setObjectName("leechesAction");
  game->addSeparator();
  add(game, qtr("random_game"), [this] { _select_random_game(); });
  add(game, "👁 " + qtr("view_game"), [this] { _view_game(); });
  add(game, "🔍 " + qtr("position_search_menu"), [this] { _open_position_search(); });
  game->addSeparator();
  add(game, "🚩 " + qtr("report_game"), [this] { _report_game(); });
  game->addSeparator();
  add(game, "⚙ " + qtr("settings") + "...", [this] { _open_settings(); });
  _update_sr_menu_state();

  QMenu* statistics = menu_for("statistics", "statisticsMenu");
  add(statistics, qtr("session_statistics"), [this] { _view_session_statistics(); });

  QMenu* language = menu_for("language_menu", "languageMenu");
  // Each language under its own name, so that a reader of either finds it; a tick on the one in use.
  for (const LanguageInfo& info : Localization::supported_languages()) {
    // The code is captured by value because info is a reference to the loop's current element.
    QAction* a = add(language, QString::fromStdString(info.display_name), [this, code = info.code] { _set_language(code); });
    a->setCheckable(true);
    // The entries are not in an exclusive group, so only this comparison makes exactly one of them
    // ticked on each rebuild.
    a->setChecked(info.code == Localization::get_language());
  }

  QMenu* help = menu_for("help", "helpMenu");
  add(help, qtr("how_to_use"), [this] { _show_help(); });
  add(help, qtr("about"), [this] { _show_about(); });
  // Called last, once every entry above exists.
  _disable_writing_menus();
}

}  // namespace tavo
