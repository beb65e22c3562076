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
  d->setWindowTitle("SR Hints Configuration");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  d->resize(550, 450);
  QObject::connect(d, &QObject::destroyed, [this] { delete this; });

  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel("🎯 Hint Settings per Repetition");
  heading->setFont(ui::arial(12, true));
  heading->setAlignment(Qt::AlignCenter);
  v->addWidget(heading);
  QLabel* text = ui::grey_label(
      "Configure hint size and number visibility for each repetition.\nChanges take effect immediately.");
  text->setAlignment(Qt::AlignCenter);
  v->addWidget(text);

  auto* frame = new QGroupBox("Repetition Settings");
  auto* fv = new QVBoxLayout(frame);
  fv->setContentsMargins(15, 15, 15, 15);
  auto* header = new QGridLayout;
  const std::pair<const char*, int> captions[] = {{"Rep", 5}, {"Hint Region Size", 15}, {"Hide Numbers", 15}};
  int col = 0;
  for (const auto& [caption, chars] : captions) {
    auto* l = new QLabel(caption);
    l->setFont(ui::arial(9, true));
    l->setMinimumWidth(ui::chars_wide(l, chars));
    header->addWidget(l, 0, col++);
  }
  header->setColumnStretch(col, 1);
  fv->addLayout(header);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  fv->addWidget(line);

  auto* rows = new QWidget;
  auto* grid = new QGridLayout(rows);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int r = 1; r <= config_.repetition_count(); ++r) {
    auto* label = new QLabel(QString("#%1").arg(r));
    label->setFont(ui::arial(10, true));
    label->setMinimumWidth(ui::chars_wide(label, 5));
    auto* size = new QSpinBox;
    size->setObjectName(QString("regionSpin_%1").arg(r));
    size->setRange(0, 10);
    size->setMinimumWidth(ui::chars_wide(size, 10));
    auto* note = ui::grey_label("(0=none, 10=max)");
    note->setFont(ui::arial(8));
    note->setMinimumWidth(ui::chars_wide(note, 15));
    auto* hide = new QCheckBox("Hide after placing");
    hide->setObjectName(QString("hideCheck_%1").arg(r));
    grid->addWidget(label, r - 1, 0);
    grid->addWidget(size, r - 1, 1);
    grid->addWidget(note, r - 1, 2);
    grid->addWidget(hide, r - 1, 3);
    sizes_.push_back(size);
    hides_.push_back(hide);
  }
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(config_.repetition_count(), 1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("repetitionRows");
  scroll->setWidget(rows);
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(200);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fv->addWidget(scroll);
  v->addWidget(frame, 1);

  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, const char*> defs[] = {
      {"✓ Save && Apply", "saveButton"}, {"Reset to Defaults", "resetButton"}, {"Cancel", "cancelButton"}};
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

  show_config();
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
    sizes_[i]->interpretText();
    config_.update_hint(static_cast<int>(i) + 1, sizes_[i]->value(), hides_[i]->isChecked());
  }
  logger()->info("Series hints edited: {}", config_.to_json());
  const SRHintConfig saved = config_;
  ApplyFn fn = on_apply_;
  window_->close();
  if (fn) fn(saved);
}

void SRHintsEditorDialog::_reset_defaults() {
  if (!dialogs_.ask_yes_no(window_, "Reset to Defaults?",
                           "Reset all hint settings to default values?\n\nRep 1: region=5, hide numbers\nRep 2: "
                           "region=7, hide numbers\nRep 3: region=8, hide numbers\nRep 4: region=10, show numbers\n"
                           "Rep 5: region=0, hide numbers",
                           QuestionIcon::Question))
    return;
  config_ = SRHintConfig(config_.repetition_count());
  show_config();
}

}  // namespace tavo
