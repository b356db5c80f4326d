#include "server/http/Routes.h"

#include "server/Metrics.h"
#include "server/console/ConsoleRoutes.h"
#include "server/http/PaymentForm.h"
#include "server/http/ShopApi.h"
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
    router.get(QStringLiteral("/metrics"), [&services](const Request &) {
        QString text = metrics().text();
        struct Counts {
            std::optional<std::map<QString, qint64>> applications;
            std::optional<Store::OutboxCounts> outbox;
        };
        const auto counts = services.read([](Store &s) { return Counts{s.applicationCounts(), s.outboxCounts()}; });
        text += QStringLiteral("# HELP zazirod_store_up Whether the store answered this scrape.\n"
                               "# TYPE zazirod_store_up gauge\n"
                               "zazirod_store_up %1\n")
                    .arg(counts ? 1 : 0);
        if (counts && counts->applications) {
            text += QStringLiteral("# HELP zazirod_applications Applications in the store, by state.\n"
                                   "# TYPE zazirod_applications gauge\n");
            for (const auto &[state, n] : *counts->applications)
                text += QStringLiteral("zazirod_applications{state=\"%1\"} %2\n").arg(state).arg(n);
        }
        if (counts && counts->outbox)
            text += QStringLiteral("# HELP zazirod_outbox_mails Mail in the store's outbox: not yet tried, failing "
                                   "(to be tried again), sent.\n"
                                   "# TYPE zazirod_outbox_mails gauge\n"
                                   "zazirod_outbox_mails{state=\"waiting\"} %1\n"
                                   "zazirod_outbox_mails{state=\"failing\"} %2\n"
                                   "zazirod_outbox_mails{state=\"sent\"} %3\n")
                        .arg(counts->outbox->waiting)
                        .arg(counts->outbox->failing)
                        .arg(counts->outbox->sent);
        Response r = Response::text(text);
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return r;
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
    for (RouteSet add : {&addBasicRoutes, &addShopRoutes, &addPaymentRoutes, &console::addConsoleRoutes})
        add(router, services);
}

} // namespace server::http
