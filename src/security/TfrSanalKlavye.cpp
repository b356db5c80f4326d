/*
 * Draws the on-screen keyboard from a table and reports each click as one byte. The constructor
 * makes a button for each row of kKeys and connects it to that row's KZFE slot. The slot calls
 * PressKey with its own fixed code, and PressKey emits keyPressed for whoever is connected.
 * Nothing is remembered between clicks.
 */
#include "security/TfrSanalKlavye.h"

#include "support/Controls.h"
#include "support/Cp1254.h"

#include <QToolButton>

namespace {

// One button of the keyboard. The position is relative to the panel that letterPanel selects, not
// to the whole frame.
struct Key {
    const char *name;
    // A Windows-1254 byte that gives the button its caption and marks the delete key. It is not
    // what a click sends: that byte stands in the handler, so a changed row needs the same change
    // in its KZFE slot.
    unsigned char code;
    bool letterPanel;
    int left;
    int top;
    void (TfrSanalKlavye::*handler)();
};

// The 43 keys: QWERTY rows with the six Turkish capitals, the digits, and delete.
const Key kKeys[] = {
    {"SpeedButton11", 'Q', true, 4, 5, &TfrSanalKlavye::KZFE1},
    {"SpeedButton12", 'W', true, 25, 5, &TfrSanalKlavye::KZFE2},
    {"SpeedButton13", 'E', true, 46, 5, &TfrSanalKlavye::KZFE3},
    {"SpeedButton14", 'R', true, 67, 5, &TfrSanalKlavye::KZFE4},
    {"SpeedButton15", 'T', true, 88, 5, &TfrSanalKlavye::KZFE5},
    {"SpeedButton16", 'Y', true, 109, 5, &TfrSanalKlavye::KZFE6},
    {"SpeedButton17", 'U', true, 130, 5, &TfrSanalKlavye::KZFE7},
    {"SpeedButton18", 'I', true, 151, 5, &TfrSanalKlavye::KZFE8},
    {"SpeedButton19", 'O', true, 173, 5, &TfrSanalKlavye::KZFE9},
    {"SpeedButton20", 'P', true, 195, 5, &TfrSanalKlavye::KZFE10},
    {"SpeedButton21", 0xD0, true, 217, 6, &TfrSanalKlavye::KZFE11},
    {"SpeedButton22", 0xDC, true, 240, 6, &TfrSanalKlavye::KZFE12},
    {"SpeedButton23", 'A', true, 4, 32, &TfrSanalKlavye::KZFE13},
    {"SpeedButton24", 'S', true, 25, 32, &TfrSanalKlavye::KZFE14},
    {"SpeedButton25", 'D', true, 46, 32, &TfrSanalKlavye::KZFE15},
    {"SpeedButton26", 'F', true, 67, 32, &TfrSanalKlavye::KZFE16},
    {"SpeedButton27", 'G', true, 88, 32, &TfrSanalKlavye::KZFE17},
    {"SpeedButton28", 'H', true, 109, 32, &TfrSanalKlavye::KZFE18},
    {"SpeedButton29", 'J', true, 130, 32, &TfrSanalKlavye::KZFE19},
    {"SpeedButton30", 'K', true, 151, 32, &TfrSanalKlavye::KZFE20},
    {"SpeedButton31", 'L', true, 173, 32, &TfrSanalKlavye::KZFE21},
    {"SpeedButton32", 0xDE, true, 195, 32, &TfrSanalKlavye::KZFE22},
    {"SpeedButton33", 0xDD, true, 217, 33, &TfrSanalKlavye::KZFE23},
    {"SpeedButton34", 'Z', true, 4, 59, &TfrSanalKlavye::KZFE24},
    {"SpeedButton35", 'X', true, 25, 59, &TfrSanalKlavye::KZFE25},
    {"SpeedButton36", 'C', true, 46, 59, &TfrSanalKlavye::KZFE26},
    {"SpeedButton37", 'V', true, 67, 59, &TfrSanalKlavye::KZFE27},
    {"SpeedButton38", 'B', true, 88, 59, &TfrSanalKlavye::KZFE28},
    {"SpeedButton39", 'N', true, 109, 59, &TfrSanalKlavye::KZFE29},
    {"SpeedButton40", 'M', true, 130, 59, &TfrSanalKlavye::KZFE30},
    {"SpeedButton41", 0xD6, true, 151, 59, &TfrSanalKlavye::KZFE31},
    {"SpeedButton42", 0xC7, true, 173, 59, &TfrSanalKlavye::KZFE32},
    {"SpeedButton1", '0', false, 1, 5, &TfrSanalKlavye::KZFE33},
    {"SpeedButton2", '1', false, 22, 5, &TfrSanalKlavye::KZFE34},
    {"SpeedButton3", '2', false, 43, 5, &TfrSanalKlavye::KZFE35},
    {"SpeedButton4", '3', false, 64, 5, &TfrSanalKlavye::KZFE36},
    {"SpeedButton5", '4', false, 1, 31, &TfrSanalKlavye::KZFE37},
    {"SpeedButton6", '5', false, 22, 31, &TfrSanalKlavye::KZFE38},
    {"SpeedButton7", '6', false, 43, 31, &TfrSanalKlavye::KZFE39},
    {"SpeedButton8", '7', false, 64, 31, &TfrSanalKlavye::KZFE40},
    {"SpeedButton9", '8', false, 1, 56, &TfrSanalKlavye::KZFE41},
    {"SpeedButton10", '9', false, 22, 56, &TfrSanalKlavye::KZFE42},
    {"SpeedButton43", TfrSanalKlavye::kDeleteCode, true, 202, 60, &TfrSanalKlavye::KZFE43},
};

} // namespace

