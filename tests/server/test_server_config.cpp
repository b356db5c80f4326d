// The server's options from the configuration file and the command line, the texts written
// from the option table, and what it says to a service manager: log priorities, readiness.
#include "Requests.h"
#include "server/app/Cli.h"
#include "server/app/OptionDocs.h"
#include "server/app/Options.h"
#include "server/app/Service.h"
#include "server/life/NickLife.h"
#include "server/life/Policy.h"
#include "support/Cp1254.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <latch>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Drives the server's options, texts and service hooks from this process and compares what comes
// out. Rows of file text and arguments go through parseOptions or runCommand, and the printed
// value, the exit status or the message is checked. spec() finds an option by name, so that tests
// print values with the table's own show(). Configuration files are written into the shared dir_
// under a name for each test, while the tests that create lists use a fresh folder. EnvVar and
// NotifySocket give the service manager tests their environment and their receiving end.
const server::OptionSpec &spec(const QString &name)
{
    for (const server::OptionSpec &s : server::optionTable())
        if (name == QLatin1String(s.name))
            return s;
    // Ends the whole run, not one row: a wrong option name in a test is a mistake of the test
    // itself. It does not return, so the function needs no value after the loop.
    qFatal("no option %s", qPrintable(name));
}

// An environment variable set for one test, put back afterwards.
class EnvVar {
public:
    // The old value and whether there was one are both saved before the body changes anything.
    // qgetenv gives an empty array for an unset variable and for an empty one, so wasSet_ is what
    // tells the two apart later.
    EnvVar(const char *name, const QByteArray &value)
        : name_(name)
        , old_(qgetenv(name))
        , wasSet_(qEnvironmentVariableIsSet(name))
    {
        // A null array asks for the variable to be absent, while an empty array that is not null
        // sets it to an empty text. The tests pass QByteArray() where no such variable may exist.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvVar()
    {
        // Absence is restored as well as a value: putting back an empty text where nothing was set
        // would leave later tests in a different environment.
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The string literals passed in
    // this file do.
    const char *name_;
    QByteArray old_;
    bool wasSet_;
};

// A unix datagram socket bound in `dir`, as systemd's notification socket is.
class NotifySocket {
public:
    // A path that starts with "@" becomes a Linux abstract address: its first byte turns into
    // zero, and no file is made. Another path is bound as a socket file. Whether binding worked is
    // kept for bound() instead of being reported here.
    explicit NotifySocket(const QString &path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), std::size_t(p.size()));
        if (p.startsWith('@'))
            a.sun_path[0] = '\0';
        // The length counts just the name's bytes. In an abstract address each byte up to the
        // length belongs to the name, so passing sizeof a would bind a name padded with zeros that
        // a sender would not reach. "@ab" gives the offset of sun_path plus 3: a zero byte and
        // "ab".
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + p.size())) == 0;
    }
    // Closing frees an abstract name at once. The file of a path address stays behind until the
    // folder it is in is removed.
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The next datagram, or nothing when none comes within a few seconds.
    QByteArray next()
    {
        // Bounds the wait to five seconds. Without it a datagram that is not sent would hold recv,
        // and the test with it, for ever.
        timeval t{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buf[256];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // A time-out, an error and an empty datagram all come back as an empty array, so a caller
        // that compares with the expected text sees the failure as a difference.
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

// Qt Test runs each private slot as a test, and one with a _data partner once for each row the
// partner adds. The rows here do not build on each other, so a single row can be run by its name.
class TestServerConfig : public QObject {
    Q_OBJECT
private slots:
    void fileAndCommandLine_data();
    void fileAndCommandLine();
    void mistakesEndWithTheUsageStatus_data();
    void mistakesEndWithTheUsageStatus();
    void wordsAfterADoubleDash();
    void packagedFileHoldsTheDefaults();
    void listFilesOfCommands_data();
    void listFilesOfCommands();
    void listFileAppearsWhole();
    void readmeListsTheOptions();
    void readmeExampleNickRegisters();
    void logLines_data();
    void logLines();
    void journalStreamIsOurs();
    void readinessReachesTheSocket_data();
    void readinessReachesTheSocket();

private:
    // One folder for the whole object, removed with it. A configuration file left by one row is
    // overwritten or removed before the next row uses the same name.
    QTemporaryDir dir_;
};

// Each row sets something and names one option to look at afterwards. For paths these often
// differ: the row sets database or data-dir and looks at outbox or at a list, because it is the
// derived path that is under test.
void TestServerConfig::fileAndCommandLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected"); // empty: the default

    // A remark, an empty line, and blanks around both the name and the value. The expected value
    // has none of those blanks, so the reader must trim at both ends.
    const QByteArray listen = "# where\n\n  listen = 0.0.0.0:7000  \n";
    QTest::newRow("from the file") << listen << QStringList{} << "listen" << "0.0.0.0:7000";
    QTest::newRow("the command line wins") << listen << QStringList{"--listen", "127.0.0.1:7001"} << "listen"
                                           << "127.0.0.1:7001";
    // The value follows the equals sign in the same argument. The IPv6 address holds colons of its
    // own, so its brackets are what set it apart from the port.
    QTest::newRow("--name=value") << listen << QStringList{"--listen=[::1]:7002"} << "listen" << "[::1]:7002";
    // The file sets listen only, and keep-mail must still print as in untouched options: one
    // setting must not disturb another.
    QTest::newRow("others keep their default") << listen << QStringList{} << "keep-mail" << "";
    // Without quotes the blanks at the ends would be trimmed as in the first row. The quotes
    // themselves are not part of the value.
    QTest::newRow("quotes keep blanks") << QByteArray("mail-from = \" Kayit <k@ornek.com> \"\n") << QStringList{}
                                        << "mail-from" << " Kayit <k@ornek.com> ";
    QTest::newRow("a switch") << QByteArray("smtp-starttls = yes\n") << QStringList{} << "smtp-starttls" << "yes";
    // The bare switch means yes, and it must beat the file's no just as a given value does.
    QTest::newRow("a switch on the command line") << QByteArray("smtp-starttls = no\n")
                                                  << QStringList{"--smtp-starttls"} << "smtp-starttls" << "yes";
    // Only the database is set, in /srv/zaz, so the outbox is derived as the folder "outbox"
    // beside it.
    QTest::newRow("files beside the database") << QByteArray("database = /srv/zaz/z.sqlite\n") << QStringList{}
                                               << "outbox" << "/srv/zaz/outbox";
    QTest::newRow("an outbox of its own") << QByteArray("database = /srv/zaz/z.sqlite\noutbox = /var/mail/zaz\n")
                                          << QStringList{} << "outbox" << "/var/mail/zaz";
    // The same sign after an unquoted value is refused: mistakesEndWithTheUsageStatus has rows for
    // a remark after a number and after a path.
    QTest::newRow("a remark sign inside quotes stays") << QByteArray("mail-from = \"Kayit #1 <k@ornek.com>\"\n")
                                                   << QStringList{} << "mail-from" << "Kayit #1 <k@ornek.com>";
    QTest::newRow("a Turkish sender's name") << QByteArray("mail-from = Süslü Nick Kayıt <kayit@ornek.com>\n")
                                             << QStringList{} << "mail-from" << "Süslü Nick Kayıt <kayit@ornek.com>";
    QTest::newRow("an address alone") << QByteArray("mail-from = kayit@ornek.com\n") << QStringList{} << "mail-from"
                                      << "kayit@ornek.com";
    QTest::newRow("an SMTP server") << QByteArray("smtp = smtps://posta.ornek.com:465\n") << QStringList{} << "smtp"
                                    << "smtps://posta.ornek.com:465";
    QTest::newRow("the form's address") << QByteArray("payment-form-url = https://ornek.com/odeme-bildirim\n")
                                        << QStringList{} << "payment-form-url" << "https://ornek.com/odeme-bildirim";
    // The data folder holds the lists and the outbox whatever the store, so that a service and
    // root read one file; without it they stay where SQLite's file is.
    const QByteArray postgres = "database = postgresql://zazirod@db.example.net/zazirod\n";
    QTest::newRow("a URL's lists in the data folder") << postgres + "data-dir = /srv/zaz\n" << QStringList{}
                                                       << "refusal-reasons" << "/srv/zaz/refusal-reasons.txt";
    QTest::newRow("a URL's outbox in the data folder") << postgres + "data-dir = /srv/zaz\n" << QStringList{}
                                                        << "outbox" << "/srv/zaz/outbox";
    // The expected path depends on the user and on the application's name, so it is asked of
    // QStandardPaths when the row is made.
    QTest::newRow("a URL without one: the user's data folder")
        << postgres << QStringList{} << "reserved-nicks"
        << QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/reserved-nicks.txt";
    // Here data-dir itself is the derived value: the folder part of the SQLite file's path.
    QTest::newRow("an SQLite store's data folder: its own folder") << QByteArray("database = /srv/zaz/z.sqlite\n")
                                                                    << QStringList{} << "data-dir" << "/srv/zaz";
    // Both are set and point to different folders, and the list follows data-dir. The database's
    // folder counts only when data-dir is not given.
    QTest::newRow("an SQLite store with a data folder elsewhere")
        << QByteArray("database = /srv/zaz/z.sqlite\ndata-dir = /srv/listeler\n") << QStringList{}
        << "refused-domains" << "/srv/listeler/refused-domains.txt";
    QTest::newRow("a list named stays where it is")
        << QByteArray("data-dir = /srv/zaz\nrefusal-reasons = /etc/zaz/sebepler.txt\n") << QStringList{}
        << "refusal-reasons" << "/etc/zaz/sebepler.txt";
    // Shows that paths are derived after file and command line are merged. Derived while the file
    // is read, the list would stay at /srv/zaz/reserved-nicks.txt although the database is now in
    // /data.
    QTest::newRow("the database on the command line moves them")
        << QByteArray("database = /srv/zaz/z.sqlite\n") << QStringList{"--database", "/data/z.sqlite"}
        << "reserved-nicks" << "/data/reserved-nicks.txt";
}

// Writes the row's file, parses it together with the row's arguments and compares one option in
// its printed form. A parse that fails shows what the parser said.
void TestServerConfig::fileAndCommandLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QString, option);
    QFETCH(QString, expected);
    const QString path = dir_.filePath(QStringLiteral("zazirod-server.conf"));
    {
        // The block ends the QFile's life, which flushes and closes it, before parseOptions opens
        // the same path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(file) == file.size());
    }
    QString said;
    QTextStream err(&said);
    const auto o = server::parseOptions(QStringList{QStringLiteral("--config"), path} + args, err);
    err.flush();
    QVERIFY2(o, qPrintable(said));
    QCOMPARE(o->config, path);
    // Comparing printed texts lets one column serve numbers, switches and paths. An empty
    // expectation is replaced by what default options show, so a row cannot ask for an empty value
    // that differs from the default.
    QCOMPARE(spec(option).show(*o), expected.isEmpty() ? spec(option).show(server::Options{}) : expected);
}

