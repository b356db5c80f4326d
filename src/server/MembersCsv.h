// Normal members from a CSV file: read, checked, hashed, then added in one transaction.
#pragma once

#include <QString>

class QIODevice;
class QTextStream;

namespace server {

class Hasher;
class Store;

// Every line is checked before anything is added: a file with errors adds nothing. An exit code.
int importMembers(Store &store, const Hasher &hasher, int hashThreads, QIODevice &in, const QString &source,
                  QTextStream &out, QTextStream &err);

} // namespace server
