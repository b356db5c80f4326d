// What a page may ask of the wizard: show a page, end the wizard, open a web page, the
// settings, the waiting caption, and the values the pages share. Pages know this and never the
// window's own class or its widget; the window implements it and assembles the pages.
#pragma once

#include "BuildSettings.h"

#include "shell/SharedValues.h"
#include "support/Settings.h"

#include <QByteArray>
#include <QString>
#include <QObject>

#include <random>

// Lives as long as the wizard window: a QPointer to it is null once the window is gone, and
// `closing` says the window has started to close (a running server exchange gives up at once).
class WizardLife : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void closing();
};

class WizardHost {
public:
    // Page indexes, the argument of ShowWizardPage.
    enum Page {
        MesajPage = 0,
        UyariPage1 = 1,
        UyariPage2 = 2,
        UyariPage3 = 3,
        NickPage = 4,
        AdSoyadPage = 5,
        SifreemailPage = 6,
        OnayKodPage = 7,
        KayitBasariliPage = 8,
        PuanPage1 = 9,
        PuanPage2 = 10,
        PageCount = 11,
    };

    static inline const QByteArray ProgramVersion = QByteArrayLiteral(ZAZ_VERSION);

    // Shows the page with that index and no other; an index without a page shows none.
    virtual void ShowWizardPage(int index) = 0;
    // Shows the page as reached going forward: it starts at its first field.
    virtual void EnterWizardPage(int index) = 0;
    // Ends the wizard: its window closes (the member's exit and finish buttons).
    virtual void endWizard() = 0;
    // Opens an address of the site in the user's browser.
    virtual void OpenWebPage(const QByteArray &address) = 0;
    virtual const Settings &settings() const = 0;
    // The caption of the waiting page: the wait itself, or the last word of an exchange.
    virtual void setWaitingCaption(const QString &caption) = 0;
    virtual SharedValues &shared() = 0;
    // The fingerprint of the running program, which the requests carry.
    virtual QByteArray programFingerprint() = 0;
    // The generator of the mask offsets of every request.
    virtual std::mt19937 &random() = 0;
    // Watch it to learn that the window has gone (after a modal notice, an exchange).
    virtual WizardLife *life() = 0;

protected:
    ~WizardHost() = default;
};
