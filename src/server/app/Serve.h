// Serving: the configuration read and checked, the server assembled (Assembly) and run until
// SIGTERM.
#pragma once

namespace server {

struct Options;

// Runs the event loop; an exit code. Everything it says goes to the log.
int serve(Options o);

} // namespace server