// The messages begin with where the mistake was made: path and line for the file, the option's
// name for the command line. Rows hold only a part of the full message, since the test looks for
// it inside what was said.
void TestServerConfig::mistakesEndWithTheUsageStatus_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file at all
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // "@" stands for the file's path

    QTest::newRow("unknown name") << QByteArray("lissten = 0.0.0.0:6990\n") << QStringList{}
                                  << "@:1: unknown option lissten";
    // Remarks and empty lines count towards the line number, so the setting on the third line is
    // reported at 3.
    QTest::newRow("command line only") << QByteArray("# remark\n\nstate = pending\n") << QStringList{}
                                       << "@:3: state is given on the command line only";
    QTest::newRow("not a number") << QByteArray("keep-mail = soon\n") << QStringList{}
                                  << "@:1: keep-mail takes a number from 0 to 36500";
    QTest::newRow("set twice") << QByteArray("keep-mail = 1\nkeep-mail = 2\n") << QStringList{}
                               << "@:2: keep-mail is set on line 1 already";
    QTest::newRow("no value") << QByteArray("listen 0.0.0.0:6990\n") << QStringList{}
                              << "@:1: \"name = value\" expected";
    QTest::newRow("not a switch value") << QByteArray("smtp-starttls = maybe\n") << QStringList{}
                                        << "@:1: smtp-starttls takes yes or no";
    // A null array leaves the file missing, and a file named with --config must then be an error.
    // The rows with QByteArray("") differ: that array is empty but not null, so an empty file is
    // written.
    QTest::newRow("no such file") << QByteArray() << QStringList{} << "cannot read the configuration file @";
    QTest::newRow("bad value on the command line") << QByteArray("") << QStringList{"--listen", "nowhere"}
                                                   << "--listen takes ADDRESS:PORT";
    QTest::newRow("unknown option") << QByteArray("") << QStringList{"--lissten", "x"} << "unknown option --lissten";
    QTest::newRow("a switch with a value") << QByteArray("") << QStringList{"--help=yes"}
                                           << "--help takes no value";
    QTest::newRow("a value missing") << QByteArray("") << QStringList{"--keep-mail"} << "--keep-mail needs a value";
    QTest::newRow("unknown command") << QByteArray("") << QStringList{"frobnicate"} << "unknown command frobnicate";
    // Here "@A" and "@B" are nicks and reach the command as they stand. Only the message column
    // has its "@" replaced in this test.
    QTest::newRow("a nick too many") << QByteArray("") << QStringList{"approve", "@A", "@B"} << "approve takes NICK";
    // Each names where it was set, whichever command runs.
    QTest::newRow("a URL that is no SMTP server") << QByteArray("smtp = http://x:1\n") << QStringList{"list"}
                                                  << "@:1: smtp takes smtp://host:port or smtps://host:port";
    QTest::newRow("a remark after a number") << QByteArray("keep-mail = 3 # days\n") << QStringList{"list"}
                                             << "@:1: keep-mail: a remark goes on a line of its own";
    QTest::newRow("a remark after a path") << QByteArray("\noutbox = /var/mail/zaz\t# the outbox\n")
                                           << QStringList{"list"} << "@:2: outbox: a remark goes on a line of its own";
    QTest::newRow("a sender without an address") << QByteArray("mail-from = kayit\n") << QStringList{"list"}
                                                 << "@:1: mail-from takes an address";
    QTest::newRow("a sender's address without brackets' end")
        << QByteArray("mail-from = Kayit <kayit@ornek.com\n") << QStringList{"list"} << "@:1: mail-from takes an address";
    QTest::newRow("a form that is no address") << QByteArray("payment-form-url = odeme sayfasi\n")
                                               << QStringList{"list"} << "@:1: payment-form-url takes an http://";
    // The mistake is a missing partner, which shows only after everything is read, yet the message
    // must still name the line where http-cert was set: the third, after http and the remark.
    QTest::newRow("a certificate without its key")
        << QByteArray("http = 127.0.0.1:8690\n# TLS\nhttp-cert = /etc/ssl/site.pem\n") << QStringList{"list"}
        << "@:3: http-cert needs http-key";
    QTest::newRow("a key without its certificate") << QByteArray("") << QStringList{"--http-key", "/k.pem", "list"}
                                                   << "--http-key: http-key needs http-cert";
    QTest::newRow("a sender without an address on the command line")
        << QByteArray("") << QStringList{"--mail-from", "kayit", "list"} << "--mail-from takes an address";
}

