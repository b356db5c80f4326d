// Mail through a real SMTP server on loopback (aiosmtpd): the confirmation mail arrives with
// its headers and body, over STARTTLS too; while the SMTP server is down a registration is
// still answered, and its mail arrives once the server is back, exactly once, also when two
// server processes on one database share the sending.
#include "ServerProcess.h"

#include "PgCluster.h"
#include "SmtpSink.h"
#include "protocol/Wire.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Retries and polls in milliseconds, so that nothing waits for real.
QStringList smtpOptions(const SmtpSink &smtp, const QString &folder)
{
    return {QStringLiteral("--smtp"), smtp.url(), QStringLiteral("--mail-retry"), QStringLiteral("50"),
            QStringLiteral("--mail-poll"), QStringLiteral("20"), QStringLiteral("--smtp-timeout"), QStringLiteral("5000"),
            QStringLiteral("--refused-domains"), folder + QStringLiteral("/refused.txt"),
            QStringLiteral("--reserved-nicks"), folder + QStringLiteral("/reserved.txt"),
            QStringLiteral("--registrations-per-minute"), QStringLiteral("0")};
}

QByteArray header(const QByteArray &mail, const QByteArray &name)
{
    for (const QByteArray &line : mail.left(mail.indexOf("\n\n")).split('\n'))
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    return {};
}

int countWith(const QList<QByteArray> &mails, const QByteArray &text)
{
    return int(std::count_if(mails.begin(), mails.end(), [&](const QByteArray &m) { return m.contains(text); }));
}

QByteArray registerAt(quint16 port, const QByteArray &tag)
{
    const QByteArray reply =
        exchange(port, protocol::encodeRequest(testreq::registration("@M" + tag, "M" + tag + "@MAIL.COM")));
    return replyCode(reply) == 100 ? reply.mid(2) : QByteArray();
}

} // namespace

class TestServerSmtp : public QObject {
    Q_OBJECT
private slots:
    void deliveredWithHeadersAndBody_data();
    void deliveredWithHeadersAndBody();
    void smtpDownThenBack();
    void twoServersSendEachMailOnce();
    void refusedSettings_data();
    void refusedSettings();
};

void TestServerSmtp::deliveredWithHeadersAndBody_data()
{
    QTest::addColumn<bool>("starttls");
    QTest::newRow("smtp") << false;
    QTest::newRow("smtp with STARTTLS") << true;
}

void TestServerSmtp::deliveredWithHeadersAndBody()
{
    QFETCH(bool, starttls);
    QTemporaryDir dir;
    SmtpSink smtp;
    QStringList extra;
    if (starttls) {
        // A certificate for 127.0.0.1 that the server is told to trust.
        const QString cert = dir.filePath(QStringLiteral("cert.pem")), key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        QVERIFY2(smtp.start(cert, key), qPrintable(smtp.errorString()));
        extra << QStringLiteral("--smtp-starttls") << QStringLiteral("--smtp-ca") << cert;
    } else {
        QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    }
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")), smtpOptions(smtp, dir.path()) + extra);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.log().contains(QStringLiteral("mail: ") + smtp.url()));

    const QByteArray reply =
        exchange(server.port(), protocol::encodeRequest(testreq::registration("\xC0@KARIA", "ALI@MAIL.COM")));
    QCOMPARE(replyCode(reply), 100);
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 1, 30000);
    const QByteArray m = smtp.messages()[0].replace("\r\n", "\n");
    // The envelope, as the SMTP server saw it.
    QCOMPARE(header(m, "X-MailFrom"), QByteArray("kayit@localhost"));
    QCOMPARE(header(m, "X-RcptTo"), QByteArray("ALI@MAIL.COM"));
    QCOMPARE(header(m, "From"), QByteArray("ZazIrod Kayit <kayit@localhost>"));
    QCOMPARE(header(m, "To"), QByteArray("ALI@MAIL.COM"));
    QCOMPARE(header(m, "Subject"),
             "=?UTF-8?B?" + QStringLiteral("Süslü nick başvurunuzun onay kodu").toUtf8().toBase64() + "?=");
    QCOMPARE(header(m, "Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    QVERIFY(header(m, "Message-ID").endsWith("@zazirod-server>"));
    const QByteArray body = m.mid(m.indexOf("\n\n") + 2);
    QVERIFY2(body.contains(QStringLiteral("À@KARIA nicki için").toUtf8()), body.constData());
    QVERIFY(body.contains("\n    " + reply.mid(2) + "\n"));
    QTRY_VERIFY(server.log().contains(QStringLiteral("mail 1 sent")));
    // The log names the mail by its row, never by its address.
    QVERIFY(!server.log().contains(QStringLiteral("ALI@MAIL.COM")));
}

void TestServerSmtp::smtpDownThenBack()
{
    QTemporaryDir dir;
    SmtpSink smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    smtp.stop();
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")), smtpOptions(smtp, dir.path()));
    QVERIFY2(server.start(), qPrintable(server.log()));

    const QByteArray code = registerAt(server.port(), "1");
    QVERIFY(!code.isEmpty()); // answered while the mail cannot go
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("mail 1 not sent (attempt 2)")), 30000);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 1, 30000);
    // A later mail goes out after the first is marked: had the first been sent again, it
    // would be here by now.
    const QByteArray later = registerAt(server.port(), "2");
    QVERIFY(!later.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 2, 30000);
    QCOMPARE(countWith(smtp.messages(), "    " + code), 1);
    QCOMPARE(countWith(smtp.messages(), "    " + later), 1);
}

