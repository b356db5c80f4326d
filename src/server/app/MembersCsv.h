// Normal members from a CSV file: read, checked, hashed, then added in one transaction.
#pragma once

#include "server/base/Printable.h"

class QIODevice;

namespace server {

class Hasher;
class Store;

// Every line is checked before anything is added: a file with errors adds nothing. An exit
// code. `oneMember`: add-member, which takes exactly one.
int importMembers(Store &store, const Hasher &hasher, int hashThreads, QIODevice &in, const QString &source,
                  bool oneMember, const Printer &out, const Printer &err);

} // namespace server
