// A palette button: a speed button that stands for one character of the code page.
#pragma once

#include <QToolButton>

class NickComposer;

class TMySpeedButton : public QToolButton {
    Q_OBJECT
public:
    // Placed on the parent panel at (left, top), 25 x 25, captioned with its character;
    // its click and mouse-move go to the owner's CharButtonClick and CharButtonMouseMove.
    TMySpeedButton(NickComposer *owner, QWidget *parent, quint8 charCode, int left, int top);

    const quint8 CharCode;

signals:
    // The mouse is over the button (it entered or moved on it).
    void mouseMoved();

protected:
    bool event(QEvent *e) override;
};
