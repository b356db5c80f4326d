// Nicks that a reader cannot tell apart count as one nick: "Ali@", "àli@", "AIi@" and "A|i@"
// share one key, as "ÀDMÌN" and "ADM1N" share ADMIN's. Nicks are compared by it for "taken"
// (applications and members) and for reserved words.
#pragma once

#include <QByteArray>

namespace server {

// The key of a Windows-1254 nick: case folded (the Turkish dotted and dotless i included), the
// code page's accented letters without their accents (Ç → C, Ğ → G, Ş → S, Ö → O, Ü → U, …),
// the signs that look like letters as those letters (ª → A, ¢ → C, µ → U, …), and the usual
// confusables made one: 0/O, 1/I/L/|, 5/$/S. Other signs and digits stay as they are.
QByteArray lookAlikeKey(const QByteArray &nick);

// A 32-bit number of the key that every server computes alike (for a lock named by the key).
qint32 lookAlikeLockKey(const QByteArray &key);

} // namespace server
