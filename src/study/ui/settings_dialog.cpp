/*
 * Edits study settings in a non-modal dialog with five scrolled tabs. Each control is made through
 * `spin`, `check` or `radio_group`, which register it under its setting key in `spins_`, `checks_`
 * or `choices_`. `values` reads these maps back into key-to-text values, and `set_values` writes
 * values into them. Setting keys without a control are held in `kept_` so they are passed back
 * unchanged on save. The constructor builds the tabs first, then wires the two linked hint
 * controls, which must already be registered, and finally loads the stored settings. Save hands
 * all values to `save_settings_form` and closes only if they are accepted.
 */
#include "study/ui/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <vector>

#include "study/core/orientation.h"
#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {

namespace {

// Named logger for this dialog, used for the outcome of saving.
auto logger() { return log::get("settings_dialog"); }

using ui::qtr;

// A caption and its choices on one line; where they do not all fit (long words of a
// language), the choices go under the caption, indented, as many to a line as fit.
class WrapLayout : public QLayout {
 public:
  // No margins and 4 px between items; the indent applies to every line after the caption's line.
  WrapLayout(QWidget* parent, int indent) : QLayout(parent), indent_(indent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(4);
  }
  // The layout owns its items and deletes them here. The qualified call avoids virtual dispatch
  // while the object is being destroyed.
  ~WrapLayout() override {
    while (QLayoutItem* item = WrapLayout::takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // Out-of-range indexes return null, which Qt relies on to know where iteration over the items
  // stops.
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[static_cast<std::size_t>(i)] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(i)];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  // Reporting height-for-width lets the parent grid give this row extra height when its items wrap
  // onto more lines.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  // The size with every item on one line: widths summed with spacing between them, and the tallest
  // item's height.
  QSize sizeHint() const override {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
      width += item->sizeHint().width() + (width > 0 ? spacing() : 0);
      height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
  }
  // Narrow enough for one item a line.
  QSize minimumSize() const override {
    // For example, a 60 px caption, radios of 100 and 120 px and an indent of 20 give max(60, 120,
    // 140) = 140.
    int width = 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
      width = std::max(width, items_[i]->sizeHint().width() + (i > 0 ? indent_ : 0));
    return {width, heightForWidth(width)};
  }

 private:
  // Places the items (when `place`) and returns the height they take.
  int arrange(const QRect& rect, bool place) const {
    if (items_.empty()) return 0;
    std::vector<std::vector<std::size_t>> lines;
    // If everything fits, one line holds all items; otherwise the caption (item 0) stays alone and
    // the choices go below it.
    if (sizeHint().width() <= rect.width()) {
      lines.emplace_back();
      for (std::size_t i = 0; i < items_.size(); ++i) lines.back().push_back(i);
    } else {
      lines.push_back({0});
      // The `lines.size() == 1` test forces item 1 onto a new line whatever `x` holds at that
      // point.
      int x = rect.width();
      for (std::size_t i = 1; i < items_.size(); ++i) {
        const int width = items_[i]->sizeHint().width();
        if (lines.size() == 1 || x + spacing() + width > rect.width()) {
          lines.emplace_back();
          // Starting at indent minus spacing makes the first item of the line end at indent +
          // width. For example, with a width of 200, an indent of 20, spacing of 4 and two 100 px
          // radios, the first ends at 120 and the second (224 > 200) starts a new line.
          x = indent_ - spacing();
        }
        lines.back().push_back(i);
        x += spacing() + width;
      }
    }
    int y = rect.y();
    for (const std::vector<std::size_t>& line : lines) {
      int height = 0;
      for (std::size_t i : line) height = std::max(height, items_[i]->sizeHint().height());
      // Only the line that starts with the caption begins at the left edge; all later lines are
      // indented.
      int x = rect.x() + (line.front() == 0 ? 0 : indent_);
      for (std::size_t i : line) {
        const QSize size = items_[i]->sizeHint();
        // Centred in the line: a caption is lower than a radio button.
        if (place) items_[i]->setGeometry(QRect(QPoint(x, y + (height - size.height()) / 2), size));
        x += size.width() + spacing();
      }
      y += height + spacing();
    }
    // The height of all lines, without the spacing added after the last one.
    return y - spacing() - rect.y();
  }

  int indent_;
  std::vector<QLayoutItem*> items_;
};

// Builds one tab as a three-column grid (caption, control, note), row by row.
class TabGrid {
 public:
  explicit TabGrid(QWidget* page) : grid_(new QGridLayout(page)) {
    grid_->setContentsMargins(6, 6, 6, 6);
    // The note column takes the spare width, so captions and controls keep their natural widths.
    grid_->setColumnStretch(2, 1);
    grid_->setVerticalSpacing(4);
  }
  void heading(const char* key, int size = 10) {
    auto* label = new QLabel(qtr(key));
    label->setFont(ui::arial(size, true));
    // A heading spans all three columns, and each call takes the next row.
    grid_->addWidget(label, row_++, 0, 1, 3);
  }
  void note(const char* key) {
    auto* label = new QLabel(qtr(key));
    QFont f = ui::arial(9);
    f.setItalic(true);
    label->setFont(f);
    // Notes are italic, indented 20 px and wrapped across all three columns.
    label->setContentsMargins(20, 0, 0, 0);
    label->setWordWrap(true);
    grid_->addWidget(label, row_++, 0, 1, 3);
  }
  void separator() {
    // A separator uses three grid rows: a 10 px gap, a sunken line, and another 10 px gap.
    grid_->setRowMinimumHeight(row_++, 10);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid_->addWidget(line, row_++, 0, 1, 3);
    grid_->setRowMinimumHeight(row_++, 10);
  }
  void whole_row(QWidget* w) { grid_->addWidget(w, row_++, 0, 1, 3); }
  void row(QWidget* caption, QWidget* control, QWidget* note_widget = nullptr) {
    grid_->addWidget(caption, row_, 0);
    grid_->addWidget(control, row_, 1);
    // A note longer than the room beside the control goes onto more lines.
    if (auto* label = qobject_cast<QLabel*>(note_widget)) label->setWordWrap(true);
    if (note_widget != nullptr) grid_->addWidget(note_widget, row_, 2);
    ++row_;
  }
  // The stretch below the last row keeps the content at the top when the tab is taller than it.
  void finish() { grid_->setRowStretch(row_, 1); }

