// The staff console: staff accounts by operator command (the password never an argument, not
// echoed on a terminal), sessions in the store (only a token's hash kept, idle and age limits,
// throttled sign-ins), the working-day clock of the approval promise, the store's readings for
// the console's pages, and schema 5 over a store of the version before, on both stores; then
// the console's pages over real sockets against the real server: no session, a wrong CSRF
// token, wrong passwords, escaping, and the decisions changing the store and sending mail.
#include "Commands.h"
#include "HttpClient.h"
#include "Requests.h"
#include "ServerFixture.h"
#include "ServerProcess.h"

#include "server/console/Staff.h"
#include "server/console/WorkingDays.h"
#include "server/http/Templates.h"
#include "server/life/NickLife.h"
#include "server/store/LookAlike.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests the staff console on two levels. The lower tests call sessions, templates, the working-day
// clock and the store in this process, most with a ServerFixture whose clock they can move. The
// upper ones run the server's executable through Console and talk HTTP to it with Staff, which
// carries the session cookie and the CSRF token from one request to the next. Console::start()
// must succeed before port() is used, and Staff must have read a page before post() has a token.
// Many tests then open the server's store directly to see what a page really did.
const SecurityCodeAnswers kCode{"ABC", "ABC", "ABC", "01", "02", "1990", "ABC"};
const QByteArray kPassword = "uzun-bir-parola";

// A low hashing cost, so that adding an account takes little of a test's time. Callers put these
// options in front of the command's name.
QStringList cheapHash()
{
    return {QStringLiteral("--hash-ops"), QStringLiteral("1"), QStringLiteral("--hash-mem"), QStringLiteral("8")};
}

// The server's executable with `input` as its standard input (not a terminal).
Run runWithInput(const QStringList &args, const QByteArray &input)
{
    // Runs the real executable and not the command function, because how the password is read from
    // standard input is part of the test. The empty configuration keeps the machine's own settings
    // out.
    QProcess p;
    p.start(QStringLiteral(ZAZ_SERVER_EXE), QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null")} + args);
    Run r;
    if (!p.waitForStarted())
        return r;
    p.write(input);
    // Gives the server its end of input. Without it a server that reads on for more would wait
    // until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return r;
    // After a crash the exit code means nothing, so -1 stands for it and matches none of the
    // expected codes.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Reads the terminal's output until it holds `what`; all read so far.
bool readUntil(int fd, QByteArray &seen, const QByteArray &what)
{
    // The text read so far belongs to the caller and grows from call to call, so a word that came
    // with an earlier read is found at once, without waiting.
    QElapsedTimer t;
    t.start();
    while (!seen.contains(what) && t.elapsed() < 30000) {
        // Waits at most a second at a time, so that the thirty seconds' limit is looked at even
        // while the terminal stays silent.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) == 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // On Linux the reading end of a terminal gives an error once the child has closed its
        // side. That is the usual end here, and what was read before it stays in the caller's
        // array.
        if (n <= 0)
            return false;
        seen.append(buf, n);
    }
    return seen.contains(what);
}

// A store call that runs on the test's own connection.
server::console::StoreAccess on(server::Store &store)
{
    // The job runs at once on the calling thread, and the result says that it was run. The store
    // is held by reference and must outlive the function returned.
    return [&store](const std::function<void(server::Store &)> &job) {
        job(store);
        return true;
    };
}

QDateTime at(int day, int hour, int minute = 0)
{
    // Year and month are fixed, so a row needs only the day and the hour. The zone is part of the
    // value, since which day it is depends on it.
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone("Europe/Istanbul"));
}

// The real server with its console on an ephemeral loopback port, a staff account "ayse", and
// mail looked for often.
struct Console {
    // The order of these members matters: the paths are built from the folder and the process from
    // the paths. Destruction goes the other way, so the server's object is gone before its folder
    // is removed.
    QTemporaryDir dir;
    QString database = dir.filePath(QStringLiteral("z.sqlite"));
    QString outbox = dir.filePath(QStringLiteral("outbox"));
    ServerProcess process;

    // Port 0 lets the system pick a free port, which httpPort() tells later, so servers of several
    // runs do not collide. The extra options come last, after the standing ones.
    explicit Console(const QStringList &extra = {})
        : process(database, listsIn(dir.path()) +
                                QStringList{QStringLiteral("--outbox"), outbox, QStringLiteral("--http"),
                                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--mail-poll"),
                                            QStringLiteral("100"), QStringLiteral("--refusal-reasons"),
                                            dir.filePath(QStringLiteral("reasons.txt"))} +
                                extra)
    {
    }
    bool start()
    {
        // The steps run in this order and stop at the first failure. The account is added once the
        // server is up, so the command finds the store there. No init command is run by these
        // tests themselves.
        return process.start() && process.httpPort() != 0 &&
               runWithInput(QStringList{QStringLiteral("--database"), database} + cheapHash() +
                                QStringList{QStringLiteral("add-staff"), QStringLiteral("ayse")},
                            kPassword)
                       .code == 0;
    }
    quint16 port() const { return process.httpPort(); }

    // An application as far as confirmed, written beside the running server.
    bool confirmed(const QByteArray &nick, const QByteArray &mail)
    {
        // Opens a connection of its own for each call, as another process beside the server would,
        // and closes it at the end.
        server::Store store;
        QString error;
        if (!store.open(database, 5000, &error))
            return false;
        server::NewApplication a;
        a.nick = nick;
        a.mail = mail;
        a.passwordHash = a.codeHash = "h";
        // The bytes are Windows-1254: 0xFE is ş and the 0xDD below is İ. The literal is split
        // because "e" is a hexadecimal digit and would otherwise be read as part of the escape.
        // valuesAreEscaped expects to see Ayşe and İzmir.
        a.firstName = "Ay\xFE" "e";
        a.city = "\xDDzmir";
        a.age = 30;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Confirmation is tried only after a successful registration, and the caller gets true
        // only when both went through.
        return registerResult(store.registerApplication(
                   a, mail, now, [](qint64) { return QByteArray("Subject: test\r\n\r\ntest\r\n"); })) ==
                   server::Store::RegisterResult::Registered &&
               store.confirm(nick, mail, now, now.addDays(-1)) == server::Store::ConfirmResult::Confirmed;
    }
    // Gives the text of the error when the store cannot be opened, so that a comparison with a
    // state shows the reason. A nick without an application gives an empty text.
    QString state(const QByteArray &nick)
    {
        server::Store store;
        QString error;
        if (!store.open(database, 5000, &error))
            return error;
        const auto apps = store.applicationsOf(nick);
        return apps && !apps->empty() ? apps->front().state : QString();
    }
    // The bodies of the mails written so far with this subject, waiting for `count` of them.
    QStringList mails(const QString &subject, int count = 1)
    {
        QStringList out;
        // The subject as the mail carries it: one encoded word of Base64 over UTF-8. Only a mail
        // with exactly this header counts, so a subject split into several words would not be
        // found.
        const QByteArray header = "Subject: =?UTF-8?B?" + subject.toUtf8().toBase64() + "?=";
        // The caller compares what came: a missing mail shows there.
        (void)QTest::qWaitFor(
            [&] {
                // The function is called again and again while waiting, so the list starts afresh
                // each time. Otherwise a mail would be counted once for each look.
                out.clear();
                const QDir folder(outbox + QStringLiteral("/new"));
                // QDir::Time alone puts the newest first; reversed, the bodies come back oldest
                // first.
                for (const QString &name : folder.entryList(QDir::Files, QDir::Time | QDir::Reversed)) {
                    QFile f(folder.filePath(name));
                    if (f.open(QIODevice::ReadOnly)) {
                        const QByteArray m = f.readAll();
                        if (m.contains(header))
                            out << QString::fromUtf8(m.mid(m.indexOf("\r\n\r\n") + 4));
                    }
                }
                return out.size() >= count;
            },
            20000);
        return out;
    }
};

// A browser of the console: its cookies and the CSRF token of the last page it read.
struct Staff {
    quint16 port = 0;
    QHostAddress from = {};
    QByteArray session = {}; // the session cookie's value
    QByteArray csrf = {};
    HttpReply last = {};
    bool tls = false;

    QList<QByteArray> cookies() const
    {
        // Without a session no header is sent at all, which is not the same request as one with an
        // empty cookie.
        return session.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{"Cookie: zaz_oturum=" + session};
    }
    // Reads a page as the signed-in browser would and remembers the token of its form. It does not
    // follow a redirect: tests look at the location and ask for it themselves.
    HttpReply get(const QByteArray &path)
    {
        last = httpRaw(port, httpRequest("GET", path, {}, {}, cookies()), tls, from);
        static const QRegularExpression token(QStringLiteral("name=\"csrf\" value=\"([^\"]+)\""));
        const auto m = token.match(QString::fromUtf8(last.body));
        // A page without a form leaves the earlier token in place, so a later post() still sends
        // the last one seen.
        if (m.hasMatch())
            csrf = m.captured(1).toLatin1();
        return last;
    }
    // A form as the page sends it, with the session's CSRF token unless it is given.
    HttpReply post(const QByteArray &path, QList<std::pair<QByteArray, QString>> fields, bool withCsrf = true)
    {
        // Left out when a test wants to send no token or puts a foreign one among the fields
        // itself.
        if (withCsrf)
            fields.prepend({"csrf", QString::fromLatin1(csrf)});
        last = httpRaw(port, httpRequest("POST", path, formBody(fields), "application/x-www-form-urlencoded", cookies()),
                       tls, from);
        return last;
    }
    // The sign-in form read, filled and sent; the reply to the sending.
    HttpReply signIn(const QString &name, const QByteArray &password, const QList<QByteArray> &headers = {})
    {
        // The form has to be read first: it brings a cookie and a token that belong together, and
        // the POST must return both. get() stores the token in csrf, and the cookie is taken from
        // the reply here.
        const HttpReply form = get("/konsol/giris");
        const QByteArray formCookie = form.cookie("zaz_giris");
        last = httpRaw(port,
                       httpRequest("POST", "/konsol/giris",
                                   formBody({{"csrf", QString::fromLatin1(csrf)},
                                             {"sonra", QStringLiteral("/konsol")},
                                             {"ad", name},
                                             {"parola", QString::fromUtf8(password)}}),
                                   "application/x-www-form-urlencoded",
                                   QList<QByteArray>{"Cookie: zaz_giris=" + formCookie} + headers),
                       tls, from);
        // A refused sign-in sets no session cookie, so an earlier session, or none, is kept. Tests
        // use that to see that nothing was opened.
        if (!last.cookie("zaz_oturum").isEmpty())
            session = last.cookie("zaz_oturum");
        return last;
    }
};

} // namespace

