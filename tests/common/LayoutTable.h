// Checks a window against a table of its controls: place, size, caption, font height and
// weight, colour, cursor and tab stop. Each table is written from the window's description,
// one row per control; a data-driven test runs one row per case.
#pragma once

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <initializer_list>

namespace layout {

enum class Weight { Any, Regular, Bold };
enum class Tab { Any, Stop, None };

inline constexpr int kAnyColour = -1;
inline constexpr int kWindowText = -2; // the system's colour of window text

struct Control {
    const char *name = "";
    QRect place;                  // width 0: the control sizes itself; height 0: width only
    const char *caption = nullptr; // UTF-8; nullptr: not checked
    int font = 0;                 // pixel height; 0: not checked
    Weight weight = Weight::Any;
    int colour = kAnyColour;      // #RRGGBB: text of labels, buttons and edits; fill of the rest
    Qt::CursorShape cursor = Qt::ArrowCursor;
    Tab tab = Tab::None;
    bool growsToText = false; // at least the given size: wider or taller where the font needs it
};

inline void addRows(std::initializer_list<Control> rows)
{
    QTest::addColumn<Control>("control");
    for (const Control &c : rows)
        QTest::newRow(c.name) << c;
}

inline QString captionOf(const QWidget *w, bool root)
{
    if (root)
        return w->windowTitle();
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    return w->windowTitle();
}

inline QColor colourOf(const QWidget *w)
{
    if (qobject_cast<const QLabel *>(w))
        return w->palette().color(QPalette::WindowText);
    if (qobject_cast<const QAbstractButton *>(w))
        return w->palette().color(QPalette::ButtonText);
    if (qobject_cast<const QLineEdit *>(w))
        return w->palette().color(QPalette::Text);
    return w->palette().color(QPalette::Window);
}

// The control named in the row, inside root (or root itself), against its row.
inline void check(const QWidget *root, const Control &c)
{
    const bool isRoot = root->objectName() == QLatin1String(c.name);
    const QWidget *w = isRoot ? root : root->findChild<QWidget *>(QLatin1String(c.name));
    QVERIFY2(w, c.name);
    if (isRoot)
        QCOMPARE(w->size(), c.place.size()); // a window: its client area
    else if (c.place.width() == 0)
        QCOMPARE(w->pos(), c.place.topLeft());
    else if (c.growsToText) {
        QCOMPARE(w->pos(), c.place.topLeft());
        QVERIFY2(w->width() >= c.place.width() && w->height() >= c.place.height(), c.name);
    }
    else if (c.place.height() == 0)
        QCOMPARE(QRect(w->pos(), QSize(w->width(), 0)), c.place);
    else
        QCOMPARE(w->geometry(), c.place);
    if (c.caption)
        QCOMPARE(captionOf(w, isRoot), QString::fromUtf8(c.caption));
    if (c.font)
        QCOMPARE(w->font().pixelSize(), c.font);
    if (c.weight != Weight::Any)
        QCOMPARE(w->font().bold(), c.weight == Weight::Bold);
    if (c.colour == kWindowText)
        QCOMPARE(colourOf(w), QGuiApplication::palette().color(QPalette::WindowText));
    else if (c.colour != kAnyColour)
        QCOMPARE(colourOf(w).name(), QColor((c.colour >> 16) & 0xFF, (c.colour >> 8) & 0xFF, c.colour & 0xFF).name());
    QCOMPARE(w->cursor().shape(), c.cursor);
    if (c.tab != Tab::Any)
        QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), c.tab == Tab::Stop);
}

} // namespace layout

Q_DECLARE_METATYPE(layout::Control)