// Goes through runCommand and not just the parser, because the exit status is part of what is
// promised. The standing options come first and the row's arguments last, so that a row can end in
// a command with its operands.
void TestServerConfig::mistakesEndWithTheUsageStatus()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString path = dir_.filePath(QStringLiteral("mistake.conf"));
    // An earlier row may have left the file there, and the row without a file needs it gone.
    QFile::remove(path);
    if (!file.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    }
    QString out, said;
    QTextStream o(&out), e(&said);
    // No store is there: a mistake must be told before one is looked for.
    const QStringList where{QStringLiteral("--config"), path, QStringLiteral("--database"),
                            dir_.filePath(QStringLiteral("none.sqlite"))};
    const int rc = server::runCommand(where + args, o, e);
    e.flush();
    QCOMPARE(rc, int(server::ExitUsage));
    // The message's "@" becomes the file's full path just before the search, since the path is
    // known only at run time.
    QVERIFY2(said.contains(QString(message).replace(QLatin1Char('@'), path)), qPrintable(said));
}

// The word after "--" looks like an option but must arrive as an operand. Read as an option it
// would lack its value and parsing would fail, so both the positional list and the unchanged
// keepMailDays are checked.
void TestServerConfig::wordsAfterADoubleDash()
{
    QString said;
    QTextStream err(&said);
    const auto o = server::parseOptions({QStringLiteral("--config"), QStringLiteral("/dev/null"),
                                         QStringLiteral("show-member"), QStringLiteral("--"),
                                         QStringLiteral("--keep-mail")},
                                        err);
    QVERIFY(o);
    QCOMPARE(o->command, QStringLiteral("show-member"));
    QCOMPARE(o->positional, QStringList{QStringLiteral("--keep-mail")});
    QCOMPARE(o->keepMailDays, server::Options{}.keepMailDays);
}

