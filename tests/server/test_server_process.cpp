// The zazirod-server executable as a site runs it, under a fault: registrations run in a loop
// from several clients, the server is killed with SIGKILL in the middle of it and started
// again. Every registration answered with 100 is in the store with its mail; none that was
// cut off left half a row behind. SIGHUP makes it read its lists again.
#include "ServerProcess.h"

#include "BuildSettings.h"
#include "protocol/Wire.h"
#include "server/store/Store.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Runs the server with standard error as the journal would hand it over: JOURNAL_STREAM names
// the device and inode of the stream the process gets as its standard error.
QStringList asJournalStream(const QStringList &args)
{
    // After -c and the script, sh takes the next argument as $0, here the server's path, and the
    // rest as "$@". stat inherits the shell's standard error, and -L follows the /proc link to the
    // stream itself, so the numbers are those of the pipe the server gets. exec puts the server in
    // the shell's place under the same process id, so a signal sent to the QProcess reaches the
    // server and its exit status comes back unchanged.
    return QStringList{QStringLiteral("-c"),
                       QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\""),
                       QStringLiteral(ZAZ_SERVER_EXE)} +
           args;
}

// systemd's notification socket: a unix datagram socket of the test's own.
class NotifySocket {
public:
    // Binding makes the socket file, so an object of this class has to exist before the server
    // that is to send to it starts.
    explicit NotifySocket(const QString &path)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // Zeroed as a whole: memcpy below copies the path without a terminator, and the zero bytes
        // after it serve as one.
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), std::size_t(p.size()));
        // A constructor has no result to return, so a failed bind is kept for the test to ask
        // about with bound().
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The next message, or nothing when none comes within `seconds`.
    QByteArray next(int seconds)
    {
        // Has to be above 0: a receive timeout of zero means waiting without end.
        timeval t{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buf[256];
        // One recv takes one datagram, so two messages sent shortly after each other still come
        // out of two calls of next(), in order.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // A timeout gives -1, which ends up as an empty array, so a comparison with the expected
        // text fails instead of hanging.
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }

private:
    int fd_;
    bool bound_ = false;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table for the slot of the same name, which then runs once for each row and reads it with QFETCH.
// The class has no members: servers and folders are locals of the tests.
class TestServerProcess : public QObject {
    Q_OBJECT
private slots:
    void registrationsSurviveSigkillMidRun();
    void listsReadAgainOnSighup();
    void stopsWithStatusZero_data();
    void stopsWithStatusZero();
    void listensWhereAsked_data();
    void listensWhereAsked();
    void underAServiceManager();
    void mistakesAreErrorsForTheJournal_data();
    void mistakesAreErrorsForTheJournal();
    void unreadableFilesAreConfigurationMistakes_data();
    void unreadableFilesAreConfigurationMistakes();
    void versionIsPrinted();
    void deliveredMailIsPrunedWhileServing();
};

// Goes in four steps: clients register until the kill, the replies they got are sorted into
// answered and cut off, the database file is read directly while no server runs, and the server is
// started again on the same files to send what is left.
void TestServerProcess::registrationsSurviveSigkillMidRun()
{
    // Declared before the server, so it is destroyed after it and the folder outlives the object
    // that uses it.
    QTemporaryDir dir;
    const QString database = dir.path() + QStringLiteral("/zazirod.sqlite");
    // A claim on a mail left by the killed process runs out at once.
    ServerProcess server(database, {QStringLiteral("--mail-lease"), QStringLiteral("100"),
                                    QStringLiteral("--mail-poll"), QStringLiteral("50")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.log().contains(QStringLiteral("store: ") + database));
    QVERIFY(server.log().contains(QStringLiteral("mail: Maildir ") + dir.path() + QStringLiteral("/outbox/new")));

    constexpr int kClients = 4;
    constexpr int kEach = 100;
    // Has to stay below kClients * kEach, here 4 * 100 = 400, or the clients would finish before
    // the count is reached and nothing would be cut off.
    constexpr int kKillAfter = 120; // answered registrations before the kill
    std::atomic<int> answered{0};
    std::map<QByteArray, QByteArray> codes; // nick -> code, of those answered with 100
    // One list for each client, all made before the threads start: each thread appends only to its
    // own, so no lock is needed, and the test reads them only after the joins.
    std::vector<std::vector<std::pair<QByteArray, QByteArray>>> got(kClients);
    std::vector<std::thread> clients;
    const quint16 port = server.port();
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                const QByteArray tag = QByteArray::number(c) + 'X' + QByteArray::number(i);
                const QByteArray reply =
                    exchange(port, protocol::encodeRequest(testreq::registration("@N" + tag, "U" + tag + "@MAIL.COM")));
                // Kept before the code is looked at, so that the request the kill cut off is
                // recorded too, with whatever came back.
                got[std::size_t(c)].emplace_back("@N" + tag, reply);
                if (replyCode(reply) != 100)
                    return; // the server is gone
                // Counted only after a reply of 100 has arrived, so at the kill at least
                // kKillAfter clients' requests have been promised to be in the store.
                ++answered;
            }
        });
    while (answered < kKillAfter)
        QThread::msleep(1);
    server.kill();
    for (std::thread &t : clients)
        t.join();

    // At most kClients, since each client returns at its first reply that is not 100.
    int cutOff = 0;
    for (const auto &client : got)
        for (const auto &[nick, reply] : client) {
            if (replyCode(reply) == 100) {
                // Eight bytes: the confirmation code is what follows the first two, so it has six
                // characters.
                QCOMPARE(reply.size(), 8);
                codes[nick] = reply.mid(2);
            } else {
                QVERIFY2(reply.isEmpty(), reply.toHex().constData()); // no other answer than none
                ++cutOff;
            }
        }
    qInfo("%d registrations answered, %d cut off by the kill", int(codes.size()), cutOff);
    // The map is keyed by nick, so this counts different nicks; a nick answered twice would not
    // make up for a missing one.
    QVERIFY(int(codes.size()) >= kKillAfter);

    // The store as the killed process left it: each application whole, with its one mail row.
    std::map<QByteArray, QByteArray> stored;
    {
        // A named connection in a block of its own: the query and the handle have to be gone
        // before removeDatabase() below, or Qt warns that the connection is still in use. Removing
        // it also frees the name for a later test.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // One row for each application: the fourth column is true only when both hashes and the
        // first name are there, and the fifth counts the mails that belong to it.
        QVERIFY(q.exec(QStringLiteral(
            "SELECT a.nick, a.confirmation_code, a.state, a.password_hash IS NOT NULL AND a.code_hash IS NOT NULL"
            " AND a.first_name IS NOT NULL, (SELECT COUNT(*) FROM outbox o WHERE o.application_id = a.id)"
            " FROM applications a")));
        while (q.next()) {
            const QByteArray nick = q.value(0).toByteArray();
            // Nobody has confirmed yet, so any state other than pending would be wrong here.
            QVERIFY2(q.value(2).toString() == QLatin1String("pending") && q.value(3).toBool(), nick.constData());
            QCOMPARE(q.value(4).toInt(), 1);
            stored[nick] = q.value(1).toString().toLatin1();
        }
        // The other direction: a mail pointing to an application that does not exist would be the
        // half of a registration the query above cannot see.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE application_id NOT IN"
                                      " (SELECT id FROM applications)")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    for (const auto &[nick, code] : codes) {
        // The presence check comes first because operator[] would insert an empty code for a
        // missing nick. With 130 answered and 4 cut off, the size check after the loop allows 130
        // to 134 rows.
        QVERIFY2(stored.count(nick), nick.constData());
        QCOMPARE(stored[nick], code);
    }
    // A cut-off registration is either wholly there (committed, its reply lost) or not at all.
    QVERIFY(stored.size() >= codes.size() && stored.size() <= codes.size() + std::size_t(cutOff));

    // Started again, the server writes every mail that was not out yet, each once.
    QVERIFY2(server.start(), qPrintable(server.log()));
    const QDir fresh(dir.path() + QStringLiteral("/outbox/new"));
    // Mails written before the kill are still in the folder and count too, so the total to wait
    // for is the number of stored applications, not just of those sent after the restart.
    QTRY_COMPARE_WITH_TIMEOUT(fresh.entryList(QDir::Files).size(), qsizetype(stored.size()), 30000);
    std::map<QByteArray, int> mailsTo;
    for (const QString &name : fresh.entryList(QDir::Files)) {
        QFile f(fresh.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray mail = f.readAll();
        // The searched text is 7 bytes long, up to and including the U, so the tag starts at to +
        // 7. Found at 100, with the @ at 111, it gives 111 - 100 - 7 = 4 characters, such as 2X37.
        // Searching for the @ from here on skips addresses in earlier headers.
        const qsizetype to = mail.indexOf("\r\nTo: U");
        QVERIFY(to > 0);
        const QByteArray tag = mail.mid(to + 7, mail.indexOf('@', to) - to - 7);
        ++mailsTo["@N" + tag];
        // The code in the mail has to be the one in the store, indented by four spaces and ending
        // its line.
        QVERIFY2(mail.contains("    " + stored["@N" + tag] + "\r\n"), tag.constData());
    }
    // operator[] gives 0 for a nick without a mail, so this fails for a missing mail as well as
    // for a doubled one.
    for (const auto &[nick, code] : stored)
        QCOMPARE(mailsTo[nick], 1);

    // The restarted server knows them: one that got 100 confirms.
    const QByteArray first = codes.begin()->first;
    // Drops the "@N", which leaves the tag the address was built from.
    const QByteArray tag = first.mid(2);
    // The port is asked for again, as the variable above belongs to the run that was killed. A
    // reply of the single byte 1 means confirmed.
    QCOMPARE(exchange(server.port(), protocol::encodeRequest(testreq::confirmation(first, "U" + tag + "@MAIL.COM"))),
             QByteArray(1, '\1'));
    server.stop();
}

