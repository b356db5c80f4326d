/*
 * Shows five lines for a last look before saving and ends with Accepted or kModalCancel. The
 * constructor builds the dialog, the first show fills the labels from lines_, and the two buttons
 * lead to KZFE1 and KZFE2.
 */
#include "security/TfrmGuvenlikKayitOnay.h"

#include "shell/AutoSize.h"
#include "shell/Notices.h"
#include "support/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TfrmGuvenlikKayitOnay::TfrmGuvenlikKayitOnay(QWidget *owner, const Lines &lines)
    : ButtonClosedDialog(owner, WindowClose::Refused)
    , lines_(lines)
{
    setObjectName(QStringLiteral("TfrmGuvenlikKayitOnay"));
    setWindowTitle(QStringLiteral("Kayıt Onay"));
    // CustomizeWindowHint drops the default title bar buttons and the title hint brings back the
    // bar alone, so no close button is offered.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    ui::setBackground(this, ui::rgb(0x007CF9));
    setFont(ui::msSansSerif(11));
    setFixedSize(kClientWidth, kClientHeight);

    // The captions given here are placeholders that KZFE3 replaces at the first show.
    L1 = ui::label(this, "L1", 7, 8, QStringLiteral("L1"), 11, Qt::white, true);
    L2 = ui::label(this, "L2", 7, 27, QStringLiteral("Label1"), 11, Qt::white, true);
    L3 = ui::label(this, "L3", 7, 46, QStringLiteral("Label1"), 11, Qt::white, true);
    L4 = ui::label(this, "L4", 7, 66, QStringLiteral("Label1"), 11, Qt::white, true);
    L5 = ui::label(this, "L5", 7, 87, QStringLiteral("Label1"), 11, Qt::white, true);

    Sbiptal = ui::speedButton(this, "Sbiptal", 6, 119, 95, 22, QStringLiteral("İptal"), 13, Qt::white);
    SbKaydet = ui::speedButton(this, "SbKaydet", 118, 119, 163, 22, QStringLiteral("Bilgiler Doğru Kaydet"), 13,
                               Qt::white);
    Sbiptal->unsetCursor();
    SbKaydet->unsetCursor();
    connect(Sbiptal, &QToolButton::clicked, this, &TfrmGuvenlikKayitOnay::KZFE1);
    connect(SbKaydet, &QToolButton::clicked, this, &TfrmGuvenlikKayitOnay::KZFE2);

    shell::centreOnDesktop(this);
}

void TfrmGuvenlikKayitOnay::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog gets a show event each time it reappears; the flag limits the filling to the first.
    if (!shown_) {
        shown_ = true;
        KZFE3();
    }
}

void TfrmGuvenlikKayitOnay::KZFE3()
{
    const std::array<QLabel *, 5> labels{L1, L2, L3, L4, L5};
    for (std::size_t i = 0; i < labels.size(); ++i)
        ui::setBytes(labels[i], lines_[i]);
}

void TfrmGuvenlikKayitOnay::KZFE1()
{
    done(kModalCancel);
}

// Saving takes two steps: this button and a yes to the question. The caller therefore sees
// Accepted from here only after both.
void TfrmGuvenlikKayitOnay::KZFE2()
{
    // Declined or left unanswered: the dialog stays open.
    if (AskConfirm(security::texts::kReviewQuestion.bytes(), true))
        done(QDialog::Accepted);
}

