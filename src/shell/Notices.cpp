/*
 * Runs the notice and question windows modally on one shared owner. Each call blocks in a nested
 * event loop until its window has closed, so widgets may be destroyed before it returns.
 */
#include "shell/Notices.h"

#include "shell/ModalRun.h"
#include "shell/TfrmMessageDlg.h"
#include "shell/TfrmShowmessage.h"
#include "support/HiddenText.h"

#include <QPointer>
#include <QWidget>

namespace {

// Turns null by itself when the owner is destroyed; windows are then made without a parent, as
// they are before an owner is set.
QPointer<QWidget> gOwner;

constexpr auto kConfirmOk = hidden::hide<5>(u8"Tamam");
constexpr auto kConfirmCancel = hidden::hide<5>(u8"İptal");

} // namespace

void SetNoticeOwner(QWidget *owner)
{
    gOwner = owner;
}

void ShowNotice(const QByteArray &text, int displayMs)
{
    shell::runModal(std::make_unique<TfrmShowmessage>(gOwner.data(), text, displayMs));
}

void ShowNoticeDefault(const QByteArray &text)
{
    shell::runModal(std::make_unique<TfrmShowmessage>(gOwner.data(), text));
}

void ShowRefusalNotice(const QByteArray &notice, QWidget *focus, int displayMs)
{
    // Guarded, because the field can be destroyed while the notice runs its modal loop.
    const QPointer<QWidget> field(focus);
    ShowNotice(notice, displayMs);
    if (field)
        field->setFocus();
}

bool AskConfirm(const QByteArray &question, bool timed)
{
    auto dlg = std::make_unique<TfrmMessageDlg>(gOwner.data(), question, kConfirmOk.bytes(),
                                                kConfirmCancel.bytes(), timed);
    // A window that vanished with its owner gives 0, which is QDialog::Rejected, so it counts as a
    // refusal.
    return shell::runModal(std::move(dlg)) == QDialog::Accepted;
}
