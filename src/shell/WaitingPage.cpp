/*
 * Builds the waiting page as one centred plain-text label that covers the whole sheet and starts
 * with the shared waiting text.
 */
#include "shell/WaitingPage.h"

#include "support/Controls.h"
#include "support/SharedTexts.h"

#include <QLabel>

WaitingPage::WaitingPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    PMesajPanel = new QLabel(texts::kWaiting.toQString(), sheet);
    PMesajPanel->setObjectName(QStringLiteral("PMesajPanel"));
    // The size is read once, so the sheet needs its final size beforehand.
    PMesajPanel->setGeometry(0, 0, sheet->width(), sheet->height());
    PMesajPanel->setAlignment(Qt::AlignCenter);
    PMesajPanel->setTextFormat(Qt::PlainText);
    PMesajPanel->setFont(ui::msSansSerif(24));
    ui::setBackground(PMesajPanel, Qt::white);
    ui::setTextColor(PMesajPanel, ui::rgb(ui::kBrown));
}