// The slots with addDriverRows() run once for each store driver, SQLite and PostgreSQL, because
// the SQL underneath may differ. Those further down speak to a server process and, apart from
// pagesNeedASession, start one of their own for each test.
class TestServerConsole : public QObject {
    Q_OBJECT
private slots:
    void staffCommands_data();
    void staffCommands();
    void passwordFromATerminalIsNotEchoed();
    void removingStaffEndsItsSessions_data() { addDriverRows(); }
    void removingStaffEndsItsSessions();
    void signInAndSessions_data() { addDriverRows(); }
    void signInAndSessions();
    void signInThrottled_data();
    void signInThrottled();
    void signInHashesAtALowerPriority();
    void tokensCompare();
    void templateRowsAndSections();
    void workingDays_data();
    void workingDays();
    void queueAndSearch_data() { addDriverRows(); }
    void queueAndSearch();
    void mailsAndOutbox_data() { addDriverRows(); }
    void mailsAndOutbox();
    void membersWithPointsAndTransfers_data() { addDriverRows(); }
    void membersWithPointsAndTransfers();
    void previousSchemaGetsStaff_data() { addDriverRows(); }
    void previousSchemaGetsStaff();

    // Over HTTP, against the real server.
    void pagesNeedASession_data();
    void pagesNeedASession();
    void signInCookieAndCsrf();
    void wrongPasswordsThrottled();
    void wrongPasswordsAtOnceAreCountedFirst();
    void valuesAreEscaped();
    void decisionsChangeTheStoreAndMail();
    void failingMailSentAgain();
    void idleSessionGoesBackToSignIn();
    void cookiesAreSecureOverTls();
};

// The order of the rows is part of the test. The first adds ayse, which the third then finds
// taken; the second adds veli, whom the last rows remove once and then in vain.
void TestServerConsole::staffCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::newRow("added") << QStringList{QStringLiteral("add-staff"), QStringLiteral("Ayse")} << kPassword + "\n" << 0
                           << "staff account ayse added";
    // The password is whatever comes before a line end or before the end of the input, so a script
    // need not send a line end.
    QTest::newRow("no line end") << QStringList{QStringLiteral("add-staff"), QStringLiteral("veli")} << kPassword << 0
                                 << "staff account veli added";
    // Names are folded to small letters: Ayse was stored as ayse, and AYSE is that same account.
    QTest::newRow("the name taken, in other letters")
        << QStringList{QStringLiteral("add-staff"), QStringLiteral("AYSE")} << kPassword + "\n"
        << int(server::ExitRefused) << "there is a staff account ayse already";
    QTest::newRow("no password") << QStringList{QStringLiteral("add-staff"), QStringLiteral("can")} << QByteArray()
                                 << int(server::ExitBadInput) << "gave none";
    // An empty line is a password that is too short, while no input at all is reported as none
    // given.
    QTest::newRow("an empty line") << QStringList{QStringLiteral("add-staff"), QStringLiteral("can")} << QByteArray("\n")
                                   << int(server::ExitBadInput) << "at least 10 characters";
    // Ten bytes but eight characters.
    QTest::newRow("short") << QStringList{QStringLiteral("add-staff"), QStringLiteral("can")}
                           << QStringLiteral("kısaşifr").toUtf8() + "\n" << int(server::ExitBadInput)
                           << "at least 10 characters";
    // The comparison ignores case: the password differs from the name in its capitals only.
    QTest::newRow("the name as password") << QStringList{QStringLiteral("add-staff"), QStringLiteral("mehmet.can")}
                                          << QByteArray("Mehmet.Can\n") << int(server::ExitBadInput)
                                          << "must not be the name";
    QTest::newRow("too long") << QStringList{QStringLiteral("add-staff"), QStringLiteral("can")}
                              << QByteArray(2000, 'x') + "\n" << int(server::ExitBadInput) << "at most 1024 bytes";
    // Decisions are recorded under a staff member's name, so a name that already marks another
    // actor would make the record ambiguous. It is refused as wrong usage before any account is
    // made.
    QTest::newRow("another actor's name") << QStringList{QStringLiteral("add-staff"), QStringLiteral("Shop")}
                                          << kPassword + "\n" << int(server::ExitUsage) << "names another actor";
    QTest::newRow("a blank in the name") << QStringList{QStringLiteral("add-staff"), QStringLiteral("ay se")}
                                         << kPassword + "\n" << int(server::ExitUsage) << "holds only letters";
    // A password among the arguments could be read in the system's list of processes, so it is
    // taken as one word too many and not used.
    QTest::newRow("a password argument")
        << QStringList{QStringLiteral("add-staff"), QStringLiteral("can"), QString::fromLatin1(kPassword)}
        << QByteArray() << int(server::ExitUsage) << "add-staff takes NAME";
    QTest::newRow("listed") << QStringList{QStringLiteral("list-staff")} << QByteArray() << 0 << "ayse\t";
    // Nobody has signed in as veli, so no session ends. removingStaffEndsItsSessions has the case
    // with sessions.
    QTest::newRow("removed") << QStringList{QStringLiteral("remove-staff"), QStringLiteral("Veli")} << QByteArray()
                             << 0 << "staff account veli removed; 0 session(s) ended";
    QTest::newRow("removed before") << QStringList{QStringLiteral("remove-staff"), QStringLiteral("veli")}
                                    << QByteArray() << int(server::ExitRefused) << "no staff account veli";
}

void TestServerConsole::staffCommands()
{
    // The rows run in turn on one store.
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, said);
    // Static, so that folder and store last from row to row. A row that builds on an earlier one
    // therefore cannot be run alone.
    static QTemporaryDir dir;
    static const QString database = dir.filePath(QStringLiteral("zazirod.sqlite"));
    // Only the first row finds no file and creates the store; the later ones work on what the
    // earlier ones left.
    if (!QFileInfo::exists(database))
        QCOMPARE(command({QStringLiteral("--database"), database, QStringLiteral("init")}).code, 0);
    const Run r = runWithInput(QStringList{QStringLiteral("--database"), database} + cheapHash() + args, input);
    QVERIFY2(r.code == code, qPrintable(r.out + r.err));
    QVERIFY2((r.out + r.err).contains(said), qPrintable(r.out + r.err));
    // The password is never written anywhere the operator's output goes.
    QVERIFY(!(r.out + r.err).contains(QString::fromLatin1(kPassword)));
    server::Store store;
    QString error;
    QVERIFY(store.open(database, 1000, &error));
    const auto accounts = store.staffAccounts();
    QVERIFY(accounts);
    for (const server::StaffAccount &a : *accounts) {
        // Two levels: the outer result tells whether the store answered, the inner whether there
        // is such an account.
        const auto account = *store.staff(a.name);
        QVERIFY(account && account->passwordHash.startsWith("$argon2id$"));
        // Checked after each row over the accounts that exist, so a line end kept as part of a
        // password would be noticed at once.
        QVERIFY(server::Hasher::verify(account->passwordHash, kPassword));
    }
}

void TestServerConsole::passwordFromATerminalIsNotEchoed()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("zazirod.sqlite"));
    QCOMPARE(command({QStringLiteral("--database"), database, QStringLiteral("init")}).code, 0);
    // Runs add-staff on a terminal of its own, types the two passwords when asked and returns the
    // exit code, or -1 when it did not get that far. What the terminal showed is added to seen.
    const auto addOnTerminal = [&](const QByteArray &first, const QByteArray &second, QByteArray &seen) {
        QByteArrayList args{ZAZ_SERVER_EXE, "--config", "/dev/null", "--database", database.toUtf8()};
        for (const QString &a : cheapHash())
            args << a.toUtf8();
        args << "add-staff" << "ayse";
        std::vector<char *> argv;
        // The pointers lead into the arrays of args, which must not change from here until the
        // child has started. The null pointer added after the loop ends the list, as execv
        // requires.
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int terminal = -1;
        // The child gets the new terminal as its standard input, output and error, so the server
        // finds a person to ask and prompts twice. The parent reads and types at the other end.
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            // Returns only when the program could not be started. _exit then leaves at once,
            // without running the exit handlers or flushing the buffers copied from the test's
            // process.
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (child < 0)
            return -1;
        // Waits for the prompt before typing. Characters sent earlier could arrive while the
        // terminal still echoes, and the password would then appear in the output.
        const bool asked = readUntil(terminal, seen, "Password: ");
        if (asked) {
            ::write(terminal, first.constData(), size_t(first.size()));
            if (readUntil(terminal, seen, "again: "))
                ::write(terminal, second.constData(), size_t(second.size()));
        }
        // The byte looked for is not expected in the output, so reading goes on until the terminal
        // closes. The child can thus finish writing before it is waited for.
        readUntil(terminal, seen, "\x01"); // the rest, until the terminal closes
        int status = 0;
        waitpid(child, &status, 0);
        ::close(terminal);
        return asked && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    QByteArray seen;
    // Different passwords are bad input and leave no account behind, which is why the same name
    // can be added in the next run.
    QCOMPARE(addOnTerminal(kPassword + "\n", "baska-bir-parola\n", seen), int(server::ExitBadInput));
    QVERIFY2(seen.contains("the two passwords differ"), seen.constData());
    // Needed because readUntil looks through what was read before: the old prompts would be found
    // at once and the passwords typed too early.
    seen.clear();
    QCOMPARE(addOnTerminal(kPassword + "\n", kPassword + "\n", seen), 0);
    QVERIFY2(seen.contains("staff account ayse added"), seen.constData());
    // Holds the whole output of the second run, from the first prompt to the terminal's closing,
    // so an echo at either prompt would show.
    QVERIFY2(!seen.contains(kPassword), seen.constData());
    server::Store store;
    QString error;
    QVERIFY(store.open(database, 1000, &error));
    const auto account = *store.staff(QStringLiteral("ayse"));
    QVERIFY(account && server::Hasher::verify(account->passwordHash, kPassword));
}

// Opens two sessions for one account and one for another, removes the first account by command and
// looks at all three tokens again. Only the sessions of the removed account may end.
void TestServerConsole::removingStaffEndsItsSessions()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    QCOMPARE(f.store.addStaff(QStringLiteral("ayse"), *f.hasher.hash(kPassword), f.now), server::Store::StaffResult::Done);
    QCOMPARE(f.store.addStaff(QStringLiteral("veli"), *f.hasher.hash(kPassword), f.now), server::Store::StaffResult::Done);
    server::console::SessionSettings s;
    s.cost = server::HashCost::minimum();
    server::console::StaffSessions sessions(s);
    std::vector<QByteArray> tokens;
    for (const char *who : {"ayse", "ayse", "veli"}) {
        const auto in = sessions.signIn(on(f.store), QString::fromLatin1(who), kPassword, QHostAddress::LocalHost);
        QCOMPARE(in.result, server::console::StaffSessions::SignIn::Opened);
        tokens.push_back(in.token);
    }
    // Removal goes through the operator's command on the database's path, not through the
    // fixture's store, so the sessions object must notice it from the stored data.
    const Run r = command({QStringLiteral("--database"), f.databasePath(), QStringLiteral("remove-staff"),
                           QStringLiteral("ayse")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("2 session(s) ended")), qPrintable(r.out));
    // Starts as true, so the call has to clear it. That tells an ended session from a store that
    // could not be asked, which would give no session either.
    bool fault = true;
    QVERIFY(!sessions.session(on(f.store), tokens[0], &fault));
    QVERIFY(!fault);
    QVERIFY(!sessions.session(on(f.store), tokens[1], &fault));
    QCOMPARE(sessions.session(on(f.store), tokens[2], &fault)->name, QStringLiteral("veli"));
}

