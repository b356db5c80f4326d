// Runs an action when any mouse button is pressed over a widget (labels and edits have
// no click signal of their own).
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace ui {

void onMouseDown(QWidget *target, QObject *context, std::function<void()> action);

} // namespace ui
