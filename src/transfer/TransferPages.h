// Pages 9 and 10: the warnings of the points transfer, and the request that moves the
// points of a normal nick onto a bought decorated nick. The security codes of the two
// nicks live in slots 1 and 2 of the window's SecurityCodeSlots.
#pragma once

#include <QObject>
#include <QtGlobal>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TfrmZazIrod;

class TransferPages : public QObject {
    Q_OBJECT
public:
    explicit TransferPages(TfrmZazIrod *wizard);

    static constexpr quint8 DecoratedSlot = 1;
    static constexpr quint8 NormalSlot = 2;

    // Empties the codes of both nicks.
    void ClearTransferSlots();
    // True when one of the slot's seven answers is empty (slot 1 or 2; any other counts as empty).
    bool SlotHasEmptyAnswer(quint8 slot) const;
    // Opens the security-code form for slot 1 or 2; the slot changes only when the user saves.
    void EnterSlotSecurityCode(quint8 slot);

    // Page 9
    QLabel *Label34, *Label35, *Label36, *Label37, *Label38, *Label39, *Label40;
    QCheckBox *CbOkudum4;
    QToolButton *SbGeri5, *Sbileri7, *SbCikis8;
    // Page 10
    QLabel *Label41, *Label42, *Label43, *Label44, *Label45, *Label46;
    QLineEdit *ESusluNick, *ESusluSifre, *ENormalNick, *ENormalSifre;
    QToolButton *SbguvenlikKodu2, *SbguvenlikKodu3, *SbGeri6, *Sbileri8, *SbCikis9;

public slots:
    void Sbileri7Click();
    void SbGeri5Click();
    void SbCikis8Click();
    void SbguvenlikKodu2Click();
    void SbguvenlikKodu3Click();
    void Sbileri8Click();
    void SbGeri6Click();
    void SbCikis9Click();

private:
    void replyReturnsToPage(quint8 code);

    TfrmZazIrod *wizard_;
};
