/*
 * Builds the confirmation mail as raw bytes and stores messages as files in a Maildir folder.
 * prepare creates the subfolders and has to succeed before deliver can write; send wraps deliver
 * and adds an error text.
 */
#include "server/Mail.h"

#include "support/Cp1254.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace server {

namespace {

// The text becomes one encoded word without splitting: "ü" gives "=?UTF-8?B?w7w=?=". RFC 2047
// allows 75 characters for a word; the present subject takes 60.
QByteArray encodedWord(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// The C locale keeps day and month names English on any system, and toUTC makes the fixed +0000
// true: 15:30 at UTC+3 is written as 12:30.
QByteArray rfc5322Date(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " +0000";
}

} // namespace

QByteArray composeConfirmationMail(const MailParts &p)
{
    const QString nick = cp1254::toUnicode(p.nick);
    // Both values go into one arg call, so a nick that contains "%2" is not replaced by the code.
    const QString body =
        QStringLiteral("Merhaba,\n\n"
                       "%1 nicki için yaptığınız başvurunun onay kodu:\n\n"
                       "    %2\n\n"
                       "Bu kodu programdaki \"Onay Kodu\" alanına büyük harflerle, gördüğünüz gibi yazıp "
                       "\"Onayla\" düğmesine basınız. Başvurunuz 24 saat içinde onaylanmazsa silinir.\n\n"
                       "Bu başvuruyu siz yapmadıysanız bu maili dikkate almayınız.\n")
            .arg(nick, QString::fromLatin1(p.code));

    QByteArray m;
    m += "From: " + p.from + "\r\n";
    m += "To: " + p.to + "\r\n";
    m += "Subject: " + encodedWord(QStringLiteral("Süslü nick başvurunuzun onay kodu")) + "\r\n";
    m += "Date: " + rfc5322Date(p.date) + "\r\n";
    m += "Message-ID: <" + p.messageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    // The body must hold bare line feeds up to here; an existing CRLF would turn into CR CR LF.
    m += body.toUtf8().replace("\n", "\r\n");
    return m;
}

// "Kayit <x>" gives "x". When the last '>' is missing or stands before the last '<', the whole
// text is returned, trimmed.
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

QString MaildirOutbox::fileName(qint64 id)
{
    // Pads to ten digits: id 12 gives "zazirod-mail-0000000012".
    return QStringLiteral("zazirod-mail-%1").arg(id, 10, 10, QLatin1Char('0'));
}

bool MaildirOutbox::deliver(qint64 id, const QByteArray &message) const
{
    const QString name = fileName(id);
    const QString target = folder_ + QStringLiteral("/new/") + name;
    // A reader may already have moved it on to cur/ (with flags after a colon).
    if (QFile::exists(target) || !QDir(folder_ + QStringLiteral("/cur")).entryList({name + QLatin1Char('*')}).isEmpty())
        return true;
    const QString temp = folder_ + QStringLiteral("/tmp/") + name;
    // Clears what an interrupted attempt may have left.
    QFile::remove(temp);
    QFile f(temp);
    // flush hands Qt's buffer to the system, so that fsync below covers the whole message.
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size() || !f.flush())
        return false;
#ifdef Q_OS_UNIX
    // On disk before it appears in new/.
    if (::fsync(f.handle()) != 0)
        return false;
#endif
    f.close();
    return QFile::rename(temp, target);
}

bool MaildirOutbox::send(qint64 id, const QByteArray &, const QByteArray &message, QString *error) const
{
    if (deliver(id, message))
        return true;
    if (error)
        *error = QStringLiteral("cannot write into %1").arg(folder_);
    return false;
}

} // namespace server