// Reads the generated file back twice, once as it is and once with its commented settings made
// active. Both results must print like the options it was generated from, so a commented default
// that is out of date or does not parse is found in the second pass.
void TestServerConfig::packagedFileHoldsTheDefaults()
{
    const server::Options values = server::packagedOptions(QStringLiteral("/var/lib/zazirod-server/zazirod.sqlite"));
    const QString text = server::configFileText(values, server::packagedSettings());
    const QString path = dir_.filePath(QStringLiteral("packaged.conf"));
    // Writes the text, reads it into the given options and returns the error, empty when all went
    // well. A failed write returns a text of its own, so the comparison with an empty string
    // catches that too.
    const auto readBack = [&](const QString &t, server::Options *o) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(t.toUtf8()) < 0)
            return QStringLiteral("cannot write");
        // The buffered text must be on disk before readConfigFile opens the path by itself.
        f.close();
        QString error;
        server::readConfigFile(path, *o, &error);
        return error;
    };
    QVERIFY(text.contains(QStringLiteral("\nhttp = 127.0.0.1:8690\n")));
    // Named, so that the lists stay where they are when the store moves to PostgreSQL.
    QVERIFY(text.contains(QStringLiteral("\ndata-dir = /var/lib/zazirod-server\n")));
    // As installed: the store's place and the HTTP listener, and nothing else changed.
    server::Options installed;
    QCOMPARE(readBack(text, &installed), QString());
    // Paths that the active lines leave open are derived here. The second set of options gets no
    // such call: there each path must come from its own line.
    server::completePaths(installed);
    // Each commented line, taken in, is valid and changes nothing: it shows the true default.
    QString uncommented = text;
    // Matches only a remark made of one lower-case name followed by an equals sign, so remarks in
    // prose stay remarks. "# keep-mail = 3" would become "keep-mail = 3".
    uncommented.replace(QRegularExpression(QStringLiteral("^# ([a-z-]+ =)"), QRegularExpression::MultilineOption),
                        QStringLiteral("\\1"));
    server::Options every;
    QCOMPARE(readBack(uncommented, &every), QString());
    int inFile = 0;
    for (const server::OptionSpec &s : server::optionTable()) {
        // Such an option may appear neither active nor commented out: uncommented by an operator,
        // it would be refused as given on the command line only.
        if (s.where == server::OptionSpec::CommandLineOnly) {
            QVERIFY2(!text.contains(QLatin1Char('\n') + QLatin1String(s.name) + QLatin1String(" =")) &&
                         !text.contains(QStringLiteral("# %1 =").arg(QLatin1String(s.name))),
                     s.name);
            continue;
        }
        ++inFile;
        QCOMPARE(s.show(installed), s.show(values));
        QCOMPARE(s.show(every), s.show(values));
    }
    // The text has as many setting lines as the table has options for the file. As a name set
    // twice is refused on reading, each option has exactly one line. The end of the pattern also
    // accepts a setting with nothing after its equals sign.
    QCOMPARE(uncommented.count(QRegularExpression(QStringLiteral("^[a-z-]+ =(?: |$)"),
                                                  QRegularExpression::MultilineOption)),
             inFile);
}