// Each step changes the files, sends SIGHUP and waits for the log line before it asks, since the
// signal returns at once and a request sent too early could still meet the old lists. Every
// registration uses a nick not registered before, so an answer tells about the lists and not about
// a taken nick.
void TestServerProcess::listsReadAgainOnSighup()
{
    QTemporaryDir dir;
    // Where listsIn() points the server.
    const QString reserved = dir.filePath(QStringLiteral("reserved.txt"));
    const QString refused = dir.filePath(QStringLiteral("refused.txt"));
    // True only when the file opened and took every byte. The QFile closes on return, so the
    // content is on its way out of the buffer before the signal is sent.
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    QVERIFY(write(reserved, "ADMIN\n") && write(refused, "mailinator.com\n"));
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")), listsIn(dir.path()));
    QVERIFY2(server.start(), qPrintable(server.log()));
    const auto ask = [&](const QByteArray &nick, const QByteArray &mail) {
        return replyCode(exchange(server.port(), protocol::encodeRequest(testreq::registration(nick, mail))));
    };
    // The starting point: the same word and domain are accepted here and refused after the first
    // reload.
    QCOMPARE(ask("@TAVUK", "A@ORNEK.COM"), 100);

    QVERIFY(write(reserved, "# new\nadmin\ntavuk\n") && write(refused, "ornek.com\n"));
    QCOMPARE(::kill(pid_t(server.pid()), SIGHUP), 0);
    QTRY_VERIFY2(server.log().contains(QStringLiteral("lists read again: 1 refused domain(s), 2 reserved word(s)")),
                 qPrintable(server.log()));
    // The list has tavuk in small letters and the nick has a digit after it: the word is found
    // inside the nick, whatever the case.
    QCOMPARE(ask("@TAVUK2", "B@MAIL.COM"), 205);
    QCOMPARE(ask("@KEDI", "C@ORNEK.COM"), 208);

    // A list that cannot be read: both old lists stay.
    QVERIFY(write(refused, "baska.com\n"));
    // A folder in the file's place cannot be read by anyone, while taking away permissions would
    // not stop a test run as root.
    QVERIFY(QFile::remove(reserved) && QDir().mkdir(reserved));
    QCOMPARE(::kill(pid_t(server.pid()), SIGHUP), 0);
    QTRY_VERIFY2(server.log().contains(QStringLiteral("lists not read again, the old ones stay: cannot read ") + reserved),
                 qPrintable(server.log()));
    // The new domain list was readable and no longer names ornek.com, yet the domain is still
    // refused: one bad list holds back the other, so the two never come from different readings.
    QCOMPARE(ask("@KEDI", "D@ORNEK.COM"), 208);
    QCOMPARE(ask("@TAVUK3", "E@MAIL.COM"), 205);

    // A deleted list is not written again with the defaults: the old lists stay.
    QVERIFY(QDir().rmdir(reserved));
    QCOMPARE(::kill(pid_t(server.pid()), SIGHUP), 0);
    QTRY_VERIFY2(server.log().contains(QStringLiteral("lists not read again, the old ones stay: ") + reserved +
                                       QStringLiteral(" is missing")),
                 qPrintable(server.log()));
    QVERIFY(!QFile::exists(reserved));
    QCOMPARE(ask("@TAVUK4", "F@MAIL.COM"), 205);
    QCOMPARE(ask("@ADMIN", "F@MAIL.COM"), 205);

    // A list saved with a byte-order mark: its first word counts like the others.
    QVERIFY(write(reserved, "\xEF\xBB\xBFkedi\r\nkuzu\r\n"));
    QCOMPARE(::kill(pid_t(server.pid()), SIGHUP), 0);
    // The same line was logged by the first reload, with the same numbers, so the test waits for
    // its second appearance; a plain contains() would pass before this reload is done.
    QTRY_COMPARE(server.log().count(QStringLiteral("lists read again: 1 refused domain(s), 2 reserved word(s)")), 2);
    // 205 and not 208 as before: the word kedi now refuses the nick itself. Had the byte-order
    // mark stayed part of the word, it would not match.
    QCOMPARE(ask("@KEDI", "G@MAIL.COM"), 205);
    // The new list replaces the old one, so tavuk is free again.
    QCOMPARE(ask("@TAVUK5", "G@MAIL.COM"), 100);
}

