#include "nick/NickBox.h"

#include "shell/ModalRun.h"
#include "support/SharedTexts.h"

#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>

namespace nick {

namespace {

class ClickFilter final : public QObject {
public:
    ClickFilter(QObject *parent, std::function<void()> action)
        : QObject(parent)
        , action_(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
            pressed_ = false;
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const auto *widget = static_cast<QWidget *>(watched);
            if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint()))
                action_();
        }
        return false;
    }

private:
    std::function<void()> action_;
    bool pressed_ = false;
};

class MouseOverFilter final : public QObject {
public:
    MouseOverFilter(QObject *parent, std::function<void()> action)
        : QObject(parent)
        , action_(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
            action_();
        return false;
    }

private:
    std::function<void()> action_;
};

} // namespace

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

void onClick(QWidget *target, QObject *context, std::function<void()> action)
{
    target->installEventFilter(new ClickFilter(context, std::move(action)));
}

void onMouseOver(QWidget *target, QObject *context, std::function<void()> action)
{
    // Moves without a pressed button reach the widget only while it tracks the mouse.
    target->setMouseTracking(true);
    target->installEventFilter(new MouseOverFilter(context, std::move(action)));
}

} // namespace nick
