// Serving: the store, mail, hashing and the listener wired together, until SIGTERM.
#pragma once

class QTextStream;

namespace server {

struct Options;

// Runs the event loop; an exit code.
int serve(Options o, QTextStream &out, QTextStream &err);

} // namespace server