void TestServerProcess::stopsWithStatusZero_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestServerProcess::stopsWithStatusZero()
{
    // A service manager takes any other status of a stop it asked for as a failure.
    QFETCH(int, signal);
    QTemporaryDir dir;
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")), listsIn(dir.path()));
    QVERIFY2(server.start(), qPrintable(server.log()));
    // A process ended by the signal's default action has no exit status of 0, so the server has to
    // catch the signal and leave by itself.
    QCOMPARE(::kill(pid_t(server.pid()), signal), 0);
    QCOMPARE(server.waitForExit(), 0);
}

// Port 0 lets the system choose a free port, which the test reads back from the server. In ":::0"
// the last colon splits off the port and leaves "::" as the address.
void TestServerProcess::listensWhereAsked_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("ipv4"); // a client on 127.0.0.1 is served
    QTest::addColumn<bool>("ipv6"); // a client on ::1 is served
    QTest::newRow("[::]") << QStringLiteral("[::]:0") << true << true;
    QTest::newRow(":: bare") << QStringLiteral(":::0") << true << true;
    QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0:0") << true << false;
    QTest::newRow("[::1]") << QStringLiteral("[::1]:0") << false << true;
}

void TestServerProcess::listensWhereAsked()
{
    QFETCH(QString, listen);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);
    QTemporaryDir dir;
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")),
                         listsIn(dir.path()) + QStringList{QStringLiteral("--listen"), listen});
    QVERIFY2(server.start(), qPrintable(server.log()));
    // Nobody has registered in this store, so the answer is the single byte 0; getting it shows
    // that a request was really served, not just that a connection was accepted.
    const QByteArray confirm = protocol::encodeRequest(testreq::confirmation());
    // False for a refused connection as well as for a wrong or missing answer, so the rows that
    // expect false check that the server stays off the other address family.
    const auto served = [&](const QHostAddress &from) {
        QTcpSocket s;
        s.connectToHost(from, server.port());
        if (!s.waitForConnected(5000))
            return false;
        s.write(confirm);
        while (s.waitForReadyRead(5000) && s.bytesAvailable() < 1) {
        }
        return s.readAll() == QByteArray(1, '\0'); // no such application
    };
    QCOMPARE(served(QHostAddress::LocalHost), ipv4);
    QCOMPARE(served(QHostAddress::LocalHostIPv6), ipv6);
    // An IPv4 client of a dual-stack socket is logged, and counted, as its IPv4 address.
    if (ipv4)
        QTRY_VERIFY2(server.log().contains(QStringLiteral("peer=127.0.0.1:")), qPrintable(server.log()));
    // ::ffff: starts an IPv4 address written as IPv6. For the rows with IPv4 this comes after the
    // wait for the peer line, so the connection is already in the log.
    QVERIFY(!server.log().contains(QStringLiteral("::ffff:")));
}

