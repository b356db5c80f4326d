// The on-screen keyboard of the security-code form: the only way to type the answers.
// It keeps no state; the active answer lives in its host form.
#pragma once

#include <QFrame>

class TfrmGuvenlikKodu;

class TfrSanalKlavye : public QFrame {
    Q_OBJECT
public:
    static constexpr unsigned char kDeleteCode = 64; // '@': no key types it
    static constexpr int kLeft = 253;
    static constexpr int kStartTop = 320;
    static constexpr int kWidth = 348;
    static constexpr int kHeight = 86;

    // Lives inside its owner, the security-code form.
    explicit TfrSanalKlavye(TfrmGuvenlikKodu *owner);

    QWidget *Panel2 = nullptr; // letters
    QWidget *Panel1 = nullptr; // digits

    // One key press on the host's active answer.
    void PressKey(unsigned char key);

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

// Makes answer `index` (1..7) the active one: moves the keyboard beside its row and gives
// its edit the focus. Any other index does nothing.
void SelectAnswerEdit(TfrmGuvenlikKodu *host, unsigned char index);
