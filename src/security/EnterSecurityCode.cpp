#include "security/EnterSecurityCode.h"

#include "security/TfrmGuvenlikKodu.h"
#include "shell/ModalRun.h"

#include <memory>
#include <optional>

bool EnterSecurityCode(QWidget *owner, unsigned char mode, bool repeatEntry, SecurityCodeAnswers &answers)
{
    auto form = std::make_unique<TfrmGuvenlikKodu>(owner, mode, repeatEntry);
    if (answers.entered())
        form->setAnswers(answers.toArray());

    // The form is freed on return from runModal, so its answers are taken when it accepts.
    std::optional<SecurityCodeAnswers> saved;
    TfrmGuvenlikKodu *f = form.get();
    QObject::connect(f, &QDialog::accepted, f, [f, &saved] { saved = SecurityCodeAnswers::fromArray(f->answers()); });

    if (shell::runModal(std::move(form)) != QDialog::Accepted || !saved)
        return false;
    answers = *saved;
    return true;
}