// Follows one service from start to stop through both channels, the notification socket and the
// prefixed lines on standard error, then starts a second server on the same store without the
// journal to compare the form of its lines.
void TestServerProcess::underAServiceManager()
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("zazirod-server.conf"));
    // The test does not make the lib folder, so the service has to.
    const QString database = dir.filePath(QStringLiteral("lib/zazirod.sqlite"));
    {
        // In a block of its own, so that the file is closed and complete before the server reads
        // it.
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# as the package's file, with a store of the test's own\ndatabase = " + QFile::encodeName(database) +
                "\nlisten = 127.0.0.1:0\nhash-ops = 1\nhash-mem = 8\n");
    }
    const QString socketPath = dir.filePath(QStringLiteral("notify"));
    NotifySocket notify(socketPath);
    QVERIFY(notify.bound());
    QProcess p;
    // Starts from the test's own environment, so that sh still finds its programs; the shell hands
    // NOTIFY_SOCKET on to the server through exec.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socketPath);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("sh"), asJournalStream({QStringLiteral("--config"), config}));
    // Ready once it listens: the line that says where comes before.
    QCOMPARE(notify.next(30), QByteArray("READY=1"));
    QString log;
    // The version and the paths are escaped because a dot in them would match any character. The
    // port is left open, as the configuration asks for port 0, and the multiline option ties ^ and
    // $ to single lines. <6> is the syslog level for information.
    const QRegularExpression started(
        QStringLiteral("^<6>zazirod-server %1 started; store: %2; listening on 127\\.0\\.0\\.1:(\\d+); mail: Maildir "
                       "%3/outbox/new; configuration: %4$")
            .arg(QRegularExpression::escape(QStringLiteral(ZAZ_VERSION)), QRegularExpression::escape(database),
                 QRegularExpression::escape(dir.filePath(QStringLiteral("lib"))), QRegularExpression::escape(config)),
        QRegularExpression::MultilineOption);
    // The condition is evaluated again and again: each time it appends what has arrived since, so
    // log keeps everything and a line that comes in two pieces is still matched.
    QTRY_VERIFY2(started.match(log += QString::fromUtf8(p.readAllStandardError())).hasMatch(), qPrintable(log));
    // An operator command with the same file finds the store the service made.
    QProcess list;
    list.start(QStringLiteral(ZAZ_SERVER_EXE), {QStringLiteral("--config"), config, QStringLiteral("list")});
    QVERIFY(list.waitForFinished(30000));
    QCOMPARE(list.exitCode(), 0);

    p.terminate();
    // The next message after READY=1, so nothing else may have been sent between the two.
    QCOMPARE(notify.next(30), QByteArray("STOPPING=1"));
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    log += QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("\n<6>stopping: 0 connection(s)")), qPrintable(log));
    // The last line of all: nothing may be logged after it.
    QVERIFY2(log.endsWith(QStringLiteral("\n<6>zazirod-server %1 stopped\n").arg(QStringLiteral(ZAZ_VERSION))),
             qPrintable(log));
    // Without the journal each line carries its time and level instead.
    ServerProcess plain(database);
    QVERIFY2(plain.start(), qPrintable(plain.log()));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z info: "
                                               "zazirod-server .* started; "),
                                QRegularExpression::MultilineOption)
                 .match(plain.log())
                 .hasMatch(),
             qPrintable(plain.log()));
}

