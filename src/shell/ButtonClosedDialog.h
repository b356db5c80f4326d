// A dialog that closes only through its own buttons (or its own timer): Escape does
// nothing, and where asked, neither does a close request from the window system.
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>

namespace shell {

class ButtonClosedDialog : public QDialog {
public:
    enum class WindowClose { Allowed, Refused };

    ButtonClosedDialog(QWidget *parent, WindowClose windowClose)
        : QDialog(parent)
        , windowClose_(windowClose)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (windowClose_ == WindowClose::Refused && event->spontaneous()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    WindowClose windowClose_;
};

} // namespace shell
