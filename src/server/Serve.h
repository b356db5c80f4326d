// Serving: the store, mail, hashing and the listener wired together, until SIGTERM.
#pragma once

namespace server {

struct Options;

// Runs the event loop; an exit code. Everything it says goes to the log.
int serve(Options o);

} // namespace server