// Status 2 is for mistakes in the options or the configuration, 4 for a store that does not open.
// /dev/null reads as an empty configuration, and no file can be made under /proc, not even by
// root.
void TestServerProcess::mistakesAreErrorsForTheJournal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::newRow("a bad option") << QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")}
                                  << "<3>zazirod-server: --listen takes ADDRESS:PORT" << 2;
    QTest::newRow("a configuration file that is not there")
        << QStringList{QStringLiteral("--config"), QStringLiteral("/nonexistent/zazirod-server.conf")}
        << "<3>zazirod-server: cannot read the configuration file /nonexistent/zazirod-server.conf" << 2;
    QTest::newRow("a store it cannot open")
        << QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"),
                       QStringLiteral("/proc/zazirod.sqlite"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
        << "<3>cannot open /proc/zazirod.sqlite" << 4;
}

void TestServerProcess::mistakesAreErrorsForTheJournal()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(int, code);
    // The lists in a folder of their own: they are read before the store is opened.
    QTemporaryDir lists;
    QProcess p;
    p.start(QStringLiteral("sh"), asJournalStream(args + QStringList{QStringLiteral("--data-dir"), lists.path()}));
    QVERIFY(p.waitForFinished(30000));
    const QString log = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), code);
    // At the very start of the output: no other line may come before the error, and <3> is the
    // syslog level for errors.
    QVERIFY2(log.startsWith(message), qPrintable(log));
}

