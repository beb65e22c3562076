/*
 * Builds the settings dialogs and the continue-session question from shared pieces. new_dialog
 * makes a window that deletes itself on close and grabs input for the whole program.
 * save_cancel_row wires Cancel to reject and hands Save back for the caller to connect. stored_int
 * reads number settings with a fallback. The two settings dialogs are shown without waiting. Their
 * Save handlers write to the StudyDatabase and call on_saved and accept only when every write
 * succeeded, so a failed write leaves the dialog open. ask_continue_session_choice builds its
 * dialog on the stack instead and blocks in exec until it is answered.
 */
#include "study/ui/mode_dialogs.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <tuple>

#include "study/db/study_database.h"
#include "study/localization/localization.h"
#include "study/ui/main_window_widgets.h"
#include "support/log.h"

namespace tavo {

namespace {

auto logger() { return log::get("mode_dialogs"); }

// The arrows stay within [lo, hi]; a number typed outside is kept as typed.
class ArrowBoundSpinBox : public QSpinBox {
 public:
  ArrowBoundSpinBox(int lo, int hi, int value) : lo_(lo), hi_(hi) {
    // The range is wide so that a number typed outside lo..hi is kept. Only the arrows are held to
    // lo..hi.
    setRange(-999999, 999999);
    setValue(value);
    // Eight digits wide plus 30 pixels for the arrows and the frame.
    setFixedWidth(ui::chars_wide(this, 8) + 30);
  }
  // With lo 5, hi 30 and 40 typed, one step up gives clamp(41, 5, 30) = 30.
  void stepBy(int steps) override { setValue(std::clamp(value() + steps, lo_, hi_)); }

 protected:
  // An arrow is disabled at its bound. With a typed 40 above hi 30, only the down arrow works.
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
    // A missing or non-numeric setting gives the fallback. std::stoi reads a leading number, so
    // "7x" gives 7.
    return std::stoi(db.get_setting(key, std::to_string(fallback)).value_or(std::to_string(fallback)));
  } catch (const std::exception&) {
    return fallback;
  }
}

QDialog* new_dialog(QWidget* parent, const char* name, const QString& title, int w, int h) {
  auto* d = new QDialog(parent);
  d->setObjectName(name);
  d->setWindowTitle(title);
  // Deleted on close, so the pointer the open functions return is valid only until the dialog is
  // closed.
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::ApplicationModal);
  d->resize(w, h);
  return d;
}

// Centre over the parent: left = parent left + (parent width - width) div 2, top likewise.
void centre_over(QDialog* d, QWidget* parent) {
  if (parent == nullptr) return;
  // Parent at x 100, width 800, dialog width 420: 100 + 380 / 2 = 290.
  d->move(parent->x() + (parent->width() - d->width()) / 2, parent->y() + (parent->height() - d->height()) / 2);
}

QLabel* note(const QString& text, int indent) {
  auto* label = new QLabel(text);
  label->setFont(ui::arial(8));
  ui::set_text_color(label, ui::kGrey);
  // The indent is a left margin, so the note lines up under the control it explains.
  label->setContentsMargins(indent, 0, 0, 0);
  return label;
}

