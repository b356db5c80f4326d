// Page 5: first name, surname, gender, age and city under the accepted nick. "İleri >>"
// checks the entries and leads to the account page; the entries stay in their controls.
#pragma once

#include "registration/PersonalChecks.h"
#include "shell/WizardPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TMaskEdit;
class TRadioGroup;

class PersonalPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::AdSoyadPage;
    PersonalPage(WizardHost &wizard, QWidget *sheet);

    // Shows the accepted nick at the top, in upper and in lower case.
    void shown() override;
    // Puts the cursor in the first name.
    void entered() override;
    // The entries as the checks and the registration request take them.
    registration::PersonalEntries entries() const;

    QWidget *Panel5;
    QLabel *LSonNick1, *LSonNick2, *Label25, *Label24, *Label26, *Label27, *Label28;
    QLineEdit *EKad, *EKSoyad;
    TRadioGroup *RGKCins;
    TMaskEdit *MeKYas;
    QComboBox *CBKSehir;
    QToolButton *SbGeri3, *Sbileri5, *SbCikis5;

public slots:
    void Sbileri5Click();
    void SbGeri3Click();
    void SbCikis5Click();
    void LSonNick1Click();
    void LSonNick2Click();
    void EKadKeyDown(int key);
    void EKSoyadKeyDown(int key);
    void MeKYasKeyDown(int key);
    void RGKCinsClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
