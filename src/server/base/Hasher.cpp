/*
 * Hashes secrets with libsodium, checks them against encoded hashes and draws random confirmation
 * codes. The cost set at construction governs hashing only: an encoded hash carries its own
 * parameters, so those made at another cost still verify.
 */
#include "server/base/Hasher.h"

#include <sodium.h>

namespace server {

HashCost HashCost::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::minimum()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool Hasher::initialise()
{
    // A repeated call returns 1, which also counts as success.
    return sodium_init() >= 0;
}

Hasher::Hasher(HashCost cost)
    : cost_(cost)
{
}

std::optional<QByteArray> Hasher::hash(const QByteArray &secret) const
{
    char out[crypto_pwhash_STRBYTES];
    // Fails mainly when the memory the cost asks for cannot be had.
    if (crypto_pwhash_str(out, secret.constData(), std::size_t(secret.size()), cost_.ops, cost_.memBytes) != 0)
        return std::nullopt;
    return QByteArray(out);
}

bool Hasher::verify(const QByteArray &encoded, const QByteArray &secret)
{
    if (encoded.isEmpty() || encoded.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray terminated(encoded); // constData() ends in a zero byte
    return crypto_pwhash_str_verify(terminated.constData(), secret.constData(), std::size_t(secret.size())) == 0;
}

QByteArray newConfirmationCode()
{
    // Leaves out the literal's closing zero byte, which must never be drawn into a code.
    constexpr auto n = sizeof(kConfirmationAlphabet) - 1;
    QByteArray code;
    for (int i = 0; i < kConfirmationCodeLength; ++i)
        code.append(kConfirmationAlphabet[randombytes_uniform(n)]);
    return code;
}

} // namespace server
