/*
 * Wraps one code page byte in a tool button and turns Qt's click and mouse events into signals
 * that carry the button itself, so one slot can serve a whole palette and read CharCode from the
 * sender.
 */
#include "nick/TMySpeedButton.h"

#include "nick/NickRules.h"
#include "support/Cp1254.h"

#include <QEvent>

TMySpeedButton::TMySpeedButton(QWidget *parent, quint8 charCode, int left, int top)
    : QToolButton(parent)
    , CharCode(charCode)
{
    // The font stays the parent's; the button is raised (not flat) and never takes the focus.
    setAutoRaise(false);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, moves arrive only while a mouse button is held down.
    setMouseTracking(true);
    setGeometry(left, top, nick::kButtonSize, nick::kButtonSize);
    setText(cp1254::toUnicode(QByteArray(1, char(charCode))));
    connect(this, &QToolButton::clicked, this, [this] { emit charClicked(this); });
}

bool TMySpeedButton::event(QEvent *e)
{
    // The event is only observed here; the base class still handles it.
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter)
        emit charMouseMoved(this);
    return QToolButton::event(e);
}
