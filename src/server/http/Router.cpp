/*
 * Keeps the routes in one list and picks a handler in two passes: the first finds the best
 * matching path whatever its method, the second looks among that path's routes for the method.
 * What the second pass collects tells a 404 (nothing matched) from a 405 (other methods only). The
 * list is read without a lock, so it must be complete before requests come.
 */
#include "server/http/Router.h"

namespace server::http {

void Router::add(const QByteArray &method, const QString &path, Handler handler)
{
    routes_.push_back({method, path, false, std::move(handler)});
}

void Router::addPrefix(const QByteArray &method, const QString &prefix, Handler handler)
{
    // The closing slash keeps "/static/" from matching "/statics".
    Q_ASSERT(prefix.endsWith(QLatin1Char('/')));
    routes_.push_back({method, prefix, true, std::move(handler)});
}

const Router::Route *Router::find(const QString &path, const QByteArray &method, QByteArrayList *allowed) const
{
    // The best match of any method decides which resource this is; then its method.
    const auto better = [](const Route *a, const Route &b) {
        if (!a)
            return true;
        if (a->prefix != b.prefix)
            return !b.prefix;
        return b.path.size() > a->path.size();
    };
    const Route *best = nullptr;
    for (const Route &r : routes_) {
        // A prefix needs something after it: "/static/" alone does not match the prefix
        // "/static/".
        const bool matches = r.prefix ? path.startsWith(r.path) && path.size() > r.path.size() : path == r.path;
        if (matches && better(best, r))
            best = &r;
    }
    if (!best)
        return nullptr;
    const Route *chosen = nullptr;
    for (const Route &r : routes_) {
        if (r.path != best->path || r.prefix != best->prefix)
            continue;
        allowed->append(r.method);
        // The loop goes on after a match, so that `allowed` is complete; of two routes with equal
        // path and method the later one wins.
        if (r.method == method)
            chosen = &r;
    }
    return chosen;
}

Response Router::dispatch(Request &request) const
{
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    QByteArrayList allowed;
    const Route *route = find(request.path, method, &allowed);
    if (!route) {
        if (allowed.isEmpty())
            return Response::error(404, QStringLiteral("Aradığınız sayfa bu sunucuda yok."));
        // A path with GET and POST answers DELETE with "Allow: GET, POST, HEAD".
        Response r = Response::error(405);
        if (allowed.contains("GET"))
            allowed.append("HEAD");
        r.addHeader("Allow", allowed.join(", "));
        return r;
    }
    request.rest = route->prefix ? request.path.mid(route->path.size()) : QString();
    return route->handler(request);
}

QString Router::routeName(const Request &request) const
{
    QByteArrayList allowed;
    const Route *route = find(request.path, request.method == "HEAD" ? QByteArray("GET") : request.method, &allowed);
    return route ? route->path : QStringLiteral("other");
}

} // namespace server::http
