#include "server/http/Routes.h"

#include "server/http/Templates.h"

namespace server::http {

void addBasicRoutes(Router &router, const Services &services)
{
    router.get(QStringLiteral("/healthz"), [&services](const Request &) {
        const auto version = services.read([](Store &s) { return s.schemaVersion(); });
        if (!version || *version <= 0)
            return Response::text(QStringLiteral("the store does not answer\n"), 503);
        return Response::text(QStringLiteral("ok\n"));
    });
    router.addPrefix("GET", QStringLiteral("/static/"), [](const Request &r) {
        if (auto file = staticFile(r.rest))
            return *file;
        return Response::error(404);
    });
}

void addRoutes(Router &router, const Services &services)
{
    // Route sets: each adds its own paths.
    for (RouteSet add : {&addBasicRoutes})
        add(router, services);
}

} // namespace server::http
