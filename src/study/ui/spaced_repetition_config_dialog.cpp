// The series headers come before Qt's, whose "slots" keyword would hide a member of theirs.
#include "study/core/spaced_repetition_flow.h"
#include "study/localization/localization.h"
#include "study/ui/spaced_repetition_config_dialog.h"

#include <QButtonGroup>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>

#include "games_db/games_db.h"
#include "study/db/study_database.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {

namespace {

// Looks the logger up by name on each call, so this file keeps no logger of its own.
auto logger() { return log::get("spaced_repetition_config_dialog"); }

// Small grey 9-point Arial text, used for the notes beside the spin boxes and under the heading.
QLabel* grey_note(const QString& text) {
  QLabel* l = ui::grey_label(text);
  l->setFont(ui::arial(9));
  return l;
}

// Collects Game_ID from each row get_all_games returns, in that order. Any exception from the
// database reaches the caller, and both _update_preview and _confirm catch it.
std::vector<std::int64_t> all_game_ids(GamesDatabase& db) {
  std::vector<std::int64_t> ids;
  for (const Row& g : db.get_all_games(1'000'000'000)) ids.push_back(g.get_int("Game_ID"));
  return ids;
}

}  // namespace

SpacedRepetitionConfigDialog::SpacedRepetitionConfigDialog(QWidget* parent, GamesDatabase& games_db,
                                                           ConfirmFn on_confirm, StudyDatabase* study_db,
                                                           DialogService& dialogs, std::function<void()> on_reset)
    : games_db_(games_db),
      on_confirm_(std::move(on_confirm)),
      on_reset_(std::move(on_reset)),
      study_db_(study_db),
      dialogs_(dialogs) {
  // Used as they are when there is no study database, and as the fallbacks when a stored setting
  // is missing or unreadable.
  int m = 5, n = 5;
  std::string selection = "sequential", mode = "full_study";
  if (study_db_ != nullptr) {
    // The fallback is passed as the setting's default text. An empty optional becomes "", which
    // makes stoi throw, and so does a non-numeric or out-of-range value; each of these yields the
    // fallback. A stored 25 is read, and the spin box's 1..10 range later shows it as 10.
    auto number = [&](const char* key, int fallback) {
      try {
        return std::stoi(study_db_->get_setting(key, std::to_string(fallback)).value_or(""));
      } catch (const std::exception&) {
        return fallback;
      }
    };
    m = number("sr_games_per_session", 5);
    n = number("sr_repetitions_per_game", 5);
    // A stored text that matches no radio key is handled by radio_row, which checks the first
    // button instead.
    selection = study_db_->get_setting("sr_game_selection_mode", "sequential").value_or("sequential");
    mode = study_db_->get_setting("sr_study_mode", "full_study").value_or("full_study");
  }

  // WA_DeleteOnClose deletes the dialog when it closes, and its destroyed signal then deletes this
  // object, so members must not be used once the window is gone. window_ is a QPointer and turns
  // null at that point.
  auto* d = new QDialog(parent);
  window_ = d;
  d->setObjectName("srConfigDialog");
  d->setWindowTitle(ui::qtr("sr_config_title"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  d->resize(700, 700);
  // The object lives as long as its window.
  QObject::connect(d, &QObject::destroyed, [this] { delete this; });

  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel("🎓 " + ui::qtr("spaced_repetition_study"));
  heading->setFont(ui::arial(14, true));
  heading->setAlignment(Qt::AlignCenter);
  v->addWidget(heading);
  auto* description = grey_note(ui::qtr("sr_config_description"));
  description->setAlignment(Qt::AlignCenter);
  v->addWidget(description);
  v->addSpacing(20);

  auto* scheme = new QGroupBox(ui::qtr("sr_config_scheme"));
  auto* sv = new QVBoxLayout(scheme);
  sv->setContentsMargins(15, 15, 15, 15);
  // Builds one labelled row in the scheme box and returns its spin box. setValue clamps the stored
  // value into 1..10.
  auto spin_row = [&](const QString& caption, const char* name, int value, const QString& note_text) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(caption));
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(1, 10);
    spin->setValue(value);
    // Wide enough for eight characters plus a 30-pixel margin.
    spin->setMinimumWidth(ui::chars_wide(spin, 8) + 30);
    // Typed values count from the next refresh; the arrows refresh at once.
    spin->setKeyboardTracking(false);
    row->addWidget(spin);
    row->addWidget(grey_note(note_text));
    row->addStretch(1);
    sv->addLayout(row);
    // The dialog is the connection's context, so the connection ends with the dialog and the
    // lambda never runs after this object is deleted.
    QObject::connect(spin, &QSpinBox::valueChanged, d, [this] { _update_preview(); });
    return spin;
  };
  m_spin_ = spin_row(ui::qtr("sr_config_m"), "gamesPerSessionSpin", m, ui::qtr("sr_config_m_note"));
  n_spin_ = spin_row(ui::qtr("sr_config_n"), "repetitionsSpin", n, ui::qtr("sr_config_n_note"));

  // `group` refers to the member pointer, so assigning it fills selection_group_ or mode_group_.
  // Each button's "value" property holds the key that checked() later returns, and its object name
  // is the prefix plus the key, for example "selection_random". Only the mode row refreshes on
  // click, because the preview reads the mode but not the selection.
  auto radio_row = [&](const QString& caption, QButtonGroup*& group, const char* prefix,
                       std::initializer_list<std::pair<const char*, const char*>> items, const std::string& value,
                       bool refresh) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(caption));
    group = new QButtonGroup(d);
    for (const auto& [text, key] : items) {
      auto* r = new QRadioButton(ui::qtr(text));
      r->setObjectName(QString(prefix) + key);
      r->setProperty("value", key);
      r->setChecked(value == key);
      group->addButton(r);
      row->addWidget(r);
      if (refresh) QObject::connect(r, &QRadioButton::clicked, d, [this] { _update_preview(); });
    }
    // When the stored text matches no key, the first button is checked, so checked() always finds
    // a checked button in the group.
    if (group->checkedButton() == nullptr) group->buttons().front()->setChecked(true);
    row->addStretch(1);
    sv->addLayout(row);
  };
  radio_row(ui::qtr("sr_config_selection"), selection_group_, "selection_",
            {{"sr_config_sequential", "sequential"}, {"sr_config_random", "random"}, {"sr_config_choose", "choose"}},
            selection, false);
  radio_row(ui::qtr("sr_config_mode"), mode_group_, "studyMode_",
            {{"sr_mode_full_study", "full_study"}, {"sr_mode_sequential", "sequential_memorization"}}, mode, true);
  // Refreshing by hand also commits text typed into a spin box that, with keyboard tracking off,
  // has not yet been reported.
  auto* update = new QPushButton("🔄 " + ui::qtr("sr_config_update_preview"));
  update->setObjectName("updatePreviewButton");
  QObject::connect(update, &QPushButton::clicked, d, [this] { _update_preview(); });
  sv->addWidget(update, 0, Qt::AlignLeft);
  v->addWidget(scheme);

