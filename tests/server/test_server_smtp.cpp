// Mail through a real SMTP server on loopback (aiosmtpd): the confirmation mail arrives with
// its headers and body, over STARTTLS and smtps:// too, with a login; while the SMTP server is
// down or refuses the login a registration is still answered, and its mail arrives once the
// server takes it, exactly once, also when two server processes on one database share the
// sending. No mail goes to a server whose certificate is not trusted, nor without a login or
// STARTTLS that is required.
#include "ServerProcess.h"

#include "PgCluster.h"
#include "SmtpSink.h"
#include "protocol/Wire.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Retries and polls in milliseconds, so that nothing waits for real.
QStringList smtpOptions(const SmtpSink &smtp, const QString &folder)
{
    return QStringList{QStringLiteral("--smtp"), smtp.url(), QStringLiteral("--mail-retry"), QStringLiteral("50"),
            QStringLiteral("--mail-poll"), QStringLiteral("20"), QStringLiteral("--smtp-timeout"), QStringLiteral("5000")} +
           listsIn(folder);
}

// How long a test waits for mail that failed before: the latest retry a server's log promises
// (its waits double after each failure, and a busy machine makes more of them while the SMTP
// server is away), and some time to send it.
int waitForRetriesMs(const QStringList &logs)
{
    static const QRegularExpression promised(QStringLiteral("next try at (\\S+)"));
    QDateTime latest = QDateTime::currentDateTimeUtc();
    for (const QString &log : logs)
        for (auto m = promised.globalMatch(log); m.hasNext();)
            latest = std::max(latest, QDateTime::fromString(m.next().captured(1), Qt::ISODateWithMs));
    return int(QDateTime::currentDateTimeUtc().msecsTo(latest)) + 30000;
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

// TLS as the SMTP server offers it, its certificate trusted by --smtp-ca.
QStringList tlsOptions(const SmtpSink &smtp)
{
    QStringList o;
    if (smtp.settings().tls == SmtpSink::Tls::StartTls)
        o << QStringLiteral("--smtp-starttls");
    if (smtp.settings().tls != SmtpSink::Tls::None)
        o << QStringLiteral("--smtp-ca") << smtp.settings().cert;
    return o;
}

enum class PasswordFrom { File, Environment };

// A login by `user` (none when empty): the password in a file in `folder` or in the server's
// environment `env`.
QStringList loginOptions(QProcessEnvironment *env, const QString &folder, const QString &user,
                         const QByteArray &password, PasswordFrom from = PasswordFrom::File)
{
    *env = QProcessEnvironment::systemEnvironment();
    env->remove(QStringLiteral("ZAZIROD_SMTP_PASSWORD"));
    QStringList o;
    if (!user.isEmpty()) {
        o << QStringLiteral("--smtp-user") << user;
        if (from == PasswordFrom::File) {
            QFile file(folder + QStringLiteral("/smtp-password"));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(password + "\r\n"); // as an editor on Windows leaves it
            o << QStringLiteral("--smtp-password-file") << file.fileName();
        } else {
            env->insert(QStringLiteral("ZAZIROD_SMTP_PASSWORD"), QString::fromUtf8(password));
        }
    }
    return o;
}

// Blanks (also at its ends) and letters beyond ASCII, which must reach the SMTP server as they are.
const QByteArray kPassword = QStringLiteral(" gizli şifre 7 ").toUtf8();

} // namespace

class TestServerSmtp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void deliveredWithHeadersAndBody_data();
    void deliveredWithHeadersAndBody();
    void sentOnceTheSmtpServerTakesIt_data();
    void sentOnceTheSmtpServerTakesIt();
    void notSent_data();
    void notSent();
    void twoServersSendEachMailOnce();
    void refusedSettings_data();
    void refusedSettings();

private:
    SmtpSink::Settings tls(SmtpSink::Tls mode, const QString &user = {}, const QStringList &mechanisms = {}) const
    {
        return {mode, cert_, key_, user, kPassword, mechanisms};
    }

    QTemporaryDir certDir_;
    QString cert_, key_;
};

