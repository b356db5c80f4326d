// Pages 5 and 6 of the registration as a user leaves them, and the security code typed on
// the form's keyboard: for tests that run the registration request.
#pragma once

#include "common/KeyboardTyping.h"
#include "common/ModalDriver.h"
#include "registration/AccountPage.h"
#include "registration/PersonalPage.h"
#include "security/SecurityCodeAnswers.h"
#include "security/TfrmGuvenlikKodu.h"
#include "wizard/TfrmZazIrod.h"
#include "support/TMaskEdit.h"
#include "support/TRadioGroup.h"
#include "support/UMyEditClass.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

// Types a code on the security form and presses its save button (a second entry saves at once).
inline ModalDriver::Step typeCode(const QString &keys)
{
    return [keys](QWidget *modal) {
        auto *form = qobject_cast<TfrmGuvenlikKodu *>(modal);
        QVERIFY(form);
        typeOnKeyboard(form, keys);
        ModalDriver::clickLater(form, QStringLiteral("SbTamam"));
    };
}

// Pages 5 and 6 filled in before "İleri >>" on page 6, with the nick accepted in capitals.
inline void fillRegistrationPages(TfrmZazIrod &w, const QByteArray &nick, const QString &password,
                                  const QString &mail, const SecurityCodeAnswers &code)
{
    PersonalPage *p = w.page<PersonalPage>();
    p->EKad->setText(QStringLiteral(" Ayşe "));
    p->EKSoyad->setText(QStringLiteral("Yılmaz"));
    p->RGKCins->setItemIndex(1); // "Bayan"
    p->MeKYas->setText(QStringLiteral("78"));
    p->CBKSehir->setCurrentIndex(p->CBKSehir->findText(QStringLiteral("Iğdır")));

    w.shared().acceptedNick = nick;
    AccountPage *a = w.page<AccountPage>();
    a->EKSifre->setText(password);
    a->EKSifre2->setText(password);
    a->EKMail->setText(mail);
    a->EKMail2->setText(mail);
    a->cbsozlesme->setChecked(true);
    a->SecurityCode = code;
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);
}