// Follows sessions through their life with a clock the test moves: refused and opened sign-ins,
// what the store keeps, the idle limit, the age limit and signing out.
void TestServerConsole::signInAndSessions()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    QCOMPARE(f.store.addStaff(QStringLiteral("ayse"), *f.hasher.hash(kPassword), f.now), server::Store::StaffResult::Done);
    QCOMPARE(f.store.addStaff(QStringLiteral("ayse"), *f.hasher.hash(kPassword), f.now),
             server::Store::StaffResult::Exists);
    server::console::SessionSettings s;
    // Today's cost is not the accounts' (the operator changed it): an unknown name is checked
    // at the accounts' cost, so that it takes as long as a known one.
    s.cost = {4, 32 * 1024 * 1024};
    // Ten minutes idle and one hour in all. The steps of 590, 601 and 70 seconds below are chosen
    // around these two limits.
    s.idleTimeoutSecs = 600;
    s.maxAgeSecs = 3600;
    // The clock reads the fixture's time on each call, so changing f.now moves the sessions' time
    // without any waiting.
    server::console::StaffSessions sessions(s, [&] { return f.now; });
    using In = server::console::StaffSessions::SignIn;
    // A wrong password and an unknown name must end in the same result, so that a caller cannot
    // learn from it which accounts exist.
    QCOMPARE(sessions.signIn(on(f.store), QStringLiteral("ayse"), "yanlis-parola", QHostAddress::LocalHost).result,
             In::Refused);
    QCOMPARE(sessions.signIn(on(f.store), QStringLiteral("kimse"), kPassword, QHostAddress::LocalHost).result,
             In::Refused);
    QCOMPARE(sessions.standInCost().ops, server::HashCost::minimum().ops);
    QCOMPARE(sessions.standInCost().memBytes, server::HashCost::minimum().memBytes);
    // Blanks around the name and capital letters do not matter; the session bears the name as it
    // is stored.
    const auto in = sessions.signIn(on(f.store), QStringLiteral(" AYSE "), kPassword, QHostAddress::LocalHost);
    QCOMPARE(in.result, In::Opened);
    QCOMPARE(in.session.name, QStringLiteral("ayse"));
    QCOMPARE(in.token.size(), 43);
    // The CSRF token is written into pages, so it must not be the session's token: whoever saw the
    // page would have the session as well.
    QVERIFY(in.session.csrfToken.size() >= 43 && in.session.csrfToken != in.token);

    // The store has the token's hash, never the token.
    const QString table = driver == Driver::SQLite
                              ? [&] {
                                    // A plain connection under another name reads the columns as
                                    // they lie in the file, without the store's code in between.
                                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
                                    db.setDatabaseName(f.databasePath());
                                    db.open();
                                    QSqlQuery q(db);
                                    QString all;
                                    q.exec(QStringLiteral("SELECT token_hash, csrf_token, address FROM staff_sessions"));
                                    while (q.next())
                                        all += q.value(0).toString() + q.value(1).toString() + q.value(2).toString();
                                    return all;
                                }()
                              : testCluster().psql(f.databasePath().section(QLatin1Char('/'), -1),
                                                   QStringLiteral("SELECT token_hash, csrf_token, address FROM staff_sessions"));
    // Done after the function above has returned, when its connection and query are gone; Qt warns
    // when a connection in use is removed. With PostgreSQL the name was never added and the call
    // has no effect.
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    QVERIFY2(table.contains(QString::fromLatin1(server::console::sessionTokenHash(in.token))), qPrintable(table));
    // Together with the hash found in the line before: someone who reads the table gets nothing
    // that could be sent as a cookie.
    QVERIFY(!table.contains(QString::fromLatin1(in.token)));
    QVERIFY(table.contains(QStringLiteral("127.0.0.1")));

    // Each use moves the idle time-out on; an idle session ends, and stays ended.
    bool fault = true;
    // Three steps of 590 seconds are 1770 in all, far beyond the idle limit of 600. The session
    // lives only if each use moves the limit on, while the hour's limit is not reached yet.
    for (int i = 0; i < 3; ++i) {
        f.now = f.now.addSecs(590);
        const auto live = sessions.session(on(f.store), in.token, &fault);
        QVERIFY(live && !fault);
        QCOMPARE(live->csrfToken, in.session.csrfToken);
        QCOMPARE(live->lastUsedAt, f.now);
    }
    f.now = f.now.addSecs(601);
    QVERIFY(!sessions.session(on(f.store), in.token, &fault));
    // Back within the limit, the session would be valid if it had only been judged by the clock.
    // That it stays away shows that it was ended for good at the first look.
    f.now = f.now.addSecs(-601);
    QVERIFY(!sessions.session(on(f.store), in.token, &fault));
    QVERIFY(!fault);

    // However busy, it ends when it is too old.
    const auto busy = sessions.signIn(on(f.store), QStringLiteral("ayse"), kPassword, QHostAddress::LocalHost);
    // Six uses come to 3540 seconds, still within the hour of 3600.
    for (int i = 0; i < 6; ++i) {
        f.now = f.now.addSecs(590);
        QVERIFY(sessions.session(on(f.store), busy.token, &fault));
    }
    // Now 3610 seconds after signing in but only 70 after the last use, so it is the age and not
    // the idle time that ends the session.
    f.now = f.now.addSecs(70);
    QVERIFY(!sessions.session(on(f.store), busy.token, &fault));

    // Signed out: gone. A made-up or cut token is no session.
    const auto again = sessions.signIn(on(f.store), QStringLiteral("ayse"), kPassword, QHostAddress::LocalHost);
    QVERIFY(sessions.session(on(f.store), again.token, &fault));
    // A token cut by one character and, in the next line, one of the right length that was never
    // given out. Neither may be taken for a session or reported as a fault of the store.
    QVERIFY(!sessions.session(on(f.store), again.token.chopped(1), &fault));
    QVERIFY(!sessions.session(on(f.store), QByteArray(43, 'A'), &fault));
    QVERIFY(sessions.signOut(on(f.store), again.token));
    QVERIFY(!sessions.session(on(f.store), again.token, &fault));
    QVERIFY(!fault);
}

// A password is checked on a thread of lower priority (nice 10): under a flood of sign-ins the
// listener's other pages and the wizard's port come first on the cores.
void TestServerConsole::signInHashesAtALowerPriority()
{
    ServerFixture f;
    // A cost high enough that one check lasts long, so that the watching thread has time to see
    // the changed priority.
    const server::HashCost slow{2, 128 * 1024 * 1024};
    QCOMPARE(f.store.addStaff(QStringLiteral("ayse"), *server::Hasher(slow).hash(kPassword), f.now),
             server::Store::StaffResult::Done);
    server::console::StaffSessions sessions({}, [&] { return f.now; });
    // Collects the nice value of each thread in this process. On Linux it belongs to a thread and
    // not to the whole process, and /proc/self/task has a folder for each one.
    const auto niceValues = [] {
        QList<int> found;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
            // A thread may end between the listing and the opening of its file; it is then left
            // out.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // The fields after the name in parentheses, from the state on; nice is the 19th of all.
            const QByteArray line = stat.readAll();
            // The thread's name may hold blanks and parentheses itself, so the split starts after
            // the last closing one. The first field left is then the third of the line, which puts
            // the nineteenth at index 16.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 16)
                found << fields[16].toInt();
        }
        return found;
    };
    // Must hold first: if a thread had this value already, seeing it later would prove nothing.
    QVERIFY(!niceValues().contains(10));
    // The store's connection is this thread's: the sign-in runs here, the looking on another.
    std::atomic<bool> done{false};
    std::atomic<bool> seen{false};
    std::thread looking([&] {
        // Ends as soon as the value was seen, so a later look cannot overwrite a true result with
        // false.
        while (!done && !seen)
            seen = niceValues().contains(10);
    });
    // A wrong password does as well as the right one, because it has to be hashed before it can be
    // refused.
    const auto in = sessions.signIn(on(f.store), QStringLiteral("ayse"), "yanlis-parola", QHostAddress::LocalHost);
    // Set before the join, or the watching thread would go on for ever if it had seen nothing. The
    // checks come after the join because a failing one leaves the function.
    done = true;
    looking.join();
    QCOMPARE(in.result, server::console::StaffSessions::SignIn::Refused);
    QVERIFY(seen);
}

void TestServerConsole::signInThrottled_data()
{
    // Three wrong passwords for one account, five from one address.
    QTest::addColumn<QStringList>("wrong");    // each "name@address" signs in wrongly once
    QTest::addColumn<QString>("then");         // then the right password as "name@address"
    QTest::addColumn<bool>("throttled");
    // One below the account's limit of three, and each from a different address, so neither count
    // is reached.
    QTest::newRow("two wrong: still let in") << QStringList{"ayse@127.0.0.1", "ayse@127.0.0.2"} << "ayse@127.0.0.3"
                                             << false;
    // Each address has a single failure, so only the account's count can stop the last sign-in.
    // AYSE counts towards the same account as ayse.
    QTest::newRow("three for the account, from anywhere")
        << QStringList{"ayse@127.0.0.1", "ayse@127.0.0.2", "AYSE@127.0.0.3"} << "ayse@127.0.0.4" << true;
    // Shows that the three failures are booked on ayse alone: veli, from an address without any,
    // is let in.
    QTest::newRow("another account is not held up")
        << QStringList{"ayse@127.0.0.1", "ayse@127.0.0.2", "ayse@127.0.0.3"} << "veli@127.0.0.4" << false;
    // These names have no accounts, so failures for unknown names must count for the address too.
    // Each name fails once, far from the account's limit.
    QTest::newRow("five from one address, any names")
        << QStringList{"a@127.0.0.9", "b@127.0.0.9", "c@127.0.0.9", "d@127.0.0.9", "e@127.0.0.9"} << "veli@127.0.0.9"
        << true;
    // Five hosts that share the first 64 bits count together, so the sixth is held up although it
    // has not failed itself. Counted one by one, an owner of such a network could go on with new
    // addresses.
    QTest::newRow("an IPv6 /64 is one address")
        << QStringList{"a@2001:db8::1", "b@2001:db8::2", "c@2001:db8::3", "d@2001:db8::4", "e@2001:db8::5"}
        << "veli@2001:db8::6" << true;
}

void TestServerConsole::signInThrottled()
{
    QFETCH(QStringList, wrong);
    QFETCH(QString, then);
    QFETCH(bool, throttled);
    ServerFixture f;
    for (const char *name : {"ayse", "veli"})
        QCOMPARE(f.store.addStaff(QString::fromLatin1(name), *f.hasher.hash(kPassword), f.now),
                 server::Store::StaffResult::Done);
    // Low limits keep the rows short: three failures for an account, five for an address.
    server::console::SessionSettings s;
    s.cost = server::HashCost::minimum();
    s.accountFailures = 3;
    s.addressFailures = 5;
    server::console::StaffSessions sessions(s);
    using In = server::console::StaffSessions::SignIn;
    // Splits "name@address" at the sign and signs in from that address. An IPv6 address holds no
    // such sign, so the second part is whole.
    const auto signIn = [&](const QString &who, const QByteArray &password) {
        return sessions.signIn(on(f.store), who.section(QLatin1Char('@'), 0, 0), password,
                               QHostAddress(who.section(QLatin1Char('@'), 1)));
    };
    for (const QString &w : wrong)
        QCOMPARE(signIn(w, "yanlis-parola").result, In::Refused);
    // The password is right here, so only the count of failures decides. Throttled is a result of
    // its own, different from Refused.
    QCOMPARE(signIn(then, kPassword).result, throttled ? In::Throttled : In::Opened);
}