  auto* preview_box = new QGroupBox(ui::qtr("sr_config_preview"));
  auto* pv = new QVBoxLayout(preview_box);
  pv->setContentsMargins(15, 15, 15, 15);
  preview_ = new QPlainTextEdit;
  preview_->setObjectName("previewText");
  preview_->setReadOnly(true);
  preview_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // If Consolas is missing, the Monospace style hint lets Qt pick another fixed-width font.
  QFont mono("Consolas", 9);
  mono.setStyleHint(QFont::Monospace);
  preview_->setFont(mono);
  // At least 60 characters wide and seven and a half lines high: with a 14-pixel line spacing, 15
  // * 14 / 2 gives 105 pixels in integer arithmetic.
  preview_->setMinimumSize(ui::chars_wide(preview_, 60), 15 * QFontMetrics(mono).lineSpacing() / 2);
  pv->addWidget(preview_, 1);
  info_label_ = new QLabel;
  info_label_->setObjectName("previewInfoLabel");
  info_label_->setFont(ui::arial(9));
  ui::set_text_color(info_label_, ui::kBlue);
  pv->addWidget(info_label_);
  v->addWidget(preview_box, 1);

  auto* buttons = new QHBoxLayout;
  auto* start = new QPushButton("✓ " + ui::qtr("sr_config_start"));
  start->setObjectName("startButton");
  auto* cancel = new QPushButton(ui::qtr("cancel"));
  cancel->setObjectName("cancelButton");
  for (QPushButton* b : {start, cancel}) {
    ui::set_button_chars(b, 15);
    buttons->addWidget(b);
  }
  ui::same_height({start, cancel});
  buttons->setAlignment(Qt::AlignCenter);
  v->addLayout(buttons);
  QObject::connect(start, &QPushButton::clicked, d, [this] { _confirm(); });
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);

  auto* reset = new QPushButton("🔄 " + ui::qtr("sr_config_reset"));
  reset->setObjectName("resetButton");
  ui::set_button_chars(reset, 25);
  v->addWidget(reset, 0, Qt::AlignCenter);
  QLabel* reset_note = ui::grey_label(ui::qtr("sr_config_reset_note"));
  reset_note->setFont(ui::arial(8));
  v->addWidget(reset_note, 0, Qt::AlignCenter);
  QObject::connect(reset, &QPushButton::clicked, d, [this] { _reset_progress(); });

  // Filled once before the first show, so the preview never appears empty.
  _update_preview();
  // Centred against the parent's position and size: a parent at x 100 that is 1200 wide, with this
  // 700-wide dialog, gives x = 100 + 250 = 350.
  if (parent != nullptr)
    d->move(parent->x() + (parent->width() - d->width()) / 2, parent->y() + (parent->height() - d->height()) / 2);
  d->show();
}

