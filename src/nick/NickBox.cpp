#include "nick/NickBox.h"

#include "shell/ModalRun.h"
#include "support/SharedTexts.h"

#include <QInputDialog>
#include <QLabel>

namespace nick {

void ShowNickBox(const QLabel *label)
{
    auto box = std::make_unique<QInputDialog>(label->window());
    const QString title = texts::kNickBoxTitle.toQString();
    box->setWindowTitle(title);
    box->setLabelText(title);
    box->setInputMode(QInputDialog::TextInput);
    box->setTextValue(label->text());
    // The box only shows the nick: its answer is not used.
    shell::runModal(std::move(box));
}

} // namespace nick