 private:
  QGridLayout* grid_;
  int row_ = 0;
};

QLabel* caption(const QString& text, int indent = 0) {
  auto* label = new QLabel(text);
  // The indent is a left contents margin, so indented captions still sit in the caption column.
  label->setContentsMargins(indent, 0, 0, 0);
  return label;
}

QWidget* scrolled(QWidget* page) {
  auto* area = new QScrollArea;
  area->setWidget(page);
  // A resizable widget follows the width of the area, which gives the wrap layouts a real width to
  // wrap against.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

}  // namespace

// ---- SettingSpinBox ----

SettingSpinBox::SettingSpinBox(int min, int max, int step, QWidget* parent)
    : QAbstractSpinBox(parent), min_(min), max_(max), step_(step) {
  // Room for eight characters plus 30 px for the arrows. Only typing (`textEdited`, which
  // `setText` does not emit) and `stepBy` emit `user_changed`, so `set_text_value` fills the box
  // without signalling.
  setFixedWidth(ui::chars_wide(this, 8) + 30);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { emit user_changed(); });
}

// The raw text is returned, which may be empty or out of range; no number is parsed here.
QString SettingSpinBox::text_value() const { return lineEdit()->text(); }

void SettingSpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

void SettingSpinBox::stepBy(int steps) {
  const std::optional<int> now = parse_whole_number(text_value().toStdString());
  // An empty box starts just outside the range, so the first step lands on a bound. For example,
  // with a minimum of 1 and a step of 5, stepping up from empty gives -4 + 5 = 1, and stepping
  // down gives the maximum.
  const int from = now.value_or(steps > 0 ? min_ - step_ : max_ + step_);
  lineEdit()->setText(QString::number(std::clamp(from + steps * step_, min_, max_)));
  emit user_changed();
}

QValidator::State SettingSpinBox::validate(QString& input, int&) const {
  // Digits only (with a sign), so the only text that is not a number is an empty field.
  static const QRegularExpression digits("^[+-]?[0-9]{0,9}$");
  // At most nine digits, so any accepted number fits in an int; the range itself is not checked
  // here.
  return digits.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

QAbstractSpinBox::StepEnabled SettingSpinBox::stepEnabled() const {
  const std::optional<int> now = parse_whole_number(text_value().toStdString());
  // An empty box allows both directions, so `stepBy` can start it from a bound.
  if (!now) return StepUpEnabled | StepDownEnabled;
  StepEnabled e = StepNone;
  if (*now > min_) e |= StepDownEnabled;
  if (*now < max_) e |= StepUpEnabled;
  return e;
}

// ---- StudySettingsDialog ----

StudySettingsDialog::StudySettingsDialog(QWidget* parent, StudyDatabase& study_db, DialogService& dialogs)
    : QDialog(parent), db_(study_db), dialogs_(dialogs) {
  setObjectName("studySettingsDialog");
  setWindowTitle(qtr("study_settings"));
  // The dialog does not block the main window while it is open.
  setModal(false);
  setSizeGripEnabled(true);
  resize(500, 750);
  setMinimumSize(450, 600);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);
  auto* heading = new QLabel(qtr("study_settings"));
  heading->setFont(ui::arial(14, true));
  v->addWidget(heading);

  auto* tabs = new QTabWidget;
  tabs->setObjectName("settingsTabs");
  // "&" in a caption would become a keyboard mnemonic.
  tabs->addTab(scrolled(build_diagram_tab()), qtr("diagram_board").replace("&", "&&"));
  tabs->addTab(scrolled(build_hints_tab()), qtr("hints"));
  tabs->addTab(scrolled(build_game_tab()), qtr("game"));
  tabs->addTab(scrolled(build_orientation_tab()), qtr("orientation_tab"));
  tabs->addTab(scrolled(build_schedule_tab()), qtr("schedule"));
  v->addWidget(tabs, 1);

  auto* buttons = new QHBoxLayout;
  auto button = [this](const char* key, const char* name) {
    auto* b = new QPushButton(qtr(key));
    b->setObjectName(name);
    // With auto-default off, none of these buttons becomes the default when focused, so Enter in a
    // field presses no button.
    b->setAutoDefault(false);
    ui::set_button_chars(b, 12);
    return b;
  };
  QPushButton* save = button("save", "saveButton");
  QPushButton* cancel = button("cancel", "cancelButton");
  QPushButton* reset = button("reset", "resetButton");
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(reset);
  v->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, [this] { _save_settings(); });
  // Cancel closes the dialog without writing anything.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(reset, &QPushButton::clicked, this, [this] { _reset_to_defaults(); });

