// The wizard's half of the whole-life test: the real window, offscreen, driven through its
// pages as a member goes through them, against a server on loopback.
//
//   zaz-life-wizard register PORT NICK PASSWORD MAIL
//       registers; once the code page shows it prints "code?" and reads the code from standard
//       input (the test reads it from the mail), types it and confirms.
//   zaz-life-wizard transfer PORT DECORATED PASSWORD NORMAL NORMAL-PASSWORD
//       moves the normal nick's points onto the decorated one.
//
// It prints what the member would read and exits 0 when the step ended as a member wants it.
#include "../WizardAnswers.h"
#include "common/ModalDriver.h"
#include "common/RegistrationPages.h"
#include "common/TestPeer.h"
#include "registration/AccountPage.h"
#include "registration/ConfirmPages.h"
#include "shell/RulePages.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/Cp1254.h"
#include "transfer/TransferChecks.h"
#include "transfer/TransferPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QStringList notices(const ModalDriver &driver)
{
    QStringList out;
    for (const ModalRecord &r : driver.records())
        out << (r.unexpected ? QStringLiteral("unexpected %1: %2").arg(r.className, r.text) : r.text);
    return out;
}

int registerAndConfirm(TfrmZazIrod &w, const QString &nick, const QString &password, const QString &mail)
{
    const std::optional<QByteArray> nickBytes = cp1254::fromUnicode(nick);
    if (!nickBytes) {
        say(QStringLiteral("the nick does not fit Windows-1254"));
        return 2;
    }
    fillRegistrationPages(w, *nickBytes, password, mail, kCode);
    w.show();
    {
        ModalDriver driver;
        driver.then(typeCode(kCodeKeys));
        QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
        if (w.PC->ActivePageIndex() != TfrmZazIrod::OnayKodPage) {
            say(QStringLiteral("not registered: page %1; %2").arg(w.PC->ActivePageIndex()).arg(notices(driver).join(u" | ")));
            return 1;
        }
    }
    say(QStringLiteral("code?"));
    std::string code;
    if (!std::getline(std::cin, code))
        return 2;
    QTest::keyClicks(w.page<ConfirmationCodePage>()->EOnayKodu, QString::fromStdString(code).trimmed());
    ModalDriver driver;
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);
    if (w.PC->ActivePageIndex() != TfrmZazIrod::KayitBasariliPage) {
        say(QStringLiteral("not confirmed: page %1; %2").arg(w.PC->ActivePageIndex()).arg(notices(driver).join(u" | ")));
        return 1;
    }
    say(QStringLiteral("confirmed: %1").arg(w.page<ResultPage>()->EsonNick->text()));
    return 0;
}

int transferPoints(TfrmZazIrod &w, const QString &decorated, const QString &password, const QString &normal,
                   const QString &normalPassword)
{
    w.show();
    QTest::mouseClick(w.page<StepsPage>()->SbPuanaktarim, Qt::LeftButton);
    w.page<TransferWarningsPage>()->CbOkudum4->setChecked(true);
    QTest::mouseClick(w.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    TransferPage *t = w.page<TransferPage>();
    t->ESusluNick->setText(decorated);
    t->ESusluSifre->setText(password);
    t->ENormalNick->setText(normal);
    t->ENormalSifre->setText(normalPassword);
    t->DecoratedCode = kCode;
    t->NormalCode = kNormalCode;
    ModalDriver driver;
    driver.ok().ok(); // the question, asked twice
    QTest::mouseClick(t->Sbileri8, Qt::LeftButton);
    const QString shown = w.PC->ActivePageIndex() == TfrmZazIrod::MesajPage
                              ? w.page<WaitingPage>()->PMesajPanel->text()
                              : notices(driver).join(u" | ");
    say(shown);
    return shown == transfer::kReply208.toQString() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 6 && a[1] == QLatin1String("register")) {
        TfrmZazIrod w(testSettings(quint16(a[2].toUInt()), 15000, 5000));
        const int rc = registerAndConfirm(w, a[3], a[4], a[5]);
        w.close();
        return rc;
    }
    if (a.size() == 7 && a[1] == QLatin1String("transfer")) {
        TfrmZazIrod w(testSettings(quint16(a[2].toUInt()), 15000, 5000));
        const int rc = transferPoints(w, a[3], a[4], a[5], a[6]);
        w.close();
        return rc;
    }
    say(QStringLiteral("usage: zaz-life-wizard register PORT NICK PASSWORD MAIL | transfer PORT DECORATED PASSWORD "
                       "NORMAL NORMAL-PASSWORD"));
    return 2;
}
