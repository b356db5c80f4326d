/*
 * Puts a question to the user and reports the answer as the dialog's result: QDialog::Accepted (1)
 * for the first button, kModalCancel (2) for the second, the time-out or reject(). The constructor
 * builds the controls, and these slots all end in done(), which stops the timer before the base
 * class finishes. Callers must test for 2 or for "not Accepted", because a refusal is not
 * QDialog::Rejected (0).
 */
#include "shell/TfrmMessageDlg.h"

#include "shell/AutoSize.h"
#include "support/Controls.h"
#include "support/Cp1254.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
QPushButton *dialogButton(QWidget *parent, const char *name, const QByteArray &caption, int x, int w)
{
    auto *b = new QPushButton(cp1254::toUnicode(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(ui::msSansSerif(11, true));
    // Without focus and auto-default, Enter or Space typed just as the window appears cannot press
    // a button by accident.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setGeometry(x, 32, w, 25);
    return b;
}
} // namespace

TfrmMessageDlg::TfrmMessageDlg(QWidget *owner, const QByteArray &message, const QByteArray &okCaption,
                               const QByteArray &cancelCaption, bool timed)
    : ButtonClosedDialog(owner, WindowClose::Allowed)
{
    setObjectName(QStringLiteral("TfrmMessageDlg"));
    setWindowTitle(QStringLiteral("Mesaj Onay"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    const QColor face = ui::rgb(0x609F70);
    ui::setBackground(this, face);
    setFont(ui::msSansSerif(11));

    Panel1 = ui::panel(this, "Panel1", 2, 0, 43, 4, face);
    LMesaj = ui::label(this, "LMesaj", 0, 4, cp1254::toUnicode(message), 13, Qt::white, true);
    BTamam = dialogButton(this, "BTamam", okCaption, 0, 81);
    Biptal = dialogButton(this, "Biptal", cancelCaption, 104, 75);
    connect(BTamam, &QPushButton::clicked, this, &TfrmMessageDlg::KZFE1);
    connect(Biptal, &QPushButton::clicked, this, &TfrmMessageDlg::KZFE2);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kTimeoutMs);
    connect(Timer1, &QTimer::timeout, this, &TfrmMessageDlg::KZFE3);
    // The timer exists even for an untimed question, so the other methods can stop it without a
    // null check. When started, 16000 ms of silence lead to KZFE3.
    if (timed)
        Timer1->start();

    // These come last: fitting needs the finished children, and centring needs the fitted size.
    shell::fitToChildren(this);
    shell::centreOnDesktop(this);
}

void TfrmMessageDlg::KZFE1()
{
    done(QDialog::Accepted);
}

void TfrmMessageDlg::KZFE2()
{
    done(kModalCancel);
}

void TfrmMessageDlg::KZFE3()
{
    Timer1->stop();
    done(kModalCancel);
}

void TfrmMessageDlg::reject()
{
    Timer1->stop();
    done(kModalCancel);
}

void TfrmMessageDlg::done(int result)
{
    Timer1->stop();
    ButtonClosedDialog::done(result);
}

void TfrmMessageDlg::closeEvent(QCloseEvent *event)
{
    // Closed any other way (window manager, Alt+F4): a refusal, with Cancel as its result.
    Timer1->stop();
    ButtonClosedDialog::closeEvent(event);
}
