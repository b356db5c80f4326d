// Page 0, the waiting page: shown while the server works. Its caption is all it shows, and
// after some replies it stays on screen with the exchange's last word.
#pragma once

#include "shell/WizardPage.h"

class QLabel;

class WaitingPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::MesajPage;
    WaitingPage(WizardHost &wizard, QWidget *sheet);

    QLabel *PMesajPanel;
};
