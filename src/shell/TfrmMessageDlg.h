// The confirmation window: a question with two buttons; when timed, silence counts as
// a refusal. Only its buttons, its timer or closing the window end it; Escape does not.
#pragma once

#include "shell/ButtonClosedDialog.h"

#include <QByteArray>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class TfrmMessageDlg : public shell::ButtonClosedDialog {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 16000;
    static constexpr int kModalCancel = 2;

    TfrmMessageDlg(QWidget *owner, const QByteArray &message, const QByteArray &okCaption,
                   const QByteArray &cancelCaption, bool timed);

    QLabel *LMesaj = nullptr;
    QPushButton *BTamam = nullptr;
    QPushButton *Biptal = nullptr;
    QWidget *Panel1 = nullptr;
    QTimer *Timer1 = nullptr;

public slots:
    void KZFE1(); // first button: OK
    void KZFE2(); // second button: Cancel
    void KZFE3(); // timer: Cancel

    // Closing the window any other way than by the buttons is a refusal.
    void reject() override;
    // The first answer is final: the timer stops with it, so a tick already due cannot
    // turn a click into a refusal.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;
};
