/*
 * Sizes a window to its contents and centres it on its screen. Where both are wanted, the size
 * comes first, since centring reads the window's current width and height.
 */
#include "shell/AutoSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace shell {

void fitToChildren(QWidget *window)
{
    int right = 0;
    int bottom = 0;
    for (QObject *o : window->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // isVisibleTo() also holds for children of a window that is not shown yet, where
        // isVisible() would be false.
        if (!w || w->isWindow() || !w->isVisibleTo(window))
            continue;
        // QRect::right() is left + width - 1: a child at 10 that is 100 wide reports 109 and needs
        // 110.
        right = qMax(right, w->geometry().right() + 1);
        bottom = qMax(bottom, w->geometry().bottom() + 1);
    }
    window->setFixedSize(right, bottom);
}

void centreOnDesktop(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

} // namespace shell