// The rows pair a command that needs the list of reasons with the place the list should go to.
// Where the folder is there the list is created, whatever becomes of the command. Where it is
// missing the command fails and names both the file and the folder.
void TestServerConfig::listFilesOfCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // "@" stands for the data folder
    QTest::newRow("refusal-reasons writes its list") << QStringList{"refusal-reasons"} << int(server::ExitOk)
                                                     << QString();
    // The number has to be looked up, so the list is made before the nick is. The command then
    // ends as refused, because the new store has no application, and the list stays.
    QTest::newRow("a numbered reason writes it too")
        << QStringList{"refuse", "@KIMSE", "--reason", "1"} << int(server::ExitRefused) << "no application for the nick @KIMSE";
    QTest::newRow("a list in a missing folder")
        << QStringList{"--refusal-reasons", "@/yok/sebepler.txt", "refusal-reasons"} << int(server::ExitFailure)
        << "cannot create @/yok/sebepler.txt: the folder @/yok does not exist";
    QTest::newRow("a refusal by number with its list in a missing folder")
        << QStringList{"--refusal-reasons", "@/yok/sebepler.txt", "refuse", "@KIMSE", "--reason", "1"}
        << int(server::ExitFailure) << "cannot create @/yok/sebepler.txt: the folder @/yok does not exist";
    QTest::newRow("a data folder that is not there")
        << QStringList{"--data-dir", "@/yok", "refusal-reasons"} << int(server::ExitFailure)
        << "cannot create @/yok/refusal-reasons.txt: the folder @/yok does not exist";
}

