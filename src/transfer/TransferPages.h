// Pages 9 and 10: the warnings of the points transfer, and the request that moves the
// points of a normal nick onto a bought decorated nick, with the security codes of the two
// nicks (slots 1 and 2).
#pragma once

#include "security/SecurityCodeAnswers.h"
#include "shell/WizardPage.h"

#include <QtGlobal>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// Page 9: what the transfer does; the box must be ticked.
class TransferWarningsPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::PuanPage1;
    TransferWarningsPage(WizardHost &wizard, QWidget *sheet);

    QWidget *Panel7;
    QLabel *Label34, *Label35, *Label36, *Label37, *Label38, *Label39, *Label40;
    QCheckBox *CbOkudum4;
    QToolButton *SbGeri5, *Sbileri7, *SbCikis8;

public slots:
    void Sbileri7Click();
    void SbGeri5Click();
    void SbCikis8Click();
};

// Page 10: both nicks with their passwords and security codes, and the request.
class TransferPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::PuanPage2;
    TransferPage(WizardHost &wizard, QWidget *sheet);

    static constexpr quint8 DecoratedSlot = 1;
    static constexpr quint8 NormalSlot = 2;

    // Every visit starts with both codes to be entered afresh, in the decorated nick.
    void entered() override;

    // The codes of the two nicks: slot 1 for the decorated nick, slot 2 for the normal one.
    SecurityCodeAnswers DecoratedCode, NormalCode;

    // Empties the codes of both nicks.
    void ClearTransferSlots();
    // True when one of the slot's seven answers is empty (slot 1 or 2; any other counts as empty).
    bool SlotHasEmptyAnswer(quint8 slot) const;
    // Opens the security-code form for slot 1 or 2; the slot changes only when the user saves.
    void EnterSlotSecurityCode(quint8 slot);

    QWidget *Panel8;
    QLabel *Label41, *Label42, *Label43, *Label44, *Label45, *Label46;
    QLineEdit *ESusluNick, *ESusluSifre, *ENormalNick, *ENormalSifre;
    QToolButton *SbguvenlikKodu2, *SbguvenlikKodu3, *SbGeri6, *Sbileri8, *SbCikis9;

public slots:
    void SbguvenlikKodu2Click();
    void SbguvenlikKodu3Click();
    void Sbileri8Click();
    void SbGeri6Click();
    void SbCikis9Click();

private:
    // The code of slot 1 or 2; nullptr for any other.
    SecurityCodeAnswers *slot(quint8 slot);
    void replyReturnsToPage(quint8 code);
};
