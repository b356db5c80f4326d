// The notice window: one text, a "Tamam" button, and a timer that closes it by itself.
#pragma once

#include <QByteArray>
#include "shell/ButtonClosedDialog.h"

class QLabel;
class QPushButton;
class QTimer;

// Only "Tamam" and the timer close a notice; Escape does not cut it short.
class TfrmShowmessage : public shell::ButtonClosedDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultDisplayMs = 12000;

    TfrmShowmessage(QWidget *owner, const QByteArray &text);
    TfrmShowmessage(QWidget *owner, const QByteArray &text, int displayMs);

    QLabel *LMEsaj = nullptr;
    QPushButton *BTamam = nullptr;
    QTimer *Timer1 = nullptr;

public slots:
    void KZFE1(); // "Tamam"
    void KZFE2(); // timer

private:
    void build(const QByteArray &text, int displayMs);
};
