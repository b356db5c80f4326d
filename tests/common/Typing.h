// Typing any Unicode text into a widget, one key event per character (QTest::keyClicks
// takes only Latin-1).
#pragma once

#include <QString>
#include <QTest>

inline void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
