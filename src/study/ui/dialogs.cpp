/*
 * Implements the dialog service twice. QtDialogs opens modal Qt boxes that show their message as
 * plain text and take their button captions from the interface language. ScriptedDialogs never
 * opens a window: it appends each call to its record and answers from the queue kept for that kind
 * of dialog. A window that holds a DialogService pointer can therefore run against either one
 * unchanged. On the scripted side, each call takes the front entry of its queue, so a test must
 * push answers in the same order in which the code under test asks.
 */
#include "study/ui/dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "study/localization/localization.h"

namespace tavo {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so translated texts and server messages keep
// their non-ASCII characters.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Queues answer first in, first out. An empty queue is left as it is and yields `fallback`, which
// each caller picks to match what a cancelled box returns.
template <typename T>
T pop_or(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  // The value is moved out before pop_front destroys the element.
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}

// Texts may come from a server (its error messages): never read as markup.
void show_plain(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text) {
  // The box lives on the stack, and exec blocks until the user closes it, so each call shows
  // exactly one box.
  QMessageBox box(icon, q(title), q(text), QMessageBox::Ok, parent);
  // Without this, Qt's default automatic format would treat text that looks like markup as rich
  // text.
  box.setTextFormat(Qt::PlainText);
  // Qt's own Ok caption is replaced with the catalogue text for "ok".
  box.button(QMessageBox::Ok)->setText(q(tavo::tr("ok")));
  box.exec();
}

}  // namespace

void QtDialogs::information(QWidget* parent, const std::string& title, const std::string& text) {
  show_plain(parent, QMessageBox::Information, title, text);
}

