// Answers modal windows in tests. Each queued step runs once, when a modal window is
// active that differs from the one the previous step saw; a step looks at the window
// (records its text, checks its timer) and answers it, usually with a click that is
// delivered after the step returns, so that any modal window the click opens runs in
// the test's own event loop and the next step can answer it.
// A modal window's own timers are held from its showing until the step's answer has been
// handled; a tick due meanwhile comes only then. Otherwise a stall of the machine longer
// than the window's time (16 s for a confirmation) lets its timer answer first: its clock
// runs from its creation, while the driver's look and the click it posts each wait for a
// later turn of the event loop.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>

class QEvent;
class QWidget;

struct ModalRecord {
    QString className;  // TfrmShowmessage, TfrmMessageDlg, QInputDialog, ...
    QString text;       // the notice or question text (first label)
    int timerMs = -1;   // interval of its running "Timer1", -1 when none runs
    bool unexpected = false; // appeared with no step queued; it was closed
};

class ModalDriver : public QObject {
    Q_OBJECT
public:
    using Step = std::function<void(QWidget *modal)>;

    ModalDriver();
    ~ModalDriver() override;

    // Queues a step for the next modal window.
    ModalDriver &then(Step step);
    // Shorthands: press the named button of the next modal window.
    ModalDriver &press(const QString &buttonName);
    // Press "Tamam" of a notice, or the first button of a confirmation.
    ModalDriver &ok() { return press(QStringLiteral("BTamam")); }
    // Press the second button of a confirmation.
    ModalDriver &cancel() { return press(QStringLiteral("Biptal")); }
    // Let the window's own timer fire now (its interval is recorded first).
    ModalDriver &expire();

    // Every modal window seen, in order.
    const QList<ModalRecord> &records() const { return records_; }
    QStringList texts() const;
    bool idle() const { return steps_.empty(); }
    void clear();

    // Finds a child by name and clicks it after the current event has been handled.
    static void clickLater(QWidget *root, const QString &name);
    static ModalRecord describe(QWidget *modal);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Held {
        QPointer<QTimer> timer;
        QPointer<QWidget> window;
        int tick = 0; // id of the timer event held back, 0: none
    };

    void poll();
    void hold(QWidget *modal);
    // Ends the hold on the window's timers, delivering the ticks held back if asked.
    void release(QWidget *modal, bool deliver);

    std::deque<Step> steps_;
    QList<ModalRecord> records_;
    static constexpr qint64 kUnexpectedGraceMs = 300;

    QPointer<QWidget> last_;
    QPointer<QWidget> unexpected_;
    QElapsedTimer unexpectedSince_;
    std::map<QObject *, Held> held_; // the timers of modal windows not answered yet
    QTimer timer_;
};