void TestServerSmtp::initTestCase()
{
    // A certificate for 127.0.0.1 that a server is told to trust, or not.
    cert_ = certDir_.filePath(QStringLiteral("cert.pem"));
    key_ = certDir_.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key_,
                   QStringLiteral("-out"), cert_});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, openssl.readAll().constData());
}

void TestServerSmtp::deliveredWithHeadersAndBody_data()
{
    QTest::addColumn<SmtpSink::Settings>("sink");
    QTest::addColumn<PasswordFrom>("passwordFrom");
    using Tls = SmtpSink::Tls;
    const QString user = QStringLiteral("kayit@site.example");
    QTest::newRow("smtp") << SmtpSink::Settings{} << PasswordFrom::File;
    QTest::newRow("STARTTLS") << tls(Tls::StartTls) << PasswordFrom::File;
    QTest::newRow("smtps") << tls(Tls::Implicit) << PasswordFrom::File;
    QTest::newRow("STARTTLS, login, password from the environment")
        << tls(Tls::StartTls, user) << PasswordFrom::Environment;
    QTest::newRow("smtps, login, password from a file") << tls(Tls::Implicit, user) << PasswordFrom::File;
    QTest::newRow("smtps, login by PLAIN only") << tls(Tls::Implicit, user, {QStringLiteral("PLAIN")})
                                                << PasswordFrom::File;
    QTest::newRow("smtps, login by LOGIN only") << tls(Tls::Implicit, user, {QStringLiteral("LOGIN")})
                                                << PasswordFrom::Environment;
}

void TestServerSmtp::deliveredWithHeadersAndBody()
{
    QFETCH(SmtpSink::Settings, sink);
    QFETCH(PasswordFrom, passwordFrom);
    QTemporaryDir dir;
    SmtpSink smtp(sink);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    QProcessEnvironment env;
    const QStringList login = loginOptions(&env, dir.path(), sink.user, kPassword, passwordFrom);
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")),
                         smtpOptions(smtp, dir.path()) + tlsOptions(smtp) + login);
    server.setEnvironment(env);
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

    // One login, by the configured user, in a way the SMTP server offered.
    const QList<SmtpSink::Login> logins = smtp.logins();
    if (sink.user.isEmpty()) {
        QVERIFY(logins.isEmpty());
    } else {
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins[0].user, sink.user);
        QVERIFY(logins[0].accepted);
        if (!sink.mechanisms.isEmpty())
            QCOMPARE(logins[0].mechanism, sink.mechanisms[0]);
    }
}

void TestServerSmtp::sentOnceTheSmtpServerTakesIt_data()
{
    // Until then the SMTP server is down, or refuses the login (a password that is not its own).
    QTest::addColumn<SmtpSink::Settings>("sink");
    QTest::addColumn<QByteArray>("serverPassword");
    QTest::newRow("down") << SmtpSink::Settings{} << QByteArray();
    QTest::newRow("login refused") << tls(SmtpSink::Tls::Implicit, QStringLiteral("kayit"))
                                   << QStringLiteral("yanlış söz").toUtf8();
}

void TestServerSmtp::sentOnceTheSmtpServerTakesIt()
{
    QFETCH(SmtpSink::Settings, sink);
    QFETCH(QByteArray, serverPassword);
    const bool down = sink.user.isEmpty();
    QTemporaryDir dir;
    SmtpSink smtp(sink);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    if (down)
        smtp.stop();
    QProcessEnvironment env;
    const QStringList login = loginOptions(&env, dir.path(), sink.user, serverPassword);
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")),
                         smtpOptions(smtp, dir.path()) + tlsOptions(smtp) + login);
    server.setEnvironment(env);
    QVERIFY2(server.start(), qPrintable(server.log()));

    const QByteArray code = registerAt(server.port(), "1");
    QVERIFY(!code.isEmpty()); // answered while the mail cannot go
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("mail 1 not sent (attempt 2)")), 30000);
    if (!down) {
        QVERIFY(smtp.messages().isEmpty());
        const QList<SmtpSink::Login> logins = smtp.logins();
        QVERIFY(logins.size() >= 2);
        QVERIFY(std::none_of(logins.begin(), logins.end(), [](const SmtpSink::Login &l) { return l.accepted; }));
        QCOMPARE(logins[0].user, sink.user);
        QVERIFY2(server.log().contains(QStringLiteral("Login denied")), qPrintable(server.log()));
        QVERIFY(!server.log().contains(QString::fromUtf8(serverPassword)));
        // Back on the same port, now with the password the server has.
        const QString url = smtp.url();
        smtp.stop();
        sink.password = serverPassword;
        smtp.setSettings(sink);
        QCOMPARE(smtp.url(), url);
    }
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    const int retried = waitForRetriesMs({server.log()});
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 1, retried);
    // A later mail goes out after the first is marked: had the first been sent again, it
    // would be here by now.
    const QByteArray later = registerAt(server.port(), "2");
    QVERIFY(!later.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 2, 30000);
    QCOMPARE(countWith(smtp.messages(), "    " + code), 1);
    QCOMPARE(countWith(smtp.messages(), "    " + later), 1);
    if (!down)
        QCOMPARE(smtp.logins().back().accepted, true);
}

