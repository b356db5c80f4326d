// Small builders for the controls of the wizard's pages, so that each page reads as its
// table of controls: place, size, text, font and colour. Fonts are "MS Sans Serif" at a
// pixel height; the family falls back to a font that has every Turkish glyph.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

namespace ui {

// The colours of the site's pages.
inline constexpr int kBrown = 0x913500;     // captions and buttons of the form pages, notices
inline constexpr int kDarkGreen = 0x123817; // rule pages, nick page buttons
inline constexpr int kDarkRed = 0x691D18;   // headings and boxes that call for attention
inline constexpr int kNavy = 0x000080;      // hints beside the fields

QColor rgb(int rrggbb);

// The system's colours: button face, and the colour of text in windows.
QColor clBtnFace();
QColor clWindowText();

// "MS Sans Serif" of the given pixel height (the platform's negative font height).
QFont msSansSerif(int pixelHeight, bool bold = false);

// Sets the font's colour (labels, buttons, check boxes).
void setTextColor(QWidget *w, const QColor &c);
// Fills the widget's background with a colour.
void setBackground(QWidget *w, const QColor &c);

// A panel: a plain widget filled with a colour.
QWidget *panel(QWidget *parent, const char *name, int x, int y, int w, int h, const QColor &color);

// A label that sizes itself to its text.
QLabel *label(QWidget *parent, const char *name, int x, int y, const QString &text, int pixelHeight,
              const QColor &color, bool bold = false);

// A speed button: flat (drawn only while the mouse is over it) unless told otherwise,
// never takes the focus, hand cursor.
QToolButton *speedButton(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text,
                         int pixelHeight, const QColor &color, bool bold = true, bool flat = true);

QCheckBox *checkBox(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text,
                    int pixelHeight, const QColor &color, bool bold, bool tabStop);

// A one-line edit that takes only characters of the code page.
QLineEdit *edit(QWidget *parent, const char *name, int x, int y, int w, int h, int maxLength);

// Shows every character of the edit as "*".
void setPasswordChar(QLineEdit *edit);

// Lets only characters of Windows-1254 into the edit.
void guardCodePage(QLineEdit *edit);

// Texts of controls as code-page bytes.
QByteArray bytes(const QLabel *label);
QByteArray bytes(const QLineEdit *edit);
void setBytes(QLabel *label, const QByteArray &text);
void setBytes(QLineEdit *edit, const QByteArray &text);

} // namespace ui