  // `at` throws for an unregistered key, so these connections must come after the tabs are built.
  // `clicked` fires only on user clicks, not on the `setChecked` calls from `set_values`.
  connect(checks_.at("hint_board1_enabled"), &QCheckBox::clicked, this, [this] { _on_board1_enabled_changed(); });
  connect(spins_.at("hint_board2_after"), &SettingSpinBox::user_changed, this, [this] { _on_board2_after_changed(); });

  const std::map<std::string, std::string> stored = db_.get_all_settings();
  // The stored settings are turned into form values and written into the registered controls; keys
  // without a control go into `kept_`.
  set_values(settings_form_values(stored));
}

QWidget* StudySettingsDialog::build_diagram_tab() {
  auto* page = new QWidget;
  TabGrid g(page);

  g.heading("diagram_mode");
  QButtonGroup* mode = radio_group("diagram_mode");
  const std::pair<const char*, const char*> modes[] = {
      {"all_moves", "all"}, {"two_diagrams", "2"}, {"three_diagrams", "3"}, {"four_diagrams", "4"}, {"custom", "moves"}};
  for (const auto& [key, value] : modes) g.whole_row(radio(mode, qtr(key), value));
  g.row(caption(qtr("moves_per_diagram")), spin("diagram_moves_count"), caption(qtr("for_custom")));
  g.separator();
  g.heading("move_numbering");
  g.whole_row(check("diagram_continue_numbering", "continue_numbering_next_diagram"));
  g.note("start_from_1_each_diagram");
  g.whole_row(check("diagram_smart_digits", "smart_digit_display"));
  g.note("smart_digit_help");
  g.separator();
  g.heading("board_sizes");
  g.row(caption(qtr("board1_diagram")), spin("board1_size"), caption("px"));
  g.row(caption(qtr("board2_replay")), spin("board2_size"), caption("px"));
  g.separator();
  g.heading("display_options");
  g.whole_row(check("show_coordinates", "show_coordinates"));
  auto side_by_side = [&](const char* caption_key, const std::string& key,
                          std::initializer_list<std::pair<QString, const char*>> buttons) {
    auto* row = new QWidget;
    // The caption and its radios share one line, and the choices wrap under the caption with a 20
    // px indent when space runs short.
    auto* h = new WrapLayout(row, 20);
    h->addWidget(caption(qtr(caption_key)));
    QButtonGroup* group = radio_group(key);
    for (const auto& [text, value] : buttons) h->addWidget(radio(group, text, value));
    g.whole_row(row);
  };
  side_by_side("coordinate_style", "coordinate_style",
               {{"123456789ABCDEFGHIJ", "numeric_alpha"}, {"ABCDEFGHJKLMNOPQRST", "standard_letters"}});
  side_by_side("last_move_marker", "last_move_marker", {{qtr("marker_circle"), "circle"}, {qtr("marker_cross"), "cross"}});
  g.finish();
  return page;
}

