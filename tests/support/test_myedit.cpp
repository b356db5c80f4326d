// The paste-proof edit and the repeat fields of page 6.
#include "common/Typing.h"
#include "registration/AccountPage.h"
#include "wizard/TfrmZazIrod.h"
#include "support/UMyEditClass.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>

namespace {

enum class Way { Key, ContextMenu, MiddleClick, Drop };

// One paste request of the given way; the pasted text is "XYZ".
void paste(TMyEdit *e, Way way, const QKeySequence &keys)
{
    const QPoint at(e->width() / 2, e->height() / 2);
    switch (way) {
    case Way::Key:
        QTest::keySequence(e, keys);
        break;
    case Way::ContextMenu: {
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, e->mapToGlobal(at));
        QApplication::sendEvent(e, &ev);
        QMenu *menu = e->findChild<QMenu *>();
        QVERIFY(menu);
        auto *action = menu->findChild<QAction *>(QStringLiteral("edit-paste"));
        QVERIFY(action);
        QVERIFY(action->isEnabled());
        action->trigger();
        menu->close();
        delete menu;
        break;
    }
    case Way::MiddleClick:
        QTest::mouseClick(e, Qt::MiddleButton, {}, at);
        break;
    case Way::Drop: {
        QMimeData mime;
        mime.setText(QStringLiteral("XYZ"));
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(e, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(e, &drop);
        break;
    }
    }
}

} // namespace

class TestMyEdit : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pasting_data();
    void pasting();
    void construction();
    void keyPressHandler();
    void repeatFieldsOfPage6();
};

void TestMyEdit::init()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("XYZ"));
    if (QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(QStringLiteral("XYZ"), QClipboard::Selection);
}

void TestMyEdit::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestMyEdit::pasting_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Ctrl+V") << int(Way::Key) << QKeySequence(Qt::CTRL | Qt::Key_V);
    QTest::newRow("Shift+Insert") << int(Way::Key) << QKeySequence(Qt::SHIFT | Qt::Key_Insert);
    // Whatever else the platform binds to paste.
    for (const QKeySequence &k : QKeySequence::keyBindings(QKeySequence::Paste))
        if (k != QKeySequence(Qt::CTRL | Qt::Key_V) && k != QKeySequence(Qt::SHIFT | Qt::Key_Insert))
            QTest::addRow("%s", qPrintable(k.toString())) << int(Way::Key) << k;
    QTest::newRow("context menu") << int(Way::ContextMenu) << QKeySequence();
    QTest::newRow("middle click") << int(Way::MiddleClick) << QKeySequence();
    QTest::newRow("drop") << int(Way::Drop) << QKeySequence();
}

void TestMyEdit::pasting()
{
    QFETCH(int, way);
    QFETCH(QKeySequence, keys);
    if (Way(way) == Way::MiddleClick && !QGuiApplication::clipboard()->supportsSelection()) {
        // X11 has one, and the test runs there too.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QFAIL("no selection clipboard on X11");
        QSKIP("no selection clipboard on this platform");
    }

    QWidget parent;
    parent.resize(300, 100);
    auto *e = new TMyEdit(&parent, &parent, 10, 10);
    e->resize(200, 24);
    e->setMaxLength(15);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    e->setFocus();

    const auto reset = [e] {
        e->setText(QStringLiteral("abcd"));
        e->setSelection(1, 2); // "bc", caret after it
    };

    // Refused: text, caret and selection stay as they were.
    reset();
    paste(e, Way(way), keys);
    QCOMPARE(e->text(), QStringLiteral("abcd"));
    QCOMPARE(e->selectedText(), QStringLiteral("bc"));
    QCOMPARE(e->cursorPosition(), 3);

    // Allowed once: one paste, then refused again.
    e->PasteAllowed = true;
    reset();
    paste(e, Way(way), keys);
    QVERIFY2(e->text().contains(QStringLiteral("XYZ")), qPrintable(e->text()));
    QVERIFY(!e->PasteAllowed);
    const QString once = e->text();
    paste(e, Way(way), keys);
    QCOMPARE(e->text(), once);

    // Always allowed: every paste.
    e->PasteAllowed = true;
    e->PasteAlwaysAllowed = true;
    reset();
    paste(e, Way(way), keys);
    paste(e, Way(way), keys);
    QCOMPARE(e->text().count(QStringLiteral("XYZ")), 2);
    QVERIFY(e->PasteAllowed);
}