void TestServerProcess::unreadableFilesAreConfigurationMistakes_data()
{
    // "@" stands for the test's folder; a null file: no configuration file.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no shop token file") << QByteArray() << QStringList{"--shop-token-file", "@/none"}
                                        << "<3>--shop-token-file: cannot read the shop token file @/none: No such file";
    QTest::newRow("a short shop token") << QByteArray() << QStringList{"--shop-token-file", "@/short"}
                                        << "<3>--shop-token-file: the shop token in @/short is shorter than 16";
    QTest::newRow("named in the configuration file")
        << QByteArray("# the shop\nshop-token-file = @/none\n") << QStringList{}
        << "<3>@/zazirod-server.conf:2: cannot read the shop token file @/none";
    QTest::newRow("a key it cannot read")
        << QByteArray() << QStringList{"--http", "127.0.0.1:0", "--http-cert", "@/cert.pem", "--http-key", "@/none"}
        << "<3>--http-key: cannot read @/none: No such file";
    QTest::newRow("no SMTP password file")
        << QByteArray() << QStringList{"--smtp", "smtp://127.0.0.1:1", "--smtp-starttls", "--smtp-user", "kayit",
                                       "--smtp-password-file", "@/none"}
        << "<3>--smtp-password-file: cannot read the SMTP password file @/none";
    // A list it cannot read or make: a console without its reasons could not refuse, and a
    // list in a folder that is not there is a mistake in its path.
    QTest::newRow("refusal reasons it cannot read") << QByteArray() << QStringList{"--refusal-reasons", "@/lists"}
                                                    << "<3>zazirod-server: cannot read @/lists";
    QTest::newRow("a list in a missing folder")
        << QByteArray() << QStringList{"--reserved-nicks", "@/none/reserved.txt"}
        << "<3>cannot create @/none/reserved.txt: the folder @/none does not exist";
    QTest::newRow("a data folder that is not there")
        << QByteArray("data-dir = @/none\n") << QStringList{}
        << "<3>cannot create @/none/refused-domains.txt: the folder @/none does not exist";
}

// Builds a folder holding a token that is too short, the beginning of a certificate and a folder
// where a list is expected; "none" is left out on purpose. Each row then breaks one setting, and
// the server has to name it and leave the folder as it was.
void TestServerProcess::unreadableFilesAreConfigurationMistakes()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Takes its text by value, so the row stays as it is. Every @ is replaced, in arguments, file
    // and message alike: "@/none" becomes the folder's path followed by "/none". A row can
    // therefore not use @ for anything else.
    const auto place = [&](QString text) { return text.replace(QLatin1Char('@'), dir.path()); };
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // "kisa" has 4 characters, below the 16 the message asks for.
    QVERIFY(write(QStringLiteral("short"), "kisa\n") && write(QStringLiteral("cert.pem"), "-----BEGIN CERTIFICATE-----\n"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("lists")));
    QString config = QStringLiteral("/dev/null");
    // Null and not empty is what counts: a row with QByteArray() gets /dev/null, any other its own
    // file.
    if (!file.isNull()) {
        config = dir.filePath(QStringLiteral("zazirod-server.conf"));
        QVERIFY(write(QStringLiteral("zazirod-server.conf"), place(QString::fromUtf8(file)).toUtf8()));
    }
    QStringList all{QStringLiteral("--config"), config, QStringLiteral("--database"),
                    dir.filePath(QStringLiteral("z.sqlite")), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    for (const QString &a : args)
        all << place(a);
    QProcess p;
    p.start(QStringLiteral("sh"), asJournalStream(all));
    QVERIFY(p.waitForFinished(30000));
    const QString log = QString::fromUtf8(p.readAllStandardError());
    // The usage status: a service manager does not start it again and again.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(log.contains(place(message)), qPrintable(log));
    // Told before anything was opened or made.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("z.sqlite"))));
    // The missing folder must not be made to get round the mistake.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("none"))));
}