// Prepares a new store, runs the row's command on it and checks status, message and files. Run as
// root, it also checks who owns the list that was written.
void TestServerConfig::listFilesOfCommands()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkdir(data));
    // Root runs the operator's commands on a folder that is the service's.
    const bool root = ::geteuid() == 0;
    // chown takes plain numbers, so no account with these ids has to exist on the machine.
    const uid_t serviceUid = 4321;
    const gid_t serviceGid = 4322;
    if (root)
        QCOMPARE(::chown(QFile::encodeName(data).constData(), serviceUid, serviceGid), 0);
    // An empty configuration file is named so that one installed on the machine cannot change the
    // result.
    const QStringList where{QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"),
                            data + QStringLiteral("/z.sqlite")};
    QString out, said;
    QTextStream o(&out), e(&said);
    QCOMPARE(server::runCommand(where + QStringList{QStringLiteral("init")}, o, e), int(server::ExitOk));
    const QStringList lists{QStringLiteral("*.txt")};
    // Taken after init, so that a failing command is compared with what init left there and not
    // with an empty folder.
    const QStringList before = QDir(data).entryList(lists, QDir::Files);
    QStringList placed;
    // Each "@" is replaced, the one of "@KIMSE" too. The expected message gets the same
    // replacement below, so nick and message still agree.
    for (const QString &a : args)
        placed << QString(a).replace(QLatin1Char('@'), data);
    // Drops what init said, so that the message is looked for in the row's command alone.
    said.clear();
    const int rc = server::runCommand(where + placed, o, e);
    e.flush();
    QCOMPARE(rc, code);
    QVERIFY2(said.contains(QString(message).replace(QLatin1Char('@'), data)), qPrintable(said));
    // No command makes a folder.
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("/yok")));
    const QString list = data + QStringLiteral("/refusal-reasons.txt");
    if (code == server::ExitFailure) {
        QCOMPARE(QDir(data).entryList(lists, QDir::Files), before);
        return;
    }
    QVERIFY(QFileInfo::exists(list));
    // The remaining checks need a folder owned by somebody else, which only root could arrange
    // above.
    if (!root)
        return;
    // What root wrote is the folder's owner's, as the service's files are.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(list).constData(), &st), 0);
    QCOMPARE(st.st_uid, serviceUid);
    QCOMPARE(st.st_gid, serviceGid);
}

