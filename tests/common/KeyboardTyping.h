// Typing on the security-code form's on-screen keyboard, with clicks on its keys.
#pragma once

#include "security/TfrSanalKlavye.h"

#include <QString>
#include <QToolButton>
#include <QWidget>

// The key with that caption ("<<<Sil" is the delete key), or nullptr.
inline QToolButton *keyboardKey(const QWidget *form, const QString &caption)
{
    const auto *keyboard = form->findChild<TfrSanalKlavye *>();
    if (!keyboard)
        return nullptr;
    for (QToolButton *b : keyboard->findChildren<QToolButton *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

// Clicks the key of each character in turn; characters without a key are skipped.
inline void typeOnKeyboard(const QWidget *form, const QString &keys)
{
    for (QChar c : keys)
        if (QToolButton *b = keyboardKey(form, QString(c)))
            b->click();
}
