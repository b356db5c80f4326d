// What the nick labels of every page share: a click opens a box that shows the nick in
// an editable line, and nothing the user does there is taken back.
#pragma once

#include <QObject>

#include <functional>

class QLabel;
class QWidget;

namespace nick {

// Shows the label's text in the nick box (title and prompt the same short text); the
// label never changes, whichever way the box is closed.
void ShowNickBox(const QLabel *label);

// Runs the action when the widget is clicked: the left button pressed and released over it.
void onClick(QWidget *target, QObject *context, std::function<void()> action);

// Runs the action whenever the mouse enters the widget or moves over it.
void onMouseOver(QWidget *target, QObject *context, std::function<void()> action);

} // namespace nick
