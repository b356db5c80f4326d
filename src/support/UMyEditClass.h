// TMyEdit: a one-line edit that refuses pasting, so that a repeated entry has to be typed
// again. Every way a paste reaches an edit counts: the paste keys, the context menu, the
// middle-click paste of the selection and dropping dragged text.
#pragma once

#include <QClipboard>
#include <QLineEdit>

#include <functional>

class QMenu;

class TMyEdit : public QLineEdit {
    Q_OBJECT
public:
    // Called for each typed character; clearing the character drops it.
    using KeyPressEvent = std::function<void(QObject *sender, QChar &key)>;

    // The edit is a child of parent, at (left, top); it lives no longer than owner.
    // Width, maximum length, tab order and echo mode are the caller's.
    TMyEdit(QObject *owner, QWidget *parent, int left, int top, KeyPressEvent onKeyPress = {});

    // While true, the next paste is carried out.
    bool PasteAllowed = false;
    // While true, PasteAllowed stays set after a paste.
    bool PasteAlwaysAllowed = false;

    KeyPressEvent OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Runs paste when one is allowed and then uses the permission up; false when refused.
    bool takePaste(const std::function<void()> &paste);
};
