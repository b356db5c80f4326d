// The three rule pages: what the application involves, warnings, important warnings.
// Each must be acknowledged with its box before the next page opens.
#pragma once

#include "shell/WizardPage.h"

class QCheckBox;
class QLabel;
class QToolButton;

// Page 1, the first page shown: the steps of the application, or the way to the transfer.
class StepsPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::UyariPage1;
    StepsPage(WizardHost &wizard, QWidget *sheet);

    QWidget *Panel2;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QCheckBox *CbOkudum1;
    QToolButton *Sbileri1, *Sbcikis1, *SbPuanaktarim;

public slots:
    void Sbileri1Click();
    void SbPuanaktarimClick();
    void Sbcikis1Click();
};

// Page 2: warnings, and the way to learn how to get a new e-mail address.
class WarningsPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::UyariPage2;
    WarningsPage(WizardHost &wizard, QWidget *sheet);

    QWidget *Panel3;
    QLabel *Label9, *Label10, *Label11, *Label13, *Label12, *Label14;
    QCheckBox *CbOkudum2;
    QToolButton *SbYeniemail, *SbGeri1, *Sbileri2, *SbCikis2;

public slots:
    void Sbileri2Click();
    void SbGeri1Click();
    void SbCikis2Click();
    void SbYeniemailClick();
};

// Page 3: important warnings.
class ImportantWarningsPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::UyariPage3;
    ImportantWarningsPage(WizardHost &wizard, QWidget *sheet);

    QWidget *Panel4;
    QLabel *Label15, *Label16, *Label17, *Label19, *Label18, *Label20, *Label33;
    QCheckBox *CbOkudum3;
    QToolButton *SbGeri2, *Sbileri3, *SbCikis3;

public slots:
    void Sbileri3Click();
    void SbGeri2Click();
    void SbCikis3Click();
};
