/*
 * Turns raw mouse events into press, click and hover actions. Each public function hands watch a
 * test that picks the events that count, and watch installs a filter that runs the action when the
 * test returns true. The filter is a child of the context, so destroying the context ends the
 * watching, and whatever the action captures must live as long as the context.
 */
#include "support/MouseEvents.h"

#include <QMouseEvent>
#include <QWidget>

namespace ui {

namespace {

// Watches one widget's events and runs the action when the test says so.
class MouseFilter final : public QObject {
public:
    using Test = std::function<bool(QWidget *watched, QEvent *event)>;

    MouseFilter(QObject *parent, Test test, std::function<void()> action)
        : QObject(parent)
        , test_(std::move(test))
        , action_(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast holds because watch installs the filter on widgets only.
        if (test_(static_cast<QWidget *>(watched), event))
            action_();
        return false; // the widget still gets the event
    }

private:
    Test test_;
    std::function<void()> action_;
};

void watch(QWidget *target, QObject *context, MouseFilter::Test test, std::function<void()> action)
{
    target->installEventFilter(new MouseFilter(context, std::move(test), std::move(action)));
}

} // namespace

void onMouseDown(QWidget *target, QObject *context, std::function<void()> action)
{
    watch(
        target, context, [](QWidget *, QEvent *e) { return e->type() == QEvent::MouseButtonPress; },
        std::move(action));
}

void onClick(QWidget *target, QObject *context, std::function<void()> action)
{
    // Remembers the press between two events. It is shared because copies of the test must see the
    // same flag, and a lambda's own captures are const.
    auto pressed = std::make_shared<bool>(false);
    watch(
        target, context,
        [pressed](QWidget *w, QEvent *e) {
            if (e->type() == QEvent::MouseButtonPress) {
                *pressed = static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton;
            } else if (e->type() == QEvent::MouseButtonRelease && *pressed) {
                *pressed = false;
                const auto *mouse = static_cast<QMouseEvent *>(e);
                // Qt sends the release to the widget that was pressed even when the mouse has left
                // it, so the position decides: pressing, dragging off and letting go does nothing.
                return mouse->button() == Qt::LeftButton && w->rect().contains(mouse->position().toPoint());
            }
            return false;
        },
        std::move(action));
}

void onMouseOver(QWidget *target, QObject *context, std::function<void()> action)
{
    // Moves without a pressed button reach the widget only while it tracks the mouse.
    target->setMouseTracking(true);
    // The action runs on each move event, so it may run many times during one pass.
    watch(
        target, context,
        [](QWidget *, QEvent *e) { return e->type() == QEvent::MouseMove || e->type() == QEvent::Enter; },
        std::move(action));
}

} // namespace ui