void TestServerConsole::templateRowsAndSections()
{
    using server::http::TemplateValues;
    // Renders the box of mails around the given rows. The outer values are set after the list and
    // include a nick of their own, so a row that wrongly took it would show it.
    const auto mails = [](std::vector<TemplateValues> rows) {
        TemplateValues box;
        box.flag(QStringLiteral("withNick"), true)
            .flag(QStringLiteral("hasMails"), !rows.empty())
            .list(QStringLiteral("mails"), std::move(rows))
            .text(QStringLiteral("csrf"), QStringLiteral("tok"))
            .text(QStringLiteral("geri"), QStringLiteral("/konsol/posta"))
            .text(QStringLiteral("nick"), QStringLiteral("DIŞARIDAKİ")); // the page around the rows
        return server::http::renderTemplate(QStringLiteral("staff-mails"), box);
    };
    // A complete row; only nick, subject and the undelivered flag vary, as these are what the
    // checks below look at.
    const auto row = [](const QString &nick, const QString &subject, bool undelivered) {
        return TemplateValues()
            .text(QStringLiteral("nick"), nick)
            .text(QStringLiteral("nickUrl"), QStringLiteral("/konsol/nick/") + nick)
            .text(QStringLiteral("rowClass"), undelivered ? QStringLiteral("waiting") : QStringLiteral("sent"))
            .text(QStringLiteral("subject"), subject)
            .text(QStringLiteral("recipient"), QStringLiteral("a@b.c"))
            .text(QStringLiteral("created"), QStringLiteral("01.02.2026 10:00"))
            .text(QStringLiteral("state"), QStringLiteral("-"))
            .flag(QStringLiteral("undelivered"), undelivered)
            .text(QStringLiteral("id"), QStringLiteral("7"));
    };
    // The first row tries markup in a value. The second has a nick that is set but empty, which
    // must win over the nick of the page around it.
    const QString html = mails({row(QStringLiteral("@BIR"), QStringLiteral("<script>x</script>"), true),
                                row(QString(), QStringLiteral("İkinci"), false)});
    // One row each, its values escaped; the outer values reach a row only where it has none.
    QCOMPARE(html.count(QStringLiteral("<tr class=")), 2);
    QVERIFY2(html.contains(QStringLiteral("&lt;script&gt;x&lt;/script&gt;")) && !html.contains(QStringLiteral("<script>")),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("<a class=\"nick\" href=\"/konsol/nick/@BIR\">@BIR</a>")));
    QVERIFY(!html.contains(QStringLiteral("DIŞARIDAKİ")));
    // The button to send again belongs to the section for undelivered mail, so of two rows just
    // one has it.
    QCOMPARE(html.count(QStringLiteral("Şimdi yeniden gönder")), 1);
    // The rows set no such value, so the token in the form comes from the scope around them.
    QVERIFY(html.contains(QStringLiteral("<input type=\"hidden\" name=\"csrf\" value=\"tok\">")));
    // A marker left in the page would mean a section or a value that was not replaced.
    QVERIFY(!html.contains(QStringLiteral("{{")));
    // No rows: the inverted section.
    QCOMPARE(mails({}), QStringLiteral("<p class=\"empty\">Yok.</p>"));
    // A name no scope has shows nothing and is logged.
    QTest::ignoreMessage(QtWarningMsg, "template staff-banner: no text value altcodes");
    // The missing value leaves its element empty and does not stop the page. The warning announced
    // before must really come from this call, or Qt Test reports a failure.
    QCOMPARE(server::http::renderTemplate(QStringLiteral("staff-banner"), TemplateValues().text(QStringLiteral("nick"), QStringLiteral("N"))),
             QStringLiteral("<div class=\"nick-big\">N</div><p class=\"altcodes\">Alt kodları: <kbd></kbd></p>"));
}

void TestServerConsole::tokensCompare()
{
    using server::console::sameToken;
    QVERIFY(sameToken("abcdef", "abcdef"));
    QVERIFY(!sameToken("abcdef", "abcdeg"));
    QVERIFY(!sameToken("abcdef", "abcde"));
    // Two empty tokens must not match: a request without a cookie and without the form's field
    // would otherwise pass as agreeing with itself.
    QVERIFY(!sameToken("", ""));
}

// Each row has a start, an end, the weekday seconds between them and the moment 24 such hours have
// passed. Days are those of December 2026, from Tuesday the 1st.
void TestServerConsole::workingDays_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QDateTime>("due"); // 24 hours of weekdays after `from`
    // 4 December 2026 is a Friday.
    QTest::newRow("within a weekday") << at(1, 9) << at(1, 17) << qint64(8 * 3600) << at(2, 9);
    // Six hours are left of Friday and seventeen have passed on Monday, which makes 23. One more
    // completes the promise, so it is due on Monday at 18:00.
    QTest::newRow("Friday evening to Monday, the weekend not counted")
        << at(4, 18) << at(7, 17) << qint64(23 * 3600) << at(7, 18);
    // Nothing counts before Monday 00:00, so ten hours have passed by 10:00 and the 24 are full
    // when Tuesday starts.
    QTest::newRow("confirmed on Saturday: Monday starts the clock")
        << at(5, 10) << at(7, 10) << qint64(10 * 3600) << at(8, 0);
    // Seven days on the calendar with one Saturday and one Sunday among them leave five.
    QTest::newRow("a whole week") << at(1, 12) << at(8, 12) << qint64(5 * 24 * 3600) << at(2, 12);
    // Istanbul is three hours ahead of UTC, so the start is Saturday 01:30 there. Judged by the
    // UTC date, ninety minutes of Friday would be counted too.
    QTest::newRow("Friday 22:30 UTC is Saturday in Istanbul")
        << QDateTime(QDate(2026, 12, 4), QTime(22, 30), Qt::UTC) << at(7, 1) << qint64(3600) << at(8, 0);
    // An end before the start gives zero and not a negative number of seconds.
    QTest::newRow("not later") << at(2, 12) << at(2, 11) << qint64(0) << at(3, 12);
}

void TestServerConsole::workingDays()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(qint64, seconds);
    QFETCH(QDateTime, due);
    const QTimeZone zone("Europe/Istanbul");
    // The two functions are checked against each other's view: one counts the time gone by, the
    // other finds the end of the promise. Both are given the zone, since weekdays begin and end by
    // local midnight.
    QCOMPARE(server::console::workingSeconds(from, to, zone), seconds);
    QCOMPARE(server::console::afterWorkingSeconds(from, server::console::kPromisedWorkingSecs, zone), due);
}

