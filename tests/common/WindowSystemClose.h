// A close request as the window system sends it (the close box, Alt+F4): a spontaneous close
// event to the widget's window. QWindow::close() and QWidget::close() are the program's own
// closes and not spontaneous, and Qt keeps the spontaneous send private; an explicit
// instantiation may name a private member, which lets the test reach it.
#pragma once

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

namespace windowsystem {

using SendFn = bool (*)(QObject *, QEvent *);

template <SendFn Fn>
struct Access {
    friend SendFn spontaneousSend() { return Fn; }
};
SendFn spontaneousSend();
template struct Access<&QCoreApplication::sendSpontaneousEvent>;

// True when the window accepted the request.
inline bool requestClose(QWidget *w)
{
    QCloseEvent event;
    QWindow *window = w->window()->windowHandle();
    spontaneousSend()(window ? static_cast<QObject *>(window) : w, &event);
    return event.isAccepted();
}

} // namespace windowsystem
