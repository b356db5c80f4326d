/*
 * Composes mail messages and delivers them as files into a Maildir folder. composeConfirmationMail
 * fills in the Turkish text and leaves headers and encoding to composeMessage. MaildirOutbox::send
 * goes to deliver, which looks for the message's mark in new/ and cur/, and otherwise writes under
 * tmp/, syncs and renames into new/. The mark is derived from the Message-ID, so a repeated
 * sending is recognised only if it carries the same one. prepare must have made the folders before
 * the first delivery.
 */
#include "server/mail/Mail.h"

#include "support/Cp1254.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QSysInfo>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace server {

namespace {

// Base64 keeps the header line in ASCII: "ü" is C3 BC in UTF-8 and becomes "=?UTF-8?B?w7w=?=".
QByteArray encodedWord(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// The From header's value: a display name with letters beyond ASCII as an RFC 2047 word (a
// quoted name without its quotes), the address as it is.
QByteArray fromHeader(const QByteArray &from)
{
    // The last "<" is taken, so one inside the display name does not start the address. With none
    // (-1), or one at the very start (0), there is no name to encode.
    const qsizetype open = from.lastIndexOf('<');
    if (open <= 0)
        return from.trimmed();
    QByteArray name = from.left(open).trimmed();
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) >= 0x20 && uchar(c) < 0x7f; });
    if (ascii)
        return from.trimmed();
    // The quotes are header syntax; inside an encoded word they would show up as part of the name.
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
        name = name.mid(1, name.size() - 2);
    return encodedWord(QString::fromUtf8(name)) + ' ' + from.mid(open).trimmed();
}

// The C locale gives English day and month names on any system, and the change to UTC makes the
// fixed "+0000" true.
QByteArray rfc5322Date(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " +0000";
}

} // namespace

// The recipient and Message-ID go into their headers as given, so they must hold no line breaks.
// The empty line after the headers is also where messageIdOf stops looking.
QByteArray composeMessage(const MailParts &p, const QString &subject, const QString &body)
{
    QByteArray m;
    m += "From: " + fromHeader(p.from) + "\r\n";
    m += "To: " + p.to + "\r\n";
    m += "Subject: " + encodedWord(subject) + "\r\n";
    m += "Date: " + rfc5322Date(p.date) + "\r\n";
    m += "Message-ID: <" + p.messageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    // The body must come with bare "\n" line ends; a "\r\n" in it would turn into "\r\r\n".
    m += body.toUtf8().replace("\n", "\r\n");
    return m;
}

QByteArray composeConfirmationMail(const MailParts &p)
{
    const QString nick = cp1254::toUnicode(p.nick);
    // Nick and code are filled in by one arg call, so a "%2" inside the nick is left as text and
    // not replaced by the code.
    const QString body =
        QStringLiteral("Merhaba,\n\n"
                       "%1 nicki için yaptığınız başvurunun onay kodu:\n\n"
                       "    %2\n\n"
                       "Bu kodu programdaki \"Onay Kodu\" alanına büyük harflerle, gördüğünüz gibi yazıp "
                       "\"Onayla\" düğmesine basınız. Başvurunuz 24 saat içinde onaylanmazsa silinir.\n\n"
                       "Bu başvuruyu siz yapmadıysanız bu maili dikkate almayınız.\n")
            .arg(nick, QString::fromLatin1(p.code));
    return composeMessage(p, QStringLiteral("Süslü nick başvurunuzun onay kodu"), body);
}

// Takes what lies between the last "<" and the last ">". Without such a pair in that order, the
// whole text comes back trimmed.
QByteArray mailAddress(const QByteArray &from)
{
    const qsizetype open = from.lastIndexOf('<');
    const qsizetype close = from.lastIndexOf('>');
    if (open >= 0 && close > open)
        return from.mid(open + 1, close - open - 1).trimmed();
    return from.trimmed();
}

MaildirOutbox::MaildirOutbox(QString folder)
    : folder_(std::move(folder))
{
}

// mkpath also succeeds for a folder that exists, so this can be run at every start.
bool MaildirOutbox::prepare(QString *error) const
{
    QDir dir(folder_);
    for (const char *sub : {"tmp", "new", "cur"})
        if (!dir.mkpath(QString::fromLatin1(sub))) {
            if (error)
                *error = QStringLiteral("cannot create %1/%2").arg(folder_, QString::fromLatin1(sub));
            return false;
        }
    return true;
}

