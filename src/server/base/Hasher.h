// Memory-hard hashes of passwords and security codes (argon2id through libsodium). The cost
// is a setting: a site picks what its machines bear, tests take the minimum. Hashing is
// pure CPU work on its inputs, so a caller may run it on another thread.
#pragma once

#include "server/base/WorkSettings.h"

#include <QByteArray>

#include <optional>

namespace server {

class Hasher {
public:
    // Initialises libsodium; false when it cannot (no random source).
    static bool initialise();

    explicit Hasher(HashCost cost);
    // The encoded hash ("$argon2id$..."); nullopt when libsodium fails (out of memory).
    std::optional<QByteArray> hash(const QByteArray &secret) const;
    // True when the secret matches the encoded hash.
    static bool verify(const QByteArray &encoded, const QByteArray &secret);

private:
    HashCost cost_;
};

// A confirmation code: characters drawn by the system's cryptographic random source from
// an alphabet without look-alikes (no 0/O, 1/I/L).
QByteArray newConfirmationCode();
inline constexpr int kConfirmationCodeLength = 6;
inline constexpr char kConfirmationAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

} // namespace server
