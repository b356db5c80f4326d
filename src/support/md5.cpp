#include "support/md5.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/evp.h>

#include <memory>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace md5 {

namespace {

// RFC 1321's digest of the empty string, for when the digest itself cannot be computed.
constexpr Digest kEmptyDigest = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

struct CtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// Feeds the whole file to the digest; false when it cannot be opened or mapped, in which
// case nothing was fed.
bool feedFile(EVP_MD_CTX *ctx, const QString &fileName)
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
    // One update over the whole view: its length is the 64-bit size, never a truncated count.
    const bool ok = EVP_DigestUpdate(ctx, view, size_t(size)) == 1;
    file.unmap(view);
    return ok;
}

} // namespace

Digest HashFile(const QString &fileName)
{
    const std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return kEmptyDigest;
    if (!feedFile(ctx.get(), fileName))
        return kEmptyDigest;
    Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size())
        return kEmptyDigest;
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