QWidget* StudySettingsDialog::build_hints_tab() {
  auto* page = new QWidget;
  TabGrid g(page);
  g.heading("board1_hints");
  g.whole_row(check("hint_board1_enabled", "enable_board1_hints"));
  // Captions under a hint heading are indented 20 px to show they belong to the tick box above
  // them.
  g.row(caption(qtr("size"), 20), spin("hint_board1_size"), caption(qtr("hint_size_help")));
  g.note("always_shown_before_move");
  g.separator();
  g.heading("board2_hints");
  g.whole_row(check("hint_board2_enabled", "enable_board2_hints"));
  g.row(caption(qtr("size"), 20), spin("hint_board2_size"), caption(qtr("hint_size_help")));
  g.row(caption(qtr("show_after"), 20), spin("hint_board2_after"), caption(qtr("attempts_before_first")));
  g.row(caption(qtr("reduce_after_each_miss"), 20), spin("hint_board2_reduce_per_attempt"),
        caption(qtr("points_keep_size")));
  g.separator();
  g.heading("wrong_click_hint");
  g.whole_row(check("show_wrong_click_hint", "show_wrong_click_circle"));
  g.whole_row(check("wrong_click_keep_all", "keep_wrong_click_circles"));
  g.note("circles_clear_hint");
  g.finish();
  return page;
}

QWidget* StudySettingsDialog::build_game_tab() {
  auto* page = new QWidget;
  TabGrid g(page);
  // Each choice of the group gets a full row of its own, one under another.
  auto stacked = [&](const std::string& key, std::initializer_list<std::pair<const char*, const char*>> buttons) {
    QButtonGroup* group = radio_group(key);
    for (const auto& [caption_key, value] : buttons) g.whole_row(radio(group, qtr(caption_key), value));
  };
  g.heading("study_mode");
  stacked("game_mode", {{"full_study_long", "full_study"},
                        {"guess_next_long", "guess_next_move"},
                        {"sequential_long", "sequential_memorization"}});
  g.separator();
  g.heading("play_as_guess");
  stacked("play_as_color", {{"black_only", "black"}, {"white_only", "white"}, {"both_players", "both"}});
  g.separator();
  g.heading("sequential_memorization");
  g.row(caption(qtr("chunk_size")), spin("sequential_chunk_size"), caption(qtr("moves_per_chunk")));
  g.separator();
  g.row(caption(qtr("max_attempts")), spin("max_attempts"), caption(qtr("per_move")));
  g.separator();
  g.heading("view_game_mode");
  g.row(caption(qtr("moves_to_view")), spin("view_moves_limit"), caption(qtr("all_moves_hint")));
  g.row(caption(qtr("auto_delay_ms")), spin("view_auto_delay"), caption(qtr("delay_between_moves")));
  g.separator();
  g.whole_row(check("auto_next_move", "auto_advance_after_correct"));
  g.whole_row(check("hide_move_numbers", "hide_move_numbers_after_guess"));
  g.whole_row(check("mistakes_enabled", "remember_mistakes"));
  g.separator();
  g.heading("study_history_backups");
  g.row(caption(qtr("backups_kept")), spin("backup_keep_count"), caption(qtr("backups_kept_help")));
  g.finish();
  return page;
}

