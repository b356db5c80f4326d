#include "support/md5.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace md5 {

namespace {

// RFC 1321's digest of the empty string, for when the digest itself cannot be computed.
constexpr Digest kEmptyDigest = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

// Feeds the whole file to the digest; false when it cannot be opened or mapped, in which
// case nothing was fed.
bool feedFile(QCryptographicHash &hash, const QString &fileName)
{
    if (fileName.isEmpty())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return size == 0; // an empty file has nothing to map and nothing to digest
    uchar *view = file.map(0, size);
    if (!view)
        return false;
#ifndef _WIN32
    // Read once, front to back: let the kernel read ahead.
    (void)posix_madvise(view, size_t(size), POSIX_MADV_SEQUENTIAL);
#endif
    // Fed in slices: addData takes a qsizetype, which is 32 bits on a 32-bit build.
    constexpr qint64 kSlice = qint64(1) << 30;
    for (qint64 done = 0; done < size; done += kSlice) {
        const qint64 n = qMin(kSlice, size - done);
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(view) + done, qsizetype(n)));
    }
    file.unmap(view);
    return true;
}

} // namespace

Digest HashFile(const QString &fileName)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!feedFile(hash, fileName))
        return kEmptyDigest;
    const QByteArrayView result = hash.resultView();
    Digest out{};
    if (size_t(result.size()) != out.size())
        return kEmptyDigest;
    std::copy(result.begin(), result.end(), out.begin());
    return out;
}

QByteArray HexDigest(const Digest &digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(32);
    for (unsigned char b : digest) {
        out.append(kDigits[b >> 4]);
        out.append(kDigits[b & 0x0F]);
    }
    return out;
}

QString RunningProgramFile()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace md5
