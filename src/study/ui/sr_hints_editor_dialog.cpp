/*
 * Shows a modal editor with one row per repetition of a copied SRHintConfig: a region-size spin
 * box limited to 0..10 and a hide-numbers check box. show_config copies the config into the
 * widgets. _save copies the widgets back through update_hint, closes the window and then hands a
 * copy to the apply callback. _reset_defaults rebuilds the config from its repetition count alone.
 * sizes_ and hides_ are filled in row order, so index i always stands for repetition i + 1.
 */
#include "study/ui/sr_hints_editor_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "study/localization/localization.h"
#include "study/ui/dialogs.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {

namespace {

auto logger() { return log::get("sr_hints_editor_dialog"); }

}  // namespace

SRHintsEditorDialog::SRHintsEditorDialog(QWidget* parent, SRHintConfig config, ApplyFn on_apply,
                                         DialogService& dialogs)
    : config_(std::move(config)), on_apply_(std::move(on_apply)), dialogs_(dialogs) {
  auto* d = new QDialog(parent);
  window_ = d;
  d->setObjectName("srHintsEditorDialog");
  d->setWindowTitle(ui::qtr("sr_hints_title"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  // Deleting this object with its window means nothing may use its members after the window is
  // destroyed.
  QObject::connect(d, &QObject::destroyed, [this] { delete this; });

  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel("🎯 " + ui::qtr("sr_hints_heading"));
  heading->setFont(ui::arial(12, true));
  heading->setAlignment(Qt::AlignCenter);
  v->addWidget(heading);
  QLabel* text = ui::grey_label(ui::qtr("sr_hints_description"));
  text->setAlignment(Qt::AlignCenter);
  v->addWidget(text);

  auto* frame = new QGroupBox(ui::qtr("sr_hints_frame"));
  auto* fv = new QVBoxLayout(frame);
  fv->setContentsMargins(15, 15, 15, 15);

  // One grid for the headings and the rows, so that each heading stands over its column.
  auto* rows = new QWidget;
  auto* grid = new QGridLayout(rows);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(15);
  const char* captions[] = {"sr_hints_rep", "sr_hints_region", "sr_hints_hide"};
  int col = 0;
  for (const char* caption : captions) {
    auto* l = new QLabel(ui::qtr(caption));
    l->setFont(ui::arial(9, true));
    grid->addWidget(l, 0, col++);
  }
  auto* note = ui::grey_label(ui::qtr("sr_hints_region_note"));
  note->setObjectName("regionNote");
  note->setFont(ui::arial(8));
  grid->addWidget(note, 1, 1);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, 2, 0, 1, 3);
  // Grid row 0 holds the headings, row 1 the note under the region column, and row 2 the rule
  // across all three columns. Repetition r goes on row kFirstRow + r - 1, so #1 sits on row 3.
  constexpr int kFirstRow = 3;
  // A repetition count of zero leaves only the headings and creates no widgets in sizes_ or
  // hides_.
  for (int r = 1; r <= config_.repetition_count(); ++r) {
    auto* label = new QLabel(QString("#%1").arg(r));
    label->setFont(ui::arial(10, true));
    auto* size = new QSpinBox;
    size->setObjectName(QString("regionSpin_%1").arg(r));
    size->setRange(0, 10);
    size->setMinimumWidth(ui::chars_wide(size, 8));
    auto* hide = new QCheckBox(ui::qtr("sr_hints_hide_after"));
    hide->setObjectName(QString("hideCheck_%1").arg(r));
    grid->addWidget(label, kFirstRow + r - 1, 0);
    grid->addWidget(size, kFirstRow + r - 1, 1, Qt::AlignLeft);
    grid->addWidget(hide, kFirstRow + r - 1, 2);
    sizes_.push_back(size);
    hides_.push_back(hide);
  }
  // Empty column 3 takes the spare width, and the row after the last repetition takes the spare
  // height, so the rows stay packed at the top left.
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(kFirstRow + config_.repetition_count(), 1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("repetitionRows");
  scroll->setWidget(rows);
  scroll->setWidgetResizable(true);
  // Up to eight repetitions in view without scrolling, and no empty band below fewer.
  scroll->setMinimumHeight(std::min(rows->sizeHint().height() + 2 * scroll->frameWidth(), 320));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fv->addWidget(scroll);
  v->addWidget(frame);

  auto* buttons = new QHBoxLayout;
  const std::pair<QString, const char*> defs[] = {{"✓ " + ui::qtr("sr_hints_save"), "saveButton"},
                                                  {ui::qtr("sr_hints_reset"), "resetButton"},
                                                  {ui::qtr("cancel"), "cancelButton"}};
  QList<QPushButton*> made;
  for (const auto& [caption, name] : defs) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    ui::set_button_chars(b, 15);
    buttons->addWidget(b);
    made.push_back(b);
  }
  ui::same_height(made);
  buttons->setAlignment(Qt::AlignCenter);
  v->addLayout(buttons);
  QObject::connect(made[0], &QPushButton::clicked, d, [this] { _save(); });
  QObject::connect(made[1], &QPushButton::clicked, d, [this] { _reset_defaults(); });
  QObject::connect(made[2], &QPushButton::clicked, d, &QDialog::reject);

  // The values are set before adjustSize and centring, so the window is sized with its final
  // contents.
  show_config();
  d->adjustSize();
  if (parent != nullptr)
    d->move(parent->x() + (parent->width() - d->width()) / 2, parent->y() + (parent->height() - d->height()) / 2);
  d->show();
}

SRHintsEditorDialog::~SRHintsEditorDialog() = default;

void SRHintsEditorDialog::show_config() {
  for (std::size_t i = 0; i < sizes_.size(); ++i) {
    const SRHint h = config_.get_hint_for_repetition(static_cast<int>(i) + 1);
    sizes_[i]->setValue(h.region_size);
    hides_[i]->setChecked(h.hide_numbers);
  }
}

void SRHintsEditorDialog::_save() {
  for (std::size_t i = 0; i < sizes_.size(); ++i) {
    // Commits any text still being edited in the spin box before its value is read.
    sizes_[i]->interpretText();
    config_.update_hint(static_cast<int>(i) + 1, sizes_[i]->value(), hides_[i]->isChecked());
  }
  logger()->info("Series hints edited: {}", config_.to_json());
  // The config and the callback are copied first, because closing the window ends this object.
  const SRHintConfig saved = config_;
  ApplyFn fn = on_apply_;
  window_->close();
  if (fn) fn(saved);
}

void SRHintsEditorDialog::_reset_defaults() {
  if (!dialogs_.ask_yes_no(window_, tavo::tr("sr_hints_reset_title"), tavo::tr("sr_hints_reset_question"),
                           QuestionIcon::Question))
    return;
  // Discards the edits and refreshes the widgets; nothing reaches the callback until Save is
  // pressed.
  config_ = SRHintConfig(config_.repetition_count());
  show_config();
}

}  // namespace tavo