// Fills a store with a nick in each state, then reads it through the approval queue, the nick
// search and the list of a nick's applications.
void TestServerConsole::queueAndSearch()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    // Confirmed in this order, an hour apart; one pending, one refused, one imported member.
    QVERIFY(f.addApplication("@IKINCI", "IKI@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    // The clock moves an hour before each confirmation: the second nick is confirmed one hour
    // after the first one registered, and the first one two hours after. The order of the queue
    // and the times checked at the end rest on this.
    f.now = f.now.addSecs(3600);
    QVERIFY(f.addApplication("<b>&\"'", "B@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    f.now = f.now.addSecs(3600);
    QCOMPARE(f.store.confirm("@IKINCI", "IKI@MAIL.COM", f.now, f.now.addDays(-1)), server::Store::ConfirmResult::Confirmed);
    // 0xDE is Ş in Windows-1254. The literal is split because the "A" after it would be read as a
    // further hexadecimal digit.
    QVERIFY(f.addApplication("\xDE" "AHIN", "SAHIN@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    QVERIFY(f.addApplication("@RED", "RED@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    server::NickLife life(f.store, server::LifeSettings{});
    QCOMPARE(life.refuse("@RED", QStringLiteral("uygun değil"), f.now, QStringLiteral("ayse")),
             server::Store::StepResult::Done);
    QVERIFY(f.addNormal("Veli5", "NORMAL1", kCode, {{QStringLiteral("okey"), 10}}));
    // A row from before look-alike keys: "@1KINCI" looks like "@IKINCI" and was let in then.
    const QString oldHex = QString::fromLatin1(QByteArray("@1KINCI").toHex());
    // Written with SQL because the row has to look like one let in earlier, without the
    // registration's checks. The look-alike key is computed by the server's own function, so that
    // it meets the key of "@IKINCI".
    const QString alikeHex = QString::fromLatin1(server::lookAlikeKey("@1KINCI").toHex());
    // The same row for both stores; only the way to write bytes differs, X'..' for SQLite and a
    // bytea text for PostgreSQL.
    if (driver == Driver::SQLite) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(f.databasePath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO members (nick, nick_key, nick_alike, kind, password_hash, code_hash,"
                                       " created_at) VALUES (X'%1', X'%1', X'%2', 'normal', 'x', 'x', 'then')")
                            .arg(oldHex, alikeHex)),
                 qPrintable(q.lastError().text()));
        db.close();
    } else {
        QVERIFY(!testCluster()
                     .psql(f.databasePath().section(QLatin1Char('/'), -1),
                           QStringLiteral("INSERT INTO members (nick, nick_key, nick_alike, kind, password_hash, code_hash,"
                                          " created_at) VALUES ('\\x%1'::bytea, '\\x%1'::bytea, '\\x%2'::bytea,"
                                          " 'normal', 'x', 'x', 'then')")
                               .arg(oldHex, alikeHex))
                     .isNull());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    const auto queue = f.store.approvalQueue(50);
    QVERIFY(queue);
    // Only the two confirmed applications wait. The pending one, the refused one and the members
    // are not in the queue.
    QCOMPARE(queue->size(), std::size_t(2));
    QCOMPARE((*queue)[0].nick, QByteArray("<b>&\"'"));
    QCOMPARE((*queue)[0].firstName, QByteArray("Ali"));
    QCOMPARE((*queue)[0].city, QByteArray("Van"));
    QCOMPARE((*queue)[0].age, 30);
    QVERIFY((*queue)[0].alikes.empty());
    // Confirmed later than it registered: the queue goes by confirmation.
    QCOMPARE((*queue)[1].nick, QByteArray("@IKINCI"));
    QCOMPARE((*queue)[1].confirmedAt, f.now);
    // The old member is shown beside the application it resembles, so that whoever decides sees
    // the likeness. The nick itself is not listed as its own look-alike.
    QCOMPARE((*queue)[1].alikes.size(), std::size_t(1));
    QCOMPARE((*queue)[1].alikes[0].nick, QByteArray("@1KINCI"));
    QCOMPARE((*queue)[1].alikes[0].what, QStringLiteral("member"));
    QCOMPARE(f.store.approvalQueue(1)->size(), std::size_t(1));

    // Gives each hit as the nick's bytes in hexadecimal and its state, because nicks may hold
    // bytes outside ASCII. Sorted, since the order of the hits is not what is tested; a store that
    // fails gives an empty list.
    const auto found = [&](const QByteArray &text) {
        QStringList out;
        for (const server::FoundNick &n : f.store.searchNicks(text, 50).value_or(std::vector<server::FoundNick>{}))
            out << QString::fromLatin1(n.nick.toHex()) + QLatin1Char(' ') + n.state;
        out.sort();
        return out;
    };
    const auto row = [](const QByteArray &nick, const char *state) {
        return QString::fromLatin1(nick.toHex()) + QLatin1Char(' ') + QLatin1String(state);
    };
    // A part of the nick is enough, and case does not matter. "@1KINCI" does not contain these
    // letters and is not found by a mere part.
    QCOMPARE(found("ikin"), (QStringList{row("@IKINCI", "confirmed")}));
    // A whole nick also finds those that look like it, here both the old member and the
    // application.
    QCOMPARE(found("@1kinci"), (QStringList{row("@1KINCI", "member"), row("@IKINCI", "confirmed")}));
    QCOMPARE(found("red"), (QStringList{row("@RED", "refused")}));
    // An address's part; the wildcards of LIKE are plain characters.
    QCOMPARE(found("sahin@"), (QStringList{row("\xDE" "AHIN", "pending")}));
    // Taken as a wildcard it would match every nick. None contains a percent sign, so nothing is
    // found.
    QCOMPARE(found("%"), QStringList{});
    QCOMPARE(found("<B>&"), (QStringList{row("<b>&\"'", "confirmed")}));
    // A nick that looks like one: Ş is S without its cedilla.
    QCOMPARE(found("5AHIN"), (QStringList{row("\xDE" "AHIN", "pending")}));
    // 0xDD is İ, which finds the plain i of "Veli5". The "5" stands in a literal of its own
    // because it would otherwise continue the escape.
    QCOMPARE(found("VEL\xDD" "5"), (QStringList{row("Veli5", "member")}));
    // Blanks alone are no search: they must not list the whole store.
    QCOMPARE(found("  "), QStringList{});
    // Came two hours before it was confirmed: the search shows when it last changed.
    const auto ikinci = f.store.searchNicks("@IKINCI", 50);
    QVERIFY(ikinci);
    // The search gives the look-alike as well, so the wanted nick is picked out by its exact
    // bytes.
    const auto it = std::find_if(ikinci->begin(), ikinci->end(),
                                 [](const server::FoundNick &n) { return n.nick == "@IKINCI"; });
    QVERIFY(it != ikinci->end());
    QCOMPARE(it->changedAt, f.now);
    // 7200 seconds are the two steps of an hour between its registration and its confirmation.
    QCOMPARE(it->createdAt, f.now.addSecs(-7200));

    const auto apps = f.store.applicationsOf("@red");
    QVERIFY(apps && apps->size() == 1);
    QCOMPARE((*apps)[0].state, QStringLiteral("refused"));
    QCOMPARE((*apps)[0].refusalReason, QStringLiteral("uygun değil"));
    // A refused application keeps its state and the reason, while the personal data is removed.
    QVERIFY((*apps)[0].firstName.isEmpty()); // wiped
}

// Takes three mails through delivery, failure and waiting, and checks how the console's two views,
// by nick and by outbox, show each of them.
void TestServerConsole::mailsAndOutbox()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, server::LifeSettings{});
    QVERIFY(f.addApplication("@POSTA", "POSTA@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    QVERIFY(f.addApplication("@DIGER", "DIGER@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    QCOMPARE(life.approve("@POSTA", f.now, QStringLiteral("ayse")), server::Store::StepResult::Done);
    // The fixture's registrations' mails are "mail" without headers; the approval's is real.
    auto mails = f.store.mailsOf("@posta");
    QVERIFY(mails);
    // The registration's mail comes first and the approval's second, so the list is in the order
    // the mails were made. The ids taken from it below rely on that.
    QCOMPARE(mails->size(), std::size_t(2));
    QCOMPARE(mails->at(1).subject, QStringLiteral("Süslü nick başvurunuz onaylandı"));
    QCOMPARE(mails->at(1).recipient, QByteArray("POSTA@MAIL.COM"));
    QVERIFY(!mails->at(1).deliveredAt.isValid());

    // A sender first takes a mail under its name until a given time, and then reports the outcome
    // under the same name. Both mails are taken by the same owner here.
    const server::MailClaim claim{QStringLiteral("test"), f.now.addSecs(60)};
    const auto approval = mails->at(1).id;
    const auto registration = mails->at(0).id;
    QVERIFY(*f.store.takeForSending(registration, claim, f.now));
    QVERIFY(f.store.markDelivered(registration, claim.owner, f.now));
    QVERIFY(*f.store.takeForSending(approval, claim, f.now));
    // The failure sets the next attempt an hour ahead. The text holds angle brackets, as a mail
    // server's answer may, and must be stored unchanged.
    QVERIFY(f.store.markFailed(approval, claim.owner, f.now.addSecs(3600), QStringLiteral("550 <no such user>")));

    // The time limits the delivered mails only: from one second ago it includes the one delivered
    // now, and from one second ahead, a few lines on, it does not.
    auto view = f.store.outboxView(f.now.addSecs(-1), 50);
    QVERIFY(view);
    // Each mail is in exactly one list: the untouched one waits, the one with a failed attempt is
    // failing, and the delivered one is sent.
    QCOMPARE(view->waiting.size(), std::size_t(1));
    QCOMPARE(view->waiting[0].nick, QByteArray("@DIGER"));
    QCOMPARE(view->failing.size(), std::size_t(1));
    QCOMPARE(view->failing[0].lastError, QStringLiteral("550 <no such user>"));
    QCOMPARE(view->failing[0].attempts, 1);
    QCOMPARE(view->failing[0].nextAttemptAt, f.now.addSecs(3600));
    QCOMPARE(view->sent.size(), std::size_t(1));
    QCOMPARE(view->sent[0].id, registration);
    QCOMPARE(f.store.outboxView(f.now.addSecs(1), 50)->sent.size(), std::size_t(0));

    // Sent again now: due at once, its failures still shown; a delivered or unknown mail is not.
    QVERIFY(*f.store.dueMail(f.now, 10) == std::vector<qint64>{f.store.outboxView(f.now, 50)->waiting[0].id});
    // The result has two levels here as well: ok() says that the store did its work, and the value
    // whether there was a mail to send again.
    const auto sentAgain = f.store.sendAgainNow(approval);
    QVERIFY(sentAgain.ok() && *sentAgain);
    const auto due = *f.store.dueMail(f.now, 10);
    QVERIFY(std::find(due.begin(), due.end(), approval) != due.end());
    // The delivered mail must not go out twice, and an unknown id is no fault of the store. Both
    // answer "nothing done".
    for (const qint64 id : {registration, qint64(999999)}) {
        const auto notAgain = f.store.sendAgainNow(id);
        QVERIFY(notAgain.ok() && !*notAgain);
    }
    mails = f.store.mailsOf("@POSTA");
    QCOMPARE(mails->at(0).deliveredAt, f.now);
    // Asking to send again makes the mail due but does not clear its count, so the earlier failure
    // stays visible.
    QCOMPARE(mails->at(1).attempts, 1);

    // A subject folded over lines, as mail may carry it, shows whole; the body is not read.
    server::NewApplication folded;
    folded.nick = "@KATLI";
    folded.mail = "KATLI@MAIL.COM";
    folded.passwordHash = folded.codeHash = "x";
    folded.confirmationCode = "ABCDEF";
    // The subject spans three lines: two encoded words and then plain text after a tab. Blanks
    // between two encoded words are dropped, so the space between "nick" and "başvurunuz" is the
    // one inside the first word, while the fold before the plain text counts as a space.
    const auto message = [](qint64) {
        return QByteArray("From: a@b.c\r\nSubject: =?UTF-8?B?") + QStringLiteral("Süslü nick ").toUtf8().toBase64() +
               "?=\r\n =?UTF-8?B?" + QStringLiteral("başvurunuz").toUtf8().toBase64() +
               "?=\r\n\tsürüyor\r\nTo: x@y.z\r\n\r\nSubject: not this\r\n";
    };
    QCOMPARE(registerResult(f.store.registerApplication(folded, folded.mail, f.now, message)),
             server::Store::RegisterResult::Registered);
    QCOMPARE(f.store.mailsOf("@KATLI")->at(0).subject, QStringLiteral("Süslü nick başvurunuz sürüyor"));
}

// Makes three members and one transfer, then reads the console's list of members with points and
// transfer in one go.
void TestServerConsole::membersWithPointsAndTransfers()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    QVERIFY(f.addNormal("ESKI", "NORMAL1", kCode, {{QStringLiteral("okey"), 700}, {QStringLiteral("tavla"), 50}}));
    QVERIFY(f.addNormal("BASKA", "NORMAL1", kCode, {{QStringLiteral("okey"), 5}}));
    QVERIFY(f.addApplication("@SUSLU", "S@MAIL.COM", "GIZLI5", kCode, QStringLiteral("bought")));
    const auto suslu = *f.store.memberSecrets("@SUSLU", "decorated");
    const auto eski = *f.store.memberSecrets("ESKI", "normal");
    QVERIFY(suslu && eski);
    // Takes the two members' ids: first the decorated nick that receives the points, then the
    // normal one that gives them.
    QCOMPARE(f.store.transfer(suslu->id, eski->id, f.now), server::Store::TransferResult::Transferred);

    const auto all = f.store.members(QByteArray(), 50);
    QVERIFY(all);
    QStringList seen;
    // Turns each member into one line of text, so that a single comparison covers nick, kind,
    // points and whether a transfer is shown.
    for (const server::MemberRow &m : *all) {
        QStringList points;
        for (const auto &[game, n] : m.points)
            points << game + QLatin1Char('=') + QString::number(n);
        seen << QString::fromLatin1(m.nick) + QLatin1Char(' ') + m.kind + QLatin1Char(' ') + points.join(QLatin1Char(',')) +
                    (m.transfer.isEmpty() ? QString() : QStringLiteral(" transfer"));
    }
    // The 700 and 50 points have moved to the decorated nick, and the old one stands at 1000 in
    // both games afterwards. BASKA took no part and keeps its 5. The "@" sorts before the letters.
    QCOMPARE(seen, (QStringList{QStringLiteral("@SUSLU decorated okey=700,tavla=50 transfer"),
                                QStringLiteral("BASKA normal okey=5"),
                                QStringLiteral("ESKI normal okey=1000,tavla=1000 transfer")}));
    // Only the start is compared, because the time of the transfer follows it.
    QVERIFY(all->back().transfer.startsWith(QStringLiteral("ESKI -> @SUSLU at ")));
    const auto some = f.store.members("esk", 50);
    QVERIFY(some && some->size() == 1 && some->front().nick == "ESKI");
    QCOMPARE(f.store.members(QByteArray(), 2)->size(), std::size_t(2));
}

// Builds a store at schema 4 with an application in it and opens it again as the present server
// would. The old data must still be there and the new tables must work.
void TestServerConsole::previousSchemaGetsStaff()
{
    QFETCH(Driver, driver);
    QTemporaryDir dir;
    const QString database = driver == Driver::SQLite ? dir.filePath(QStringLiteral("old.sqlite")) : freshPgDatabase();
    QString error;
    {
        server::Store old;
        // The last argument holds the store at the older version. The block around it closes this
        // connection before the store is opened a second time.
        QVERIFY2(old.open(database, 1000, &error, false, 4), qPrintable(error));
        QCOMPARE(*old.schemaVersion(), 4);
        server::NewApplication a;
        a.nick = "@ESKI";
        a.mail = "ESKI@MAIL.COM";
        a.passwordHash = a.codeHash = "h";
        QCOMPARE(registerResult(old.registerApplication(a, a.mail, QDateTime::currentDateTimeUtc(),
                                                        [](qint64) { return QByteArray("m"); })),
                 server::Store::RegisterResult::Registered);
    }
    server::Store store;
    // Opened without a version, the store is brought up to the present one by the opening itself.
    QVERIFY2(store.open(database, 1000, &error), qPrintable(error));
    QCOMPARE(*store.schemaVersion(), server::Store::kSchemaVersion);
    QCOMPARE(store.applications(QString())->size(), std::size_t(1));
    QCOMPARE(store.mailsOf("@ESKI")->size(), std::size_t(1));
    QCOMPARE(store.addStaff(QStringLiteral("ayse"), "h", QDateTime::currentDateTimeUtc()), server::Store::StaffResult::Done);
    // Exercises both new tables: the session refers to the account that was just added, so the
    // account must be found with a valid id.
    QVERIFY(store.openSession("hash", (*store.staff(QStringLiteral("ayse")))->id, "csrf", QString(),
                              QDateTime::currentDateTimeUtc()));
}

// Three kinds of request: pages asked for without a cookie, forms sent without one, and both with
// a token the server never gave out.
void TestServerConsole::pagesNeedASession_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("cookie"); // "" none, else a session cookie's value
    QTest::addColumn<QByteArray>("location");
    const QByteArray madeUp(43, 'A');
    // The page asked for is carried along, without its query, so that signing in can lead back:
    // "/konsol/ara?q=a" gives "/konsol/giris?sonra=%2Fkonsol%2Fara". The start page needs no such
    // note. "%40" is turned back to "@" first, or its percent sign would be encoded a second time.
    for (const char *path : {"/konsol", "/konsol/ara?q=a", "/konsol/uyeler", "/konsol/posta", "/konsol/nick/%40KARIA"})
        QTest::addRow("GET %s", path) << QByteArray("GET") << QByteArray(path) << QByteArray()
                                      << (QByteArray(path) == "/konsol" ? QByteArray("/konsol/giris")
                                                                        : "/konsol/giris?sonra=" +
                                                                              QByteArray(path).split('?').first().replace("%40", "@").toPercentEncoding());
    // A form that was sent is not carried along: repeating it after the sign-in would need its
    // fields, so the location is the plain sign-in page.
    for (const char *path : {"/konsol/onayla", "/konsol/reddet", "/konsol/reddet/onay", "/konsol/satin-alindi", "/konsol/posta/yeniden",
                             "/konsol/cikis", "/konsol/ara"})
        QTest::addRow("POST %s", path) << QByteArray("POST") << QByteArray(path) << QByteArray()
                                       << QByteArray("/konsol/giris");
    // A cookie that no session belongs to gets the notice that the session has ended, which a
    // visitor without any cookie does not see.
    QTest::newRow("a made-up session") << QByteArray("GET") << QByteArray("/konsol") << madeUp
                                       << QByteArray("/konsol/giris?oturum=bitti");
    QTest::newRow("a made-up session's POST") << QByteArray("POST") << QByteArray("/konsol/onayla") << madeUp
                                              << QByteArray("/konsol/giris?oturum=bitti");
}

void TestServerConsole::pagesNeedASession()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, location);
    // One server and one confirmed nick serve all rows. That works because no row may change
    // anything, which the last line of the test checks.
    static Console c;
    static const bool started = c.start() && c.confirmed("@KARIA", "KARIA@MAIL.COM");
    QVERIFY(started);
    const QList<QByteArray> headers =
        cookie.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{"Cookie: zaz_oturum=" + cookie};
    // Each request names the nick, so an approval that slipped through without a session would
    // change its state.
    const HttpReply r = httpRaw(c.port(), httpRequest(method, path, "nick=%40KARIA&csrf=x",
                                                      method == "POST" ? QByteArray("application/x-www-form-urlencoded")
                                                                       : QByteArray(),
                                                      headers));
    QCOMPARE(r.status, 303);
    QCOMPARE(r.header("location"), location);
    // The browser is told to drop the useless cookie, or it would be sent, and answered with the
    // same notice, on each visit.
    if (!cookie.isEmpty())
        QVERIFY2(r.header("set-cookie").startsWith("zaz_oturum=; Path=/; Max-Age=0"), r.header("set-cookie").constData());
    QCOMPARE(c.state("@KARIA"), QStringLiteral("confirmed"));
}