QWidget* StudySettingsDialog::build_orientation_tab() {
  auto* page = new QWidget;
  TabGrid g(page);
  // Wraps a control with a 20 px indent and a stretch to its right.
  auto indented = [](QWidget* w) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(20, 0, 0, 0);
    h->addWidget(w);
    h->addStretch(1);
    return row;
  };
  g.heading("study_orientation");
  QButtonGroup* how = radio_group("study_orientation");
  for (const auto& [key, value] : {std::pair{"orientation_as_recorded", ORIENTATION_AS_RECORDED},
                                   std::pair{"orientation_random", ORIENTATION_RANDOM},
                                   std::pair{"orientation_fixed", ORIENTATION_FIXED}})
    g.whole_row(radio(how, qtr(key), value));
  QButtonGroup* fixed = radio_group("study_orientation_fixed");
  for (Symmetry s : fixed_symmetries()) {
    // The caption key is "orientation_" followed by the symmetry's name, and that name is also the
    // stored value.
    const std::string key = std::string("orientation_") + symmetry_name(s);
    g.whole_row(indented(radio(fixed, qtr(key.c_str()), symmetry_name(s))));
  }
  // The fixed choices only mean something once "Always this one" is chosen.
  connect(how, &QButtonGroup::buttonToggled, this, [how, fixed] {
    QAbstractButton* b = how->checkedButton();
    const bool on = b != nullptr && b->property("value").toString() == ORIENTATION_FIXED;
    for (QAbstractButton* choice : fixed->buttons()) choice->setEnabled(on);
  });
  g.separator();
  g.heading("swap_colours");
  QButtonGroup* swap = radio_group("study_swap_colours");
  for (const auto& [key, value] : {std::pair{"swap_never", SWAP_NEVER}, std::pair{"swap_random", SWAP_RANDOM},
                                   std::pair{"swap_always", SWAP_ALWAYS}})
    g.whole_row(radio(swap, qtr(key), value));
  g.separator();
  g.note("orientation_help");
  g.finish();
  return page;
}

QWidget* StudySettingsDialog::build_schedule_tab() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* heading = new QLabel(qtr("future_feature"));
  heading->setFont(ui::arial(12, true));
  grid->addWidget(heading, 0, 0, 1, 3);
  // Captions in one column, boxes in the next: they line up whatever the language's widths.
  int row = 1;
  // Each key serves both as the caption key and as the setting key of its box.
  for (const char* key : {"sessions_per_game", "games_per_day"}) {
    grid->addWidget(new QLabel(qtr(key)), row, 0);
    grid->addWidget(spin(key), row, 1);
    ++row;
  }
  // The empty third column takes the spare width, and the stretch below the last row keeps the
  // rows at the top.
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(row, 1);
  return page;
}

SettingSpinBox* StudySettingsDialog::spin(const std::string& key) {
  // The setting must have a form spec, because its min, max and step are read without a null
  // check.
  const SettingSpec* s = settings_form_spec(key);
  auto* box = new SettingSpinBox(s->min, s->max, s->step);
  box->setObjectName(QString::fromStdString(key));
  // Registering under an existing key replaces the earlier box in `spins_`.
  spins_[key] = box;
  return box;
}

