// The on-screen keyboard of the security-code form: the only way to type the answers.
// It keeps no state and knows no answer: it tells which key was pressed, and the form
// decides what that means.
#pragma once

#include <QFrame>

class TfrSanalKlavye : public QFrame {
    Q_OBJECT
public:
    static constexpr unsigned char kDeleteCode = 64; // '@': no key types it
    static constexpr int kLeft = 253;
    static constexpr int kStartTop = 320;
    static constexpr int kWidth = 348;
    static constexpr int kHeight = 86;

    // Lives inside its owner, the security-code form.
    explicit TfrSanalKlavye(QWidget *owner);

    QWidget *Panel2 = nullptr; // letters
    QWidget *Panel1 = nullptr; // digits

    // Tells that the key of this code was pressed.
    void PressKey(unsigned char key);

signals:
    // A key was pressed: its code-page byte, or kDeleteCode.
    void keyPressed(unsigned char key);

public slots:
    void KZFE1();
    void KZFE2();
    void KZFE3();
    void KZFE4();
    void KZFE5();
    void KZFE6();
    void KZFE7();
    void KZFE8();
    void KZFE9();
    void KZFE10();
    void KZFE11();
    void KZFE12();
    void KZFE13();
    void KZFE14();
    void KZFE15();
    void KZFE16();
    void KZFE17();
    void KZFE18();
    void KZFE19();
    void KZFE20();
    void KZFE21();
    void KZFE22();
    void KZFE23();
    void KZFE24();
    void KZFE25();
    void KZFE26();
    void KZFE27();
    void KZFE28();
    void KZFE29();
    void KZFE30();
    void KZFE31();
    void KZFE32();
    void KZFE33();
    void KZFE34();
    void KZFE35();
    void KZFE36();
    void KZFE37();
    void KZFE38();
    void KZFE39();
    void KZFE40();
    void KZFE41();
    void KZFE42();
    void KZFE43();
};
