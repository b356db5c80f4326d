// zaz-browser-seed: puts an application into a test server's store in a given state, as a
// member's wizard and confirmation would have (the browser tests drive the pages, not the
// wizard). Its password is GIZLI5 and its security code ABC/ABC/ABC/01/02/1990/ABC.
//   zaz-browser-seed DATABASE NICK MAIL pending|confirmed
// NICK is UTF-8; it is stored in the wizard's code page.
#include "server/base/Hasher.h"
#include "server/life/Policy.h"
#include "server/store/Store.h"
#include "support/Cp1254.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList a = QCoreApplication::arguments();
    if (a.size() != 5 || (a[4] != QLatin1String("pending") && a[4] != QLatin1String("confirmed"))) {
        err << "usage: zaz-browser-seed DATABASE NICK MAIL pending|confirmed\n";
        return 2;
    }
    const auto nick = cp1254::fromUnicode(a[2]);
    if (!nick) {
        err << "the nick does not fit the code page\n";
        return 2;
    }
    server::Hasher::initialise();
    const server::Hasher hasher(server::HashCost::minimum());
    server::Store store;
    QString error;
    if (!store.open(a[1], 5000, &error, true)) {
        err << error << "\n";
        return 1;
    }
    server::NewApplication n;
    n.nick = *nick;
    n.mail = a[3].toLatin1();
    n.passwordHash = *hasher.hash(server::passwordForHash("GIZLI5"));
    n.codeHash = *hasher.hash(server::securityCodeForHash("ABC", "ABC", "ABC", 1, 2, 1990, "ABC"));
    n.firstName = "Ali";
    n.surname = "Veli";
    n.gender = 1;
    n.age = 30;
    n.city = "Van";
    n.confirmationCode = "ABCDEF";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    using S = server::Store;
    const auto registered = store.registerApplication(
        n, n.mail, now, [](qint64) { return QByteArray("Subject: seeded by a test\r\n\r\nseeded\r\n"); });
    if (!registered || registered->result != S::RegisterResult::Registered) {
        err << "not registered: " << store.lastError() << "\n";
        return 1;
    }
    if (a[4] == QLatin1String("confirmed") &&
        store.confirm(n.nick, n.mail, now, now.addDays(-1)) != S::ConfirmResult::Confirmed) {
        err << "not confirmed: " << store.lastError() << "\n";
        return 1;
    }
    return 0;
}
