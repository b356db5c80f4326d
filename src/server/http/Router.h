// Which handler answers a request: by method and exact path, or by method and a path prefix
// (ending in "/"; the handler finds the remainder in Request::rest). An exact path wins over a
// prefix, a longer prefix over a shorter. A path known under other methods is 405 with Allow,
// an unknown one 404. HEAD is answered as GET. Routes are added before the listener starts.
#pragma once

#include "server/http/Http.h"

#include <functional>
#include <vector>

namespace server::http {

using Handler = std::function<Response(const Request &)>;

class Router {
public:
    void add(const QByteArray &method, const QString &path, Handler handler);
    void addPrefix(const QByteArray &method, const QString &prefix, Handler handler);
    void get(const QString &path, Handler h) { add("GET", path, std::move(h)); }
    void post(const QString &path, Handler h) { add("POST", path, std::move(h)); }

    // Finds the route (setting request.rest) and runs it.
    Response dispatch(Request &request) const;
    // The route's name for the metrics: its path or prefix, or "other".
    QString routeName(const Request &request) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        bool prefix = false;
        Handler handler;
    };
    // The best route for the path regardless of method, and every method the path takes.
    const Route *find(const QString &path, const QByteArray &method, QByteArrayList *allowed) const;

    std::vector<Route> routes_;
};

} // namespace server::http