// Goes through a whole visit: the form's token, refused sign-ins and their log lines, the cookies,
// approval with wrong and right tokens, and signing out. A second browser shows that sessions do
// not affect each other.
void TestServerConsole::signInCookieAndCsrf()
{
    Console c;
    QVERIFY(c.start() && c.confirmed("@KARIA", "KARIA@MAIL.COM"));
    Staff ayse{c.port()};
    // The sign-in form's own token: another one, or none, is refused before any password is read.
    ayse.get("/konsol/giris");
    const QByteArray formCookie = ayse.last.cookie("zaz_giris");
    // Cookie and hidden field hold the same value, and the server compares the two. A foreign page
    // can make a browser send a form but cannot read or set this pair.
    QCOMPARE(formCookie, ayse.csrf);
    QVERIFY(ayse.last.header("set-cookie").contains("HttpOnly; SameSite=Strict"));
    // The password is right in both rounds. The refusal, without a session cookie, thus comes from
    // the form's token alone.
    for (const QByteArray &cookie : {QByteArray("zaz_giris=" + QByteArray(43, 'B')), QByteArray()}) {
        const HttpReply r = httpRaw(c.port(), httpRequest("POST", "/konsol/giris",
                                                          formBody({{"csrf", QString::fromLatin1(formCookie)},
                                                                    {"ad", QStringLiteral("ayse")},
                                                                    {"parola", QString::fromLatin1(kPassword)}}),
                                                          "application/x-www-form-urlencoded",
                                                          cookie.isEmpty() ? QList<QByteArray>{}
                                                                           : QList<QByteArray>{"Cookie: " + cookie}));
        QCOMPARE(r.status, 403);
        QVERIFY(r.cookie("zaz_oturum").isNull());
    }
    HttpReply r = ayse.signIn(QStringLiteral("ayse"), "yanlis-parola");
    // A wrong password shows the form again with a message, hence 200; only a successful sign-in
    // redirects with 303.
    QCOMPARE(r.status, 200);
    QVERIFY(QString::fromUtf8(r.body).contains(QStringLiteral("Ad ya da parola yanlış.")));
    QVERIFY(ayse.session.isEmpty());
    // Each refusal is a warning with the name and the address, for fail2ban; a name typed to
    // forge a line is shown escaped.
    QCOMPARE(ayse.signIn(QStringLiteral("yok\n2026 warning: sahte"), "yanlis-parola").status, 200);
    for (const QString &line : {QStringLiteral("warning: zazirod.console: console sign-in refused for the account \"ayse\" from "
                                               "127.0.0.1\n"),
                                QStringLiteral("warning: zazirod.console: console sign-in refused for the account "
                                               "\"yok\\x0A2026 warning: sahte\" from 127.0.0.1\n")})
        QTRY_VERIFY2(c.process.log().contains(line), qPrintable(c.process.log()));

    r = ayse.signIn(QStringLiteral("Ayse"), kPassword);
    QCOMPARE(r.status, 303);
    QCOMPARE(r.header("location"), QByteArray("/konsol"));
    QCOMPARE(ayse.session.size(), 43);
    // A reply may set several cookies, and their headers come joined by line breaks. The session's
    // is the first.
    const QByteArray set = r.header("set-cookie").split('\n').first();
    // Compared as a whole, so that an attribute lost or added shows. Over plain HTTP there is no
    // Secure, since a browser would not send the cookie back otherwise.
    QCOMPARE(set, "zaz_oturum=" + ayse.session + "; Path=/; HttpOnly; SameSite=Strict");
    // Behind a TLS proxy the cookie is Secure.
    Staff behind{c.port()};
    r = behind.signIn(QStringLiteral("ayse"), kPassword, {"X-Forwarded-Proto: https"});
    QVERIFY2(r.header("set-cookie").split('\n').first().endsWith("; HttpOnly; Secure; SameSite=Strict"),
             r.header("set-cookie").constData());

    QCOMPARE(ayse.get("/konsol").status, 200);
    QVERIFY(ayse.csrf.size() >= 43 && ayse.csrf != ayse.session);
    // A POST with another session's token, or none, changes nothing.
    behind.get("/konsol");
    const QList<std::pair<QByteArray, QString>> approve{{"nick", QStringLiteral("@KARIA")}, {"geri", QStringLiteral("/konsol")}};
    // The token is genuine but belongs to the other browser's session, so it is not enough that a
    // token exists: it must be this session's own.
    QCOMPARE(ayse.post("/konsol/onayla", approve + QList<std::pair<QByteArray, QString>>{{"csrf", QString::fromLatin1(behind.csrf)}}, false).status, 403);
    QCOMPARE(ayse.post("/konsol/onayla", approve, false).status, 403);
    QCOMPARE(c.state("@KARIA"), QStringLiteral("confirmed"));
    // The same form with the right token goes through, which shows that the two refusals before
    // were due to the token.
    r = ayse.post("/konsol/onayla", approve);
    QCOMPARE(r.status, 303);
    QCOMPARE(r.header("location"), QByteArray("/konsol?sonuc=onaylandi&nick=%40KARIA"));
    QCOMPARE(c.state("@KARIA"), QStringLiteral("approved"));

    // Signed out: the session is gone for good, also where its cookie is still sent.
    const QByteArray old = ayse.session;
    r = ayse.post("/konsol/cikis", {});
    QCOMPARE(r.status, 303);
    QCOMPARE(r.header("location"), QByteArray("/konsol/giris?cikis=1"));
    QVERIFY(r.header("set-cookie").startsWith("zaz_oturum=; Path=/; Max-Age=0"));
    ayse.session = old;
    // The server itself has forgotten the session. A copied cookie is useless after signing out,
    // even if the browser ignored the order to drop it.
    QCOMPARE(ayse.get("/konsol").header("location"), QByteArray("/konsol/giris?oturum=bitti"));
    // The other session lives on.
    QCOMPARE(behind.get("/konsol").status, 200);
}