// The reasons' file is made by whoever reads it first (the service at start, root's command, a
// console page); readers that meet it while it is being written must see all of it.
void TestServerConfig::listFileAppearsWhole()
{
    QTemporaryDir dir;
    constexpr int kReaders = 4;
    constexpr int kRounds = 200;
    // Each round uses a new file name, so the file is missing at its start and the four readers
    // compete to create it. Many rounds are run because one alone may miss an unlucky order of the
    // threads.
    for (int round = 0; round < kRounds; ++round) {
        server::Options o;
        o.refusalReasons = dir.filePath(QStringLiteral("reasons-%1.txt").arg(round));
        // Holds each thread until the last has arrived, so that the calls overlap and the first
        // reader does not finish before the second starts.
        std::latch start(kReaders);
        // Each thread writes only its own element and the results are read after the join, so no
        // lock is needed. A value of -1 marks a reader that got no list at all, as against a short
        // one.
        std::vector<qsizetype> seen(kReaders, -1);
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i)
            readers.emplace_back([&, i] {
                QString said;
                // Each thread has its own text and stream, since neither may be written from
                // several threads at once.
                QTextStream err(&said);
                start.arrive_and_wait();
                const auto reasons = server::refusalReasons(o.refusalReasons, err);
                seen[std::size_t(i)] = reasons ? reasons->size() : -1;
            });
        // Joined before any check: a failing QVERIFY2 returns from the function, and destroying a
        // thread that is still joinable would end the program.
        for (std::thread &t : readers)
            t.join();
        for (int i = 0; i < kReaders; ++i)
            QVERIFY2(seen[std::size_t(i)] == 4, qPrintable(QStringLiteral("round %1, reader %2 saw %3 reasons")
                                                                .arg(round)
                                                                .arg(i)
                                                                .arg(seen[std::size_t(i)])));
    }
    // Nothing of the writing is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), kRounds);
}