void TestServerProcess::versionIsPrinted()
{
    QProcess p;
    // No store, no configuration, no libsodium is needed for it.
    p.start(QStringLiteral(ZAZ_SERVER_EXE), {QStringLiteral("--version"), QStringLiteral("--database"),
                                             QStringLiteral("/nonexistent/z.sqlite")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // Compared as a whole, so no further line may appear. The schema number comes from the store's
    // constant, so this test needs no change when the schema moves on.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("zazirod-server %1\nstore schema version %2\n")
                                                                .arg(QStringLiteral(ZAZ_VERSION))
                                                                .arg(server::Store::kSchemaVersion));
}

// Seeds the store and the mail folders with entries on both sides of each age limit before the
// server starts, then checks that only those past it are gone.
void TestServerProcess::deliveredMailIsPrunedWhileServing()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("z.sqlite"));
    QProcess init;
    // The init command makes the tables, so that rows can be inserted before any server has run.
    init.start(QStringLiteral(ZAZ_SERVER_EXE), {QStringLiteral("--config"), QStringLiteral("/dev/null"),
                                                QStringLiteral("--database"), database, QStringLiteral("init")});
    QVERIFY(init.waitForFinished(30000) && init.exitCode() == 0);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // With 30 days to keep, the row of 40 days has to go and the one of 20 has to stay. Both
        // have a delivery time, so they count as sent.
        for (int days : {40, 20})
            QVERIFY(q.exec(QStringLiteral("INSERT INTO outbox (recipient, message, created_at, delivered_at)"
                                          " VALUES ('A@B.COM', 'old', '%1', '%1')")
                               .arg(now.addDays(-days).toString(Qt::ISODateWithMs))));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    // Mail files: one written long ago, one lately; in tmp/, one left by a write that never
    // finished two days ago, and one being written now.
    const auto file = [&](const QString &sub, const QString &name, int daysAgo) {
        QDir().mkpath(dir.filePath(QStringLiteral("outbox/") + sub));
        QFile f(dir.filePath(QStringLiteral("outbox/%1/%2").arg(sub, name)));
        // Flushed before the time is set: bytes written out later, when the file closes, would set
        // the modification time back to now.
        return f.open(QIODevice::WriteOnly) && f.write("mail") == 4 && f.flush() &&
               f.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime);
    };
    // The limit of 30 days removes cur/old and keeps new/recent. tmp/unfinished goes at 2 days,
    // far below that limit, so unfinished files have a shorter one of their own, which tmp/writing
    // has not reached.
    QVERIFY(file(QStringLiteral("cur"), QStringLiteral("old"), 40) && file(QStringLiteral("new"), QStringLiteral("recent"), 20) &&
            file(QStringLiteral("tmp"), QStringLiteral("unfinished"), 2) && file(QStringLiteral("tmp"), QStringLiteral("writing"), 0));

    // No outbox is named, so the server uses the outbox folder beside the store, where the files
    // were just placed.
    ServerProcess server(database, {QStringLiteral("--keep-mail"), QStringLiteral("30")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QTRY_VERIFY2(server.log().contains(QStringLiteral("1 delivered mail(s) deleted from the store")), qPrintable(server.log()));
    QVERIFY2(server.log().contains(QStringLiteral("1 delivered mail file(s) deleted")), qPrintable(server.log()));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outbox/cur/old"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("outbox/new/recent"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("outbox/tmp/writing"))));
    QVERIFY2(server.log().contains(QStringLiteral("1 unfinished mail file(s) deleted")), qPrintable(server.log()));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outbox/tmp/unfinished"))));
    server.stop();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
    db.setDatabaseName(database);
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && q.next());
    // The row that is left is the one delivered 20 days ago.
    QCOMPARE(q.value(0).toInt(), 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "test_server_process.moc"