QByteArray messageIdOf(const QByteArray &message)
{
    for (const QByteArray &line : message.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.isEmpty())
            break; // end of the header
        // "Message-ID:" is 11 characters long, and header names ignore case. The value returned
        // keeps its angle brackets.
        if (l.size() > 11 && qstrnicmp(l.constData(), "Message-ID:", 11) == 0)
            return l.mid(11).trimmed();
    }
    return {};
}

QString MaildirOutbox::mark(const QByteArray &message)
{
    QByteArray id = messageIdOf(message);
    if (id.isEmpty())
        id = message;
    // Twenty hex digits are 80 bits of the hash, and they hold no character that is special in a
    // path or in the pattern delivered uses.
    return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(20));
}

QString MaildirOutbox::fileName(const QByteArray &message)
{
    static std::atomic<quint64> counter{0};
    // The Maildir convention, time.unique.host, with the message's mark inside the unique part.
    QString host = QSysInfo::machineHostName();
    // A slash would break the path and a colon would look like the start of Maildir flags, so
    // "mail.host" becomes "mail_host".
    for (QChar &c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    // The clock gives milliseconds, so 1700000000123 yields "1700000000.M123000P…". The counter
    // tells apart names made within the same millisecond, and the process id those of two running
    // processes.
    const qint64 us = QDateTime::currentMSecsSinceEpoch() * 1000;
    return QStringLiteral("%1.M%2P%3Q%4R%5.%6")
        .arg(us / 1000000)
        .arg(us % 1000000)
        .arg(QCoreApplication::applicationPid())
        .arg(++counter)
        .arg(mark(message), host.isEmpty() ? QStringLiteral("localhost") : host);
}

// "R" before the mark and the dot after it tie the match to the mark's place in fileName, so the
// two must change together.
bool MaildirOutbox::delivered(const QByteArray &message) const
{
    // A reader may already have moved it on to cur/ (with flags after a colon).
    const QStringList pattern{QStringLiteral("*R%1.*").arg(mark(message))};
    return !QDir(folder_ + QStringLiteral("/new")).entryList(pattern, QDir::Files).isEmpty() ||
           !QDir(folder_ + QStringLiteral("/cur")).entryList(pattern, QDir::Files).isEmpty();
}

bool MaildirOutbox::deliver(const QByteArray &message, QString *error) const
{
    // One delivery at a time in this process: the look for the same message and the rename
    // into new/ go together. (Across processes the outbox's claims keep a mail to one sender.)
    static QMutex delivering;
    QMutexLocker lock(&delivering);
    if (delivered(message))
        return true;
    const QString name = fileName(message);
    const QString temp = folder_ + QStringLiteral("/tmp/") + name;
    const QByteArray tempPath = QFile::encodeName(temp);
    // The system's reason goes into the error (no space left, a file size limit), and a file
    // that was begun is removed: tmp/ keeps nothing of a failed try.
    const auto failed = [&](const QString &what, int code, bool begun) {
        // When the open failed, the path may belong to someone else's file, so it is not removed.
        if (begun)
            ::unlink(tempPath.constData());
        if (error)
            *error = QStringLiteral("cannot %1: %2").arg(what, QString::fromStdString(std::system_category().message(code)));
        return false;
    };
    const QString writing = QStringLiteral("write into ") + temp;
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // errno is saved at once, because building the message may overwrite it.
        const int code = errno;
        return failed(QStringLiteral("create a file in %1/tmp").arg(folder_), code, false);
    }
    qsizetype at = 0;
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (at < message.size()) {
        const ssize_t n = ::write(fd, message.constData() + at, std::size_t(message.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so "no space left" is reported for it.
            const int code = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return failed(writing, code, true);
        }
        at += n;
    }
    // On disk before it appears in new/.
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(writing, code, true);
    }
    // close can still report a failed write. The descriptor is not closed a second time, as its
    // number may already be in use elsewhere.
    if (::close(fd) != 0) {
        const int code = errno;
        return failed(writing, code, true);
    }
    // The rename is a single step only within one file system, so tmp/ and new/ must lie on the
    // same one.
    const QByteArray finalPath = QFile::encodeName(folder_ + QStringLiteral("/new/") + name);
    if (::rename(tempPath.constData(), finalPath.constData()) != 0) {
        const int code = errno;
        return failed(QStringLiteral("move %1 into new/").arg(temp), code, true);
    }
    return true;
}

bool MaildirOutbox::send(qint64 id, const QByteArray &, const QByteArray &message, QString *error) const
{
    // Neither id nor recipient is needed: repeats are found by the mark, and all mail goes to the
    // one folder.
    Q_UNUSED(id);
    return deliver(message, error);
}

} // namespace server
