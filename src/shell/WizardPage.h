// One page of the wizard: its controls on the white panel of its tab, its handlers under
// their given names, and its own state. The window builds a page the first time it is shown.
#pragma once

#include "shell/WizardHost.h"

#include <QObject>

class QCheckBox;

class WizardPage : public QObject {
    Q_OBJECT
public:
    // The page lives on `sheet`, its tab in the window's page control.
    WizardPage(WizardHost &wizard, QWidget *sheet);

    // The page came on screen: it shows the shared values it displays.
    virtual void shown() {}
    // The page was reached going forward: it starts at its first field.
    virtual void entered() {}

protected:
    // The page's white panel, as large as its tab.
    QWidget *addPanel(const char *name) const;
    // The "Okudum ve Anladım" box that a warnings page must have ticked before it lets the
    // user on; the same on every such page.
    static QCheckBox *acknowledgeBox(QWidget *panel, const char *name);

    WizardHost &wizard_;
    QWidget *const sheet_;
};
