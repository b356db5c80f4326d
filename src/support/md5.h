// The fingerprint of the program file: the MD5 digest (RFC 1321) of its whole content,
// which the server receives with every registration and transfer request.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace md5 {

using Digest = std::array<unsigned char, 16>;

// The digest of the whole file, mapped read-only and digested in one pass. A file that
// cannot be opened or mapped gives the digest of empty input; nothing is reported.
Digest HashFile(const QString &fileName);

// 32 lowercase hexadecimal digits, each byte high half first.
QByteArray HexDigest(const Digest &digest);

// The full path of the running program's executable file.
QString RunningProgramFile();

} // namespace md5
