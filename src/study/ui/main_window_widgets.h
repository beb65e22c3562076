#pragma once
// Small helpers the main window's files share for captions, fonts, colours and the
// character-based widths of its controls.
#include <QColor>
#include <QFont>
#include <QList>
#include <QSize>
#include <QString>

#include <string>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace tavo::ui {

inline const QColor kBlue{0, 0, 255};
inline const QColor kGreen{0, 128, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kOrange{255, 165, 0};
inline const QColor kGrey{128, 128, 128};

// The catalogue text of `key` in the current language.
QString qtr(const char* key, const char* default_text = "");

// Maps "Arial" to Liberation Sans where Arial itself is missing; once per process.
void install_font_fallbacks();
// Qt's own texts (the file chooser, a text field's context menu, standard buttons) in
// `language`, from the translations Qt installs; English when it has none.
void use_qt_translations(const std::string& language);
QFont arial(int point_size, bool bold = false);

// Width of `chars` average digits in the widget's font.
int chars_wide(const QWidget* widget, int chars);
// At least `chars` digits wide (plus the button's own padding); longer captions widen it.
void set_button_chars(QAbstractButton* button, int chars);

// Emoji glyphs differ in height; one height for a row of buttons keeps the row even.
void same_height(const QList<QPushButton*>& buttons);

void set_text_color(QWidget* widget, const QColor& color);
QLabel* grey_label(const QString& text);

// Room a window's frame and title bar take around it; before the window manager has framed it
// once, a title bar's usual height is assumed.
QSize decoration_of(const QWidget& window);

}  // namespace tavo::ui