// Each thread below is a browser with an address of its own, so the limit for addresses stays out
// of it and only the account's count decides.
void TestServerConsole::wrongPasswordsAtOnceAreCountedFirst()
{
    // Sixteen wrong passwords for one account at once, from sixteen addresses, on as many listener
    // threads: five are checked and refused, the rest are throttled unchecked. (Counted after the
    // check, all sixteen were checked.) A sign-in told the server is busy tries again.
    Console c({QStringLiteral("--http-threads"), QStringLiteral("16")});
    QVERIFY(c.start());
    // This account's hash costs more than ayse's, so that the checks take long enough to overlap.
    // With cheap ones the requests could finish one after the other and the test would show
    // nothing.
    QCOMPARE(runWithInput(QStringList{QStringLiteral("--database"), c.database, QStringLiteral("--hash-ops"),
                                      QStringLiteral("3"), QStringLiteral("--hash-mem"), QStringLiteral("32768"),
                                      QStringLiteral("add-staff"), QStringLiteral("veli")},
                          kPassword)
                 .code,
             0);
    std::vector<int> statuses(16, 0);
    std::vector<std::thread> tries;
    std::atomic<int> ended{0};
    for (int i = 0; i < 16; ++i)
        tries.emplace_back([&, i] {
            Staff guess{c.port(), QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1))};
            QElapsedTimer patience;
            patience.start();
            // A 503 is not an answer to the password, so the sign-in is repeated until another
            // status comes or the patience runs out. Each thread writes only its own place in the
            // list.
            do {
                statuses[size_t(i)] = guess.signIn(QStringLiteral("veli"), "yanlis-" + QByteArray::number(i)).status;
                if (statuses[size_t(i)] != 503)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } while (patience.elapsed() < 50000);
            ++ended;
        });
    // The loop turns meanwhile: the server's log is read as it writes it.
    QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 16, 90000);
    for (std::thread &t : tries)
        t.join();
    // 200 is the form shown again after a check that failed, 429 a try turned away unchecked. The
    // counts are longs because QCOMPARE wants the same type on both sides and std::count gives a
    // signed difference type.
    QCOMPARE(std::count(statuses.begin(), statuses.end(), 200), 5L);
    QCOMPARE(std::count(statuses.begin(), statuses.end(), 429), 11L);
    // The right password, from a new address, waits as well.
    Staff veli{c.port(), QHostAddress(QStringLiteral("127.0.1.100"))};
    QCOMPARE(veli.signIn(QStringLiteral("veli"), kPassword).status, 429);
}

