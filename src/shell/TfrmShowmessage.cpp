/*
 * Puts a text in front of the user for a limited time. Both constructors go through build(), which
 * makes the controls, starts the countdown and then sizes and places the window. The button and
 * the timer end with the same result, so a caller cannot tell a click from a time-out.
 */
#include "shell/TfrmShowmessage.h"

#include "shell/AutoSize.h"
#include "support/Controls.h"
#include "support/Cp1254.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

TfrmShowmessage::TfrmShowmessage(QWidget *owner, const QByteArray &text)
    : ButtonClosedDialog(owner, WindowClose::Allowed)
{
    build(text, kDefaultDisplayMs);
}

TfrmShowmessage::TfrmShowmessage(QWidget *owner, const QByteArray &text, int displayMs)
    : ButtonClosedDialog(owner, WindowClose::Allowed)
{
    build(text, displayMs);
}

void TfrmShowmessage::build(const QByteArray &text, int displayMs)
{
    setObjectName(QStringLiteral("TfrmShowmessage"));
    setWindowTitle(QStringLiteral("Mesaj"));
    // A caption without any caption buttons, above every other window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    ui::setBackground(this, ui::rgb(0xFFF8E4));
    setFont(ui::msSansSerif(11));

    LMEsaj = ui::label(this, "LMEsaj", 0, 0, cp1254::toUnicode(text), 11, ui::rgb(ui::kBrown), true);

    BTamam = new QPushButton(QStringLiteral("Tamam"), this);
    BTamam->setObjectName(QStringLiteral("BTamam"));
    BTamam->setFont(ui::msSansSerif(11, true));
    // Without focus and auto-default, Enter or Space cannot dismiss the notice before it has been
    // read.
    BTamam->setFocusPolicy(Qt::NoFocus);
    BTamam->setAutoDefault(false);
    BTamam->setGeometry(1, 42, 75, 25);
    connect(BTamam, &QPushButton::clicked, this, &TfrmShowmessage::KZFE1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setSingleShot(false);
    // In milliseconds: 7000 gives seven seconds on screen, the default of 12000 gives twelve.
    Timer1->setInterval(displayMs);
    connect(Timer1, &QTimer::timeout, this, &TfrmShowmessage::KZFE2);
    Timer1->start(); // the display time runs from creation, right before showing

    shell::fitToChildren(this);
    shell::centreOnDesktop(this);
}

void TfrmShowmessage::KZFE1()
{
    done(QDialog::Accepted); // modal result OK (1)
}

void TfrmShowmessage::KZFE2()
{
    // The timer repeats, so it is stopped first; otherwise it would go on ticking for as long as
    // the object lives.
    Timer1->stop();
    done(QDialog::Accepted);
}
