/*
 * Ties a page's lifetime to its tab and supplies the pieces that pages share.
 */
#include "shell/WizardPage.h"

#include "support/Controls.h"

#include <QCheckBox>

WizardPage::WizardPage(WizardHost &wizard, QWidget *sheet)
    : QObject(sheet) // gone with its tab, and so with the window
    , wizard_(wizard)
    , sheet_(sheet)
{
}

QWidget *WizardPage::addPanel(const char *name) const
{
    // Takes the sheet's size at the time of the call; no layout follows a later resize.
    return ui::panel(sheet_, name, 0, 0, sheet_->width(), sheet_->height(), Qt::white);
}

QCheckBox *WizardPage::acknowledgeBox(QWidget *panel, const char *name)
{
    // The last argument keeps the box out of the Tab order.
    return ui::checkBox(panel, name, 32, 397, 233, 17, QStringLiteral("Okudum ve Anladım"), 16,
                        ui::rgb(ui::kDarkRed), true, false);
}