void TestServerSmtp::twoServersSendEachMailOnce()
{
    PgCluster pg;
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    QVERIFY(pg.createDatabase(QStringLiteral("mail")));
    QTemporaryDir dir;
    SmtpSink smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    smtp.stop();
    const QString url = pg.url(QStringLiteral("mail"));
    ServerProcess a(url, smtpOptions(smtp, dir.path())), b(url, smtpOptions(smtp, dir.path()));
    QVERIFY2(a.start(), qPrintable(a.log()));
    QVERIFY2(b.start(), qPrintable(b.log()));

    // Mail piles up while the SMTP server is down; both servers keep trying all of it.
    constexpr int kMails = 12;
    QList<QByteArray> codes;
    for (int i = 0; i < kMails; ++i) {
        codes << registerAt(i % 2 ? a.port() : b.port(), QByteArray::number(i));
        QVERIFY(!codes.back().isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(a.log().contains(QStringLiteral("not sent (attempt 2)")) &&
                                 b.log().contains(QStringLiteral("not sent (attempt 2)")),
                             30000);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), kMails, 30000);
    codes << registerAt(a.port(), "last");
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), kMails + 1, 30000);
    for (const QByteArray &code : codes)
        QCOMPARE(countWith(smtp.messages(), "    " + code), 1);
    QCOMPARE(pg.psql(QStringLiteral("mail"), QStringLiteral("SELECT COUNT(*) FROM outbox WHERE delivered_at IS NULL")),
             QStringLiteral("0"));
}

void TestServerSmtp::refusedSettings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("not smtp") << QStringList{QStringLiteral("--smtp"), QStringLiteral("http://127.0.0.1:25")}
                              << QStringLiteral("--smtp takes smtp://host:port or smtps://host:port");
    QTest::newRow("login in clear")
        << QStringList{QStringLiteral("--smtp"), QStringLiteral("smtp://127.0.0.1:25"), QStringLiteral("--smtp-user"),
                       QStringLiteral("kayit")}
        << QStringLiteral("a login over smtp:// needs --smtp-starttls");
    QTest::newRow("login without a password")
        << QStringList{QStringLiteral("--smtp"), QStringLiteral("smtps://127.0.0.1:465"),
                       QStringLiteral("--smtp-user"), QStringLiteral("kayit")}
        << QStringLiteral("--smtp-user needs a password");
}

void TestServerSmtp::refusedSettings()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QProcess p;
    p.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ZAZIROD_SMTP_PASSWORD"));
        return env;
    }());
    p.start(QStringLiteral(ZAZ_SERVER_EXE), QStringList{QStringLiteral("--database"), dir.filePath(QStringLiteral("z.sqlite")),
                                                       QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                                                options);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(message), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestServerSmtp)
#include "test_server_smtp.moc"
