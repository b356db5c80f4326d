/*
 * Writes Qt's messages to standard error in one of two line forms and reports state to the service
 * manager over a datagram socket. Whether standard error is the journal is tested once, when the
 * handler is first installed, and that answer goes with every message to the formatter, which then
 * marks lines with a priority number or with time and level. The notification shares no state with
 * the logging and reads its socket's name from the environment at each call.
 */
#include "server/app/Service.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace server {

bool stderrIsJournal()
{
#ifdef Q_OS_UNIX
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // No colon gives -1 and a leading one 0: neither leaves a device number to read. "8:1234"
    // gives dev 8 and ino 1234.
    if (colon <= 0)
        return false;
    bool devOk = false;
    bool inoOk = false;
    const qulonglong dev = stream.left(colon).toULongLong(&devOk);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&inoOk);
    struct stat st {};
    // Inherited by a child whose standard error went elsewhere, the variable alone says nothing.
    return devOk && inoOk && ::fstat(STDERR_FILENO, &st) == 0 && qulonglong(st.st_dev) == dev &&
           qulonglong(st.st_ino) == ino;
#else
    return false;
#endif
}

int journalPriority(QtMsgType type)
{
    // Spelled out because Qt's enum is not in order of severity: QtInfoMsg has the highest value
    // there, yet ranks between debug and warning.
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

QByteArray formatLogLine(QtMsgType type, const char *category, const QString &text, bool journal)
{
    QByteArray mark;
    if (journal) {
        mark = '<' + QByteArray::number(journalPriority(type)) + '>';
    } else {
        const char *level = type == QtDebugMsg ? "debug"
                            : type == QtInfoMsg ? "info"
                            : type == QtWarningMsg ? "warning"
                            : type == QtFatalMsg   ? "fatal"
                                                   : "error";
        mark = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + ' ' + level + ": ";
    }
    // The category may be null, which strcmp must not be given.
    if (category && std::strcmp(category, "default") != 0)
        mark += QByteArray(category) + ": ";
    // A driver's message may end in line ends: no empty lines after it.
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r')))
        --end;
    QByteArray out;
    // As info for the journal, "a\nb\n" becomes "<6>a\n<6>b\n". An empty text still gives one
    // line, the mark alone.
    for (const QStringView line : QStringView(text).left(end).split(QLatin1Char('\n')))
        out += mark + line.toUtf8() + '\n';
    return out;
}

void installLogFormat()
{
    // Static, so that the handler can read it without a capture: Qt takes a plain function
    // pointer, which a capturing lambda cannot become.
    static const bool journal = stderrIsJournal();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        // One write per message: lines from several threads do not interleave.
        const QByteArray line = formatLogLine(type, context.category, text, journal);
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
    });
}

bool notifyServiceManager(const QByteArray &state)
{
#ifdef Q_OS_UNIX
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@'))
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must leave room for a closing zero byte, which the zeroed address supplies.
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // '@' names a socket in the abstract namespace: its name starts with a zero byte.
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    // The length covers the name alone. In the abstract namespace every byte counts, so passing
    // the whole structure would name another socket.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, state.constData(), std::size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    return sent == state.size();
#else
    Q_UNUSED(state);
    return false;
#endif
}

} // namespace server
