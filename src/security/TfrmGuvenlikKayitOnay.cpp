#include "security/TfrmGuvenlikKayitOnay.h"

#include "security/TfrmGuvenlikKodu.h"
#include "shell/AutoSize.h"
#include "shell/Notices.h"
#include "support/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TfrmGuvenlikKayitOnay::TfrmGuvenlikKayitOnay(TfrmGuvenlikKodu *owner)
    : ButtonClosedDialog(owner, WindowClose::Refused)
    , form_(owner)
{
    setObjectName(QStringLiteral("TfrmGuvenlikKayitOnay"));
    setWindowTitle(QStringLiteral("Kayıt Onay"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    ui::setBackground(this, ui::rgb(0x007CF9));
    setFont(ui::msSansSerif(11));
    setFixedSize(kClientWidth, kClientHeight);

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
    if (!shown_) {
        shown_ = true;
        KZFE3();
    }
}

void TfrmGuvenlikKayitOnay::KZFE3()
{
    const auto line = [](const QLabel *question, const QByteArray &answer) {
        return ui::bytes(question) + ' ' + answer;
    };
    const auto a = form_->answers();
    ui::setBytes(L1, line(form_->Label6, a[0]));
    ui::setBytes(L2, line(form_->Label1, a[1]));
    ui::setBytes(L3, line(form_->Label2, a[2]));
    ui::setBytes(L4, line(form_->Label3, a[3] + '\\' + a[4] + '\\' + a[5]));
    ui::setBytes(L5, line(form_->Label9, a[6]));
}

void TfrmGuvenlikKayitOnay::KZFE1()
{
    done(kModalCancel);
}

void TfrmGuvenlikKayitOnay::KZFE2()
{
    // Declined or left unanswered: the dialog stays open.
    if (AskConfirm(security::texts::kReviewQuestion.bytes(), true))
        done(QDialog::Accepted);
}

