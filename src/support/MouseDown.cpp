/*
 * Runs a callback on mouse presses by installing an event filter on the target. The filter belongs
 * to the context object, so the action stops when the context is destroyed.
 */
#include "support/MouseDown.h"

#include <QEvent>
#include <QWidget>

namespace ui {

namespace {
class MouseDownFilter final : public QObject {
public:
    MouseDownFilter(QObject *parent, std::function<void()> action)
        : QObject(parent)
        , action_(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            action_();
        // False passes the press on to the widget.
        return false;
    }

private:
    std::function<void()> action_;
};
} // namespace

void onMouseDown(QWidget *target, QObject *context, std::function<void()> action)
{
    target->installEventFilter(new MouseDownFilter(context, std::move(action)));
}

} // namespace ui
