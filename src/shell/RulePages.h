// The three rule pages: what the application involves, warnings, important warnings.
// Each must be acknowledged with its box before the next page opens.
#pragma once

#include <QObject>

class QCheckBox;
class QLabel;
class QToolButton;
class QWidget;
class TfrmZazIrod;

namespace shell {
// The "Okudum ve Anladım" box that a warnings page must have ticked before it lets the
// user on; the same on every such page.
QCheckBox *acknowledgeBox(QWidget *panel, const char *name);
} // namespace shell

class RulePages : public QObject {
    Q_OBJECT
public:
    explicit RulePages(TfrmZazIrod *wizard);

    // Page 1
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QCheckBox *CbOkudum1;
    QToolButton *Sbileri1, *Sbcikis1, *SbPuanaktarim;
    // Page 2
    QLabel *Label9, *Label10, *Label11, *Label13, *Label12, *Label14;
    QCheckBox *CbOkudum2;
    QToolButton *SbYeniemail, *SbGeri1, *Sbileri2, *SbCikis2;
    // Page 3
    QLabel *Label15, *Label16, *Label17, *Label19, *Label18, *Label20, *Label33;
    QCheckBox *CbOkudum3;
    QToolButton *SbGeri2, *Sbileri3, *SbCikis3;

public slots:
    void Sbileri1Click();
    void Sbileri2Click();
    void Sbileri3Click();
    void SbPuanaktarimClick();
    void SbGeri1Click();
    void SbGeri2Click();
    void Sbcikis1Click();
    void SbCikis2Click();
    void SbCikis3Click();
    void SbYeniemailClick();

private:
    void forwardIfTicked(const QCheckBox *box, int nextPage);

    TfrmZazIrod *wizard_;
};