SpacedRepetitionConfigDialog::~SpacedRepetitionConfigDialog() = default;

int SpacedRepetitionConfigDialog::games_per_session() const { return m_spin_->value(); }
int SpacedRepetitionConfigDialog::repetitions() const { return n_spin_->value(); }
// Depends on radio_row having left one button checked in every group.
std::string SpacedRepetitionConfigDialog::checked(const QButtonGroup* group) const {
  return group->checkedButton()->property("value").toString().toStdString();
}

// Reads M, N and the mode, then lists all games. With no games it shows the empty-library text and
// clears the info line. Otherwise it computes the progress and writes both texts. On an exception
// it logs and replaces only the preview text, so the info line keeps its previous content.
void SpacedRepetitionConfigDialog::_update_preview() {
  // Text being typed counts from here on.
  m_spin_->interpretText();
  n_spin_->interpretText();
  const int m = games_per_session(), n = repetitions();
  const std::string mode = checked(mode_group_);
  try {
    const std::vector<std::int64_t> ids = all_game_ids(games_db_);
    if (ids.empty()) {
      preview_->setPlainText(ui::qtr("sr_config_no_games_preview"));
      info_label_->clear();
      return;
    }
    SrOverallStats progress;
    progress.games_remaining = static_cast<std::int64_t>(ids.size());
    // This assignment replaces the whole default, including the games_remaining count set just
    // above.
    if (study_db_ != nullptr) progress = study_db_->sr_get_overall_stats(ids);
    preview_->setPlainText(QString::fromStdString(sr_config_preview_text(m, n, ids, progress)));
    info_label_->setText(QString::fromStdString(sr_config_info_line(static_cast<int>(ids.size()), n, mode)));
  } catch (const std::exception& e) {
    logger()->error("Series preview failed: {}", e.what());
    preview_->setPlainText(QString::fromStdString(trf("error_prefix", {{"error", e.what()}})));
  }
}

// Every early return leaves the dialog open: a failed game read, an empty library, or a "no" to
// the confirmation.
void SpacedRepetitionConfigDialog::_confirm() {
  m_spin_->interpretText();
  n_spin_->interpretText();
  // The choice is captured before anything else, so after the window closes the callback gets
  // these values and no member is read.
  SrConfigChoice c{games_per_session(), repetitions(), checked(selection_group_), checked(mode_group_)};
  std::size_t count = 0;
  try {
    count = all_game_ids(games_db_).size();
  } catch (const std::exception& e) {
    dialogs_.error(window_, tavo::tr("error"), trf("sr_config_read_failed", {{"error", e.what()}}));
    return;
  }
  if (count == 0) {
    dialogs_.error(window_, tavo::tr("error"), tavo::tr("sr_config_no_games"));
    return;
  }
  if (!dialogs_.ask_yes_no(window_, tavo::tr("sr_config_confirm_title"), sr_confirm_scheme_text(c, static_cast<int>(count)),
                           QuestionIcon::Question))
    return;
  logger()->info("Series scheme confirmed: {}×{}, {}, {}", c.games_per_session, c.repetitions_per_game,
                 c.selection_mode, c.study_mode);
  // The callback may outlive this object: it closes with the window.
  ConfirmFn fn = on_confirm_;
  // Closing deletes the window, which deletes this object.
  window_->close();
  if (fn) fn(c.games_per_session, c.repetitions_per_game, c.selection_mode, c.study_mode);
}

// Both warnings must be answered yes before anything is deleted.
void SpacedRepetitionConfigDialog::_reset_progress() {
  if (!dialogs_.ask_yes_no(window_, tavo::tr("sr_reset_title"), tavo::tr("sr_reset_question"),
                           QuestionIcon::Warning))
    return;
  if (!dialogs_.ask_yes_no(window_, tavo::tr("sr_reset_final_title"), tavo::tr("sr_reset_final_question"),
                           QuestionIcon::Warning))
    return;
  try {
    // Without a study database nothing is deleted here, yet on_reset still runs and the done
    // message still shows.
    if (study_db_ != nullptr) study_db_->sr_reset_all_progress();
    // If the deletion throws, on_reset, the done message and the log line are all skipped.
    if (on_reset_) on_reset_();
    dialogs_.information(window_, tavo::tr("sr_reset_done_title"), tavo::tr("sr_reset_done"));
    logger()->info("All series progress reset from the configuration dialog");
  } catch (const std::exception& e) {
    logger()->error("Series progress not reset: {}", e.what());
    dialogs_.error(window_, tavo::tr("error"), trf("sr_reset_failed", {{"error", e.what()}}));
  }
}

}  // namespace tavo
