#pragma once
// Message boxes and choosers behind one injectable service, so that windows can be driven
// by tests without a modal box ever waiting for a person.
#include <deque>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavo {

enum class DialogKind { Information, Warning, Error, Question, OpenFile, OpenFolder, TextInput, Choice, ItemChoice };

// The icon of a yes/no question; it changes only the look.
enum class QuestionIcon { Question, Information, Warning };

class DialogService {
 public:
  virtual ~DialogService() = default;

  virtual void information(QWidget* parent, const std::string& title, const std::string& text) = 0;
  virtual void warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
  virtual void error(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // True when the user answers Yes; No and closing the box give false.
  virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                          QuestionIcon icon) = 0;
  // The chosen file, or "" when cancelled. `filter` lists the file types in Qt's form:
  // "SGF files (*.sgf);;All files (*.*)".
  virtual std::string open_file(QWidget* parent, const std::string& title, const std::string& filter) = 0;
  // The chosen folder, or "" when cancelled; the chooser starts in `start_folder` when given.
  virtual std::string open_folder(QWidget* parent, const std::string& title,
                                  const std::string& start_folder) = 0;
  // The entered text, or nothing when cancelled. `text` is the prompt.
  virtual std::optional<std::string> ask_text(QWidget* parent, const std::string& title,
                                              const std::string& text, const std::string& initial) = 0;
  // A warning box with one button per choice, the first the default; the index of the pressed
  // button, or nothing when the box was closed.
  virtual std::optional<std::size_t> choose(QWidget* parent, const std::string& title, const std::string& text,
                                            const std::vector<std::string>& buttons) = 0;
  // A list to pick one entry from (the first preselected); nothing when cancelled.
  virtual std::optional<std::size_t> choose_item(QWidget* parent, const std::string& title, const std::string& text,
                                                 const std::vector<std::string>& items) = 0;
};

// The real boxes: QMessageBox, QFileDialog, QInputDialog.
class QtDialogs : public DialogService {
 public:
  void information(QWidget* parent, const std::string& title, const std::string& text) override;
  void warning(QWidget* parent, const std::string& title, const std::string& text) override;
  void error(QWidget* parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                  QuestionIcon icon) override;
  std::string open_file(QWidget* parent, const std::string& title, const std::string& filter) override;
  std::string open_folder(QWidget* parent, const std::string& title, const std::string& start_folder) override;
  std::optional<std::string> ask_text(QWidget* parent, const std::string& title, const std::string& text,
                                      const std::string& initial) override;
  std::optional<std::size_t> choose(QWidget* parent, const std::string& title, const std::string& text,
                                    const std::vector<std::string>& buttons) override;
  std::optional<std::size_t> choose_item(QWidget* parent, const std::string& title, const std::string& text,
                                         const std::vector<std::string>& items) override;
};

// One call made to a ScriptedDialogs. `text` is the message, the file filter, the start
// folder or the prompt, by kind; `icon` only means something for questions.
struct DialogCall {
  DialogKind kind = DialogKind::Information;
  std::string title;
  std::string text;
  QWidget* parent = nullptr;
  QuestionIcon icon = QuestionIcon::Question;

  bool operator==(const DialogCall&) const = default;
};

// For tests: records every call and answers from per-kind queues, first in first out.
// An empty queue answers like a cancelled box (No, "", nothing), so a missing answer
// shows up as a cancelled command rather than a hang.
class ScriptedDialogs : public DialogService {
 public:
  std::deque<bool> yes_no_answers;
  std::deque<std::string> file_answers;
  std::deque<std::string> folder_answers;
  std::deque<std::optional<std::string>> text_answers;
  std::deque<std::optional<std::size_t>> choice_answers;  // for choose and choose_item

  const std::vector<DialogCall>& calls() const { return calls_; }
  std::size_t count(DialogKind kind) const;
  // The last call, or nullptr when there was none.
  const DialogCall* last() const { return calls_.empty() ? nullptr : &calls_.back(); }
  void clear_calls() { calls_.clear(); }

  void information(QWidget* parent, const std::string& title, const std::string& text) override;
  void warning(QWidget* parent, const std::string& title, const std::string& text) override;
  void error(QWidget* parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                  QuestionIcon icon) override;
  std::string open_file(QWidget* parent, const std::string& title, const std::string& filter) override;
  std::string open_folder(QWidget* parent, const std::string& title, const std::string& start_folder) override;
  std::optional<std::string> ask_text(QWidget* parent, const std::string& title, const std::string& text,
                                      const std::string& initial) override;
  // Recorded with the buttons or items after the text, one per line.
  std::optional<std::size_t> choose(QWidget* parent, const std::string& title, const std::string& text,
                                    const std::vector<std::string>& buttons) override;
  std::optional<std::size_t> choose_item(QWidget* parent, const std::string& title, const std::string& text,
                                         const std::vector<std::string>& items) override;

 private:
  void record(DialogKind kind, QWidget* parent, const std::string& title, const std::string& text,
              QuestionIcon icon = QuestionIcon::Question);

  std::vector<DialogCall> calls_;
};

}  // namespace tavo
