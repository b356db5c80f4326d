// A palette button: a speed button that stands for one character of the code page.
#pragma once

#include <QToolButton>

class TMySpeedButton : public QToolButton {
    Q_OBJECT
public:
    // Placed on the parent panel at (left, top), 25 x 25, captioned with its character.
    TMySpeedButton(QWidget *parent, quint8 charCode, int left, int top);

    const quint8 CharCode;

signals:
    // The button was clicked, or the mouse is over it (it entered or moved on it).
    void charClicked(TMySpeedButton *sender);
    void charMouseMoved(TMySpeedButton *sender);

protected:
    bool event(QEvent *e) override;
};
