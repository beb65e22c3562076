/*
 * Carries out the shared helpers: captions from the catalogue, the Arial fallback, Qt's own
 * translations, widths counted in digits, text colours and the size of a window's frame.
 * use_qt_translations keeps at most one installed translator in a function-static pointer. Each
 * call removes the previous translator, so switching language replaces it instead of adding
 * another. feedback_colour returns references to the fixed colour constants in the header.
 */
#include "study/ui/main_window_widgets.h"
#include "study/ui/feedback_colour.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>

#include <algorithm>

#include "study/localization/localization.h"
#include "support/log.h"

namespace tavo::ui {

QString qtr(const char* key, const char* default_text) {
  return QString::fromStdString(tr(key, default_text));
}

void install_font_fallbacks() {
  // A static local is initialised only once, so the check and the substitution run on the first
  // call only.
  static const bool done = [] {
    if (!QFontDatabase::families().contains("Arial")) QFont::insertSubstitution("Arial", "Liberation Sans");
    return true;
  }();
  (void)done;
}

namespace {

// Qt 6 moved the names of file types ("Folder", "Drive") to a context of their own, which the
// translations Debian ships do not have yet; they stand under the file chooser's.
class QtTexts : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    QString text = QTranslator::translate(context, source, disambiguation, n);
    // The file chooser's context is tried only when the lookup under QAbstractFileIconProvider
    // found nothing.
    if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0)
      text = QTranslator::translate("QFileDialog", source, disambiguation, n);
    return text;
  }
};

}  // namespace

void use_qt_translations(const std::string& language) {
  static QTranslator* installed = nullptr;
  // The old translator is removed first, so switching to "en" leaves none installed.
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (language == "en") return;
  auto* translator = new QtTexts;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Looks for "qtbase_<language>" in Qt's translations folder. If it is not there, nothing stays
  // installed.
  if (!translator->load("qtbase_" + QString::fromStdString(language), folder)) {
    log::get("ui")->warn("Qt's own texts stay in English: no qtbase_{} in {}", language, folder.toStdString());
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}

QFont arial(int point_size, bool bold) {
  QFont f("Arial", point_size);
  f.setBold(bold);
  return f;
}

int chars_wide(const QWidget* widget, int chars) {
  // The width of '0' times the count; a 7-pixel digit and 8 chars give 56.
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

void set_button_chars(QAbstractButton* button, int chars) {
  // The 20 pixels are the button's padding. It sets only a minimum, so a longer caption still
  // makes the button wider.
  button->setMinimumWidth(chars_wide(button, chars) + 20);
}

void same_height(const QList<QPushButton*>& buttons) {
  int height = 0;
  // Every button gets the tallest size hint in the list.
  for (const QPushButton* b : buttons) height = std::max(height, b->sizeHint().height());
  for (QPushButton* b : buttons) b->setFixedHeight(height);
}

void set_text_color(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  // Both roles are set, so labels and text fields take the colour.
  p.setColor(QPalette::Text, color);
  widget->setPalette(p);
}

QLabel* grey_label(const QString& text) {
  auto* label = new QLabel(text);
  set_text_color(label, kGrey);
  return label;
}

QSize decoration_of(const QWidget& window) {
  constexpr int kAssumedTitleBar = 40;
  const QSize frame = window.frameGeometry().size() - window.size();
  // A negative frame width becomes 0. A height of zero or less, before the window has been framed,
  // becomes 40.
  return {std::max(0, frame.width()), frame.height() > 0 ? frame.height() : kAssumedTitleBar};
}

const QColor& feedback_colour(FeedbackColor c) {
  switch (c) {
    case FeedbackColor::Green: return kGreen;
    case FeedbackColor::Orange: return kOrange;
    case FeedbackColor::Red: return kRed;
    // Blue, and any value outside the enum, both end at kBlue.
    case FeedbackColor::Blue: break;
  }
  return kBlue;
}

}  // namespace tavo::ui
