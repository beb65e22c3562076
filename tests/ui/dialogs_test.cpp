/*
 * Tests both dialog implementations: ScriptedDialogs, which records each call and answers from one
 * queue per kind, and QtDialogs, which shows real Qt boxes. The dialog calls on QtDialogs block
 * until their box closes. So on_next_modal first arms a zero-delay timer that waits for the modal
 * window and acts on it. answer_box builds on it to read a message box's title, text and icon and
 * then press a button.
 */
#include "study/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "test_support/temp_dir.h"

namespace tavo {
namespace {

TEST(ScriptedDialogs, RecordsEveryCallInOrder) {
  ScriptedDialogs d;
  QWidget window;
  d.information(&window, "Success", "Imported 3 games successfully!");
  d.warning(nullptr, "Warning", "Please select a game");
  d.error(&window, "Error", "Failed to import game: DUPLICATE_FOUND:7");
  d.ask_yes_no(&window, "Pause Session?", "Pause this session?", QuestionIcon::Question);
  d.ask_yes_no(&window, "Stop Study?", "Continue?", QuestionIcon::Warning);
  d.open_file(&window, "Select SGF File", "SGF files (*.sgf);;All files (*.*)");
  d.open_folder(&window, "Select Folder with SGF Files", "");
  d.ask_text(&window, "Report", "What is wrong?", "");

  // Calls that take no icon are recorded with QuestionIcon::Question. The text slot holds the
  // filter for open_file, the start folder for open_folder and the prompt for ask_text.
  const std::vector<DialogCall> expected = {
      {DialogKind::Information, "Success", "Imported 3 games successfully!", &window, QuestionIcon::Question},
      {DialogKind::Warning, "Warning", "Please select a game", nullptr, QuestionIcon::Question},
      {DialogKind::Error, "Error", "Failed to import game: DUPLICATE_FOUND:7", &window, QuestionIcon::Question},
      {DialogKind::Question, "Pause Session?", "Pause this session?", &window, QuestionIcon::Question},
      {DialogKind::Question, "Stop Study?", "Continue?", &window, QuestionIcon::Warning},
      {DialogKind::OpenFile, "Select SGF File", "SGF files (*.sgf);;All files (*.*)", &window, QuestionIcon::Question},
      {DialogKind::OpenFolder, "Select Folder with SGF Files", "", &window, QuestionIcon::Question},
      {DialogKind::TextInput, "Report", "What is wrong?", &window, QuestionIcon::Question},
  };
  EXPECT_EQ(d.calls(), expected);
  EXPECT_EQ(d.count(DialogKind::Question), 2u);
  EXPECT_EQ(d.count(DialogKind::Information), 1u);
  ASSERT_NE(d.last(), nullptr);
  EXPECT_EQ(d.last()->kind, DialogKind::TextInput);
  // Once cleared, last() has nothing to point at and returns null.
  d.clear_calls();
  EXPECT_EQ(d.last(), nullptr);
}

TEST(ScriptedDialogs, AnswersInOrderPerKindThenLikeCancel) {
  ScriptedDialogs d;
  // Each kind keeps its own queue, so interleaved calls take answers in order within their kind;
  // the second yes/no gets false although a file call came between.
  d.yes_no_answers = {true, false, true};
  d.file_answers = {"/games/a.sgf"};
  d.folder_answers = {"/games"};
  d.text_answers = {std::string("wrong result"), std::nullopt};

  EXPECT_TRUE(d.ask_yes_no(nullptr, "t", "q1", QuestionIcon::Question));
  EXPECT_EQ(d.open_file(nullptr, "t", "f"), "/games/a.sgf");
  EXPECT_FALSE(d.ask_yes_no(nullptr, "t", "q2", QuestionIcon::Question));
  EXPECT_EQ(d.ask_text(nullptr, "t", "p", ""), std::optional<std::string>("wrong result"));
  EXPECT_EQ(d.open_folder(nullptr, "t", ""), "/games");
  EXPECT_TRUE(d.ask_yes_no(nullptr, "t", "q3", QuestionIcon::Question));

  // Nothing scripted left: every box answers as if cancelled.
  EXPECT_EQ(d.ask_text(nullptr, "t", "p", ""), std::nullopt);
  // The nullopt above was the scripted one; this one comes from the now empty text queue.
  EXPECT_EQ(d.ask_text(nullptr, "t", "p", ""), std::nullopt);
  EXPECT_FALSE(d.ask_yes_no(nullptr, "t", "q4", QuestionIcon::Question));
  EXPECT_EQ(d.open_file(nullptr, "t", "f"), "");
  EXPECT_EQ(d.open_folder(nullptr, "t", ""), "");
  // Eleven calls were made, six answered from the script and five as if cancelled, and every one
  // of them is recorded.
  EXPECT_EQ(d.calls().size(), 11u);
}

// Runs `act` on the modal window once it is open. `act` closes it; a window of another
// kind is closed here so that no test waits on it.
template <typename Box>
void on_next_modal(std::function<void(Box*)> act) {
  // A zero-delay timer fires inside the event loop that the blocking dialog call starts.
  QTimer::singleShot(0, [act] {
    QWidget* w = QApplication::activeModalWidget();
    // No modal window yet: the helper re-arms itself and checks again on a later pass of the event
    // loop.
    if (!w) return on_next_modal<Box>(act);
    if (auto* box = qobject_cast<Box*>(w)) {
      act(box);
    } else {
      ADD_FAILURE() << "unexpected modal window " << w->metaObject()->className();
      // The unexpected window is closed so that the blocking call returns and the test can go on.
      w->close();
    }
  });
}

struct Seen {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Opens the box with `open`, notes what it shows and presses `button` on it (Escape for
// NoButton).
Seen answer_box(const std::function<void()>& open, QMessageBox::StandardButton button) {
  Seen seen;
  // seen is captured by reference; the lambda runs inside open(), before answer_box returns, so
  // the reference is still valid.
  on_next_modal<QMessageBox>([&seen, button](QMessageBox* box) {
    seen = {box->windowTitle(), box->text(), box->icon()};
    if (button == QMessageBox::NoButton) {
      // Escape dismisses the box; the yes/no test expects it to count as a no.
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      box->button(button)->click();
    }
  });
  open();
  return seen;
}

TEST(QtDialogs, MessageBoxesShowTitleTextAndIcon) {
  QtDialogs d;
  // All three cases share a title and text, so only the icon tells the three methods apart.
  const std::vector<std::tuple<std::function<void()>, QMessageBox::Icon>> cases = {
      {[&] { d.information(nullptr, "Info", "No games in database"); }, QMessageBox::Information},
      {[&] { d.warning(nullptr, "Info", "No games in database"); }, QMessageBox::Warning},
      {[&] { d.error(nullptr, "Info", "No games in database"); }, QMessageBox::Critical},
  };
  for (const auto& [open, icon] : cases) {
    const Seen seen = answer_box(open, QMessageBox::Ok);
    EXPECT_EQ(seen.title, "Info");
    EXPECT_EQ(seen.text, "No games in database");
    EXPECT_EQ(seen.icon, icon);
  }
}

TEST(QtDialogs, YesNoQuestionReturnsTheAnswer) {
  QtDialogs d;
  const std::vector<std::tuple<QuestionIcon, QMessageBox::StandardButton, bool, QMessageBox::Icon>> cases = {
      {QuestionIcon::Question, QMessageBox::Yes, true, QMessageBox::Question},
      {QuestionIcon::Warning, QMessageBox::No, false, QMessageBox::Warning},
      {QuestionIcon::Information, QMessageBox::NoButton, false, QMessageBox::Information},
  };
  for (const auto& [icon, button, expected, box_icon] : cases) {
    // answer starts as the opposite of the expected value, so a call that never set it would fail.
    bool answer = !expected;
    const Seen seen = answer_box(
        [&, icon = icon] { answer = d.ask_yes_no(nullptr, "Stop Study?", "Continue?", icon); }, button);
    EXPECT_EQ(answer, expected) << button;
    EXPECT_EQ(seen.icon, box_icon) << button;
    EXPECT_EQ(seen.text, "Continue?");
  }
}

TEST(QtDialogs, TextInputGivesTheTextOrNothing) {
  QtDialogs d;
  for (const bool accept : {true, false}) {
    QString prompt;
    QString initial;
    on_next_modal<QInputDialog>([&](QInputDialog* box) {
      prompt = box->labelText();
      initial = box->textValue();
      // Non-ASCII text checks that the typed value comes back as UTF-8 in the std::string.
      box->setTextValue(QString::fromUtf8("Ходи не ті"));
      // On reject the typed text is dropped and ask_text returns nullopt.
      accept ? box->accept() : box->reject();
    });
    const auto answer = d.ask_text(nullptr, "Report", "What is wrong?", "move 27");
    EXPECT_EQ(prompt, "What is wrong?");
    EXPECT_EQ(initial, "move 27");
    if (accept) {
      EXPECT_EQ(answer, std::optional<std::string>("Ходи не ті"));
    } else {
      EXPECT_EQ(answer, std::nullopt);
    }
  }
}

TEST(QtDialogs, FileChoosersGiveThePathOrEmpty) {
  test::TempDir dir;
  const std::string file = (dir / "game.sgf").string();
  test::write_file(file, "(;GM[1])");
  QtDialogs d;
  for (const bool accept : {true, false}) {
    on_next_modal<QFileDialog>([&](QFileDialog* box) {
      // The chooser is pointed at the temporary folder with the written file selected, so
      // accepting returns that file's path.
      box->setDirectory(QString::fromStdString(dir.path().string()));
      box->selectFile(QString::fromStdString(file));
      // accept and reject are called through the QDialog base pointer.
      QDialog* dialog = box;
      accept ? dialog->accept() : dialog->reject();
    });
    EXPECT_EQ(d.open_file(nullptr, "Select SGF File", "SGF files (*.sgf);;All files (*.*)"), accept ? file : "");

    on_next_modal<QFileDialog>([&](QFileDialog* box) {
      QDialog* dialog = box;
      // Nothing is selected here, so accepting returns the start folder passed to open_folder.
      accept ? dialog->accept() : dialog->reject();
    });
    EXPECT_EQ(d.open_folder(nullptr, "Select Folder with SGF Files", dir.path().string()),
              accept ? dir.path().string() : "");
  }
}

}  // namespace
}  // namespace tavo
