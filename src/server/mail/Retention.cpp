/*
 * Both sweeps list a Maildir subfolder, delete files last modified strictly before the cutoff and
 * count only removals that succeeded; a missing folder yields 0.
 */
#include "server/mail/Retention.h"

#include <QDir>
#include <QFileInfo>

namespace server {

int pruneMaildir(const QString &folder, const QDateTime &cutoff)
{
    int deleted = 0;
    // new/ goes first: a message that a reader moves to cur/ before cur/ is listed is still met
    // there.
    for (const char *sub : {"new", "cur"}) {
        QDir dir(folder + QLatin1Char('/') + QLatin1String(sub));
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo &f : files)
            if (f.lastModified() < cutoff && QFile::remove(f.absoluteFilePath()))
                ++deleted;
    }
    return deleted;
}

int sweepMaildirTmp(const QString &folder, const QDateTime &cutoff)
{
    int deleted = 0;
    // Hidden takes in dot files, which QDir leaves out by default; links are skipped.
    const QFileInfoList files =
        QDir(folder + QStringLiteral("/tmp")).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &f : files)
        if (f.lastModified() < cutoff && QFile::remove(f.absoluteFilePath()))
            ++deleted;
    return deleted;
}

} // namespace server