TfrSanalKlavye::TfrSanalKlavye(QWidget *owner)
    : QFrame(owner)
{
    setObjectName(QStringLiteral("Keyboard"));
    setFrameShape(QFrame::NoFrame);
    setGeometry(kLeft, kStartTop, kWidth, kHeight);
    ui::setBackground(this, ui::rgb(0x9B2C17));

    // The panels leave a border of the frame's background visible. Panel2 covers x 1 to 261 and
    // Panel1 x 263 to 346, so one pixel divides them and one remains at the right edge of the 348.
    Panel2 = ui::panel(this, "Panel2", 1, 1, 261, 84, ui::rgb(0x006AD5));
    Panel1 = ui::panel(this, "Panel1", 263, 1, 84, 83, ui::rgb(0x274F0D));

    for (const Key &k : kKeys) {
        const bool del = k.code == kDeleteCode;
        // Widths fit the column spacing: digits stand 21 apart and are 18 wide, so the last ends
        // at 64 + 18 = 82 inside a panel of 84. The delete key ends at 202 + 57 = 259, flush with
        // the Ü key at 240 + 19.
        const int width = del ? 57 : (k.letterPanel ? 19 : 18);
        // The code is decoded as a one-byte text, so 0xD0 becomes Ğ. Delete needs its own caption,
        // since its code would show as '@'.
        const QString caption = del ? QStringLiteral("<<<Sil") : cp1254::toUnicode(QByteArray(1, char(k.code)));
        QToolButton *b = ui::speedButton(k.letterPanel ? Panel2 : Panel1, k.name, k.left, k.top, width, 22, caption,
                                         11, Qt::white);
        b->unsetCursor(); // the keys keep the ordinary arrow
        // The handler is a member pointer from the table, so a new key needs a row and a slot but
        // no further connection.
        connect(b, &QToolButton::clicked, this, k.handler);
    }
}

// The single place where keyPressed is emitted. Calling it from code has the same effect for
// receivers as a click on the key.
void TfrSanalKlavye::PressKey(unsigned char key)
{
    emit keyPressed(key);
}

// The slots follow the order of the table: 1 to 32 are the letters, 33 to 42 the digits and 43 is
// delete.
void TfrSanalKlavye::KZFE1() { PressKey('Q'); }
void TfrSanalKlavye::KZFE2() { PressKey('W'); }
void TfrSanalKlavye::KZFE3() { PressKey('E'); }
void TfrSanalKlavye::KZFE4() { PressKey('R'); }
void TfrSanalKlavye::KZFE5() { PressKey('T'); }
void TfrSanalKlavye::KZFE6() { PressKey('Y'); }
void TfrSanalKlavye::KZFE7() { PressKey('U'); }
void TfrSanalKlavye::KZFE8() { PressKey('I'); }
void TfrSanalKlavye::KZFE9() { PressKey('O'); }
void TfrSanalKlavye::KZFE10() { PressKey('P'); }
void TfrSanalKlavye::KZFE11() { PressKey(0xD0); } // Ğ
void TfrSanalKlavye::KZFE12() { PressKey(0xDC); } // Ü
void TfrSanalKlavye::KZFE13() { PressKey('A'); }
void TfrSanalKlavye::KZFE14() { PressKey('S'); }
void TfrSanalKlavye::KZFE15() { PressKey('D'); }
void TfrSanalKlavye::KZFE16() { PressKey('F'); }
void TfrSanalKlavye::KZFE17() { PressKey('G'); }
void TfrSanalKlavye::KZFE18() { PressKey('H'); }
void TfrSanalKlavye::KZFE19() { PressKey('J'); }
void TfrSanalKlavye::KZFE20() { PressKey('K'); }
void TfrSanalKlavye::KZFE21() { PressKey('L'); }
void TfrSanalKlavye::KZFE22() { PressKey(0xDE); } // Ş
// The dotted capital İ is a letter of its own in Turkish; the plain 'I' is sent by KZFE8.
void TfrSanalKlavye::KZFE23() { PressKey(0xDD); } // İ
void TfrSanalKlavye::KZFE24() { PressKey('Z'); }
void TfrSanalKlavye::KZFE25() { PressKey('X'); }
void TfrSanalKlavye::KZFE26() { PressKey('C'); }
void TfrSanalKlavye::KZFE27() { PressKey('V'); }
void TfrSanalKlavye::KZFE28() { PressKey('B'); }
void TfrSanalKlavye::KZFE29() { PressKey('N'); }
void TfrSanalKlavye::KZFE30() { PressKey('M'); }
void TfrSanalKlavye::KZFE31() { PressKey(0xD6); } // Ö
void TfrSanalKlavye::KZFE32() { PressKey(0xC7); } // Ç
// Digits go out as characters, not as values: this sends byte 48. Digit d belongs to slot 33 + d,
// so 7 is sent by KZFE40.
void TfrSanalKlavye::KZFE33() { PressKey('0'); }
void TfrSanalKlavye::KZFE34() { PressKey('1'); }
void TfrSanalKlavye::KZFE35() { PressKey('2'); }
void TfrSanalKlavye::KZFE36() { PressKey('3'); }
void TfrSanalKlavye::KZFE37() { PressKey('4'); }
void TfrSanalKlavye::KZFE38() { PressKey('5'); }
void TfrSanalKlavye::KZFE39() { PressKey('6'); }
void TfrSanalKlavye::KZFE40() { PressKey('7'); }
void TfrSanalKlavye::KZFE41() { PressKey('8'); }
void TfrSanalKlavye::KZFE42() { PressKey('9'); }
// Delete uses the same signal as the characters, so a receiver must test for kDeleteCode before it
// treats the byte as text. The code 64 lies just below 'A', which is 65, and no other slot sends
// it.
void TfrSanalKlavye::KZFE43() { PressKey(kDeleteCode); }
