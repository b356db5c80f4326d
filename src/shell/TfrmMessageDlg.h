// The confirmation window: a question with two buttons; when timed, silence counts as
// a refusal.
#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class TfrmMessageDlg : public QDialog {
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

protected:
    void closeEvent(QCloseEvent *event) override;
};
