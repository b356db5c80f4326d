// Serving: the store, mail, hashing and the listener wired together, until SIGTERM.
#pragma once

namespace server {

struct Options;

namespace http {
class Router;
struct Services;
} // namespace http

// Runs the event loop; an exit code. Everything it says goes to the log.
int serve(Options o);

// Every route set of the HTTP listener, each given the settings of `o` it uses.
void addRoutes(http::Router &router, const http::Services &services, const Options &o);

} // namespace server