// Takes the two limits one after the other against a running server: first the account's, which
// the operator then lifts, and after it the address's.
void TestServerConsole::wrongPasswordsThrottled()
{
    Console c;
    QVERIFY(c.start());
    QVERIFY(runWithInput(QStringList{QStringLiteral("--database"), c.database} + cheapHash() +
                             QStringList{QStringLiteral("add-staff"), QStringLiteral("veli")},
                         kPassword)
                .code == 0);
    // Five wrong passwords for one account, from two addresses: then even the right one waits.
    for (int i = 0; i < 5; ++i) {
        // The five tries alternate between two addresses, three and two. Neither comes near the
        // twenty an address may fail, so the account's limit is the one reached.
        Staff guess{c.port(), QHostAddress(i % 2 ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.3"))};
        QCOMPARE(guess.signIn(QStringLiteral("ayse"), "yanlis-" + QByteArray::number(i)).status, 200);
    }
    Staff ayse{c.port(), QHostAddress(QStringLiteral("127.0.0.4"))};
    HttpReply r = ayse.signIn(QStringLiteral("ayse"), kPassword);
    QCOMPARE(r.status, 429);
    QVERIFY(ayse.session.isEmpty());
    QVERIFY(QString::fromUtf8(r.body).contains(QStringLiteral("Çok fazla hatalı giriş denemesi")));
    // The operator lifts the account's wait from the server's machine; the running server sees it.
    const QStringList db{QStringLiteral("--database"), c.database};
    // The name is folded here too. The count comes from the store, where the server wrote the
    // failures, so the command can see and remove them from another process.
    Run unlock = command(db + QStringList{QStringLiteral("unlock-staff"), QStringLiteral("AYSE")});
    QCOMPARE(unlock.code, 0);
    QVERIFY2(unlock.out.contains(QStringLiteral("5 failed sign-in(s) forgotten")), qPrintable(unlock.out));
    // A name without an account is refused, while one that could not be a name, in the next check,
    // is wrong usage.
    QCOMPARE(command(db + QStringList{QStringLiteral("unlock-staff"), QStringLiteral("kimse")}).code,
             int(server::ExitRefused));
    QCOMPARE(command(db + QStringList{QStringLiteral("unlock-staff"), QStringLiteral("a b")}).code,
             int(server::ExitUsage));
    // The same browser and password that were just turned away now get in, without a restart of
    // the server.
    QCOMPARE(ayse.signIn(QStringLiteral("ayse"), kPassword).status, 303);
    // Another account from there is let in.
    Staff veli{c.port(), QHostAddress(QStringLiteral("127.0.0.4"))};
    QCOMPARE(veli.signIn(QStringLiteral("veli"), kPassword).status, 303);
    // Twenty wrong ones from one address, whatever the names: that address waits, others do not.
    for (int i = 0; i < 20; ++i) {
        // Each name is used once, so no account's limit is involved. All twenty are still answered
        // with the form, and only the try after them has to wait.
        Staff guess{c.port(), QHostAddress(QStringLiteral("127.0.0.5"))};
        QCOMPARE(guess.signIn(QStringLiteral("kimse%1").arg(i), "yanlis").status, 200);
    }
    Staff fromThere{c.port(), QHostAddress(QStringLiteral("127.0.0.5"))};
    QCOMPARE(fromThere.signIn(QStringLiteral("veli"), kPassword).status, 429);
    // The same account and password from another address get in, so the wait of the last check
    // lies on the address and not on veli.
    Staff elsewhere{c.port(), QHostAddress(QStringLiteral("127.0.0.6"))};
    QCOMPARE(elsewhere.signIn(QStringLiteral("veli"), kPassword).status, 303);
}

// Puts the characters that mean something in HTML into a nick and a reason and follows them
// through the pages that show them. A nick of Turkish letters checks that the code page is turned
// into the right characters on the way.
void TestServerConsole::valuesAreEscaped()
{
    Console c;
    // The five characters that can end a text or an attribute in HTML or start markup there.
    const QByteArray hostile = "<b>&\"'";
    const QByteArray turkish = "\xDE\xF0\xFC\xDD\xFD"; // Şğüİı
    QVERIFY(c.start() && c.confirmed(hostile, "B@MAIL.COM") && c.confirmed(turkish, "T@MAIL.COM"));
    Staff ayse{c.port()};
    QCOMPARE(ayse.signIn(QStringLiteral("ayse"), kPassword).status, 303);
    const QString escaped = QStringLiteral("&lt;b&gt;&amp;&quot;&#39;");
    const QByteArray hostilePath = "/konsol/nick/" + QString::fromLatin1(hostile).toUtf8().toPercentEncoding();
    // The queue, the search, the nick's own page and the list of mails: four templates that print
    // a nick.
    for (const QByteArray &path : {QByteArray("/konsol"), QByteArray("/konsol/ara?q=%3Cb%3E"), hostilePath,
                                   QByteArray("/konsol/posta")}) {
        const HttpReply r = ayse.get(path);
        QCOMPARE(r.status, 200);
        const QString body = QString::fromUtf8(r.body);
        QVERIFY2(body.contains(escaped), path.constData());
        // Finding the escaped form is not enough, since a page could print the nick twice, once
        // escaped and once raw.
        QVERIFY2(!body.contains(QString::fromLatin1(hostile)) && !body.contains(QStringLiteral("<b>")), path.constData());
    }
    const QString turkishPage =
        QString::fromUtf8(ayse.get("/konsol/nick/" + QStringLiteral("\u015E\u011F\u00FC\u0130\u0131").toUtf8().toPercentEncoding()).body);
    QVERIFY(turkishPage.contains(QStringLiteral("<div class=\"nick-big\">\u015E\u011F\u00FC\u0130\u0131</div>")));
    // The numbers for typing the nick with the Alt key are its Windows-1254 bytes in decimal with
    // a leading zero: 0xDE is 222 and 0xF0 is 240.
    QVERIFY(turkishPage.contains(QStringLiteral("0222 0240 0252 0221 0253")));
    // The name and the city are those Console::confirmed() stores as bytes; here they must come
    // out as letters.
    QVERIFY(turkishPage.contains(QStringLiteral("Ay\u015Fe")));
    QVERIFY(turkishPage.contains(QStringLiteral("\u0130zmir")));
    // The outcome of a decision names the nick, escaped too.
    const QList<std::pair<QByteArray, QString>> refusal{{"nick", QString::fromLatin1(hostile)},
                                                        {"sebep-metni", QStringLiteral("<i>kırıcı</i>")},
                                                        {"geri", QStringLiteral("/konsol")}};
    // The page that asks once more shows both, escaped, and keeps them escaped in its form.
    HttpReply r = ayse.post("/konsol/reddet", refusal);
    QCOMPARE(r.status, 200);
    const QString asked = QString::fromUtf8(r.body);
    QVERIFY(asked.contains(QStringLiteral("<div class=\"nick-big\">") + escaped + QStringLiteral("</div>")));
    QVERIFY(asked.contains(QStringLiteral("<strong>&lt;i&gt;kırıcı&lt;/i&gt;</strong>")));
    // Here the reason stands inside an attribute. It must survive the trip back to the server, as
    // the next POST sends it again.
    QVERIFY(asked.contains(QStringLiteral("name=\"sebep-metni\" value=\"&lt;i&gt;kırıcı&lt;/i&gt;\"")));
    QVERIFY(!asked.contains(QStringLiteral("<i>")));
    r = ayse.post("/konsol/reddet/onay", refusal);
    QCOMPARE(r.status, 303);
    // Follows the redirect by hand, because the outcome is shown on the page it leads to.
    const QString landed = QString::fromUtf8(ayse.get(r.header("location")).body);
    QVERIFY(landed.contains(escaped + QStringLiteral(" reddedildi")));
    // The reason is stored as it was typed and escaped each time it is printed, so the nick's page
    // shows it in the same form.
    QVERIFY(QString::fromUtf8(ayse.get(hostilePath).body).contains(QStringLiteral("&lt;i&gt;kırıcı&lt;/i&gt;")));
}

// Takes three confirmed nicks through approval, refusal and purchase with the forms of the pages.
// After each step the redirect tells what the page reported, the store what was changed and the
// outbox what was sent.
void TestServerConsole::decisionsChangeTheStoreAndMail()
{
    Console c;
    QVERIFY(c.start());
    for (const char *nick : {"@BIR", "@IKI", "@UC"})
        QVERIFY(c.confirmed(nick, QByteArray(nick).mid(1) + "@MAIL.COM"));
    Staff ayse{c.port()};
    QCOMPARE(ayse.signIn(QStringLiteral("ayse"), kPassword).status, 303);
    server::Options o;
    // The same file the server was started with, so the texts compared below are those its pages
    // offer.
    o.refusalReasons = c.dir.filePath(QStringLiteral("reasons.txt"));
    QTextStream err(stderr);
    const QStringList reasons = server::refusalReasons(o.refusalReasons, err).value_or(QStringList());
    // The second reason is used throughout, so there must be at least two.
    QVERIFY(reasons.size() >= 2);
    // The queue shows each with its buttons: the listed reasons as the command lists them.
    const QString queue = QString::fromUtf8(ayse.get("/konsol").body);
    QVERIFY(queue.contains(QStringLiteral("3 başvuru onay bekliyor")));
    // The nicks were confirmed one after the other, and the queue keeps that order.
    QVERIFY(queue.indexOf(QStringLiteral("@BIR")) < queue.indexOf(QStringLiteral("@UC")));
    // The button sends the reason's text and not its number, so a list that was changed meanwhile
    // cannot turn it into another reason.
    QVERIFY(queue.contains(QStringLiteral("name=\"sebep\" value=\"%1\" class=\"danger\">%1</button>")
                               .arg(reasons[1].toHtmlEscaped())));

    // Approved from the queue: the approval mail with its key goes out.
    QCOMPARE(ayse.post("/konsol/onayla", {{"nick", QStringLiteral("@bir")}}).header("location"),
             QByteArray("/konsol?sonuc=onaylandi&nick=%40bir"));
    // The nick was sent in small letters: the redirect repeats it as sent, but the nick found and
    // written in the mail is the stored one.
    QCOMPARE(c.state("@BIR"), QStringLiteral("approved"));
    QVERIFY(c.mails(QStringLiteral("Süslü nick başvurunuz onaylandı")).value(0).contains(QStringLiteral("@BIR nicki için")));
    // Once only.
    QCOMPARE(ayse.post("/konsol/onayla", {{"nick", QStringLiteral("@BIR")}}).header("location"),
             QByteArray("/konsol?sonuc=durum&nick=%40BIR"));

    // Refused by a listed reason, after the page that asks once more: its text goes in the mail.
    // Refusing nothing: no reason, a reason no longer (or never) on the list, a line's number,
    // and the button's own POST, which only asks.
    const auto refuse = [&](const char *path, const QString &reason) {
        // Sends one refusal to the given path, either the one that asks or the one that decides.
        return ayse.post(path, {{"nick", QStringLiteral("@IKI")}, {"sebep", reason}});
    };
    // Both paths must check the reason themselves, since a form can be sent to the second without
    // passing the first.
    for (const char *path : {"/konsol/reddet", "/konsol/reddet/onay"}) {
        QCOMPARE(refuse(path, QString()).header("location"), QByteArray("/konsol?sonuc=sebep&nick=%40IKI"));
        // The first is a number, which the operator's command takes but the page does not. The
        // second starts like a listed reason, so a comparison of beginnings would let it through.
        for (const QString &off : {QStringLiteral("2"), reasons[1] + QStringLiteral(" ek"), QStringLiteral("Listede yok")})
            QCOMPARE(refuse(path, off).header("location"), QByteArray("/konsol?sonuc=sebep-degisti&nick=%40IKI"));
    }
    const HttpReply asked = refuse("/konsol/reddet", reasons[1]);
    // The first POST only answers with a page that asks again. Its form leads to the second path,
    // where the refusal is carried out.
    QCOMPARE(asked.status, 200);
    QVERIFY(QString::fromUtf8(asked.body).contains(QStringLiteral("action=\"/konsol/reddet/onay\"")));
    QVERIFY(QString::fromUtf8(asked.body).contains(QStringLiteral("<strong>%1</strong>").arg(reasons[1].toHtmlEscaped())));
    // Still confirmed: the refusal and its mail are one transaction, so no mail either.
    QCOMPARE(c.state("@IKI"), QStringLiteral("confirmed"));
    // The confirmation's form carries the session's token like every other.
    QCOMPARE(ayse.post("/konsol/reddet/onay", {{"nick", QStringLiteral("@IKI")}, {"sebep", reasons[1]}}, false).status, 403);
    QCOMPARE(c.state("@IKI"), QStringLiteral("confirmed"));
    // The same nick and reason with the token: the only one of these requests that refuses the
    // application.
    QCOMPARE(refuse("/konsol/reddet/onay", reasons[1]).header("location"), QByteArray("/konsol?sonuc=reddedildi&nick=%40IKI"));
    QCOMPARE(c.state("@IKI"), QStringLiteral("refused"));
    QVERIFY(c.mails(QStringLiteral("Süslü nick başvurunuz onaylanmadı")).value(0).contains(QStringLiteral("Sebebi: ") + reasons[1]));

    // Bought from the nick's page, back on it; the same reference again changes nothing.
    const QList<std::pair<QByteArray, QString>> bought{{"nick", QStringLiteral("@BIR")},
                                                       {"referans", QStringLiteral("SIP-7")},
                                                       {"geri", QStringLiteral("/konsol/nick/@BIR")}};
    // The way back is the nick's page this time, so the outcome is added to that address, with its
    // "@" encoded.
    QCOMPARE(ayse.post("/konsol/satin-alindi", bought).header("location"),
             QByteArray("/konsol/nick/%40BIR?sonuc=satin-alindi&nick=%40BIR"));
    QCOMPARE(c.state("@BIR"), QStringLiteral("bought"));
    QCOMPARE(c.mails(QStringLiteral("Süslü nickiniz kullanıma açıldı")).size(), 1);
    // The repeated reference is reported as already bought, so sending the form twice does not
    // count as a second purchase.
    QCOMPARE(ayse.post("/konsol/satin-alindi", bought).header("location"),
             QByteArray("/konsol/nick/%40BIR?sonuc=zaten-alindi&nick=%40BIR"));
    // Somewhere else to go back to is not taken.
    QCOMPARE(ayse.post("/konsol/satin-alindi", {{"nick", QStringLiteral("@UC")}, {"geri", QStringLiteral("//evil.example/")}})
                 .header("location"),
             QByteArray("/konsol?sonuc=durum&nick=%40UC"));

    // The nick's page tells its life, with the staff member's name.
    const QString page = QString::fromUtf8(ayse.get("/konsol/nick/%40BIR").body);
    // Each step is a row of who, what and details, so actor and action are checked together and
    // not just somewhere on the page.
    for (const QString &step : {QStringLiteral("<td>ayse</td><td>onayladı</td><td>satın alma için son: "),
                                QStringLiteral("<td>ayse</td><td>satın alındı olarak işaretledi</td><td>referans: SIP-7</td>"),
                                QStringLiteral("Süslü nickiniz kullanıma açıldı"), QStringLiteral("gönderildi: ")})
        QVERIFY2(page.contains(step), qPrintable(step));
    server::Store store;
    QString error;
    QVERIFY(store.open(c.database, 5000, &error));
    const auto audit = store.audit("@IKI");
    // The last entry in the nick's record names who refused and the reason's full text, which
    // stays readable when the list changes later.
    QVERIFY(audit && audit->back().actor == QStringLiteral("ayse") && audit->back().detail == reasons[1]);
}

// Lets a first attempt fail, checks that the mail then waits, and presses the button. A second
// attempt can come so soon only because of it.
void TestServerConsole::failingMailSentAgain()
{
    // Mail to an SMTP port where nobody listens fails, and is tried again only after its wait.
    QTcpServer closed;
    // Listening for a moment finds a port that is free. Once it is closed again, connections to it
    // are refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString nowhere = QStringLiteral("smtp://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // The wait between attempts is far longer than the test, so the server does not try again by
    // itself while the test looks.
    Console c({QStringLiteral("--smtp"), nowhere, QStringLiteral("--mail-retry"), QStringLiteral("3600000")});
    QVERIFY(c.start() && c.confirmed("@POSTA", "POSTA@MAIL.COM"));
    server::Store store;
    QString error;
    QVERIFY(store.open(c.database, 5000, &error));
    // Waits for the server's first attempt to be recorded; before that the mail would count as
    // waiting and not as failing.
    QVERIFY(QTest::qWaitFor([&] {
        const auto mails = store.mailsOf("@POSTA");
        return mails && !mails->empty() && mails->front().attempts > 0;
    }, 20000));
    Staff ayse{c.port()};
    QCOMPARE(ayse.signIn(QStringLiteral("ayse"), kPassword).status, 303);
    const QString page = QString::fromUtf8(ayse.get("/konsol/posta").body);
    QVERIFY(page.contains(QStringLiteral("Gönderilemeyen (1)")));
    QVERIFY(page.contains(QStringLiteral("1 kez gönderilemedi; son hata: ")));
    const qint64 id = store.mailsOf("@POSTA")->front().id;
    // Whether the store would hand out this mail for sending at this moment.
    const auto due = [&] {
        const auto d = *store.dueMail(QDateTime::currentDateTimeUtc(), 10);
        return std::find(d.begin(), d.end(), id) != d.end();
    };
    // Checked before the button is pressed, so that the second attempt below can be put down to
    // it.
    QVERIFY(!due());
    const HttpReply r = ayse.post("/konsol/posta/yeniden", {{"posta", QString::number(id)}});
    QCOMPARE(r.header("location"), QByteArray("/konsol/posta?sonuc=yeniden"));
    // Due now: the server takes it again at once and it fails a second time.
    QVERIFY(QTest::qWaitFor([&] { return store.mailsOf("@POSTA")->front().attempts >= 2; }, 20000));
}

// Uses a real server with a limit of one second. The page that is asked for too late must lead to
// the sign-in with a notice and with the way back.
void TestServerConsole::idleSessionGoesBackToSignIn()
{
    Console c({QStringLiteral("--staff-idle-timeout"), QStringLiteral("1")});
    QVERIFY(c.start());
    Staff ayse{c.port()};
    QCOMPARE(ayse.signIn(QStringLiteral("ayse"), kPassword).status, 303);
    QCOMPARE(ayse.get("/konsol").status, 200);
    // Twice the limit and a little more, so that the session has surely ended even if times are
    // kept in whole seconds.
    QTest::qWait(2100);
    const HttpReply r = ayse.get("/konsol/posta");
    QCOMPARE(r.status, 303);
    // Both notes are there: that the session ended and where to go on afterwards, with the slashes
    // of the path encoded.
    QCOMPARE(r.header("location"), QByteArray("/konsol/giris?oturum=bitti&sonra=%2Fkonsol%2Fposta"));
    QVERIFY(QString::fromUtf8(ayse.get(r.header("location")).body).contains(QStringLiteral("Oturumunuz sona erdi")));
}

// The server speaks TLS itself here, so the cookies must be Secure without a proxy's header.
// signInCookieAndCsrf has the cases with and without that header.
void TestServerConsole::cookiesAreSecureOverTls()
{
    QTemporaryDir dir;
    QString cert, key;
    QVERIFY(selfSignedCertificate(dir.path(), &cert, &key));
    Console c({QStringLiteral("--http-cert"), cert, QStringLiteral("--http-key"), key});
    QVERIFY(c.start());
    Staff ayse{c.port()};
    // Set before the first request: the port now expects TLS, and a plain request would get no
    // page.
    ayse.tls = true;
    // The form's cookie needs the attribute as well as the session's, which is checked after
    // signing in.
    QVERIFY(ayse.get("/konsol/giris").header("set-cookie").endsWith("; HttpOnly; Secure; SameSite=Strict"));
    const HttpReply r = ayse.signIn(QStringLiteral("ayse"), kPassword);
    QCOMPARE(r.status, 303);
    QCOMPARE(r.header("set-cookie").split('\n').first(),
             "zaz_oturum=" + ayse.session + "; Path=/; HttpOnly; Secure; SameSite=Strict");
    // The session works over the encrypted connection, so the cookie that was set is also accepted
    // when it comes back.
    QCOMPARE(ayse.get("/konsol").status, 200);
}

QTEST_GUILESS_MAIN(TestServerConsole)
#include "test_server_console.moc"