void TestServerSmtp::notSent_data()
{
    QTest::addColumn<SmtpSink::Settings>("sink");
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<QString>("why"); // in the server's log
    using Tls = SmtpSink::Tls;
    const QString user = QStringLiteral("kayit");
    const QStringList login{QStringLiteral("--smtp-user"), user};
    const QStringList trusted{QStringLiteral("--smtp-ca"), cert_};
    // The password must not go to a server that is not the one meant.
    QTest::newRow("certificate not trusted") << tls(Tls::Implicit, user) << login << QStringLiteral("certificate");
    QTest::newRow("STARTTLS certificate not trusted")
        << tls(Tls::StartTls, user) << login + QStringList{QStringLiteral("--smtp-starttls")}
        << QStringLiteral("certificate");
    // Nor in clear to one that offers no STARTTLS; and without a login no mail goes either.
    QTest::newRow("STARTTLS not offered")
        << SmtpSink::Settings{} << login + QStringList{QStringLiteral("--smtp-starttls")} << QStringLiteral("STARTTLS");
    QTest::newRow("login required, none configured") << tls(Tls::Implicit, user) << trusted << QStringLiteral("530");
}

void TestServerSmtp::notSent()
{
    QFETCH(SmtpSink::Settings, sink);
    QFETCH(QStringList, serverOptions);
    QFETCH(QString, why);
    QTemporaryDir dir;
    SmtpSink smtp(sink);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZAZIROD_SMTP_PASSWORD"), QString::fromUtf8(kPassword));
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")), smtpOptions(smtp, dir.path()) + serverOptions);
    server.setEnvironment(env);
    QVERIFY2(server.start(), qPrintable(server.log()));

    QVERIFY(!registerAt(server.port(), "1").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("mail 1 not sent (attempt 2)")), 30000);
    QVERIFY2(server.log().contains(why), qPrintable(server.log()));
    QVERIFY(smtp.messages().isEmpty());
    QVERIFY(smtp.logins().isEmpty());
    QVERIFY(!server.log().contains(QString::fromUtf8(kPassword)));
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
    // Both have tried, and mail has been tried again (by either: whoever claims a mail first
    // at its next try takes it, so one server may take every second try).
    QTRY_VERIFY_WITH_TIMEOUT(a.log().contains(QStringLiteral("not sent (attempt ")) &&
                                 b.log().contains(QStringLiteral("not sent (attempt ")) &&
                                 (a.log() + b.log()).contains(QStringLiteral("not sent (attempt 2)")),
                             90000);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
    const int retried = waitForRetriesMs({a.log(), b.log()});
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), kMails, retried);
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
    for (const char *url : {"smtp://kayit:s3cret@127.0.0.1:25", "smtps://kayit@127.0.0.1:465/", "smtps://:s3cret@127.0.0.1"})
        QTest::addRow("login in the URL %s", url)
            << QStringList{QStringLiteral("--smtp"), QString::fromLatin1(url), QStringLiteral("--smtp-starttls")}
            << QStringLiteral("no user or password in the --smtp URL");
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
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("s3cret")), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestServerSmtp)
#include "test_server_smtp.moc"