QCheckBox* StudySettingsDialog::check(const std::string& key, const char* caption_key) {
  auto* box = new QCheckBox(qtr(caption_key));
  box->setObjectName(QString::fromStdString(key));
  checks_[key] = box;
  return box;
}

QButtonGroup* StudySettingsDialog::radio_group(const std::string& key) {
  auto* group = new QButtonGroup(this);
  group->setObjectName(QString::fromStdString(key));
  choices_[key] = group;
  return group;
}

// The object name is the group's name, an underscore and the value; the "value" property holds the
// text stored for this choice.
QRadioButton* StudySettingsDialog::radio(QButtonGroup* group, const QString& text, const char* value) {
  auto* r = new QRadioButton(text);
  r->setObjectName(group->objectName() + "_" + value);
  r->setProperty("value", value);
  group->addButton(r);
  return r;
}

SettingsValues StudySettingsDialog::values() const {
  // The values of keys without a control are carried through unchanged from `kept_`.
  SettingsValues out = kept_;
  for (const auto& [key, box] : spins_) out[key] = box->text_value().toStdString();
  for (const auto& [key, box] : checks_) out[key] = box->isChecked() ? "true" : "false";
  for (const auto& [key, group] : choices_) {
    QAbstractButton* b = group->checkedButton();
    // A group with no checked button gives an empty string.
    out[key] = b != nullptr ? b->property("value").toString().toStdString() : std::string();
  }
  return out;
}

void StudySettingsDialog::set_values(const SettingsValues& values) {
  for (const SettingSpec& s : settings_form_specs()) {
    const auto it = values.find(s.key);
    // A key missing from `values` takes its spec default.
    const std::string value = it == values.end() ? s.default_value : it->second;
    if (const auto sp = spins_.find(s.key); sp != spins_.end()) {
      sp->second->set_text_value(QString::fromStdString(value));
    } else if (const auto cb = checks_.find(s.key); cb != checks_.end()) {
      cb->second->setChecked(value == "true");
    } else if (const auto gr = choices_.find(s.key); gr != choices_.end()) {
      for (QAbstractButton* b : gr->second->buttons())
        if (b->property("value").toString().toStdString() == value) b->setChecked(true);
    } else {
      // Keys without a control are kept so that `values` returns them when saving.
      kept_[s.key] = value;
    }
  }
}

// Only the form is reset; nothing is stored until Save.
void StudySettingsDialog::_reset_to_defaults() { set_values(settings_form_defaults()); }

void StudySettingsDialog::_on_board1_enabled_changed() {
  // Ticking or unticking the first board's hints may set a matching show-after count for board 2;
  // if no count is returned, the box is left as it is.
  if (const auto after = show_after_for_board1_ticked(checks_.at("hint_board1_enabled")->isChecked()))
    spins_.at("hint_board2_after")->set_text_value(QString::number(*after));
}

void StudySettingsDialog::_on_board2_after_changed() {
  const std::string text = spins_.at("hint_board2_after")->text_value().toStdString();
  // Each edit of the board-2 show-after count may tick or untick board 1's hints to match.
  if (const auto enabled = board1_enabled_for_show_after(text)) checks_.at("hint_board1_enabled")->setChecked(*enabled);
}

void StudySettingsDialog::_save_settings() {
  try {
    const SettingsFormCheck result = save_settings_form(db_, values());
    if (!result.ok()) {
      dialogs_.error(this, tavo::tr("error"), trf("settings_save_failed", {{"error", result.error}}));
      // The error is shown first. If the rejected key belongs to a spin box, that box gets the
      // focus with its text selected; the dialog stays open.
      if (const auto sp = spins_.find(*result.bad_key); sp != spins_.end()) {
        sp->second->setFocus();
        sp->second->selectAll();
      }
      return;
    }
  } catch (const std::exception& e) {
    // A thrown error is logged and shown, and the dialog stays open with the user's edits intact.
    logger()->error("Failed to save settings: {}", e.what());
    dialogs_.error(this, tavo::tr("error"), trf("settings_save_failed", {{"error", e.what()}}));
    return;
  }
  logger()->info("Settings saved");
  // Only a successful save closes the dialog with `accept`.
  accept();
}

}  // namespace tavo
