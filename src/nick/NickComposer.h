// Page 4: the nick is composed by clicking palette buttons and shown at once in six
// preview labels (three sizes, as composed and in lower case); "İleri >>" checks it and,
// once the user confirms it, tells that it was accepted.
#pragma once

#include "shell/WizardPage.h"

#include <QByteArray>
#include <QPoint>

class QLabel;
class QToolButton;
class TMySpeedButton;

class NickComposer : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::NickPage;
    // The page with its three palettes.
    NickComposer(WizardHost &wizard, QWidget *sheet);

    // A palette of count buttons for the consecutive codes from firstCode on (never past 255).
    void AddPaletteRange(int left, int top, quint8 firstCode, quint8 count);
    // A palette of one button per character of the text, in order; at most 255 buttons.
    void AddPaletteChars(int left, int top, const QByteArray &text);

    // The nick as composed so far.
    QByteArray composedNick() const;
    bool HasSpecialChar() const;

    QWidget *PNickPanel;
    QLabel *Label21, *LNick1, *LNick2, *LNick3, *LNick4, *LNick5, *LNick6, *LHarf, *Label22, *Label23;
    QToolButton *Sbsil, *Sbileri4, *SbCikis4;

signals:
    // The user confirmed the nick; it comes in capitals, as it is sent.
    void nickAccepted(const QByteArray &nick);

public slots:
    void CharButtonClick(TMySpeedButton *Sender);
    void CharButtonMouseMove(TMySpeedButton *Sender);
    void LNick1MouseMove();
    void LNick2MouseMove();
    void SbsilClick();
    void LNick1Click();
    void LNick2Click();
    void LNick3Click();
    void LNick4Click();
    void LNick5Click();
    void LNick6Click();
    void Sbileri4Click();
    void SbCikis4Click();

private:
    void addCharButton(quint8 code, QPoint place);
    // The nick in the six previews: as composed in LNick1, 3 and 5, in lower case in LNick2, 4
    // and 6.
    void showComposed();

    QByteArray composed_;
};
