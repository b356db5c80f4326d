/*
 * Puts pasting into a one-line edit behind a permission flag. The paste key, the menu's paste
 * action, the middle-button release and the drop each hand their base-class action to takePaste,
 * which runs or refuses it by PasteAllowed. The press and drag handlers only look at that flag and
 * leave it set, because the paste itself comes later. Typed characters take another path, where
 * OnKeyPress may drop or replace one before the base class sees it.
 */
#include "support/UMyEditClass.h"

#include "support/Controls.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

TMyEdit::TMyEdit(QObject *owner, QWidget *parent, int left, int top, KeyPressEvent onKeyPress)
    : QLineEdit(parent)
{
    // The parent frees the edit; an owner outside the parent's line frees it as well.
    if (owner && owner != parent) {
        // An owner among parent's ancestors already takes the edit with it through Qt's child
        // deletion, so only an unrelated owner needs the destroyed connection. That connection
        // ends by itself if the edit goes first.
        bool ancestor = false;
        for (QObject *p = parent; p && !ancestor; p = p->parent())
            ancestor = p == owner;
        if (!ancestor)
            connect(owner, &QObject::destroyed, this, [this] { delete this; });
    }
    move(left, top);
    ui::guardCodePage(this);
    OnKeyPress = std::move(onKeyPress);
}

bool TMyEdit::takePaste(const std::function<void()> &paste)
{
    if (!PasteAllowed)
        return false;
    paste();
    // Spent once the paste has run, even if it inserted nothing, for example from an empty
    // clipboard.
    if (!PasteAlwaysAllowed)
        PasteAllowed = false;
    return true;
}

void TMyEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        // The edit's own handling picks the clipboard (Ctrl+Shift+Insert takes the selection).
        takePaste([&] { QLineEdit::keyPressEvent(event); });
        event->accept();
        return;
    }
    // Only a single printable UTF-16 unit is offered to the handler; Backspace, Enter and
    // surrogate pairs go straight to the base class.
    if (OnKeyPress && event->text().size() == 1 && event->text().at(0).isPrint()) {
        QChar key = event->text().at(0);
        OnKeyPress(this, key);
        if (key.isNull()) {
            event->accept();
            return;
        }
        // A replaced character travels in a new event, and the return keeps the original from
        // being typed as well: 'a' turned into 'A' gives one 'A'.
        if (key != event->text().at(0)) {
            QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(key),
                              event->isAutoRepeat(), ushort(event->count()));
            QLineEdit::keyPressEvent(&changed);
            event->setAccepted(changed.isAccepted());
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TMyEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // The menu's paste goes through the same permission as every other paste. Its action is
    // the one wired to paste(); should a Qt wire it otherwise, its text gives it away.
    QAction *pasteAction = nullptr;
    // disconnect returns true only where such a connection existed, so this both finds the paste
    // action and cuts its direct way to paste().
    for (QAction *a : menu->actions())
        if (!pasteAction && disconnect(a, &QAction::triggered, this, &QLineEdit::paste))
            pasteAction = a;
    if (!pasteAction)
        for (QAction *a : menu->actions())
            if (!pasteAction && a->text().startsWith(QLineEdit::tr("&Paste"))) {
                a->disconnect(this);
                pasteAction = a;
            }
    if (pasteAction) {
        pasteAction->setObjectName(QStringLiteral("edit-paste"));
        connect(pasteAction, &QAction::triggered, this, [this] { takePaste([this] { paste(); }); });
    }
    // popup returns while the menu is still open, so the menu has to free itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void TMyEdit::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && !PasteAllowed) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void TMyEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // On X11 a middle click pastes the selection.
    if (event->button() == Qt::MiddleButton) {
        if (QGuiApplication::clipboard()->supportsSelection())
            takePaste([&] { QLineEdit::mouseReleaseEvent(event); });
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TMyEdit::dragEnterEvent(QDragEnterEvent *event)
{
    if (!PasteAllowed) {
        event->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void TMyEdit::dragMoveEvent(QDragMoveEvent *event)
{
    if (!PasteAllowed) {
        event->ignore();
        return;
    }
    QLineEdit::dragMoveEvent(event);
}

void TMyEdit::dropEvent(QDropEvent *event)
{
    if (!takePaste([&] { QLineEdit::dropEvent(event); }))
        event->ignore();
}
