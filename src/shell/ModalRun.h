#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

namespace shell {

// Shows a window made for one use modally and frees it, also when showing it throws.
// If its owner went away during the modal loop (and took the window with it), nothing is
// freed twice. The result is the modal result, 0 when the window vanished.
template <typename Dialog>
int runModal(std::unique_ptr<Dialog> dialog)
{
    QPointer<Dialog> alive(dialog.get());
    struct Release {
        std::unique_ptr<Dialog> &d;
        QPointer<Dialog> &alive;
        ~Release()
        {
            if (!alive)
                (void)d.release();
        }
    } release{dialog, alive};
    const int result = dialog->exec();
    return alive ? result : 0;
}

} // namespace shell
