#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>

ModalDriver::ModalDriver()
{
    qApp->installEventFilter(this);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
    timer_.start();
}

ModalDriver::~ModalDriver() = default;

ModalDriver &ModalDriver::then(Step step)
{
    steps_.push_back(std::move(step));
    return *this;
}

ModalDriver &ModalDriver::press(const QString &buttonName)
{
    return then([buttonName](QWidget *modal) { clickLater(modal, buttonName); });
}

ModalDriver &ModalDriver::expire()
{
    return then([](QWidget *modal) {
        auto *timer = modal->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY2(timer && timer->isActive(), "the modal window has no running timer");
        timer->start(0);
    });
}

QStringList ModalDriver::texts() const
{
    QStringList out;
    for (const ModalRecord &r : records_)
        out << r.text;
    return out;
}

void ModalDriver::clear()
{
    steps_.clear();
    records_.clear();
}

void ModalDriver::clickLater(QWidget *root, const QString &name)
{
    auto *button = root->findChild<QAbstractButton *>(name);
    QVERIFY2(button, qPrintable(QStringLiteral("no button named ") + name));
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

ModalRecord ModalDriver::describe(QWidget *modal)
{
    ModalRecord r;
    r.className = QString::fromLatin1(modal->metaObject()->className());
    for (const char *name : {"LMEsaj", "LMesaj"})
        if (auto *l = modal->findChild<QLabel *>(QLatin1String(name)))
            r.text = l->text();
    if (r.text.isEmpty())
        if (auto *l = modal->findChild<QLabel *>())
            r.text = l->text();
    if (auto *t = modal->findChild<QTimer *>(QStringLiteral("Timer1")); t && t->isActive())
        r.timerMs = t->interval();
    return r;
}

bool ModalDriver::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Timer:
        if (auto it = held_.find(watched); it != held_.end()) {
            if (it->second.timer) {
                it->second.tick = static_cast<QTimerEvent *>(event)->timerId();
                return true;
            }
            held_.erase(it); // another object where a held timer was
        }
        break;
    case QEvent::Show:
        if (watched->isWidgetType() && !event->spontaneous()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isWindow() && w->isModal())
                hold(w);
        }
        break;
    case QEvent::Hide:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            // Gone, answered or not: a tick held back has nothing left to do.
            release(static_cast<QWidget *>(watched), false);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ModalDriver::hold(QWidget *modal)
{
    for (QTimer *t : modal->findChildren<QTimer *>())
        held_.insert_or_assign(t, Held{t, modal});
}

void ModalDriver::release(QWidget *modal, bool deliver)
{
    QList<QPair<QPointer<QTimer>, int>> due;
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.window == modal || !it->second.window) {
            if (deliver && it->second.timer && it->second.tick)
                due.append({it->second.timer, it->second.tick});
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    // A tick held back comes now; a timer stopped or restarted meanwhile ignores it.
    for (const auto &[timer, tick] : due) {
        QTimerEvent event(tick);
        if (timer)
            QCoreApplication::sendEvent(timer, &event);
    }
}

void ModalDriver::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == last_)
        return;
    if (steps_.empty()) {
        // Nobody expected this window. It may only be passing through (the window under a
        // closing one, about to close itself), so act only when it stays: then note it and
        // close it, so the test fails on its records instead of hanging.
        if (modal != unexpected_) {
            unexpected_ = modal;
            unexpectedSince_.start();
            release(modal, true); // no step answers it: its timers go on as without the driver
            return;
        }
        if (unexpectedSince_.elapsed() < kUnexpectedGraceMs)
            return;
        last_ = modal;
        records_.append(describe(modal));
        records_.last().unexpected = true;
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return;
    }
    last_ = modal;
    unexpected_ = nullptr;
    records_.append(describe(modal));
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(modal);
    // Its timers go on once the answer, posted by the step, has been handled.
    QMetaObject::invokeMethod(
        this, [this, window = QPointer<QWidget>(modal)] { release(window, true); }, Qt::QueuedConnection);
}
