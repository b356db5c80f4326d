// The security-code form: seven answers typed only on the on-screen keyboard, checked on
// "Kaydet" and handed back to the caller in the edits E1..E7.
#pragma once

#include "security/SecurityCodeAnswers.h"
#include "security/TfrSanalKlavye.h"
#include "shell/ButtonClosedDialog.h"
#include "support/HiddenText.h"

#include <QByteArray>
#include <QDate>

#include <array>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace security::texts {
// Mode 3 (entering the code of a nick): the save button's caption and the memo's only line.
inline constexpr auto kEnterSaveCaption = hidden::hide<5>(u8"Tamam");
inline constexpr auto kEnterMemoLine = hidden::hide<33>(u8"Nickinizin güvenlik kodunu girin.");
// The code typed a second time, for comparison.
inline constexpr auto kRepeatMemoLine = hidden::hide<51>(u8"Güvenlik kodunuzu kontrol için lütfen tekrar girin.");
} // namespace security::texts

class TfrmGuvenlikKodu : public shell::ButtonClosedDialog {
    Q_OBJECT
public:
    enum : unsigned char { CreateMode = 1, EnterMode = 3 };
    static constexpr int kModalCancel = 2;
    static constexpr int kClientWidth = 609;
    static constexpr int kClientHeight = 566;

    TfrmGuvenlikKodu(QWidget *owner, unsigned char mode, bool repeatEntry);

    // The date whose year bounds the birth year; the local date unless set.
    void setCurrentDate(const QDate &date) { currentDate_ = date; }

    QToolButton *SbTamam = nullptr;
    QToolButton *Sbiptal = nullptr;
    QLabel *Label16 = nullptr;
    QLabel *Label17 = nullptr;
    QWidget *Panel1 = nullptr;
    QPlainTextEdit *M1 = nullptr;
    QLabel *Label6 = nullptr, *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label8 = nullptr,
           *Label4 = nullptr, *Label5 = nullptr, *Label7 = nullptr, *Label9 = nullptr;
    QLineEdit *E1 = nullptr, *E2 = nullptr, *E3 = nullptr, *E4 = nullptr, *E5 = nullptr, *E6 = nullptr,
              *E7 = nullptr;

    std::array<QLineEdit *, SecurityCodeAnswers::kCount> answerEdits() const { return {E1, E2, E3, E4, E5, E6, E7}; }
    // The texts of E1..E7 as bytes, and filling them.
    std::array<QByteArray, SecurityCodeAnswers::kCount> answers() const;
    void setAnswers(const std::array<QByteArray, SecurityCodeAnswers::kCount> &texts);
    // What the review dialog shows: each question with its answer, the birth date on one line.
    std::array<QByteArray, 5> reviewLines() const;

    // The answer that the keyboard types into (1..7), 0 before the form is shown.
    unsigned char activeIndex() const { return ActiveIndex; }
    TfrSanalKlavye *keyboard() const { return Keyboard; }

    // Makes answer `index` (1..7) the active one: moves the keyboard beside its row and gives
    // its edit the focus. Any other index does nothing.
    void SelectAnswerEdit(unsigned char index);
    // What a key of the keyboard does to the active answer: a date answer takes digits, the
    // others letters, each up to its length; a full answer hands over to the next one.
    void KeyboardKeyPressed(unsigned char key);

public slots:
    void KZFE1();  // shown
    void KZFE2();  // mouse-down on E1
    void KZFE3();  // ... E2
    void KZFE4();  // ... E3
    void KZFE5();  // ... E4
    void KZFE6();  // ... E5
    void KZFE7();  // ... E6
    void KZFE8();  // ... E7
    void KZFE9();  // İptal
    void KZFE10(); // Kaydet: the save check

protected:
    void showEvent(QShowEvent *event) override;

private:
    QDate currentDate() const { return currentDate_.isValid() ? currentDate_ : QDate::currentDate(); }

    TfrSanalKlavye *Keyboard = nullptr;
    bool RepeatEntry = false;
    QLineEdit *ActiveEdit = nullptr;
    QLineEdit *NextEdit = nullptr;
    unsigned char ActiveMaxLength = 0;
    unsigned char ActiveIndex = 0;
    unsigned char Mode = CreateMode;
    QDate currentDate_;
};