// Save is handed back through the reference so each dialog connects its own handler. Cancel only
// rejects.
QHBoxLayout* save_cancel_row(QDialog* d, QPushButton*& save) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  save = new QPushButton(ui::qtr("save"));
  save->setObjectName("saveButton");
  auto* cancel = new QPushButton(ui::qtr("cancel"));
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
  QDialog* d = new_dialog(parent, "guessNextMoveDialog", ui::qtr("guess_dialog_title"), 420, 380);
  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(4);

  auto* heading = new QLabel("🎯 " + ui::qtr("guess_dialog_heading"));
  heading->setFont(ui::arial(11, true));
  v->addWidget(heading);
  v->addSpacing(15);
  auto* play_label = new QLabel(ui::qtr("guess_dialog_play_as"));
  play_label->setFont(ui::arial(10, true));
  v->addWidget(play_label);

  auto* group = new QButtonGroup(d);
  const std::pair<const char*, const char*> colours[] = {
      {"black", "guess_dialog_black"}, {"white", "guess_dialog_white"}, {"both", "guess_dialog_both"}};
  for (const auto& [value, text] : colours) {
    auto* radio = new QRadioButton(ui::qtr(text));
    radio->setObjectName(QString("playAs_") + value);
    radio->setProperty("value", value);
    // Checks the radio whose value matches the stored colour.
    radio->setChecked(play_as_color == value);
    group->addButton(radio);
    v->addWidget(radio);
  }
  // An unknown or empty play_as_color checks the last button, "both". So checkedButton is never
  // null when Save reads it.
  if (group->checkedButton() == nullptr) group->buttons().back()->setChecked(true);

  v->addSpacing(15);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  v->addWidget(line);
  v->addSpacing(15);
  auto* hint_label = new QLabel(ui::qtr("guess_dialog_hints"));
  hint_label->setFont(ui::arial(10, true));
  v->addWidget(hint_label);

  // Labels in one column so that the three spin boxes line up.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  int row = 0;
  // Each call fills two grid rows, the control and then its note across four columns, so row moves
  // on by 2.
  auto spin_row = [&](const QString& text, const char* name, int lo, int hi, int value, const QString& after,
                      const QString& note_text) {
    grid->addWidget(new QLabel(text), row, 0);
    auto* spin = new ArrowBoundSpinBox(lo, hi, value);
    spin->setObjectName(name);
    grid->addWidget(spin, row, 1);
    if (!after.isEmpty()) grid->addWidget(new QLabel(after), row, 2);
    grid->addWidget(note(note_text, 20), row + 1, 0, 1, 4);
    row += 2;
    return spin;
  };
  // The arrows allow 0 to 10 for the initial hint, 0 to 5 for the reduction and 0 to 10 for
  // auto-placing.
  QSpinBox* initial = spin_row(ui::qtr("guess_dialog_initial"), "initialHintSpin", 0, 10,
                               stored_int(db, "guess_initial_hint_size", 5), QString(),
                               ui::qtr("guess_dialog_initial_note"));
  QSpinBox* reduce = spin_row(ui::qtr("guess_dialog_reduce"), "reduceHintSpin", 0, 5,
                              stored_int(db, "guess_hint_reduce_per_attempt", 1), QString(),
                              ui::qtr("guess_dialog_reduce_note"));
  QSpinBox* auto_after = spin_row(ui::qtr("guess_dialog_auto"), "autoPlaceSpin", 0, 10,
                                  stored_int(db, "guess_auto_place_after", 3), ui::qtr("guess_dialog_attempts"),
                                  ui::qtr("guess_dialog_auto_note"));
  // The empty fourth column takes the extra width, so the controls stay at the left.
  grid->setColumnStretch(3, 1);
  v->addLayout(grid);
  v->addSpacing(20);
  QPushButton* save = nullptr;
  v->addLayout(save_cancel_row(d, save));
  v->addStretch(1);

  // The widget pointers are captured by value and db by reference, so the database must outlive
  // the dialog.
  QObject::connect(save, &QPushButton::clicked, d, [=, &db] {
    GuessNextMoveValues values;
    values.play_as_color = group->checkedButton()->property("value").toString().toStdString();
    values.initial_hint_size = initial->value();
    values.hint_reduce_per_attempt = reduce->value();
    values.auto_place_after = auto_after->value();
    try {
      // Written in this order. If a later write fails, the earlier ones stay stored, the error is
      // only logged and on_saved does not run.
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
  QDialog* d = new_dialog(parent, "sequentialDialog", ui::qtr("sequential_dialog_title"), 350, 180);
  auto* v = new QVBoxLayout(d);
  v->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel("🧠 " + ui::qtr("sequential_dialog_heading"));
  heading->setFont(ui::arial(11, true));
  v->addWidget(heading);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(ui::qtr("sequential_dialog_chunk"));
  label->setFont(ui::arial(10));
  row->addWidget(label);
  // The arrows keep the chunk size between 5 and 30.
  auto* spin = new ArrowBoundSpinBox(5, 30, chunk_size);
  spin->setObjectName("chunkSizeSpin");
  row->addWidget(spin);
  row->addStretch(1);
  v->addLayout(row);
  auto* hint = note(ui::qtr("sequential_dialog_chunk_note"), 0);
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
  // On the stack and not deleted on close, so the answer can be read after exec returns.
  QDialog d(parent);
  d.setObjectName("continueChoiceDialog");
  d.setWindowTitle(ui::qtr("continue_session_title"));
  d.setWindowModality(Qt::ApplicationModal);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(14, 14, 14, 14);
  v->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
  auto* question = new QLabel(ui::qtr("continue_which"));
  question->setWordWrap(true);
  question->setMaximumWidth(520);
  v->addWidget(question);
  v->addWidget(new QLabel(QString::fromStdString(trf("continue_latest_line", {{"session", latest}}))));
  v->addWidget(new QLabel(QString::fromStdString(trf("continue_highlighted_line", {{"session", highlighted}}))));

  // Cancel unless a button sets it, so both the Cancel button and the close box return Cancel.
  ContinueChoice choice = ContinueChoice::Cancel;
  auto* row = new QHBoxLayout;
  const std::tuple<const char*, const char*, ContinueChoice> buttons[] = {
      {"continue_latest", "continueLatestButton", ContinueChoice::Latest},
      {"continue_highlighted", "continueHighlightedButton", ContinueChoice::Highlighted}};
  for (const auto& [text, name, value] : buttons) {
    auto* b = new QPushButton(ui::qtr(text));
    b->setObjectName(name);
    const ContinueChoice c = value;
    // choice and d are captured by reference. This holds because exec below returns only after the
    // dialog has closed, while both still exist.
    QObject::connect(b, &QPushButton::clicked, &d, [&d, &choice, c] {
      choice = c;
      d.accept();
    });
    row->addWidget(b);
  }
  row->addStretch(1);
  auto* cancel = new QPushButton(ui::qtr("cancel"));
  cancel->setObjectName("cancelButton");
  QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  row->addWidget(cancel);
  v->addLayout(row);

  // The size is fixed first, so the centring below uses the final width and height.
  d.adjustSize();
  if (parent != nullptr) {
    // Centred over the parent, never left of or above its corner.
    d.move(std::max(parent->x(), parent->x() + (parent->width() - d.width()) / 2),
           std::max(parent->y(), parent->y() + (parent->height() - d.height()) / 2));
  }
  // exec's result is not used; choice carries the answer.
  d.exec();
  return choice;
}

}  // namespace tavo