void TestMyEdit::construction()
{
    QWidget parent;
    auto owner = std::make_unique<QObject>();
    QPointer<TMyEdit> e = new TMyEdit(owner.get(), &parent, 202, 167);
    QCOMPARE(e->parentWidget(), &parent);
    QCOMPARE(e->pos(), QPoint(202, 167));
    QVERIFY(!e->PasteAllowed);
    QVERIFY(!e->PasteAlwaysAllowed);
    QVERIFY(!e->OnKeyPress);
    // It lives no longer than its owner.
    owner.reset();
    QVERIFY(e.isNull());
}

void TestMyEdit::keyPressHandler()
{
    QWidget parent;
    QList<QObject *> senders;
    auto *e = new TMyEdit(&parent, &parent, 0, 0, [&](QObject *sender, QChar &key) {
        senders << sender;
        if (key == QLatin1Char('x'))
            key = QChar();
        else if (key == QLatin1Char('1'))
            key = QLatin1Char('2');
    });
    typeText(e, QStringLiteral("axb1"));
    QCOMPARE(e->text(), QStringLiteral("ab2"));
    QCOMPARE(senders.size(), 4);
    QCOMPARE(senders.first(), e);
}

void TestMyEdit::repeatFieldsOfPage6()
{
    TfrmZazIrod w(Settings::compiled());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);
    AccountPage *page = w.page<AccountPage>();
    QVERIFY(page->EKSifre2 && page->EKMail2);
    QCOMPARE(page->EKSifre2->parentWidget(), page->PSifreMail);
    QCOMPARE(page->EKMail2->parentWidget(), page->PSifreMail);
    QCOMPARE(page->EKSifre2->geometry().topLeft(), QPoint(202, 167));
    QCOMPARE(page->EKMail2->geometry().topLeft(), QPoint(202, 285));
    QCOMPARE(page->EKSifre2->width(), 121);
    QCOMPARE(page->EKMail2->width(), 247);
    QCOMPARE(page->EKSifre2->echoMode(), QLineEdit::Password);
    QCOMPARE(page->EKMail2->echoMode(), QLineEdit::Normal);

    // Tab runs through each field and its repeat field, then the agreement box.
    const QList<QWidget *> order = {page->EKSifre, page->EKSifre2, page->EKMail, page->EKMail2, page->cbsozlesme};
    page->EKSifre->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), page->EKSifre);
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }

    // The repeat fields take typing up to their length and no paste; the first fields paste.
    struct Case {
        QLineEdit *edit;
        int maxLength;
        bool pastes;
    };
    for (const Case &c : {Case{page->EKSifre, 15, true}, Case{page->EKSifre2, 15, false},
                          Case{page->EKMail, 35, true}, Case{page->EKMail2, 35, false}}) {
        c.edit->clear();
        c.edit->setFocus();
        typeText(c.edit, QStringLiteral("ğ@").repeated(20));
        QCOMPARE(c.edit->text(), QStringLiteral("ğ@").repeated(20).left(c.maxLength));
        c.edit->clear();
        QTest::keyClick(c.edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c.edit->text(), c.pastes ? QStringLiteral("XYZ") : QString());
    }
    // The code-page guard stands on the repeat fields too.
    typeText(page->EKMail2, QStringLiteral("a\u4E2Db"));
    QCOMPARE(page->EKMail2->text(), QStringLiteral("ab"));
}

QTEST_MAIN(TestMyEdit)
#include "test_myedit.moc"