void TestServerConfig::readmeListsTheOptions()
{
    QFile f(QStringLiteral(ZAZ_SOURCE_DIR "/README.md"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(f.readAll());
    const QString begin = QStringLiteral("<!-- server options: written by zazirod-server-docs markdown -->\n");
    const QString end = QStringLiteral("<!-- end of server options -->");
    const qsizetype from = readme.indexOf(begin);
    const qsizetype to = readme.indexOf(end);
    // Both markers must be there, in this order, before the text between them is cut out.
    // Otherwise mid() would work on a position of -1.
    QVERIFY(from >= 0 && to > from);
    // On a difference: build/src/server/zazirod-server-docs markdown gives the list to paste.
    QCOMPARE(readme.mid(from + begin.size(), to - from - begin.size()), server::markdownOptions());
}

// The nick the README's examples buy is one the server would register.
void TestServerConfig::readmeExampleNickRegisters()
{
    QFile f(QStringLiteral(ZAZ_SOURCE_DIR "/README.md"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(f.readAll());
    // Takes the first nick written as a JSON field in the README, so the check follows the text
    // when the example changes.
    const auto m = QRegularExpression(QStringLiteral("\"nick\": \"([^\"]+)\"")).match(readme);
    QVERIFY(m.hasMatch());
    // Fails for a nick with a character outside Windows-1254, before any rule of registration is
    // asked.
    const auto nick = cp1254::fromUnicode(m.captured(1));
    QVERIFY2(nick, qPrintable(m.captured(1)));
    server::Policy policy;
    // The word list has no count and ends with a null pointer. The example must pass the words the
    // server reserves by default.
    for (const char *const *w = server::kDefaultReservedWords; *w; ++w)
        policy.reservedWords.entries << QByteArray(*w);
    policy.currentYear = QDate::currentDate().year();
    const auto refused = server::refuseRegistration(testreq::registrationFields(*nick), policy);
    // The refusal is an optional, with a value only when the nick is refused. The inner choice
    // keeps an empty one from being read while the message is put together.
    QVERIFY2(!refused, qPrintable(QStringLiteral("%1: %2").arg(m.captured(1)).arg(refused ? int(*refused) : 0)));
}

// Patterns are regular expressions, hence the escaped dots. The number in angle brackets is the
// syslog priority that the journal reads from a line's start: 3 for an error, 4 for a warning, 6
// for information.
void TestServerConfig::logLines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");

    // Only the terminal rows use this: UTC with milliseconds. The journal stamps its entries
    // itself, so those lines start with the priority.
    const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ");
    QTest::newRow("warning, journal") << int(QtWarningMsg) << true << "zazirod.mail" << "mail 1 not sent"
                                      << "<4>zazirod\\.mail: mail 1 not sent\n";
    // "default" is Qt's category for messages that name none, so it is left out of the line, while
    // "zazirod.mail" in the row before is shown.
    QTest::newRow("error, journal") << int(QtCriticalMsg) << true << "default" << "cannot open"
                                    << "<3>cannot open\n";
    QTest::newRow("info, journal") << int(QtInfoMsg) << true << "default" << "started" << "<6>started\n";
    // The journal makes an entry of each line, so the second line needs a priority of its own or
    // it would lose the warning's.
    QTest::newRow("each line marked") << int(QtWarningMsg) << true << "default" << "one\ntwo"
                                      << "<4>one\n<4>two\n";
    QTest::newRow("no empty lines after a driver's line ends")
        << int(QtWarningMsg) << false << "default" << "server closed the connection\n\n"
        << time + "warning: server closed the connection\n";
    QTest::newRow("warning, terminal") << int(QtWarningMsg) << false << "zazirod.store" << "lost"
                                       << time + "warning: zazirod\\.store: lost\n";
    QTest::newRow("info, terminal") << int(QtInfoMsg) << false << "default" << "started" << time + "info: started\n";
    QTest::newRow("error, terminal") << int(QtCriticalMsg) << false << "default" << "cannot open"
                                     << time + "error: cannot open\n";
}

void TestServerConfig::logLines()
{
    QFETCH(int, type);
    QFETCH(bool, journal);
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    const QByteArray cat = category.toLatin1();
    const QString line =
        QString::fromUtf8(server::formatLogLine(QtMsgType(type), cat.constData(), text, journal));
    // The anchored pattern must cover the whole text, so a stray empty line or a missing line end
    // fails as well.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(line).hasMatch(), qPrintable(line));
}

// JOURNAL_STREAM names a stream by device and inode. The numbers are taken from whatever standard
// error is at the moment, so the test works on a terminal, in a pipe and in a file alike.
void TestServerConfig::journalStreamIsOurs()
{
    struct stat st {};
    QCOMPARE(::fstat(STDERR_FILENO, &st), 0);
    const QByteArray ours = QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    {
        EnvVar v("JOURNAL_STREAM", ours);
        QVERIFY(server::stderrIsJournal());
    }
    {
        // Handed down by a parent whose standard error was the journal: ours is elsewhere.
        EnvVar v("JOURNAL_STREAM", QByteArray::number(qulonglong(st.st_dev)) + ':' +
                                       QByteArray::number(qulonglong(st.st_ino) + 1));
        QVERIFY(!server::stderrIsJournal());
    }
    // A null array removes the variable: with nothing handed down, standard error is not taken for
    // the journal.
    EnvVar v("JOURNAL_STREAM", QByteArray());
    QVERIFY(!server::stderrIsJournal());
}

void TestServerConfig::readinessReachesTheSocket_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("a path") << dir_.filePath(QStringLiteral("notify"));
    // Abstract names are not kept in dir_ but shared with other processes, so the process id keeps
    // two runs at the same time apart.
    QTest::newRow("abstract") << QStringLiteral("@zazirod-test-notify-%1").arg(::getpid());
}

// Sends and receives in one thread: the socket is bound first, so the datagram waits in its queue
// until next() reads it. A socket that could not be bound stops the test before the five seconds'
// wait.
void TestServerConfig::readinessReachesTheSocket()
{
    QFETCH(QString, address);
    NotifySocket socket(address);
    QVERIFY(socket.bound());
    {
        EnvVar v("NOTIFY_SOCKET", QFile::encodeName(address));
        QVERIFY(server::notifyServiceManager("READY=1"));
        QCOMPARE(socket.next(), QByteArray("READY=1"));
    }
    // Without a service manager there is nobody to tell.
    EnvVar none("NOTIFY_SOCKET", QByteArray());
    QVERIFY(!server::notifyServiceManager("READY=1"));
}

QTEST_GUILESS_MAIN(TestServerConfig)
#include "test_server_config.moc"
