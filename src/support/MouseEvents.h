// Mouse actions on widgets that have no signal for them (labels, edits).
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace ui {

// Runs the action when any mouse button is pressed over the widget.
void onMouseDown(QWidget *target, QObject *context, std::function<void()> action);

// Runs the action when the widget is clicked: the left button pressed and released over it.
void onClick(QWidget *target, QObject *context, std::function<void()> action);

// Runs the action whenever the mouse enters the widget or moves over it.
void onMouseOver(QWidget *target, QObject *context, std::function<void()> action);

} // namespace ui
