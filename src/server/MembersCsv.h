// Normal members from a CSV file: read, checked, hashed, then added in one transaction.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
class QTextStream;

namespace server {

class Hasher;
class Store;

// Every line is checked before anything is added: a file with errors adds nothing. An exit
// code. `oneMember`: add-member, which takes exactly one.
int importMembers(Store &store, const Hasher &hasher, int hashThreads, QIODevice &in, const QString &source,
                  bool oneMember, QTextStream &out, QTextStream &err);

// Stored text for the operator's terminal: control characters escaped, never raw.
QString printable(const QString &text);
QString printable(const QByteArray &cp1254Text);

} // namespace server