void QtDialogs::warning(QWidget* parent, const std::string& title, const std::string& text) {
  show_plain(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::error(QWidget* parent, const std::string& title, const std::string& text) {
  show_plain(parent, QMessageBox::Critical, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                           QuestionIcon icon) {
  // QuestionIcon::Question keeps the default set here; the two ifs cover the other two values.
  QMessageBox::Icon box_icon = QMessageBox::Question;
  if (icon == QuestionIcon::Information) box_icon = QMessageBox::Information;
  if (icon == QuestionIcon::Warning) box_icon = QMessageBox::Warning;
  QMessageBox box(box_icon, q(title), q(text), QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  // The toolkit's own button words are English; ours follow the interface language.
  box.button(QMessageBox::Yes)->setText(q(tavo::tr("yes")));
  box.button(QMessageBox::No)->setText(q(tavo::tr("no")));
  // Enter answers Yes.
  box.setDefaultButton(QMessageBox::Yes);
  // Escape and the window's close button both map to No, so exec returns No and the method returns
  // false.
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::string QtDialogs::open_file(QWidget* parent, const std::string& title, const std::string& filter) {
  // An empty start directory leaves the choice of folder to Qt; a cancelled chooser gives an empty
  // QString, which becomes "".
  return QFileDialog::getOpenFileName(parent, q(title), QString(), q(filter)).toStdString();
}

std::string QtDialogs::open_folder(QWidget* parent, const std::string& title, const std::string& start_folder) {
  // A cancelled chooser returns an empty QString, so the caller gets "".
  return QFileDialog::getExistingDirectory(parent, q(title), q(start_folder)).toStdString();
}

std::optional<std::string> QtDialogs::ask_text(QWidget* parent, const std::string& title,
                                               const std::string& text, const std::string& initial) {
  // The dialog is built as an object rather than through the static helper, so that its OK and
  // Cancel captions can be set from the catalogue.
  QInputDialog dialog(parent);
  dialog.setWindowTitle(q(title));
  dialog.setLabelText(q(text));
  dialog.setTextValue(q(initial));
  dialog.setOkButtonText(q(tavo::tr("ok")));
  dialog.setCancelButtonText(q(tavo::tr("cancel")));
  // Cancel, Escape and closing all end as Rejected and give nothing. Accepting an empty field
  // gives "", not nothing.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::optional<std::size_t> QtDialogs::choose(QWidget* parent, const std::string& title, const std::string& text,
                                             const std::vector<std::string>& buttons) {
  // NoButton means only the buttons added below appear. Each one gets AcceptRole, so every choice
  // closes the box.
  QMessageBox box(QMessageBox::Warning, q(title), q(text), QMessageBox::NoButton, parent);
  std::vector<QAbstractButton*> made;
  // `made` keeps the same order as `buttons`, so position i in `made` is the index returned for
  // buttons[i].
  for (const std::string& b : buttons) made.push_back(box.addButton(q(b), QMessageBox::AcceptRole));
  // addButton with a text returns the QPushButton it created, which is what this cast relies on.
  // With no choices, no default is set.
  if (!made.empty()) box.setDefaultButton(static_cast<QPushButton*>(made.front()));
  // The exec result is ignored, because custom buttons are identified through clickedButton.
  box.exec();
  // Pointer comparison against the buttons created here. For example, with {"Keep", "Drop"},
  // pressing Drop returns 1.
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return i;
  // No button was pressed, or the list was empty.
  return std::nullopt;
}

std::optional<std::size_t> QtDialogs::choose_item(QWidget* parent, const std::string& title, const std::string& text,
                                                  const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& i : items) list << q(i);
  bool ok = false;
  // Row 0 is preselected, and false makes the list non-editable. `ok` stays false when the user
  // cancels.
  const QString answer = QInputDialog::getItem(parent, q(title), q(text), list, 0, false, &ok);
  if (!ok) return std::nullopt;
  // indexOf returns the first equal text. With duplicate items, for example {"a", "b", "a"},
  // picking the third still returns 0.
  const auto at = list.indexOf(answer);
  if (at < 0) return std::nullopt;
  return static_cast<std::size_t>(at);
}

// A linear scan over every recorded call, in call order.
std::size_t ScriptedDialogs::count(DialogKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [kind](const DialogCall& c) { return c.kind == kind; }));
}

void ScriptedDialogs::record(DialogKind kind, QWidget* parent, const std::string& title,
                             const std::string& text, QuestionIcon icon) {
  // Calls that are not questions keep the default Question icon, so DialogCall equality in tests
  // can ignore it.
  calls_.push_back(DialogCall{kind, title, text, parent, icon});
}

void ScriptedDialogs::information(QWidget* parent, const std::string& title, const std::string& text) {
  record(DialogKind::Information, parent, title, text);
}

void ScriptedDialogs::warning(QWidget* parent, const std::string& title, const std::string& text) {
  record(DialogKind::Warning, parent, title, text);
}

void ScriptedDialogs::error(QWidget* parent, const std::string& title, const std::string& text) {
  record(DialogKind::Error, parent, title, text);
}

bool ScriptedDialogs::ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                                 QuestionIcon icon) {
  record(DialogKind::Question, parent, title, text, icon);
  // An empty queue answers false, the same as pressing No.
  return pop_or(yes_no_answers, false);
}

std::string ScriptedDialogs::open_file(QWidget* parent, const std::string& title, const std::string& filter) {
  // The filter goes into the record's text field, so a test can check which file types were
  // offered.
  record(DialogKind::OpenFile, parent, title, filter);
  return pop_or(file_answers, std::string());
}

std::string ScriptedDialogs::open_folder(QWidget* parent, const std::string& title,
                                         const std::string& start_folder) {
  record(DialogKind::OpenFolder, parent, title, start_folder);
  return pop_or(folder_answers, std::string());
}

std::optional<std::string> ScriptedDialogs::ask_text(QWidget* parent, const std::string& title,
                                                     const std::string& text, const std::string& /*initial*/) {
  // The initial text is not recorded, so tests cannot see it.
  record(DialogKind::TextInput, parent, title, text);
  // The queue holds optionals, so a test can script a cancel by pushing nothing. An empty queue
  // also answers nothing.
  return pop_or(text_answers, std::optional<std::string>());
}

std::optional<std::size_t> ScriptedDialogs::choose(QWidget* parent, const std::string& title,
                                                   const std::string& text, const std::vector<std::string>& buttons) {
  std::string shown = text;
  // For example, text "Save?" with buttons {"Yes", "No"} is recorded as "Save?\n[Yes]\n[No]".
  for (const std::string& b : buttons) shown += "\n[" + b + "]";
  record(DialogKind::Choice, parent, title, shown);
  return pop_or(choice_answers, std::optional<std::size_t>());
}

std::optional<std::size_t> ScriptedDialogs::choose_item(QWidget* parent, const std::string& title,
                                                        const std::string& text,
                                                        const std::vector<std::string>& items) {
  std::string shown = text;
  // Items are appended one per line without brackets, which keeps them apart from choose in the
  // record.
  for (const std::string& i : items) shown += "\n" + i;
  record(DialogKind::ItemChoice, parent, title, shown);
  // This shares choice_answers with choose, so a mix of both calls consumes that single queue in
  // call order.
  return pop_or(choice_answers, std::optional<std::size_t>());
}

}  // namespace tavo
