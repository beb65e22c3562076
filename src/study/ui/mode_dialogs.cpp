#include "study/ui/mode_dialogs.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <tuple>

#include "study/db/study_database.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {

namespace {

auto logger() { return log::get("mode_dialogs"); }

// The arrows stay within [lo, hi]; a number typed outside is kept as typed.
class ArrowBoundSpinBox : public QSpinBox {
 public:
  ArrowBoundSpinBox(int lo, int hi, int value) : lo_(lo), hi_(hi) {
    setRange(-999999, 999999);
    setValue(value);
    setFixedWidth(ui::chars_wide(this, 8) + 30);
  }
  void stepBy(int steps) override { setValue(std::clamp(value() + steps, lo_, hi_)); }

 protected:
  StepEnabled stepEnabled() const override {
    StepEnabled e = StepNone;
    if (value() > lo_) e |= StepDownEnabled;
    if (value() < hi_) e |= StepUpEnabled;
    return e;
  }

 private:
  int lo_, hi_;
};

int stored_int(StudyDatabase& db, const std::string& key, int fallback) {
  try {
    return std::stoi(db.get_setting(key, std::to_string(fallback)).value_or(std::to_string(fallback)));
  } catch (const std::exception&) {
    return fallback;
  }
}

QDialog* new_dialog(QWidget* parent, const char* name, const char* title, int w, int h) {
  auto* d = new QDialog(parent);
  d->setObjectName(name);
  d->setWindowTitle(title);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  d->resize(w, h);
  return d;
}

// Centre over the parent: left = parent left + (parent width - width) div 2, top likewise.
void centre_over(QDialog* d, QWidget* parent) {
  if (parent == nullptr) return;
  d->move(parent->x() + (parent->width() - d->width()) / 2, parent->y() + (parent->height() - d->height()) / 2);
}

QLabel* note(const QString& text, int indent) {
  auto* label = new QLabel(text);
  label->setFont(ui::arial(8));
  ui::set_text_color(label, ui::kGrey);
  label->setContentsMargins(indent, 0, 0, 0);
  return label;
}

QHBoxLayout* save_cancel_row(QDialog* d, QPushButton*& save) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  save = new QPushButton("Save");
  save->setObjectName("saveButton");
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("cancelButton");
  row->addWidget(save);
  row->addWidget(cancel);
  row->addStretch(1);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  return row;
}

}  // namespace

QDialog* open_guess_next_move_dialog(QWidget* parent, StudyDatabase& db, const std::string& play_as_color,
                                     std::function<void(const GuessNextMoveValues&)> on_saved) {
  QDialog* d = new_dialog(parent, "guessNextMoveDialog", "Guess Next Move Settings", 420, 380);
  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(4);

  auto* heading = new QLabel("🎯 Guess Next Move Configuration");
  heading->setFont(ui::arial(11, true));
  v->addWidget(heading);
  v->addSpacing(15);
  auto* play_label = new QLabel("Play as:");
  play_label->setFont(ui::arial(10, true));
  v->addWidget(play_label);

  auto* group = new QButtonGroup(d);
  const std::pair<const char*, const char*> colours[] = {
      {"black", "Black stones only"}, {"white", "White stones only"}, {"both", "Both colors (all moves)"}};
  for (const auto& [value, text] : colours) {
    auto* radio = new QRadioButton(text);
    radio->setObjectName(QString("playAs_") + value);
    radio->setProperty("value", value);
    radio->setChecked(play_as_color == value);
    group->addButton(radio);
    v->addWidget(radio);
  }
  if (group->checkedButton() == nullptr) group->buttons().back()->setChecked(true);

  v->addSpacing(15);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  v->addWidget(line);
  v->addSpacing(15);
  auto* hint_label = new QLabel("Hint Settings:");
  hint_label->setFont(ui::arial(10, true));
  v->addWidget(hint_label);

  auto spin_row = [&](const char* text, const char* name, int lo, int hi, int value, const char* after) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(text));
    auto* spin = new ArrowBoundSpinBox(lo, hi, value);
    spin->setObjectName(name);
    row->addWidget(spin);
    if (after != nullptr) row->addWidget(new QLabel(after));
    row->addStretch(1);
    v->addLayout(row);
    return spin;
  };
  QSpinBox* initial = spin_row("Initial hint region:", "initialHintSpin", 0, 10,
                               stored_int(db, "guess_initial_hint_size", 5), nullptr);
  v->addWidget(note("(0 = no hint, 1-10 = region size)", 20));
  QSpinBox* reduce = spin_row("Reduce hint by:", "reduceHintSpin", 0, 5,
                              stored_int(db, "guess_hint_reduce_per_attempt", 1), nullptr);
  v->addWidget(note("(per wrong attempt, 0 = no reduction)", 20));
  QSpinBox* auto_after = spin_row("Auto-place move after:", "autoPlaceSpin", 0, 10,
                                  stored_int(db, "guess_auto_place_after", 3), "attempts");
  v->addWidget(note("(0 = disabled, 1-10 = attempts)", 20));
  v->addSpacing(20);
  QPushButton* save = nullptr;
  v->addLayout(save_cancel_row(d, save));
  v->addStretch(1);

  QObject::connect(save, &QPushButton::clicked, d, [=, &db] {
    GuessNextMoveValues values;
    values.play_as_color = group->checkedButton()->property("value").toString().toStdString();
    values.initial_hint_size = initial->value();
    values.hint_reduce_per_attempt = reduce->value();
    values.auto_place_after = auto_after->value();
    try {
      db.set_setting("play_as_color", values.play_as_color);
      db.set_setting("guess_initial_hint_size", std::to_string(values.initial_hint_size));
      db.set_setting("guess_hint_reduce_per_attempt", std::to_string(values.hint_reduce_per_attempt));
      db.set_setting("guess_auto_place_after", std::to_string(values.auto_place_after));
    } catch (const std::exception& e) {
      logger()->error("Guess next move settings not saved: {}", e.what());
      return;
    }
    if (on_saved) on_saved(values);
    d->accept();
  });

  centre_over(d, parent);
  d->show();
  return d;
}

QDialog* open_sequential_dialog(QWidget* parent, StudyDatabase& db, int chunk_size,
                                std::function<void(int)> on_saved) {
  QDialog* d = new_dialog(parent, "sequentialDialog", "Sequential Memorization Settings", 350, 180);
  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel("🧠 Sequential Memorization Configuration");
  heading->setFont(ui::arial(11, true));
  v->addWidget(heading);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("Memorize moves at a time:");
  label->setFont(ui::arial(10));
  row->addWidget(label);
  auto* spin = new ArrowBoundSpinBox(5, 30, chunk_size);
  spin->setObjectName("chunkSizeSpin");
  row->addWidget(spin);
  row->addStretch(1);
  v->addLayout(row);
  auto* hint = note("(5-30 moves per chunk)", 0);
  hint->setFont(ui::arial(9));
  v->addWidget(hint);
  QPushButton* save = nullptr;
  v->addLayout(save_cancel_row(d, save));

  QObject::connect(save, &QPushButton::clicked, d, [=, &db] {
    const int value = spin->value();
    try {
      db.set_setting("sequential_chunk_size", std::to_string(value));
    } catch (const std::exception& e) {
      logger()->error("Sequential settings not saved: {}", e.what());
      return;
    }
    if (on_saved) on_saved(value);
    d->accept();
  });

  centre_over(d, parent);
  d->show();
  return d;
}

ContinueChoice ask_continue_session_choice(QWidget* parent, const std::string& latest,
                                           const std::string& highlighted) {
  QDialog d(parent);
  d.setObjectName("continueChoiceDialog");
  d.setWindowTitle("Continue Session");
  d.setWindowModality(Qt::ApplicationModal);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(14, 14, 14, 14);
  v->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
  auto* question = new QLabel("A session is highlighted in Statistics. Which session do you want to continue?");
  question->setWordWrap(true);
  question->setMaximumWidth(520);
  v->addWidget(question);
  v->addWidget(new QLabel(QString::fromStdString("Latest: " + latest)));
  v->addWidget(new QLabel(QString::fromStdString("Highlighted: " + highlighted)));

  ContinueChoice choice = ContinueChoice::Cancel;
  auto* row = new QHBoxLayout;
  const std::tuple<const char*, const char*, ContinueChoice> buttons[] = {
      {"Continue Latest", "continueLatestButton", ContinueChoice::Latest},
      {"Continue Highlighted", "continueHighlightedButton", ContinueChoice::Highlighted}};
  for (const auto& [text, name, value] : buttons) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    const ContinueChoice c = value;
    QObject::connect(b, &QPushButton::clicked, &d, [&d, &choice, c] {
      choice = c;
      d.accept();
    });
    row->addWidget(b);
  }
  row->addStretch(1);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("cancelButton");
  QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  row->addWidget(cancel);
  v->addLayout(row);

  d.adjustSize();
  if (parent != nullptr) {
    // Centred over the parent, never left of or above its corner.
    d.move(std::max(parent->x(), parent->x() + (parent->width() - d.width()) / 2),
           std::max(parent->y(), parent->y() + (parent->height() - d.height()) / 2));
  }
  d.exec();
  return choice;
}

}  // namespace tavo
